// AK09916 model: identity, modes and their rates, data-ready and overrun, the
// data-protection rule in both model options, soft reset, auto-increment and
// axes; timing details directly on the chip, the firmware's pattern through
// the ICM-20948's auxiliary master on the board's bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ak09916.h"
#include "bus_access.h"
#include "world.h"

namespace sim::test {
namespace {

// Direct access to the magnetometer, as the auxiliary master makes it.
struct Mag {
  Ak09916 &chip;
  Nanos t = 0;
  void at_ms(double ms) {
    t = static_cast<Nanos>(ms * 1e6);
    chip.set_time(t);
  }
  std::vector<uint8_t> read(uint8_t reg, std::size_t n) {
    chip.on_start(false);
    chip.on_write(reg);
    chip.on_start(true);
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(chip.on_read(i + 1 < n));
    chip.on_stop();
    return out;
  }
  void write(uint8_t reg, uint8_t value) {
    chip.on_start(false);
    chip.on_write(reg);
    chip.on_write(value);
    chip.on_stop();
  }
  uint8_t st1() { return read(0x10, 1)[0]; }
};

TEST(Ak09916, IdentityAndResetState) {
  Board b(BoardConfig{});
  Mag m{b.mag()};
  EXPECT_EQ(m.read(0x00, 2), (std::vector<uint8_t>{0x48, 0x09}));
  EXPECT_EQ(m.read(0x31, 1)[0], 0x00);  // power-down
  EXPECT_EQ(m.st1(), 0x00);
  BoardConfig cfg;
  cfg.faults.mag_wrong_id = true;
  Board wrong(cfg);
  Mag w{wrong.mag()};
  EXPECT_EQ(w.read(0x00, 2), (std::vector<uint8_t>{0x48, 0x0C}));
}

TEST(Ak09916, AutoIncrementSkipsTheGapsAndWraps) {
  Board b(BoardConfig{});
  Mag m{b.mag()};
  m.write(0x31, 0x08);
  m.at_ms(20);
  // 0x03 -> 0x10 (ST1), 0x18 -> 0x00, 0x32 -> 0x30
  EXPECT_EQ(m.read(0x01, 4), (std::vector<uint8_t>{0x09, 0x00, 0x00, 0x03}));  // DRDY, DOR
  EXPECT_EQ(m.read(0x18, 2), (std::vector<uint8_t>{0x00, 0x48}));
  EXPECT_EQ(m.read(0x32, 3), (std::vector<uint8_t>{0x00, 0x00, 0x08}));
  EXPECT_TRUE(b.unmodelled().empty());
}

TEST(Ak09916, ContinuousModesMeasureAtTheirRates) {
  struct Case {
    uint8_t mode;
    double period_ms;
  };
  for (const Case c : {Case{0x02, 100}, Case{0x04, 50}, Case{0x06, 20}, Case{0x08, 10}}) {
    Board b(BoardConfig{});
    Mag m{b.mag()};
    m.at_ms(1.0);
    m.write(0x31, c.mode);
    m.at_ms(1.0 + 7.9);
    EXPECT_EQ(m.st1() & 1, 0) << "mode " << int(c.mode);
    m.at_ms(1.0 + 8.0);  // first result one measurement time after the mode write
    EXPECT_EQ(m.st1() & 1, 1);
    m.at_ms(1.0 + 8.0 + 10 * c.period_ms + 0.01);
    EXPECT_EQ(b.mag().measurements_stored(), 11u) << "mode " << int(c.mode);
    EXPECT_EQ(m.st1(), 0x03);  // ready, and earlier sets were overwritten unread
  }
}

TEST(Ak09916, SingleMeasurementFallsBackToPowerDown) {
  Board b(BoardConfig{});
  Mag m{b.mag()};
  m.write(0x31, 0x01);
  m.at_ms(10);
  EXPECT_EQ(m.st1(), 0x01);
  EXPECT_EQ(b.mag().mode(), 0x00);
  m.at_ms(500);
  EXPECT_EQ(b.mag().measurements_stored(), 1u);
}

TEST(Ak09916, ReadingDataProtectsItUntilSt2) {
  Board b(BoardConfig{});
  Mag m{b.mag()};
  m.write(0x31, 0x04);  // 20 Hz: results at 8, 58, 108, ... ms
  m.at_ms(10);
  ASSERT_EQ(m.st1(), 0x01);
  const std::vector<uint8_t> first = m.read(0x11, 6);
  EXPECT_EQ(m.st1(), 0x00);  // a data read clears DRDY
  m.at_ms(60);               // a measurement ends while protected: skipped
  EXPECT_EQ(m.st1(), 0x02);  // DOR without DRDY
  EXPECT_EQ(b.mag().measurements_skipped(), 1u);
  EXPECT_EQ(m.read(0x11, 6), first);
  m.read(0x18, 1);  // ST2 ends the read
  EXPECT_FALSE(b.mag().data_protected());
  m.at_ms(110);
  EXPECT_EQ(m.st1(), 0x01);
  EXPECT_EQ(b.mag().measurements_stored(), 2u);
}

TEST(Ak09916, ModeRewriteEndsProtectionByDefaultOnly) {
  for (const bool strict : {false, true}) {
    BoardConfig cfg;
    cfg.faults.mag_strict_protection = strict;
    Board b(cfg);
    Mag m{b.mag()};
    m.write(0x31, 0x04);
    m.at_ms(10);
    m.read(0x11, 6);
    m.at_ms(20);
    m.write(0x31, 0x04);  // restarts the measurement: result at 28 ms
    EXPECT_EQ(b.mag().data_protected(), strict);
    m.at_ms(28);
    EXPECT_EQ(m.st1() & 1, strict ? 0 : 1) << (strict ? "strict" : "default");
  }
}

TEST(Ak09916, SoftResetRestoresPowerDown) {
  Board b(BoardConfig{});
  Mag m{b.mag()};
  m.write(0x31, 0x08);
  m.at_ms(20);
  m.read(0x11, 2);
  m.write(0x32, 0x01);
  EXPECT_EQ(b.mag().mode(), 0x00);
  EXPECT_FALSE(b.mag().data_protected());
  EXPECT_EQ(m.read(0x10, 9), std::vector<uint8_t>(9, 0x00));
  EXPECT_EQ(m.read(0x32, 1)[0], 0x00);  // SRST clears itself
}

TEST(Ak09916, AxesAreTheAccelerometersWithYAndZReversed) {
  Board b(BoardConfig{});  // flat, x to magnetic north, 50 uT dipping 60 deg
  Mag m{b.mag()};
  m.write(0x31, 0x08);
  m.at_ms(100);
  const std::vector<uint8_t> d = m.read(0x11, 8);
  const auto axis = [&](std::size_t i) {
    return static_cast<int16_t>(static_cast<uint16_t>(d[2 * i + 1] << 8 | d[2 * i]));
  };
  EXPECT_NEAR(axis(0), 25.0 / 0.15, 8);
  EXPECT_NEAR(axis(1), 0.0, 8);
  EXPECT_NEAR(axis(2), 43.30 / 0.15, 8);  // field points down, chip z points down
  EXPECT_EQ(d[7] & 0x08, 0);              // no overflow
}

// The firmware's pattern: status poll and data read through channel 0 while
// channel 1 rewrites CNTL2 = 0x04 in every master cycle.
struct MagRun {
  std::vector<MagRead> reads;
  std::vector<std::string> notes;  // what the models noted, mode writes they ignored among them
};
MagRun firmware_reads(const Faults &faults, int cycles) {
  BoardConfig cfg;
  cfg.faults = faults;
  Board b(cfg);
  icm_init(b);
  uint8_t id[2];
  aux_read(b, 0x00, 2, id);
  aux_write(b, 0x31, 0x04);
  MagRun r;
  for (int i = 0; i < cycles; ++i) {
    r.reads.push_back(mag_read(b));
    wait_ms(b, 140);  // console and the report's wait
  }
  r.notes = b.unmodelled();
  return r;
}

// A mode is set from power-down, at least 100 us after entering it; other
// mode writes are ignored (and noted). The same mode again is no change.
TEST(Ak09916, ModeChangesPassThroughPowerDownForAHundredMicroseconds) {
  struct Case {
    const char *what;
    uint8_t first;    // mode set at 1 ms (from power-down, long after power-on)
    bool power_down;  // power-down written at 10 ms
    double then_ms;   // when the second mode is written
    uint8_t second;
    uint8_t expected;  // mode after the second write
  };
  const Case cases[] = {
      {"20 Hz to 100 Hz directly", 0x04, false, 20, 0x08, 0x04},
      {"20 Hz again", 0x04, false, 20, 0x04, 0x04},
      {"through power-down, 50 us", 0x04, true, 10.05, 0x08, 0x00},
      {"through power-down, 100 us", 0x04, true, 10.1, 0x08, 0x08},
      {"single, 50 us after its measurement ended (8 ms)", 0x01, false, 9.05, 0x04, 0x00},
      {"single, 200 us after its measurement ended", 0x01, false, 9.2, 0x04, 0x04},
  };
  for (const Case &c : cases) {
    Board b(BoardConfig{});
    Mag m{b.mag()};
    m.at_ms(1);
    m.write(0x31, c.first);
    EXPECT_EQ(b.mag().mode(), c.first) << c.what;
    if (c.power_down) {
      m.at_ms(10);
      m.write(0x31, 0x00);
    }
    m.at_ms(c.then_ms);
    m.write(0x31, c.second);
    EXPECT_EQ(b.mag().mode(), c.expected) << c.what;
    const bool ignored = c.expected != c.second;
    EXPECT_EQ(b.unmodelled().empty(), !ignored) << c.what;
  }
  // A soft reset enters power-down too.
  Board b(BoardConfig{});
  Mag m{b.mag()};
  m.at_ms(1);
  m.write(0x32, 0x01);
  m.write(0x31, 0x04);
  EXPECT_EQ(b.mag().mode(), 0x00);
  m.at_ms(1.1);
  m.write(0x31, 0x04);
  EXPECT_EQ(b.mag().mode(), 0x04);
}

TEST(Ak09916, FirmwarePatternDefaultIsReadyAtTheFirstPoll) {
  const MagRun r = firmware_reads(Faults{}, 12);
  int changed = 0;
  for (std::size_t i = 0; i < r.reads.size(); ++i) {
    EXPECT_TRUE(r.reads[i].ready) << i;
    EXPECT_EQ(r.reads[i].polls, 1) << i;
    if (i > 0 && (r.reads[i].x != r.reads[i - 1].x || r.reads[i].z != r.reads[i - 1].z)) ++changed;
  }
  EXPECT_GE(changed, 6);  // fresh (noisy) data most cycles
  // Its mode writes (20 Hz from power-down, then 20 Hz again each cycle) keep the power-down rule.
  EXPECT_EQ(r.notes, std::vector<std::string>{});
}

TEST(Ak09916, FirmwarePatternStrictUpdatesOnce) {
  Faults f;
  f.mag_strict_protection = true;
  const MagRun r = firmware_reads(f, 4);
  EXPECT_TRUE(r.reads[0].ready);
  for (std::size_t i = 1; i < r.reads.size(); ++i) {
    EXPECT_FALSE(r.reads[i].ready) << i;
    EXPECT_EQ(r.reads[i].polls, 20);
  }
}

TEST(Ak09916, NeverReadyAndAbsentTakeAllTwentyPolls) {
  Faults never;
  never.mag_never_ready = true;
  Faults absent;
  absent.mag_absent = true;
  for (const Faults &f : {never, absent}) {
    const MagRun r = firmware_reads(f, 2);
    for (const MagRead &m : r.reads) {
      EXPECT_FALSE(m.ready);
      EXPECT_EQ(m.polls, 20);
    }
  }
}

}  // namespace
}  // namespace sim::test
