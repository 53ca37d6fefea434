#include "gpio.h"

#include <cstddef>

namespace emu {

using namespace stm32;

void GpioPort::reset() {
  crl_ = crh_ = GPIO_CR_RESET;
  odr_ = lckr_ = 0;
}

uint32_t GpioPort::nibble(unsigned pin) const {
  const uint32_t reg = pin < 8 ? crl_ : crh_;
  return (reg >> (4u * (pin % 8u))) & 0xFu;
}

std::string GpioPort::describe(unsigned pin) const {
  const uint32_t n = nibble(pin);
  const uint32_t mode = n & 3u, cnf = n >> 2;
  if (mode == GPIO_MODE_INPUT_BITS) {
    static const char *const kIn[4] = {"input analog", "input floating", "input pull-up/down", "input reserved"};
    return kIn[cnf];
  }
  static const char *const kOut[4] = {"output push-pull", "output open-drain", "AF push-pull", "AF open-drain"};
  static const char *const kSpeed[4] = {"", " 10 MHz", " 2 MHz", " 50 MHz"};
  return std::string(kOut[cnf]) + kSpeed[mode];
}

bool GpioPort::af_open_drain(unsigned pin) const {
  const uint32_t n = nibble(pin);
  return (n & 3u) != GPIO_MODE_INPUT_BITS && (n >> 2) == GPIO_CNF_AF_OD;
}

bool GpioPort::gp_output(unsigned pin) const {
  const uint32_t n = nibble(pin);
  return (n & 3u) != GPIO_MODE_INPUT_BITS && ((n >> 2) == GPIO_CNF_OUT_PP || (n >> 2) == GPIO_CNF_OUT_OD);
}

uint32_t GpioPort::drive() const {
  uint32_t v = 0;
  for (unsigned pin = 0; pin < 16; ++pin) {
    const uint32_t n = nibble(pin);
    bool level = true;
    if ((n & 3u) == GPIO_MODE_INPUT_BITS) {
      if ((n >> 2) == GPIO_CNF_IN_PULL) level = (odr_ >> pin) & 1u;
      if ((n >> 2) == GPIO_CNF_IN_ANALOG) level = false;
    } else if ((n >> 2) == GPIO_CNF_OUT_PP || (n >> 2) == GPIO_CNF_OUT_OD) {
      level = (odr_ >> pin) & 1u;
    } else if (af_drive) {
      level = af_drive(pin);
    }
    if (level) v |= 1u << pin;
  }
  return v;
}

uint32_t GpioPort::idr(Nanos now) const { return lines ? lines(drive(), now) & 0xFFFFu : drive(); }

bool GpioPort::read_reg(uint32_t offset, uint32_t &value, Nanos now) {
  switch (offset) {
    case offsetof(GPIO_Regs, CRL): value = crl_; return true;
    case offsetof(GPIO_Regs, CRH): value = crh_; return true;
    case offsetof(GPIO_Regs, IDR): value = idr(now); return true;
    case offsetof(GPIO_Regs, ODR): value = odr_; return true;
    case offsetof(GPIO_Regs, BSRR): value = 0; return true;  // BSRR and BRR are write-only
    case offsetof(GPIO_Regs, BRR): value = 0; return true;
    case offsetof(GPIO_Regs, LCKR): value = lckr_; return true;
    default: return false;
  }
}

bool GpioPort::write_reg(uint32_t offset, uint32_t value, Nanos now) {
  const uint32_t before = drive();
  const bool known = store(offset, value);
  const uint32_t after = drive();
  if (known && after != before && on_drive) on_drive(before, after, now);
  return known;
}

bool GpioPort::store(uint32_t offset, uint32_t value) {
  switch (offset) {
    case offsetof(GPIO_Regs, CRL): crl_ = value; return true;
    case offsetof(GPIO_Regs, CRH): crh_ = value; return true;
    case offsetof(GPIO_Regs, IDR): return true;  // IDR is read-only
    case offsetof(GPIO_Regs, ODR): odr_ = value & 0xFFFFu; return true;
    case offsetof(GPIO_Regs, BSRR): odr_ = (odr_ & ~(value >> 16)) | (value & 0xFFFFu); return true;  // set wins
    case offsetof(GPIO_Regs, BRR): odr_ &= ~(value & 0xFFFFu); return true;
    case offsetof(GPIO_Regs, LCKR): lckr_ = value & 0x1FFFFu; return true;
    default: return false;
  }
}

}  // namespace emu
