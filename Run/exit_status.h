// The exit statuses of every Korvel program (korvel-sim, korvel-emu,
// korvel-monitor, korvel-test): one table, so that a status means the same whichever
// program ends with it. The one exception is 3: the firmware's error stop
// for the programs that run it, a source that cannot be opened for
// korvel-monitor, which runs no firmware. Each program's --help lists the
// ones it can return; the end reasons of a run map to them (run.h).
#pragma once

namespace run {

inline constexpr int kExitOk = 0;           // a limit reached, or ended by Ctrl-C, SIGTERM or SIGHUP
inline constexpr int kExitCheckFailed = 1;  // korvel-monitor: a board check failed
inline constexpr int kExitBadInput = 2;     // a bad option, scenario or file
inline constexpr int kExitErrorStop = 3;    // the firmware entered its error stop
inline constexpr int kExitCannotOpen = 3;   // korvel-monitor: the console's source cannot be opened
inline constexpr int kExitBadImage = 4;     // the firmware image cannot be loaded
inline constexpr int kExitWriteFailed = 5;  // an output could not be written
inline constexpr int kExitStalled = 6;      // the report limit cannot be reached: no report comes any more
// A replayed capture (--replay-capture).
inline constexpr int kExitReplayDiverged = 7;  // the firmware asked what the capture does not show
inline constexpr int kExitConsoleDiffers = 8;  // the console differs from the capture's TX
// The emulator's other ways for a run to end.
inline constexpr int kExitUnclaimed = 10;
inline constexpr int kExitFaultingAccess = 11;
inline constexpr int kExitHardFault = 12;
inline constexpr int kExitLockup = 13;
inline constexpr int kExitHandlerLoop = 15;
inline constexpr int kExitHang = 16;
inline constexpr int kExitStackOverflow = 17;
inline constexpr int kExitMisuse = 18;
inline constexpr int kExitResetRequest = 19;
inline constexpr int kExitUnsupported = 20;
inline constexpr int kExitRegisterMisuse = 21;

// Which programs can end with a status (a bit set).
enum Program : unsigned {
  kSim = 1u << 0,
  kEmu = 1u << 1,
  kMonitor = 1u << 2,
  kTest = 1u << 3,
  kAllPrograms = kSim | kEmu | kMonitor | kTest,
};

struct ExitStatusEntry {
  int status;
  unsigned programs;
  const char *meaning;
};

inline constexpr ExitStatusEntry kExitStatuses[] = {
    {kExitOk, kSim | kEmu | kMonitor, "a limit was reached, or the run was ended by Ctrl-C, SIGTERM or SIGHUP"},
    {kExitOk, kTest, "no test failed"},
    {kExitCheckFailed, kMonitor, "a board check failed (--check)"},
    {kExitCheckFailed, kTest, "a test failed, or its board stopped or hung"},
    {kExitBadInput, kAllPrograms, "a bad option, scenario or file (one line on standard error names it)"},
    {kExitErrorStop, kSim | kEmu, "the firmware entered its error stop (for instance with --fault hse-fails)"},
    {kExitCannotOpen, kMonitor | kTest, "the source (serial port, terminal, file) cannot be opened"},
    {kExitBadImage, kEmu | kTest, "the firmware image cannot be loaded"},
    {kExitWriteFailed, kAllPrograms, "an output could not be written (standard error names it)"},
    {kExitStalled, kSim | kEmu, "--cycles cannot be reached: reports stopped coming (standard error says so)"},
    {kExitReplayDiverged, kSim | kEmu,
     "--replay-capture: the firmware asked the bus something other than the capture shows"},
    {kExitConsoleDiffers, kSim | kEmu, "--replay-capture: the console differs from the capture's TX"},
    {kExitUnclaimed, kEmu, "access to an address no model claims"},
    {kExitFaultingAccess, kEmu, "faulting access (unaligned peripheral access, write to flash)"},
    {kExitHardFault, kEmu, "HardFault"},
    {kExitLockup, kEmu, "lock-up (a fault in the HardFault or NMI handler)"},
    {kExitHandlerLoop, kEmu, "an exception handler's endless loop"},
    {kExitHang, kEmu, "hang (waiting for what never comes)"},
    {kExitStackOverflow, kEmu, "stack overflow"},
    {kExitMisuse, kEmu, "clock or flash settings outside the chip's limits"},
    {kExitResetRequest, kEmu, "system reset requested"},
    {kExitUnsupported, kEmu, "something the emulator does not model"},
    {kExitRegisterMisuse, kEmu,
     "a register written when the reference manual forbids it (a second START or STOP request in I2C1's CR1)"},
};

}  // namespace run
