// GPIO port clocks.
#pragma once

#include "main.h"

extern "C" {

// Enables the clocks of ports D, A and B; the pins themselves are set up by
// the peripherals that use them.
void MX_GPIO_Init(void);

}  // extern "C"
