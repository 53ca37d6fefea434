// USART2, the console: 115200 baud 8N1, transmit on PA2.
#pragma once

#include "main.h"

extern "C" {

extern UART_HandleTypeDef huart2;

void MX_USART2_UART_Init(void);

}  // extern "C"
