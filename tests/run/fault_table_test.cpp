// One table of faults run on both simulated boards through the run
// interface: the host build and the real image on the emulated board must
// meet each fault the same way (what the console says, how the bus looks,
// how the run ends).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bmp280.h"
#include "icm20948.h"
#include "part_timing.h"
#include "console_report.h"
#include "emulated_board.h"
#include "fault_option.h"
#include "host_board.h"
#include "run_board.h"

namespace {

using Kind = sim::BusEvent::Kind;
constexpr const char *kBothFound = "Motion sersor is ICM-20948\nPressure sersor is BMP280\n";

// What one run showed through the interface.
struct Seen {
  run::End end;
  std::string console;
  std::vector<sim::BusEvent> bus;
  uint64_t reports = 0;
  sim::Nanos end_time = 0;
  std::vector<std::string> diagnostics;
  std::vector<sim::Nanos> report_ends;
};

struct Case {
  const char *name;
  std::vector<std::string> faults;
  uint64_t reports;  // the report limit (0: none)
  double seconds;    // the time limit (0: none)
  std::function<void(const Seen &seen, const Seen &healthy)> check;
};

Seen run_on(run::Board &board, const std::vector<std::string> &faults, uint64_t reports, double seconds) {
  run::Setup setup;
  for (const std::string &f : faults) {
    const std::string problem = cli::parse_fault(f, setup.board.faults);
    if (!problem.empty()) throw std::runtime_error(f + ": " + problem);
  }
  setup.limits.reports = reports;
  setup.limits.time = static_cast<sim::Nanos>(seconds * 1e9);
  Seen seen;
  setup.observe.console = [&seen](char c) { seen.console.push_back(c); };
  setup.observe.bus = [&seen](const sim::BusEvent &e) { seen.bus.push_back(e); };
  setup.observe.report = [&seen](const run::ReportMark &m) { seen.report_ends.push_back(m.end); };
  seen.end = board.run(setup);
  seen.reports = board.reports();
  seen.end_time = board.now();
  seen.diagnostics = board.diagnostics();
  return seen;
}

// The first bus event of a kind at or after from.
std::vector<sim::BusEvent>::const_iterator find_kind(const std::vector<sim::BusEvent> &events,
                                                     std::vector<sim::BusEvent>::const_iterator from, Kind kind) {
  return std::find_if(from, events.end(), [kind](const sim::BusEvent &e) { return e.kind == kind; });
}

void expect_no_notes(const Seen &s) {
  for (const std::string &note : s.diagnostics) ADD_FAILURE() << note;
}

// The firmware probes no sensor before the slowest ICM-20948 can answer
// (100 ms from power-up): on the typical and on the worst part (the one that
// answers last, with the microcontroller starting soonest) each chip's first
// START comes after that chip is ready. Without the
// motion sensor the BMP280 is reached soonest; the bus faults that the
// set-up clears come before the probes. Nothing is noted but, on the worst
// part, the firmware's config write in normal mode.
void probed_after_start_up(const Seen &s, bool worst, bool motion_found, bool pressure_found) {
  const sim::PartTiming parts = sim::PartTiming::of(worst);
  const auto first_start = [&](uint8_t addr7) {
    return std::find_if(s.bus.begin(), s.bus.end(),
                        [addr7](const sim::BusEvent &e) { return e.kind == Kind::Start && e.addr7 == addr7; });
  };
  const auto icm = first_start(sim::icm20948::kBusAddress), bmp = first_start(sim::bmp280::kBusAddress);
  ASSERT_NE(icm, s.bus.end());
  ASSERT_NE(bmp, s.bus.end());
  EXPECT_GE(icm->time, parts.icm_ready_at());
  EXPECT_GE(bmp->time, parts.bmp_ready_at());
  EXPECT_GE(std::min(icm->time, bmp->time), 100 * sim::kNsPerMs);
  // The worst BMP280 ignores config written in normal mode, and the firmware
  // writes it right after setting normal mode: that one write is noted.
  std::vector<std::string> expected;
  if (worst && pressure_found) {
    expected.emplace_back("BMP280: config written in normal mode, ignored by this part (write it in sleep mode)");
  }
  EXPECT_EQ(s.diagnostics, expected);
  EXPECT_NE(s.console.find(motion_found ? "Motion sersor is ICM-20948" : "Motion sersor NULL"), std::string::npos);
  EXPECT_NE(s.console.find(pressure_found ? "Pressure sersor is BMP280" : "Pressure sersor NULL"), std::string::npos);
}

// An upset costs the one transfer it hits: the next START comes at once and
// is acknowledged, as is every one after it; the reports keep their pace.
void upset_costs_one_transfer(const Seen &s, const Seen &healthy) {
  EXPECT_EQ(s.console.rfind(kBothFound, 0), 0u);
  const auto upset = find_kind(s.bus, s.bus.begin(), Kind::Upset);
  ASSERT_NE(upset, s.bus.end());
  const auto next = find_kind(s.bus, upset, Kind::Start);
  ASSERT_NE(next, s.bus.end());
  EXPECT_LT(next->time - upset->time, 2 * sim::kNsPerMs) << "the failed call took its full time-out";
  for (auto e = next; e != s.bus.end(); ++e) {
    if (e->kind == Kind::Start) {
      ASSERT_TRUE(e->ack) << "START at " << e->time << " not acknowledged";
    }
  }
  EXPECT_NEAR(static_cast<double>(s.reports), static_cast<double>(healthy.reports), 1.0);
  EXPECT_EQ(console::parse(s.console).malformed, 0u);
}

// A chip that refuses a data byte (AF on a byte after the address): the
// transfer ends with a STOP right after the refused byte, the next START
// comes at once and is acknowledged, as is every one after it; the reports
// keep their pace.
void refused_byte_costs_one_transfer(const Seen &s, const Seen &healthy, uint8_t addr7) {
  EXPECT_EQ(s.console.rfind(kBothFound, 0), 0u);
  const auto refused = std::find_if(s.bus.begin(), s.bus.end(), [addr7](const sim::BusEvent &e) {
    return e.kind == Kind::Write && !e.ack && e.addr7 == addr7;
  });
  ASSERT_NE(refused, s.bus.end()) << "no byte refused";
  ASSERT_NE(refused + 1, s.bus.end());
  EXPECT_EQ((refused + 1)->kind, Kind::Stop) << "the transfer went on after the refused byte";
  EXPECT_LT((refused + 1)->time - refused->time, 100 * sim::kNsPerUs) << "no STOP at once";
  const auto next = find_kind(s.bus, refused, Kind::Start);
  ASSERT_NE(next, s.bus.end());
  EXPECT_LT(next->time - refused->time, 2 * sim::kNsPerMs) << "the failed call took its full time-out";
  for (auto e = next; e != s.bus.end(); ++e) {
    if (e->kind == Kind::Start) {
      ASSERT_TRUE(e->ack) << "START at " << e->time << " not acknowledged";
    }
    if (e->kind == Kind::Write) {
      ASSERT_TRUE(e->ack) << "byte at " << e->time << " refused";
    }
  }
  EXPECT_NEAR(static_cast<double>(s.reports), static_cast<double>(healthy.reports), 1.0);
  EXPECT_EQ(console::parse(s.console).malformed, 0u);
  expect_no_notes(s);
}

const std::vector<Case> &cases() {
  static const std::vector<Case> all = {
      {"start-up, typical part", {}, 1, 0, [](const Seen &s, const Seen &) { probed_after_start_up(s, false, true, true); }},
      {"start-up, worst part",
       {"worst-parts"},
       1,
       0,
       [](const Seen &s, const Seen &) { probed_after_start_up(s, true, true, true); }},
      {"start-up, no motion sensor, wrong barometer id",
       {"icm-absent", "bmp-wrong-id"},
       1,
       0,
       [](const Seen &s, const Seen &) { probed_after_start_up(s, false, false, false); }},
      {"start-up, worst part, no motion sensor, SDA stuck",
       {"icm-absent", "sda-stuck", "worst-parts"},
       1,
       0,
       [](const Seen &s, const Seen &) { probed_after_start_up(s, true, false, true); }},
      {"start-up, worst part, filter lock-up",
       {"filter-busy", "worst-parts"},
       1,
       0,
       [](const Seen &s, const Seen &) { probed_after_start_up(s, true, true, true); }},
      // A target holding SDA at power-on: held from power-on, released at the
      // ninth clock, then the set-up's STOP and the first read, acknowledged.
      {"SDA held at power-on",
       {"sda-stuck"},
       2,
       0,
       [](const Seen &s, const Seen &) {
         EXPECT_EQ(s.console.rfind(kBothFound, 0), 0u) << s.console.substr(0, 60);
         ASSERT_GE(s.bus.size(), 4u);
         EXPECT_TRUE(s.bus[0].kind == Kind::SdaHeld && s.bus[0].byte == 1 && s.bus[0].time == 0);
         EXPECT_TRUE(s.bus[1].kind == Kind::SdaHeld && s.bus[1].byte == 0);
         EXPECT_EQ(s.bus[2].kind, Kind::Stop);
         EXPECT_EQ(s.bus[3].kind, Kind::Start);
         EXPECT_TRUE(s.bus[3].ack);
       }},
      // I2C1's analog filters locked at power-on: the set-up frees them with
      // the errata's sequence, a START and a STOP the targets see.
      {"filter lock-up",
       {"filter-busy"},
       2,
       0,
       [](const Seen &s, const Seen &) {
         EXPECT_EQ(s.console.rfind(kBothFound, 0), 0u) << s.console.substr(0, 60);
         ASSERT_GE(s.bus.size(), 2u);
         EXPECT_EQ(s.bus[0].kind, Kind::Stop);
         EXPECT_EQ(s.bus[1].kind, Kind::Start);
         EXPECT_TRUE(s.bus[1].ack);
         expect_no_notes(s);
       }},
      {"arbitration lost", {"arlo=2"}, 0, 4, upset_costs_one_transfer},
      {"bus error", {"berr=2"}, 0, 4, upset_costs_one_transfer},
      {"motion sensor refuses a data byte",
       {"icm-nack-data=2"},
       0,
       4,
       [](const Seen &s, const Seen &healthy) {
         refused_byte_costs_one_transfer(s, healthy, sim::icm20948::kBusAddress);
       }},
      {"barometer refuses a data byte",
       {"bmp-nack-data=2"},
       0,
       4,
       [](const Seen &s, const Seen &healthy) { refused_byte_costs_one_transfer(s, healthy, sim::bmp280::kBusAddress); }},
      // The motion sensor absent: every START to it is refused and stopped at
      // once (half a bit later), no byte goes to or comes from it, and the
      // barometer is still read.
      {"motion sensor absent",
       {"icm-absent"},
       3,
       0,
       [](const Seen &s, const Seen &) {
         EXPECT_EQ(s.console.rfind("Motion sersor NULL\nPressure sersor is BMP280\n", 0), 0u);
         size_t nacks = 0;
         for (size_t i = 0; i < s.bus.size(); ++i) {
           const sim::BusEvent &e = s.bus[i];
           if (e.addr7 != 0x68) continue;
           ASSERT_NE(e.kind, Kind::Write) << "a byte was written to the absent chip";
           ASSERT_NE(e.kind, Kind::Read) << "a byte was read from the absent chip";
           if (e.kind != Kind::Start) continue;
           EXPECT_FALSE(e.ack);
           ++nacks;
           ASSERT_LT(i + 1, s.bus.size());
           EXPECT_EQ(s.bus[i + 1].kind, Kind::Stop);
           EXPECT_LT(s.bus[i + 1].time - e.time, 20 * sim::kNsPerUs);
         }
         EXPECT_GT(nacks, 10u);
         const console::Parsed p = console::parse(s.console);
         ASSERT_EQ(p.reports.size(), 3u);
         EXPECT_NE(p.reports.back().pressure_hpa, 0.0);
         EXPECT_EQ(p.reports.back().accel, (std::array<long, 3>{0, 0, 0}));
       }},
      // A line held low for 1 s from 2 s: the hold is traced at its two edges,
      // no START goes out while it lasts, no cycle completes inside it but
      // the one already past its reads, and the bus works again at once.
      {"bus held busy",
       {"bus-busy=2:1"},
       0,
       4.5,
       [](const Seen &s, const Seen &) {
         constexpr sim::Nanos kFrom = 2 * sim::kNsPerS, kFor = sim::kNsPerS;
         std::vector<sim::Nanos> edges;
         size_t starts_inside = 0;
         for (const sim::BusEvent &e : s.bus) {
           if (e.kind == Kind::SdaHeld) edges.push_back(e.time);
           starts_inside += e.kind == Kind::Start && e.time >= kFrom + 200 * sim::kNsPerUs && e.time < kFrom + kFor;
         }
         EXPECT_EQ(edges, (std::vector<sim::Nanos>{kFrom, kFrom + kFor}));
         EXPECT_EQ(starts_inside, 0u);
         EXPECT_EQ(std::count_if(s.report_ends.begin(), s.report_ends.end(),
                                 [](sim::Nanos t) { return t > kFrom + 50 * sim::kNsPerMs && t < kFrom + kFor; }),
                   0);
         const auto after = std::find_if(s.bus.begin(), s.bus.end(), [](const sim::BusEvent &e) {
           return e.time >= kFrom + kFor && e.kind != Kind::SdaHeld;
         });
         ASSERT_NE(after, s.bus.end());
         EXPECT_LT(after->time, kFrom + kFor + 30 * sim::kNsPerMs);
         EXPECT_EQ(after->kind, Kind::Start);
         EXPECT_TRUE(after->ack);
         ASSERT_FALSE(s.report_ends.empty());
         EXPECT_GT(s.report_ends.back(), kFrom + kFor);
         EXPECT_EQ(console::parse(s.console).malformed, 0u);
       }},
      // Neither sensor: both detection lines say NULL, the reports keep coming.
      {"no sensors",
       {"icm-absent", "bmp-absent"},
       4,
       0,
       [](const Seen &s, const Seen &) {
         EXPECT_EQ(s.console.rfind("Motion sersor NULL\nPressure sersor NULL\n", 0), 0u) << s.console.substr(0, 80);
         EXPECT_EQ(s.end.reason, run::EndReason::ReportLimit);
         EXPECT_EQ(s.reports, 4u);
         EXPECT_NE(s.console.find("Acceleration: X: 0     Y: 0     Z: 0"), std::string::npos);
       }},
      // The crystal never starts: the HAL gives up after its 100 ms start-up
      // time-out and the firmware stops in its error handler, silently.
      {"crystal never starts",
       {"hse-fails"},
       0,
       3,
       [](const Seen &s, const Seen &) {
         EXPECT_EQ(s.end.reason, run::EndReason::ErrorStop) << s.end.message;
         EXPECT_EQ(run::exit_status(s.end.reason), run::kExitErrorStop);
         EXPECT_TRUE(s.console.empty()) << s.console;
         EXPECT_GE(s.end_time, 100 * sim::kNsPerMs);
         EXPECT_LT(s.end_time, 110 * sim::kNsPerMs);
       }},
      // A console that cannot send and a report limit: no report ever comes,
      // and the run ends as stalled when the stall rule says so (at the step
      // that would cross its deadline: the host build before it, the
      // emulated board at the block after it).
      {"console stuck",
       {"uart-stuck"},
       1,
       0,
       [](const Seen &s, const Seen &) {
         EXPECT_EQ(s.end.reason, run::EndReason::Stalled) << s.end.message;
         EXPECT_EQ(run::exit_status(s.end.reason), run::kExitStalled);
         EXPECT_TRUE(s.console.empty());
         EXPECT_NEAR(static_cast<double>(s.end_time), static_cast<double>(run::kReportStallLimit), 1e6);
       }},
  };
  return all;
}

// Both simulated boards, by name.
std::unique_ptr<run::Board> make_board(const std::string &which) {
  if (which == "host") return std::make_unique<host::HostBoard>();
  emu::MachineConfig extras;
  extras.elf_path = KORVEL_TEST_ELF;
  return std::make_unique<emu::EmulatedBoard>(extras);
}

class BothBoards : public testing::TestWithParam<const char *> {};

TEST_P(BothBoards, EachFaultOfTheTableIsMetAlike) {
  if (std::string(GetParam()) == "emulated") {
    ASSERT_TRUE(std::filesystem::exists(KORVEL_TEST_ELF)) << "firmware image missing: " << KORVEL_TEST_ELF;
  }
  const std::unique_ptr<run::Board> board = make_board(GetParam());
  for (const run::Capability c : {run::Capability::World, run::Capability::Truth, run::Capability::Faults,
                                  run::Capability::Bus, run::Capability::VirtualTime}) {
    EXPECT_TRUE(board->can(c)) << run::to_string(c);
  }
  const Seen healthy = run_on(*board, {}, 0, 4);
  EXPECT_EQ(healthy.end.reason, run::EndReason::TimeLimit);
  EXPECT_EQ(healthy.console.rfind(kBothFound, 0), 0u);
  for (const Case &c : cases()) {
    SCOPED_TRACE(board->name() + ": " + c.name);
    const Seen seen = run_on(*board, c.faults, c.reports, c.seconds);
    c.check(seen, healthy);
  }
}

// An action at a board time runs once, between two steps of the firmware,
// with the board at its time; one that changes nothing changes no byte.
TEST_P(BothBoards, AnActionRunsAtItsBoardTime) {
  if (std::string(GetParam()) == "emulated") {
    ASSERT_TRUE(std::filesystem::exists(KORVEL_TEST_ELF)) << "firmware image missing: " << KORVEL_TEST_ELF;
  }
  const std::unique_ptr<run::Board> board = make_board(GetParam());
  constexpr sim::Nanos kAt = 1'500'000'000;
  const auto console_of = [&board](std::vector<run::Action> actions) {
    run::Setup setup;
    setup.limits.reports = 12;
    setup.actions = std::move(actions);
    std::string console;
    setup.observe.console = [&console](char c) { console.push_back(c); };
    EXPECT_EQ(board->run(setup).reason, run::EndReason::ReportLimit);
    return console;
  };
  std::vector<sim::Nanos> seen;
  const std::string with = console_of({run::Action{kAt, [&seen](sim::Board &b) { seen.push_back(b.now()); }},
                                       run::Action{kAt / 3, [&seen](sim::Board &b) { seen.push_back(b.now()); }}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(seen[0], kAt / 3);  // in time order, whatever the order given
  EXPECT_LT(seen[0], kAt / 3 + sim::kNsPerMs);
  EXPECT_GE(seen[1], kAt);
  EXPECT_LT(seen[1], kAt + sim::kNsPerMs);
  EXPECT_EQ(with, console_of({}));
}

INSTANTIATE_TEST_SUITE_P(Run, BothBoards, testing::Values("host", "emulated"),
                         [](const testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
