// One run of a board, the same whichever board runs: the host build (the
// firmware compiled for this computer, Platform/host), the emulated board
// (the real image on the emulated STM32F103, Emu) or a real board read
// through its console (a serial port or a file). What a run starts from (the
// world of a simulated board, the limits, the observers, the actions at
// board times), why it ended and the exit status that gives.
//
// A board that cannot do something says so (run_board.h: can(), Unavailable),
// it does not pretend: a real board has no world to choose, no truth, no
// faults and no bus to watch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "exit_status.h"
#include "run_limits.h"

namespace run {

// Why a run ended.
enum class EndReason : uint8_t {
  ReportLimit,  // the report limit: that many reports were complete
  TimeLimit,    // the time limit of board time has passed
  Interrupted,  // interrupt() (Ctrl-C, a reader that went away, a replay that ended, a debugger)
  SourceEnded,  // a real board's console ended (a file's end, a terminal hung up)
  Stalled,      // a report limit, but no report for kReportStallLimit (run_limits.h)
  ErrorStop,    // the firmware's error stop: interrupts disabled and the CPU spinning
  // The emulated board's stops: what a real chip would do that the firmware cannot survive.
  Unclaimed,       // access to an address no model claims
  FaultingAccess,  // unaligned or otherwise faulting access, write to flash
  HardFault,       // a fault the firmware cannot handle (undefined instruction, bad return...)
  Lockup,          // a fault while in the HardFault or NMI handler
  HandlerLoop,     // an exception handler spinning forever (fault handlers, default handler)
  Hang,            // waiting for something that can never come
  StackOverflow,   // the stack reached the statics or left SRAM
  Misuse,          // clock or flash settings outside the chip's limits
  ResetRequest,    // AIRCR.SYSRESETREQ
  Unsupported,     // something the emulator does not model (process stack, ...)
  RegisterMisuse,  // a register written when the reference manual forbids it
};
const char *to_string(EndReason reason);

// The run ended as asked: a limit, an interrupt, the console's end.
constexpr bool ended_as_asked(EndReason reason) {
  return reason == EndReason::ReportLimit || reason == EndReason::TimeLimit || reason == EndReason::Interrupted ||
         reason == EndReason::SourceEnded;
}
// A report or time limit was reached.
constexpr bool limit_reached(EndReason reason) {
  return reason == EndReason::ReportLimit || reason == EndReason::TimeLimit;
}

// The exit status of a run that ended so (exit_status.h).
int exit_status(EndReason reason);

struct End {
  EndReason reason = EndReason::TimeLimit;
  std::string message;  // why, one line
};

// One report on the console: when its first byte left and when its last line
// ended (board time), and the world's truth when it began (a simulated board
// only).
struct ReportMark {
  Nanos start = 0;
  Nanos end = 0;
  std::optional<sim::Truth> truth;
};

// What a run shows as it goes. Each is optional; a board without a bus never
// calls bus and refuses answer (run_board.h).
struct Observers {
  std::function<void(char)> console;               // each console byte as it leaves the transmitter
  std::function<void(const sim::BusEvent &)> bus;  // each bus event
  std::function<void(const ReportMark &)> report;  // each completed report
  std::function<void(sim::BusEvent &)> answer;     // decides the chips' answers (replays, the robustness sweep)
};

// Something done to a simulated board's world at a board time: a change of
// the world, a fault that begins. It runs between two steps of the firmware.
struct Action {
  Nanos at = 0;
  std::function<void(sim::Board &)> act;
};

// What a run starts from.
struct Setup {
  sim::BoardConfig board;       // the world: scenario, seed, faults (a simulated board only)
  Limits limits;                // reports, board time, pacing
  Observers observe;            // console, bus, reports, answers
  std::vector<Action> actions;  // at board times, in any order (a simulated board only)
};

}  // namespace run
