// Core part of the host HAL: start-up of the HAL, the millisecond tick and
// delays, the interrupt controller and the core intrinsics.
//
// SysTick gives one tick per millisecond of virtual time from the moment it is
// armed (HAL_Init, then re-armed by HAL_RCC_ClockConfig); it fires the
// firmware's own SysTick_Handler unless interrupts are masked (then once on
// unmasking).
#include <string>

#include "hal_arith.h"
#include "hal_internal.h"
#include "stm32f1xx_hal.h"

using host::detail::mcu;
using host::detail::Mcu;

extern "C" {
uint32_t SystemCoreClock = stm32::HSI_HZ;
volatile uint32_t uwTick = 0;
}

namespace host::detail {

void init_tick(Mcu &m) {
  m.arm_systick(hal_arith::systick_reload_1ms(SystemCoreClock));
  auto &irq = m.state.irqs[SysTick_IRQn];
  irq.preempt = TICK_INT_PRIORITY;
  irq.sub = 0;
  irq.priority_byte =
      static_cast<uint8_t>(hal_arith::nvic_priority_byte(m.state.priority_group, TICK_INT_PRIORITY, 0u));
  irq.priority_set = true;
  m.record("SysTick", "LOAD " + std::to_string(m.state.systick_load));
}

}  // namespace host::detail

extern "C" {

HAL_StatusTypeDef HAL_Init(void) {
  Mcu &m = mcu();
  m.record("HAL_Init");
  m.state.clock.prefetch = PREFETCH_ENABLE != 0;
  m.state.priority_group = NVIC_PRIORITYGROUP_4;
  init_tick(m);
  m.record("HAL_MspInit");
  HAL_MspInit();
  return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + 1u; }

uint32_t HAL_GetTick(void) { return uwTick; }

void HAL_Delay(uint32_t Delay) {
  Mcu &m = mcu();
  m.check_report_limit();
  uint32_t start = uwTick;
  uint32_t wait = Delay;
  if (wait < HAL_MAX_DELAY) wait += 1u;  // at least the full time asked for
  while (static_cast<uint32_t>(uwTick - start) < wait) {
    // On the chip a delay with the tick stopped never ends; here the run does.
    if (!m.tick_running())
      throw host::Stop{run::EndReason::ErrorStop, "HAL_Delay with the tick stopped would never end"};
    m.advance_to_next_tick();
  }
}

void __disable_irq(void) {
  Mcu &m = mcu();
  m.record("__disable_irq");
  m.set_irq_masked(true);
}

void __enable_irq(void) {
  Mcu &m = mcu();
  m.record("__enable_irq");
  m.set_irq_masked(false);
}

void __NOP(void) {
  Mcu &m = mcu();
  // Idling with interrupts masked can never end: that is the firmware's error stop.
  if (m.state.irq_masked) throw host::Stop{run::EndReason::ErrorStop, "the firmware stopped in its error handler"};
  m.advance(host::detail::kNopTime);
}

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  Mcu &m = mcu();
  m.record("HAL_NVIC_SetPriorityGrouping", std::to_string(PriorityGroup));
  m.state.priority_group = PriorityGroup & 0x7u;
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  Mcu &m = mcu();
  m.record("HAL_NVIC_SetPriority", std::to_string(static_cast<int>(IRQn)) + " " + std::to_string(PreemptPriority) +
                                       "/" + std::to_string(SubPriority));
  auto &irq = m.state.irqs[static_cast<int>(IRQn)];
  irq.preempt = PreemptPriority;
  irq.sub = SubPriority;
  irq.priority_byte =
      static_cast<uint8_t>(hal_arith::nvic_priority_byte(m.state.priority_group, PreemptPriority, SubPriority));
  irq.priority_set = true;
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  Mcu &m = mcu();
  m.record("HAL_NVIC_EnableIRQ", std::to_string(static_cast<int>(IRQn)));
  if (static_cast<int>(IRQn) >= 0) m.state.irqs[static_cast<int>(IRQn)].enabled = true;
}

}  // extern "C"
