// Idle skipping: a loop that polls with nothing changing (the same block
// reached again with the same core registers, the same statics and stack, and
// no write, exception or model change in between) repeats itself exactly
// until some model's next event or the next interrupt. Whole iterations that
// end before then are skipped at once: time moves on by their number times
// the loop's period, so every later access happens at the cycle it would have
// happened at had the loop run, and skipping never changes virtual time. A
// loop that can never end is a stop: the error stop (interrupts off), an
// endless handler, or a hang.
//
// Only loops are probed: a block reached again within kLoopSpan instructions,
// or one that has mostly headed waits when probed before, gets a register
// snapshot, compared at its next visit. The masks and the RAM are copied only
// when a block that may change them (told from its encodings) is about to run
// after the snapshot; until then they are as the probe found them, and need
// no compare. A loop that turns out to compute is left alone for a while,
// longer each time.
#include "machine.h"


#include <algorithm>
#include <cstring>

#include "cortex_m.h"

namespace emu {

using namespace stm32;

uint64_t Machine::next_model_cycle() const {
  // The first event falling on a later cycle than now: cycle_of is the first
  // cycle whose time reaches an event, so those are the events after now().
  const Nanos t_now = now();
  Nanos t = kNever;
  for (const Peripheral *m : models_) {
    const Nanos e = m->next_event();
    if (e > t_now) t = std::min(t, e);
  }
  return clock_.cycle_of(t);
}

uint64_t Machine::epoch() const {
  uint64_t e = mmio_writes_ + exceptions_ + reception_interrupts_;
  for (const Peripheral *m : models_) e += m->changes();
  return e;
}

void Machine::read_probe_regs(uint32_t *out) const {
  static_assert(kProbeRegs == 16 && kProbeSp == 13 && kProbeLr == 14 && kProbeXpsr == 15);
  using enum CpuReg;
  cpu_->read_fixed<R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, Sp, Lr, Xpsr>(out);
}

void Machine::read_masks(uint32_t *out) const {
  cpu_->read_fixed<CpuReg::Primask, CpuReg::Basepri>(out);
}

// The statics, then SRAM from the stack pointer up.
void Machine::copy_probe_ram(std::vector<uint8_t> &out, uint32_t sp) const {
  const size_t stack = std::clamp<uint32_t>(sp, SRAM_BASE, SRAM_BASE + SRAM_SIZE) - SRAM_BASE;
  // Without section headers the statics may be anywhere below the stack.
  const size_t statics = image_.statics_known() ? image_.statics_end() - SRAM_BASE : stack;
  out.assign(sram_mem_.begin(), sram_mem_.begin() + static_cast<std::ptrdiff_t>(statics));
  out.insert(out.end(), sram_mem_.begin() + static_cast<std::ptrdiff_t>(std::max(stack, statics)), sram_mem_.end());
}

bool Machine::probe_ram_unchanged(uint32_t sp) const {
  const size_t stack = std::clamp<uint32_t>(sp, SRAM_BASE, SRAM_BASE + SRAM_SIZE) - SRAM_BASE;
  const size_t statics = image_.statics_known() ? image_.statics_end() - SRAM_BASE : stack;
  const size_t from = std::max(stack, statics);
  return probe_ram_.size() == statics + (SRAM_SIZE - from) &&
         std::memcmp(probe_ram_.data(), sram_mem_.data(), statics) == 0 &&
         std::memcmp(probe_ram_.data() + statics, sram_mem_.data() + from, SRAM_SIZE - from) == 0;
}

// Before a block that may change them runs: the parts of the armed probe's
// state that block may change, as they still are since the probe was armed.
void Machine::take_probe_state() {
  const uint8_t wanted = block_effects_now_ & ~probe_taken_;
  if (wanted & kWritesMemory) copy_probe_ram(probe_ram_, probe_regs_[kProbeSp]);
  if (wanted & kWritesMasks) read_masks(probe_masks_);
  probe_taken_ |= wanted;
}

void Machine::arm_probe(uint32_t address) {
  read_probe_regs(probe_regs_);
  const uint32_t sp = probe_regs_[kProbeSp];
  if (sp < image_.statics_end() || sp > SRAM_BASE + SRAM_SIZE) {
    stop(StopKind::StackOverflow,
         "stack overflow: SP " + hex(sp) + " is below the end of the statics " + hex(image_.statics_end()) + ", at " +
             where(address),
         sp);
    return;
  }
  probe_armed_ = true;
  probe_taken_ = 0;
  probe_address_ = address;
  probe_epoch_ = epoch();
  probe_cycles_ = clock_.cycles();
  probe_instructions_ = instructions_;
  probe_misses_ = 0;
}

// After each block: compares the core with the armed probe, or arms one at
// the head of a loop.
void Machine::idle_probe(uint32_t address) {
  if (clock_.cycles() < probe_quiet_until_) return;
  if (probe_armed_ && address == probe_address_) {
    probe_again(address);
    return;
  }
  LoopHead &head = loop_head(address);
  const bool seen = head.address == address;
  // Come round again soon, without a skip in between (which makes what
  // follows a wait look close to what came before it).
  const bool loops = seen && head.last_visit >= last_skip_ && instructions_ - head.last_visit <= kLoopSpan;
  // A probe is given up once the core has left its loop: after kLoopSpan
  // instructions, or when another block comes round twice without it.
  if (probe_armed_ &&
      (instructions_ - probe_instructions_ > kLoopSpan || (loops && head.last_visit > probe_instructions_))) {
    give_up_probe();
  }
  // A block that has mostly headed waits when probed is probed at once; any
  // other once it comes round again soon.
  if (!probe_armed_ && seen && instructions_ >= head.quiet_until && (loops || head.waits > head.fruitless)) {
    arm_probe(address);
  }
  head.address = address;
  head.last_visit = instructions_;
}

void Machine::give_up_probe() {
  probe_armed_ = false;
  LoopHead &head = loop_head(probe_address_);
  if (head.address != probe_address_) return;
  if (++head.fruitless == 0xFF) {
    head.fruitless /= 2;
    head.waits /= 2;
  }
}

void Machine::probe_again(uint32_t address) {
  uint32_t regs[kProbeRegs];
  read_probe_regs(regs);
  const uint64_t e = epoch();
  bool same = std::memcmp(regs, probe_regs_, sizeof regs) == 0 && e == probe_epoch_;
  if (same && (probe_taken_ & kWritesMasks)) {
    uint32_t masks[2];
    read_masks(masks);
    same = std::memcmp(masks, probe_masks_, sizeof masks) == 0;
  }
  // A loop that keeps its state in RAM (a counter in a static, say) passes
  // with the same registers each time, and is not waiting.
  if (same && (probe_taken_ & kWritesMemory)) same = probe_ram_unchanged(regs[kProbeSp]);
  LoopHead &head = loop_head(address);
  if (same) {
    head.misses = 0;
    if (++head.waits == 0xFF) {
      head.waits /= 2;
      head.fruitless /= 2;
    }
    spin_detected(address, regs, clock_.cycles() - probe_cycles_);
    return;
  }
  // The first pass through a loop may still differ from the rest.
  if (++probe_misses_ <= kProbeRetries) {
    std::memcpy(probe_regs_, regs, sizeof regs);
    probe_taken_ = 0;
    probe_epoch_ = e;
    probe_cycles_ = clock_.cycles();
    probe_instructions_ = instructions_;
    return;
  }
  give_up_probe();
  head.misses = std::min(head.misses + 1u, kQuietDoublings);
  head.quiet_until = instructions_ + (kQuietBase << head.misses);
}

void Machine::spin_detected(uint32_t address, const uint32_t *regs, uint64_t period) {
  // The same block with the same registers and nothing changed anywhere: the
  // loop can only go on differently once some model's state moves by itself
  // or an interrupt comes.
  probe_armed_ = false;
  const Nanos t = now();
  for (Peripheral *m : models_) m->advance(t);
  const uint32_t ipsr = regs[kProbeXpsr] & kIpsrMask;
  uint32_t masks[2];
  {
    cpu_->read_fixed<CpuReg::Primask, CpuReg::Faultmask>(masks);
  }
  const bool masked = ((masks[0] | masks[1]) & 1u) != 0;
  const uint32_t lr = regs[kProbeLr];
  if (ipsr >= EXC_NMI && ipsr <= EXC_USAGEFAULT) {
    stop(StopKind::HandlerLoop,
         std::string("endless loop in the ") + exception_name(ipsr) + " handler at " + where(address));
    return;
  }
  if (epoch() != probe_epoch_) return;  // a model caught up: not idle after all
  const uint64_t model_wake = next_model_cycle();
  const uint64_t irq_wake = next_irq_cycle();
  const uint64_t wake = masked ? model_wake : std::min(model_wake, irq_wake);
  const bool reads_peripherals = last_access_cycle_ >= probe_cycles_;
  if (wake == UINT64_MAX) {
    if (masked && ipsr == 0) {
      stop(StopKind::ErrorStop, "error stop, interrupts disabled: the CPU spins at " + where(address) +
                                    ", called from " + image_.describe(lr & ~1u));
    } else if (ipsr != 0) {
      stop(StopKind::HandlerLoop, std::string("endless loop in the handler of exception ") + std::to_string(ipsr) +
                                      " (" + exception_name(ipsr) + ") at " + where(address));
    } else {
      stop(StopKind::Hang, "hang: the CPU waits at " + where(address) + " and nothing can ever change");
    }
    return;
  }
  if (period == 0) return;
  // Skip the passes whose every block starts before the next check for an
  // interrupt or the limit is due and whose peripheral accesses (if the loop
  // makes any, else its block starts) come before a model's next event: from
  // there the loop runs on as it would have, and meets each at its own cycle.
  const uint64_t t1 = clock_.cycles();
  uint64_t block_bound = std::min({stop_cycle_, irq_wake, limit_cycle_});
  if (!reads_peripherals) block_bound = std::min(block_bound, model_wake);
  uint64_t passes = UINT64_MAX;
  if (block_bound != UINT64_MAX) {
    // The last check skipped is the probed block's own, of the pass after.
    passes = block_bound + block_cycles_ > t1 ? (block_bound + block_cycles_ - 1 - t1) / period : 0;
  }
  uint64_t horizon = block_bound;
  if (reads_peripherals && model_wake != UINT64_MAX) {
    const uint64_t last = last_access_cycle_ + period;  // the first pass's last access
    passes = std::min(passes, model_wake > last ? (model_wake - 1 - last) / period + 1 : 0);
    horizon = std::min(horizon, model_wake);
  }
  if (passes == UINT64_MAX) return;  // cannot be: some wake is due
  const uint64_t skipped = hooks_.skip_idle ? passes * period : 0;
  clock_.add(skipped);
  idle_cycles_ += skipped;
  last_skip_ = instructions_;
  // Until then nothing can change what the loop sees, nor be skipped.
  probe_quiet_until_ = horizon;
}

}  // namespace emu
