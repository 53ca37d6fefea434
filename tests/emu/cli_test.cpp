// korvel-emu as a user runs it: console bytes on standard output, the stop
// on standard error, and the exit status of each kind of ending.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "emu_fixture.h"
#include "exit_status.h"

namespace {

struct Result {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

Result run(const std::string &args) {
  // One file per test: ctest runs the tests of this program in parallel.
  const std::string err_file =
      testing::TempDir() + "korvel_emu_" + testing::UnitTest::GetInstance()->current_test_info()->name() + ".err";
  const std::string cmd = std::string(KORVEL_EMU) + " " + args + " 2>" + err_file;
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

TEST(KorvelEmuCommand, PrintsTheConsoleAndASummary) {
  REQUIRE_IMAGE();
  const Result r = run(std::string(emu_test::image_path()) + " --fast --cycles 2");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Motion sersor is ICM-20948\nPressure sersor is BMP280\n", 0), 0u) << r.out.substr(0, 80);
  EXPECT_EQ(r.out.size() - r.out.rfind(" \r\n"), 3u);  // ends with the last report line
  EXPECT_NE(r.err.find("2 reports complete"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("stack high-water"), std::string::npos) << r.err;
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
  for (const char *text : {"Usage: korvel-emu [options] [Korvel.elf]", "--scenario", "--seed", "--cycles",
                           "--seconds", "--fast", "--fault", "--trace", "--record", "--profile", "--quiet",
                           "--no-console", "--help", "hse-fails", "uart-stuck", "bus-busy=T:D"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  for (const cli::ExitStatusEntry &e : cli::kExitStatuses) {
    if ((e.programs & cli::kEmu) == 0) continue;
    EXPECT_NE(r.out.find(std::to_string(e.status) + (e.status < 10 ? "   " : "  ") + e.meaning), std::string::npos)
        << e.status;
  }
}

TEST(KorvelEmuCommand, RecordsTheBusAndTracesIt) {
  REQUIRE_IMAGE();
  const std::string rec = testing::TempDir() + "korvel_cli.answers", trace = testing::TempDir() + "korvel_cli.trace";
  const Result r = run(std::string(emu_test::image_path()) + " --fast --cycles 1 --quiet --record " + rec +
                       " --trace " + trace);
  ASSERT_EQ(r.status, 0) << r.err;
  const emu::Recording answers = emu::Recording::load(rec);
  EXPECT_GT(answers.answers().size(), 100u);
  EXPECT_EQ(answers.answers().front().kind, emu::BusAnswer::Kind::Start);
  EXPECT_GT(std::filesystem::file_size(trace), 1000u);
}

}  // namespace
