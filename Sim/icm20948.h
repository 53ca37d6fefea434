// Model of the TDK InvenSense ICM-20948 motion sensor on the I2C bus (register
// map and auxiliary master). Simplifications: see icm20948.cpp.
// Its register addresses come from the datasheet, not from the firmware's
// header, so that the model checks the firmware's addresses instead of sharing them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "board.h"
#include "chip_registers.h"
#include "part_timing.h"
#include "register_port.h"

namespace sim {

class Ak09916;
class Diagnostics;
class Noise;
class World;

namespace icm20948 {

inline constexpr uint8_t kBusAddress = 0x68;  // AD0 low
inline constexpr uint8_t kWhoAmI = 0xEA;
inline constexpr uint8_t kWrongWhoAmI = 0xE0;  // what an ICM-20648 answers

// Register addresses (bank given in the table below).
inline constexpr uint8_t REG_BANK_SEL = 0x7F;  // every bank
// Bank 0
inline constexpr uint8_t WHO_AM_I = 0x00;
inline constexpr uint8_t USER_CTRL = 0x03;
inline constexpr uint8_t LP_CONFIG = 0x05;
inline constexpr uint8_t PWR_MGMT_1 = 0x06;
inline constexpr uint8_t PWR_MGMT_2 = 0x07;
inline constexpr uint8_t INT_PIN_CFG = 0x0F;
inline constexpr uint8_t INT_ENABLE = 0x10;
inline constexpr uint8_t INT_ENABLE_1 = 0x11;
inline constexpr uint8_t INT_ENABLE_2 = 0x12;
inline constexpr uint8_t INT_ENABLE_3 = 0x13;
inline constexpr uint8_t I2C_MST_STATUS = 0x17;
inline constexpr uint8_t INT_STATUS = 0x19;
inline constexpr uint8_t INT_STATUS_1 = 0x1A;
inline constexpr uint8_t INT_STATUS_2 = 0x1B;
inline constexpr uint8_t INT_STATUS_3 = 0x1C;
inline constexpr uint8_t ACCEL_XOUT_H = 0x2D;
inline constexpr uint8_t GYRO_XOUT_H = 0x33;
inline constexpr uint8_t TEMP_OUT_H = 0x39;
inline constexpr uint8_t TEMP_OUT_L = 0x3A;
inline constexpr uint8_t EXT_SLV_SENS_DATA_00 = 0x3B;
inline constexpr uint8_t kExtSensDataCount = 24;
inline constexpr uint8_t FIFO_EN_1 = 0x66;
inline constexpr uint8_t FIFO_EN_2 = 0x67;
inline constexpr uint8_t FIFO_RST = 0x68;
inline constexpr uint8_t FIFO_MODE = 0x69;
inline constexpr uint8_t FIFO_COUNTH = 0x70;
inline constexpr uint8_t FIFO_COUNTL = 0x71;
inline constexpr uint8_t FIFO_R_W = 0x72;
inline constexpr uint8_t FIFO_CFG = 0x76;
// Bank 2
inline constexpr uint8_t GYRO_SMPLRT_DIV = 0x00;
inline constexpr uint8_t GYRO_CONFIG_1 = 0x01;
inline constexpr uint8_t GYRO_CONFIG_2 = 0x02;
inline constexpr uint8_t ACCEL_SMPLRT_DIV_1 = 0x10;
inline constexpr uint8_t ACCEL_SMPLRT_DIV_2 = 0x11;
inline constexpr uint8_t ACCEL_CONFIG = 0x14;
inline constexpr uint8_t ACCEL_CONFIG_2 = 0x15;
// Bank 3
inline constexpr uint8_t I2C_MST_ODR_CONFIG = 0x00;
inline constexpr uint8_t I2C_MST_CTRL = 0x01;
inline constexpr uint8_t I2C_MST_DELAY_CTRL = 0x02;
inline constexpr uint8_t I2C_SLV0_ADDR = 0x03;  // SLVn_ADDR = 0x03 + 4n, then _REG, _CTRL, _DO
inline constexpr uint8_t I2C_SLV4_ADDR = 0x13;
inline constexpr uint8_t I2C_SLV4_REG = 0x14;
inline constexpr uint8_t I2C_SLV4_CTRL = 0x15;
inline constexpr uint8_t I2C_SLV4_DO = 0x16;
inline constexpr uint8_t I2C_SLV4_DI = 0x17;

// Bits
inline constexpr uint8_t USER_CTRL_DMP_EN = 0x80;
inline constexpr uint8_t USER_CTRL_FIFO_EN = 0x40;
inline constexpr uint8_t USER_CTRL_I2C_MST_EN = 0x20;
inline constexpr uint8_t USER_CTRL_I2C_IF_DIS = 0x10;
inline constexpr uint8_t USER_CTRL_DMP_RST = 0x08;
inline constexpr uint8_t USER_CTRL_SRAM_RST = 0x04;
inline constexpr uint8_t USER_CTRL_I2C_MST_RST = 0x02;
inline constexpr uint8_t LP_CONFIG_I2C_MST_CYCLE = 0x40;
inline constexpr uint8_t LP_CONFIG_ACCEL_CYCLE = 0x20;
inline constexpr uint8_t LP_CONFIG_GYRO_CYCLE = 0x10;
inline constexpr uint8_t PWR_MGMT_1_DEVICE_RESET = 0x80;
inline constexpr uint8_t PWR_MGMT_1_SLEEP = 0x40;
inline constexpr uint8_t PWR_MGMT_1_LP_EN = 0x20;
inline constexpr uint8_t PWR_MGMT_1_TEMP_DIS = 0x08;
inline constexpr uint8_t PWR_MGMT_1_CLKSEL_MASK = 0x07;
inline constexpr uint8_t CONFIG_FCHOICE = 0x01;  // GYRO_CONFIG_1, ACCEL_CONFIG
inline constexpr uint8_t CONFIG_FS_SHIFT = 1;    // FS_SEL in bits 2:1
inline constexpr uint8_t SLV_ADDR_RNW = 0x80;
inline constexpr uint8_t SLV_CTRL_EN = 0x80;
inline constexpr uint8_t SLV_CTRL_BYTE_SW = 0x40;
inline constexpr uint8_t SLV_CTRL_REG_DIS = 0x20;
inline constexpr uint8_t SLV_CTRL_GRP = 0x10;
inline constexpr uint8_t SLV_CTRL_LENG_MASK = 0x0F;
inline constexpr uint8_t SLV4_CTRL_INT_EN = 0x40;
inline constexpr uint8_t SLV4_CTRL_REG_DIS = 0x20;
inline constexpr uint8_t SLV4_CTRL_DLY_MASK = 0x1F;
inline constexpr uint8_t I2C_MST_STATUS_SLV4_NACK = 0x10;
inline constexpr uint8_t I2C_MST_STATUS_SLV4_DONE = 0x40;
inline constexpr uint8_t I2C_MST_CTRL_MULT_MST_EN = 0x80;
inline constexpr uint8_t I2C_MST_CTRL_P_NSR = 0x10;
inline constexpr uint8_t I2C_MST_CTRL_CLK_MASK = 0x0F;
inline constexpr uint8_t I2C_MST_DELAY_CTRL_ES_SHADOW = 0x80;
inline constexpr uint8_t INT_PIN_CFG_ANYRD_2CLEAR = 0x10;
inline constexpr uint8_t INT_PIN_CFG_ACTL_FSYNC = 0x08;
inline constexpr uint8_t INT_PIN_CFG_FSYNC_INT_MODE_EN = 0x04;
inline constexpr uint8_t INT_PIN_CFG_BYPASS_EN = 0x02;
inline constexpr uint8_t INT_ENABLE_REG_WOF_EN = 0x80;
inline constexpr uint8_t INT_ENABLE_WOM_INT_EN = 0x08;
inline constexpr uint8_t INT_ENABLE_PLL_RDY_EN = 0x04;
inline constexpr uint8_t INT_STATUS_I2C_MST_INT = 0x01;
inline constexpr uint8_t INT_STATUS_1_RAW_DATA_0_RDY = 0x01;
inline constexpr uint8_t INT_STATUS_2_FIFO_OVERFLOW = 0x01;  // FIFO 0, the only one without the DMP
inline constexpr uint8_t FIFO_EN_2_ACCEL = 0x10;
inline constexpr uint8_t FIFO_EN_2_GYRO_Z = 0x08;
inline constexpr uint8_t FIFO_EN_2_GYRO_Y = 0x04;
inline constexpr uint8_t FIFO_EN_2_GYRO_X = 0x02;
inline constexpr uint8_t FIFO_EN_2_TEMP = 0x01;
inline constexpr uint8_t FIFO_RST_MASK = 0x1F;
inline constexpr uint8_t FIFO_MODE_SNAPSHOT = 0x01;

// Time from DEVICE_RESET until the serial interface answers again (the chip
// does not acknowledge its address before); from power-up the part's own
// start-up time counts (PartTiming). See icm20948.cpp.
inline constexpr Nanos kResetStartupTime = 2 * kNsPerMs;
// FIFO size, bytes (DS-000189 section 4.16; UNCONFIRMED: a secondary
// summary of the datasheet gives 4 KiB).
inline constexpr std::size_t kFifoSize = 512;
// The auxiliary bus clock at I2C_MST_CLK = 7, the datasheet's recommended
// setting (section 14.x, I2C_MST_CTRL), Hz; other settings are taken at this rate.
inline constexpr double kAuxClockHz = 345.6e3;

// Internal sample rate with the low-pass filter on, and the accelerometer and
// gyroscope sensitivities by FS_SEL.
inline constexpr double kBaseRateHz = 1125.0;
inline constexpr std::array<double, 4> kAccelLsbPerG = {16384.0, 8192.0, 4096.0, 2048.0};
inline constexpr std::array<double, 4> kGyroLsbPerDps = {131.0, 65.5, 32.8, 16.4};
inline constexpr double kTempLsbPerC = 333.87;  // around 21 C, room-temperature offset 0
// 3 dB bandwidth of the digital low-pass filter by DLPFCFG, Hz.
inline constexpr std::array<double, 8> kGyroBandwidthHz = {196.6, 151.8, 119.5, 51.2, 23.9, 11.6, 5.7, 361.4};
inline constexpr std::array<double, 8> kAccelBandwidthHz = {246.0, 246.0, 111.4, 50.4, 23.9, 11.5, 5.7, 473.0};

// Every register the model knows: bank, address, name, reset value, access.
inline constexpr RegisterInfo kRegisters[] = {
    {0, WHO_AM_I, "WHO_AM_I", kWhoAmI, Access::ReadOnly},
    {0, USER_CTRL, "USER_CTRL", 0x00, Access::ReadWrite},
    {0, LP_CONFIG, "LP_CONFIG", 0x40, Access::ReadWrite},
    {0, PWR_MGMT_1, "PWR_MGMT_1", 0x41, Access::ReadWrite},
    {0, PWR_MGMT_2, "PWR_MGMT_2", 0x00, Access::ReadWrite},
    {0, INT_PIN_CFG, "INT_PIN_CFG", 0x00, Access::ReadWrite},
    {0, INT_ENABLE, "INT_ENABLE", 0x00, Access::ReadWrite},
    {0, INT_ENABLE_1, "INT_ENABLE_1", 0x00, Access::ReadWrite},
    {0, INT_ENABLE_2, "INT_ENABLE_2", 0x00, Access::ReadWrite},
    {0, INT_ENABLE_3, "INT_ENABLE_3", 0x00, Access::ReadWrite},
    {0, I2C_MST_STATUS, "I2C_MST_STATUS", 0x00, Access::ReadOnly},  // cleared when read
    {0, INT_STATUS, "INT_STATUS", 0x00, Access::ReadOnly},          // cleared when read
    {0, INT_STATUS_1, "INT_STATUS_1", 0x00, Access::ReadOnly},      // cleared when read
    {0, INT_STATUS_2, "INT_STATUS_2", 0x00, Access::ReadOnly},      // cleared when read
    {0, INT_STATUS_3, "INT_STATUS_3", 0x00, Access::ReadOnly},      // cleared when read
    {0, 0x2D, "ACCEL_XOUT_H", 0x00, Access::ReadOnly},
    {0, 0x2E, "ACCEL_XOUT_L", 0x00, Access::ReadOnly},
    {0, 0x2F, "ACCEL_YOUT_H", 0x00, Access::ReadOnly},
    {0, 0x30, "ACCEL_YOUT_L", 0x00, Access::ReadOnly},
    {0, 0x31, "ACCEL_ZOUT_H", 0x00, Access::ReadOnly},
    {0, 0x32, "ACCEL_ZOUT_L", 0x00, Access::ReadOnly},
    {0, 0x33, "GYRO_XOUT_H", 0x00, Access::ReadOnly},
    {0, 0x34, "GYRO_XOUT_L", 0x00, Access::ReadOnly},
    {0, 0x35, "GYRO_YOUT_H", 0x00, Access::ReadOnly},
    {0, 0x36, "GYRO_YOUT_L", 0x00, Access::ReadOnly},
    {0, 0x37, "GYRO_ZOUT_H", 0x00, Access::ReadOnly},
    {0, 0x38, "GYRO_ZOUT_L", 0x00, Access::ReadOnly},
    {0, TEMP_OUT_H, "TEMP_OUT_H", 0x00, Access::ReadOnly},
    {0, TEMP_OUT_L, "TEMP_OUT_L", 0x00, Access::ReadOnly},
    {0, 0x3B, "EXT_SLV_SENS_DATA_00", 0x00, Access::ReadOnly},
    {0, 0x3C, "EXT_SLV_SENS_DATA_01", 0x00, Access::ReadOnly},
    {0, 0x3D, "EXT_SLV_SENS_DATA_02", 0x00, Access::ReadOnly},
    {0, 0x3E, "EXT_SLV_SENS_DATA_03", 0x00, Access::ReadOnly},
    {0, 0x3F, "EXT_SLV_SENS_DATA_04", 0x00, Access::ReadOnly},
    {0, 0x40, "EXT_SLV_SENS_DATA_05", 0x00, Access::ReadOnly},
    {0, 0x41, "EXT_SLV_SENS_DATA_06", 0x00, Access::ReadOnly},
    {0, 0x42, "EXT_SLV_SENS_DATA_07", 0x00, Access::ReadOnly},
    {0, 0x43, "EXT_SLV_SENS_DATA_08", 0x00, Access::ReadOnly},
    {0, 0x44, "EXT_SLV_SENS_DATA_09", 0x00, Access::ReadOnly},
    {0, 0x45, "EXT_SLV_SENS_DATA_10", 0x00, Access::ReadOnly},
    {0, 0x46, "EXT_SLV_SENS_DATA_11", 0x00, Access::ReadOnly},
    {0, 0x47, "EXT_SLV_SENS_DATA_12", 0x00, Access::ReadOnly},
    {0, 0x48, "EXT_SLV_SENS_DATA_13", 0x00, Access::ReadOnly},
    {0, 0x49, "EXT_SLV_SENS_DATA_14", 0x00, Access::ReadOnly},
    {0, 0x4A, "EXT_SLV_SENS_DATA_15", 0x00, Access::ReadOnly},
    {0, 0x4B, "EXT_SLV_SENS_DATA_16", 0x00, Access::ReadOnly},
    {0, 0x4C, "EXT_SLV_SENS_DATA_17", 0x00, Access::ReadOnly},
    {0, 0x4D, "EXT_SLV_SENS_DATA_18", 0x00, Access::ReadOnly},
    {0, 0x4E, "EXT_SLV_SENS_DATA_19", 0x00, Access::ReadOnly},
    {0, 0x4F, "EXT_SLV_SENS_DATA_20", 0x00, Access::ReadOnly},
    {0, 0x50, "EXT_SLV_SENS_DATA_21", 0x00, Access::ReadOnly},
    {0, 0x51, "EXT_SLV_SENS_DATA_22", 0x00, Access::ReadOnly},
    {0, 0x52, "EXT_SLV_SENS_DATA_23", 0x00, Access::ReadOnly},
    {0, FIFO_EN_1, "FIFO_EN_1", 0x00, Access::ReadWrite},
    {0, FIFO_EN_2, "FIFO_EN_2", 0x00, Access::ReadWrite},
    {0, FIFO_RST, "FIFO_RST", 0x00, Access::ReadWrite},
    {0, FIFO_MODE, "FIFO_MODE", 0x00, Access::ReadWrite},
    {0, FIFO_COUNTH, "FIFO_COUNTH", 0x00, Access::ReadOnly},
    {0, FIFO_COUNTL, "FIFO_COUNTL", 0x00, Access::ReadOnly},
    {0, FIFO_R_W, "FIFO_R_W", 0x00, Access::ReadWrite},
    {0, FIFO_CFG, "FIFO_CFG", 0x00, Access::ReadWrite},
    {2, GYRO_SMPLRT_DIV, "GYRO_SMPLRT_DIV", 0x00, Access::ReadWrite},
    {2, GYRO_CONFIG_1, "GYRO_CONFIG_1", 0x01, Access::ReadWrite},
    {2, GYRO_CONFIG_2, "GYRO_CONFIG_2", 0x00, Access::ReadWrite},
    {2, ACCEL_SMPLRT_DIV_1, "ACCEL_SMPLRT_DIV_1", 0x00, Access::ReadWrite},
    {2, ACCEL_SMPLRT_DIV_2, "ACCEL_SMPLRT_DIV_2", 0x00, Access::ReadWrite},
    {2, ACCEL_CONFIG, "ACCEL_CONFIG", 0x01, Access::ReadWrite},
    {2, ACCEL_CONFIG_2, "ACCEL_CONFIG_2", 0x00, Access::ReadWrite},
    {3, I2C_MST_ODR_CONFIG, "I2C_MST_ODR_CONFIG", 0x00, Access::ReadWrite},
    {3, I2C_MST_CTRL, "I2C_MST_CTRL", 0x00, Access::ReadWrite},
    {3, I2C_MST_DELAY_CTRL, "I2C_MST_DELAY_CTRL", 0x00, Access::ReadWrite},
    {3, 0x03, "I2C_SLV0_ADDR", 0x00, Access::ReadWrite},
    {3, 0x04, "I2C_SLV0_REG", 0x00, Access::ReadWrite},
    {3, 0x05, "I2C_SLV0_CTRL", 0x00, Access::ReadWrite},
    {3, 0x06, "I2C_SLV0_DO", 0x00, Access::ReadWrite},
    {3, 0x07, "I2C_SLV1_ADDR", 0x00, Access::ReadWrite},
    {3, 0x08, "I2C_SLV1_REG", 0x00, Access::ReadWrite},
    {3, 0x09, "I2C_SLV1_CTRL", 0x00, Access::ReadWrite},
    {3, 0x0A, "I2C_SLV1_DO", 0x00, Access::ReadWrite},
    {3, 0x0B, "I2C_SLV2_ADDR", 0x00, Access::ReadWrite},
    {3, 0x0C, "I2C_SLV2_REG", 0x00, Access::ReadWrite},
    {3, 0x0D, "I2C_SLV2_CTRL", 0x00, Access::ReadWrite},
    {3, 0x0E, "I2C_SLV2_DO", 0x00, Access::ReadWrite},
    {3, 0x0F, "I2C_SLV3_ADDR", 0x00, Access::ReadWrite},
    {3, 0x10, "I2C_SLV3_REG", 0x00, Access::ReadWrite},
    {3, 0x11, "I2C_SLV3_CTRL", 0x00, Access::ReadWrite},
    {3, 0x12, "I2C_SLV3_DO", 0x00, Access::ReadWrite},
    {3, 0x13, "I2C_SLV4_ADDR", 0x00, Access::ReadWrite},
    {3, 0x14, "I2C_SLV4_REG", 0x00, Access::ReadWrite},
    {3, 0x15, "I2C_SLV4_CTRL", 0x00, Access::ReadWrite},
    {3, 0x16, "I2C_SLV4_DO", 0x00, Access::ReadWrite},
    {3, 0x17, "I2C_SLV4_DI", 0x00, Access::ReadOnly},
};

}  // namespace icm20948

class Icm20948 : public RegisterPort {
 public:
  Icm20948(const World &world, const Noise &noise, const Faults &faults, Diagnostics &diag, Ak09916 &mag);

  uint8_t address() const override { return icm20948::kBusAddress; }
  // No acknowledge while the chip starts up (after power-on and DEVICE_RESET).
  bool on_start(bool read) override;
  // When the serial interface answers (after the start-up in progress).
  Nanos ready_at() const { return ready_at_; }
  // Brings the chip up to time t: the auxiliary master's cycles and the FIFO's
  // samples until then.
  void set_time(Nanos t);
  // The auxiliary bus joined to the host bus: INT_PIN_CFG.BYPASS_EN with the
  // auxiliary master off. The board then lets the AK09916 answer directly.
  bool bypass_enabled() const;

  // For tests: a register's content without side effects, the selected bank,
  // the number of auxiliary-master cycles run, and the rates in force.
  uint8_t peek(uint8_t bank, uint8_t reg) const { return regs_[bank & 3u][reg & 0x7Fu]; }
  uint8_t bank() const { return bank_; }
  uint64_t master_cycles() const { return master_cycles_; }
  // Transfers made by slave channel 0..4 so far.
  uint64_t transfers(unsigned slave) const { return transfers_[slave % 5]; }
  std::size_t fifo_count() const { return fifo_.size(); }
  double accel_rate_hz() const;
  double gyro_rate_hz() const;
  double master_rate_hz() const;

 protected:
  uint8_t read_register(uint8_t reg) override;
  void write_register(uint8_t reg, uint8_t value) override;
  uint8_t next_register(uint8_t reg) const override;
  void begin_transaction(bool read) override;

 private:
  void reset();
  const RegisterInfo *info(uint8_t bank, uint8_t reg) const;
  bool awake() const;
  bool master_running() const;
  void run_master_until(Nanos t);
  void master_cycle(uint64_t n, Nanos t);
  void slv4_transfer(Nanos t);
  void settle_slv4();
  bool aux_read(uint8_t addr7, bool send_reg, uint8_t reg, uint8_t *out, uint8_t len);
  bool aux_write(uint8_t addr7, bool send_reg, uint8_t reg, uint8_t value);
  // A first-order low-pass filter stepped on an output-rate grid.
  struct LowPass {
    bool primed = false;
    uint64_t sample = 0;  // grid index of y
    double period_ns = 0.0;
    std::array<double, 3> y{};
  };
  template <typename Signal>
  static std::array<double, 3> filter(LowPass &f, uint64_t n, uint64_t first, double period_ns, double bandwidth_hz,
                                      Signal signal);
  std::array<int16_t, 3> accel_counts(LowPass &f, uint64_t n) const;
  std::array<int16_t, 3> gyro_counts(LowPass &f, uint64_t n) const;
  int16_t temp_counts(uint64_t gyro_sample) const;
  double accel_period_ns() const { return 1e9 / accel_rate_hz(); }
  double gyro_period_ns() const { return 1e9 / gyro_rate_hz(); }
  void refresh_accel(Nanos at);
  void refresh_gyro(Nanos at);
  uint8_t read_data_register(uint8_t reg);
  bool sample_since(double period_ns, Nanos from) const;
  uint8_t read_status(uint8_t reg);
  bool fifo_active() const;
  unsigned fifo_packet_size() const;
  void fifo_restart();
  void fifo_fill_until(Nanos t);
  void fifo_push(uint64_t k);
  uint8_t fifo_pop();
  void write_effects(uint8_t bank, uint8_t reg, uint8_t value);

  const World &world_;
  const Noise &noise_;
  const Faults &faults_;
  Diagnostics &diag_;
  Ak09916 &mag_;

  std::array<std::array<uint8_t, 128>, 4> regs_{};
  std::array<std::array<int16_t, 128>, 4> index_{};  // position in kRegisters, -1 if none
  uint8_t bank_ = 0;
  Nanos now_ = 0;
  uint64_t accel_sample_ = UINT64_MAX;  // index of the sample in the output registers
  uint64_t gyro_sample_ = UINT64_MAX;
  uint64_t master_cycles_ = 0;
  std::array<uint64_t, 5> transfers_{};
  Nanos awake_since_ = 0;                    // when the chip last left sleep
  Nanos ready_at_;                           // the serial interface answers from then on
  LowPass accel_filter_;
  LowPass gyro_filter_;

  // The serial interface's shadow copy: taken at the first sensor-data read of
  // a transaction and read for the rest of it.
  bool latched_ = false;
  Nanos latch_time_ = 0;
  bool accel_latched_ = false, gyro_latched_ = false;
  std::array<uint8_t, icm20948::kExtSensDataCount> ext_shadow_{};

  // Status bits that are not a pure function of time, cleared on read.
  uint8_t int_status_ = 0;      // INT_STATUS: I2C_MST_INT
  bool fifo_overflow_ = false;  // INT_STATUS_2
  Nanos data_ready_from_ = 0;   // INT_STATUS_1 shows samples after this time

  // SLV4 single transfer in flight: its result lands at slv4_done_at_.
  bool slv4_busy_ = false;
  Nanos slv4_done_at_ = 0;
  bool slv4_nack_ = false;
  uint8_t slv4_di_ = 0;

  // FIFO: bytes in order, the next sample-grid index to store, its own filters.
  std::deque<uint8_t> fifo_;
  bool fifo_on_ = false;
  uint64_t fifo_next_ = 0;
  double fifo_period_ns_ = 0.0;
  LowPass fifo_accel_filter_;
  LowPass fifo_gyro_filter_;
  bool fifo_count_latched_ = false;
  uint16_t fifo_count_latch_ = 0;
  uint8_t fifo_last_byte_ = 0;
};

}  // namespace sim
