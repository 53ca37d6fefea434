// The datasheet BMP280 driver against the chip model on the simulated board:
// its start-up (identity, soft reset, NVM copy, trimming), a configuration in
// one pair-write transaction read back, normal and forced mode with the status
// bits, and the compensated values against the world's truth. No run leaves a
// note of something the model does not cover or the chip would not honour.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "bmp280_driver.h"
#include "fault_option.h"
#include "scenario_file.h"

namespace datasheet::bmp280 {
namespace {

using sim::Board;
using sim::BoardConfig;
using sim::Faults;
using sim::Nanos;
using sim::test::ScenarioFile;

constexpr double kPressureTolerancePa = 2.0;
constexpr double kTemperatureToleranceC = 0.02;
// ctrl_meas and config at reset: both 0x00.
constexpr Settings kResetState{};

// A board after power-on and past the chip's start-up, with the driver on it.
class Bmp280DriverTest : public ::testing::Test {
 protected:
  void boot(const std::string &scenario = "still", Faults faults = {}) {
    expect_no_notes();
    board_ = std::make_unique<Board>(BoardConfig{scenario, 1, faults});
    bus_ = std::make_unique<BoardHost>(*board_);
    driver_ = std::make_unique<Bmp280Driver>(*bus_);
    bus_->delay_us(2000);  // t_startup from power-on
  }
  void TearDown() override { expect_no_notes(); }
  void expect_no_notes() const {
    if (board_) {
      EXPECT_EQ(board_->diagnostics().notes(), std::vector<std::string>{});
    }
  }
  double ms_since(Nanos t) const { return static_cast<double>(board_->now() - t) / 1e6; }

  std::unique_ptr<Board> board_;
  std::unique_ptr<BoardHost> bus_;
  std::unique_ptr<Bmp280Driver> driver_;
};

TEST(Bmp280DatasheetCompensation, ReproducesTheDatasheetExample) {
  const Trimming example{27504, 26435, -1000, 36477, -10685, 3024, 2855, 140, -7, 15500, -14600, 6000};
  double t_fine = 0.0;
  EXPECT_NEAR(compensate_temperature(example, 519888, t_fine), 25.08, 0.005);
  EXPECT_NEAR(compensate_pressure(example, 415148, t_fine), 100653.27, 0.01);
  EXPECT_EQ(compensate_pressure(Trimming{}, 415148, t_fine), 0.0);  // P1 = 0 would divide by zero
}

TEST_F(Bmp280DriverTest, InitFindsTheChipResetsItAndReadsTheTrimming) {
  boot();
  ASSERT_TRUE(driver_->init()) << driver_->error();
  const Trimming &t = driver_->trimming();
  EXPECT_EQ(t.T1, 27504);
  EXPECT_EQ(t.T2, 26435);
  EXPECT_EQ(t.T3, -1000);
  EXPECT_EQ(t.P1, 36477);
  EXPECT_EQ(t.P2, -10685);
  EXPECT_EQ(t.P5, 140);
  EXPECT_EQ(t.P6, -7);
  EXPECT_EQ(t.P8, -14600);
  EXPECT_EQ(t.P9, 6000);
  Settings s;
  ASSERT_TRUE(driver_->read_settings(s));
  EXPECT_EQ(s, kResetState);
}

TEST_F(Bmp280DriverTest, InitNamesWhatIsWrongWithTheChip) {
  struct Case {
    const char *fault;
    const char *error;
  };
  for (const Case &c : {Case{"bmp-absent", "chip id not acknowledged"}, Case{"bmp-wrong-id", "not a BMP280"},
                        Case{"bmp-bad-cal", "trimming parameters not plausible"}}) {
    Faults f;
    ASSERT_EQ(cli::parse_fault(c.fault, f), "");
    boot("still", f);
    EXPECT_FALSE(driver_->init()) << c.fault;
    EXPECT_EQ(driver_->error(), c.error) << c.fault;
  }
}

// After a soft reset status.im_update stays set for the power-on reset's NVM
// copy; then the chip is back in its reset state.
TEST_F(Bmp280DriverTest, SoftResetShowsTheNvmCopyUntilTheChipIsBack) {
  boot();
  ASSERT_TRUE(driver_->init()) << driver_->error();
  ASSERT_TRUE(
      driver_->configure(Settings{Oversampling::X2, Oversampling::X16, Filter::C16, Standby::Ms0_5, Mode::Normal}));
  bus_->delay_us(200'000);
  const Nanos reset_at = board_->now();
  ASSERT_TRUE(driver_->soft_reset());
  int polls = 0;
  ASSERT_TRUE(driver_->wait_for_nvm_copy(polls)) << driver_->error();
  EXPECT_GE(polls, 2) << "im_update was never seen set";
  EXPECT_GE(ms_since(reset_at), 2.0);
  EXPECT_LT(ms_since(reset_at), 2.0 + 1.5);  // one poll: a status read and 1 ms
  Settings s;
  ASSERT_TRUE(driver_->read_settings(s));
  EXPECT_EQ(s, kResetState);
  Reading r;
  ASSERT_TRUE(driver_->read(r));
  EXPECT_EQ(r.adc_p, 0x80000);
  EXPECT_EQ(r.adc_t, 0x80000);
}

// One transaction of register-address/data pairs sets both registers.
TEST_F(Bmp280DriverTest, PairWriteConfigurationReadsBack) {
  boot();
  ASSERT_TRUE(driver_->init()) << driver_->error();
  const std::array<uint8_t, 3> after_f4 = {0x30, 0xF5, 0x28};  // S EE F4 30 F5 28 P
  ASSERT_TRUE(bus_->write(0x77, 0xF4, after_f4.data(), after_f4.size()));
  std::array<uint8_t, 2> regs{};
  ASSERT_TRUE(bus_->read(0x77, 0xF4, regs.data(), regs.size()));
  EXPECT_EQ(regs[0], 0x30);
  EXPECT_EQ(regs[1], 0x28);

  const Settings cases[] = {
      {Oversampling::X1, Oversampling::X8, Filter::C4, Standby::Ms62_5, Mode::Sleep},  // the same as bytes
      {Oversampling::X2, Oversampling::X16, Filter::C16, Standby::Ms4000, Mode::Sleep},
      {Oversampling::X16, Oversampling::Skipped, Filter::Off, Standby::Ms0_5, Mode::Sleep},
      {Oversampling::X4, Oversampling::X2, Filter::C8, Standby::Ms1000, Mode::Normal},
  };
  for (const Settings &c : cases) {
    ASSERT_TRUE(driver_->configure(c));
    Settings s;
    ASSERT_TRUE(driver_->read_settings(s));
    EXPECT_EQ(s, c) << "ctrl_meas " << int(c.ctrl_meas()) << " config " << int(c.config());
  }
  EXPECT_EQ(cases[0].ctrl_meas(), 0x30);
  EXPECT_EQ(cases[0].config(), 0x28);
}

// Normal mode, once the filter has settled: every reading is the truth.
TEST_F(Bmp280DriverTest, NormalModeReadsTheTruth) {
  struct Case {
    const char *world;  // one keyframe: altitude m, temperature C
    Settings settings;
  };
  const Case cases[] = {
      {"0 0 0 180 0 25\n", {Oversampling::X2, Oversampling::X16, Filter::C16, Standby::Ms0_5, Mode::Normal}},
      {"0 0 0 180 1000 12.5\n", {Oversampling::X1, Oversampling::X4, Filter::C4, Standby::Ms62_5, Mode::Normal}},
      {"0 0 0 180 3000 -5\n", {Oversampling::X2, Oversampling::X16, Filter::C16, Standby::Ms125, Mode::Normal}},
      {"0 0 0 180 -400 40\n", {Oversampling::X16, Oversampling::X16, Filter::C2, Standby::Ms250, Mode::Normal}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.world);
    ScenarioFile world(c.world);
    boot(world.path());
    ASSERT_TRUE(driver_->init()) << driver_->error();
    ASSERT_TRUE(driver_->configure(c.settings));
    bus_->delay_us(3'000'000);
    for (int i = 0; i < 10; ++i) {
      Reading r;
      ASSERT_TRUE(driver_->read(r));
      EXPECT_NEAR(r.pascal, board_->truth().pressure_pa, kPressureTolerancePa) << "reading " << i;
      EXPECT_NEAR(r.celsius, board_->truth().temperature_c, kTemperatureToleranceC) << "reading " << i;
      bus_->delay_us(300'000);
    }
    Settings s;
    ASSERT_TRUE(driver_->read_settings(s));
    EXPECT_EQ(s, c.settings);  // normal mode stays
  }
}

// Forced mode: one measurement within the datasheet's maximum time, then the
// chip is back in sleep mode.
TEST_F(Bmp280DriverTest, ForcedModeMeasuresOnceThenSleeps) {
  struct Case {
    Oversampling osrs_t, osrs_p;
    bool ultra_high_resolution;  // x16 pressure: the reading is the truth
  };
  const Case cases[] = {
      {Oversampling::X1, Oversampling::X1, false},
      {Oversampling::X1, Oversampling::X4, false},
      {Oversampling::X2, Oversampling::X16, true},
      {Oversampling::X16, Oversampling::X16, true},
  };
  ScenarioFile world("0 0 0 180 250 18\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(max_measurement_ms(c.osrs_t, c.osrs_p));
    boot(world.path());
    ASSERT_TRUE(driver_->init()) << driver_->error();
    ASSERT_TRUE(driver_->configure(Settings{c.osrs_t, c.osrs_p, Filter::Off, Standby::Ms0_5, Mode::Sleep}));
    for (int i = 0; i < 3; ++i) {
      Reading r;
      int polls = 0;
      ASSERT_TRUE(driver_->measure_forced(r, polls)) << driver_->error();
      EXPECT_EQ(polls, 1) << "still measuring after the maximum time";
      EXPECT_NE(r.adc_p, 0x80000);
      EXPECT_NE(r.adc_t, 0x80000);
      if (c.ultra_high_resolution) {
        EXPECT_NEAR(r.pascal, board_->truth().pressure_pa, kPressureTolerancePa);
        EXPECT_NEAR(r.celsius, board_->truth().temperature_c, kTemperatureToleranceC);
      }
      Settings s;
      ASSERT_TRUE(driver_->read_settings(s));
      EXPECT_EQ(s.mode, Mode::Sleep);
      bus_->delay_us(500'000);
    }
  }
}

// Polling status after a forced trigger: the NVM copy, then the measurement,
// which ends after the typical time, before the maximum.
TEST_F(Bmp280DriverTest, StatusShowsTheNvmCopyThenTheMeasurement) {
  boot();
  ASSERT_TRUE(driver_->init()) << driver_->error();
  const Settings forced{Oversampling::X2, Oversampling::X16, Filter::C4, Standby::Ms0_5, Mode::Forced};
  ASSERT_TRUE(driver_->configure(forced));
  const Nanos triggered = board_->now();
  uint8_t status = 0;
  ASSERT_TRUE(driver_->read_status(status));
  EXPECT_EQ(status, reg::kStatusMeasuring | reg::kStatusImUpdate);
  std::vector<uint8_t> seen{status};
  for (int i = 0; i < 200 && (status & reg::kStatusMeasuring) != 0; ++i) {
    bus_->delay_us(100);
    ASSERT_TRUE(driver_->read_status(status));
    if (status != seen.back()) seen.push_back(status);
  }
  EXPECT_EQ(seen, (std::vector<uint8_t>{0x09, 0x08, 0x00}));
  EXPECT_GE(ms_since(triggered), 37.5);  // typical for x2/x16
  EXPECT_LT(ms_since(triggered), max_measurement_ms(forced.osrs_t, forced.osrs_p));
  Reading r;
  ASSERT_TRUE(driver_->read(r));
  EXPECT_NEAR(r.pascal, board_->truth().pressure_pa, kPressureTolerancePa);
}

}  // namespace
}  // namespace datasheet::bmp280
