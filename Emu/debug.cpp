// A debugger's control of the machine: halting and resuming the core,
// stepping one instruction, breakpoints and watchpoints, memory and register
// access without side effects, loading flash, and the system reset.
//
// Breakpoints are Unicorn code hooks on their one address: they cost nothing
// in code that does not contain them. A hook stops the core before its
// instruction runs; resuming from it passes it over once. Watchpoints are
// memory hooks on their range plus, while any is set, a code hook on every
// instruction, so that the core stops right after the instruction that made
// the access (as on the chip, where the DWT stops the core after the access);
// that per-instruction hook is their cost.
//
// Every halt names the instruction the core stops before, and the machine
// sets the PC to it once the engine has returned: the engine leaves a run of
// chained blocks on a stop request without bringing its PC up to date (while
// any code hook exists, or has existed in this run), and resuming from that
// PC would replay code with the registers of a later point.
//
// Time: a block's cycles are added when it begins, so a halt inside a block
// (a breakpoint, a watchpoint hit) has counted the whole block already, and
// the rest of it, run on resuming, adds nothing; a halt at a block's start
// (Ctrl-C, a watchpoint hit by a block's last instruction) comes before the
// block is counted. Time under a debugger is then the time without one. A
// step counts one instruction and the refill.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "cortex_m.h"
#include "machine.h"

namespace emu {

using namespace stm32;

namespace {

void hook_breakpoint(uc_engine *, uint64_t address, uint32_t, void *user) {
  static_cast<Machine *>(user)->on_breakpoint(static_cast<uint32_t>(address));
}

void hook_watch(uc_engine *, uc_mem_type type, uint64_t address, int, int64_t, void *user) {
  static_cast<Machine *>(user)->on_watch(type == UC_MEM_WRITE, static_cast<uint32_t>(address));
}

// While a watchpoint is set: the halt after the access comes at the next
// instruction.
void hook_every_instruction(uc_engine *, uint64_t address, uint32_t, void *user) {
  static_cast<Machine *>(user)->on_debug_instruction(static_cast<uint32_t>(address));
}

constexpr uint32_t kSysmemBase = kSystemMemoryBase;

}  // namespace

void Machine::start() {
  debugging_ = true;
  reset_core();
  wall_start_ = std::chrono::steady_clock::now();
}

Machine::HaltInfo Machine::resume(bool step, const std::function<bool()> &poll) {
  halt_ = HaltInfo{};
  if (stopped_) return halt_;
  halt_pending_ = false;
  if (reg(UC_ARM_REG_PC) != resume_inside_) resume_inside_ = kNoSkip;  // the debugger moved the PC
  poll_ = &poll;
  poll_countdown_ = kPollBlocks;
  // Pass over the breakpoint the core halted on.
  const uint32_t pc = reg(UC_ARM_REG_PC);
  skip_break_ =
      std::any_of(breakpoints_.begin(), breakpoints_.end(), [pc](const Breakpoint &b) { return b.address == pc; })
          ? pc
          : kNoSkip;
  // Pacing resumes from the virtual time at which the core halted.
  wall_start_ = std::chrono::steady_clock::now() - std::chrono::nanoseconds(now());
  stepping_ = step;
  stepped_one_ = false;
  if (step) set_step_hook(true);
  execute(false);
  stepping_ = false;
  if (step && watchpoints_.empty()) set_step_hook(false);
  poll_ = nullptr;
  // The models catch up with the time the core has reached, so that what the
  // debugger reads is what the core would read now.
  const Nanos t = now();
  for (Peripheral *m : models_) m->advance(t);
  if (stopped_) halt_.why = Halt::Stopped;
  return halt_;
}

// A PC written from a hook is a jump the engine takes at once (the stop
// request is dropped), so the PC is written once the engine has returned.
void Machine::halt_before(uint32_t address) {
  halt_pc_ = address;
  uc_emu_stop(uc_);
}

bool Machine::debug_block(uint32_t address) {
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

bool Machine::resumes_inside(uint32_t address) {
  if (address != resume_inside_) return false;
  resume_inside_ = kNoSkip;
  return true;
}

void Machine::on_debug_instruction(uint32_t address) {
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

void Machine::on_breakpoint(uint32_t address) {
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

// The halt itself comes before the next instruction (on_debug_instruction or
// the next block's start), where the engine's PC is known.
void Machine::on_watch(bool write, uint32_t address) {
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

bool Machine::add_breakpoint(uint32_t address) {
  address &= ~1u;
  for (const Breakpoint &b : breakpoints_) {
    if (b.address == address) return true;
  }
  uc_hook h = 0;
  if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(hook_breakpoint), this, address, address) !=
      UC_ERR_OK)
    return false;
  breakpoints_.push_back({address, h});
  flush_translations(address, 4);
  return true;
}

bool Machine::remove_breakpoint(uint32_t address) {
  address &= ~1u;
  const auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                               [address](const Breakpoint &b) { return b.address == address; });
  if (it == breakpoints_.end()) return false;
  uc_hook_del(uc_, it->hook);
  breakpoints_.erase(it);
  flush_translations(address, 4);
  return true;
}

bool Machine::add_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  if (length == 0 || address > UINT32_MAX - (length - 1)) return false;
  const int types = kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                    : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                              : (UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE);
  uc_hook h = 0;
  if (uc_hook_add(uc_, &h, types, reinterpret_cast<void *>(hook_watch), this, address, address + (length - 1)) !=
      UC_ERR_OK)
    return false;
  watchpoints_.push_back({kind, address, length, h});
  set_step_hook(true);
  return true;
}

bool Machine::remove_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  const auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint &w) {
    return w.kind == kind && w.address == address && w.length == length;
  });
  if (it == watchpoints_.end()) return false;
  uc_hook_del(uc_, it->hook);
  watchpoints_.erase(it);
  if (watchpoints_.empty()) set_step_hook(false);
  return true;
}

void Machine::set_step_hook(bool on) {
  if (on == (step_hook_ != 0)) return;
  if (on) {
    uc_hook h = 0;
    if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(hook_every_instruction), this, 1, 0) == UC_ERR_OK)
      step_hook_ = h;
  } else {
    uc_hook_del(uc_, step_hook_);
    step_hook_ = 0;
  }
  // Every translated block gets (or loses) the hook. Only the blocks in the
  // memory code can run from are dropped: flushing the engine's whole
  // translation cache touches all of its buffer (about 1 GB) at once.
  flush_translations(FLASH_BASE, FLASH_SIZE);
  uc_ctl_remove_cache(uc_, SRAM_BASE, static_cast<uint64_t>(SRAM_BASE) + SRAM_SIZE);
}

// Code already translated keeps the hooks it was translated with: drop it.
// The engine drops every block that overlaps the range, also one that began
// before it.
void Machine::flush_translations(uint32_t address, uint32_t length) {
  const uint64_t end = static_cast<uint64_t>(address) + length;
  uc_ctl_remove_cache(uc_, address, end);
  if (in_flash(address)) {
    // The same code through the boot alias at 0, and our instruction counts
    // (of blocks that may run into the range too).
    const uint32_t off = address & (FLASH_SIZE - 1u);
    const uint32_t other = address >= FLASH_BASE ? off : FLASH_BASE + off;
    uc_ctl_remove_cache(uc_, other, static_cast<uint64_t>(other) + length);
    const uint32_t first = off > kLongestBlock ? (off - kLongestBlock) / 2 : 0;
    for (uint32_t h = first; h < std::min<uint32_t>((off + length + 1) / 2, FLASH_SIZE / 2); ++h) block_size_[h] = 0;
  }
}

bool Machine::debug_read(uint32_t address, uint8_t *out, size_t n) const {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t a = address + static_cast<uint32_t>(i);
    if (a < address) return false;  // wrapped past the top of the address space
    if (in_flash(a)) {
      out[i] = flash_mem_[a & (FLASH_SIZE - 1u)];
    } else if (a >= SRAM_BASE && a < SRAM_BASE + SRAM_SIZE) {
      out[i] = sram_mem_[a - SRAM_BASE];
    } else if (a >= kSysmemBase && a < kSysmemBase + sysmem_.size()) {
      out[i] = sysmem_[a - kSysmemBase];
    } else {
      const auto r = std::find_if(regions_.begin(), regions_.end(),
                                  [a](const Region &g) { return a >= g.base && a - g.base < g.size; });
      if (r == regions_.end()) return false;
      uint32_t word = 0;
      const uint32_t offset = (a - r->base) & ~3u;
      const bool clocked = this->clocked(*r);
      if (clocked && !r->model->peek(offset, word, now())) {
        word = 0;  // no register: reads as zero to the debugger, the core would stop
      }
      out[i] = static_cast<uint8_t>(word >> (8 * ((a - r->base) & 3u)));
    }
  }
  return true;
}

bool Machine::debug_write(uint32_t address, const uint8_t *in, size_t n) {
  if (n == 0) return true;
  if (address > UINT32_MAX - (n - 1)) return false;
  const auto length = static_cast<uint32_t>(n);
  if (in_flash(address) && in_flash(address + length - 1) && (address & (FLASH_SIZE - 1u)) + length <= FLASH_SIZE) {
    std::memcpy(&flash_mem_[address & (FLASH_SIZE - 1u)], in, n);
    flush_translations(address, length);
    return true;
  }
  if (address >= SRAM_BASE && address + length <= SRAM_BASE + SRAM_SIZE) {
    std::memcpy(&sram_mem_[address - SRAM_BASE], in, n);
    uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + length);
    probe_armed_ = false;  // the idle probe sees only what the core's own blocks change
    return true;
  }
  // A peripheral register written by the debugger acts as a core write would;
  // whole aligned words only.
  const auto r = std::find_if(regions_.begin(), regions_.end(),
                              [address](const Region &g) { return address >= g.base && address - g.base < g.size; });
  if (r == regions_.end() || (address & 3u) != 0 || (n % 4) != 0 || address - r->base + length > r->size) return false;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t value = 0;
    std::memcpy(&value, in + i, 4);
    AccessError err;
    if (!r->model->access(true, address - r->base + static_cast<uint32_t>(i), 4, value, now(), err)) return false;
  }
  if (r->model == rcc_.get()) rebase_clock();
  stop_cycle_ = next_stop_cycle();
  want_service_ = true;
  return true;
}

void Machine::set_reg(int uc_reg, uint32_t value) {
  if (uc_reg == UC_ARM_REG_PC) value |= 1u;  // the engine's Thumb state: an M-profile core has no other
  uc_reg_write(uc_, uc_reg, &value);
  want_service_ = true;  // a mask or priority may have changed
  probe_armed_ = false;  // the idle probe sees only what the core's own blocks change
}

void Machine::reset_system() {
  for (Peripheral *m : models_) m->reset();
  const uint32_t zero = 0;
  for (int r : {UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_CONTROL}) {
    uc_reg_write(uc_, r, &zero);
  }
  stopped_ = false;
  stop_info_ = StopInfo{};
  interrupted_ = false;
  want_service_ = false;
  watch_masks_ = false;
  probe_armed_ = false;
  resume_inside_ = kNoSkip;
  loop_heads_.assign(kLoopHeads, LoopHead{});
  watch_.drop_report();  // the console starts again
  if (profiler_) profiler_->reset();
  rebase_clock();
  reset_core();
  stop_cycle_ = next_stop_cycle();
}

}  // namespace emu
