// Flash interface registers (RM0008 section 3.3.3). Only ACR is modelled: it
// stores LATENCY and HLFCYA, PRFTBS follows PRFTBE. Programming (KEYR, SR, CR,
// AR, option bytes) is not: an access there stops the run as unclaimed.
#pragma once

#include <cstddef>

#include "peripheral.h"

namespace emu {

class FlashInterface final : public Peripheral {
 public:
  FlashInterface() { reset(); }
  std::string_view name() const override { return "FLASH"; }
  void reset() override { acr_ = stm32::FLASH_ACR_RESET; }
  bool peek(uint32_t offset, uint32_t &value, Nanos now) const override {
    FlashInterface copy = *this;  // reads change only this model's own state: a copy is read
    AccessError err;
    return copy.access(false, offset, 4, value, now, err);
  }
  uint32_t latency() const { return acr_ & stm32::FLASH_ACR_LATENCY_Msk; }
  uint32_t acr() const { return acr_; }

 protected:
  bool read_reg(uint32_t offset, uint32_t &value, Nanos) override {
    if (offset != offsetof(stm32::FLASH_Regs, ACR)) return false;
    value = acr_;
    return true;
  }
  bool write_reg(uint32_t offset, uint32_t value, Nanos) override {
    if (offset != offsetof(stm32::FLASH_Regs, ACR)) return false;
    constexpr uint32_t kWritable = stm32::FLASH_ACR_LATENCY_Msk | stm32::FLASH_ACR_HLFCYA | stm32::FLASH_ACR_PRFTBE;
    acr_ = value & kWritable;
    if ((acr_ & stm32::FLASH_ACR_PRFTBE) != 0u) acr_ |= stm32::FLASH_ACR_PRFTBS;
    return true;
  }

 private:
  uint32_t acr_ = 0;
};

}  // namespace emu
