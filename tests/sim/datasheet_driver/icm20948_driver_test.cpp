// The datasheet driver (icm20948_driver.h) on the simulated board: the usual
// start-up of common drivers, the magnetometer through SLV4 and SLV0 and in
// bypass, burst reads against the world's truth, data-ready polling and the
// FIFO. Every run must leave no note of an unmodelled register behind.
#include "icm20948_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ak09916.h"
#include "icm20948.h"
#include "scenario_file.h"
#include "world.h"

namespace datasheet {
namespace {

using sim::Board;
using sim::BoardConfig;
using sim::kNsPerMs;

// A board held still in a pose that gives every axis a value of its own.
constexpr const char *kPose = "0 30 -20 70 0 25\n";

// The driver's settings in counts: +-4 g, +-500 dps, 0.15 uT, 333.87 per C.
constexpr double kAccelLsb = 8192.0;
constexpr double kGyroLsb = 65.5;
constexpr double kMagUtPerLsb = 0.15;
constexpr double kTempLsb = 333.87;

std::string notes_of(const Board &b) {
  std::string all;
  for (const std::string &n : b.unmodelled()) all += n + "\n";
  return all;
}

// A burst of the sensor registers against the world at the burst's time:
// within five standard deviations of the noise (the filters have settled on
// the still board).
enum class Parts { Fifo, WithTemp, WithMag };
void expect_matches_truth(const Board &b, const Agmt &a, Parts parts) {
  const sim::Physics p = b.world().at(b.now());
  const sim::WorldSettings &w = b.world().settings();
  const sim::Vec3 bias = b.world().gyro_bias_dps(p.temperature_c);
  const double accel[3] = {p.specific_force_g.x, p.specific_force_g.y, p.specific_force_g.z};
  const double gyro[3] = {p.rate_dps.x + bias.x, p.rate_dps.y + bias.y, p.rate_dps.z + bias.z};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_NEAR(a.accel[i], accel[i] * kAccelLsb, 5 * w.accel_noise_g * kAccelLsb + 1) << "accel " << i;
    EXPECT_NEAR(a.gyro[i], gyro[i] * kGyroLsb, 5 * w.gyro_noise_dps * kGyroLsb + 1) << "gyro " << i;
  }
  if (parts == Parts::Fifo) return;  // accelerometer and gyroscope records
  EXPECT_NEAR(a.temp, (p.temperature_c - 21.0) * kTempLsb, 0.25 * kTempLsb);
  if (parts != Parts::WithMag) return;
  // The AK09916's axes: the accelerometer's with Y and Z reversed.
  const double mag[3] = {p.field_ut.x, -p.field_ut.y, -p.field_ut.z};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_NEAR(a.mag[i], mag[i] / kMagUtPerLsb, 5 * w.mag_noise_ut / kMagUtPerLsb + 1) << "mag " << i;
  }
  EXPECT_EQ(a.st2 & 0x08, 0) << "no overflow";
}

struct Fixture {
  sim::test::ScenarioFile pose{kPose};
  Board board{BoardConfig{pose.path(), 3, {}}};
  BoardHost host{board};
  Icm20948Driver icm{host};
};

TEST(DatasheetIcm20948, StartsFromPowerOnAndReadsEverySensorThroughTheAuxMaster) {
  Fixture f;
  ASSERT_EQ(f.icm.begin(), Status::Ok);
  EXPECT_GT(f.board.now(), sim::PartTiming::of(false).icm_ready_at()) << "the probe waited for the start-up";
  ASSERT_EQ(f.icm.start_magnetometer(), Status::Ok);
  f.host.delay_us(100'000);
  int changed = 0;
  Agmt last{};
  for (int i = 0; i < 40; ++i) {
    f.host.delay_us(10'000 + 370 * (i % 7));
    const Agmt a = f.icm.read_agmt();
    expect_matches_truth(f.board, a, Parts::WithMag);
    if (a.mag != last.mag) ++changed;
    last = a;
  }
  // SLV0 reads ST2 every cycle, which ends the data protection: the 100 Hz
  // measurements keep arriving (ST1.DRDY shows only in the cycle right after
  // one, since the next cycle's read clears it), and the noise moves the values.
  EXPECT_GT(changed, 20);
  EXPECT_GT(f.board.mag().measurements_stored(), 40u);
  EXPECT_EQ(f.board.mag().measurements_skipped(), 0u);
  EXPECT_TRUE(f.board.unmodelled().empty()) << notes_of(f.board);
}

TEST(DatasheetIcm20948, ReachesTheMagnetometerDirectlyInBypass) {
  Fixture f;
  ASSERT_EQ(f.icm.begin(), Status::Ok);
  // Before the bypass the AK09916 is not on the host bus.
  uint8_t wia2 = 0;
  EXPECT_FALSE(f.host.read(icm::kMagAddress, icm::MAG_WIA2, &wia2, 1));
  ASSERT_EQ(f.icm.start_magnetometer_bypass(), Status::Ok);
  f.host.delay_us(20'000);
  for (int i = 0; i < 20; ++i) {
    f.host.delay_us(12'000);
    const Agmt m = f.icm.read_mag_bypass();
    EXPECT_EQ(m.st1 & 0x01, 0x01) << "a new measurement every 10 ms, released by the ST2 read";
    Agmt with_mag = f.icm.read_agmt();
    with_mag.mag = m.mag;
    with_mag.st2 = m.st2;
    expect_matches_truth(f.board, with_mag, Parts::WithMag);
  }
  // Its own rules on the host bus: CNTL3's soft reset powers it down, and a
  // mode is set only from power-down.
  ASSERT_TRUE(f.host.write(icm::kMagAddress, icm::MAG_CNTL3, 0x01));
  EXPECT_EQ(f.host.read(icm::kMagAddress, icm::MAG_CNTL2), icm::MAG_MODE_POWER_DOWN);
  f.host.delay_us(200);
  ASSERT_TRUE(f.host.write(icm::kMagAddress, icm::MAG_CNTL2, icm::MAG_MODE_100HZ));
  EXPECT_EQ(f.host.read(icm::kMagAddress, icm::MAG_CNTL2), icm::MAG_MODE_100HZ);
  EXPECT_TRUE(f.board.unmodelled().empty()) << notes_of(f.board);
  // The auxiliary master on again takes the magnetometer off the host bus.
  f.icm.write(icm::USER_CTRL, 0x20);
  EXPECT_FALSE(f.host.read(icm::kMagAddress, icm::MAG_WIA2, &wia2, 1));
}

// A single transfer ends only after its master cycle and its bits on the aux
// bus; an address nobody answers ends with I2C_SLV4_NACK. Both with DONE.
TEST(DatasheetIcm20948, Slv4TransfersTakeTheirTimeAndReportANack) {
  struct Case {
    uint8_t addr;
    uint8_t status;  // I2C_MST_STATUS after the transfer
  };
  for (const Case c : {Case{0x8C, 0x40}, Case{0x8D, 0x50}}) {
    Fixture f;
    ASSERT_EQ(f.icm.begin(), Status::Ok);
    f.icm.write(icm::USER_CTRL, 0x20);
    f.icm.bank(3);
    f.icm.write(icm::I2C_MST_CTRL, 0x07);
    f.icm.write(icm::I2C_SLV4_ADDR, c.addr);  // read WIA2
    // The enable lands just after a master cycle (the master's grid runs at
    // 1125 Hz from power-on), so that the next cycle comes after the read below.
    const sim::Nanos before = f.board.now();
    f.icm.write(icm::I2C_SLV4_REG, icm::MAG_WIA2);
    const sim::Nanos write_time = f.board.now() - before;
    const double period = 1e9 / 1125.0;
    const double lands = static_cast<double>(f.board.now() + write_time);
    const double next = std::ceil(lands / period) * period + 15'000.0;
    f.board.advance(static_cast<sim::Nanos>(next - lands));
    f.icm.write(icm::I2C_SLV4_CTRL, 0x80);
    f.icm.bank(0);
    EXPECT_EQ(f.icm.read(icm::I2C_MST_STATUS), 0x00) << "not done in the same bus moment";
    f.host.delay_us(2'000);  // a master cycle at 1.1 kHz, and the transfer
    EXPECT_EQ(f.icm.read(icm::I2C_MST_STATUS), c.status);
    EXPECT_EQ(f.icm.read(icm::I2C_MST_STATUS), 0x00) << "cleared by the read";
    f.icm.bank(3);
    EXPECT_EQ(f.icm.read(icm::I2C_SLV4_CTRL) & 0x80, 0) << "I2C_SLV4_EN clears itself";
    EXPECT_EQ(f.icm.read(icm::I2C_SLV4_DI), c.status == 0x40 ? icm::kMagWia2 : 0x00);
  }
}

TEST(DatasheetIcm20948, DataReadyComesWithEverySample) {
  Fixture f;
  ASSERT_EQ(f.icm.begin(), Status::Ok);  // 1125 / 11 = 102.3 Hz for both sensors
  f.icm.data_ready();                    // clear what is pending
  int ready = 0;
  Agmt last{};
  const sim::Nanos end = f.board.now() + 1000 * kNsPerMs;
  while (f.board.now() < end) {
    f.host.delay_us(200);
    if (!f.icm.data_ready()) continue;
    ++ready;
    EXPECT_FALSE(f.icm.data_ready()) << "cleared by the read";
    const Agmt a = f.icm.read_agmt();
    EXPECT_NE(a.accel, last.accel) << "a new sample after each data-ready";
    last = a;
  }
  EXPECT_NEAR(ready, 1125.0 / 11, 2);
  EXPECT_TRUE(f.board.unmodelled().empty()) << notes_of(f.board);
}

TEST(DatasheetIcm20948, FifoKeepsEverySampleUntilItOverflows) {
  Fixture f;
  ASSERT_EQ(f.icm.begin(), Status::Ok);
  f.icm.fifo_start();
  EXPECT_EQ(f.icm.fifo_count(), 0);
  f.host.delay_us(100'000);
  const std::vector<Agmt> records = f.icm.fifo_read();
  EXPECT_NEAR(static_cast<double>(records.size()), 0.1 * 1125.0 / 11, 1.5);
  for (const Agmt &r : records) expect_matches_truth(f.board, r, Parts::Fifo);
  // What was read has left; at most the records of the read's own 11 ms came.
  EXPECT_LE(f.icm.fifo_count(), 2 * 12);
  EXPECT_FALSE(f.icm.fifo_overflowed());

  f.host.delay_us(1'000'000);  // 102 records of 12 bytes: more than 512 bytes
  EXPECT_EQ(f.icm.fifo_count(), sim::icm20948::kFifoSize);
  EXPECT_TRUE(f.icm.fifo_overflowed());
  EXPECT_FALSE(f.icm.fifo_overflowed()) << "cleared by the read";
  f.icm.fifo_reset();
  EXPECT_EQ(f.icm.fifo_count(), 0);
  f.host.delay_us(50'000);
  EXPECT_EQ(f.icm.fifo_count() % 12, 0) << "whole records again after the reset";
  EXPECT_TRUE(f.board.unmodelled().empty()) << notes_of(f.board);
}

}  // namespace
}  // namespace datasheet
