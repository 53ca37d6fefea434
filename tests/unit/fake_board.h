// Register responder for the fake HAL: answers the driver's reads from plain
// register arrays, so that tests of many calls (averages, calibration, the
// front end) need no script. The ICM-20948 part keeps its bank selection and
// answers the external-sensor data registers with the AK09916 registers that
// slave channel 0 points at. No timing, no data-ready logic of its own.
//
// Its addresses are the datasheets' own, typed here and not taken from the
// driver's header, so that a wrong address in the driver fails the tests.
#pragma once

#include <cstdint>
#include <optional>

#include "fake_hal.h"

namespace fake {

// Bus addresses in the HAL's 8-bit form (7-bit address << 1).
inline constexpr uint8_t kIcmBusAddress = 0x68 << 1;  // ICM-20948 with AD0 low
inline constexpr uint8_t kBmpBusAddress = 0x77 << 1;  // BMP280 with SDO high

// ICM-20948 (TDK InvenSense DS-000189, register map).
namespace icm20948 {
inline constexpr uint8_t REG_BANK_SEL = 0x7F;          // every bank, bank in bits 5:4
inline constexpr uint8_t WHO_AM_I = 0x00;              // bank 0
inline constexpr uint8_t ACCEL_XOUT_H = 0x2D;          // bank 0: accel X, Y, Z then gyro X, Y, Z,
inline constexpr uint8_t GYRO_XOUT_H = 0x33;           //   high byte first
inline constexpr uint8_t EXT_SLV_SENS_DATA_00 = 0x3B;  // bank 0, 24 bytes
inline constexpr uint8_t I2C_SLV0_REG = 0x04;          // bank 3
}  // namespace icm20948

// AK09916 (AKM datasheet, register map).
namespace ak09916 {
inline constexpr uint8_t WIA1 = 0x00;
inline constexpr uint8_t WIA2 = 0x01;
inline constexpr uint8_t ST1 = 0x10;  // bit 0 DRDY
inline constexpr uint8_t HXL = 0x11;  // X, Y, Z, low byte first
}  // namespace ak09916

// BMP280 (Bosch BST-BMP280-DS001, memory map).
namespace bmp280 {
inline constexpr uint8_t PRESS_MSB = 0xF7;  // press_msb, _lsb, _xlsb, then temp_msb, _lsb, _xlsb
inline constexpr uint8_t TEMP_MSB = 0xFA;
inline constexpr uint8_t ID = 0xD0;
}  // namespace bmp280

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
  // Three big-endian words from the given register of bank 0 on.
  void SetIcmAxes(uint8_t first_reg, int16_t x, int16_t y, int16_t z) {
    SetWord(icm[0], first_reg, static_cast<uint8_t>(first_reg + 1), x);
    SetWord(icm[0], static_cast<uint8_t>(first_reg + 2), static_cast<uint8_t>(first_reg + 3), y);
    SetWord(icm[0], static_cast<uint8_t>(first_reg + 4), static_cast<uint8_t>(first_reg + 5), z);
  }
  void SetAccel(int16_t x, int16_t y, int16_t z) { SetIcmAxes(icm20948::ACCEL_XOUT_H, x, y, z); }
  void SetGyro(int16_t x, int16_t y, int16_t z) { SetIcmAxes(icm20948::GYRO_XOUT_H, x, y, z); }
  // The magnetometer's own axes (before the driver's negation of Y and Z).
  void SetMag(int16_t x, int16_t y, int16_t z, bool ready = true) {
    SetWord(mag, ak09916::HXL + 1, ak09916::HXL + 0, x);
    SetWord(mag, ak09916::HXL + 3, ak09916::HXL + 2, y);
    SetWord(mag, ak09916::HXL + 5, ak09916::HXL + 4, z);
    SetMagReady(ready);
  }
  void SetMagReady(bool ready) { mag[ak09916::ST1] = ready ? 0x01 : 0x00; }
  // 20-bit raw values into MSB, LSB and the upper nibble of XLSB.
  void SetBmpRaw(int32_t adc_T, int32_t adc_P) {
    const auto t = static_cast<uint32_t>(adc_T) << 4;
    const auto p = static_cast<uint32_t>(adc_P) << 4;
    bmp[bmp280::TEMP_MSB + 0] = static_cast<uint8_t>(t >> 16);
    bmp[bmp280::TEMP_MSB + 1] = static_cast<uint8_t>(t >> 8);
    bmp[bmp280::TEMP_MSB + 2] = static_cast<uint8_t>(t);
    bmp[bmp280::PRESS_MSB + 0] = static_cast<uint8_t>(p >> 16);
    bmp[bmp280::PRESS_MSB + 1] = static_cast<uint8_t>(p >> 8);
    bmp[bmp280::PRESS_MSB + 2] = static_cast<uint8_t>(p);
  }

  std::optional<uint8_t> OnRead(uint8_t dev, uint8_t reg) const {
    if (dev == kIcmBusAddress && icm_present) {
      if (reg == icm20948::REG_BANK_SEL) {
        return static_cast<uint8_t>(bank << 4);
      }
      if (reg >= 0x80) {
        return 0;
      }
      if (bank == 0 && reg >= icm20948::EXT_SLV_SENS_DATA_00 && reg < icm20948::EXT_SLV_SENS_DATA_00 + 24) {
        const int slv0_reg = icm[3][icm20948::I2C_SLV0_REG];
        return mag[(slv0_reg + reg - icm20948::EXT_SLV_SENS_DATA_00) & 0xFF];
      }
      return icm[bank][reg];
    }
    if (dev == kBmpBusAddress && bmp_present) {
      return bmp[reg];
    }
    return std::nullopt;  // not acknowledged
  }

  void OnWrite(uint8_t dev, uint8_t reg, uint8_t value) {
    if (dev == kIcmBusAddress && icm_present) {
      if (reg == icm20948::REG_BANK_SEL) {
        bank = static_cast<uint8_t>((value >> 4) & 0x03);
      } else if (reg < 0x80) {
        icm[bank][reg] = value;
      }
    } else if (dev == kBmpBusAddress && bmp_present) {
      bmp[reg] = value;
    }
  }
};

}  // namespace fake
