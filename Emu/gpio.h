// GPIO ports (RM0008 section 9.2): the pin configuration nibbles of CRL/CRH,
// the output register with its set/reset registers, and the input register.
//
// Each pin drives a level (an input releases it, or pulls it to its pull
// level; an output drives its ODR bit, an open-drain 1 releasing the line; an
// alternate-function pin drives what its peripheral gives, af_drive), and IDR
// reads the pins as the board sees them (lines): what is wired to a pin
// joins the port's own drive in a wired AND, in every pin mode, as on the
// chip, whose input stage stays on in output modes.
//
// Simplifications: a released pin with nothing wired reads high, an analog
// pin reads low. The lock register is stored but does not lock.
#pragma once

#include <functional>
#include <string>

#include "peripheral.h"

namespace emu {

class GpioPort final : public Peripheral {
 public:
  explicit GpioPort(char letter) : name_(std::string("GPIO") + letter) { reset(); }
  std::string_view name() const override { return name_; }
  void reset() override;
  bool peek(uint32_t offset, uint32_t &value, Nanos now) const override {
    GpioPort copy = *this;  // reads change only this model's own state: a copy is read
    AccessError err;
    return copy.access(false, offset, 4, value, now, err);
  }

  // CNF[1:0]:MODE[1:0] of pin 0..15.
  uint32_t nibble(unsigned pin) const;
  uint32_t crl() const { return crl_; }
  uint32_t crh() const { return crh_; }
  uint32_t odr() const { return odr_; }
  // A readable description of a pin's mode, e.g. "AF open-drain 50 MHz".
  std::string describe(unsigned pin) const;
  // True when pin is an alternate-function open-drain output.
  bool af_open_drain(unsigned pin) const;
  // True when pin is a general-purpose output (push-pull or open-drain).
  bool gp_output(unsigned pin) const;
  // The level each pin drives, one bit per pin (1: high or released).
  uint32_t drive() const;

  // The level an alternate-function output drives (default: released).
  std::function<bool(unsigned pin)> af_drive;
  // The pins' levels with the outside wired to them, from the port's drive
  // (default: the port's drive).
  std::function<uint32_t(uint32_t drive, Nanos now)> lines;
  // Called when a register write changes the port's drive.
  std::function<void(uint32_t before, uint32_t after, Nanos now)> on_drive;

 protected:
  bool read_reg(uint32_t offset, uint32_t &value, Nanos now) override;
  bool write_reg(uint32_t offset, uint32_t value, Nanos now) override;

 private:
  uint32_t idr(Nanos now) const;
  bool store(uint32_t offset, uint32_t value);  // a register write; false for no register

  std::string name_;
  uint32_t crl_ = 0, crh_ = 0, odr_ = 0, lckr_ = 0;
};

}  // namespace emu
