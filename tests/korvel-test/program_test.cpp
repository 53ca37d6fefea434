// korvel-test as a user runs it: its lines and statuses, bad files, seeds,
// shards, JUnit, artifacts, the watchdog, and a real board read through a
// pseudo-terminal that the host build's korvel-sim feeds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using test_support::Child;

struct Result {
  int status = -1;
  std::string out, err;
};

Result run(std::vector<std::string> args, std::chrono::seconds timeout = 120s) {
  args.insert(args.begin(), KORVEL_TEST_PATH);
  const std::string out = test_support::temp_path("out"), err = test_support::temp_path("err");
  Child c({args, out, err});
  Result r;
  r.status = c.wait(timeout).value_or(-1);
  r.out = test_support::read_file(out);
  r.err = test_support::read_file(err);
  return r;
}

std::string write(const std::string &name, const std::string &text) {
  const std::string path = test_support::temp_path(name);
  std::ofstream(path) << text;
  return path;
}

const std::string kBoard = KORVEL_BOARD_TESTS;

std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// One bad file among good ones: its FILE:LINE: problem, status 2, and no test runs.
TEST(KorvelTest, ABadFileStopsEverythingBeforeItRuns) {
  const std::string bad = write("bad.yaml", "name: x\nsteps:\n  - delay: 2\n");
  const Result r = run({kBoard + "/detection.yaml", bad});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, bad + ":3: bad duration for delay '2' (a number with ms or s, as 250ms or 2.5s)\n");
  EXPECT_EQ(run({"--board", "moon", bad}).status, 2);
  EXPECT_EQ(run({"--shard", "3/2", bad}).status, 2);
  EXPECT_EQ(run({test_support::temp_path("none.yaml")}).status, 2);
  // An output that cannot be written is found before any test runs.
  const Result junit = run({"--junit", "/nonexistent/junit.xml", kBoard + "/detection.yaml"});
  EXPECT_EQ(junit.status, 2);
  EXPECT_EQ(junit.out, "");
  EXPECT_EQ(junit.err, "korvel-test: cannot write /nonexistent/junit.xml\n");
}

// The expected failure: the failing step, its line, what was expected, the
// last report and the truth; the closing line; status 1; JUnit naming the step.
TEST(KorvelTest, AFailureShowsTheStepAndTheBoardAndGoesIntoJunit) {
  const std::string junit = test_support::temp_path("junit.xml"), art = test_support::temp_path("art");
  const Result r = run({kBoard + "/must-fail/late-roll.yaml", kBoard + "/detection.yaml", "--junit", junit,
                        "--artifacts", art});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<std::string> fails = lines_starting(r.out, "FAIL  ");
  ASSERT_EQ(fails.size(), 1u) << r.out;
  EXPECT_NE(fails[0].find("late-roll.yaml:1: the filter cannot follow a roll in two seconds (seed 1)  board "),
            std::string::npos);
  for (const char *text : {"      line 6: expect-report: {roll: 60 +- 0.5, within: 2s}\n",
                           "      expected a report with roll 60 +- 0.5 within 2.000 s\n", "      last report (",
                           "      truth at ", "roll 60.00", "\nPASS  "})
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  EXPECT_NE(r.out.find("\n1 passed, 1 failed, 0 skipped\n"), std::string::npos) << r.out;

  const std::string xml = test_support::read_file(junit);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"korvel-test\" tests=\"2\" "
                      "failures=\"1\" errors=\"0\" skipped=\"0\"",
                      0),
            0u)
      << xml;
  EXPECT_NE(xml.find("<failure message=\"line 6: expect-report: {roll: 60 +- 0.5, within: 2s}: no report matched"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<testcase name=\"both sensors are found and the reports begin (seed 1)\""), std::string::npos);
  // The failed test's artifacts: its console, reports with truth, bus trace.
  std::vector<std::filesystem::path> folders;
  for (const auto &e : std::filesystem::directory_iterator(art)) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_NE(test_support::read_file(folders[0] / "console.txt").find("Pressure sersor is BMP280"), std::string::npos);
  EXPECT_NE(test_support::read_file(folders[0] / "reports.csv").find("\n"), std::string::npos);
  EXPECT_NE(test_support::read_file(folders[0] / "bus-trace.txt").find("start 0x68 W ack"), std::string::npos);
}

// A fault due in the firmware's pause between reports begins within 10 ms
// of its board time: the bus trace shows the line held from then.
TEST(KorvelTest, AStepActsAtItsBoardTime) {
  const std::string f = write("at.yaml", R"(name: a fault at its time
timeout: 10s
steps:
  - wait-reports: 5
  - delay: 1234ms
  - fault: bus-busy=0.3
  - wait-serial: {text: "never", within: 1s}
)");
  const std::string art = test_support::temp_path("at-art");
  const Result r = run({f, "--artifacts", art});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  std::filesystem::path folder;
  for (const auto &e : std::filesystem::directory_iterator(art)) folder = e.path();
  const std::string trace = test_support::read_file(folder / "bus-trace.txt");
  const size_t held = trace.find(" sda   held low");
  ASSERT_NE(held, std::string::npos);
  const double held_s = std::stod(trace.substr(trace.rfind('\n', held) + 1));
  // The fifth report's end: the second column of the CSV's sixth line.
  std::istringstream csv(test_support::read_file(folder / "reports.csv"));
  std::string row;
  for (int i = 0; i < 6; ++i) std::getline(csv, row);
  const double fifth_end_s = std::stod(row.substr(row.find(',') + 1));
  EXPECT_GE(held_s, fifth_end_s + 1.234);
  EXPECT_LE(held_s, fifth_end_s + 1.234 + 0.010);
}

// Same file, same seed, same verdict and board time, whatever -j; a seed
// sweep runs each test once per seed.
TEST(KorvelTest, VerdictsAreTheSameOnEveryRunAndSeedsSweep) {
  const Result one = run({"-j", "1", kBoard});
  const Result many = run({"-j", "4", kBoard});
  ASSERT_EQ(one.status, 1) << one.out << one.err;  // the files that must fail fail
  auto board_times = [](const std::string &out) {
    std::string kept;
    for (const std::string &l : lines_starting(out, "")) kept += l.substr(0, l.find("  wall")) + "\n";
    return kept;
  };
  EXPECT_EQ(board_times(one.out), board_times(many.out));
  const Result sweep = run({"--seeds", "4..6", kBoard + "/climb.yaml"});
  EXPECT_EQ(sweep.status, 0) << sweep.out;
  for (const char *seed : {"(seed 4)", "(seed 5)", "(seed 6)"}) EXPECT_NE(sweep.out.find(seed), std::string::npos);
  EXPECT_NE(sweep.out.find("3 passed, 0 failed, 0 skipped"), std::string::npos);
}

// The shards are disjoint and together hold every file.
TEST(KorvelTest, ShardsSplitTheFilesWithoutOverlap) {
  std::multiset<std::string> seen;
  for (const char *shard : {"1/3", "2/3", "3/3"}) {
    const Result r = run({"--list", "--shard", shard, kBoard});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &l : lines_starting(r.out, kBoard)) seen.insert(l);
  }
  const Result all = run({"--list", kBoard});
  const std::vector<std::string> every = lines_starting(all.out, kBoard);
  EXPECT_EQ(seen, std::multiset<std::string>(every.begin(), every.end()));
  EXPECT_GT(every.size(), 12u);
}

// Tests that are not for this board are skipped, and said so.
TEST(KorvelTest, ATestForOtherBoardsIsSkipped) {
  const std::string f =
      write("boards.yaml", "name: on a real board only\nboards: [serial]\nsteps:\n  - wait-reports: 1\n");
  const Result r = run({f});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("SKIP  " + f + ":1: on a real board only"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not on the host board (boards: serial)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 passed, 0 failed, 1 skipped"), std::string::npos);
}

// A board that does not finish in wall-clock time is ended with its own verdict.
TEST(KorvelTest, TheWatchdogEndsAHungBoard) {
  const std::string f = write("long.yaml", "name: long\ntimeout: 100000s\nsteps:\n  - wait-serial: never\n");
  const Result r = run({"--watchdog", "0.5", f});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR " + f + ":1: long"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the wall-clock watchdog ended it"), std::string::npos) << r.out;
}

// On the emulated board a failed test's artifacts also hold the pins (SCL,
// SDA, TX) of its last five seconds as a VCD.
TEST(KorvelTest, TheEmulatedBoardsArtifactsHoldTheLastSecondsPins) {
  const std::string art = test_support::temp_path("emu-art");
  const Result r = run({"--board", "emulator", "--elf", KORVEL_ELF, kBoard + "/must-fail/late-roll.yaml",
                        kBoard + "/detection.yaml", "--artifacts", art});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  std::vector<std::filesystem::path> folders;
  for (const auto &e : std::filesystem::directory_iterator(art)) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u) << "the test that passed leaves no folder";
  const std::string vcd = test_support::read_file(folders[0] / "last-seconds.vcd");
  for (const char *text : {"$var wire 1 ! SCL $end", "$var wire 1 \" SDA $end", "$var wire 1 # TX $end"})
    EXPECT_NE(vcd.find(text), std::string::npos) << text;
  // The dump begins five seconds before the failure (about 5.8 s of board time).
  const size_t first = vcd.find("\n#");
  ASSERT_NE(first, std::string::npos);
  const double from_s = std::stod(vcd.substr(first + 2)) / 1e9;
  EXPECT_GT(from_s, 0.5);
  EXPECT_LT(from_s, 1.5);
  EXPECT_NE(vcd.find("0#"), std::string::npos) << "TX never moved";
}

// The emulated board with an image that is not one: status 4, nothing runs.
TEST(KorvelTest, ABadImageIsStatusFour) {
  const std::string elf = write("not.elf", "not an image");
  const Result r = run({"--board", "emulator", "--elf", elf, kBoard + "/detection.yaml"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_EQ(r.out, "");
}

// A real board: the host build's console on a pseudo-terminal, read as a
// serial port. The world's steps are skipped with their reason, the rest
// runs in real time, and a test with nothing left is skipped.
TEST(KorvelTest, ARealBoardThroughAPseudoTerminal) {
  const std::string link = test_support::temp_path("tty"), err = test_support::temp_path("sim.err");
  std::filesystem::remove(link);
  Child sim({{KORVEL_SIM_PATH, "--console", "pty", "--console-link", link, "--console-wait", "--seconds", "30"},
             {},
             err});
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::is_symlink(link); }, 10s))
      << test_support::read_file(err);
  const std::string f = write("serial.yaml", R"(name: a real board starts and reports
world: {seed: 4}
timeout: 20s
steps:
  - wait-serial: "Motion sersor is ICM-20948"
  - wait-serial: "Pressure sersor is BMP280"
  - set-world: {roll: 30}
  - wait-reports: 3
  - expect-report: {accel-z: 16000..16800, within: 2s}
---
name: only the world
steps:
  - expect-truth: {roll: 1, for: 1s}
)");
  const Result r = run({"--board", "serial:" + link, f}, 60s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("PASS  " + f + ":1: a real board starts and reports"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("line 2: world: skipped"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("line 7: set-world: {roll: 30}: skipped: needs the simulated world"), std::string::npos);
  EXPECT_NE(r.out.find("SKIP  " + f + ":11: only the world"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 passed, 0 failed, 1 skipped"), std::string::npos) << r.out;
  sim.signal(SIGTERM);
  sim.wait(10s);
}

// A board already running: what it printed before the test began is not
// matched, so the detection lines are not seen again.
TEST(KorvelTest, ARealBoardsEarlierOutputIsNotMatched) {
  const std::string link = test_support::temp_path("tty2"), err = test_support::temp_path("sim2.err");
  std::filesystem::remove(link);
  Child sim({{KORVEL_SIM_PATH, "--console", "pty", "--console-link", link, "--seconds", "30"}, {}, err});
  ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::is_symlink(link); }, 10s));
  std::this_thread::sleep_for(1500ms);  // the detection lines are long gone
  const std::string f = write("late.yaml",
                              "name: late\ntimeout: 3s\nsteps:\n  - wait-serial: \"Motion sersor\"\n---\n"
                              "name: reports\ntimeout: 5s\nsteps:\n  - wait-reports: 2\n");
  const Result r = run({"--board", "serial:" + link, f}, 60s);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("FAIL  " + f + ":1: late"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PASS  " + f + ":6: reports"), std::string::npos) << r.out;
  sim.signal(SIGTERM);
  sim.wait(10s);
}

}  // namespace
