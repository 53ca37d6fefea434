// Model of the AKM AK09916 magnetometer on the ICM-20948's auxiliary I2C bus.
// Simplifications: see ak09916.cpp.
// Its register addresses come from the datasheet, not from the firmware's
// header, so that the model checks the firmware's addresses instead of sharing them.
#pragma once

#include <array>
#include <cstdint>

#include "board.h"
#include "chip_registers.h"
#include "register_port.h"

namespace sim {

class Diagnostics;
class Noise;
class World;

namespace ak09916 {

inline constexpr uint8_t kBusAddress = 0x0C;
inline constexpr uint8_t kWia1 = 0x48;       // AKM
inline constexpr uint8_t kWia2 = 0x09;       // AK09916
inline constexpr uint8_t kWrongWia2 = 0x0C;  // what an AK09918 answers

inline constexpr uint8_t WIA1 = 0x00;
inline constexpr uint8_t WIA2 = 0x01;
inline constexpr uint8_t RSV1 = 0x02;
inline constexpr uint8_t RSV2 = 0x03;
inline constexpr uint8_t ST1 = 0x10;
inline constexpr uint8_t HXL = 0x11;
inline constexpr uint8_t HZH = 0x16;
inline constexpr uint8_t TMPS = 0x17;
inline constexpr uint8_t ST2 = 0x18;
inline constexpr uint8_t CNTL1 = 0x30;
inline constexpr uint8_t CNTL2 = 0x31;
inline constexpr uint8_t CNTL3 = 0x32;
inline constexpr uint8_t TS1 = 0x33;
inline constexpr uint8_t TS2 = 0x34;

inline constexpr uint8_t ST1_DRDY = 0x01;
inline constexpr uint8_t ST1_DOR = 0x02;
inline constexpr uint8_t ST2_HOFL = 0x08;
inline constexpr uint8_t CNTL3_SRST = 0x01;

// CNTL2 modes.
inline constexpr uint8_t MODE_POWER_DOWN = 0x00;
inline constexpr uint8_t MODE_SINGLE = 0x01;
inline constexpr uint8_t MODE_CONT_10HZ = 0x02;
inline constexpr uint8_t MODE_CONT_20HZ = 0x04;
inline constexpr uint8_t MODE_CONT_50HZ = 0x06;
inline constexpr uint8_t MODE_CONT_100HZ = 0x08;
inline constexpr uint8_t MODE_SELF_TEST = 0x10;

inline constexpr double kUtPerLsb = 0.15;
inline constexpr double kOverflowUt = 4912.0;  // |X|+|Y|+|Z| at or above this sets HOFL
// Time from the start of a measurement until its data are stored. The
// datasheet excerpt gives no figure ("a few ms"); 8 ms is chosen, shorter than
// the firmware's 10 ms poll wait.
inline constexpr Nanos kMeasurementTime = 8 * kNsPerMs;

inline constexpr RegisterInfo kRegisters[] = {
    {0, WIA1, "WIA1", kWia1, Access::ReadOnly},   {0, WIA2, "WIA2", kWia2, Access::ReadOnly},
    {0, RSV1, "RSV1", 0x00, Access::ReadOnly},    {0, RSV2, "RSV2", 0x00, Access::ReadOnly},
    {0, ST1, "ST1", 0x00, Access::ReadOnly},      {0, 0x11, "HXL", 0x00, Access::ReadOnly},
    {0, 0x12, "HXH", 0x00, Access::ReadOnly},     {0, 0x13, "HYL", 0x00, Access::ReadOnly},
    {0, 0x14, "HYH", 0x00, Access::ReadOnly},     {0, 0x15, "HZL", 0x00, Access::ReadOnly},
    {0, 0x16, "HZH", 0x00, Access::ReadOnly},     {0, TMPS, "TMPS", 0x00, Access::ReadOnly},
    {0, ST2, "ST2", 0x00, Access::ReadOnly},      {0, CNTL1, "CNTL1", 0x00, Access::ReadWrite},  // dummy register
    {0, CNTL2, "CNTL2", 0x00, Access::ReadWrite}, {0, CNTL3, "CNTL3", 0x00, Access::ReadWrite},
};

}  // namespace ak09916

class Ak09916 : public RegisterPort {
 public:
  Ak09916(const World &world, const Noise &noise, const Faults &faults, Diagnostics &diag);

  uint8_t address() const override { return ak09916::kBusAddress; }
  // Brings the chip up to time t: measurements that end until then.
  void set_time(Nanos t);

  // For tests.
  uint8_t peek(uint8_t reg) const { return regs_[reg]; }
  uint8_t mode() const { return regs_[ak09916::CNTL2]; }
  bool data_protected() const { return reading_; }
  uint64_t measurements_stored() const { return stored_; }
  uint64_t measurements_skipped() const { return skipped_; }

 protected:
  uint8_t read_register(uint8_t reg) override;
  void write_register(uint8_t reg, uint8_t value) override;
  uint8_t next_register(uint8_t reg) const override;

 private:
  void reset();
  const RegisterInfo *info(uint8_t reg) const;
  void set_mode(uint8_t mode);
  void finish_measurement(Nanos t);
  static Nanos period_of(uint8_t mode);

  const World &world_;
  const Noise &noise_;
  const Faults &faults_;
  Diagnostics &diag_;

  std::array<uint8_t, 256> regs_{};
  std::array<int16_t, 256> index_{};
  Nanos now_ = 0;
  Nanos next_end_ = 0;                                      // end of the measurement in progress (when measuring)
  Nanos mode_allowed_at_ = 0;                               // power-down entered: a mode may be set from then on
  static constexpr Nanos kPowerDownDwell = 100 * kNsPerUs;  // before another mode may be set
  bool measuring_ = false;
  bool reading_ = false;  // "data reading started": data registers protected
  uint64_t stored_ = 0;
  uint64_t skipped_ = 0;
};

}  // namespace sim
