// Exception and interrupt handlers. Faults halt in a loop; the tick is the
// only interrupt that does work.
#include "stm32f1xx_it.h"

#include "i2c.h"
#include "main.h"

extern "C" {

void NMI_Handler(void) {
  while (1) {
    __NOP();
  }
}

void HardFault_Handler(void) {
  while (1) {
    __NOP();
  }
}

void MemManage_Handler(void) {
  while (1) {
    __NOP();
  }
}

void BusFault_Handler(void) {
  while (1) {
    __NOP();
  }
}

void UsageFault_Handler(void) {
  while (1) {
    __NOP();
  }
}

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) { HAL_IncTick(); }

// Transfers are polled: the NVIC line is enabled, but the peripheral's own
// event interrupt enable (I2C_CR2 ITEVTEN) is never set, so this never runs.
void I2C1_EV_IRQHandler(void) { HAL_I2C_EV_IRQHandler(&hi2c1); }

}  // extern "C"
