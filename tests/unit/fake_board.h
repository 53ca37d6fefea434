// Register responder for the fake HAL: answers the driver's reads from plain
// register arrays, so that tests of many calls (averages, calibration, the
// front end) need no script. The ICM-20948 part keeps its bank selection and
// answers the external-sensor data registers with the AK09916 registers that
// slave channel 0 points at. No timing, no data-ready logic of its own.
#pragma once

#include <cstdint>
#include <optional>

#include "Velmora_Korvel.h"
#include "fake_hal.h"

namespace fake {

struct Board {
  bool icm_present = true;
  bool bmp_present = true;
  uint8_t icm[4][128] = {};  // by bank
  uint8_t mag[256] = {};
  uint8_t bmp[256] = {};
  uint8_t bank = 0;

  // Routes the fake HAL's reads and writes to this board (keep it alive).
  void Install() {
    hal().script.clear();
    hal().responder = [this](uint8_t dev, uint8_t reg) { return OnRead(dev, reg); };
    hal().on_write = [this](uint8_t dev, uint8_t reg, uint8_t value) { OnWrite(dev, reg, value); };
  }

  static void SetWord(uint8_t *regs, uint8_t high_reg, uint8_t low_reg, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    regs[high_reg] = static_cast<uint8_t>(u >> 8);
    regs[low_reg] = static_cast<uint8_t>(u & 0xFF);
  }
  void SetAccel(int16_t x, int16_t y, int16_t z) {
    SetWord(icm[0], REG_ADD_ACCEL_XOUT_H, REG_ADD_ACCEL_XOUT_L, x);
    SetWord(icm[0], REG_ADD_ACCEL_YOUT_H, REG_ADD_ACCEL_YOUT_L, y);
    SetWord(icm[0], REG_ADD_ACCEL_ZOUT_H, REG_ADD_ACCEL_ZOUT_L, z);
  }
  void SetGyro(int16_t x, int16_t y, int16_t z) {
    SetWord(icm[0], REG_ADD_GYRO_XOUT_H, REG_ADD_GYRO_XOUT_L, x);
    SetWord(icm[0], REG_ADD_GYRO_YOUT_H, REG_ADD_GYRO_YOUT_L, y);
    SetWord(icm[0], REG_ADD_GYRO_ZOUT_H, REG_ADD_GYRO_ZOUT_L, z);
  }
  // The magnetometer's own axes (before the driver's negation of Y and Z).
  void SetMag(int16_t x, int16_t y, int16_t z, bool ready = true) {
    SetWord(mag, REG_ADD_MAG_DATA + 1, REG_ADD_MAG_DATA + 0, x);
    SetWord(mag, REG_ADD_MAG_DATA + 3, REG_ADD_MAG_DATA + 2, y);
    SetWord(mag, REG_ADD_MAG_DATA + 5, REG_ADD_MAG_DATA + 4, z);
    mag[REG_ADD_MAG_ST2] = ready ? 0x01 : 0x00;
  }
  // 20-bit raw values into MSB, LSB and the upper nibble of XLSB.
  void SetBmpRaw(int32_t adc_T, int32_t adc_P) {
    const auto t = static_cast<uint32_t>(adc_T) << 4;
    const auto p = static_cast<uint32_t>(adc_P) << 4;
    bmp[BMP280_TEMP_MSB_REG] = static_cast<uint8_t>(t >> 16);
    bmp[BMP280_TEMP_LSB_REG] = static_cast<uint8_t>(t >> 8);
    bmp[BMP280_TEMP_XLSB_REG] = static_cast<uint8_t>(t);
    bmp[BMP280_PRESS_MSB_REG] = static_cast<uint8_t>(p >> 16);
    bmp[BMP280_PRESS_LSB_REG] = static_cast<uint8_t>(p >> 8);
    bmp[BMP280_PRESS_XLSB_REG] = static_cast<uint8_t>(p);
  }

  std::optional<uint8_t> OnRead(uint8_t dev, uint8_t reg) const {
    if (dev == I2C_ADD_ICM20948 && icm_present) {
      if (reg == REG_ADD_REG_BANK_SEL) {
        return static_cast<uint8_t>(bank << 4);
      }
      if (reg >= 0x80) {
        return 0;
      }
      if (bank == 0 && reg >= REG_ADD_EXT_SENS_DATA_00 && reg < REG_ADD_EXT_SENS_DATA_00 + 24) {
        const int slv0_reg = icm[3][REG_ADD_I2C_SLV0_REG];
        return mag[(slv0_reg + reg - REG_ADD_EXT_SENS_DATA_00) & 0xFF];
      }
      return icm[bank][reg];
    }
    if (dev == BMP280_ADDR && bmp_present) {
      return bmp[reg];
    }
    return std::nullopt;  // not acknowledged
  }

  void OnWrite(uint8_t dev, uint8_t reg, uint8_t value) {
    if (dev == I2C_ADD_ICM20948 && icm_present) {
      if (reg == REG_ADD_REG_BANK_SEL) {
        bank = static_cast<uint8_t>((value >> 4) & 0x03);
      } else if (reg < 0x80) {
        icm[bank][reg] = value;
      }
    } else if (dev == BMP280_ADDR && bmp_present) {
      bmp[reg] = value;
    }
  }
};

}  // namespace fake
