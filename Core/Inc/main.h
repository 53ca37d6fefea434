// Common declarations of the application: the HAL and the stop on a failed
// initialisation.
#pragma once

#include "stm32f1xx_hal.h"

// The program's entry, called by the start-up code once memory is set up;
// never returns. Declared with the language's own linkage, as C++ requires of main.
int main(void);

extern "C" {

// Interrupts off, then an endless loop; called when an initialisation fails.
void Error_Handler(void);

// Clock tree: 8 MHz crystal through the PLL x9 to 72 MHz, APB1 36 MHz.
void SystemClock_Config(void);

}  // extern "C"
