// HAL configuration of the board: which HAL modules are in use, the crystal
// and the tick settings.
#pragma once

// ---- Modules in use ----------------------------------------------------------------
#define HAL_MODULE_ENABLED
#define HAL_CORTEX_MODULE_ENABLED
#define HAL_DMA_MODULE_ENABLED
#define HAL_EXTI_MODULE_ENABLED
#define HAL_FLASH_MODULE_ENABLED
#define HAL_GPIO_MODULE_ENABLED
#define HAL_I2C_MODULE_ENABLED
#define HAL_PWR_MODULE_ENABLED
#define HAL_RCC_MODULE_ENABLED
#define HAL_UART_MODULE_ENABLED

// ---- Oscillators -------------------------------------------------------------------
#define HSE_VALUE 8000000u        // crystal on the board, Hz
#define HSE_STARTUP_TIMEOUT 100u  // longest wait for the crystal to start, ms
#define HSI_VALUE 8000000u        // internal RC oscillator, Hz
#define LSI_VALUE 40000u          // internal low-speed RC oscillator, Hz
#define LSE_VALUE 32768u          // low-speed crystal (not fitted), Hz

// ---- System ------------------------------------------------------------------------
#define VDD_VALUE 3300u       // supply, mV
#define TICK_INT_PRIORITY 0u  // SysTick pre-emption priority
#define USE_RTOS 0u
#define PREFETCH_ENABLE 1u  // flash prefetch buffer on

// No callback registration: the HAL calls the fixed MSP and IRQ functions.
#define USE_HAL_I2C_REGISTER_CALLBACKS 0u
#define USE_HAL_UART_REGISTER_CALLBACKS 0u
