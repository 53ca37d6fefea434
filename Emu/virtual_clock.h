// Virtual time: the core's clock cycles since power-on, and the time in ns
// they stand for at the core clock (HCLK). The firmware may change the clock
// while it runs; each change starts a new stretch from the time reached, so
// time never jumps and the cycles before a change keep their times.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "stm32f103xb.h"

namespace emu {

class VirtualClock {
 public:
  uint64_t cycles() const { return cycles_; }
  void add(uint64_t cycles) { cycles_ += cycles; }
  uint32_t hz() const { return hz_; }

  sim::Nanos now() const { return ns_of(cycles_); }
  // The time of cycle c (of the current stretch or later).
  sim::Nanos ns_of(uint64_t c) const {
    const uint64_t d = c - base_cycles_;
    return base_ns_ + d / hz_ * sim::kNsPerS + (d % hz_) * sim::kNsPerS / hz_;
  }
  // The first cycle whose time reaches t (UINT64_MAX for kNever).
  uint64_t cycle_of(sim::Nanos t) const {
    if (t == kNever) return UINT64_MAX;
    if (t <= base_ns_) return base_cycles_;
    const sim::Nanos dt = t - base_ns_;
    return base_cycles_ + dt / sim::kNsPerS * hz_ + ((dt % sim::kNsPerS) * hz_ + sim::kNsPerS - 1) / sim::kNsPerS;
  }
  // The cycles a stretch of ns lasts at the current clock, rounded down.
  uint64_t cycles_in(sim::Nanos ns) const { return ns / sim::kNsPerS * hz_ + (ns % sim::kNsPerS) * hz_ / sim::kNsPerS; }

  // The core clock is hz from now on; false if it already was.
  bool set_hz(uint32_t hz) {
    if (hz == hz_) return false;
    base_ns_ = now();
    base_cycles_ = cycles_;
    hz_ = hz;
    return true;
  }

 private:
  uint64_t cycles_ = 0;
  uint64_t base_cycles_ = 0;  // the start of the current stretch
  sim::Nanos base_ns_ = 0;
  uint32_t hz_ = stm32::HSI_HZ;
};

}  // namespace emu
