#include "run.h"

#include "run_board.h"

namespace run {

const char *to_string(EndReason reason) {
  switch (reason) {
    case EndReason::ReportLimit: return "report limit";
    case EndReason::TimeLimit: return "time limit";
    case EndReason::Interrupted: return "interrupted";
    case EndReason::SourceEnded: return "console ended";
    case EndReason::Stalled: return "stalled";
    case EndReason::ErrorStop: return "error stop";
    case EndReason::Unclaimed: return "unclaimed access";
    case EndReason::FaultingAccess: return "faulting access";
    case EndReason::HardFault: return "HardFault";
    case EndReason::Lockup: return "lock-up";
    case EndReason::HandlerLoop: return "handler loop";
    case EndReason::Hang: return "hang";
    case EndReason::StackOverflow: return "stack overflow";
    case EndReason::Misuse: return "clock misuse";
    case EndReason::ResetRequest: return "reset request";
    case EndReason::Unsupported: return "unsupported";
    case EndReason::RegisterMisuse: return "register misuse";
  }
  return "?";
}

int exit_status(EndReason reason) {
  switch (reason) {
    case EndReason::ReportLimit:
    case EndReason::TimeLimit:
    case EndReason::Interrupted:
    case EndReason::SourceEnded: return kExitOk;
    case EndReason::Stalled: return kExitStalled;
    case EndReason::ErrorStop: return kExitErrorStop;
    case EndReason::Unclaimed: return kExitUnclaimed;
    case EndReason::FaultingAccess: return kExitFaultingAccess;
    case EndReason::HardFault: return kExitHardFault;
    case EndReason::Lockup: return kExitLockup;
    case EndReason::HandlerLoop: return kExitHandlerLoop;
    case EndReason::Hang: return kExitHang;
    case EndReason::StackOverflow: return kExitStackOverflow;
    case EndReason::Misuse: return kExitMisuse;
    case EndReason::ResetRequest: return kExitResetRequest;
    case EndReason::Unsupported: return kExitUnsupported;
    case EndReason::RegisterMisuse: return kExitRegisterMisuse;
  }
  return kExitOk;
}

const char *to_string(Capability capability) {
  switch (capability) {
    case Capability::VirtualTime: return "virtual board time";
    case Capability::World: return "a world to choose and change";
    case Capability::Truth: return "the world's truth";
    case Capability::Faults: return "faults";
    case Capability::Bus: return "a bus to watch and answer";
  }
  return "?";
}

void require_capabilities(const Board &board, const Setup &setup) {
  const auto need = [&board](bool needed, Capability c) {
    if (needed && !board.can(c)) throw Unavailable("the " + board.name() + " has no " + to_string(c));
  };
  const sim::BoardConfig plain;
  need(setup.board.scenario != plain.scenario || setup.board.seed != plain.seed || !setup.actions.empty(),
       Capability::World);
  need(setup.board.faults != sim::Faults{}, Capability::Faults);
  need(static_cast<bool>(setup.observe.bus) || static_cast<bool>(setup.observe.answer), Capability::Bus);
}

}  // namespace run
