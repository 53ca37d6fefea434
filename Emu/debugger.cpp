#include "debugger.h"

#include <algorithm>
#include <utility>

#include "cortex_m.h"

namespace emu {

namespace {

void hook_breakpoint(void *user, uint32_t address, uint32_t) { static_cast<Debugger *>(user)->on_breakpoint(address); }

void hook_watch(void *user, bool write, uint32_t address) { static_cast<Debugger *>(user)->on_watch(write, address); }

void hook_every_instruction(void *user, uint32_t address, uint32_t) {
  static_cast<Debugger *>(user)->on_instruction(address);
}

}  // namespace

Debugger::Debugger(CpuEngine &cpu, std::function<void(uint32_t, uint32_t)> flush)
    : cpu_(cpu), flush_(std::move(flush)) {}

void Debugger::begin(uint32_t pc, bool step, const std::function<bool()> &poll) {
  halt_ = HaltInfo{};
  halt_pending_ = false;
  if (pc != resume_inside_) resume_inside_ = kNoSkip;  // the debugger moved the PC
  poll_ = &poll;
  poll_countdown_ = kPollBlocks;
  // Pass over the breakpoint the core halted on.
  skip_break_ =
      std::any_of(breakpoints_.begin(), breakpoints_.end(), [pc](const Breakpoint &b) { return b.address == pc; })
          ? pc
          : kNoSkip;
  stepping_ = step;
  stepped_one_ = false;
  if (step) set_step_hook(true);
}

void Debugger::end() {
  if (stepping_ && watchpoints_.empty()) set_step_hook(false);
  stepping_ = false;
  poll_ = nullptr;
}

void Debugger::halt_before(uint32_t address) {
  halt_pc_ = address;
  cpu_.stop();
}

bool Debugger::at_block(uint32_t address) {
  if (skip_break_ != address) skip_break_ = kNoSkip;
  if (!halt_pending_ && poll_ != nullptr && --poll_countdown_ == 0) {
    poll_countdown_ = kPollBlocks;
    if ((*poll_)()) {
      halt_.why = Halt::Requested;
      halt_pending_ = true;
    }
  }
  // A watchpoint hit by the previous block's last instruction halts here too.
  if (!halt_pending_) return false;
  halt_before(address);
  return true;
}

bool Debugger::resumes_inside(uint32_t address) {
  if (address != resume_inside_) return false;
  resume_inside_ = kNoSkip;
  return true;
}

void Debugger::on_instruction(uint32_t address) {
  if (stepping_ && !halt_pending_) {
    // The first call is the instruction stepped, the second the one after it.
    if (!stepped_one_) {
      stepped_one_ = true;
      return;
    }
    halt_.why = Halt::Stepped;
    halt_pending_ = true;
  }
  if (!halt_pending_) return;
  resume_inside_ = address;
  halt_before(address);
}

void Debugger::on_breakpoint(uint32_t address) {
  if (address == skip_break_) {
    skip_break_ = kNoSkip;
    return;
  }
  if (halt_pending_) return;
  halt_.why = Halt::Breakpoint;
  halt_pending_ = true;
  resume_inside_ = address;
  halt_before(address);
}

// The halt itself comes before the next instruction (on_instruction or the
// next block's start), where the engine's PC is known.
void Debugger::on_watch(bool write, uint32_t address) {
  if (halt_pending_) return;
  for (const Watchpoint &w : watchpoints_) {
    if (address < w.address || address - w.address >= w.length) continue;
    const bool hit = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
    if (!hit) continue;
    halt_.why = Halt::Watchpoint;
    halt_.watch = w.kind;
    halt_.data_address = w.address;
    halt_pending_ = true;
    return;
  }
}

bool Debugger::add_breakpoint(uint32_t address) {
  address &= ~1u;
  for (const Breakpoint &b : breakpoints_) {
    if (b.address == address) return true;
  }
  const CpuEngine::HookId h = cpu_.add_code_hook(address, address, hook_breakpoint, this);
  if (h == 0) return false;
  breakpoints_.push_back({address, h});
  flush_(address, 4);
  return true;
}

bool Debugger::remove_breakpoint(uint32_t address) {
  address &= ~1u;
  const auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                               [address](const Breakpoint &b) { return b.address == address; });
  if (it == breakpoints_.end()) return false;
  cpu_.remove_hook(it->hook);
  breakpoints_.erase(it);
  flush_(address, 4);
  return true;
}

bool Debugger::add_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  if (length == 0 || address > UINT32_MAX - (length - 1)) return false;
  const bool reads = kind != WatchKind::Write, writes = kind != WatchKind::Read;
  const CpuEngine::HookId h = cpu_.add_watch_hook(reads, writes, address, address + (length - 1), hook_watch, this);
  if (h == 0) return false;
  watchpoints_.push_back({kind, address, length, h});
  set_step_hook(true);
  return true;
}

bool Debugger::remove_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint &w) {
    return w.kind == kind && w.address == address && w.length == length;
  });
  if (it == watchpoints_.end()) return false;
  cpu_.remove_hook(it->hook);
  watchpoints_.erase(it);
  if (watchpoints_.empty() && !stepping_) set_step_hook(false);
  return true;
}

void Debugger::set_step_hook(bool on) {
  if (on == (step_hook_ != 0)) return;
  if (on) {
    step_hook_ = cpu_.add_code_hook(1, 0, hook_every_instruction, this);
  } else {
    cpu_.remove_hook(step_hook_);
    step_hook_ = 0;
  }
  // Every translated block gets (or loses) the hook. Only the blocks in the
  // memory code can run from are dropped: flushing the engine's whole
  // translation cache touches all of its buffer (about 1 GB) at once.
  flush_(stm32::FLASH_BASE, stm32::FLASH_SIZE);
  flush_(stm32::SRAM_BASE, stm32::SRAM_SIZE);
}

}  // namespace emu
