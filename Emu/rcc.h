// Reset and clock control (RM0008 section 7): the oscillators with their
// start-up times, the PLL, the system clock switch and the bus clocks derived
// from the settings, and the peripheral clock enables and resets.
//
// Simplifications:
// - HSE start-up takes kHseStartup (the board's crystal), PLL lock kPllLock
//   (the datasheet's maximum), HSI start-up kHsiStartup (typical); with the
//   crystal fault the HSE never gets ready.
// - The switch (SWS following SW) happens as soon as the selected source is
//   ready, with no delay of its own.
// - HSITRIM is stored but the HSI stays at exactly 8 MHz; the clock security
//   system, MCO, the USB and ADC prescalers and the interrupt register (CIR)
//   are stored and have no effect.
#pragma once

#include <functional>

#include "peripheral.h"

namespace emu {

class Rcc final : public Peripheral {
 public:
  static constexpr uint32_t kHseHz = sim::kCrystalHz;  // the board's crystal
  static constexpr Nanos kHseStartup = sim::kCrystalStartup;
  static constexpr Nanos kPllLock = stm32::RCC_PLL_LOCK_MAX_US * sim::kNsPerUs;
  static constexpr Nanos kHsiStartup = 2 * sim::kNsPerUs;
  static constexpr Nanos kHseStop = 750;      // six HSE cycles
  static constexpr uint32_t kHsiCal = 0x40u;  // factory calibration byte (chip-specific)

  explicit Rcc(bool hse_fails) : hse_fails_(hse_fails) { reset(); }

  std::string_view name() const override { return "RCC"; }
  Nanos next_event() const override;
  void advance(Nanos now) override;
  void reset() override;
  bool peek(uint32_t offset, uint32_t &value, Nanos now) const override {
    Rcc copy = *this;  // reads change only this model's own state: a copy is read
    AccessError err;
    return copy.access(false, offset, 4, value, now, err);
  }

  uint32_t sysclk_hz() const;
  uint32_t hclk_hz() const { return sysclk_hz() / ahb_div(); }
  uint32_t pclk1_hz() const { return hclk_hz() / apb_div(cfgr_ >> 8); }
  uint32_t pclk2_hz() const { return hclk_hz() / apb_div(cfgr_ >> 11); }
  uint32_t pll_hz() const;
  uint32_t switch_status() const { return sws_; }

  uint32_t cr(Nanos now) const;
  uint32_t cfgr() const { return cfgr_ | (sws_ << 2); }
  uint32_t ahbenr() const { return ahbenr_; }
  uint32_t apb1enr() const { return apb1enr_; }
  uint32_t apb2enr() const { return apb2enr_; }

  // Called with the APB2 and APB1 reset bits newly set by a write.
  std::function<void(uint32_t apb2, uint32_t apb1)> on_peripheral_reset;

 protected:
  bool read_reg(uint32_t offset, uint32_t &value, Nanos now) override;
  bool write_reg(uint32_t offset, uint32_t value, Nanos now) override;

 private:
  bool ready(uint32_t source, Nanos now) const;
  bool hsi_ready(Nanos now) const { return (hsion_ && now >= hsi_ready_at_) || now < hsi_drop_at_; }
  bool hse_ready(Nanos now) const { return (hseon_ && now >= hse_ready_at_) || now < hse_drop_at_; }
  bool pll_ready(Nanos now) const { return pllon_ && now >= pll_ready_at_; }
  bool pll_uses_hse() const { return (cfgr_ & stm32::RCC_CFGR_PLLSRC) != 0u; }
  void try_switch(Nanos now);
  uint32_t ahb_div() const;
  static uint32_t apb_div(uint32_t field);

  bool hse_fails_;
  bool hsion_ = true, hseon_ = false, hsebyp_ = false, csson_ = false, pllon_ = false;
  uint32_t hsitrim_ = 16;
  Nanos hsi_ready_at_ = 0, hsi_drop_at_ = 0;
  Nanos hse_ready_at_ = kNever, hse_drop_at_ = 0;
  Nanos pll_ready_at_ = kNever;
  uint32_t cfgr_ = 0;  // SWS kept apart in sws_
  uint32_t sws_ = 0;
  uint32_t cir_ = 0, apb2rstr_ = 0, apb1rstr_ = 0, ahbenr_ = 0, apb2enr_ = 0, apb1enr_ = 0;
  uint32_t bdcr_ = 0, csr_ = 0;
};

}  // namespace emu
