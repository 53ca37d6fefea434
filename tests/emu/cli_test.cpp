// korvel-emu as a user runs it: console bytes on standard output, the stop
// on standard error, and the exit status of each kind of ending.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu_fixture.h"
#include "exit_status.h"
#include "faults.h"

namespace {

struct Result {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// A directory of this test process's own: other builds of these tests may
// run at the same time.
std::string temp_dir() {
  static const std::string dir = [] {
    std::string d = testing::TempDir() + "korvel-emu-cli-XXXXXX";
    if (mkdtemp(d.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return d + "/";
  }();
  return dir;
}

// A shell command line; its standard error (of the whole line) is kept.
Result shell(const std::string &line) {
  // One file per test: ctest runs the tests of this program in parallel.
  const std::string err_file = temp_dir() + testing::UnitTest::GetInstance()->current_test_info()->name() + ".err";
  const std::string cmd = "{ " + line + "; } 2>" + err_file;
  Result r{-1, {}, {}};
  std::FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (std::FILE *e = std::fopen(err_file.c_str(), "r")) {
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, e)) > 0;) r.err.append(buf, n);
    std::fclose(e);
  }
  return r;
}

Result run(const std::string &args) { return shell(std::string(KORVEL_EMU) + " " + args); }

TEST(KorvelEmuCommand, PrintsTheConsoleAndASummary) {
  REQUIRE_IMAGE();
  const Result r = run(std::string(emu_test::image_path()) + " --fast --cycles 2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Motion sersor is ICM-20948\nPressure sersor is BMP280\n", 0), 0u) << r.out.substr(0, 80);
  EXPECT_EQ(r.out.size() - r.out.rfind(" \r\n"), 3u);  // ends with the last report line
  EXPECT_NE(r.err.find("2 reports complete"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stack high-water"), std::string::npos) << r.err;
}

// The summary says whether the engine's store path is the fast one, and why
// not when it is not.
TEST(KorvelEmuCommand, SummarySaysWhetherTheStorePathIsFast) {
  REQUIRE_IMAGE();
  const std::string args = std::string(emu_test::image_path()) + " --fast --cycles 1 --no-console";
  Result r = shell("KORVEL_EMU_STORE_FIX=off " + std::string(KORVEL_EMU) + " " + args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("store path: the engine's own (every store to SRAM checked for translated code): turned off "
                       "by KORVEL_EMU_STORE_FIX=off\n"),
            std::string::npos)
      << r.err;
  r = shell("env -u KORVEL_EMU_STORE_FIX " + std::string(KORVEL_EMU) + " " + args);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string &unsupported = emu::StorePath::engine_unsupported();
  const std::string expected = unsupported.empty() ? "store path: fast (" : "store path: the engine's own";
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
  if (!unsupported.empty()) {
    EXPECT_NE(r.err.find(unsupported), std::string::npos) << r.err;
  }
}

TEST(KorvelEmuCommand, ExitStatusTellsHowTheRunEnded) {
  REQUIRE_IMAGE();
  const std::string elf = emu_test::image_path();
  Result r = run(elf + " --fast --seconds 5 --fault hse-fails --quiet");
  EXPECT_EQ(r.status, 3);  // the same status as korvel-sim's
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("error stop, interrupts disabled"), std::string::npos) << r.err;

  r = run(elf + " --fast --no-such-option");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << r.err;

  r = run(elf + " --fast");  // would never end
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--fast: needs --cycles or --seconds"), std::string::npos) << r.err;

  r = run("no-such-dir/Korvel.elf --fast --cycles 1");
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("no-such-dir/Korvel.elf"), std::string::npos) << r.err;
}

// The help names every option, fault and exit status the emulator can end with.
TEST(KorvelEmuCommand, HelpListsOptionsFaultsAndExitStatuses) {
  const Result r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char *text :
       {"Usage: korvel-emu [options] [Korvel.elf]", "--scenario", "--seed", "--cycles", "--seconds", "--fast",
        "--fault", "--trace", "--record", "--profile", "--quiet", "--no-console", "--help"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  for (const sim::FaultEntry &f : sim::fault_table()) {
    const std::string fault = std::string("\n  ") + f.name + (*f.args ? std::string("=") + f.args : "") + " ";
    EXPECT_NE(r.out.find(fault), std::string::npos) << fault;
  }
  for (const run::ExitStatusEntry &e : run::kExitStatuses) {
    if ((e.programs & run::kEmu) == 0) continue;
    EXPECT_NE(r.out.find(std::to_string(e.status) + (e.status < 10 ? "   " : "  ") + e.meaning), std::string::npos)
        << e.status;
  }
}

TEST(KorvelEmuCommand, RecordsTheBusAndTracesIt) {
  REQUIRE_IMAGE();
  const std::string rec = temp_dir() + "korvel_cli.answers", trace = temp_dir() + "korvel_cli.trace";
  const Result r =
      run(std::string(emu_test::image_path()) + " --fast --cycles 1 --quiet --record " + rec + " --trace " + trace);
  ASSERT_EQ(r.status, 0) << r.err;
  const sim::BusRecording answers = sim::BusRecording::load(rec);
  EXPECT_GT(answers.answers().size(), 100u);
  EXPECT_EQ(answers.answers().front().kind, sim::BusEvent::Kind::Start);
  EXPECT_GT(std::filesystem::file_size(trace), 1000u);
}

// Outputs: a closed standard output is not taken by a file, a failed write
// has its own status and names the file, a bad path costs nothing, and a
// reader that goes away is an ordinary end.
TEST(KorvelEmuCommand, OutputsGoWhereAskedOrTheRunSaysItFailed) {
  REQUIRE_IMAGE();
  const std::string elf = emu_test::image_path(), dir = temp_dir();
  const std::string trace = dir + "korvel_cli_closed.trace";
  Result r = run(elf + " --fast --cycles 1 --quiet --trace " + trace + " >&-");
  EXPECT_EQ(r.status, 0) << r.err;
  r = run(elf + " --fast --cycles 1 --no-console");
  EXPECT_NE(r.err.find(" real time), 1 report\n"), std::string::npos) << r.err;
  std::ifstream in(trace);
  const std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(t.find("sersor"), std::string::npos);
  EXPECT_NE(t.find(" start 0x68 W ack\n"), std::string::npos);

  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  for (const Case &c : std::vector<Case>{
           {" --fast --cycles 2 --quiet >/dev/full", 5, "cannot write standard output: No space left on device"},
           {" --fast --cycles 2 --quiet --trace /dev/full", 5, "cannot write the trace file '/dev/full'"},
           {" --fast --cycles 2 --quiet --record /dev/full", 5, "cannot write the recording file '/dev/full'"},
           {" --fast --cycles 2 --quiet --record " + dir + "no-such-dir/r", 2, "cannot write the recording file"},
       }) {
    r = run(elf + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }

  const std::string status_file = dir + "korvel_cli_pipe.status";
  r = shell(std::string("{ ") + KORVEL_EMU + " " + elf + " --fast --cycles 100000 --quiet; echo $? >" + status_file +
            "; } | head -c 100");
  EXPECT_EQ(r.out.size(), 100u);
  EXPECT_EQ(r.err, "");
  std::ifstream st(status_file);
  int status = -1;
  st >> status;
  EXPECT_EQ(status, 0);
}

// A recording or a waveform that cannot be written ends the run there, not
// at its limit: both are written as the run goes (a full disk after a few
// simulated seconds; /dev/full at the first buffer).
TEST(KorvelEmuCommand, AFailedWriteEndsTheRunThere) {
  REQUIRE_IMAGE();
  const std::string elf = emu_test::image_path();
  for (const std::string output : {"--record", "--vcd"}) {
    const Result r = run(elf + " --fast --seconds 600 " + output + " /dev/full");
    EXPECT_EQ(r.status, 5) << output << ": " << r.err;
    EXPECT_NE(r.err.find("'/dev/full': No space left on device"), std::string::npos) << r.err;
    const size_t at = r.err.find(" s simulated");
    ASSERT_NE(at, std::string::npos) << r.err;
    const double simulated = std::stod(r.err.substr(r.err.rfind(' ', at - 1) + 1));
    EXPECT_LT(simulated, 30.0) << output << ": the run went on after the failed write\n" << r.err;
  }
}

// SIGINT, SIGTERM and SIGHUP end a run like a limit: status 0, the recording
// written, the trace's last line whole, the summary printed.
TEST(KorvelEmuCommand, StopSignalsEndTheRunLikeALimit) {
  REQUIRE_IMAGE();
  const std::string elf = emu_test::image_path(), dir = temp_dir();
  for (const char *sig : {"INT", "TERM", "HUP"}) {
    const std::string rec = dir + "korvel_cli_signal.answers", trace = dir + "korvel_cli_signal.trace";
    std::remove(rec.c_str());
    const Result r = shell(std::string(KORVEL_EMU) + " " + elf + " --record " + rec + " --trace " + trace +
                           " >/dev/null & p=$!; sleep 1; kill -" + sig + " $p; wait $p");
    EXPECT_EQ(r.status, 0) << sig << ": " << r.err;
    EXPECT_NE(r.err.find("stack high-water"), std::string::npos) << r.err;
    EXPECT_GT(sim::BusRecording::load(rec).answers().size(), 100u) << sig;
    std::ifstream in(trace);
    const std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(t.empty()) << sig;
    EXPECT_EQ(t.back(), '\n') << sig;
  }
}

// A report limit the run can never reach ends it with its own status.
TEST(KorvelEmuCommand, AStuckConsoleEndsARunWithACycleLimit) {
  REQUIRE_IMAGE();
  const Result r = run(std::string(emu_test::image_path()) + " --fast --cycles 3 --fault uart-stuck --quiet");
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_NE(r.err.find("no report completed in 60 s of simulated time"), std::string::npos) << r.err;
}

}  // namespace
