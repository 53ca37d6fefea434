// korvel-sim as a user runs it: its console bytes, its files, its messages and
// exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "console_report.h"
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

Result korvel_sim(std::vector<std::string> args) {
  std::string out = temp_dir() + "/stdout", err = temp_dir() + "/stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string prog = KORVEL_SIM_PATH;
  std::vector<char *> argv{prog.data()};
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  Result r;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = slurp(out);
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
  for (const char *opt : {"--scenario", "--seed", "--cycles", "--seconds", "--fast", "--fault", "--csv", "--plot",
                          "--trace", "--help"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  for (const char *fault : {"icm-absent", "bmp-absent", "icm-gone", "bmp-gone", "bus-busy", "mag-absent",
                            "mag-never-ready", "mag-strict", "icm-wrong-id", "bmp-wrong-id", "mag-wrong-id",
                            "bmp-bad-cal", "aux-at-gyro-rate", "hse-fails", "uart-stuck"})
    EXPECT_NE(r.out.find(fault), std::string::npos) << fault;
  for (const char *status : {"\n  0   a limit was reached", "\n  2   a bad option", "\n  3   the firmware entered its error stop"})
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

}  // namespace
