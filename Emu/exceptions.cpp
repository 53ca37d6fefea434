// Exception entry and return, which Unicorn leaves to the emulator: when a
// pending exception may pre-empt (priorities, PRIMASK/FAULTMASK/BASEPRI), the
// eight-word frame pushed on the main stack, EXC_RETURN in LR and handler
// mode; the return through a branch to EXC_RETURN, with its checks, and
// tail-chaining into the next pending exception. Also the CPU's own exception
// reports (SVC, faults); the models drive their own interrupt lines.
#include "machine.h"


#include <algorithm>
#include <cstring>

#include "cortex_m.h"

namespace emu {

using namespace stm32;

namespace {

// QEMU's CPU exception numbers as Unicorn reports them.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4, kExcpBkpt = 7,
                   kExcpExceptionExit = 8, kExcpNocp = 17, kExcpInvstate = 18, kExcpUnaligned = 22, kExcpDivByZero = 23;

// Text for the stop messages of on_interrupt()'s default branch; SVC and the exception exit have
// no case because on_interrupt() handles them itself.
const char *cpu_exception_name(uint32_t n) {
  switch (n) {
    case kExcpUdef: return "undefined instruction";
    case kExcpPrefetchAbort: return "instruction fetch fault";
    case kExcpDataAbort: return "data access fault";
    case kExcpBkpt: return "breakpoint instruction (no debugger attached)";
    case kExcpNocp: return "coprocessor instruction (no coprocessor)";
    case kExcpInvstate: return "invalid state (branch to an ARM-state address)";
    case kExcpUnaligned: return "unaligned multiple or doubleword access";
    case kExcpDivByZero: return "division by zero";
    default: return "CPU exception";
  }
}

}  // namespace

// External interrupts all read "IRQ", so a message that must tell them apart has to add the
// number, as take_exception() does for a bad vector.
const char *exception_name(unsigned exc) {
  switch (exc) {
    case EXC_NMI: return "NMI";
    case EXC_HARDFAULT: return "HardFault";
    case EXC_MEMMANAGE: return "MemManage";
    case EXC_BUSFAULT: return "BusFault";
    case EXC_USAGEFAULT: return "UsageFault";
    case EXC_SVCALL: return "SVCall";
    case EXC_DEBUGMON: return "DebugMonitor";
    case EXC_PENDSV: return "PendSV";
    case EXC_SYSTICK: return "SysTick";
    default: return "IRQ";
  }
}

uint64_t Machine::next_irq_cycle() const {
  uint64_t c = UINT64_MAX;
  if (scs_->systick_ctrl() & SYSTICK_CTRL_TICKINT) c = std::min(c, scs_->systick_next_zero());
  // cycle_of is monotonic: one conversion, of the earliest event.
  Nanos t = kNever;
  for (const Peripheral *m : models_) t = std::min(t, m->next_irq_event());
  return std::min(c, clock_.cycle_of(t));
}

bool Machine::exec_allows_pending() {
  if (scs_->highest_pending() == 0) return false;  // nothing to take: the masks need not be read
  const int exec = scs_->execution_priority(reg(CpuReg::Primask) & 1u, reg(CpuReg::Faultmask) & 1u,
                                            reg(CpuReg::Basepri) & 0xFFu);
  return scs_->next_to_take(exec) != 0;
}

bool Machine::service(uint32_t resume_pc) {
  want_service_ = false;
  if (cfg_.limits.pace) pace();
  const Nanos t = now();
  for (Peripheral *m : models_) m->advance(t);
  rebase_clock();
  scs_->systick_advance(clock_.cycles());
  if (clock_.cycles() >= limit_cycle_) take_due_actions();
  if (clock_.cycles() >= limit_cycle_) {
    if (cfg_.limits.time != 0 && clock_.cycles() >= clock_.cycle_of(cfg_.limits.time)) {
      stop(StopKind::TimeLimit, "time limit reached");
    } else {
      stop(StopKind::Stalled, run::stall_message());
    }
    return true;
  }
  if (stopped_) return true;
  if (scs_->highest_pending() == 0) {
    watch_masks_ = false;
    stop_cycle_ = next_stop_cycle();
    return false;
  }
  bool entered = false;
  const bool primask = reg(CpuReg::Primask) & 1u, faultmask = reg(CpuReg::Faultmask) & 1u;
  const uint32_t basepri = reg(CpuReg::Basepri) & 0xFFu;
  const unsigned exc = scs_->next_to_take(scs_->execution_priority(primask, faultmask, basepri));
  if (exc != 0) {
    take_exception(exc, resume_pc);
    entered = true;
  }
  // A pending exception held back only by a mask is taken as soon as the
  // mask opens: watch the masks at every block meanwhile.
  const int exec = scs_->execution_priority(primask, faultmask, basepri);
  const int exec_unmasked = scs_->execution_priority(false, false, 0);
  watch_masks_ = scs_->next_to_take(exec) == 0 && scs_->next_to_take(exec_unmasked) != 0;
  stop_cycle_ = next_stop_cycle();
  return entered || stopped_;
}

void Machine::take_exception(unsigned exc, uint32_t pc) {
  // One call into the engine for the registers the frame needs.
  static constexpr CpuReg ids[8] = {CpuReg::R0,  CpuReg::R1, CpuReg::R2,   CpuReg::R3,
                                     CpuReg::R12, CpuReg::Lr, CpuReg::Xpsr, CpuReg::Sp};
  uint32_t v[8] = {};
  cpu_->read_regs(ids, v, 8);
  const uint32_t r0 = v[0], r1 = v[1], r2 = v[2], r3 = v[3], r12 = v[4], lr = v[5], xpsr = v[6], sp = v[7];
  const uint32_t ipsr = xpsr & kIpsrMask;
  if (ipsr == 0 && (reg(CpuReg::Control) & 2u)) {
    stop(StopKind::Unsupported, "exception entry with the process stack in use (CONTROL.SPSEL) at " + where(pc));
    return;
  }
  uint32_t frame = sp;
  uint32_t stacked_xpsr = xpsr;
  if (scs_->stack_align8() && (frame & 4u)) {
    frame -= 4;
    stacked_xpsr |= kXpsrAlign;
  }
  frame -= 32;
  if (frame < image_.statics_end() || frame < SRAM_BASE || frame + 32 > SRAM_BASE + SRAM_SIZE) {
    stop(StopKind::StackOverflow,
         std::string("stack overflow: the ") + exception_name(exc) + " frame at " + hex(frame) +
             " would overwrite the statics or leave SRAM, at " + where(pc),
         frame);
    return;
  }
  const uint32_t words[8] = {r0, r1, r2, r3, r12, lr, pc & ~1u, stacked_xpsr};
  // Straight into SRAM: no code runs from there, so no translated code needs dropping.
  std::memcpy(&sram_mem_[frame - SRAM_BASE], words, sizeof words);
  const uint32_t vector = read_word(scs_->vtor() + 4u * exc);
  if ((vector & 1u) == 0) {
    stop(StopKind::HardFault, std::string("HardFault: the vector of ") + exception_name(exc) + " (exception " +
                                  std::to_string(exc) + ") is " + hex(vector) + ", without the Thumb bit");
    return;
  }
  const uint32_t new_lr = ipsr != 0 ? EXC_RETURN_HANDLER : EXC_RETURN_THREAD_MSP;
  const uint32_t new_xpsr = (xpsr & 0xF800'0000u) | kXpsrT | exc;
  const uint32_t new_pc = vector | 1u;  // Thumb
  cpu_->set_reg(CpuReg::Sp, frame);
  cpu_->set_reg(CpuReg::Lr, new_lr);
  cpu_->set_reg(CpuReg::Xpsr, new_xpsr);
  cpu_->set_reg(CpuReg::Pc, new_pc);
  scs_->activate(exc);
  ++exceptions_;
  if (profiler_) profiler_->exception_entered();
}

void Machine::exception_return(uint32_t value) {
  const uint32_t exc_return = value | 1u;
  const uint32_t xpsr = reg(CpuReg::Xpsr);
  const unsigned cur = xpsr & kIpsrMask;
  if (cur == 0 || !scs_->active(cur)) {
    stop(StopKind::HardFault, "HardFault: exception return " + hex(exc_return) + " with no active exception");
    return;
  }
  const uint32_t mode = exc_return & 0xFu;
  if (mode == 0xDu) {
    stop(StopKind::Unsupported, "exception return to the process stack (" + hex(exc_return) + ")");
    return;
  }
  if (mode != 0x1u && mode != 0x9u) {
    stop(StopKind::HardFault, "HardFault: invalid EXC_RETURN " + hex(exc_return));
    return;
  }
  const uint32_t sp = reg(CpuReg::Sp);
  if (sp < SRAM_BASE || sp + 32 > SRAM_BASE + SRAM_SIZE) {
    stop(StopKind::HardFault, "HardFault: exception return with the stack pointer at " + hex(sp) + ", outside SRAM");
    return;
  }
  uint32_t w[8];
  std::memcpy(w, &sram_mem_[sp - SRAM_BASE], sizeof w);
  const uint32_t stacked_ipsr = w[7] & kIpsrMask;
  if ((mode == 0x9u) != (stacked_ipsr == 0)) {
    stop(StopKind::HardFault, "HardFault: EXC_RETURN " + hex(exc_return) + " does not match the stacked IPSR " +
                                  std::to_string(stacked_ipsr));
    return;
  }
  if ((w[7] & kXpsrT) == 0) {
    stop(StopKind::HardFault, "HardFault: the stacked xPSR " + hex(w[7]) + " returns to ARM state");
    return;
  }
  scs_->deactivate(cur);
  const uint32_t new_sp = sp + 32 + ((w[7] & kXpsrAlign) ? 4u : 0u);
  const uint32_t new_xpsr = w[7] & ~kXpsrAlign;
  const uint32_t new_pc = w[6] | 1u;  // Thumb
  static constexpr CpuReg ids[8] = {CpuReg::R0,  CpuReg::R1, CpuReg::R2, CpuReg::R3,
                                     CpuReg::R12, CpuReg::Lr, CpuReg::Sp, CpuReg::Xpsr};
  const uint32_t values[8] = {w[0], w[1], w[2], w[3], w[4], w[5], new_sp, new_xpsr};
  cpu_->write_regs(ids, values, 8);
  cpu_->set_reg(CpuReg::Pc, new_pc);  // last: the engine leaves the block on it
  ++exceptions_;
  if (profiler_) profiler_->exception_returned();
  // Tail-chaining: a pending exception goes in before the return target runs.
  service(w[6] & ~1u);
}

void Machine::on_interrupt(uint32_t intno) {
  const uint32_t pc = reg(CpuReg::Pc);
  switch (intno) {
    case kExcpExceptionExit: exception_return(pc); return;
    case kExcpSwi: {
      const int exec = scs_->execution_priority(reg(CpuReg::Primask) & 1u, reg(CpuReg::Faultmask) & 1u,
                                                reg(CpuReg::Basepri) & 0xFFu);
      if (scs_->group_priority(scs_->priority(EXC_SVCALL)) >= exec) {
        stop(StopKind::HardFault, "HardFault: SVC at " + where(pc) + " while SVCall cannot be taken");
        return;
      }
      scs_->set_pending(EXC_SVCALL);
      want_service_ = true;  // taken at the next block
      return;
    }
    default: {
      const uint32_t ipsr = reg(CpuReg::Xpsr) & kIpsrMask;
      const bool locked = ipsr == EXC_HARDFAULT || ipsr == EXC_NMI;
      stop(locked ? StopKind::Lockup : StopKind::HardFault,
           std::string(locked ? "lock-up: " : "HardFault: ") + cpu_exception_name(intno) + " at " + where(pc));
      return;
    }
  }
}

}  // namespace emu
