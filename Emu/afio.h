// Alternate-function I/O (RM0008 section 9.4): the remap register with its
// write-only serial-wire/JTAG field, the EXTI line selection and MAPR2.
//
// SWJ_CFG: 000, 001, 010 and 100 take effect; 011, 101, 110 and 111 have no
// effect and the last effective setting stays (the register description's
// "other combinations: no effect"). Reads of the field return 000.
#pragma once

#include "peripheral.h"

namespace emu {

class Afio final : public Peripheral {
 public:
  Afio() { reset(); }
  std::string_view name() const override { return "AFIO"; }
  void reset() override;
  bool peek(uint32_t offset, uint32_t &value, Nanos now) const override {
    Afio copy = *this;  // reads change only this model's own state: a copy is read
    AccessError err;
    return copy.access(false, offset, 4, value, now, err);
  }

  uint32_t mapr() const { return mapr_; }        // without SWJ_CFG
  uint32_t swj_cfg() const { return swj_cfg_; }  // effective setting, field value 0..4
  bool i2c1_remapped() const { return (mapr_ & stm32::AFIO_MAPR_I2C1_REMAP) != 0u; }
  bool jtag_enabled() const { return swj_cfg_ < 2u; }
  bool swd_enabled() const { return swj_cfg_ != 4u; }

 protected:
  bool read_reg(uint32_t offset, uint32_t &value, Nanos now) override;
  bool write_reg(uint32_t offset, uint32_t value, Nanos now) override;

 private:
  uint32_t evcr_ = 0, mapr_ = 0, exticr_[4] = {}, mapr2_ = 0;
  uint32_t swj_cfg_ = 0;
};

}  // namespace emu
