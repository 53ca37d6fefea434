// The Cortex-M3 system control space at 0xE000_E000: SysTick, the NVIC
// (enable, pending, active and priority registers) and the system control
// block (ICSR, VTOR, AIRCR with its key and priority grouping, SCR, CCR, the
// system handler priorities, SHCSR and the fault status registers), and the
// bookkeeping of pending and active exceptions that the machine's exception
// entry and return use.
//
// SysTick counts in core clock cycles (CLKSOURCE = 1) or core cycles / 8, so
// it keeps its own cycle anchor: the counter value at a given cycle count.
//
// Simplifications: no MPU, no debug registers, no sleep on exit; SCR and ACTLR
// are stored only; AIRCR.SYSRESETREQ ends the run (reported) instead of
// resetting the machine; priority 4 implemented bits as on the STM32F103.
#pragma once

#include <array>
#include <bitset>
#include <functional>

#include "peripheral.h"

namespace emu {

inline constexpr unsigned kExceptionCount = stm32::VECTOR_COUNT;  // 16 system + 43 device

class SystemControl final : public Peripheral, public IrqLines {
 public:
  SystemControl() { reset(); }
  std::string_view name() const override { return "SCS"; }
  bool access(bool write, uint32_t offset, unsigned size, uint32_t &value, Nanos now, AccessError &err) override;
  void reset() override;
  bool peek(uint32_t offset, uint32_t &value, Nanos now) const override {
    SystemControl copy = *this;  // reads change only this model's own state: a copy is read
    AccessError err;
    return copy.access(false, offset, 4, value, now, err);
  }

  // The machine's core clock cycle counter, and the exception being handled.
  std::function<uint64_t()> cycles_now;
  std::function<uint32_t()> current_exception;
  std::function<void()> on_reset_request;

  // SysTick: the cycle of the next time the counter reaches 0 (UINT64_MAX if
  // it does not run), and catching up to a cycle count.
  uint64_t systick_next_zero() const;
  void systick_advance(uint64_t cycles);
  uint32_t systick_ctrl() const { return ctrl_; }
  uint32_t systick_load() const { return load_; }

  // Exceptions.
  void set_pending(unsigned exc) {
    pending_.set(exc);
    touch();
  }
  bool pending(unsigned exc) const { return pending_.test(exc); }
  bool active(unsigned exc) const { return active_.test(exc); }
  bool any_active() const { return active_.any(); }
  void activate(unsigned exc) {
    pending_.reset(exc);
    active_.set(exc);
    touch();
  }
  // An interrupt line held high pends its interrupt again once it is no longer active.
  void deactivate(unsigned exc) {
    active_.reset(exc);
    touch();
    if (exc >= stm32::EXC_IRQ0 && lines_.test(exc - stm32::EXC_IRQ0) && !pending_.test(exc)) set_pending(exc);
  }
  // The device interrupt lines: level-sensitive, a high line pends its
  // interrupt unless it is active or pending already.
  void drive_line(unsigned irq, bool high) override;
  bool line_enabled(unsigned irq) const override { return irq_enabled(irq); }
  bool line_high(unsigned irq) const { return irq < stm32::IRQ_COUNT && lines_.test(irq); }
  bool irq_enabled(unsigned irq) const { return irq < stm32::IRQ_COUNT && enabled_.test(irq); }
  // Priority of an exception as stored (negative for reset, NMI, HardFault).
  int priority(unsigned exc) const;
  // The pre-emption (group) part of a priority under the current PRIGROUP.
  int group_priority(int prio) const;
  // Current execution priority from the active exceptions and the masks.
  int execution_priority(bool primask, bool faultmask, uint32_t basepri) const;
  // The pending exception that would pre-empt at exec_prio, or 0.
  unsigned next_to_take(int exec_prio) const;
  // The highest-priority pending exception regardless of masking, or 0.
  unsigned highest_pending() const;
  uint32_t vtor() const { return vtor_; }
  uint32_t aircr() const { return aircr_; }
  uint32_t prigroup() const { return (aircr_ & stm32::SCB_AIRCR_PRIGROUP_Msk) >> stm32::SCB_AIRCR_PRIGROUP_Pos; }
  bool stack_align8() const { return (ccr_ & stm32::SCB_CCR_STKALIGN) != 0u; }
  bool divide_by_zero_traps() const { return (ccr_ & stm32::SCB_CCR_DIV_0_TRP) != 0u; }
  uint8_t irq_priority_byte(unsigned irq) const { return ip_[irq]; }
  uint8_t system_priority_byte(unsigned exc) const { return shp_[exc - 4]; }
  // Records a fault cause for the status registers (CFSR bits, HFSR bits).
  void record_fault(uint32_t cfsr_bits, uint32_t hfsr_bits) {
    cfsr_ |= cfsr_bits;
    hfsr_ |= hfsr_bits;
  }
  // Whether a configurable fault (4, 5, 6) is enabled in SHCSR.
  bool fault_enabled(unsigned exc) const;

 protected:
  bool read_reg(uint32_t offset, uint32_t &value, Nanos now) override;
  bool write_reg(uint32_t offset, uint32_t value, Nanos now) override;

 private:
  bool read_byte_reg(uint32_t offset, uint32_t &value) const;
  bool write_byte_reg(uint32_t offset, uint32_t value);
  uint32_t systick_val(uint64_t cycles) const;
  void systick_rebase(uint64_t cycles);
  uint64_t systick_div() const { return (ctrl_ & stm32::SYSTICK_CTRL_CLKSOURCE) ? 1u : 8u; }
  bool systick_running() const { return (ctrl_ & stm32::SYSTICK_CTRL_ENABLE) != 0u; }
  uint32_t icsr() const;

  // SysTick
  uint32_t ctrl_ = 0, load_ = 0;
  uint64_t anchor_cycle_ = 0;  // counter held anchor_val_ at this cycle
  uint32_t anchor_val_ = 0;
  // NVIC
  std::bitset<stm32::IRQ_COUNT> enabled_;
  std::bitset<kExceptionCount> pending_, active_;
  std::bitset<stm32::IRQ_COUNT> lines_;  // device interrupt lines, as the models drive them
  std::array<uint8_t, 64> ip_{};
  // SCB
  uint32_t vtor_ = 0, aircr_ = 0, scr_ = 0, ccr_ = 0, shcsr_ = 0;
  uint32_t cfsr_ = 0, hfsr_ = 0, dfsr_ = 0, mmfar_ = 0, bfar_ = 0, afsr_ = 0, actlr_ = 0;
  std::array<uint8_t, 12> shp_{};
};

}  // namespace emu
