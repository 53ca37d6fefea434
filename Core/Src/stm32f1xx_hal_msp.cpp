// Global MSP set-up, called back by HAL_Init: AFIO and PWR clocks, JTAG off
// with serial-wire debug kept.
#include "main.h"

extern "C" {

void HAL_MspInit(void) {
  __HAL_RCC_AFIO_CLK_ENABLE();
  __HAL_RCC_PWR_CLK_ENABLE();

  __HAL_AFIO_REMAP_SWJ_NOJTAG();
}

}  // extern "C"
