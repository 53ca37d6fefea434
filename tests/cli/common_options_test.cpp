// The command line every program shares: the values each shared option takes,
// the one rule for numbers and file names, and what a bad value says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common_options.h"

namespace {

struct Parsed {
  cli::Outcome outcome;
  cli::CommonOptions options;
  std::string file;  // a program's own file option, under the shared rule
};

Parsed parse(const std::vector<std::string> &args) {
  Parsed p;
  auto app = cli::make_app("prog", "prog [options]", "A test program.\n");
  cli::add_common_options(*app, p.options);
  app->add_option("--out", p.file, "a file")->type_name("FILE")->check(cli::file_name());
  p.outcome = cli::parse(*app, args);
  return p;
}

TEST(CommonOptions, TakesEachOptionsValue) {
  Parsed p = parse({"--scenario", "tilt", "--seed", "18446744073709551615", "--cycles", "3", "--seconds", "2.5",
                    "--fault", "bmp-absent", "--fault", "icm-gone=0.5", "--trace", "bus.txt", "--fast"});
  ASSERT_EQ(p.outcome.kind, cli::Outcome::Kind::Run) << p.outcome.text;
  EXPECT_EQ(p.options.board.scenario, "tilt");
  EXPECT_EQ(p.options.board.seed, 18446744073709551615u);
  EXPECT_EQ(p.options.cycles, 3u);
  EXPECT_EQ(p.options.max_time, 2'500'000'000u);
  EXPECT_TRUE(p.options.board.faults.bmp_absent);
  EXPECT_EQ(p.options.board.faults.icm_gone_at, 500'000'000u);
  EXPECT_EQ(p.options.trace, "bus.txt");
  EXPECT_TRUE(p.options.fast);

  // Defaults, and a limit too small to count in nanoseconds still stops the run.
  p = parse({});
  EXPECT_EQ(p.options.board.scenario, "still");
  EXPECT_EQ(p.options.board.seed, 1u);
  EXPECT_EQ(p.options.cycles, 0u);
  EXPECT_EQ(p.options.max_time, 0u);
  EXPECT_EQ(parse({"--seconds", "0.0000000001"}).options.max_time, 1u);
  EXPECT_EQ(parse({"--seconds=.25"}).options.max_time, 250'000'000u);
}

TEST(CommonOptions, HelpIsTextNotARun) {
  for (const char *flag : {"-h", "--help"}) {
    Parsed p = parse({"--seed", "2", flag});
    EXPECT_EQ(p.outcome.kind, cli::Outcome::Kind::Help);
    EXPECT_EQ(p.outcome.text.rfind("Usage: prog [options]\n\nA test program.\n", 0), 0u) << p.outcome.text;
    EXPECT_NE(p.outcome.text.find("  --out FILE"), std::string::npos) << p.outcome.text;
  }
  // The version is the project's, after the program's name, on a line of its own.
  Parsed v = parse({"--seed", "2", "--version"});
  EXPECT_EQ(v.outcome.kind, cli::Outcome::Kind::Help);
  EXPECT_EQ(v.outcome.text, "prog " KORVEL_VERSION "\n");
}

// Every number, in every option, reads the same way: plain decimal digits,
// no sign, space, hex or exponent; every file name must be non-empty.
TEST(CommonOptions, BadValuesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char *error;
  };
  const Case cases[] = {
      {{"--seed"}, "option --seed needs a value"},
      {{"--trace"}, "option --trace needs a value"},
      {{"--seed", "1", "--seed", "2"}, "option --seed given more than once"},
      {{"--scenario", ""}, "--scenario: needs a name or a file"},
      {{"--trace", ""}, "--trace: needs a file name"},
      {{"--out", ""}, "--out: needs a file name"},
      {{"--seed", "-1"}, "--seed: not a whole number: '-1'"},
      {{"--seed", "+1"}, "--seed: not a whole number: '+1'"},
      {{"--seed", " 1"}, "--seed: not a whole number: ' 1'"},
      {{"--seed", "0x10"}, "--seed: not a whole number: '0x10'"},
      {{"--seed", "18446744073709551616"}, "--seed: not a whole number: '18446744073709551616'"},
      {{"--cycles", "0"}, "--cycles: not a positive whole number: '0'"},
      {{"--cycles", "2x"}, "--cycles: not a positive whole number: '2x'"},
      {{"--seconds", "0"}, "--seconds: not a positive number of seconds: '0'"},
      {{"--seconds", "0.000"}, "--seconds: not a positive number of seconds: '0.000'"},
      {{"--seconds", " 1"}, "--seconds: not a positive number of seconds: ' 1'"},
      {{"--seconds", "+1"}, "--seconds: not a positive number of seconds: '+1'"},
      {{"--seconds", "0x10"}, "--seconds: not a positive number of seconds: '0x10'"},
      {{"--seconds", "1e3"}, "--seconds: not a positive number of seconds: '1e3'"},
      {{"--seconds", "nan"}, "--seconds: not a positive number of seconds: 'nan'"},
      {{"--seconds", "1000000001"}, "--seconds: not a positive number of seconds: '1000000001'"},
      {{"--fault", "no-such-fault"}, "--fault: no-such-fault: unknown fault 'no-such-fault'"},
      {{"--fault", "icm-gone=+1"}, "--fault: icm-gone=+1: fault 'icm-gone': '+1' is not a time in seconds"},
      {{"--fault", "bus-busy=1:0.1", "--fault", "bus-busy=5:0.1"}, "--fault: bus-busy given twice"},
      {{"--fault", "icm-gone=1", "--fault", "bmp-absent", "--fault", "icm-gone=2"}, "--fault: icm-gone given twice"},
      {{"--fast"}, "--fast: needs --cycles or --seconds (it would never end)"},
      {{"--bogus"}, "unknown argument '--bogus' (see --help)"},
      {{"stray"}, "unknown argument 'stray' (see --help)"},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.outcome.kind, cli::Outcome::Kind::Bad) << c.error;
    EXPECT_EQ(p.outcome.text.rfind(c.error, 0), 0u) << p.outcome.text;
    EXPECT_EQ(p.outcome.text.find('\n'), std::string::npos) << p.outcome.text;
  }
}

// Each program's help ends with the exit statuses it can return, from the
// one table, and nothing another program returns.
TEST(CommonOptions, ExitStatusesFromOneTable) {
  const std::string sim = cli::exit_status_help(run::kSim), emu = cli::exit_status_help(run::kEmu);
  EXPECT_NE(sim.find("  3   the firmware entered its error stop"), std::string::npos) << sim;
  EXPECT_NE(emu.find("  3   the firmware entered its error stop"), std::string::npos) << emu;
  EXPECT_EQ(sim.find("  4 "), std::string::npos) << sim;
  EXPECT_NE(emu.find("  4   the firmware image cannot be loaded"), std::string::npos) << emu;
  EXPECT_NE(emu.find("  20  something the emulator does not model"), std::string::npos) << emu;
  // One meaning per status for each program.
  for (run::Program program : {run::kSim, run::kEmu, run::kMonitor}) {
    std::vector<int> seen;
    for (const run::ExitStatusEntry &e : run::kExitStatuses) {
      if ((e.programs & program) == 0) continue;
      EXPECT_EQ(std::count(seen.begin(), seen.end(), e.status), 0) << e.status << " twice";
      seen.push_back(e.status);
    }
  }
}

}  // namespace
