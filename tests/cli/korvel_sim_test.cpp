// korvel-sim as a user runs it: its console bytes, its files, its messages and
// exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>
#include <csignal>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "bus_recording.h"
#include "console_report.h"
#include "faults.h"
#include "isolated_run.h"

extern char **environ;

namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string temp_dir() {
  static std::string dir = [] {
    std::string d = std::string(::testing::TempDir()) + "korvel-cli-XXXXXX";
    if (mkdtemp(d.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return d;
  }();
  return dir;
}

// How the child's standard output is set up.
struct Stdout {
  std::string path;     // a file; empty: a file in the test's directory
  bool closed = false;  // descriptor 1 closed, as with ">&-"
};

// Starts korvel-sim with its standard error (and output) in files.
pid_t spawn_sim(std::vector<std::string> args, const Stdout &out_to, const std::string &out, const std::string &err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_to.closed) {
    posix_spawn_file_actions_addclose(&fa, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string prog = KORVEL_SIM_PATH;
  std::vector<char *> argv{prog.data()};
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for the child at most 60 s (then kills it); its exit status, or
// 128 + the signal that ended it.
int wait_for(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    usleep(10'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

Result korvel_sim(std::vector<std::string> args, const Stdout &out_to = {}) {
  const std::string out = out_to.path.empty() ? temp_dir() + "/stdout" : out_to.path;
  const std::string err = temp_dir() + "/stderr";
  Result r;
  const pid_t pid = spawn_sim(std::move(args), out_to, out, err);
  if (pid < 0) return r;
  r.status = wait_for(pid);
  if (out_to.path.empty() && !out_to.closed) r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

// stdout holds exactly the bytes the board sends.
TEST(Cli, StdoutIsTheConsoleByteForByte) {
  Result r = korvel_sim({"--fast", "--cycles", "6", "--scenario", "turn", "--seed", "7"});
  EXPECT_EQ(r.status, 0) << r.err;
  host::RunResult direct = testing_support::run_isolated(testing_support::options("turn", 6, 0, 7));
  EXPECT_EQ(r.out, direct.console);
  EXPECT_EQ(r.err, "");
}

TEST(Cli, HelpNamesEveryOptionAndFault) {
  Result r = korvel_sim({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char *opt :
       {"--scenario", "--seed", "--cycles", "--seconds", "--fast", "--fault", "--csv", "--plot", "--trace", "--help"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  for (const sim::FaultEntry &f : sim::fault_table()) {
    const std::string fault = std::string("\n  ") + f.name + (*f.args ? std::string("=") + f.args : "") + " ";
    EXPECT_NE(r.out.find(fault), std::string::npos) << fault;
  }
  for (const char *status :
       {"\n  0   a limit was reached", "\n  2   a bad option", "\n  3   the firmware entered its error stop"})
    EXPECT_NE(r.out.find(status), std::string::npos) << status;
}

// Bad input: one clear line naming the problem, exit status 2, no console.
TEST(Cli, BadInputIsNamed) {
  std::string bad_file = temp_dir() + "/bad.txt";
  std::ofstream(bad_file) << "# a scenario\n0 0 0 180 0 25\n3 banana 0 0 0 25\n";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Case &c : std::vector<Case>{
           {{"--bogus"}, "--bogus"},
           {{"--cycles"}, "--cycles"},
           {{"--cycles", "0"}, "--cycles"},
           {{"--seed", "x1"}, "--seed"},
           {{"--seconds", "-3"}, "--seconds"},
           {{"--fault", "no-such-fault"}, "no-such-fault"},
           {{"--fault", "bus-busy=1"}, "bus-busy"},
           {{"--plot", "picture.jpg"}, ".png or .svg"},
           {{"--scenario", "nowhere"}, "nowhere"},
           {{"--scenario", bad_file, "--fast", "--cycles", "1"}, "bad.txt"},
           {{"--csv", "/nonexistent-dir/x.csv", "--fast", "--cycles", "1"}, "x.csv"},
           {{"--fast"}, "--fast"},
       }) {
    Result r = korvel_sim(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

TEST(Cli, ErrorStopHasItsOwnStatus) {
  Result r = korvel_sim({"--fast", "--seconds", "5", "--fault", "hse-fails"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("error stop"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// --csv: a header and one row per report with the truth and the values read back.
TEST(Cli, CsvHasARowPerReport) {
  std::string csv = temp_dir() + "/run.csv";
  Result r = korvel_sim({"--fast", "--cycles", "25", "--scenario", "climb", "--csv", csv});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream in(slurp(csv));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("report,time_s,true_roll_deg,true_pitch_deg,true_yaw_deg,true_pressure_pa", 0), 0u);
  int rows = 0;
  std::string last_row;
  while (std::getline(in, line)) {
    ++rows;
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 13) << line;
    last_row = line;
  }
  EXPECT_EQ(rows, 25);
  console::Parsed p = console::parse(r.out);
  char last[64];
  std::snprintf(last, sizeof last, ",%.2f,%.2f,%.1f", p.reports.back().pressure_hpa, p.reports.back().altitude_m,
                p.reports.back().temperature_c);
  EXPECT_NE(last_row.find(last), std::string::npos) << last_row << " vs " << last;
}

// --plot draws through gnuplot, PNG or SVG by the name; the name is passed as
// it is, spaces and quotes included.
TEST(Cli, PlotDrawsPngAndSvg) {
  for (const char *name : {"/tilt plot.png", "/it's.svg"}) {
    std::string file = temp_dir() + name;
    Result r = korvel_sim({"--fast", "--seconds", "20", "--scenario", "tilt", "--plot", file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bytes = slurp(file);
    if (file.back() == 'g' && file[file.size() - 2] == 'n') {
      EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    } else {
      EXPECT_NE(bytes.find("<svg"), std::string::npos);
    }
  }
}

// --trace: every bus event with its time; absent chips show as NACKed starts.
TEST(Cli, TraceListsBusEvents) {
  std::string trace = temp_dir() + "/bus.txt";
  Result r = korvel_sim({"--fast", "--cycles", "1", "--fault", "bmp-absent", "--trace", trace});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string t = slurp(trace);
  EXPECT_NE(t.find(" start 0x68 W ack\n"), std::string::npos);
  EXPECT_NE(t.find(" start 0x77 W nack\n"), std::string::npos);
  EXPECT_NE(t.find(" read  0x68 0xEA nack\n"), std::string::npos);  // WHO_AM_I
  EXPECT_NE(t.find(" stop\n"), std::string::npos);
}

// What the firmware does that a chip would not honour is a warning on standard
// error as it happens, in korvel-emu's words, and changes nothing else. The
// bus of a healthy run is replayed with SLV0_CTRL answering BYTE_SW besides its
// own bits, once: the firmware writes back what it read, which the model notes.
TEST(Cli, ChipNotesAreWarningsOnStandardError) {
  const std::string rec = temp_dir() + "/byte-sw-answers";
  const std::string console = testing_support::in_child([&] {
    sim::BusRecording healthy;
    host::RunOptions o = testing_support::options("still", 2);
    o.observe.answer = [&](sim::BusEvent &e) { healthy.add(e); };
    const host::RunResult run = host::run(o);
    std::vector<sim::BusEvent> a = healthy.answers();
    using K = sim::BusEvent::Kind;
    auto is = [&](std::size_t i, K kind, uint8_t byte) {
      return i < a.size() && a[i].kind == kind && a[i].addr7 == 0x68 && a[i].byte == byte;
    };
    // The first read of register 0x05 (bank 3's I2C_SLV0_CTRL; bank 0's
    // LP_CONFIG is never read) and the write-back that follows it.
    std::size_t read = 0;
    while (read + 2 < a.size() && !(is(read, K::Write, 0x05) && a[read + 2].kind == K::Read)) ++read;
    std::size_t back = read + 3;
    while (back + 1 < a.size() && !(is(back, K::Write, 0x05) && a[back + 1].kind == K::Write)) ++back;
    if (back + 1 >= a.size() || a[back + 1].byte != a[read + 2].byte) return std::string("no SLV0_CTRL write-back");
    a[read + 2].byte |= 0x40;  // BYTE_SW
    a[back + 1].byte |= 0x40;
    sim::BusRecording edited;
    for (const sim::BusEvent &e : a) edited.add(e);
    edited.save(rec);
    return run.console;
  });
  ASSERT_NE(console, "no SLV0_CTRL write-back");
  const Result r = korvel_sim({"--replay", rec, "--fast", "--cycles", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "korvel-sim: warning: ICM-20948: I2C_SLV0_CTRL.BYTE_SW not modelled\n");
  EXPECT_EQ(r.out, console);
}

// A closed standard output is not taken by the first file opened: the trace
// holds bus events only.
TEST(Cli, ClosedStdoutIsNotTakenByAFile) {
  const std::string trace = temp_dir() + "/closed-stdout.txt";
  Result r = korvel_sim({"--fast", "--cycles", "2", "--trace", trace}, Stdout{"", true});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string t = slurp(trace);
  EXPECT_EQ(t.find("sersor"), std::string::npos);
  EXPECT_EQ(t.find("Roll"), std::string::npos);
  EXPECT_NE(t.find(" start 0x68 W ack\n"), std::string::npos);
}

// An output that cannot be written ends the run with its own status and one
// line naming it; a bad path is found before the run.
TEST(Cli, FailedWritesAreNamed) {
  struct Case {
    std::vector<std::string> args;
    std::string stdout_path;
    int status;
    std::string says;
  };
  const std::string none = temp_dir() + "/no-such-dir/x";
  // A picture on a full disk: gnuplot itself exits 0.
  const std::string full = temp_dir() + "/full.svg";
  std::remove(full.c_str());
  ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
  for (const Case &c : std::vector<Case>{
           {{"--fast", "--cycles", "3"}, "/dev/full", 5, "cannot write standard output: No space left on device"},
           {{"--fast", "--cycles", "3", "--trace", "/dev/full"}, "", 5, "the trace file '/dev/full'"},
           {{"--fast", "--cycles", "3", "--csv", "/dev/full"}, "", 5, "the CSV file '/dev/full'"},
           {{"--fast", "--cycles", "3", "--trace", none}, "", 2, "cannot write the trace file '" + none + "'"},
           {{"--fast", "--cycles", "3", "--plot", none + ".png"}, "", 2, "the plot file '" + none + ".png'"},
           {{"--fast", "--cycles", "3", "--plot", full}, "", 5, "cannot write the plot file '" + full + "'"},
       }) {
    Result r = korvel_sim(c.args, Stdout{c.stdout_path, false});
    EXPECT_EQ(r.status, c.status) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// A reader that goes away is an ordinary end: no message, status 0.
TEST(Cli, ClosedPipeIsAQuietEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string err = temp_dir() + "/pipe-stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string prog = KORVEL_SIM_PATH;
  std::vector<std::string> args{prog, "--fast", "--cycles", "100000"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  char buf[100];
  EXPECT_EQ(read(fds[0], buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
  close(fds[0]);
  EXPECT_EQ(wait_for(pid), 0);
  EXPECT_EQ(slurp(err), "");
}

// SIGINT, SIGTERM and SIGHUP end a run like a limit: status 0, every file
// flushed with its last line whole (the console stops where the board was).
TEST(Cli, StopSignalsEndTheRunLikeALimit) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string trace = temp_dir() + "/signal.trace", csv = temp_dir() + "/signal.csv";
    const std::string out = temp_dir() + "/signal.out", err = temp_dir() + "/signal.err";
    const pid_t pid = spawn_sim({"--trace", trace, "--csv", csv}, Stdout{}, out, err);
    ASSERT_GT(pid, 0);
    const auto count = [](const std::string &file, char c) {
      const std::string text = slurp(file);
      return std::count(text.begin(), text.end(), c);
    };
    // Paced to real time: a report every period, two '/' in its separator line.
    for (int i = 0; i < 500 && count(out, '/') < 8; ++i) usleep(10'000);
    kill(pid, sig);
    EXPECT_EQ(wait_for(pid), 0) << sig << ": " << slurp(err);
    for (const std::string &file : {trace, csv}) {
      const std::string text = slurp(file);
      ASSERT_FALSE(text.empty()) << sig << " " << file;
      EXPECT_EQ(text.back(), '\n') << sig << " " << file;
    }
    EXPECT_GE(count(csv, '\n'), 3) << sig;
  }
}

// Runs that cannot reach their limit end with a message instead of running
// forever; a picture with nothing to draw is not made.
TEST(Cli, RunsThatCannotReachTheirLimitEnd) {
  Result r = korvel_sim({"--fast", "--cycles", "3", "--fault", "uart-stuck"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_NE(r.err.find("no report completed in 60 s of simulated time"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");

  const std::string picture = temp_dir() + "/nothing.png";
  r = korvel_sim({"--fast", "--seconds", "3", "--fault", "hse-fails", "--plot", picture});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("no report to plot"), std::string::npos) << r.err;
  EXPECT_NE(access(picture.c_str(), F_OK), 0) << "an empty picture was left behind";
}

}  // namespace
