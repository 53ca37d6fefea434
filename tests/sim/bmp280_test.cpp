// BMP280 model through the board's bus: reset values and calibration,
// conversion timing in normal and forced mode, the IIR filter, the inversion
// of the compensation, and one-byte reads that straddle a conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "bmp280.h"
#include "bmp280_compensation.h"
#include "bus_access.h"
#include "scenario_file.h"
#include "world.h"

namespace sim::test {
namespace {

// Reads the 20-bit pressure with one burst (consistent).
int32_t burst_raw(Board &b, uint8_t msb_reg) {
  b.advance(kBus.start() + kBus.byte());
  b.start(kBmp, false);
  b.write(msb_reg);
  b.start(kBmp, true);
  const uint8_t m = b.read(true);
  const uint8_t l = b.read(true);
  const uint8_t x = b.read(false);
  b.stop();
  return (m << 12) | (l << 4) | (x >> 4);
}

// Reads one register with its data byte clocked at time t (the address
// phases go before it, at the board's present time).
uint8_t read_at(Board &b, Nanos t, uint8_t reg) {
  b.start(kBmp, false);
  b.write(reg);
  b.start(kBmp, true);
  b.advance_to(t);
  const uint8_t v = b.read(false);
  b.stop();
  return v;
}

// One write transaction of the given bytes; returns the time of the last byte.
Nanos write_bytes(Board &b, std::initializer_list<uint8_t> bytes) {
  bus_start(b, kBmp, false);
  for (const uint8_t byte : bytes) EXPECT_TRUE(bus_write(b, byte));
  const Nanos t = b.now();
  bus_stop(b);
  return t;
}

TEST(Bmp280, ResetValuesAndExampleCalibration) {
  Board b(BoardConfig{});
  power_up(b);
  EXPECT_EQ(read_reg(b, kBmp, 0xD0), 0x58);
  EXPECT_EQ(read_reg(b, kBmp, 0xF4), 0x00);
  EXPECT_EQ(read_reg(b, kBmp, 0xF5), 0x00);
  EXPECT_EQ(read_reg(b, kBmp, 0xF3), 0x00);
  EXPECT_EQ(burst_raw(b, 0xF7), 0x80000);
  EXPECT_EQ(burst_raw(b, 0xFA), 0x80000);
  const uint8_t expected[24] = {0x70, 0x6B, 0x43, 0x67, 0x18, 0xFC, 0x7D, 0x8E, 0x43, 0xD6, 0xD0, 0x0B,
                                0x27, 0x0B, 0x8C, 0x00, 0xF9, 0xFF, 0x8C, 0x3C, 0xF8, 0xC6, 0x70, 0x17};
  for (uint8_t i = 0; i < 24; ++i) {
    EXPECT_EQ(read_reg(b, kBmp, static_cast<uint8_t>(0x88 + i)), expected[i]) << "calib" << int(i);
  }
  EXPECT_TRUE(b.unmodelled().empty());
}

TEST(Bmp280, IdentityAndCalibrationFaults) {
  BoardConfig cfg;
  cfg.faults.bmp_wrong_id = true;
  cfg.faults.bmp_bad_calibration = true;
  Board b(cfg);
  power_up(b);
  EXPECT_EQ(read_reg(b, kBmp, 0xD0), 0x60);
  EXPECT_EQ(read_reg(b, kBmp, 0x88), 0x00);  // T1 = 0
  EXPECT_EQ(read_reg(b, kBmp, 0x89), 0x00);
  EXPECT_EQ(read_reg(b, kBmp, 0x8E), 0xFF);  // P1 = 65535
  EXPECT_EQ(read_reg(b, kBmp, 0x8F), 0xFF);
  EXPECT_EQ(read_reg(b, kBmp, 0x91), 0x80);  // P2 = -32768
}

TEST(Bmp280, SoftResetRestoresSleep) {
  Board b(BoardConfig{});
  power_up(b);
  write_reg(b, kBmp, 0xF4, 0xFF);
  wait_ms(b, 200);
  ASSERT_NE(burst_raw(b, 0xF7), 0x80000);
  write_reg(b, kBmp, 0xE0, 0x12);  // not the reset command
  EXPECT_EQ(read_reg(b, kBmp, 0xF4), 0xFF);
  write_reg(b, kBmp, 0xE0, 0xB6);
  b.advance(bmp280::kStartupTime);
  EXPECT_EQ(read_reg(b, kBmp, 0xF4), 0x00);
  EXPECT_EQ(burst_raw(b, 0xF7), 0x80000);
  EXPECT_EQ(read_reg(b, kBmp, 0xE0), 0x00);
}

// For t_startup after power-up and after a soft reset the chip copies its
// NVM: status reads im_update, every other register 0, writes are lost, and
// each such access is noted. Then it reads as a chip fresh from reset. From
// power-up, the microcontroller's reset temporization has passed by time 0:
// 2.5 ms on the typical part (the chip is ready then), 1 ms on the worst.
TEST(Bmp280, StartUpAfterPowerOnAndSoftReset) {
  EXPECT_EQ(Board(BoardConfig{}).bmp().ready_at(), 0u);
  {
    SCOPED_TRACE("power-on, worst part");
    BoardConfig cfg;
    cfg.faults.worst_parts = true;
    Board b(cfg);
    EXPECT_EQ(b.bmp().ready_at(), 1 * kNsPerMs);
    EXPECT_EQ(read_at(b, 100 * kNsPerUs, 0xF3), 0x01);  // im_update
    EXPECT_EQ(read_reg(b, kBmp, 0xD0), 0x00);
    EXPECT_EQ(read_at(b, kNsPerMs - kNsPerUs, 0xF3), 0x01);
    EXPECT_EQ(read_at(b, kNsPerMs, 0xF3), 0x00);
    EXPECT_EQ(read_reg(b, kBmp, 0xD0), 0x58);
    EXPECT_EQ(b.unmodelled(), std::vector<std::string>{"BMP280: id read during start-up (reads 0)"});
  }
  SCOPED_TRACE("soft reset");
  Board b(BoardConfig{});
  power_up(b);
  write_reg(b, kBmp, 0xF4, 0xFF);
  wait_ms(b, 300);
  const Nanos begin = write_bytes(b, {0xE0, 0xB6});
  const Nanos ready = begin + bmp280::kStartupTime;
  EXPECT_EQ(b.bmp().ready_at(), ready);
  EXPECT_EQ(read_at(b, begin + 100 * kNsPerUs, 0xF3), 0x01);  // im_update
  EXPECT_EQ(read_reg(b, kBmp, 0xD0), 0x00);
  EXPECT_EQ(read_reg(b, kBmp, 0x88), 0x00);
  EXPECT_EQ(read_reg(b, kBmp, 0xF7), 0x00);
  write_reg(b, kBmp, 0xF4, 0x25);  // lost
  EXPECT_EQ(read_at(b, ready - kNsPerUs, 0xF3), 0x01);
  EXPECT_EQ(read_at(b, ready, 0xF3), 0x00);
  EXPECT_EQ(read_reg(b, kBmp, 0xD0), 0x58);
  EXPECT_EQ(read_reg(b, kBmp, 0x88), 0x70);
  EXPECT_EQ(read_reg(b, kBmp, 0xF4), 0x00);
  EXPECT_EQ(burst_raw(b, 0xF7), 0x80000);
  EXPECT_EQ(b.unmodelled(), (std::vector<std::string>{"BMP280: id read during start-up (reads 0)",
                                                      "BMP280: calib00 read during start-up (reads 0)",
                                                      "BMP280: press_msb read during start-up (reads 0)",
                                                      "BMP280: ctrl_meas written during start-up, lost"}));
}

// A write transaction is a sequence of register-address/data pairs; a read
// after it without a register byte starts at the register last written.
TEST(Bmp280, WritesAreRegisterAddressDataPairs) {
  struct Case {
    std::initializer_list<uint8_t> bytes;
    uint8_t ctrl_meas, config, calib00, last;
    const char *note;
  };
  const Case cases[] = {
      {{0xF4, 0x30, 0xF5, 0x28}, 0x30, 0x28, 0x70, 0x28, nullptr},
      {{0xF5, 0x28, 0xF4, 0x30}, 0x30, 0x28, 0x70, 0x30, nullptr},
      {{0xF4, 0x30, 0x88, 0x12, 0xF5, 0x28}, 0x30, 0x28, 0x70, 0x28, "BMP280: write to read-only calib00 ignored"},
      {{0xF4, 0x30, 0xF4}, 0x30, 0x00, 0x70, 0x30, nullptr},  // an address without data writes nothing
  };
  for (const Case &c : cases) {
    Board b(BoardConfig{});
    power_up(b);
    write_bytes(b, c.bytes);
    b.start(kBmp, true);
    EXPECT_EQ(b.read(false), c.last);
    b.stop();
    EXPECT_EQ(read_reg(b, kBmp, 0xF4), c.ctrl_meas);
    EXPECT_EQ(read_reg(b, kBmp, 0xF5), c.config);
    EXPECT_EQ(read_reg(b, kBmp, 0x88), c.calib00);
    // Reads still auto-increment: ctrl_meas and config in one burst.
    b.start(kBmp, false);
    b.write(0xF4);
    b.start(kBmp, true);
    EXPECT_EQ(b.read(true), c.ctrl_meas);
    EXPECT_EQ(b.read(false), c.config);
    b.stop();
    if (c.note == nullptr) {
      EXPECT_TRUE(b.unmodelled().empty());
    } else {
      EXPECT_EQ(b.unmodelled(), std::vector<std::string>{c.note});
    }
  }
}

// status: im_update for the NVM copy at the start of every conversion,
// measuring for the whole measurement time, in forced and normal mode.
TEST(Bmp280, StatusShowsTheNvmCopyAndTheMeasurement) {
  struct Case {
    uint8_t ctrl_meas;
    Nanos measure, next_cycle;  // 0: none (forced)
  };
  const Case cases[] = {
      {0x25, 5'500 * kNsPerUs, 0},                   // x1/x1 forced
      {0xFF, 65'500 * kNsPerUs, 66'000 * kNsPerUs},  // x16/x16 normal, t_sb 0.5 ms
  };
  for (const Case &c : cases) {
    Board b(BoardConfig{});
    power_up(b);
    const Nanos w = write_bytes(b, {0xF4, c.ctrl_meas});
    EXPECT_EQ(read_at(b, w + 100 * kNsPerUs, 0xF3), 0x09);
    EXPECT_EQ(read_at(b, w + bmp280::kNvmCopyTime - kNsPerUs, 0xF3), 0x09);
    EXPECT_EQ(read_at(b, w + bmp280::kNvmCopyTime, 0xF3), 0x08);
    EXPECT_EQ(read_at(b, w + c.measure - kNsPerUs, 0xF3), 0x08);
    EXPECT_EQ(read_at(b, w + c.measure, 0xF3), 0x00);
    if (c.next_cycle != 0) {
      EXPECT_EQ(read_at(b, w + c.next_cycle + 100 * kNsPerUs, 0xF3), 0x09);
      EXPECT_EQ(read_at(b, w + c.next_cycle + bmp280::kNvmCopyTime, 0xF3), 0x08);
    }
    EXPECT_TRUE(b.unmodelled().empty());
  }
}

// Forced mode: one conversion of the typical measurement time (the datasheet's
// table of typical and maximum times), then sleep.
TEST(Bmp280, ForcedModeTakesTheDatasheetsMeasurementTime) {
  struct Case {
    uint8_t osrs_t, osrs_p;  // codes
    double typical_ms, max_ms;
  };
  const Case cases[] = {
      {1, 1, 5.5, 6.4},    // ultra low power: x1/x1
      {1, 2, 7.5, 8.7},    // low power: x1/x2
      {1, 3, 11.5, 13.3},  // standard resolution: x1/x4
      {1, 4, 19.5, 22.5},  // high resolution: x1/x8
      {2, 5, 37.5, 43.2},  // ultra high resolution: x2/x16
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typical_ms);
    Board b(BoardConfig{});
    power_up(b);
    const uint8_t forced = static_cast<uint8_t>(c.osrs_t << 5 | c.osrs_p << 2 | 0x01);
    const Nanos w = write_bytes(b, {0xF4, forced});
    EXPECT_DOUBLE_EQ(static_cast<double>(b.bmp().measurement_time()) / 1e6, c.typical_ms);
    EXPECT_NEAR(static_cast<double>(b.bmp().max_measurement_time()) / 1e6, c.max_ms, 0.05);
    const Nanos end = w + b.bmp().measurement_time();
    EXPECT_EQ(read_at(b, end - kNsPerUs, 0xF4), forced);
    EXPECT_EQ(b.bmp().conversions(), 0u);
    EXPECT_EQ(read_at(b, end, 0xF4), forced & 0xFC);  // back to sleep
    EXPECT_EQ(b.bmp().conversions(), 1u);
    EXPECT_NE(burst_raw(b, 0xF7), 0x80000);
    wait_ms(b, 100);
    read_reg(b, kBmp, 0xF3);
    EXPECT_EQ(b.bmp().conversions(), 1u);
  }
}

// 0xA0/0xA1 (reserved trimming bytes) read 0 in a burst of all 26; spi3w_en
// selects 3-wire SPI, which on I2C changes nothing: it reads back.
TEST(Bmp280, ReservedTrimmingBytesAndSpi3wEnOnI2c) {
  Board b(BoardConfig{});
  power_up(b);
  b.start(kBmp, false);
  b.write(0x88);
  b.start(kBmp, true);
  uint8_t calib[26];
  for (int i = 0; i < 26; ++i) calib[i] = b.read(i < 25);
  b.stop();
  EXPECT_EQ(calib[0], 0x70);
  EXPECT_EQ(calib[23], 0x17);
  EXPECT_EQ(calib[24], 0x00);
  EXPECT_EQ(calib[25], 0x00);
  write_reg(b, kBmp, 0xF5, 0x01);
  EXPECT_EQ(read_reg(b, kBmp, 0xF5), 0x01);
  EXPECT_EQ(read_reg(b, kBmp, 0xD0), 0x58);
  EXPECT_TRUE(b.unmodelled().empty());
}

struct TimingCase {
  uint8_t ctrl_meas, config;
  double measure_ms, standby_ms;
};

TEST(Bmp280, NormalModeConvertsAtMeasurementPlusStandby) {
  const TimingCase cases[] = {
      {0xFF, 0x00, 65.5, 0.5},    // x16/x16 (the firmware's), 0.5 ms
      {0x27, 0x00, 5.5, 0.5},     // x1/x1
      {0x27, 0x20, 5.5, 62.5},    // x1/x1, 62.5 ms
      {0x4F, 0x40, 13.5, 125.0},  // x2/x4: 1 + 4 + 8.5, 125 ms
      {0x23, 0x00, 3.0, 0.5},     // pressure skipped
  };
  for (const TimingCase &c : cases) {
    Board b(BoardConfig{});
    power_up(b);
    write_reg(b, kBmp, 0xF5, c.config);  // in sleep mode
    write_reg(b, kBmp, 0xF4, c.ctrl_meas);
    const double t0 = static_cast<double>(b.now()) / 1e6;
    EXPECT_DOUBLE_EQ(static_cast<double>(b.bmp().measurement_time()) / 1e6, c.measure_ms);
    auto at = [&](double ms) { b.advance_to(static_cast<Nanos>((t0 + ms) * 1e6)); };
    at(c.measure_ms - 0.5);  // a read takes 0.36 ms before its byte
    EXPECT_EQ(b.bmp().conversions(), 0u);
    EXPECT_EQ(read_reg(b, kBmp, 0xF3) & 0x08, 0x08);  // measuring
    at(c.measure_ms + 0.01);
    read_reg(b, kBmp, 0xF3);
    EXPECT_EQ(b.bmp().conversions(), 1u);
    at(c.measure_ms + c.standby_ms * 0.5);
    if (c.standby_ms > 1.0) {
      EXPECT_EQ(read_reg(b, kBmp, 0xF3) & 0x08, 0x00);  // standby
    }
    const double period = c.measure_ms + c.standby_ms;
    at(c.measure_ms + 10 * period + 0.01);
    read_reg(b, kBmp, 0xF3);
    EXPECT_EQ(b.bmp().conversions(), 11u) << "ctrl_meas " << int(c.ctrl_meas);
    if ((c.ctrl_meas & 0x1C) == 0) {
      EXPECT_EQ(burst_raw(b, 0xF7), 0x80000);  // skipped
    }
  }
}

TEST(Bmp280, ForcedModeConvertsOnceAndSleeps) {
  Board b(BoardConfig{});
  power_up(b);
  write_reg(b, kBmp, 0xF4, 0x25);  // x1/x1 forced
  wait_ms(b, 6);
  EXPECT_EQ(read_reg(b, kBmp, 0xF4), 0x24);
  EXPECT_NE(burst_raw(b, 0xF7), 0x80000);
  wait_ms(b, 100);
  read_reg(b, kBmp, 0xF3);
  EXPECT_EQ(b.bmp().conversions(), 1u);
}

TEST(Bmp280, CompensationReproducesTheDatasheetExample) {
  const Bmp280Calibration &cal = kBmp280ExampleCalibration;
  const int32_t t_fine = bmp280_t_fine(cal, 519888);
  EXPECT_EQ(t_fine, 128422);
  EXPECT_EQ(bmp280_temperature_centi(t_fine), 2508);
  EXPECT_EQ(bmp280_pressure_q24_8(cal, t_fine, 415148), 25767233u);
}

TEST(Bmp280, InversionRoundTripsThroughTheCompensation) {
  const Bmp280Calibration &cal = kBmp280ExampleCalibration;
  for (const double celsius : {-40.0, -5.5, 0.0, 15.0, 25.0, 25.08, 37.3, 85.0}) {
    const int32_t adc_t = bmp280_invert_temperature(cal, celsius);
    const int32_t t_fine = bmp280_t_fine(cal, adc_t);
    // The formula uses adc_T >> 3: t_fine moves in steps of about 13
    // (0.0025 C), so the nearest value is within half of that.
    EXPECT_NEAR(t_fine / 5120.0, celsius, 0.0013) << celsius;
    for (const double pascal : {30000.0, 70000.0, 89874.6, 100653.25, 101325.0, 110000.0}) {
      const int32_t adc_p = bmp280_invert_pressure(cal, t_fine, pascal);
      const double p = bmp280_pressure_q24_8(cal, t_fine, adc_p) / 256.0;
      // No neighbouring raw value comes closer.
      const double below = bmp280_pressure_q24_8(cal, t_fine, adc_p - 1) / 256.0;
      const double above = bmp280_pressure_q24_8(cal, t_fine, adc_p + 1) / 256.0;
      EXPECT_LE(std::fabs(p - pascal), std::fabs(below - pascal)) << celsius << " C " << pascal << " Pa";
      EXPECT_LE(std::fabs(p - pascal), std::fabs(above - pascal)) << celsius << " C " << pascal << " Pa";
      EXPECT_NEAR(p, pascal, 0.1);
    }
  }
  EXPECT_EQ(bmp280_invert_temperature(cal, 128422 / 5120.0), 519888);
}

// The firmware's set-up; then the compensated reading is near the truth.
TEST(Bmp280, FirmwareConfigurationReadsTheTruth) {
  ScenarioFile high("0 0 0 180 1000 12.5\n");
  Board b(BoardConfig{high.path(), 3, {}});
  power_up(b);
  write_reg(b, kBmp, 0xF4, 0xFF);
  write_reg(b, kBmp, 0xF5, 0x14);
  wait_ms(b, 3000);
  const int32_t adc_t = bmp_raw(b, 0xFA);
  const int32_t adc_p = bmp_raw(b, 0xF7);
  const Bmp280Calibration &cal = kBmp280ExampleCalibration;
  const int32_t t_fine = bmp280_t_fine(cal, adc_t);
  EXPECT_NEAR(bmp280_temperature_centi(t_fine), 1250, 2);
  EXPECT_NEAR(bmp280_pressure_q24_8(cal, t_fine, adc_p) / 256.0, b.truth().pressure_pa, 1.0);
  EXPECT_NEAR(b.truth().pressure_pa, 89875.0, 1.0);
}

// Pressure step of 100 m (about 1200 Pa) at 2 s.
constexpr const char *kStep = "0 0 0 180 0 25\n2 0 0 180 0 25\n2.0001 0 0 180 100 25\n";

double pressure_now(Board &b) {
  const Bmp280Calibration &cal = kBmp280ExampleCalibration;
  const int32_t t_fine = bmp280_t_fine(cal, burst_raw(b, 0xFA));
  return bmp280_pressure_q24_8(cal, t_fine, burst_raw(b, 0xF7)) / 256.0;
}

TEST(Bmp280, IirFilterFollowsAStepWithCoefficient16) {
  ScenarioFile step(kStep);
  Board b(BoardConfig{step.path(), 1, {}});
  power_up(b);
  write_reg(b, kBmp, 0xF5, 0x14);  // filter code 5: coefficient 16
  write_reg(b, kBmp, 0xF4, 0xFF);
  wait_ms(b, 1990);
  const double before = pressure_now(b);
  const double after = isa_pressure_pa(100.0);
  const uint64_t n0 = b.bmp().conversions();
  // Conversions come every 66 ms; after n of them past the step the output
  // has covered 1 - (15/16)^n of it.
  for (const int n : {1, 5, 11, 22, 44}) {
    for (int ms = 0; ms < 100 * n && b.bmp().conversions() < n0 + static_cast<uint64_t>(n); ++ms) {
      wait_ms(b, 1);
      read_reg(b, kBmp, 0xF3);
    }
    ASSERT_EQ(b.bmp().conversions(), n0 + static_cast<uint64_t>(n));
    const double covered = (pressure_now(b) - before) / (after - before);
    EXPECT_NEAR(covered, 1.0 - std::pow(15.0 / 16.0, n), 0.01) << n << " conversions";
  }
}

TEST(Bmp280, ConfigWriteEmptiesTheFilter) {
  ScenarioFile step(kStep);
  Board b(BoardConfig{step.path(), 1, {}});
  power_up(b);
  write_reg(b, kBmp, 0xF5, 0x14);
  write_reg(b, kBmp, 0xF4, 0xFF);
  wait_ms(b, 2100);
  write_reg(b, kBmp, 0xF5, 0x14);  // the next result passes unfiltered
  wait_ms(b, 70);
  EXPECT_NEAR(pressure_now(b), isa_pressure_pa(100.0), 2.0);
}

TEST(Bmp280, WithoutFilterAStepAppearsAtOnce) {
  ScenarioFile step(kStep);
  Board b(BoardConfig{step.path(), 1, {}});
  power_up(b);
  write_reg(b, kBmp, 0xF4, 0xFF);
  wait_ms(b, 2100);
  EXPECT_NEAR(pressure_now(b), isa_pressure_pa(100.0), 2.0);
}

TEST(Bmp280, OneByteReadsStraddlingAConversionMixTwoResults) {
  ScenarioFile step(kStep);
  Board b(BoardConfig{step.path(), 1, {}});
  power_up(b);
  write_reg(b, kBmp, 0xF4, 0xFF);  // filter off: the step shows in one result
  // Conversions end at t0 + 65.5 ms + k * 66 ms; the first past the step:
  const Nanos t0 = b.now();
  const Nanos first_end = t0 + 65'500 * kNsPerUs;
  const Nanos period = 66 * kNsPerMs;
  const Nanos boundary = first_end + (2'000'100 * kNsPerUs - first_end + period - 1) / period * period;
  b.advance_to(boundary - 3 * kNsPerMs);
  const int32_t old_raw = burst_raw(b, 0xF7);
  const uint8_t xlsb = read_reg(b, kBmp, 0xF9);  // the firmware's order: XLSB, LSB, MSB
  const uint8_t lsb = read_reg(b, kBmp, 0xF8);
  ASSERT_LT(b.now(), boundary);
  b.advance_to(boundary);
  const uint8_t msb = read_reg(b, kBmp, 0xF7);
  const int32_t new_raw = burst_raw(b, 0xF7);
  ASSERT_NE(old_raw >> 12, new_raw >> 12) << "the step must change the MSB";
  const int32_t mixed = (msb << 12) | (lsb << 4) | (xlsb >> 4);
  EXPECT_EQ(mixed, (new_raw & 0xFF000) | (old_raw & 0x00FFF));
  EXPECT_NE(mixed, old_raw);
  EXPECT_NE(mixed, new_raw);
}

TEST(Bmp280, BurstReadIsConsistentAcrossAConversion) {
  Board b(BoardConfig{});
  power_up(b);
  write_reg(b, kBmp, 0xF4, 0xFF);
  wait_ms(b, 65.4);
  b.start(kBmp, false);
  b.write(0xF7);
  b.start(kBmp, true);
  const uint8_t m = b.read(true);
  wait_ms(b, 1.0);  // the first conversion ends during the burst
  const uint8_t l = b.read(true);
  const uint8_t x = b.read(false);
  b.stop();
  EXPECT_EQ((m << 12) | (l << 4) | (x >> 4), 0x80000);
  EXPECT_EQ(b.bmp().conversions(), 1u);
  EXPECT_NE(burst_raw(b, 0xF7), 0x80000);
}

}  // namespace
}  // namespace sim::test

namespace sim::test {
namespace {

// The typical part and the worst one (--fault worst-parts) in forced mode at
// x2/x16: the conversion takes the typical time (37.5 ms) or the maximum
// (43.225 ms); status.measuring reads 1 at once on the typical part, only after
// the NVM copy (0.5 ms) on the worst one, so that a driver polling it right
// after the write reads the last result there. A config write in normal mode
// is taken by the typical part and ignored, and noted, by the worst one; in
// sleep mode both take it.
TEST(Bmp280, TypicalAndWorstPartTiming) {
  const struct {
    bool worst;
    Nanos conversion;
    uint8_t status_at_once;  // right after the forced-mode write
  } parts[] = {{false, 37'500 * kNsPerUs, 0x09}, {true, 43'225 * kNsPerUs, 0x01}};
  for (const auto &p : parts) {
    SCOPED_TRACE(p.worst ? "worst part" : "typical part");
    BoardConfig cfg;
    cfg.faults.worst_parts = p.worst;
    Board b(cfg);
    power_up(b);
    write_reg(b, kBmp, 0xF5, 0x00);  // sleep mode: taken by both
    const Nanos start = write_bytes(b, {0xF4, 0x55});  // x2 temperature, x16 pressure, forced
    EXPECT_EQ(b.bmp().conversion_time(), p.conversion);
    EXPECT_EQ(read_at(b, start + 20 * kNsPerUs, 0xF3), p.status_at_once);
    EXPECT_EQ(read_at(b, start + 600 * kNsPerUs, 0xF3), 0x08);
    EXPECT_EQ(read_at(b, start + p.conversion - kNsPerUs, 0xF3), 0x08);
    EXPECT_EQ(read_at(b, start + p.conversion, 0xF3), 0x00);
    EXPECT_NE(burst_raw(b, 0xF7), 0x80000u) << "the result is in";
    EXPECT_EQ(read_reg(b, kBmp, 0xF4) & 0x03, 0x00) << "back to sleep";
    EXPECT_TRUE(b.unmodelled().empty());

    write_reg(b, kBmp, 0xF4, 0xFF);  // normal mode
    write_reg(b, kBmp, 0xF5, 0x14);
    EXPECT_EQ(read_reg(b, kBmp, 0xF5), p.worst ? 0x00 : 0x14);
    EXPECT_EQ(b.unmodelled().size(), p.worst ? 1u : 0u);
    write_reg(b, kBmp, 0xF4, 0x00);  // sleep
    write_reg(b, kBmp, 0xF5, 0x14);
    EXPECT_EQ(read_reg(b, kBmp, 0xF5), 0x14);
  }
}

}  // namespace
}  // namespace sim::test

namespace sim::test {
namespace {

// The field's drivers, written here from what each documents, on the
// typical and the worst part.
// - A Linux-style start: soft reset, 2 ms, status checked for im_update
//   clear, the calibration read; then a forced measurement read after the
//   maximum measurement time.
// - A RIOT-style start: soft reset, status polled until im_update clears with
//   no delay, then the identity and the calibration.
// Either way every byte read is the chip's, and nothing is noted.
TEST(Bmp280, FieldDriversStartTheChipOnEitherPart) {
  for (const bool worst : {false, true}) {
    for (const bool poll : {false, true}) {
      SCOPED_TRACE(std::string(worst ? "worst part, " : "typical part, ") + (poll ? "RIOT-style" : "Linux-style"));
      BoardConfig cfg;
      cfg.faults.worst_parts = worst;
      Board b(cfg);
      power_up(b);
      write_reg(b, kBmp, 0xE0, 0xB6);
      if (poll) {
        int polls = 0;
        while ((read_reg(b, kBmp, 0xF3) & 0x01) != 0 && polls < 100) ++polls;
        EXPECT_GT(polls, 0) << "im_update was never seen";
      } else {
        wait_ms(b, 2);
        EXPECT_EQ(read_reg(b, kBmp, 0xF3) & 0x01, 0);
      }
      EXPECT_EQ(read_reg(b, kBmp, 0xD0), 0x58);
      const uint16_t t1 = static_cast<uint16_t>(read_reg(b, kBmp, 0x88) | (read_reg(b, kBmp, 0x89) << 8));
      EXPECT_EQ(t1, Bmp280::true_calibration().T1);
      write_reg(b, kBmp, 0xF4, 0x55);  // x2/x16, forced
      b.advance(b.bmp().max_measurement_time());
      EXPECT_EQ(read_reg(b, kBmp, 0xF3), 0x00);
      EXPECT_NE(burst_raw(b, 0xF7), 0x80000);
      EXPECT_TRUE(b.unmodelled().empty()) << b.unmodelled().front();
    }
  }
}

// A forced-mode reader that polls measuring at once: on the worst part the
// bit has not risen yet, so stopping at the first clear status reads the
// previous result; polling until it has risen and fallen, or waiting the
// maximum time, reads the new one. On the typical part the first poll
// already sees it.
TEST(Bmp280, ForcedReadThatPollsMeasuringAtOnce) {
  for (const bool worst : {false, true}) {
    SCOPED_TRACE(worst ? "worst part" : "typical part");
    BoardConfig cfg;
    cfg.faults.worst_parts = worst;
    Board b(cfg);
    power_up(b);
    write_reg(b, kBmp, 0xF4, 0x55);
    b.advance(b.bmp().max_measurement_time());
    const int32_t previous = burst_raw(b, 0xF7);
    write_reg(b, kBmp, 0xF4, 0x55);
    const bool measuring_at_once = (read_reg(b, kBmp, 0xF3) & 0x08) != 0;
    EXPECT_EQ(measuring_at_once, !worst);
    if (!measuring_at_once) {
      EXPECT_EQ(burst_raw(b, 0xF7), previous) << "the result read at once is the previous one";
    }
    bool rose = measuring_at_once;
    for (int i = 0; i < 1000; ++i) {
      const bool measuring = (read_reg(b, kBmp, 0xF3) & 0x08) != 0;
      rose = rose || measuring;
      if (rose && !measuring) break;
    }
    EXPECT_TRUE(rose);
    EXPECT_NE(burst_raw(b, 0xF7), previous) << "the new result";
  }
}

}  // namespace
}  // namespace sim::test
