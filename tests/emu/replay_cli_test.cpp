// The user-visible proof that the image and the host build compute the same
// bytes: korvel-emu --record, then korvel-sim --replay of that recording,
// and the two consoles compared byte for byte (as cmp does). A replay that
// runs past the recording or reads a malformed one says so and fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using test_support::Child;

TEST(RecordThenReplay, TheHostBuildPrintsTheImagesBytesForTheTumbleScenario) {
  const std::string rec = test_support::temp_path("answers"), emu_out = test_support::temp_path("emu.out"),
                    sim_out = test_support::temp_path("sim.out"), err = test_support::temp_path("err");
  Child emu({{KORVEL_EMU, KORVEL_ELF, "--record", rec, "--fast", "--cycles", "210", "--scenario", "tumble", "--quiet"},
             emu_out,
             err});
  ASSERT_EQ(emu.wait(120s), 0) << test_support::read_file(err);
  Child sim({{KORVEL_SIM, "--replay", rec, "--fast", "--cycles", "210", "--scenario", "tumble"}, sim_out, err});
  ASSERT_EQ(sim.wait(120s), 0) << test_support::read_file(err);
  const std::string image = test_support::read_file(emu_out), host = test_support::read_file(sim_out);
  ASSERT_GT(image.size(), 60000u);
  EXPECT_TRUE(image == host) << "the consoles differ from byte "
                             << std::mismatch(image.begin(), image.end(), host.begin(), host.end()).first -
                                    image.begin();

  struct Bad {
    const char *what;
    std::vector<std::string> args;
    std::string message;
  };
  const std::string broken = test_support::temp_path("broken");
  std::ofstream(broken) << "# a recording\nS 68 00 1\nW 68 zz 1\n";
  const std::vector<Bad> bad = {
      {"past the end of the recording",
       {"--replay", rec, "--fast", "--cycles", "220", "--scenario", "tumble"},
       "past the end of the recording"},
      {"a malformed line", {"--replay", broken, "--fast", "--cycles", "1"}, broken + ":3: not a bus answer"},
      {"no such file", {"--replay", broken + ".none", "--fast", "--cycles", "1"}, "cannot read the bus recording"},
      {"one endless line", {"--replay", "/dev/zero", "--fast", "--cycles", "1"}, "/dev/zero:1: line too long"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.what);
    std::vector<std::string> argv = {KORVEL_SIM};
    argv.insert(argv.end(), b.args.begin(), b.args.end());
    Child run({argv, {}, err});
    EXPECT_EQ(run.wait(120s), 2);
    EXPECT_NE(test_support::read_file(err).find(b.message), std::string::npos) << test_support::read_file(err);
  }
}

}  // namespace
