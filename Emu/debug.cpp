// The machine under a debugger: halting and resuming the core through its
// Debugger (debugger.h: breakpoints, watchpoints, steps, where a halt
// stops), memory and register access without side effects, loading flash,
// and the system reset.

#include <algorithm>
#include <cstring>

#include "cortex_m.h"
#include "machine.h"

namespace emu {

using namespace stm32;

namespace {

constexpr uint32_t kSysmemBase = kSystemMemoryBase;

}  // namespace

void Machine::start() {
  debugger_ = std::make_unique<Debugger>(*cpu_, [this](uint32_t address, uint32_t length) {
    flush_translations(address, length);
  });
  reset_core();
  wall_start_ = std::chrono::steady_clock::now();
}

Machine::HaltInfo Machine::resume(bool step, const std::function<bool()> &poll) {
  if (stopped_) return HaltInfo{};
  debugger_->begin(reg(CpuReg::Pc), step, poll);
  // Pacing resumes from the virtual time at which the core halted.
  wall_start_ = std::chrono::steady_clock::now() - std::chrono::nanoseconds(now());
  execute(false);
  debugger_->end();
  // The models catch up with the time the core has reached, so that what the
  // debugger reads is what the core would read now.
  const Nanos t = now();
  for (Peripheral *m : models_) m->advance(t);
  if (stopped_) debugger_->run_ended();
  return debugger_->halt();
}

bool Machine::add_breakpoint(uint32_t address) { return debugger_ && debugger_->add_breakpoint(address); }
bool Machine::remove_breakpoint(uint32_t address) { return debugger_ && debugger_->remove_breakpoint(address); }
bool Machine::add_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  return debugger_ && debugger_->add_watchpoint(kind, address, length);
}
bool Machine::remove_watchpoint(WatchKind kind, uint32_t address, uint32_t length) {
  return debugger_ && debugger_->remove_watchpoint(kind, address, length);
}

// Code already translated keeps the hooks it was translated with: drop it.
// The engine drops every block that overlaps the range, also one that began
// before it.
void Machine::flush_translations(uint32_t address, uint32_t length) {
  const uint64_t end = static_cast<uint64_t>(address) + length;
  cpu_->flush(address, end);
  if (in_flash(address)) {
    // The same code through the boot alias at 0, and our instruction counts
    // (of blocks that may run into the range too).
    const uint32_t off = address & (FLASH_SIZE - 1u);
    const uint32_t other = address >= FLASH_BASE ? off : FLASH_BASE + off;
    cpu_->flush(other, static_cast<uint64_t>(other) + length);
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
    cpu_->flush(address, static_cast<uint64_t>(address) + length);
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

void Machine::set_reg(CpuReg r, uint32_t value) {
  if (r == CpuReg::Pc) value |= 1u;  // the engine's Thumb state: an M-profile core has no other
  cpu_->set_reg(r, value);
  want_service_ = true;  // a mask or priority may have changed
  probe_armed_ = false;  // the idle probe sees only what the core's own blocks change
}

void Machine::reset_system() {
  for (Peripheral *m : models_) m->reset();
  for (CpuReg r : {CpuReg::Primask, CpuReg::Faultmask, CpuReg::Basepri, CpuReg::Control}) cpu_->set_reg(r, 0);
  stopped_ = false;
  stop_info_ = StopInfo{};
  interrupted_ = false;
  want_service_ = false;
  watch_masks_ = false;
  probe_armed_ = false;
  if (debugger_) debugger_->core_reset();
  loop_heads_.assign(kLoopHeads, LoopHead{});
  watch_.drop_report();  // the console starts again
  if (profiler_) profiler_->reset();
  rebase_clock();
  reset_core();
  stop_cycle_ = next_stop_cycle();
}

}  // namespace emu
