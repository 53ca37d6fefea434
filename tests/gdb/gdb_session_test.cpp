// korvel-emu --gdb driven by the real gdb-multiarch in batch mode on the real
// image, as a developer drives a board through OpenOCD: halted at the reset
// handler, breakpoints, backtrace, peripheral registers read without side
// effects, a watchpoint, stepping, reset, load, the firmware's own faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using test_support::Child;

struct Emulator {
  std::unique_ptr<Child> child;
  std::string out, err;
  std::string port;
};

// Starts korvel-emu with --gdb 0 and the given arguments; the port from its
// "gdb server on 127.0.0.1:PORT" line.
Emulator start_emulator(const std::vector<std::string> &args) {
  Emulator e;
  e.out = test_support::temp_path("emu.out");
  e.err = test_support::temp_path("emu.err");
  std::vector<std::string> argv = {KORVEL_EMU, "--gdb", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  e.child = std::make_unique<Child>(test_support::SpawnOptions{argv, e.out, e.err});
  test_support::wait_until(
      [&] {
        std::smatch m;
        const std::string text = test_support::read_file(e.err);
        if (!std::regex_search(text, m, std::regex("korvel-emu: gdb server on 127\\.0\\.0\\.1:([0-9]+)\n")))
          return false;
        e.port = m[1];
        return true;
      },
      10s);
  return e;
}

// gdb-multiarch -batch on elf with the commands; its whole output.
std::string run_gdb(const std::string &elf, const std::string &port, const std::vector<std::string> &commands) {
  std::vector<std::string> argv = {
      "gdb-multiarch", "-batch", "-nx", "-ex", "set confirm off", "-ex", "target extended-remote 127.0.0.1:" + port};
  for (const std::string &c : commands) {
    argv.push_back("-ex");
    argv.push_back(c);
  }
  argv.push_back(elf);
  const std::string out = test_support::temp_path("gdb.out");
  Child gdb({argv, out, out});
  EXPECT_TRUE(gdb.wait(120s).has_value()) << "gdb did not finish";
  return test_support::read_file(out);
}

// The text after the marker echoed by "echo MARKER\n".
std::string after(const std::string &text, const std::string &marker) {
  const size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

std::vector<std::string> words_after(const std::string &text, const std::string &marker) {
  // "x/wx" prints "0x40005414:\t0x00000081"; the values after each marker.
  std::vector<std::string> out;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    std::smatch m;
    const std::string rest = text.substr(at);
    if (std::regex_search(rest, m, std::regex(":\\s+(0x[0-9a-f]+)"))) out.push_back(m[1]);
  }
  return out;
}

// The line of the bus driver where it has seen SB and is about to write the
// address into DR ("file:line" for gdb).
std::string address_write_line() {
  const std::string file = std::string(KORVEL_SOURCE_DIR) + "/Platform/stm32f103/hal_i2c.cpp";
  const std::string text = test_support::read_file(file);
  const size_t at = text.find("DR = address_byte;");
  if (at == std::string::npos) return {};
  return "hal_i2c.cpp:" + std::to_string(1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// One debugging session over the image, step by step as a developer goes.
TEST(GdbSession, HaltBreakInspectWatchStepAndReset) {
  const std::string sb_line = address_write_line();
  ASSERT_FALSE(sb_line.empty());
  Emulator emu = start_emulator({KORVEL_ELF, "--fast", "--seconds", "4"});
  ASSERT_FALSE(emu.port.empty()) << test_support::read_file(emu.err);
  const std::string out =
      run_gdb(KORVEL_ELF, emu.port,
              {"echo @@reset\\n", "info registers pc", "print/x $xpsr", "break imuDataGet", "continue", "echo @@bt\\n",
               "bt", "echo @@cr1\\n", "x/wx 0x40005400",
               // Where the driver has seen SB and is about to write DR: two reads of SR1 agree.
               "tbreak " + sb_line, "continue", "echo @@sr1\\n", "x/wx 0x40005414", "echo @@sr1\\n", "x/wx 0x40005414",
               "delete", "watch q0", "continue", "delete", "echo @@before-step\\n", "print/x $pc", "stepi",
               "echo @@after-step\\n", "print/x $pc", "monitor reset halt", "maintenance flush register-cache",
               "echo @@after-reset\\n", "info registers pc", "monitor help", "detach"});

  EXPECT_NE(after(out, "@@reset").find("<Reset_Handler"), std::string::npos) << out;
  EXPECT_NE(after(out, "@@reset").find("= 0x1000000"), std::string::npos) << "xPSR at reset: Thumb only\n" << out;
  EXPECT_NE(out.find("Breakpoint 1, imuDataGet"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(after(out, "@@bt"), std::regex("#1 +(0x[0-9a-f]+ in )?main \\(\\)"))) << out;

  const std::vector<std::string> cr1 = words_after(out, "@@cr1");
  ASSERT_FALSE(cr1.empty()) << out;
  EXPECT_EQ(std::stoul(cr1[0], nullptr, 16) & 1u, 1u) << "I2C1 CR1.PE";
  const std::vector<std::string> sr1 = words_after(out, "@@sr1");
  ASSERT_EQ(sr1.size(), 2u) << out;
  EXPECT_NE(std::stoul(sr1[0], nullptr, 16), 0u) << "no flag set in the wait: " << out;
  EXPECT_EQ(sr1[0], sr1[1]) << "reading SR1 from the debugger cleared a flag";

  EXPECT_TRUE(std::regex_search(out, std::regex("watchpoint 3: q0\\s+Old value = 1\\s+New value = 0\\.99"))) << out;
  const std::string before = after(out, "@@before-step").substr(0, 40), after_step = after(out, "@@after-step");
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(before, a, std::regex("= (0x[0-9a-f]+)"))) << out;
  ASSERT_TRUE(std::regex_search(after_step, b, std::regex("= (0x[0-9a-f]+)"))) << out;
  EXPECT_NE(a[1], b[1]) << "stepi did not move pc";
  EXPECT_NE(after(out, "@@after-reset").find("<Reset_Handler"), std::string::npos) << out;
  EXPECT_NE(out.find("monitor reset halt"), std::string::npos) << "monitor help: " << out;

  // Detached: the run goes on to its limit and ends as without a debugger.
  EXPECT_EQ(emu.child->wait(60s), 0) << test_support::read_file(emu.err);
  EXPECT_NE(test_support::read_file(emu.err).find("time limit reached"), std::string::npos);
  EXPECT_EQ(test_support::read_file(emu.out).rfind("Motion sersor is ICM-20948\n", 0), 0u);
}

// The ordinary flow on a board whose flash holds something else: load the
// image through the debugger, reset, continue; the firmware starts and its
// detection lines come out.
TEST(GdbSession, LoadResetAndContinueRunsTheLoadedImage) {
  Emulator emu = start_emulator({std::string(KORVEL_CASE_DIR) + "/case7.elf", "--fast", "--cycles", "2"});
  ASSERT_FALSE(emu.port.empty()) << test_support::read_file(emu.err);
  const std::string out =
      run_gdb(KORVEL_ELF, emu.port, {"info mem", "load", "monitor reset halt", "continue", "detach"});
  // The memory map: flash with its page, written through gdb's flash packets.
  EXPECT_TRUE(std::regex_search(out, std::regex("0x08000000 0x08020000 flash blocksize 0x400"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("0x20000000 0x100000000 rw|0x08020000 0x100000000 rw"))) << out;
  EXPECT_NE(out.find("Transfer rate"), std::string::npos) << out;
  EXPECT_NE(out.find("2 reports complete"), std::string::npos) << out;
  EXPECT_EQ(emu.child->wait(30s), 0) << test_support::read_file(emu.err);
  EXPECT_EQ(test_support::read_file(emu.out).rfind("Motion sersor is ICM-20948\nPressure sersor is BMP280\n", 0), 0u)
      << test_support::read_file(emu.out);
}

// A HardFault stops in the debugger, not the program: the fault's registers
// and stack stay readable; after detach the program ends with the HardFault's
// status as without a debugger.
TEST(GdbSession, HardFaultStopsInTheDebuggerAndStaysInspectable) {
  const std::string image = std::string(KORVEL_CASE_DIR) + "/case5.elf";
  Emulator emu = start_emulator({image, "--fast", "--seconds", "10"});
  ASSERT_FALSE(emu.port.empty()) << test_support::read_file(emu.err);
  const std::string out =
      run_gdb(image, emu.port, {"continue", "echo @@regs\\n", "info registers pc sp", "x/2wx $sp", "continue", "detach"});
  EXPECT_NE(out.find("received signal SIGSEGV"), std::string::npos) << out;
  EXPECT_NE(out.find("HardFault: undefined instruction"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(after(out, "@@regs"), std::regex("pc\\s+0x80001"))) << out;
  EXPECT_TRUE(std::regex_search(after(out, "@@regs"), std::regex("sp\\s+0x2000"))) << out;
  EXPECT_NE(out.find("the core cannot run on"), std::string::npos) << "a second continue: " << out;
  EXPECT_EQ(emu.child->wait(30s), 12) << test_support::read_file(emu.err);
}

}  // namespace

namespace {

// Bounded like the chip: a seventh hardware breakpoint and a fifth
// watchpoint are refused, and gdb says so; a breakpoint typed in flash is a
// hardware one by itself (the memory map).
TEST(GdbSession, BreakpointsAndWatchpointsAreBoundedAsOnTheChip) {
  Emulator emu = start_emulator({KORVEL_ELF, "--fast", "--seconds", "60"});
  ASSERT_FALSE(emu.port.empty()) << test_support::read_file(emu.err);
  std::vector<std::string> commands;
  for (int i = 0; i < 7; ++i) commands.push_back("hbreak *0x080001" + std::to_string(10 + 4 * i));
  commands.insert(commands.end(), {"continue", "echo @@watch\\n", "delete"});
  for (int i = 0; i < 5; ++i) commands.push_back("watch *(int *)0x200001" + std::to_string(10 + 4 * i));
  commands.insert(commands.end(), {"continue", "echo @@break\\n", "delete", "break HAL_I2C_Master_Transmit",
                                   "continue", "detach"});
  const std::string out = run_gdb(KORVEL_ELF, emu.port, commands);
  const std::string watches = after(out, "@@watch"), breaks = after(out, "@@break");
  EXPECT_NE(out.substr(0, out.find("@@watch")).find("Cannot insert hardware breakpoint 7."), std::string::npos) << out;
  EXPECT_NE(watches.find("Could not insert hardware watchpoint 12."), std::string::npos) << out;
  EXPECT_NE(breaks.find("automatically using hardware breakpoints for read-only addresses"), std::string::npos) << out;
  EXPECT_NE(breaks.find("Breakpoint 13, HAL_I2C_Master_Transmit"), std::string::npos) << out;
  emu.child->signal(SIGTERM);
  EXPECT_TRUE(emu.child->wait(10s).has_value());
}

// An IDE's Stop and Start: kill and run in extended mode keep the emulator
// and start the firmware again; after a debugger detaches the run goes on,
// the next one to connect halts it and is served; the monitor commands IDE
// set-ups send. SIGTERM then ends the run at once.
TEST(GdbSession, KillRunAndTheNextDebugger) {
  Emulator emu = start_emulator({KORVEL_ELF, "--seconds", "600"});
  ASSERT_FALSE(emu.port.empty()) << test_support::read_file(emu.err);
  const std::string first =
      run_gdb(KORVEL_ELF, emu.port,
              {"break HAL_I2C_Master_Transmit", "continue", "kill", "echo @@killed\\n", "info registers pc", "run",
               "echo @@run\\n", "bt 1", "monitor reg", "monitor help", "detach"});
  EXPECT_NE(first.find("Breakpoint 1, HAL_I2C_Master_Transmit"), std::string::npos) << first;
  EXPECT_NE(after(first, "@@killed").find("The program has no registers now"), std::string::npos) << first;
  EXPECT_NE(after(first, "@@run").find("HAL_I2C_Master_Transmit"), std::string::npos) << "run: " << first;
  EXPECT_TRUE(std::regex_search(first, std::regex("pc +0x080[0-9a-f]{5}\n"))) << "monitor reg: " << first;
  for (const char *command : {"monitor halt", "monitor resume", "monitor reset run", "monitor reset halt",
                              "monitor reset init", "monitor reg"})
    EXPECT_NE(first.find(command), std::string::npos) << "monitor help lists " << command << ": " << first;
  EXPECT_FALSE(emu.child->wait(500ms).has_value()) << "the emulator ended: " << test_support::read_file(emu.err);

  // The run went on after the detach; this debugger halts it where it is.
  const std::string second = run_gdb(KORVEL_ELF, emu.port,
                                     {"echo @@pc\\n", "print/x $pc", "monitor resume", "shell sleep 0.3",
                                      "monitor halt", "echo @@moved\\n", "print/x $pc", "kill"});
  std::smatch pc;
  const std::string halted_at = after(second, "@@pc");
  ASSERT_TRUE(std::regex_search(halted_at, pc, std::regex("= (0x80[0-9a-f]{5})"))) << second;
  EXPECT_NE(pc[1], "0x8001510") << "halted at the reset vector, not where it ran: " << second;
  EXPECT_FALSE(emu.child->wait(500ms).has_value()) << "kill ended the emulator: " << test_support::read_file(emu.err);

  // After the kill the board waits in reset for the next debugger.
  const std::string third = run_gdb(KORVEL_ELF, emu.port, {"echo @@pc\\n", "info registers pc", "detach"});
  EXPECT_NE(after(third, "@@pc").find("Reset_Handler"), std::string::npos) << third;
  emu.child->signal(SIGTERM);
  EXPECT_TRUE(emu.child->wait(5s).has_value()) << "SIGTERM did not end the run";
}

// gdb-multiarch in its machine interface, as IDE debug extensions drive it:
// commands on standard input, records read back from its output.
class MiGdb {
 public:
  explicit MiGdb(const std::string &elf)
      : out_(test_support::temp_path("mi.out")),
        gdb_({{"gdb-multiarch", "--interpreter=mi3", "-nx", "-q", elf}, out_, out_, false, true}) {}
  ~MiGdb() {
    gdb_.send("-gdb-exit\n");
    gdb_.wait(10s);
  }
  void send(const std::string &command) { gdb_.send(command + "\n"); }
  // Waits until the output holds count lines starting with prefix; the text
  // after the last one (its record).
  std::string wait_for(const std::string &prefix, size_t count, std::chrono::seconds timeout = 30s) {
    std::string record;
    test_support::wait_until(
        [&] {
          const std::string text = "\n" + test_support::read_file(out_);
          size_t seen = 0, at = 0;
          for (size_t p = text.find("\n" + prefix); p != std::string::npos; p = text.find("\n" + prefix, p + 1)) {
            ++seen;
            at = p + 1;
          }
          if (seen < count) return false;
          record = text.substr(at, text.find('\n', at) - at);
          return true;
        },
        timeout);
    return record;
  }
  std::string output() const { return test_support::read_file(out_); }

 private:
  std::string out_;
  Child gdb_;
};

// The flow that used to corrupt the firmware: a watchpoint hit, then pause
// and continue again and again. Every pause stops with SIGINT in the
// firmware's own code, and the firmware goes on reporting.
TEST(GdbSession, MiPauseAndContinueAfterAWatchpointHit) {
  Emulator emu = start_emulator({KORVEL_ELF, "--seconds", "60"});
  ASSERT_FALSE(emu.port.empty()) << test_support::read_file(emu.err);
  MiGdb gdb(KORVEL_ELF);
  gdb.send("-gdb-set mi-async on");
  gdb.send("-target-select extended-remote 127.0.0.1:" + emu.port);
  ASSERT_NE(gdb.wait_for("*stopped", 1).find("Reset_Handler"), std::string::npos) << gdb.output();
  gdb.send("watch q0");
  gdb.send("-exec-continue");
  ASSERT_NE(gdb.wait_for("*stopped", 2).find("watchpoint-trigger"), std::string::npos) << gdb.output();
  gdb.send("delete");
  constexpr size_t kPauses = 10;
  for (size_t i = 0; i < kPauses; ++i) {
    gdb.send("-exec-continue");
    gdb.wait_for("*running", i + 2);
    std::this_thread::sleep_for(300ms);
    gdb.send("-exec-interrupt");
    const std::string stop = gdb.wait_for("*stopped", i + 3);
    EXPECT_NE(stop.find("signal-name=\"SIGINT\""), std::string::npos) << "pause " << i << ": " << stop;
  }
  gdb.send("-data-list-register-values x 13 15");
  const std::string regs = gdb.wait_for("^done,register-values", 1);
  EXPECT_TRUE(std::regex_search(regs, std::regex("number=\"13\",value=\"0x2000[0-9a-f]{4}\""))) << regs;
  EXPECT_TRUE(std::regex_search(regs, std::regex("number=\"15\",value=\"0x80[0-9a-f]{5}\""))) << regs;
  emu.child->signal(SIGTERM);
  EXPECT_TRUE(emu.child->wait(30s).has_value());
  const std::string err = test_support::read_file(emu.err);
  EXPECT_EQ(err.find("fault"), std::string::npos) << err;
  EXPECT_EQ(err.find("misuse"), std::string::npos) << err;
  // About 2.8 s of paced running: the reports went on.
  const std::string console = test_support::read_file(emu.out);
  size_t reports = 0;
  for (size_t at = console.find("Temperature:"); at != std::string::npos; at = console.find("Temperature:", at + 1))
    ++reports;
  EXPECT_GE(reports, 8u) << console;
}

}  // namespace

namespace {

// The line of the first line of file (under the source folder) that holds text.
int line_of(const std::string &file, const std::string &text) {
  const std::string source = test_support::read_file(std::string(KORVEL_SOURCE_DIR) + "/" + file);
  const size_t at = source.find(text);
  if (at == std::string::npos) return 0;
  return 1 + static_cast<int>(std::count(source.begin(), source.begin() + static_cast<long>(at), '\n'));
}

// The image's debug information as gdb reads it, typed before any target is
// connected: break main, and a line breakpoint in every source file lands
// in that file's code at that line (or the next with code of its own).
TEST(GdbImage, BreakMainAndLineBreakpointsLandInTheirCode) {
  struct Line {
    const char *file;
    const char *text;
  };
  const Line lines[] = {
      {"Core/Src/main.cpp", "imuInit(&enMotionSensorType"},
      {"Core/Src/main.cpp", "HAL_Delay(REPORT_PAUSE_MS);"},
      {"Core/Src/Velmora_Korvel.cpp", "icm20948GyroRead(&s16Gyro[0]"},
      {"Core/Src/gpio.cpp", "__HAL_RCC_GPIOB_CLK_ENABLE();"},
      {"Core/Src/i2c.cpp", "hi2c1.Init.ClockSpeed"},
      {"Core/Src/usart.cpp", "huart2.Init.BaudRate"},
      {"Core/Src/stm32f1xx_hal_msp.cpp", "__HAL_RCC_AFIO_CLK_ENABLE();"},
      {"Core/Src/stm32f1xx_it.cpp", "void SysTick_Handler(void)"},
      {"Platform/stm32f103/startup.cpp", "_set_tls(__tls_base);"},
      {"Platform/stm32f103/hal_i2c.cpp", "DR = address_byte;"},
      {"Platform/stm32f103/hal_cortex.cpp", "void HAL_IncTick(void)"},
  };
  std::vector<std::string> argv = {"gdb-multiarch", "-batch", "-nx", "-ex", "break main"};
  std::vector<int> wanted;
  for (const Line &l : lines) {
    wanted.push_back(line_of(l.file, l.text));
    ASSERT_GT(wanted.back(), 0) << l.file << ": " << l.text;
    const std::string file = l.file;
    argv.insert(argv.end(), {"-ex", "break " + file.substr(file.rfind('/') + 1) + ":" + std::to_string(wanted.back())});
  }
  argv.push_back(KORVEL_ELF);
  const std::string out_path = test_support::temp_path("gdb.out");
  Child gdb({argv, out_path, out_path});
  ASSERT_TRUE(gdb.wait(60s).has_value());
  const std::string out = test_support::read_file(out_path);
  EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 1 at 0x80[0-9a-f]+: file /proc/self/cwd/Core/Src/main\\.cpp, line 19\\.")))
      << out;
  for (size_t i = 0; i < std::size(lines); ++i) {
    std::smatch m;
    const std::regex at("Breakpoint " + std::to_string(i + 2) + " at 0x[0-9a-f]+: file /proc/self/cwd/" +
                        std::regex_replace(lines[i].file, std::regex("\\."), "\\.") + ", line ([0-9]+)\\.");
    ASSERT_TRUE(std::regex_search(out, m, at)) << lines[i].file << ":" << wanted[i] << "\n" << out;
    const int landed = std::stoi(m[1]);
    EXPECT_GE(landed, wanted[i]) << lines[i].file;
    EXPECT_LE(landed, wanted[i] + 2) << lines[i].file;
  }
}

// The same on the emulated board: break main typed before connecting stops
// in main, and a line breakpoint in main's loop stops there, in main.
TEST(GdbImage, BreakMainBeforeConnectingStopsInMain) {
  const int delay_line = line_of("Core/Src/main.cpp", "HAL_Delay(REPORT_PAUSE_MS);");
  ASSERT_GT(delay_line, 0);
  Emulator emu = start_emulator({KORVEL_ELF, "--fast", "--seconds", "60"});
  ASSERT_FALSE(emu.port.empty()) << test_support::read_file(emu.err);
  const std::string out_path = test_support::temp_path("gdb.out");
  Child gdb({{"gdb-multiarch", "-batch", "-nx", "-ex", "break main", "-ex",
              "break main.cpp:" + std::to_string(delay_line), "-ex", "target extended-remote 127.0.0.1:" + emu.port,
              "-ex", "continue", "-ex", "continue", "-ex", "echo @@bt\\n", "-ex", "bt", "-ex", "detach", KORVEL_ELF},
             out_path,
             out_path});
  ASSERT_TRUE(gdb.wait(60s).has_value());
  const std::string out = test_support::read_file(out_path);
  EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 1, main \\(\\) at /proc/self/cwd/Core/Src/main\\.cpp:19")))
      << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("Breakpoint 2, main \\(\\) at /proc/self/cwd/Core/Src/main\\.cpp:" + std::to_string(delay_line))))
      << out;
  EXPECT_TRUE(std::regex_search(after(out, "@@bt"), std::regex("#0 +main \\(\\) at"))) << out;
  emu.child->signal(SIGTERM);
  EXPECT_TRUE(emu.child->wait(10s).has_value());
}

}  // namespace
