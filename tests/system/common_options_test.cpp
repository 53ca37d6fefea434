// The options korvel-sim and korvel-emu share: what each takes, where parsing
// goes on, and what a bad value says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common_options.h"

namespace {

struct Parsed {
  bool taken;
  size_t next;  // index after the call
  std::string error;
  cli::CommonOptions options;
};

Parsed parse(const std::vector<std::string> &args) {
  Parsed p{false, 0, "not called", {}};
  p.taken = cli::parse_common_option(args, p.next, p.options, p.error);
  return p;
}

TEST(CommonOptions, TakesTheOptionAndItsValue) {
  Parsed p = parse({"--scenario", "tilt", "--csv"});
  EXPECT_TRUE(p.taken);
  EXPECT_EQ(p.next, 1u);  // on the value: the caller's loop steps past it
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.options.board.scenario, "tilt");

  p = parse({"--fast", "5"});
  EXPECT_TRUE(p.taken && p.options.fast);
  EXPECT_EQ(p.next, 0u);
  EXPECT_TRUE(parse({"-h"}).options.help);

  EXPECT_EQ(parse({"--seed", "18446744073709551615"}).options.board.seed, 18446744073709551615u);
  EXPECT_EQ(parse({"--cycles", "3"}).options.cycles, 3u);
  EXPECT_DOUBLE_EQ(parse({"--seconds", "2.5"}).options.seconds, 2.5);
  EXPECT_TRUE(parse({"--fault", "bmp-absent"}).options.board.faults.bmp_absent);
  EXPECT_EQ(parse({"--trace", "bus.txt"}).options.trace, "bus.txt");
}

TEST(CommonOptions, LeavesOtherArgumentsAlone) {
  for (const char *arg : {"--csv", "--record", "--quiet", "Korvel.elf", "--scenarios", "-"}) {
    Parsed p = parse({arg, "x"});
    EXPECT_FALSE(p.taken) << arg;
    EXPECT_EQ(p.next, 0u) << arg;
    EXPECT_EQ(p.options.board.scenario, "still") << arg;
  }
}

TEST(CommonOptions, BadValuesAreNamed) {
  struct Case {
    const char *option;
    const char *value;  // nullptr: the option ends the command line
    const char *error;
  };
  const Case cases[] = {
      {"--seed", nullptr, "option --seed needs a value"},
      {"--trace", nullptr, "option --trace needs a value"},
      {"--scenario", "", "--scenario needs a name or a file"},
      {"--trace", "", "--trace needs a file name"},
      {"--seed", "-1", "--seed: not a whole number: '-1'"},
      {"--seed", "18446744073709551616", "--seed: not a whole number: '18446744073709551616'"},
      {"--cycles", "0", "--cycles: not a positive whole number: '0'"},
      {"--cycles", "2x", "--cycles: not a positive whole number: '2x'"},
      {"--seconds", "0", "--seconds: not a positive number of seconds: '0'"},
      {"--seconds", "nan", "--seconds: not a positive number of seconds: 'nan'"},
      {"--seconds", "1e9", "--seconds: not a positive number of seconds: '1e9'"},
      {"--seconds", "1 ", "--seconds: not a positive number of seconds: '1 '"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args{c.option};
    if (c.value != nullptr) args.emplace_back(c.value);
    Parsed p = parse(args);
    EXPECT_TRUE(p.taken) << c.option;
    EXPECT_EQ(p.error, c.error);
  }
  Parsed p = parse({"--fault", "no-such-fault"});
  EXPECT_EQ(p.error.rfind("--fault no-such-fault: ", 0), 0u) << p.error;
}

// The --seconds limit in nanoseconds: none, ordinary, and one too small to
// count in nanoseconds, which must still stop the run rather than mean "none".
TEST(CommonOptions, TimeLimitInNanoseconds) {
  cli::CommonOptions o;
  EXPECT_EQ(cli::time_limit(o), 0u);
  o.seconds = 2.5;
  EXPECT_EQ(cli::time_limit(o), 2'500'000'000u);
  o.seconds = 1e-12;
  EXPECT_EQ(cli::time_limit(o), 1u);
}

}  // namespace
