// The board's bus and faults: absent and vanishing targets, a busy bus, the
// trace and the answer override, the --fault syntax, and determinism.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bus_access.h"
#include "fault_option.h"
#include "fault_values.h"
#include "seconds.h"

namespace sim::test {
namespace {

using cli::parse_fault;
using cli::parse_seconds;

TEST(Board, UnknownAddressIsNotAcknowledged) {
  Board b(BoardConfig{});
  power_up(b);
  EXPECT_FALSE(b.start(0x50, false));
  EXPECT_FALSE(b.write(0x00));
  EXPECT_EQ(b.read(false), 0xFF);
  b.stop();
  EXPECT_TRUE(b.start(kIcm, false));
  b.stop();
}

// Time moves forward only: a moment already passed leaves the board's clock alone.
// A target whose byte the master did not acknowledge has left the bus: a
// byte clocked after that reads the pull-up (no register is read); the next
// START addresses it afresh.
TEST(Board, ByteClockedAfterANackReadsThePullUp) {
  Board b(BoardConfig{});
  b.advance(200 * kNsPerMs);
  ASSERT_TRUE(bus_start(b, bmp280::kBusAddress, false));
  bus_write(b, bmp280::ID);
  ASSERT_TRUE(bus_start(b, bmp280::kBusAddress, true));
  EXPECT_EQ(bus_read(b, false), bmp280::kChipId);
  EXPECT_EQ(bus_read(b, false), 0xFFu);
  EXPECT_EQ(bus_read(b, true), 0xFFu);
  bus_stop(b);
  EXPECT_EQ(read_reg(b, bmp280::kBusAddress, bmp280::ID), bmp280::kChipId);
  EXPECT_TRUE(b.diagnostics().notes().empty());
}

TEST(Board, AdvanceToMovesTimeForwardOnly) {
  Board b(BoardConfig{});
  b.advance_to(5 * kNsPerMs);
  EXPECT_EQ(b.now(), 5 * kNsPerMs);
  b.advance_to(2 * kNsPerMs);
  EXPECT_EQ(b.now(), 5 * kNsPerMs);
  b.advance(kNsPerUs);
  b.advance_to(5 * kNsPerMs + kNsPerUs);
  EXPECT_EQ(b.now(), 5 * kNsPerMs + kNsPerUs);
}

TEST(Board, AbsentSensorsNeverAcknowledge) {
  struct Case {
    bool icm, bmp;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    BoardConfig cfg;
    cfg.faults.icm_absent = c.icm;
    cfg.faults.bmp_absent = c.bmp;
    Board b(cfg);
    power_up(b);
    EXPECT_EQ(b.start(kIcm, false), !c.icm);
    b.stop();
    EXPECT_EQ(b.start(kBmp, false), !c.bmp);
    b.stop();
    EXPECT_EQ(read_reg(b, kIcm, 0x00), c.icm ? 0 : 0xEA);
    EXPECT_EQ(read_reg(b, kBmp, 0xD0), c.bmp ? 0 : 0x58);
  }
}

TEST(Board, SensorGoneAtATimeStopsAcknowledging) {
  Faults f;
  ASSERT_EQ(parse_fault("icm-gone=0.5", f), "");
  ASSERT_EQ(parse_fault("bmp-gone=1", f), "");
  Board b(BoardConfig{"still", 1, f});
  b.advance(499 * kNsPerMs);
  EXPECT_TRUE(b.start(kIcm, false));
  b.advance(2 * kNsPerMs);  // gone in the middle of the transaction
  EXPECT_FALSE(b.write(0x00));
  EXPECT_EQ(b.read(false), 0xFF);
  b.stop();
  EXPECT_FALSE(b.start(kIcm, false));
  b.stop();
  EXPECT_TRUE(b.start(kBmp, false));
  b.stop();
  b.advance(kNsPerS);
  EXPECT_FALSE(b.start(kBmp, false));
  b.stop();
}

TEST(Board, BusBusyForItsWindow) {
  Faults f;
  ASSERT_EQ(parse_fault("bus-busy=1.0:0.2", f), "");
  Board b(BoardConfig{"still", 1, f});
  std::vector<BusEvent> events;
  b.set_trace([&](const BusEvent &ev) { events.push_back(ev); });
  b.advance(999 * kNsPerMs);
  EXPECT_FALSE(b.bus_busy());
  b.advance(kNsPerMs);
  EXPECT_TRUE(b.bus_busy());
  EXPECT_FALSE(b.start(kIcm, false));
  b.advance(199 * kNsPerMs);
  EXPECT_TRUE(b.bus_busy());
  b.advance(kNsPerMs);
  EXPECT_FALSE(b.bus_busy());
  EXPECT_TRUE(b.start(kIcm, false));
  // The hold is the board's, traced at its edges; the START in it reached nobody.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, BusEvent::Kind::SdaHeld);
  EXPECT_EQ(events[0].byte, 1);
  EXPECT_EQ(events[0].time, kNsPerS);
  EXPECT_EQ(events[1].kind, BusEvent::Kind::SdaHeld);
  EXPECT_EQ(events[1].byte, 0);
  EXPECT_EQ(events[1].time, 1200 * kNsPerMs);
  EXPECT_EQ(events[2].kind, BusEvent::Kind::Start);
}

// A target holding SDA from power-on lets go at its ninth clock.
TEST(Board, StuckTargetReleasesSdaAfterNineClocks) {
  Faults f;
  ASSERT_EQ(parse_fault("sda-stuck", f), "");
  Board b(BoardConfig{"still", 1, f});
  std::vector<BusEvent> events;
  b.set_trace([&](const BusEvent &ev) { events.push_back(ev); });
  for (int clock = 1; clock <= 9; ++clock) {
    EXPECT_TRUE(b.sda_held_low()) << "before clock " << clock;
    b.advance(10 * kNsPerUs);
    b.clock_scl();
  }
  EXPECT_FALSE(b.sda_held_low());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].time, 0u);
  EXPECT_EQ(events[1].time, 90 * kNsPerUs);
  EXPECT_EQ(events[1].byte, 0);
}

TEST(Board, TraceShowsEveryEventWithItsTime) {
  Board b(BoardConfig{});
  power_up(b);
  const Nanos t0 = b.now();
  std::vector<BusEvent> events;
  b.set_trace([&](const BusEvent &ev) { events.push_back(ev); });
  EXPECT_EQ(read_reg(b, kIcm, 0x00), 0xEA);
  ASSERT_EQ(events.size(), 5u);
  using K = BusEvent::Kind;
  const K kinds[] = {K::Start, K::Write, K::Start, K::Read, K::Stop};
  // Each event after its bus time: START and address, register, repeated
  // START and address, the byte, STOP; 39 bit times of 11 us in all.
  const Nanos s = kBus.start(), y = kBus.byte();
  const Nanos times[] = {s + y, s + 2 * y, 2 * s + 3 * y, 2 * s + 4 * y, 2 * s + 4 * y + kBus.stop()};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(events[i].kind, kinds[i]) << i;
    EXPECT_EQ(events[i].addr7, kIcm) << i;
    EXPECT_EQ(events[i].time, t0 + times[i]) << i;
  }
  EXPECT_EQ(events[4].time - t0, 429 * kNsPerUs);
  EXPECT_TRUE(events[0].ack);
  EXPECT_EQ(events[2].byte, 1);  // the read bit
  EXPECT_EQ(events[3].byte, 0xEA);
  EXPECT_FALSE(events[3].ack);  // NACK on the last byte
}

TEST(Board, OverrideDecidesWhatTheWireShows) {
  Board b(BoardConfig{});
  power_up(b);
  std::vector<BusEvent> traced;
  b.set_trace([&](const BusEvent &ev) { traced.push_back(ev); });
  b.set_answer_override([](BusEvent &ev) {
    if (ev.kind == BusEvent::Kind::Read) ev.byte = static_cast<uint8_t>(ev.byte ^ 0xFF);
    if (ev.kind == BusEvent::Kind::Start && ev.addr7 == 0x50) ev.ack = true;
  });
  EXPECT_EQ(read_reg(b, kIcm, 0x00), 0x15);
  EXPECT_EQ(traced[3].byte, 0x15);  // the trace shows the wire
  EXPECT_TRUE(b.start(0x50, false));
  EXPECT_EQ(b.read(false), 0x00);  // nobody there: 0xFF, inverted
  b.stop();
}

// Each fault of the table sets its own member and no other's.
TEST(Faults, ParseEveryNameAndValue) {
  const Faults none;
  for (const FaultEntry &entry : fault_table()) {
    const std::string value = test_support::fault_value(entry);
    Faults f;
    ASSERT_EQ(parse_fault(value, f), "") << value;
    for (const FaultEntry &other : fault_table()) {
      SCOPED_TRACE(value + " and " + other.name);
      const bool own = &other == &entry;
      if (other.flag != nullptr) {
        EXPECT_EQ(f.*other.flag, own);
      }
      if (other.time != nullptr) {
        EXPECT_EQ(f.*other.time, own ? kNsPerS : none.*other.time);
      }
      if (other.span_length != nullptr) {
        EXPECT_EQ(f.*other.span_length, own ? 100 * kNsPerMs : none.*other.span_length);
      }
    }
  }
  Faults f;
  EXPECT_EQ(parse_fault("icm-gone=2.5", f), "");
  EXPECT_EQ(f.icm_gone_at, 2'500'000'000u);
  EXPECT_EQ(parse_fault("bmp-gone=0", f), "");
  EXPECT_EQ(f.bmp_gone_at, 0u);
  EXPECT_EQ(parse_fault("bus-busy=1.0:0.025", f), "");
  EXPECT_EQ(f.busy_from, kNsPerS);
  EXPECT_EQ(f.busy_for, 25 * kNsPerMs);
}

TEST(Faults, SecondsReadExactlyToTheNanosecond) {
  struct Case {
    std::string text;
    bool ok;
    Nanos ns;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"2.5", true, 2'500'000'000u},
      {".5", true, 500'000'000u},
      {"7.", true, 7'000'000'000u},
      {"0.0000000014", true, 1},  // the tenth decimal rounds half up
      {"0.0000000015", true, 2},
      {"0." + std::string(400, '0') + "16", true, 0},  // far below a double's range: still zero
      {std::string(30, '0') + "3", true, 3'000'000'000u},
      {"1000000000", true, 1'000'000'000'000'000'000u},
      {"1000000000.000000001", false, 0},
      {"99999999999", false, 0},
  };
  for (const Case &c : cases) {
    Nanos got = 12345;
    EXPECT_EQ(parse_seconds(c.text, got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.ns) << c.text;
    }
  }
}

TEST(Faults, MalformedFaultsSayWhatIsWrong) {
  struct Case {
    const char *text, *message;
  };
  const Case cases[] = {
      {"icm-missing", "unknown fault 'icm-missing'"},
      {"icm-gone", "needs a value: icm-gone=T"},
      {"icm-gone=", "needs a value"},
      {"icm-gone=soon", "'soon' is not a time in seconds"},
      {"icm-gone=-1", "'-1' is not a time"},
      {"icm-gone=inf", "'inf' is not a time"},
      {"icm-gone=+1", "'+1' is not a time"},
      {"icm-gone= 1", "' 1' is not a time"},
      {"icm-gone=0x10", "'0x10' is not a time"},
      {"icm-gone=1e3", "'1e3' is not a time"},
      {"icm-gone=.", "'.' is not a time"},
      {"bus-busy=1", "'1' is not FROM:FOR in seconds"},
      {"bus-busy=1:x", "is not FROM:FOR"},
      {"bmp-absent=1", "takes no value"},
      {"", "unknown fault ''"},
  };
  for (const Case &c : cases) {
    Faults f;
    const std::string error = parse_fault(c.text, f);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(f.icm_gone_at, UINT64_MAX);
  }
}

// One line per fault of the table, in its order: the name as --fault takes it
// and its meaning; then the note on T and D.
TEST(Faults, HelpListsEveryFault) {
  std::istringstream help(fault_help());
  std::string line;
  for (const FaultEntry &f : fault_table()) {
    ASSERT_TRUE(std::getline(help, line)) << f.name;
    const std::string head = std::string("  ") + f.name + (*f.args ? std::string("=") + f.args : "") + " ";
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    EXPECT_NE(line.find(std::string(" ") + f.help), std::string::npos) << line;
  }
  ASSERT_TRUE(std::getline(help, line));
  EXPECT_EQ(line, "  (T, D: seconds of simulated time from power-on)");
  EXPECT_FALSE(std::getline(help, line)) << line;
}

TEST(Board, BadScenarioFileIsAClearError) {
  try {
    Board b(BoardConfig{"does-not-exist.scn", 1, {}});
    ADD_FAILURE();
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("does-not-exist.scn"), std::string::npos);
  }
}

// Every byte the firmware's access pattern reads over a few report cycles.
std::vector<uint8_t> firmware_bytes(const std::string &scenario, uint64_t seed) {
  Board b(BoardConfig{scenario, seed, {}});
  std::vector<uint8_t> bytes;
  b.set_trace([&](const BusEvent &ev) {
    if (ev.kind == BusEvent::Kind::Read) bytes.push_back(ev.byte);
  });
  icm_init(b);
  uint8_t id[2];
  aux_read(b, 0x00, 2, id);
  aux_write(b, 0x31, 0x04);
  write_reg(b, kBmp, 0xF4, 0xFF);
  write_reg(b, kBmp, 0xF5, 0x14);
  for (int cycle = 0; cycle < 20; ++cycle) {
    for (uint8_t reg = 0x2D; reg <= 0x38; ++reg) read_reg(b, kIcm, reg);
    mag_read(b);
    bmp_raw(b, 0xFA);
    bmp_raw(b, 0xF7);
    wait_ms(b, 130);
  }
  return bytes;
}

TEST(Board, SameScenarioAndSeedGiveTheSameBytes) {
  for (const char *scenario : {"still", "tumble"}) {
    const std::vector<uint8_t> a = firmware_bytes(scenario, 7);
    EXPECT_EQ(a, firmware_bytes(scenario, 7)) << scenario;
    EXPECT_NE(a, firmware_bytes(scenario, 8)) << scenario;
  }
}

}  // namespace
}  // namespace sim::test
