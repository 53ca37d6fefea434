// A capture of the board's bus replayed into the firmware (--replay-capture):
// a VCD that korvel-emu --vcd writes stands in for a logic analyser's
// capture of a real board. Replayed into korvel-sim and korvel-emu it gives
// the console of the run that wrote it; a capture cut short or edited on the
// wire gives the messages docs/waveforms-and-captures.md documents.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "emu_fixture.h"
#include "exit_status.h"
#include "waveform/pin_waveform.h"

namespace {

std::string temp(const std::string &name) {
  return testing::TempDir() + "korvel_replay_" + std::to_string(::getpid()) + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

ProgramRun run(std::vector<std::string> argv) {
  ProgramRun r;
  const capture::ChildResult c = capture::run_child(argv, [&r](const std::string &line) {
    r.out += line + "\n";
    return true;
  });
  r.status = c.status;
  r.err = c.err;
  return r;
}

ProgramRun sim_replay(const std::string &capture, std::vector<std::string> more = {}) {
  std::vector<std::string> argv = {KORVEL_SIM, "--fast", "--replay-capture", capture};
  argv.insert(argv.end(), more.begin(), more.end());
  return run(argv);
}

ProgramRun emu_replay(const std::string &capture) {
  return run({KORVEL_EMU, emu_test::image_path(), "--fast", "--quiet", "--replay-capture", capture});
}

// The pin events of a run, with one byte of the wire changed on the way to
// the VCD: edit gets each byte (its number among the bytes of its kind, 0 =
// address, 1 = written, 2 = read) and may change it and its acknowledge bit.
class EditedPins final : public emu::I2cPinEvents {
 public:
  using Edit = std::function<void(int kind, size_t number, uint8_t &byte, bool &ack)>;
  EditedPins(emu::PinWaveform &out, Edit edit) : out_(out), edit_(std::move(edit)) {}
  void i2c_start(sim::Nanos b, sim::Nanos e) override {
    address_next_ = true;
    out_.i2c_start(b, e);
  }
  void i2c_byte(sim::Nanos b, sim::Nanos e, uint8_t byte, bool ack) override {
    const int kind = address_next_ ? 0 : reading_ ? 2 : 1;
    if (address_next_) reading_ = (byte & 1u) != 0u;
    address_next_ = false;
    edit_(kind, count_[kind]++, byte, ack);
    out_.i2c_byte(b, e, byte, ack);
  }
  void i2c_stop(sim::Nanos b, sim::Nanos e) override { out_.i2c_stop(b, e); }
  void i2c_release(sim::Nanos at) override { out_.i2c_release(at); }
  void i2c_horizon(sim::Nanos h) override { out_.i2c_horizon(h); }

 private:
  emu::PinWaveform &out_;
  Edit edit_;
  bool address_next_ = false, reading_ = false;
  size_t count_[3] = {0, 0, 0};
};

// Writes the capture of a still-board run of `reports` reports, edited by
// edit; returns the run's console.
std::string capture_run(const std::string &vcd, uint64_t reports, EditedPins::Edit edit) {
  emu::MachineConfig cfg = emu_test::config("still", reports);
  emu::PinWaveform pins(vcd, {}, {});
  EditedPins edited(pins, std::move(edit));
  cfg.i2c_pins = &edited;
  cfg.uart_pins = &pins;
  emu::Machine m(cfg);
  EXPECT_TRUE(run::limit_reached(m.run().kind));
  EXPECT_TRUE(pins.finish(m.now())) << pins.error();
  return m.console();
}

void unedited(int, size_t, uint8_t &, bool &) {}

TEST(ReplayCapture, BothProgramsPrintTheConsoleOfTheRunThatWroteTheCapture) {
  REQUIRE_IMAGE();
  const std::string vcd = temp("still.vcd");
  const std::string console = capture_run(vcd, 6, unedited);
  ASSERT_GT(console.size(), 1500u);
  // The same capture as a sigrok session file, as PulseView saves one.
  const std::string sr = temp("still.sr");
  ASSERT_EQ(run({"sigrok-cli", "-I", "vcd:downsample=100", "-i", vcd, "-o", sr}).status, 0);

  for (const ProgramRun &r : {sim_replay(vcd), emu_replay(vcd), sim_replay(sr)}) {
    EXPECT_EQ(r.status, run::kExitOk) << r.err;
    EXPECT_TRUE(r.out == console) << "replay printed " << r.out.size() << " bytes, the run " << console.size();
    EXPECT_NE(r.err.find("transfers are all replayed"), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("the console is identical to the capture's TX over " + std::to_string(console.size()) + " bytes"),
        std::string::npos)
        << r.err;
  }
  // The summary says what ended the run: the replay, not an interruption.
  const ProgramRun e = run({KORVEL_EMU, emu_test::image_path(), "--fast", "--replay-capture", vcd});
  EXPECT_NE(e.err.find("korvel-emu: the capture's replay ended the run; "), std::string::npos) << e.err;
  EXPECT_EQ(e.err.find("interrupted"), std::string::npos) << e.err;
}

TEST(ReplayCapture, EditedCapturesEndWithWhereTheyStopAnsweringTheFirmware) {
  REQUIRE_IMAGE();
  struct Case {
    const char *name;
    EditedPins::Edit edit;
    int status;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      // The firmware writes register numbers of its own: a changed one is a
      // request the capture does not show.
      {"written_byte_changed",
       [](int kind, size_t n, uint8_t &b, bool &) {
         if (kind == 1 && n == 300) b ^= 0x01;
       },
       run::kExitReplayDiverged,
       {"the capture shows write 0x", ", the firmware asked write 0x", "no longer answers the firmware"}},
      // A target's NACK: the firmware's transfer ends with STOP where the
      // capture goes on.
      {"ack_turned_into_nack",
       [](int kind, size_t n, uint8_t &, bool &ack) {
         if (kind == 1 && n == 300) ack = false;
       },
       run::kExitReplayDiverged,
       {", NACK): the capture shows write 0x", "the firmware asked START 0x"}},
      // A byte read is an answer: the firmware takes it and prints something
      // else than the board did.
      {"read_byte_changed",
       [](int kind, size_t n, uint8_t &b, bool &) {
         if (kind == 2 && n == 257) b ^= 0x40;  // the accelerometer's Z in the second cycle
       },
       run::kExitConsoleDiffers,
       {"transfers are all replayed", "the console differs from the capture's TX at byte "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string vcd = temp(std::string(c.name) + ".vcd");
    capture_run(vcd, 6, c.edit);
    for (const ProgramRun &r : {sim_replay(vcd), emu_replay(vcd)}) {
      EXPECT_EQ(r.status, c.status) << r.err;
      for (const std::string &m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
    }
  }
}

TEST(ReplayCapture, CutCapturesAndBadFiles) {
  REQUIRE_IMAGE();
  const std::string vcd = temp("still.vcd");
  const std::string console = capture_run(vcd, 3, unedited);
  std::string text;
  {
    std::ifstream in(vcd);
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  auto write = [](const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
  };

  // Cut half-way through the file: inside a transfer of the second cycle.
  const size_t at = text.find('\n', text.size() / 2);
  ASSERT_NE(at, std::string::npos);
  const std::string cut = write(temp("cut.vcd"), text.substr(0, at + 1));
  ProgramRun r = sim_replay(cut);
  EXPECT_EQ(r.status, run::kExitOk) << r.err;
  EXPECT_NE(r.err.find("cut before its STOP"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the console is identical to the capture's TX"), std::string::npos) << r.err;
  EXPECT_EQ(console.rfind(r.out, 0), 0u) << "the replay's console is the beginning of the run's";

  // Channels under other names, chosen with --capture-channels.
  std::string renamed = text;
  for (const auto &[from, to] :
       {std::pair{" SCL $end", " D0 $end"}, std::pair{" SDA $end", " D1 $end"}, std::pair{" TX $end", " D2 $end"}}) {
    renamed.replace(renamed.find(from), std::string(from).size(), to);
  }
  const std::string other = write(temp("renamed.vcd"), renamed);
  r = sim_replay(other, {"--capture-channels", "scl=d0,sda=d1,tx=d2"});
  EXPECT_EQ(r.status, run::kExitOk) << r.err;
  EXPECT_TRUE(r.out == console);
  r = sim_replay(other, {"--capture-channels", "scl=D0,sda=D1"});  // no TX: nothing to compare
  EXPECT_EQ(r.status, run::kExitOk) << r.err;
  EXPECT_EQ(r.err.find("console"), std::string::npos) << r.err;

  // Captures spoilt inside: the line where each goes wrong. A timestamp
  // that goes back (the tenth after the header set to 1), one far out, a
  // flipped byte that leaves no timestamp, two channels of one name.
  const size_t body = text.find("#0");
  size_t tenth = body;
  for (int i = 0; i < 10; ++i) tenth = text.find("\n#", tenth + 1) + 1;
  const std::string line_of_tenth = std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(tenth), '\n') + 1);
  std::string backwards = text;
  backwards.replace(tenth, backwards.find('\n', tenth) - tenth, "#1");
  std::string flipped = text;
  flipped.replace(tenth, 1, "\x23\x13");  // '#' followed by a control byte
  const std::string last_line = std::to_string(std::count(text.begin(), text.end(), '\n') + 1);
  std::string doubled = text;
  doubled.replace(doubled.find(" SDA $end"), 9, " SCL $end");

  struct Bad {
    std::string file;
    std::vector<std::string> more;
    std::string message;
  };
  const Bad bad[] = {
      {write(temp("backwards.vcd"), backwards), {}, "backwards.vcd:" + line_of_tenth + ": timestamp 1 comes before"},
      {write(temp("far.vcd"), text + "#100000000000000000000\n"),
       {},
       "far.vcd:" + last_line + ": timestamp 100000000000000000000 is more than 3600 s into the capture"},
      {write(temp("far2.vcd"), text + "#3600000000001\n"), {}, "far2.vcd:" + last_line + ": timestamp 3600000000001"},
      {write(temp("flipped.vcd"), flipped), {}, "flipped.vcd:" + line_of_tenth + ": '#\\x13"},
      {write(temp("doubled.vcd"), doubled), {}, "two channels named 'SCL'"},
      {other, {}, "no channel 'SCL' in the capture (it has: D0, D1, D2); see --capture-channels"},
      {other, {"--capture-channels", "scl=D0,sda=D1,tx=UART"}, "no channel 'UART' in the capture"},
      {write(temp("text.vcd"), "Motion sersor is ICM-20948\n"),
       {},
       "not a capture: neither a VCD nor a sigrok session"},
      {write(temp("header.vcd"), text.substr(0, text.find("$enddefinitions"))), {}, "without $enddefinitions"},
      {write(temp("empty.vcd"), text.substr(0, text.find("#0") + 3)), {}, "no I2C transfer in the capture"},
      {temp("missing.vcd"), {}, "cannot read the capture"},
      {vcd, {"--capture-channels", "scl"}, "'scl' is not LINE=NAME"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.message);
    r = sim_replay(b.file, b.more);
    EXPECT_EQ(r.status, run::kExitBadInput);
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// Whether a sigrok-cli process reads path (its command line names it).
bool decoder_running(const std::string &path) {
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.rfind("sigrok-cli", 0) == 0 && cmdline.find(path) != std::string::npos) return true;
  }
  return false;
}

// A stop signal while a capture is decoded ends the program as it ends a
// run (status 0, at once) and both decoders with it. The capture's last
// change an hour less a minute in keeps sigrok-cli busy for minutes.
TEST(ReplayCapture, AStopSignalWhileDecodingEndsTheDecoders) {
  REQUIRE_IMAGE();
  const std::string vcd = temp("long.vcd");
  capture_run(vcd, 1, unedited);
  std::ofstream(vcd, std::ios::app) << "#3540000000000\n";
  struct Case {
    std::vector<std::string> argv;
    int signal;
  };
  for (const Case &c : {Case{{KORVEL_SIM, "--fast", "--replay-capture", vcd}, SIGTERM},
                        Case{{KORVEL_EMU, emu_test::image_path(), "--fast", "--replay-capture", vcd}, SIGINT}}) {
    SCOPED_TRACE(c.argv[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char *> args;
      for (const std::string &a : c.argv) args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    bool decoding = false;
    for (int i = 0; i < 100 && !decoding; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      decoding = decoder_running(vcd);
    }
    EXPECT_TRUE(decoding);
    ::kill(pid, c.signal);
    const auto t0 = std::chrono::steady_clock::now();
    int status = -1;
    while (::waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (took >= 20) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(decoder_running(vcd)) << "a decoder was left running";
  }
}

}  // namespace
