/*
 * Models the clock controller as stored register fields plus points in simulated time: an
 * oscillator or the PLL counts as ready once the time asked about reaches its ready time. Register
 * reads and writes first call advance(), which retires the times that have passed and lets a
 * pending system clock switch go through. Frequencies are worked out on demand from the stored
 * configuration and from the source in force (sws_), not the one requested. Peripheral resets
 * leave through a callback, so the other models stay unknown here.
 */
#include "rcc.h"

#include <algorithm>

namespace emu {

using namespace stm32;

// Ready time 0 makes the HSI usable at once. The crystal fault setting and the reset callback are
// kept, as they belong to the setup and not to the chip's state.
void Rcc::reset() {
  hsion_ = true;
  hseon_ = hsebyp_ = csson_ = pllon_ = false;
  hsitrim_ = 16;
  hsi_ready_at_ = 0;
  hsi_drop_at_ = 0;
  hse_ready_at_ = kNever;
  hse_drop_at_ = 0;
  pll_ready_at_ = kNever;
  cfgr_ = 0;
  sws_ = RCC_CFGR_SW_HSI;
  cir_ = apb2rstr_ = apb1rstr_ = apb2enr_ = apb1enr_ = bdcr_ = 0;
  ahbenr_ = RCC_AHBENR_RESET;
  csr_ = RCC_CSR_RESET;
}

// The ready bits are computed for the given time instead of being stored, so they are right even
// when advance() has not yet run up to now.
uint32_t Rcc::cr(Nanos now) const {
  uint32_t v = (kHsiCal << 8) | (hsitrim_ << RCC_CR_HSITRIM_Pos);
  if (hsion_) v |= RCC_CR_HSION;
  if (hsi_ready(now)) v |= RCC_CR_HSIRDY;
  if (hseon_) v |= RCC_CR_HSEON;
  if (hse_ready(now)) v |= RCC_CR_HSERDY;
  if (hsebyp_) v |= RCC_CR_HSEBYP;
  if (csson_) v |= RCC_CR_CSSON;
  if (pllon_) v |= RCC_CR_PLLON;
  if (pll_ready(now)) v |= RCC_CR_PLLRDY;
  return v;
}

bool Rcc::ready(uint32_t source, Nanos now) const {
  switch (source) {
    case RCC_CFGR_SW_HSI: return hsi_ready(now);
    case RCC_CFGR_SW_HSE: return hse_ready(now);
    case RCC_CFGR_SW_PLL: return pll_ready(now);
    default: return false;  // 11: not allowed
  }
}

// A request for a source that is not ready stays pending in cfgr_, and every later advance() tries
// it again. Until it succeeds the old source remains in force, both for SWS and for the
// frequencies.
void Rcc::try_switch(Nanos now) {
  const uint32_t sw = cfgr_ & RCC_CFGR_SW_Msk;
  if (sw != sws_ && ready(sw, now)) {
    sws_ = sw;
    touch();
  }
}

Nanos Rcc::next_event() const {
  // Ready times reached are set to 0 by advance(); only those still ahead count.
  Nanos t = kNever;
  // A start that can never finish holds kNever, which drops out of the minimum without a check of
  // its own.
  if (hseon_ && hse_ready_at_ != 0) t = std::min(t, hse_ready_at_);
  if (pllon_ && pll_ready_at_ != 0) t = std::min(t, pll_ready_at_);
  if (hsion_ && hsi_ready_at_ != 0) t = std::min(t, hsi_ready_at_);
  // An oscillator switched off stays ready until its drop time.
  if (hsi_drop_at_ != 0) t = std::min(t, hsi_drop_at_);
  if (hse_drop_at_ != 0) t = std::min(t, hse_drop_at_);
  return t;
}

void Rcc::advance(Nanos now) {
  // Ready and drop times, once passed, are cleared (they are events until
  // then); nothing else moves by itself but the switch waiting for its source.
  if (hseon_ && now >= hse_ready_at_ && hse_ready_at_ != 0) {
    // Zero takes the time out of next_event() while the source stays ready, because now >= 0 holds
    // for any time. Leaving the old value would keep reporting an event in the past.
    hse_ready_at_ = 0;
    touch();
  }
  if (pllon_ && now >= pll_ready_at_ && pll_ready_at_ != 0) {
    pll_ready_at_ = 0;
    touch();
  }
  if (hsion_ && now >= hsi_ready_at_ && hsi_ready_at_ != 0) {
    hsi_ready_at_ = 0;
    touch();
  }
  for (Nanos *drop : {&hsi_drop_at_, &hse_drop_at_}) {
    if (*drop != 0 && now >= *drop) {
      *drop = 0;
      touch();
    }
  }
  try_switch(now);
}

// The clock tree is decoded here on its own, not with the HALs' shared
// arithmetic (hal_arith.h): the emulator stays an independent check of it.
uint32_t Rcc::pll_hz() const {
  const uint32_t field = (cfgr_ & RCC_CFGR_PLLMUL_Msk) >> RCC_CFGR_PLLMUL_Pos;
  // Field 0 gives 2 and field 14 gives 16; field 15 is held at 16 too, instead of 17. From the
  // halved HSI the highest result is 4 MHz x 16 = 64 MHz.
  const uint32_t mul = field >= 14u ? 16u : field + 2u;
  uint32_t in = HSI_HZ / 2u;
  if (pll_uses_hse()) {
    in = (cfgr_ & RCC_CFGR_PLLXTPRE) != 0u ? kHseHz / 2u : kHseHz;
  }
  return in * mul;
}

uint32_t Rcc::sysclk_hz() const {
  switch (sws_) {
    case RCC_CFGR_SW_HSE: return kHseHz;
    case RCC_CFGR_SW_PLL: return pll_hz();
    default: return HSI_HZ;
  }
}

uint32_t Rcc::ahb_div() const {
  const uint32_t f = (cfgr_ & RCC_CFGR_HPRE_Msk) >> RCC_CFGR_HPRE_Pos;
  static constexpr uint32_t kDiv[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  // Fields 0 to 7 do not divide. Field 9 picks entry 1, a division by 4; the table is needed
  // because the steps jump from 16 to 64, so a plain shift would be wrong from field 12 on.
  return f < 8u ? 1u : kDiv[f - 8u];
}

uint32_t Rcc::apb_div(uint32_t field) {
  // Callers pass CFGR merely shifted down, so the higher fields must be masked off. Field 4 then
  // gives 2 and field 7 gives 16.
  field &= 7u;
  return field < 4u ? 1u : 1u << (field - 3u);
}

bool Rcc::read_reg(uint32_t offset, uint32_t &value, Nanos now) {
  // Catching up first lets a loop that polls CFGR see the switch as soon as its source is ready.
  advance(now);
  switch (offset) {
    case RCC_CR_OFFSET: value = cr(now); return true;
    case RCC_CFGR_OFFSET: value = cfgr(); return true;
    case RCC_CIR_OFFSET: value = cir_; return true;
    case RCC_APB2RSTR_OFFSET: value = apb2rstr_; return true;
    case RCC_APB1RSTR_OFFSET: value = apb1rstr_; return true;
    case RCC_AHBENR_OFFSET: value = ahbenr_; return true;
    case RCC_APB2ENR_OFFSET: value = apb2enr_; return true;
    case RCC_APB1ENR_OFFSET: value = apb1enr_; return true;
    case RCC_BDCR_OFFSET: value = bdcr_; return true;
    case RCC_CSR_OFFSET: value = csr_; return true;
    default: return false;
  }
}

bool Rcc::write_reg(uint32_t offset, uint32_t value, Nanos now) {
  advance(now);
  switch (offset) {
    case RCC_CR_OFFSET: {
      hsitrim_ = (value & RCC_CR_HSITRIM_Msk) >> RCC_CR_HSITRIM_Pos;
      // An oscillator feeding the system clock, directly or through the PLL, cannot be stopped.
      const bool hsi_used = sws_ == RCC_CFGR_SW_HSI || (sws_ == RCC_CFGR_SW_PLL && !pll_uses_hse());
      const bool hse_used = sws_ == RCC_CFGR_SW_HSE || (sws_ == RCC_CFGR_SW_PLL && pll_uses_hse());
      // A source in use keeps its enable bit set even when the write clears it, and the bit reads
      // back as 1.
      const bool want_hsi = (value & RCC_CR_HSION) != 0u || hsi_used;
      const bool want_hse = (value & RCC_CR_HSEON) != 0u || hse_used;
      const bool want_pll = (value & RCC_CR_PLLON) != 0u || sws_ == RCC_CFGR_SW_PLL;
      if (want_hsi != hsion_) {
        if (want_hsi) {
          hsi_ready_at_ = now + kHsiStartup;
        } else {
          // The HSI still counts as ready at the time of this write; the drop then takes place as
          // an event of its own one nanosecond later.
          hsi_drop_at_ = now + 1;
        }
        hsion_ = want_hsi;
      }
      if (!hseon_ && !want_hse) {
        hsebyp_ = (value & RCC_CR_HSEBYP) != 0u;  // writable only with the HSE off
      }
      if (want_hse != hseon_) {
        if (want_hse) {
          // The crystal fault matters only without bypass, since a bypassed HSE does not depend on
          // the crystal.
          hse_ready_at_ = hse_fails_ && !hsebyp_ ? kNever : now + kHseStartup;
        } else {
          hse_ready_at_ = kNever;
          if (hse_ready(now)) hse_drop_at_ = now + kHseStop;
        }
        hseon_ = want_hse;
      }
      csson_ = (value & RCC_CR_CSSON) != 0u;
      if (want_pll != pllon_) {
        pllon_ = want_pll;
        // The PLL locks only on a running input.
        const bool input_ok = pll_uses_hse() ? hseon_ && hse_ready_at_ != kNever : hsion_;
        if (pllon_) {
          // Locking starts when the input is ready, not when PLLON is set. With the HSE and the
          // PLL enabled in one write, the PLL is ready at now + kHseStartup + kPllLock. This is
          // why the oscillator fields are updated before this point.
          pll_ready_at_ = input_ok ? std::max(now, pll_uses_hse() ? hse_ready_at_ : hsi_ready_at_) + kPllLock : kNever;
        } else {
          pll_ready_at_ = kNever;
        }
      }
      try_switch(now);
      return true;
    }
    case RCC_CFGR_OFFSET: {
      constexpr uint32_t kPllFields = RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL_Msk;
      uint32_t v = value & RCC_CFGR_WRITABLE;
      if (pllon_) {  // the PLL's settings are writable only while it is off
        v = (v & ~kPllFields) | (cfgr_ & kPllFields);
      }
      cfgr_ = v;
      // A source that is already ready takes over within this same write.
      try_switch(now);
      return true;
    }
    case RCC_CIR_OFFSET: cir_ = value & RCC_CIR_IE_Msk; return true;  // enables only; flags not modelled
    case RCC_APB2RSTR_OFFSET: {
      // Only bits going from 0 to 1 reset a peripheral: writing 0x6 over 0x4 reports 0x2, and
      // writing 0x6 again reports nothing.
      const uint32_t rising = value & ~apb2rstr_;
      apb2rstr_ = value;
      if (rising != 0u && on_peripheral_reset) on_peripheral_reset(rising, 0u);
      return true;
    }
    case RCC_APB1RSTR_OFFSET: {
      const uint32_t rising = value & ~apb1rstr_;
      apb1rstr_ = value;
      if (rising != 0u && on_peripheral_reset) on_peripheral_reset(0u, rising);
      return true;
    }
    case RCC_AHBENR_OFFSET: ahbenr_ = value; return true;
    case RCC_APB2ENR_OFFSET: apb2enr_ = value; return true;
    case RCC_APB1ENR_OFFSET: apb1enr_ = value; return true;
    case RCC_BDCR_OFFSET: bdcr_ = value; return true;
    case RCC_CSR_OFFSET:  // reset flags are read-only; RMVF clears them
      if ((value & RCC_CSR_RMVF) != 0u) csr_ &= ~RCC_CSR_FLAGS_Msk;
      csr_ = (csr_ & ~1u) | (value & 1u);  // LSION stored
      return true;
    default: return false;
  }
}

}  // namespace emu
