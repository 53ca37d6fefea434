// korvel-monitor as a user runs it: the board check over korvel-sim's console
// (paced to real time, through a pipe) for every fault that shows on the
// console, a pseudo-terminal as the source, the CSV log, the limits, Ctrl-C
// and the exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "console_report.h"
#include "report_period.h"
#include "process.h"

namespace {

using monitor_test::Child;
using monitor_test::Pipeline;
using monitor_test::verdicts;

const std::string kMonitor = KORVEL_MONITOR_PATH;
const std::string kSim = KORVEL_SIM_PATH;

struct FaultCase {
  std::vector<std::string> sim_args;
  std::map<std::string, std::string> not_pass;  // checks that do not pass, and their verdict
  std::string part;                             // the part the advice names
};

// Every check passes but those listed.
const std::vector<std::string> kChecks = {"console",  "detection",    "format",   "period",      "acceleration",
                                          "rotation", "magnetometer", "pressure", "temperature", "altitude"};

TEST(MonitorCheck, VerdictsForEveryFaultOnTheSimulatedBoard) {
  // 12 s: the slowest boards (a magnetometer that never answers, 0.56 s a
  // report) need 16 reports before the averaged altitude has settled.
  constexpr double kCheckS = 12;
  const FaultCase cases[] = {
      {{}, {}, ""},
      {{"--fault", "mag-strict"}, {{"period", "FAIL"}, {"magnetometer", "FAIL"}}, "magnetometer"},
      {{"--fault", "mag-never-ready"}, {{"period", "FAIL"}, {"magnetometer", "FAIL"}}, "magnetometer"},
      {{"--fault", "mag-absent"}, {{"period", "FAIL"}, {"magnetometer", "FAIL"}}, "magnetometer"},
      {{"--fault", "icm-absent"},
       {{"detection", "FAIL"},
        {"period", "FAIL"},
        {"acceleration", "FAIL"},
        {"rotation", "FAIL"},
        {"magnetometer", "FAIL"}},
       "motion sensor"},
      {{"--fault", "bmp-absent"},
       {{"detection", "FAIL"}, {"pressure", "FAIL"}, {"temperature", "FAIL"}, {"altitude", "FAIL"}},
       "pressure sensor"},
      {{"--fault", "icm-gone=3"},
       {{"period", "FAIL"}, {"acceleration", "FAIL"}, {"rotation", "FAIL"}, {"magnetometer", "FAIL"}},
       "motion sensor"},
      {{"--fault", "bmp-gone=3"},
       {{"pressure", "FAIL"}, {"temperature", "FAIL"}, {"altitude", "FAIL"}},
       "pressure sensor"},
      {{"--fault", "bmp-bad-cal"},
       {{"pressure", "FAIL"}, {"temperature", "FAIL"}, {"altitude", "FAIL"}},
       "pressure sensor"},
      {{"--scenario", KORVEL_MONITOR_TEST_DIR "/turn_at_3s.scn"}, {{"rotation", "WARN"}}, ""},
  };
  // All boards at once: each check takes its twelve seconds of real time.
  std::vector<Pipeline> runs;
  for (const FaultCase &c : cases) {
    std::vector<std::string> sim = {kSim, "--seconds", "14"};
    sim.insert(sim.end(), c.sim_args.begin(), c.sim_args.end());
    runs.push_back(monitor_test::start_pipeline(sim, {kMonitor, "--check", std::to_string(kCheckS), "-"}));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const FaultCase &c = cases[i];
    std::string label = c.sim_args.empty() ? "healthy" : c.sim_args.back();
    std::string table = monitor_test::read_all(runs[i].consumer.out, 60);
    int status = monitor_test::wait_for(runs[i].consumer, 10);
    monitor_test::end_pipeline(runs[i]);
    std::map<std::string, std::string> seen = verdicts(table);
    for (const std::string &check : kChecks) {
      auto want = c.not_pass.find(check);
      EXPECT_EQ(seen[check], want == c.not_pass.end() ? "PASS" : want->second) << label << ": " << check << "\n"
                                                                               << table;
    }
    bool fails = false;
    for (const auto &[check, verdict] : c.not_pass) fails = fails || verdict == "FAIL";
    EXPECT_EQ(status, fails ? 1 : 0) << label;
    if (!c.part.empty()) {
      EXPECT_NE(table.find(c.part), std::string::npos) << label << "\n" << table;
    }
  }
}

// A console that sends nothing: one FAIL, "no data", naming the console.
TEST(MonitorCheck, NothingArrivingIsNoData) {
  Pipeline p =
      monitor_test::start_pipeline({kSim, "--seconds", "4", "--fault", "uart-stuck"}, {kMonitor, "--check", "3", "-"});
  std::string table = monitor_test::read_all(p.consumer.out, 30);
  EXPECT_EQ(monitor_test::wait_for(p.consumer, 10), 1);
  monitor_test::end_pipeline(p);
  EXPECT_EQ(verdicts(table), (std::map<std::string, std::string>{{"console", "FAIL"}})) << table;
  EXPECT_NE(table.find("no data"), std::string::npos) << table;
  EXPECT_NE(table.find("console"), std::string::npos);
}

// A pseudo-terminal (refused by the serial library) is read raw: CR stays CR,
// and the period is measured from the bytes as they arrive.
TEST(MonitorCheck, APseudoTerminalIsReadRaw) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::string slave = ::ptsname(master);
  // The console of 40 reports, sent at the board's pace.
  Child sim = monitor_test::start({kSim, "--fast", "--cycles", "40"});
  std::string console = monitor_test::read_all(sim.out, 30);
  monitor_test::wait_for(sim, 10);
  console::Parsed parsed = console::parse(console);
  ASSERT_EQ(parsed.reports.size(), 40u);

  Child mon = monitor_test::start({kMonitor, "--check", "5", slave});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // until it has set the terminal up
  size_t head_end = parsed.reports[0].begin;
  ASSERT_EQ(::write(master, console.data(), head_end), static_cast<ssize_t>(head_end));
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < parsed.reports.size(); ++i) {
    std::string_view text = parsed.reports[i].text;
    std::this_thread::sleep_until(t0 + std::chrono::duration<double>(console::kStillReportPeriodS * static_cast<double>(i)));
    if (std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(4500)) break;
    ASSERT_EQ(::write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string table = monitor_test::read_all(mon.out, 20);
  EXPECT_EQ(monitor_test::wait_for(mon, 10), 0) << table;
  ::close(master);
  std::map<std::string, std::string> seen = verdicts(table);
  for (const char *check : {"detection", "format", "period", "magnetometer"})
    EXPECT_EQ(seen[check], "PASS") << check << "\n" << table;
}

// picocom on the same pseudo-terminal (with a terminal of its own): the
// monitor names it, reads for its whole time although picocom takes bytes
// first, and leaves the terminal's settings as it found them.
TEST(MonitorCheck, ATerminalAnotherProgramAlsoReads) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  int own = ::posix_openpt(O_RDWR | O_NOCTTY);  // picocom's own terminal
  ASSERT_GE(own, 0);
  ASSERT_EQ(::grantpt(own), 0);
  ASSERT_EQ(::unlockpt(own), 0);
  int own_side = ::open(::ptsname(own), O_RDWR | O_NOCTTY);
  ::fcntl(own, F_SETFL, O_NONBLOCK);
  // In a session of its own: on SIGTERM picocom ends its whole process group.
  Child picocom = monitor_test::start({"/usr/bin/setsid", "/usr/bin/picocom", "-q", "-b", "115200", slave}, own_side,
                                      false, own_side);
  ::close(own_side);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // until picocom has set the terminal up
  termios before{};
  ASSERT_EQ(::tcgetattr(master, &before), 0);

  Child sim = monitor_test::start({kSim, "--fast", "--cycles", "30"});
  std::string console = monitor_test::read_all(sim.out, 30);
  monitor_test::wait_for(sim, 10);
  Child mon = monitor_test::start({kMonitor, "--check", "3", slave});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  // Small pieces, often: both readers wake for each, one of them finds nothing.
  for (size_t at = 0; at < console.size() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3); at += 20) {
    std::string_view piece = std::string_view(console).substr(at, 20);
    ASSERT_EQ(::write(master, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    char drain[4096];  // what picocom shows on its terminal
    while (::read(own, drain, sizeof drain) > 0) {
    }
  }
  std::string table = monitor_test::read_all(mon.out, 20);
  std::string err = monitor_test::read_all(mon.err, 5);
  monitor_test::wait_for(mon, 10);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_NE(err.find("is also open in picocom (pid " + std::to_string(picocom.pid) + ")"), std::string::npos) << err;
  EXPECT_GT(took, 2.5) << table;
  EXPECT_EQ(table.find("no data"), std::string::npos) << table;
  EXPECT_EQ(verdicts(table)["port"], "WARN") << table;
  EXPECT_NE(table.find("in 3.0 s"), std::string::npos) << table;
  termios after{};
  ASSERT_EQ(::tcgetattr(master, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
  ::kill(picocom.pid, SIGTERM);
  monitor_test::wait_for(picocom, 10);
  ::close(own);
  ::close(master);
}

// On a terminal the monitor keeps its view in place (cursor up, line erased)
// instead of a line per report; into a pipe it writes one line per report.
TEST(MonitorCli, ALiveViewOnATerminal) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  Child sim = monitor_test::start({kSim, "--fast", "--cycles", "12"});
  Child mon = monitor_test::start({kMonitor, "-"}, sim.out, false, slave);
  ::close(slave);
  std::string view = monitor_test::read_until(master, "report 12 ", 20);
  EXPECT_EQ(monitor_test::wait_for(mon, 10), 0);
  monitor_test::wait_for(sim, 10);
  ::close(master);
  EXPECT_NE(view.find("\x1b[4A"), std::string::npos) << "the view is not redrawn in place";
  EXPECT_NE(view.find("report 12 "), std::string::npos) << view;
  EXPECT_NE(view.find("motion sensor ICM-20948  pressure sensor BMP280"), std::string::npos) << view;
  EXPECT_EQ(view.find("period    - ms  roll"), std::string::npos) << "lines instead of the view";
}

std::string temp_path(const char *name) {
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/korvel-monitor-test-" + std::to_string(::getpid()) + "-" + name;
}

std::vector<std::string> lines_of(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Ctrl-C ends the monitor cleanly with every CSV row complete; --seconds ends
// it by itself; the CSV's columns are korvel-sim's where the meaning is the same.
TEST(MonitorCli, CsvCompleteAfterCtrlCAndAfterTheLimit) {
  const std::string csv_int = temp_path("int.csv"), csv_limit = temp_path("limit.csv");
  Pipeline interrupted = monitor_test::start_pipeline({kSim, "--seconds", "30"}, {kMonitor, "--csv", csv_int, "-"});
  Pipeline limited =
      monitor_test::start_pipeline({kSim, "--seconds", "30"}, {kMonitor, "--seconds", "2", "--csv", csv_limit, "-"});
  // Five reports through, then Ctrl-C in the middle of the run.
  std::string lines;
  const auto report_lines = [&lines] {
    size_t n = 0;
    for (size_t at = 0; (at = lines.find(" s  period ", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (report_lines() < 5 && std::chrono::steady_clock::now() < give_up) {
    const std::string more = monitor_test::read_until(interrupted.consumer.out, "\n", 5);
    if (more.empty()) break;
    lines += more;
  }
  EXPECT_GE(report_lines(), 5u) << lines;
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ::kill(interrupted.consumer.pid, SIGINT);
  std::string rest = monitor_test::read_all(interrupted.consumer.out, 10);
  EXPECT_EQ(monitor_test::wait_for(interrupted.consumer, 10), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(monitor_test::wait_for(limited.consumer, 10), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  monitor_test::end_pipeline(interrupted);
  monitor_test::end_pipeline(limited);

  // One line per report on a pipe: detection lines, then time, period and the values.
  EXPECT_EQ((lines + rest).rfind("Motion sersor is ICM-20948\nPressure sersor is BMP280\n", 0), 0u) << lines;
  EXPECT_NE(lines.find("roll"), std::string::npos);
  for (const std::string &path : {csv_int, csv_limit}) {
    std::vector<std::string> rows = lines_of(path);
    ASSERT_GE(rows.size(), 6u) << path;
    EXPECT_EQ(rows[0],
              "report,receive_s,period_s,roll_deg,pitch_deg,yaw_deg,accel_x,accel_y,accel_z,gyro_x,gyro_y,gyro_z,"
              "magn_x,magn_y,magn_z,pressure_hpa,altitude_m,temperature_c");
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(std::count(rows[i].begin(), rows[i].end(), ','), 17) << rows[i];
      EXPECT_EQ(rows[i].rfind(std::to_string(i) + ",", 0), 0u) << rows[i];
    }
    ::unlink(path.c_str());
  }
}

TEST(MonitorCli, ExitStatuses) {
  const std::string file = temp_path("console.txt");
  {
    std::ofstream out(file);
    out << "Motion sersor is ICM-20948\n";
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // on standard error
  } cases[] = {
      {{}, 2, "SOURCE"},
      {{"--bogus", file}, 2, "bogus"},
      {{"--baud", "0", file}, 2, "baud"},
      {{"--bind", "0.0.0.0", file}, 2, "http"},
      {{"--check", "-1", file}, 2, "check"},
      {{"--http", "70000", file}, 2, "http"},
      {{"/nonexistent/console"}, 3, "/nonexistent/console"},
      {{"--check", "/nonexistent/console"}, 3, "/nonexistent/console"},  // not a number: the source
      {{"/"}, 3, "directory"},
      {{"--check", "1", file}, 1, ""},  // detection only, no report
      {{file}, 0, ""},
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv = {kMonitor};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child m = monitor_test::start(argv);
    monitor_test::read_all(m.out, 10);
    std::string err = monitor_test::read_all(m.err, 10);
    EXPECT_EQ(monitor_test::wait_for(m, 10), c.status) << argv.size() << " " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  ::unlink(file.c_str());
}

// Standard output that cannot be written is a failed run (a reader that
// left is not); with standard output closed the display does not end up in
// the CSV file.
TEST(MonitorCli, StandardOutputFullOrClosed) {
  const std::string file = temp_path("reports.txt"), csv = temp_path("closed.csv");
  {
    Child sim = monitor_test::start({kSim, "--fast", "--cycles", "5"});
    std::ofstream(file, std::ios::binary) << monitor_test::read_all(sim.out, 30);
    monitor_test::wait_for(sim, 10);
  }
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{file}, {"--check", "1", file}}) {
    std::vector<std::string> argv = {kMonitor};
    argv.insert(argv.end(), args.begin(), args.end());
    Child m = monitor_test::start(argv, -1, true, full);
    std::string err = monitor_test::read_all(m.err, 10);
    EXPECT_EQ(monitor_test::wait_for(m, 10), 5) << args.front() << ": " << err;
    EXPECT_NE(err.find("cannot write standard output: No space left on device"), std::string::npos) << err;
  }
  ::close(full);

  Child m = monitor_test::start({"/bin/sh", "-c", "exec \"$0\" --csv \"$1\" \"$2\" >&-", kMonitor, csv, file});
  std::string err = monitor_test::read_all(m.err, 10);
  EXPECT_EQ(monitor_test::wait_for(m, 10), 0) << err;
  std::vector<std::string> rows = lines_of(csv);
  ASSERT_EQ(rows.size(), 6u) << err;
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].rfind(std::to_string(i) + ",", 0), 0u) << rows[i];
  // The first report has no period: empty, as the text view's "-". Its
  // arrival time is the wall clock's and is not compared.
  const size_t time_end = rows[1].find(',', rows[1].find(',') + 1);
  ASSERT_NE(time_end, std::string::npos) << rows[1];
  EXPECT_EQ(rows[1].compare(time_end, 2, ",,"), 0) << rows[1];
  ::unlink(file.c_str());
  ::unlink(csv.c_str());
}

}  // namespace
