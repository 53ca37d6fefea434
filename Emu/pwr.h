// Power control (RM0008 section 5.4): PWR_CR and PWR_CSR as a plain register
// block; nothing they control (low-power modes, the voltage detector, the
// backup domain's write protection) is modelled.
#pragma once

#include "peripheral.h"

namespace emu {

class Pwr final : public Peripheral {
 public:
  Pwr() { reset(); }
  std::string_view name() const override { return "PWR"; }
  void reset() override { cr_ = csr_ = 0; }
  bool peek(uint32_t offset, uint32_t &value, Nanos now) const override {
    Pwr copy = *this;  // reads change only this model's own state: a copy is read
    AccessError err;
    return copy.access(false, offset, 4, value, now, err);
  }

 protected:
  bool read_reg(uint32_t offset, uint32_t &value, Nanos) override {
    if (offset == stm32::PWR_CR_OFFSET) value = cr_;
    else if (offset == stm32::PWR_CSR_OFFSET) value = csr_;
    else return false;
    return true;
  }
  bool write_reg(uint32_t offset, uint32_t value, Nanos) override {
    if (offset == stm32::PWR_CR_OFFSET) cr_ = value & 0x1FFu;
    else if (offset == stm32::PWR_CSR_OFFSET) csr_ = (csr_ & ~stm32::PWR_CSR_EWUP) | (value & stm32::PWR_CSR_EWUP);
    else return false;
    return true;
  }

 private:
  uint32_t cr_ = 0, csr_ = 0;
};

}  // namespace emu
