// GPIO ports (RM0008 section 9.2): the pin configuration nibbles of CRL/CRH,
// the output register with its set/reset registers, and the input register.
//
// Simplifications: inputs read the pull level for pull-up/down pins, and high
// for every other input (the board's lines idle high); outputs and open-drain
// alternate-function pins read back their output level (the I2C lines read
// high). The lock register is stored but does not lock.
#pragma once

#include <string>

#include "peripheral.h"

namespace emu {

class GpioPort final : public Peripheral {
 public:
  explicit GpioPort(char letter) : name_(std::string("GPIO") + letter) { reset(); }
  std::string_view name() const override { return name_; }
  void reset() override;

  // CNF[1:0]:MODE[1:0] of pin 0..15.
  uint32_t nibble(unsigned pin) const;
  uint32_t crl() const { return crl_; }
  uint32_t crh() const { return crh_; }
  uint32_t odr() const { return odr_; }
  // A readable description of a pin's mode, e.g. "AF open-drain 50 MHz".
  std::string describe(unsigned pin) const;

 protected:
  bool read_reg(uint32_t offset, uint32_t &value, Nanos now) override;
  bool write_reg(uint32_t offset, uint32_t value, Nanos now) override;

 private:
  uint32_t idr() const;

  std::string name_;
  uint32_t crl_ = 0, crh_ = 0, odr_ = 0, lckr_ = 0;
};

}  // namespace emu
