// ICM-20948 model through the board's bus: reset values, banks, device reset,
// sleep, full-scale scaling, output rate, auxiliary master channels and rate.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "ak09916.h"
#include "bus_access.h"
#include "icm20948.h"
#include "scenario_file.h"

namespace sim::test {
namespace {

bool noted(const Board &b, const std::string &part) {
  for (const std::string &n : b.unmodelled()) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

// One axis in one transaction, high byte first: one sample, never torn.
int16_t burst_axis(Board &b, uint8_t high_reg) {
  bus_start(b, kIcm, false);
  bus_write(b, high_reg);
  bus_start(b, kIcm, true);
  const uint8_t hi = bus_read(b, true);
  const uint8_t lo = bus_read(b, false);
  bus_stop(b);
  return static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
}

TEST(Icm20948, PowerOnValuesInEveryBank) {
  struct Case {
    uint8_t bank, reg, value;
  };
  const Case cases[] = {
      {0, 0x00, 0xEA}, {0, 0x03, 0x00}, {0, 0x05, 0x40}, {0, 0x06, 0x41}, {0, 0x07, 0x00}, {0, 0x2D, 0x00},
      {0, 0x3B, 0x00}, {2, 0x00, 0x00}, {2, 0x01, 0x01}, {2, 0x10, 0x00}, {2, 0x11, 0x00}, {2, 0x14, 0x01},
      {3, 0x00, 0x00}, {3, 0x03, 0x00}, {3, 0x05, 0x00}, {3, 0x09, 0x00}, {3, 0x0A, 0x00},
  };
  Board b(BoardConfig{});
  power_up(b);
  for (const Case &c : cases) {
    icm_bank(b, c.bank);
    EXPECT_EQ(read_reg(b, kIcm, c.reg), c.value) << "bank " << int(c.bank) << " reg " << int(c.reg);
  }
  EXPECT_TRUE(b.unmodelled().empty());
}

TEST(Icm20948, BanksAreSeparateRegisterFiles) {
  Board b(BoardConfig{});
  power_up(b);
  icm_bank(b, 2);
  EXPECT_EQ(read_reg(b, kIcm, 0x7F), 0x20);
  write_reg(b, kIcm, 0x00, 0x07);  // GYRO_SMPLRT_DIV
  icm_bank(b, 3);
  write_reg(b, kIcm, 0x00, 0x04);  // I2C_MST_ODR_CONFIG
  icm_bank(b, 0);
  EXPECT_EQ(read_reg(b, kIcm, 0x00), 0xEA);  // WHO_AM_I untouched
  icm_bank(b, 2);
  EXPECT_EQ(read_reg(b, kIcm, 0x00), 0x07);
  icm_bank(b, 3);
  EXPECT_EQ(read_reg(b, kIcm, 0x00), 0x04);
}

TEST(Icm20948, DeviceResetRestoresDefaultsAndClearsTheChannels) {
  Board b(BoardConfig{});
  power_up(b);
  icm_init(b);
  uint8_t id[2];
  aux_read(b, 0x00, 2, id);
  aux_write(b, 0x31, 0x04);
  icm_bank(b, 3);
  ASSERT_EQ(read_reg(b, kIcm, 0x05), 0x82);
  ASSERT_EQ(read_reg(b, kIcm, 0x09), 0x81);
  icm_bank(b, 0);
  ASSERT_NE(read_reg(b, kIcm, 0x3B), 0x00);  // the identity bytes landed
  write_reg(b, kIcm, 0x06, 0x80);
  EXPECT_EQ(b.icm().bank(), 0);
  wait_ms(b, 10);                            // the start-up after the reset, as the firmware waits it
  EXPECT_EQ(read_reg(b, kIcm, 0x06), 0x41);  // DEVICE_RESET clears itself; asleep again
  EXPECT_EQ(read_reg(b, kIcm, 0x3B), 0x00);
  EXPECT_EQ(read_reg(b, kIcm, 0x31), 0x00);  // output registers back to 0
  icm_bank(b, 2);
  EXPECT_EQ(read_reg(b, kIcm, 0x01), 0x01);
  EXPECT_EQ(read_reg(b, kIcm, 0x14), 0x01);
  icm_bank(b, 3);
  for (uint8_t reg = 0x03; reg <= 0x0A; ++reg) EXPECT_EQ(read_reg(b, kIcm, reg), 0x00) << int(reg);
}

TEST(Icm20948, OutputsStayAtZeroWhileAsleep) {
  Board b(BoardConfig{});
  power_up(b);
  wait_ms(b, 50);
  EXPECT_EQ(icm_axis(b, 0x31), 0);
  write_reg(b, kIcm, 0x06, 0x01);  // wake
  wait_ms(b, 20);
  to_next_sample(b, b.icm().accel_rate_hz());
  EXPECT_NEAR(icm_axis(b, 0x31), 16384 / 1, 100);  // reset full scale is +-2 g
  write_reg(b, kIcm, 0x06, 0x41);                  // sleep: the last sample stays
  const int16_t held = icm_axis(b, 0x31);
  wait_ms(b, 50);
  EXPECT_EQ(icm_axis(b, 0x31), held);
}

// A steady turn about z at 100 deg/s, to see the gyroscope's scale.
constexpr const char *kSpin = "0 0 0 180 0 25\n100 0 0 10180 0 25\n";

TEST(Icm20948, FullScaleSelectsTheSensitivity) {
  ScenarioFile spin(kSpin);
  for (uint8_t fs = 0; fs < 4; ++fs) {
    Board b(BoardConfig{spin.path(), 1, {}});
    power_up(b);
    write_reg(b, kIcm, 0x06, 0x01);
    icm_bank(b, 2);
    write_reg(b, kIcm, 0x01, static_cast<uint8_t>(0x31 | fs << 1));
    write_reg(b, kIcm, 0x14, static_cast<uint8_t>(0x31 | fs << 1));
    icm_bank(b, 0);
    wait_ms(b, 1000);
    const double gyro_lsb[] = {131.0, 65.5, 32.8, 16.4};
    const double true_z = 100.0 + 0.15;  // rate plus the still board's z bias
    const double sigma_counts = 0.05 * gyro_lsb[fs];
    EXPECT_NEAR(burst_axis(b, 0x37), true_z * gyro_lsb[fs], 5 * sigma_counts + 1) << "fs " << int(fs);
    EXPECT_NEAR(burst_axis(b, 0x31), 16384 >> fs, 5 * 0.0008 * (16384 >> fs) + 1) << "fs " << int(fs);
  }
}

TEST(Icm20948, GyroSaturatesAtItsRange) {
  ScenarioFile spin("0 0 0 180 0 25\n10 0 0 5180 0 25\n");  // 500 deg/s
  Board b(BoardConfig{spin.path(), 1, {}});
  power_up(b);
  write_reg(b, kIcm, 0x06, 0x01);  // reset range +-250 deg/s
  wait_ms(b, 1000);
  EXPECT_EQ(icm_axis(b, 0x37), 32767);
}

// The accelerometer's low-pass filter on a sudden 30 deg roll at 1 s.
TEST(Icm20948, LowPassFilterFollowsTheConfiguredBandwidth) {
  ScenarioFile step("0 0 0 180 0 25\n1 0 0 180 0 25\n1.0001 30 0 180 0 25\n");
  struct Case {
    uint8_t accel_config;
    double after_one_sample, after_50ms;  // fraction of the step
  };
  // Setting 6 (5.7 Hz) at 140.6 Hz: 1 - exp(-2 pi 5.7 / 140.6) = 0.225 per sample.
  const Case cases[] = {{0x31, 0.225, 1.0 - std::pow(1.0 - 0.2252, 7)}, {0x39, 1.0, 1.0}};
  for (const Case &c : cases) {
    Board b(BoardConfig{step.path(), 1, {}});
    power_up(b);
    write_reg(b, kIcm, 0x06, 0x01);
    icm_bank(b, 2);
    write_reg(b, kIcm, 0x11, 0x07);
    write_reg(b, kIcm, 0x14, c.accel_config);
    icm_bank(b, 0);
    const double period_ms = 8.0 / 1.125;
    const double step_ms = 1000.1;
    const double first_sample_ms = std::ceil(step_ms / period_ms) * period_ms;
    for (double t = 900; t < step_ms; t += 20) {  // reads before the step keep the filter going
      wait_ms(b, t - static_cast<double>(b.now()) / 1e6);
      icm_axis(b, 0x2F);
    }
    wait_ms(b, first_sample_ms + 1.0 - static_cast<double>(b.now()) / 1e6);
    EXPECT_NEAR(icm_axis(b, 0x2F) / 8192.0, c.after_one_sample, 0.02) << int(c.accel_config);
    wait_ms(b, first_sample_ms + 6 * period_ms + 1.0 - static_cast<double>(b.now()) / 1e6);
    EXPECT_NEAR(icm_axis(b, 0x2F) / 8192.0, c.after_50ms, 0.02) << int(c.accel_config);
  }
}

// What a sample reads does not depend on when or how often it was read.
TEST(Icm20948, SamplesDoNotDependOnTheReadPattern) {
  Board often(BoardConfig{"tumble", 9, {}});
  power_up(often);
  Board once(BoardConfig{"tumble", 9, {}});
  power_up(once);
  for (Board *b : {&often, &once}) {
    write_reg(*b, kIcm, 0x06, 0x01);
    icm_bank(*b, 2);
    write_reg(*b, kIcm, 0x01, 0x35);
    write_reg(*b, kIcm, 0x14, 0x31);
    icm_bank(*b, 0);
  }
  while (often.now() < 7 * kNsPerS) {
    wait_ms(often, 3.1);
    icm_axis(often, 0x33);
    icm_axis(often, 0x2F);
  }
  once.advance_to(often.now());
  for (const uint8_t reg : {uint8_t{0x2D}, uint8_t{0x2F}, uint8_t{0x31}, uint8_t{0x33}, uint8_t{0x35}, uint8_t{0x37}}) {
    EXPECT_EQ(icm_axis(often, reg), icm_axis(once, reg)) << int(reg);
  }
}

// Number of distinct consecutive values of a burst read of the accelerometer
// and gyroscope polled every 50 us over a window.
int updates_in(Board &b, double window_ms) {
  int changes = 0;
  std::array<uint8_t, 12> last{};
  const Nanos end = b.now() + static_cast<Nanos>(window_ms * 1e6);
  bool first = true;
  while (b.now() < end) {
    b.advance(50 * kNsPerUs);
    b.start(kIcm, false);
    b.write(0x2D);
    b.start(kIcm, true);
    std::array<uint8_t, 12> now{};
    for (std::size_t i = 0; i < now.size(); ++i) now[i] = b.read(i + 1 < now.size());
    b.stop();
    if (!first && now != last) ++changes;
    first = false;
    last = now;
  }
  return changes;
}

TEST(Icm20948, OutputsFollowTheConfiguredDataRate) {
  struct Case {
    uint8_t divider;
    double rate_hz;
  };
  for (const Case c : {Case{7, 140.625}, Case{0, 1125.0}, Case{21, 1125.0 / 22}}) {
    Board b(BoardConfig{});
    power_up(b);
    write_reg(b, kIcm, 0x06, 0x01);
    icm_bank(b, 2);
    write_reg(b, kIcm, 0x00, c.divider);
    write_reg(b, kIcm, 0x11, c.divider);
    icm_bank(b, 0);
    EXPECT_NEAR(b.icm().gyro_rate_hz(), c.rate_hz, 1e-9);
    EXPECT_NEAR(b.icm().accel_rate_hz(), c.rate_hz, 1e-9);
    const int n = updates_in(b, 400.0);
    EXPECT_NEAR(n, c.rate_hz * 0.4, 2) << "divider " << int(c.divider);
  }
}

// One-byte reads of an axis that straddle a sample read the low byte of one
// sample and the high byte of the next (the datasheet makes only a burst
// consistent); a second board with the same seed shows both samples.
TEST(Icm20948, OneByteReadsStraddlingASampleMixTwoSamples) {
  auto setup = [&](Board &b) {
    write_reg(b, kIcm, 0x06, 0x01);
    icm_bank(b, 2);
    write_reg(b, kIcm, 0x00, 0x07);
    icm_bank(b, 0);
  };
  auto burst_x = [](Board &b) {  // accelerometer X: near 0 on the flat board
    b.start(kIcm, false);
    b.write(0x2D);
    b.start(kIcm, true);
    const uint8_t hi = b.read(true);
    const uint8_t lo = b.read(false);
    b.stop();
    return static_cast<uint16_t>(hi << 8 | lo);
  };
  const double period_ns = 1e9 / 140.625;
  Board a(BoardConfig{"still", 5, {}});
  power_up(a);
  Board b(BoardConfig{"still", 5, {}});
  power_up(b);
  setup(a);
  setup(b);
  // Find a sample boundary where the high byte changes (noise moves the
  // value across 0 now and then).
  Nanos boundary = 0;
  uint16_t before = 0, after = 0;
  for (double k = std::ceil(0.5e9 / period_ns); boundary == 0; ++k) {
    ASSERT_LT(k, 5000.0);
    const Nanos edge = static_cast<Nanos>(k * period_ns);
    a.advance_to(edge - kNsPerMs);
    before = burst_x(a);
    a.advance(2 * kNsPerMs);
    after = burst_x(a);
    if (before >> 8 != after >> 8) boundary = edge;
  }
  b.advance_to(boundary - kNsPerMs - kReadRegByteAfter);
  const uint8_t lo = read_reg(b, kIcm, 0x2E);  // the firmware's order: low, then high
  b.advance_to(boundary + kNsPerMs - kReadRegByteAfter);
  const uint8_t hi = read_reg(b, kIcm, 0x2D);
  EXPECT_EQ(hi, after >> 8);
  EXPECT_EQ(lo, before & 0xFF);
}

// The still board's ACCELEROMETER Z near 16384 (0x4000) with the filter
// bypassed at 4.5 kHz: its low byte wraps between samples all the time. A
// burst (high byte first, one transaction) always reads one sample; the
// firmware's separate one-byte reads (low, then high) straddle updates and
// read values off by about 256 counts.
// The accelerometer needs 20 ms from sleep before its first valid sample
// (datasheet, table 2): its outputs read 0 until then, the gravity after.
TEST(Icm20948, AccelerometerValidOnlyAfterItsStartUpFromSleep) {
  Board b(BoardConfig{"still", 7, {}});
  power_up(b);
  write_reg(b, kIcm, 0x06, 0x01);  // wake
  const Nanos woke = b.now();
  b.advance_to(woke + 18 * kNsPerMs);
  EXPECT_EQ(burst_axis(b, 0x31), 0) << "before the start-up has passed";
  b.advance_to(woke + 21 * kNsPerMs);
  EXPECT_NEAR(burst_axis(b, 0x31), 16384, 200) << "after it";
}

TEST(Icm20948, ABurstNeverMixesSamplesButSeparateReadsCan) {
  struct Case {
    bool burst;
    bool torn_expected;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    Board b(BoardConfig{"still", 7, {}});
    power_up(b);
    write_reg(b, kIcm, 0x06, 0x01);
    icm_bank(b, 2);
    write_reg(b, kIcm, 0x14, 0x00);  // ACCEL_FCHOICE = 0: 4.5 kHz, no filter
    icm_bank(b, 0);
    b.advance(20 * kNsPerMs);  // the accelerometer's start-up from sleep
    int torn = 0;
    const int reads = 6000;
    for (int i = 0; i < reads; ++i) {
      b.advance(37 * kNsPerUs * static_cast<Nanos>(1 + i % 5));
      const int16_t z = c.burst ? burst_axis(b, 0x31) : icm_axis(b, 0x31);
      if (std::abs(z - 16384) > 128) ++torn;  // the noise alone stays within 10 sigma
    }
    if (c.torn_expected) {
      EXPECT_GT(torn, reads / 50) << "separate reads";
    } else {
      EXPECT_EQ(torn, 0) << "bursts";
    }
  }
}

// Every byte of one burst of all sensor registers comes from the same
// instant: a board with the same seed, read register by register at the
// instant of the burst's first data byte, gives the same bytes.
TEST(Icm20948, OneBurstReadsOneSamplingInstant) {
  ScenarioFile spin(kSpin);
  Board a(BoardConfig{spin.path(), 2, {}});
  Board b(BoardConfig{spin.path(), 2, {}});
  for (Board *x : {&a, &b}) {
    power_up(*x);
    write_reg(*x, kIcm, 0x06, 0x01);
    icm_bank(*x, 2);
    write_reg(*x, kIcm, 0x01, 0x39);  // gyroscope 1125 Hz, DLPF 7
    write_reg(*x, kIcm, 0x14, 0x39);
    icm_bank(*x, 0);
  }
  for (int i = 0; i < 300; ++i) {
    const Nanos t = a.now() + 777 * kNsPerUs;
    a.advance_to(t);
    b.advance_to(t);
    // a: 14 bytes in one transaction, taking 1.4 ms of bus time.
    a.start(kIcm, false);
    a.write(0x2D);
    a.start(kIcm, true);
    std::array<uint8_t, 14> burst{};
    for (std::size_t k = 0; k < burst.size(); ++k) {
      a.advance(kBus.byte());
      burst[k] = a.read(k + 1 < burst.size());
    }
    a.stop();
    // b: each register alone, all at the instant of a's first data byte.
    b.advance(kBus.byte());
    for (uint8_t k = 0; k < 14; ++k) {
      b.start(kIcm, false);
      b.write(static_cast<uint8_t>(0x2D + k));
      b.start(kIcm, true);
      EXPECT_EQ(b.read(false), burst[k]) << "byte " << int(k) << " of burst " << i;
      b.stop();
    }
    b.advance_to(a.now());
  }
}

// No acknowledge while the chip starts up, after power-on and after
// DEVICE_RESET: a read then gets nothing, a write is lost. From power-up the
// part's own start-up counts (11 ms typical, 100 ms on the worst part), less
// the microcontroller's reset temporization (2.5 ms typical, 1 ms on the
// worst part) before simulated time 0.
TEST(Icm20948, AnswersOnlyAfterItsStartUp) {
  const struct {
    bool worst;
    Nanos ready;
  } parts[] = {{false, 8500 * kNsPerUs}, {true, 99 * kNsPerMs}};
  for (const auto &p : parts) {
    SCOPED_TRACE(p.worst ? "worst part" : "typical part");
    BoardConfig cfg;
    cfg.faults.worst_parts = p.worst;
    Board b(cfg);
    EXPECT_EQ(b.icm().ready_at(), p.ready);
    b.advance_to(p.ready - 10 * kNsPerUs);
    EXPECT_FALSE(b.start(kIcm, false)) << "during the power-on start-up";
    b.stop();
    b.advance_to(p.ready);
    EXPECT_TRUE(b.start(kIcm, false));
    b.stop();
    write_reg(b, kIcm, 0x06, 0x80);  // DEVICE_RESET
    const Nanos reset = b.now();
    write_reg(b, kIcm, 0x06, 0x01);  // too early: the wake-up is lost
    EXPECT_EQ(read_reg(b, kIcm, 0x06), 0x00) << "no acknowledge, nothing read";
    b.advance_to(reset + icm20948::kResetStartupTime);
    EXPECT_EQ(read_reg(b, kIcm, 0x06), 0x41) << "still asleep";
  }
}

// RAW_DATA_0_RDY_INT: set by each sample while awake, cleared by reading
// INT_STATUS_1, or by any read with INT_PIN_CFG.INT_ANYRD_2CLEAR.
TEST(Icm20948, DataReadyStatusIsClearedOnRead) {
  struct Case {
    const char *what;
    bool awake;
    uint8_t int_pin_cfg;
    bool other_read;  // another register read between the sample and the status read
    uint8_t expected;
  };
  const Case cases[] = {
      {"a sample since the last read", true, 0x00, false, 0x01},
      {"another register read first", true, 0x00, true, 0x01},
      {"another read clears it with INT_ANYRD_2CLEAR", true, 0x10, true, 0x00},
      {"asleep: no samples", false, 0x00, false, 0x00},
  };
  for (const Case &c : cases) {
    Board b(BoardConfig{});
    power_up(b);
    write_reg(b, kIcm, 0x06, c.awake ? 0x01 : 0x41);
    write_reg(b, kIcm, 0x0F, c.int_pin_cfg);
    icm_bank(b, 2);
    write_reg(b, kIcm, 0x00, 0xFF);  // both at 1125 / 256 Hz: 228 ms apart
    write_reg(b, kIcm, 0x11, 0xFF);
    icm_bank(b, 0);
    read_reg(b, kIcm, 0x1A);
    // To the middle of the period after the next sample: no other sample near.
    const double period_ns = 256e9 / 1125.0;
    b.advance_to(static_cast<Nanos>((std::floor(static_cast<double>(b.now()) / period_ns) + 1.5) * period_ns));
    if (c.other_read) read_reg(b, kIcm, 0x00);
    EXPECT_EQ(read_reg(b, kIcm, 0x1A), c.expected) << c.what;
    EXPECT_EQ(read_reg(b, kIcm, 0x1A), 0x00) << c.what << ": cleared by the read";
  }
}

// Sets the FIFO up for accelerometer, gyroscope and temperature (14-byte
// records) in the given mode and resets it.
void fifo_setup(Board &b, uint8_t mode) {
  write_reg(b, kIcm, 0x06, 0x01);
  icm_bank(b, 2);
  write_reg(b, kIcm, 0x00, 0x07);  // both at 140.6 Hz
  write_reg(b, kIcm, 0x11, 0x07);
  icm_bank(b, 0);
  write_reg(b, kIcm, 0x69, mode);
  write_reg(b, kIcm, 0x67, 0x1F);
  write_reg(b, kIcm, 0x68, 0x1F);
  write_reg(b, kIcm, 0x68, 0x00);
  write_reg(b, kIcm, 0x03, 0x40);  // USER_CTRL.FIFO_EN
}

uint16_t fifo_count(Board &b) {
  b.start(kIcm, false);
  b.write(0x70);
  b.start(kIcm, true);
  const uint8_t hi = b.read(true);
  const uint8_t lo = b.read(false);
  b.stop();
  return static_cast<uint16_t>(hi << 8 | lo);
}

std::vector<uint8_t> burst(Board &b, uint8_t reg, std::size_t n) {
  std::vector<uint8_t> out(n);
  b.start(kIcm, false);
  b.write(reg);
  b.start(kIcm, true);
  for (std::size_t i = 0; i < n; ++i) out[i] = b.read(i + 1 < n);
  b.stop();
  return out;
}

// A FIFO record holds the sample the data registers show, in register order
// (accelerometer, gyroscope, temperature), and a burst of FIFO_R_W reads on
// through the FIFO.
TEST(Icm20948, FifoRecordsAreTheSamplesInRegisterOrder) {
  Board b(BoardConfig{"tumble", 4, {}});
  power_up(b);
  wait_ms(b, 500);
  fifo_setup(b, 0x00);
  const double period_ns = 1e9 / 140.625;
  for (int i = 0; i < 20; ++i) {
    write_reg(b, kIcm, 0x68, 0x1F);  // empty it
    write_reg(b, kIcm, 0x68, 0x00);
    // Just past the next sample: one record stored, the registers show it.
    const double next = std::floor(static_cast<double>(b.now()) / period_ns + 1.0) * period_ns;
    b.advance_to(static_cast<Nanos>(next) + 50 * kNsPerUs + static_cast<Nanos>(i) * 10 * kNsPerUs);
    ASSERT_EQ(fifo_count(b), 14) << i;
    const std::vector<uint8_t> regs = burst(b, 0x2D, 14);
    EXPECT_EQ(burst(b, 0x72, 14), regs) << i;
    EXPECT_EQ(fifo_count(b), 0) << i;
  }
  EXPECT_TRUE(b.unmodelled().empty());
}

// When full, stream mode drops the oldest bytes, snapshot mode the new
// records; both raise FIFO_OVERFLOW_INT. FIFO_RST held keeps it empty.
TEST(Icm20948, FifoOverflowByMode) {
  for (const uint8_t mode : {uint8_t{0x00}, uint8_t{0x01}}) {
    Board b(BoardConfig{"tumble", 4, {}});
    power_up(b);
    fifo_setup(b, mode);
    const std::vector<uint8_t> first = [&] {
      wait_ms(b, 8);
      std::vector<uint8_t> regs = burst(b, 0x2D, 14);  // the first record's sample
      return regs;
    }();
    wait_ms(b, 1000);  // 140 records of 14 bytes: more than the FIFO holds
    const uint16_t count = fifo_count(b);
    EXPECT_EQ(read_reg(b, kIcm, 0x1B), 0x01) << "FIFO_OVERFLOW_INT, mode " << int(mode);
    if (mode == 0x00) {
      EXPECT_EQ(count, icm20948::kFifoSize);
    } else {
      EXPECT_EQ(count, icm20948::kFifoSize / 14 * 14) << "whole records only";
      EXPECT_EQ(burst(b, 0x72, 14), first) << "the oldest record kept";
    }
    write_reg(b, kIcm, 0x68, 0x1F);
    wait_ms(b, 50);
    EXPECT_EQ(fifo_count(b), 0) << "held in reset";
  }
}

struct MasterRateCase {
  const char *what;
  bool at_gyro_rate;
  uint8_t lp_config;
  uint8_t odr_config;
  double rate_hz;
};

class Icm20948MasterRate : public ::testing::TestWithParam<MasterRateCase> {};

TEST_P(Icm20948MasterRate, CyclesPerFiveMillisecondWindow) {
  const MasterRateCase c = GetParam();
  BoardConfig cfg;
  cfg.faults.aux_master_at_gyro_rate = c.at_gyro_rate;
  Board b(cfg);
  power_up(b);
  icm_init(b);
  write_reg(b, kIcm, 0x05, c.lp_config);
  icm_bank(b, 3);
  write_reg(b, kIcm, 0x00, c.odr_config);
  icm_bank(b, 0);
  EXPECT_NEAR(b.icm().master_rate_hz(), c.rate_hz, 1e-9);
  std::set<uint64_t> per_window;
  uint64_t total = 0;
  const int windows = 200;
  for (int i = 0; i < windows; ++i) {
    const uint64_t before = b.icm().master_cycles();
    write_reg(b, kIcm, 0x03, 0x20);
    wait_ms(b, 5.0);
    write_reg(b, kIcm, 0x03, 0x00);
    const uint64_t n = b.icm().master_cycles() - before;
    per_window.insert(n);
    total += n;
    wait_ms(b, 3.7 + 0.1 * (i % 7));  // master off: no cycles
  }
  // The window: from the value byte of the write that opens it, its STOP,
  // 5 ms, and the write that closes it up to its value byte.
  const double window_s = 0.005 + static_cast<double>(kBus.stop() + kWriteRegValueAfter) / 1e9;
  EXPECT_NEAR(static_cast<double>(total) / windows, c.rate_hz * window_s, 0.15 * c.rate_hz * window_s + 0.1);
  const uint64_t lo = static_cast<uint64_t>(c.rate_hz * window_s);
  for (uint64_t n : per_window) {
    EXPECT_TRUE(n == lo || n == lo + 1) << c.what << ": " << n << " cycles in a window";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Icm20948MasterRate,
                         ::testing::Values(MasterRateCase{"default (I2C_MST_CYCLE=1, ODR_CONFIG 0)", false, 0x40, 0,
                                                          1125.0},
                                           MasterRateCase{"ODR_CONFIG 4", false, 0x40, 4, 1125.0 / 16},
                                           MasterRateCase{"I2C_MST_CYCLE cleared", false, 0x00, 0, 140.625},
                                           MasterRateCase{"option: gyro rate", true, 0x40, 0, 140.625}));

// At the gyroscope's rate a 5 ms window may hold no master cycle; the
// firmware then reads what the previous transfer left (here: the last data
// read's HXL byte instead of ST1).
TEST(Icm20948, AtGyroRateAnEmptyWindowLeavesStaleData) {
  BoardConfig cfg;
  cfg.faults.aux_master_at_gyro_rate = true;
  Board b(cfg);
  power_up(b);
  icm_init(b);
  uint8_t id[2];
  aux_read(b, 0x00, 2, id);
  aux_write(b, 0x31, 0x04);
  int empty = 0, full = 0;
  for (int i = 0; i < 80; ++i) {
    wait_ms(b, 10 + 0.37 * (i % 11));
    const uint8_t before = b.icm().peek(0, 0x3B);
    const uint64_t cycles = b.icm().master_cycles();
    uint8_t st1 = 0;
    aux_read(b, 0x10, 1, &st1);
    if (b.icm().master_cycles() == cycles) {
      ++empty;
      EXPECT_EQ(st1, before);
    } else {
      ++full;
    }
    uint8_t data[6];
    aux_read(b, 0x11, 6, data);
  }
  EXPECT_GT(empty, 5);
  EXPECT_GT(full, 5);
}

TEST(Icm20948, MasterRunsOnlyWhileEnabledAndAwake) {
  Board b(BoardConfig{});
  power_up(b);
  icm_init(b);
  uint8_t id[2];
  aux_read(b, 0x00, 2, id);
  const uint64_t after_read = b.icm().master_cycles();
  EXPECT_GE(after_read, 5u);
  wait_ms(b, 100);
  read_reg(b, kIcm, 0x00);
  EXPECT_EQ(b.icm().master_cycles(), after_read);
  write_reg(b, kIcm, 0x06, 0x41);  // asleep
  write_reg(b, kIcm, 0x03, 0x20);
  wait_ms(b, 10);
  read_reg(b, kIcm, 0x00);
  EXPECT_EQ(b.icm().master_cycles(), after_read);
}

TEST(Icm20948, ReadChannelsLandInChannelOrder) {
  Board b(BoardConfig{});
  power_up(b);
  icm_init(b);
  icm_bank(b, 3);
  write_reg(b, kIcm, 0x03, 0x8C);  // SLV0: read WIA1, WIA2
  write_reg(b, kIcm, 0x04, 0x00);
  write_reg(b, kIcm, 0x05, 0x82);
  write_reg(b, kIcm, 0x07, 0x8C);  // SLV1: read CNTL2
  write_reg(b, kIcm, 0x08, 0x31);
  write_reg(b, kIcm, 0x09, 0x81);
  icm_bank(b, 0);
  write_reg(b, kIcm, 0x03, 0x20);
  wait_ms(b, 5);
  write_reg(b, kIcm, 0x03, 0x00);
  EXPECT_EQ(read_reg(b, kIcm, 0x3B), 0x48);
  EXPECT_EQ(read_reg(b, kIcm, 0x3C), 0x09);
  EXPECT_EQ(read_reg(b, kIcm, 0x3D), 0x00);  // CNTL2: power-down

  // A write channel before the reading one takes no EXT_SLV_SENS_DATA space,
  // and disabling channel 0 moves channel 1's byte to the first register.
  icm_bank(b, 3);
  write_reg(b, kIcm, 0x03, 0x0C);  // SLV0: write CNTL2 = 0x08
  write_reg(b, kIcm, 0x04, 0x31);
  write_reg(b, kIcm, 0x06, 0x08);
  write_reg(b, kIcm, 0x05, 0x81);
  icm_bank(b, 0);
  write_reg(b, kIcm, 0x03, 0x20);
  wait_ms(b, 5);
  write_reg(b, kIcm, 0x03, 0x00);
  EXPECT_EQ(read_reg(b, kIcm, 0x3B), 0x08);  // channel 1 read back what channel 0 wrote
  EXPECT_EQ(b.mag().mode(), 0x08);
}

// SLV4 single transfers: what lands where, the status bits, the interrupt
// status, and the time: DONE comes a transfer's bits at 345.6 kHz after the
// master cycle that served it, never at once.
TEST(Icm20948, Slv4SingleTransfers) {
  struct Case {
    const char *what;
    uint8_t addr, reg, ctrl, dout;
    uint8_t di, status, int_status, mag_mode;
    unsigned bits;  // on the aux bus
  };
  const Case cases[] = {
      {"read WIA2", 0x8C, 0x01, 0x80, 0x00, 0x09, 0x40, 0x00, 0x00, 39},
      {"write CNTL2, completion interrupt on", 0x0C, 0x31, 0xC0, 0x08, 0x00, 0x40, 0x01, 0x08, 29},
      {"read without a register byte: where the AK09916's selection is", 0x8C, 0x31, 0xA0, 0x00, 0x48, 0x40, 0x00, 0x00,
       29},
      {"nobody at 0x0D", 0x8D, 0x01, 0x80, 0x00, 0x00, 0x50, 0x00, 0x00, 11},
  };
  const double cycle_ns = 1e9 / 1125.0;
  for (const Case &c : cases) {
    Board b(BoardConfig{});
    power_up(b);
    icm_init(b);
    icm_bank(b, 3);
    write_reg(b, kIcm, 0x01, 0x07);  // I2C_MST_CLK 7
    write_reg(b, kIcm, 0x13, c.addr);
    write_reg(b, kIcm, 0x14, c.reg);
    write_reg(b, kIcm, 0x16, c.dout);
    write_reg(b, kIcm, 0x15, c.ctrl);
    icm_bank(b, 0);
    write_reg(b, kIcm, 0x03, 0x20);  // I2C_MST_EN
    const Nanos enabled = b.now();
    Nanos done = 0;
    while (done == 0 && b.now() < enabled + 3 * kNsPerMs) {
      b.advance(2 * kNsPerUs);
      b.start(0x50, false);  // any bus event brings the chip up to date
      b.stop();
      if (b.icm().peek(0, 0x17) & 0x40) done = b.now();
    }
    ASSERT_NE(done, 0u) << c.what;
    const double since_cycle = std::fmod(static_cast<double>(done), cycle_ns);
    const double transfer = c.bits / 345.6e3 * 1e9;
    EXPECT_GE(since_cycle, transfer) << c.what;
    EXPECT_LT(since_cycle, transfer + 3 * kNsPerUs) << c.what;
    write_reg(b, kIcm, 0x03, 0x00);
    EXPECT_EQ(read_reg(b, kIcm, 0x17), c.status) << c.what;
    EXPECT_EQ(read_reg(b, kIcm, 0x17), 0x00) << c.what << ": cleared by the read";
    EXPECT_EQ(read_reg(b, kIcm, 0x19), c.int_status) << c.what;
    icm_bank(b, 3);
    EXPECT_EQ(read_reg(b, kIcm, 0x17), c.di) << c.what;
    EXPECT_EQ(read_reg(b, kIcm, 0x15) & 0x80, 0) << c.what << ": I2C_SLV4_EN clears itself";
    EXPECT_EQ(b.mag().mode(), c.mag_mode) << c.what;
    EXPECT_EQ(b.icm().transfers(4), 1u) << c.what << ": one transfer only";
    EXPECT_TRUE(b.unmodelled().empty()) << c.what;
  }
}

// Channels 0 to 3 land their bytes in channel order; a channel with its delay
// enabled in I2C_MST_DELAY_CTRL is served on every (1 + I2C_SLV4_DLY)-th cycle.
TEST(Icm20948, FourChannelsAndTheirDelays) {
  Board b(BoardConfig{});
  power_up(b);
  icm_init(b);
  icm_bank(b, 3);
  const uint8_t channels[4][3] = {{0x8C, 0x00, 0x81}, {0x8C, 0x01, 0x81}, {0x8C, 0x31, 0x81}, {0x8C, 0x00, 0x82}};
  for (uint8_t k = 0; k < 4; ++k) {
    write_reg(b, kIcm, static_cast<uint8_t>(0x03 + 4 * k), channels[k][0]);
    write_reg(b, kIcm, static_cast<uint8_t>(0x04 + 4 * k), channels[k][1]);
    write_reg(b, kIcm, static_cast<uint8_t>(0x05 + 4 * k), channels[k][2]);
  }
  write_reg(b, kIcm, 0x15, 0x03);  // I2C_SLV4_DLY 3: every fourth cycle ...
  write_reg(b, kIcm, 0x02, 0x04);  // ... for channel 2
  icm_bank(b, 0);
  const uint64_t before = b.icm().master_cycles();
  write_reg(b, kIcm, 0x03, 0x20);
  wait_ms(b, 40);
  write_reg(b, kIcm, 0x03, 0x00);
  const uint64_t cycles = b.icm().master_cycles() - before;
  const uint8_t expected[] = {0x48, 0x09, 0x00, 0x48, 0x09};  // WIA1, WIA2, CNTL2, WIA1 WIA2
  for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ(read_reg(b, kIcm, static_cast<uint8_t>(0x3B + i)), expected[i]) << int(i);
  EXPECT_EQ(b.icm().transfers(0), cycles);
  EXPECT_EQ(b.icm().transfers(3), cycles);
  EXPECT_NEAR(static_cast<double>(b.icm().transfers(2)), static_cast<double>(cycles) / 4.0, 1.0);
  EXPECT_TRUE(b.unmodelled().empty());
}

// The AK09916 answers at 0x0C on the board's bus only through the bypass:
// BYPASS_EN set, the auxiliary master off, and both chips there.
TEST(Icm20948, BypassPutsTheMagnetometerOnTheHostBus) {
  struct Case {
    const char *what;
    uint8_t int_pin_cfg, user_ctrl;
    bool mag_absent, icm_gone;
    bool answers;
  };
  const Case cases[] = {
      {"bypass", 0x02, 0x00, false, false, true},
      {"bypass with the master on", 0x02, 0x20, false, false, false},
      {"no bypass", 0x00, 0x00, false, false, false},
      {"bypass, magnetometer absent", 0x02, 0x00, true, false, false},
      {"bypass, ICM-20948 gone", 0x02, 0x00, false, true, false},
  };
  for (const Case &c : cases) {
    BoardConfig cfg;
    cfg.faults.mag_absent = c.mag_absent;
    if (c.icm_gone) cfg.faults.icm_gone_at = 10 * kNsPerMs;
    Board b(cfg);
    power_up(b);
    write_reg(b, kIcm, 0x03, c.user_ctrl);
    write_reg(b, kIcm, 0x0F, c.int_pin_cfg);
    wait_ms(b, 10);
    EXPECT_EQ(read_reg(b, 0x0C, 0x01), c.answers ? 0x09 : 0x00) << c.what;
  }
}

TEST(Icm20948, AbsentMagnetometerNacksAndLeavesTheDataRegisters) {
  BoardConfig cfg;
  cfg.faults.mag_absent = true;
  Board b(cfg);
  power_up(b);
  icm_init(b);
  uint8_t st1 = 0xAA;
  aux_read(b, 0x10, 1, &st1);
  EXPECT_EQ(st1, 0x00);
  EXPECT_EQ(read_reg(b, kIcm, 0x17) & 0x01, 0x01);  // SLV0_NACK
  EXPECT_EQ(read_reg(b, kIcm, 0x17), 0x00);         // cleared by the read
}

TEST(Icm20948, WrongIdentityFault) {
  BoardConfig cfg;
  cfg.faults.icm_wrong_id = true;
  Board b(cfg);
  power_up(b);
  EXPECT_EQ(read_reg(b, kIcm, 0x00), 0xE0);
  write_reg(b, kIcm, 0x06, 0x80);
  wait_ms(b, 10);
  EXPECT_EQ(read_reg(b, kIcm, 0x00), 0xE0);
}

TEST(Icm20948, UnmodelledFeaturesAreNamed) {
  struct Case {
    uint8_t bank, reg, value;
    const char *note;
  };
  const Case cases[] = {
      {0, 0x03, 0x80, "USER_CTRL.DMP_EN"},
      {0, 0x05, 0x60, "LP_CONFIG.ACCEL_CYCLE"},
      {0, 0x05, 0x50, "LP_CONFIG.GYRO_CYCLE"},
      {0, 0x07, 0x07, "PWR_MGMT_2"},
      {0, 0x0F, 0x04, "INT_PIN_CFG FSYNC"},
      {0, 0x10, 0x08, "INT_ENABLE wake-on-motion"},
      {0, 0x13, 0x01, "INT_ENABLE_3 (FIFO watermark)"},
      {0, 0x66, 0x01, "FIFO_EN_1 (EXT_SLV_SENS_DATA in the FIFO)"},
      {0, 0x72, 0x00, "write to FIFO_R_W"},
      {0, 0x74, 0x00, "bank 0 0x74"},  // DATA_RDY_STATUS: not in the map
      {1, 0x14, 0x00, "bank 1 0x14"},  // offset registers
      {3, 0x05, 0xC2, "I2C_SLV0_CTRL.BYTE_SW"},
      {3, 0x01, 0x80, "I2C_MST_CTRL.MULT_MST_EN"},
      {3, 0x01, 0x10, "I2C_MST_CLK=0 not modelled"},
      {3, 0x02, 0x80, "I2C_MST_DELAY_CTRL.DELAY_ES_SHADOW"},
      {0, 0x00, 0x12, "read-only WHO_AM_I"},
  };
  for (const Case &c : cases) {
    Board b(BoardConfig{});
    power_up(b);
    icm_bank(b, c.bank);
    write_reg(b, kIcm, c.reg, c.value);
    EXPECT_TRUE(noted(b, c.note)) << c.note;
  }
}

}  // namespace
}  // namespace sim::test
