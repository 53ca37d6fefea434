// Model of the Bosch BMP280 pressure and temperature sensor on the I2C bus.
// Simplifications: see bmp280.cpp.
// Its register addresses come from the datasheet, not from the firmware's
// header, so that the model checks the firmware's addresses instead of sharing them.
#pragma once

#include <array>
#include <cstdint>

#include "bmp280_compensation.h"
#include "board.h"
#include "chip_registers.h"
#include "part_timing.h"
#include "register_port.h"

namespace sim {

class Diagnostics;
class Noise;
class World;

namespace bmp280 {

inline constexpr uint8_t kBusAddress = 0x77;  // SDO high
inline constexpr uint8_t kChipId = 0x58;
inline constexpr uint8_t kWrongChipId = 0x60;  // what a BME280 answers
inline constexpr uint8_t kResetCommand = 0xB6;
inline constexpr uint32_t kSkipped = 0x80000;  // result of a skipped or not yet run conversion

inline constexpr uint8_t CALIB00 = 0x88;  // calib00..calib23: 0x88..0x9F, the twelve trimming words
inline constexpr uint8_t CALIB23 = 0x9F;
inline constexpr uint8_t CALIB24 = 0xA0;  // calib24, calib25: reserved trimming bytes
inline constexpr uint8_t CALIB25 = 0xA1;
inline constexpr uint8_t ID = 0xD0;
inline constexpr uint8_t RESET = 0xE0;
inline constexpr uint8_t STATUS = 0xF3;
inline constexpr uint8_t CTRL_MEAS = 0xF4;
inline constexpr uint8_t CONFIG = 0xF5;
inline constexpr uint8_t PRESS_MSB = 0xF7;
inline constexpr uint8_t PRESS_LSB = 0xF8;
inline constexpr uint8_t PRESS_XLSB = 0xF9;
inline constexpr uint8_t TEMP_MSB = 0xFA;
inline constexpr uint8_t TEMP_LSB = 0xFB;
inline constexpr uint8_t TEMP_XLSB = 0xFC;

inline constexpr uint8_t STATUS_MEASURING = 0x08;
inline constexpr uint8_t STATUS_IM_UPDATE = 0x01;
inline constexpr uint8_t MODE_MASK = 0x03;
inline constexpr uint8_t MODE_SLEEP = 0x00;
inline constexpr uint8_t MODE_NORMAL = 0x03;
inline constexpr uint8_t CONFIG_SPI3W_EN = 0x01;
inline constexpr uint8_t CONFIG_RESERVED = 0x02;

// Soft reset: from the reset command the chip needs this long (t_startup, as
// after power-up) before it can be talked to; from power-up PartTiming counts.
inline constexpr Nanos kStartupTime = parts::kBmpStartup;
// The NVM copy at the start of every conversion (status.im_update). The
// datasheet gives no figure: taken as the first half of the measurement's
// fixed 1 ms, so that it adds nothing to the measurement time.
inline constexpr Nanos kNvmCopyTime = 500 * kNsPerUs;

// Calibration words that no factory would write, at the ends of their ranges:
// they drive the compensation's intermediates out of range.
inline constexpr Bmp280Calibration kImplausibleCalibration = {0,     32767, 32767, 65535, -32768, 32767,
                                                              32767, 32767, 32767, 32767, 32767,  32767};

// The registers the model knows. The calibration registers' reset values come
// from the calibration in force (see Bmp280::reset), not from this table.
inline constexpr RegisterInfo kRegisters[] = {
    {0, 0x88, "calib00", 0, Access::ReadOnly},
    {0, 0x89, "calib01", 0, Access::ReadOnly},
    {0, 0x8A, "calib02", 0, Access::ReadOnly},
    {0, 0x8B, "calib03", 0, Access::ReadOnly},
    {0, 0x8C, "calib04", 0, Access::ReadOnly},
    {0, 0x8D, "calib05", 0, Access::ReadOnly},
    {0, 0x8E, "calib06", 0, Access::ReadOnly},
    {0, 0x8F, "calib07", 0, Access::ReadOnly},
    {0, 0x90, "calib08", 0, Access::ReadOnly},
    {0, 0x91, "calib09", 0, Access::ReadOnly},
    {0, 0x92, "calib10", 0, Access::ReadOnly},
    {0, 0x93, "calib11", 0, Access::ReadOnly},
    {0, 0x94, "calib12", 0, Access::ReadOnly},
    {0, 0x95, "calib13", 0, Access::ReadOnly},
    {0, 0x96, "calib14", 0, Access::ReadOnly},
    {0, 0x97, "calib15", 0, Access::ReadOnly},
    {0, 0x98, "calib16", 0, Access::ReadOnly},
    {0, 0x99, "calib17", 0, Access::ReadOnly},
    {0, 0x9A, "calib18", 0, Access::ReadOnly},
    {0, 0x9B, "calib19", 0, Access::ReadOnly},
    {0, 0x9C, "calib20", 0, Access::ReadOnly},
    {0, 0x9D, "calib21", 0, Access::ReadOnly},
    {0, 0x9E, "calib22", 0, Access::ReadOnly},
    {0, 0x9F, "calib23", 0, Access::ReadOnly},
    {0, 0xA0, "calib24", 0, Access::ReadOnly},
    {0, 0xA1, "calib25", 0, Access::ReadOnly},
    {0, ID, "id", kChipId, Access::ReadOnly},
    {0, RESET, "reset", 0x00, Access::WriteOnly},
    {0, STATUS, "status", 0x00, Access::ReadOnly},
    {0, CTRL_MEAS, "ctrl_meas", 0x00, Access::ReadWrite},
    {0, CONFIG, "config", 0x00, Access::ReadWrite},
    {0, PRESS_MSB, "press_msb", 0x80, Access::ReadOnly},
    {0, PRESS_LSB, "press_lsb", 0x00, Access::ReadOnly},
    {0, PRESS_XLSB, "press_xlsb", 0x00, Access::ReadOnly},
    {0, TEMP_MSB, "temp_msb", 0x80, Access::ReadOnly},
    {0, TEMP_LSB, "temp_lsb", 0x00, Access::ReadOnly},
    {0, TEMP_XLSB, "temp_xlsb", 0x00, Access::ReadOnly},
};

// Oversampling factor by osrs code (0: skipped), IIR coefficient by filter
// code (codes 5-7 taken as 16, the last defined value), standby by t_sb code.
inline constexpr std::array<unsigned, 8> kOversampling = {0, 1, 2, 4, 8, 16, 16, 16};
inline constexpr std::array<unsigned, 8> kFilterCoefficient = {1, 2, 4, 8, 16, 16, 16, 16};
inline constexpr std::array<Nanos, 8> kStandby = {500 * kNsPerUs, 62500 * kNsPerUs, 125 * kNsPerMs,  250 * kNsPerMs,
                                                  500 * kNsPerMs, 1000 * kNsPerMs,  2000 * kNsPerMs, 4000 * kNsPerMs};

// Measurement time of one conversion with oversampling factors t_os and p_os
// (0: skipped), typical or maximum: 1 + 2 t_os [+ 2 p_os + 0.5] ms, and
// 1.25 + 2.3 t_os [+ 2.3 p_os + 0.575] ms; the bracket only with pressure.
constexpr Nanos measurement_time(unsigned t_os, unsigned p_os, bool maximum) {
  const Nanos base = maximum ? 1250 * kNsPerUs : kNsPerMs;
  const Nanos per_sample = maximum ? 2300 * kNsPerUs : 2 * kNsPerMs;
  const Nanos pressure_extra = maximum ? 575 * kNsPerUs : 500 * kNsPerUs;
  Nanos t = base + per_sample * t_os;
  if (p_os != 0) t += per_sample * p_os + pressure_extra;
  return t;
}

}  // namespace bmp280

class Bmp280 : public RegisterPort {
 public:
  Bmp280(const World &world, const Noise &noise, const Faults &faults, Diagnostics &diag);

  uint8_t address() const override { return bmp280::kBusAddress; }
  // Brings the chip up to time t: conversions that end until then.
  void set_time(Nanos t);

  // For tests.
  uint8_t peek(uint8_t reg) const { return regs_[reg]; }
  uint32_t raw_pressure() const;
  uint32_t raw_temperature() const;
  uint64_t conversions() const { return conversions_; }
  // Measurement time of one conversion with the oversampling in force: the
  // typical one, which the model takes; the maximum one a driver waits for.
  Nanos measurement_time() const;
  Nanos max_measurement_time() const;
  // What this part's conversions take: the typical time, or the maximum on
  // the worst part.
  Nanos conversion_time() const;
  // End of the power-on reset in progress (after power-on or a soft reset).
  Nanos ready_at() const { return ready_at_; }
  // The calibration the chip's ADC really follows (the example calibration).
  static const Bmp280Calibration &true_calibration() { return kBmp280ExampleCalibration; }

 protected:
  uint8_t read_register(uint8_t reg) override;
  void write_register(uint8_t reg, uint8_t value) override;
  bool writes_in_pairs() const override { return true; }
  void begin_transaction(bool read) override;
  void end_transaction() override { latched_ = false; }

 private:
  void reset();
  const RegisterInfo *info(uint8_t reg) const;
  bool starting() const { return now_ < ready_at_; }
  // True while the conversion in progress is less than len old.
  bool within_conversion(Nanos len) const;
  uint8_t status() const;
  void start_cycle(Nanos t);
  void convert(Nanos t);
  void store(uint8_t msb_reg, uint32_t raw);

  const World &world_;
  const Noise &noise_;
  const Faults &faults_;
  Diagnostics &diag_;

  std::array<uint8_t, 256> regs_{};
  std::array<int16_t, 256> index_{};
  std::array<uint8_t, 6> latch_{};  // result registers as the current read sees them
  bool latched_ = false;
  Nanos now_ = 0;
  Nanos ready_at_ = 0;
  PartTiming parts_;
  bool active_ = false;                    // a conversion is scheduled
  Nanos cycle_start_ = 0;                  // start of the conversion in progress or next
  bool filter_empty_ = true;
  double filtered_t_ = 0.0;  // IIR filter memory, raw units
  double filtered_p_ = 0.0;
  uint64_t conversions_ = 0;
};

}  // namespace sim
