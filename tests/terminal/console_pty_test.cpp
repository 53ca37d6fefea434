// The console on a pseudo-terminal, read by real terminal programs (picocom,
// socat) and by a host program, for both korvel-sim and korvel-emu: the exact
// bytes, the pace of a paced run, bytes dropped while nobody reads, a reader
// that comes back, what a reader writes, and the link's rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using test_support::Child;
using test_support::SpawnOptions;

struct Program {
  const char *name;
  std::vector<std::string> argv;  // the program and the arguments every run gets
};

std::vector<Program> programs() { return {{"sim", {KORVEL_SIM}}, {"emu", {KORVEL_EMU, KORVEL_ELF}}}; }

std::vector<std::string> with(std::vector<std::string> argv, const std::vector<std::string> &more) {
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

// The console of an unpaced run on standard output: what every reader must see.
std::string reference_console(const Program &p, const std::string &limit_option, const std::string &limit) {
  const std::string out = test_support::temp_path(std::string(p.name) + "_reference.out");
  Child c({with(p.argv, {"--fast", limit_option, limit}), out, {}});
  EXPECT_EQ(c.wait(60s), 0);
  return test_support::read_file(out);
}

// The terminal named in "PROGRAM: console on /dev/pts/N", once it is there.
std::string announced_terminal(const std::string &err_file) {
  std::string path;
  test_support::wait_until(
      [&] {
        std::smatch m;
        const std::string err = test_support::read_file(err_file);
        if (!std::regex_search(err, m, std::regex("korvel-(sim|emu): console on (/dev/pts/[0-9]+)\n"))) return false;
        path = m[2];
        return true;
      },
      10s);
  return path;
}

void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }

class ConsolePty : public testing::TestWithParam<Program> {};

// --console-wait holds the board until picocom opens the link; picocom then
// gets the detection lines and the reports byte for byte, no faster than the
// board sends them (six report periods), and the link goes away
// with the program.
TEST_P(ConsolePty, PicocomReadsTheWholeConsoleAtTheBoardsPace) {
  const Program &p = GetParam();
  const std::string expected = reference_console(p, "--cycles", "6");
  ASSERT_EQ(expected.rfind("Motion sersor is ICM-20948\nPressure sersor is BMP280\n", 0), 0u);

  const std::string link = test_support::temp_path("console"), err = test_support::temp_path("err"),
                    out = test_support::temp_path("out");
  std::filesystem::remove(link);
  Child board(
      {with(p.argv, {"--console", "pty", "--console-link", link, "--console-wait", "--cycles", "6"}), out, err});
  const std::string pts = announced_terminal(err);
  ASSERT_FALSE(pts.empty()) << test_support::read_file(err);
  ASSERT_EQ(std::filesystem::read_symlink(link), pts);
  std::this_thread::sleep_for(300ms);  // held in reset meanwhile: nothing is lost
  ASSERT_FALSE(board.wait(0ms).has_value()) << "the board did not wait for its reader";

  Child picocom({{"picocom", "--baud", "115200", "--quiet", "--exit-after", "3000", link}, {}, {}, true});
  std::string got;
  std::chrono::steady_clock::time_point first{}, last{};
  test_support::read_until_closed(picocom.out_fd(), 30s, [&](const std::string &chunk, auto at) {
    if (got.empty()) first = at;
    got += chunk;
    last = at;
  });
  EXPECT_EQ(board.wait(10s), 0) << test_support::read_file(err);
  EXPECT_EQ(got, expected);
  // Six report cycles at the board's own pace: at least 0.8 s from the first
  // byte to the last, however fast the computer.
  EXPECT_GE(last - first, 800ms);
  EXPECT_TRUE(test_support::read_file(out).empty()) << "standard output carries nothing";
  EXPECT_NE(test_support::read_file(err).find(", 0 dropped"), std::string::npos) << test_support::read_file(err);
  EXPECT_FALSE(std::filesystem::is_symlink(link)) << "the link outlived the program";
}

// Nobody reads for 2 s: those bytes are dropped and counted while the run
// goes on; a reader that comes back picks up the stream where it is. Every
// capture is one unbroken piece of the board's console. What the second
// reader writes (the RX pin) is taken and discarded, never echoed. The run is
// paced (unpaced, the board outruns any reader and a capture has holes), and
// ended once the second reader has its report.
// Reads from fd until a report's last line has come whole, or 6 s have passed
// (a busy machine, or a sanitizer build, starts the reader and the board late).
void read_a_whole_report(int fd, std::string &got) {
  const auto end = std::chrono::steady_clock::now() + 6s;
  while (std::chrono::steady_clock::now() < end) {
    test_support::read_until_closed(fd, 200ms, [&](const std::string &c, auto) { got += c; });
    const size_t last = got.find("Temperature");
    if (last != std::string::npos && got.find('\n', last) != std::string::npos) return;
  }
}

TEST_P(ConsolePty, UnreadBytesAreDroppedAndAReaderThatReturnsResumes) {
  const Program &p = GetParam();
  const std::string expected = reference_console(p, "--seconds", "12");
  const std::string err = test_support::temp_path("err");
  Child board({with(p.argv, {"--console", "pty", "--seconds", "12"}), {}, err});
  const std::string pts = announced_terminal(err);
  ASSERT_FALSE(pts.empty()) << test_support::read_file(err);

  std::string first;
  {
    Child socat({{"socat", "-u", "OPEN:" + pts + ",rawer", "STDOUT"}, {}, {}, true});
    read_a_whole_report(socat.out_fd(), first);
    socat.signal(SIGTERM);
    socat.wait(5s);
  }
  std::this_thread::sleep_for(2s);  // nobody reads

  std::string second;
  const int fd = ::open(pts.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  const std::string typed = "typed-into-RX\r\n";
  ASSERT_EQ(::write(fd, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  read_a_whole_report(fd, second);
  ::close(fd);

  board.signal(SIGTERM);  // ends the run like its limit, with the console's summary
  ASSERT_EQ(board.wait(30s), 0) << test_support::read_file(err);
  EXPECT_NE(first.find("Temperature"), std::string::npos);
  EXPECT_NE(second.find("Temperature"), std::string::npos) << "the stream did not resume";
  EXPECT_NE(expected.find(first), std::string::npos) << "the first capture is not a piece of the console";
  EXPECT_NE(expected.find(second), std::string::npos) << "the second capture is not a piece of the console";
  EXPECT_EQ(second.find("typed"), std::string::npos) << "the terminal echoed what the reader wrote";
  EXPECT_GT(expected.find(second), expected.find(first) + first.size()) << "bytes of the gap reached the reader";

  std::smatch m;
  const std::string summary = test_support::read_file(err);
  ASSERT_TRUE(
      std::regex_search(summary, m, std::regex("console: ([0-9]+) bytes sent to /dev/pts/[0-9]+, ([0-9]+) dropped")))
      << summary;
  const unsigned long sent = std::stoul(m[1]), dropped = std::stoul(m[2]);
  // Every byte up to the end of the run was either sent or dropped.
  EXPECT_LE(sent + dropped, expected.size());
  EXPECT_GE(sent + dropped, expected.find(second) + second.size());
  EXPECT_GE(sent, first.size() + second.size());
  // About 1.9 kB a second were not read for 2 s; a loaded machine may pace
  // the board somewhat slower than that.
  EXPECT_GT(dropped, 1800u);
}

// The link's rules: an old link of ours (into /dev/pts/) is replaced; any
// other existing path is refused and left as it was; the console options
// need each other.
TEST_P(ConsolePty, LinkRulesAndOptionCombinations) {
  const Program &p = GetParam();
  const std::string path = test_support::temp_path("link");
  struct Case {
    const char *what;
    std::function<void()> prepare;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {"an old link of ours",
       [&] { std::filesystem::create_symlink("/dev/pts/999", path); },
       {"--console", "pty", "--console-link", path, "--fast", "--cycles", "1"},
       0},
      {"a file",
       [&] { std::ofstream(path) << "keep me"; },
       {"--console", "pty", "--console-link", path, "--fast", "--cycles", "1"},
       2},
      {"a link elsewhere",
       [&] { std::filesystem::create_symlink("/etc/hostname", path); },
       {"--console", "pty", "--console-link", path, "--fast", "--cycles", "1"},
       2},
      {"a link without a terminal", [] {}, {"--console-link", path, "--fast", "--cycles", "1"}, 2},
      {"waiting without a terminal", [] {}, {"--console-wait", "--fast", "--cycles", "1"}, 2},
      {"an unknown console", [] {}, {"--console", "tcp", "--fast", "--cycles", "1"}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    c.prepare();
    const auto before = std::filesystem::symlink_status(path).type();
    const std::string before_target =
        std::filesystem::is_symlink(path) ? std::filesystem::read_symlink(path).string() : std::string();
    const std::string err = test_support::temp_path("err");
    Child run({with(p.argv, c.args), {}, err});
    EXPECT_EQ(run.wait(30s), c.status) << test_support::read_file(err);
    if (c.status == 2) {
      const std::string message = test_support::read_file(err);
      EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
      EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
      if (!before_target.empty()) {
        EXPECT_EQ(std::filesystem::read_symlink(path).string(), before_target);
      }
    } else {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)))
          << (std::filesystem::is_symlink(path) ? std::filesystem::read_symlink(path).string() : std::string("?"))
          << " " << test_support::read_file(err);
    }
  }
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ConsolePty, testing::ValuesIn(programs()),
                         [](const testing::TestParamInfo<Program> &i) { return std::string(i.param.name); });

}  // namespace
