// The HAL interface the firmware is written against: status and handle types,
// init records, constants and operations for the clock tree, GPIO, NVIC, I2C,
// UART and the millisecond tick. One header for both platforms: the register-
// level implementation for the STM32F103xB and the host implementation over
// the simulated board each provide these functions.
//
// Constant values are chosen to be the register encodings where one exists, so
// that the chip implementation can use them directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stm32f103xb.h"
#include "stm32f1xx_hal_conf.h"

// ---- Common ---------------------------------------------------------------------
typedef enum {
  HAL_OK = 0x00u,
  HAL_ERROR = 0x01u,
  HAL_BUSY = 0x02u,
  HAL_TIMEOUT = 0x03u,
} HAL_StatusTypeDef;

typedef enum {
  HAL_UNLOCKED = 0x00u,
  HAL_LOCKED = 0x01u,
} HAL_LockTypeDef;

#define HAL_MAX_DELAY 0xFFFFFFFFu

// Peripheral instances. They are the chip's own base addresses on both
// platforms; the host uses them only to tell the peripherals apart.
typedef stm32::I2C_Regs I2C_TypeDef;
typedef stm32::USART_Regs USART_TypeDef;
typedef stm32::GPIO_Regs GPIO_TypeDef;
#define I2C1 (reinterpret_cast<I2C_TypeDef *>(stm32::I2C1_BASE))
#define USART2 (reinterpret_cast<USART_TypeDef *>(stm32::USART2_BASE))
#define GPIOA (reinterpret_cast<GPIO_TypeDef *>(stm32::GPIOA_BASE))
#define GPIOB (reinterpret_cast<GPIO_TypeDef *>(stm32::GPIOB_BASE))
#define GPIOC (reinterpret_cast<GPIO_TypeDef *>(stm32::GPIOC_BASE))
#define GPIOD (reinterpret_cast<GPIO_TypeDef *>(stm32::GPIOD_BASE))

// ---- Interrupt numbers -------------------------------------------------------------
typedef enum {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  I2C1_EV_IRQn = stm32::IRQ_I2C1_EV,  // device interrupts: numbers from the device's list
  I2C1_ER_IRQn = stm32::IRQ_I2C1_ER,
  USART2_IRQn = stm32::IRQ_USART2,
} IRQn_Type;

// PRIGROUP field values of SCB AIRCR.
#define NVIC_PRIORITYGROUP_0 0x7u  // 0 bits pre-emption, 4 bits sub-priority
#define NVIC_PRIORITYGROUP_1 0x6u
#define NVIC_PRIORITYGROUP_2 0x5u
#define NVIC_PRIORITYGROUP_3 0x4u
#define NVIC_PRIORITYGROUP_4 0x3u  // 4 bits pre-emption, no sub-priority

// ---- RCC ----------------------------------------------------------------------------
typedef struct {
  uint32_t PLLState;   // RCC_PLL_NONE, RCC_PLL_OFF, RCC_PLL_ON
  uint32_t PLLSource;  // RCC_PLLSOURCE_HSI_DIV2, RCC_PLLSOURCE_HSE
  uint32_t PLLMUL;     // RCC_PLL_MULn: the CFGR PLLMUL field
} RCC_PLLInitTypeDef;

typedef struct {
  uint32_t OscillatorType;  // RCC_OSCILLATORTYPE_* bits: which oscillators to configure
  uint32_t HSEState;        // RCC_HSE_OFF, RCC_HSE_ON, RCC_HSE_BYPASS
  uint32_t HSEPredivValue;  // RCC_HSE_PREDIV_DIV1, RCC_HSE_PREDIV_DIV2
  uint32_t LSEState;
  uint32_t HSIState;             // RCC_HSI_OFF, RCC_HSI_ON
  uint32_t HSICalibrationValue;  // HSITRIM, 0..31
  uint32_t LSIState;
  RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

typedef struct {
  uint32_t ClockType;       // RCC_CLOCKTYPE_* bits: which clocks to configure
  uint32_t SYSCLKSource;    // RCC_SYSCLKSOURCE_*: the CFGR SW field
  uint32_t AHBCLKDivider;   // RCC_SYSCLK_DIVn: the CFGR HPRE field, shifted
  uint32_t APB1CLKDivider;  // RCC_HCLK_DIVn: the CFGR PPRE1 field, shifted
  uint32_t APB2CLKDivider;  // RCC_HCLK_DIVn: as for APB1, stored shifted to PPRE1's place
} RCC_ClkInitTypeDef;

#define RCC_OSCILLATORTYPE_NONE 0x0u
#define RCC_OSCILLATORTYPE_HSE 0x1u
#define RCC_OSCILLATORTYPE_HSI 0x2u
#define RCC_OSCILLATORTYPE_LSE 0x4u
#define RCC_OSCILLATORTYPE_LSI 0x8u

#define RCC_HSE_OFF 0x0u
#define RCC_HSE_ON 0x1u
#define RCC_HSE_BYPASS 0x2u
#define RCC_HSE_PREDIV_DIV1 0x0u
#define RCC_HSE_PREDIV_DIV2 stm32::RCC_CFGR_PLLXTPRE
#define RCC_HSI_OFF 0x0u
#define RCC_HSI_ON 0x1u

#define RCC_PLL_NONE 0x0u
#define RCC_PLL_OFF 0x1u
#define RCC_PLL_ON 0x2u
#define RCC_PLLSOURCE_HSI_DIV2 0x0u
#define RCC_PLLSOURCE_HSE stm32::RCC_CFGR_PLLSRC
#define RCC_PLL_MUL2 (0x0u << stm32::RCC_CFGR_PLLMUL_Pos)
#define RCC_PLL_MUL4 (0x2u << stm32::RCC_CFGR_PLLMUL_Pos)
#define RCC_PLL_MUL6 (0x4u << stm32::RCC_CFGR_PLLMUL_Pos)
#define RCC_PLL_MUL8 (0x6u << stm32::RCC_CFGR_PLLMUL_Pos)
#define RCC_PLL_MUL9 (0x7u << stm32::RCC_CFGR_PLLMUL_Pos)
#define RCC_PLL_MUL16 (0xEu << stm32::RCC_CFGR_PLLMUL_Pos)

#define RCC_CLOCKTYPE_SYSCLK 0x1u
#define RCC_CLOCKTYPE_HCLK 0x2u
#define RCC_CLOCKTYPE_PCLK1 0x4u
#define RCC_CLOCKTYPE_PCLK2 0x8u

#define RCC_SYSCLKSOURCE_HSI stm32::RCC_CFGR_SW_HSI
#define RCC_SYSCLKSOURCE_HSE stm32::RCC_CFGR_SW_HSE
#define RCC_SYSCLKSOURCE_PLLCLK stm32::RCC_CFGR_SW_PLL

#define RCC_SYSCLK_DIV1 (0x0u << stm32::RCC_CFGR_HPRE_Pos)
#define RCC_SYSCLK_DIV2 (0x8u << stm32::RCC_CFGR_HPRE_Pos)
#define RCC_SYSCLK_DIV4 (0x9u << stm32::RCC_CFGR_HPRE_Pos)
#define RCC_HCLK_DIV1 (stm32::RCC_CFGR_PPRE_DIV1 << stm32::RCC_CFGR_PPRE1_Pos)
#define RCC_HCLK_DIV2 (stm32::RCC_CFGR_PPRE_DIV2 << stm32::RCC_CFGR_PPRE1_Pos)
#define RCC_HCLK_DIV4 (0x5u << stm32::RCC_CFGR_PPRE1_Pos)
#define RCC_HCLK_DIV16 (stm32::RCC_CFGR_PPRE_DIV16 << stm32::RCC_CFGR_PPRE1_Pos)

// FLASH ACR LATENCY field values (wait states).
#define FLASH_LATENCY_0 0x0u
#define FLASH_LATENCY_1 0x1u
#define FLASH_LATENCY_2 0x2u

// Clock enables: set the peripheral's bit in the bus enable register.
#define __HAL_RCC_AFIO_CLK_ENABLE() HAL_RCC_APB2ClockEnable(stm32::RCC_APB2ENR_AFIOEN)
#define __HAL_RCC_GPIOA_CLK_ENABLE() HAL_RCC_APB2ClockEnable(stm32::RCC_APB2ENR_IOPAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE() HAL_RCC_APB2ClockEnable(stm32::RCC_APB2ENR_IOPBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE() HAL_RCC_APB2ClockEnable(stm32::RCC_APB2ENR_IOPCEN)
#define __HAL_RCC_GPIOD_CLK_ENABLE() HAL_RCC_APB2ClockEnable(stm32::RCC_APB2ENR_IOPDEN)
#define __HAL_RCC_PWR_CLK_ENABLE() HAL_RCC_APB1ClockEnable(stm32::RCC_APB1ENR_PWREN)
#define __HAL_RCC_I2C1_CLK_ENABLE() HAL_RCC_APB1ClockEnable(stm32::RCC_APB1ENR_I2C1EN)
#define __HAL_RCC_USART2_CLK_ENABLE() HAL_RCC_APB1ClockEnable(stm32::RCC_APB1ENR_USART2EN)

// AFIO remaps, each one read-modify-write of MAPR: MAPR = (MAPR & ~clear) | set.
// JTAG off, serial-wire debug on: SWJ_CFG becomes 010, every other bit kept.
#define __HAL_AFIO_REMAP_SWJ_NOJTAG() \
  HAL_AFIO_MaprModify(stm32::AFIO_MAPR_SWJ_CFG_Msk, stm32::AFIO_MAPR_SWJ_CFG_JTAGDISABLE)
// I2C1 on PB8/PB9. SWJ_CFG is write-only and reads back undefined, so the write
// carries 111 there, a combination the chip ignores: the debug setting stays.
#define __HAL_AFIO_REMAP_I2C1_ENABLE() \
  HAL_AFIO_MaprModify(0u, stm32::AFIO_MAPR_SWJ_CFG_Msk | stm32::AFIO_MAPR_I2C1_REMAP)

// ---- GPIO ---------------------------------------------------------------------------
typedef struct {
  uint32_t Pin;    // GPIO_PIN_n bits
  uint32_t Mode;   // GPIO_MODE_*
  uint32_t Pull;   // GPIO_NOPULL, GPIO_PULLUP, GPIO_PULLDOWN
  uint32_t Speed;  // GPIO_SPEED_FREQ_*: the output MODE field
} GPIO_InitTypeDef;

#define GPIO_PIN_0 0x0001u
#define GPIO_PIN_1 0x0002u
#define GPIO_PIN_2 0x0004u
#define GPIO_PIN_3 0x0008u
#define GPIO_PIN_4 0x0010u
#define GPIO_PIN_5 0x0020u
#define GPIO_PIN_6 0x0040u
#define GPIO_PIN_7 0x0080u
#define GPIO_PIN_8 0x0100u
#define GPIO_PIN_9 0x0200u
#define GPIO_PIN_10 0x0400u
#define GPIO_PIN_11 0x0800u
#define GPIO_PIN_12 0x1000u
#define GPIO_PIN_13 0x2000u
#define GPIO_PIN_14 0x4000u
#define GPIO_PIN_15 0x8000u

#define GPIO_MODE_INPUT 0x0u
#define GPIO_MODE_OUTPUT_PP 0x1u
#define GPIO_MODE_OUTPUT_OD 0x2u
#define GPIO_MODE_AF_PP 0x3u
#define GPIO_MODE_AF_OD 0x4u
#define GPIO_MODE_ANALOG 0x5u

#define GPIO_NOPULL 0x0u
#define GPIO_PULLUP 0x1u
#define GPIO_PULLDOWN 0x2u

#define GPIO_SPEED_FREQ_LOW stm32::GPIO_MODE_OUT_2MHZ
#define GPIO_SPEED_FREQ_MEDIUM stm32::GPIO_MODE_OUT_10MHZ
#define GPIO_SPEED_FREQ_HIGH stm32::GPIO_MODE_OUT_50MHZ

// ---- I2C ----------------------------------------------------------------------------
typedef struct {
  uint32_t ClockSpeed;  // SCL frequency in Hz, at most 400000
  uint32_t DutyCycle;   // fast-mode duty cycle: I2C_DUTYCYCLE_2, I2C_DUTYCYCLE_16_9
  uint32_t OwnAddress1;
  uint32_t AddressingMode;  // I2C_ADDRESSINGMODE_7BIT, I2C_ADDRESSINGMODE_10BIT
  uint32_t DualAddressMode;
  uint32_t OwnAddress2;
  uint32_t GeneralCallMode;
  uint32_t NoStretchMode;
} I2C_InitTypeDef;

typedef enum {
  HAL_I2C_STATE_RESET = 0x00u,  // not yet initialised: the next init calls the MSP callback
  HAL_I2C_STATE_READY = 0x20u,
  HAL_I2C_STATE_BUSY = 0x24u,
  HAL_I2C_STATE_BUSY_TX = 0x21u,
  HAL_I2C_STATE_BUSY_RX = 0x22u,
  HAL_I2C_STATE_ERROR = 0xE0u,
} HAL_I2C_StateTypeDef;

// I2C ErrorCode bits
#define HAL_I2C_ERROR_NONE 0x00u
#define HAL_I2C_ERROR_BERR 0x01u
#define HAL_I2C_ERROR_ARLO 0x02u
#define HAL_I2C_ERROR_AF 0x04u
#define HAL_I2C_ERROR_OVR 0x08u
#define HAL_I2C_ERROR_TIMEOUT 0x20u

typedef struct {
  I2C_TypeDef *Instance;
  I2C_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_I2C_StateTypeDef State;
  volatile uint32_t ErrorCode;
} I2C_HandleTypeDef;

#define I2C_DUTYCYCLE_2 0x0u
#define I2C_DUTYCYCLE_16_9 stm32::I2C_CCR_DUTY
#define I2C_ADDRESSINGMODE_7BIT stm32::I2C_OAR1_BIT14
#define I2C_ADDRESSINGMODE_10BIT (stm32::I2C_OAR1_BIT14 | stm32::I2C_OAR1_ADDMODE)
#define I2C_DUALADDRESS_DISABLE 0x0u
#define I2C_DUALADDRESS_ENABLE stm32::I2C_OAR2_ENDUAL
#define I2C_GENERALCALL_DISABLE 0x0u
#define I2C_GENERALCALL_ENABLE stm32::I2C_CR1_ENGC
#define I2C_NOSTRETCH_DISABLE 0x0u
#define I2C_NOSTRETCH_ENABLE stm32::I2C_CR1_NOSTRETCH
#define I2C_MEMADD_SIZE_8BIT 0x1u
#define I2C_MEMADD_SIZE_16BIT 0x2u

// Longest wait for a busy bus to become free, in ms of the tick.
#define I2C_TIMEOUT_BUSY_FLAG 25u

// ---- UART ---------------------------------------------------------------------------
typedef struct {
  uint32_t BaudRate;
  uint32_t WordLength;    // UART_WORDLENGTH_8B, UART_WORDLENGTH_9B: the CR1 M bit
  uint32_t StopBits;      // UART_STOPBITS_1, UART_STOPBITS_2: the CR2 STOP field
  uint32_t Parity;        // UART_PARITY_*: the CR1 PCE and PS bits
  uint32_t Mode;          // UART_MODE_*: the CR1 TE and RE bits
  uint32_t HwFlowCtl;     // UART_HWCONTROL_*: the CR3 RTSE and CTSE bits
  uint32_t OverSampling;  // UART_OVERSAMPLING_16 only: the F1 always samples x16
} UART_InitTypeDef;

typedef enum {
  HAL_UART_STATE_RESET = 0x00u,  // not yet initialised: the next init calls the MSP callback
  HAL_UART_STATE_READY = 0x20u,
  HAL_UART_STATE_BUSY_TX = 0x21u,
  HAL_UART_STATE_ERROR = 0xE0u,
} HAL_UART_StateTypeDef;

typedef struct {
  USART_TypeDef *Instance;
  UART_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  volatile HAL_UART_StateTypeDef gState;
  volatile uint32_t ErrorCode;
} UART_HandleTypeDef;

#define UART_WORDLENGTH_8B 0x0u
#define UART_WORDLENGTH_9B stm32::USART_CR1_M
#define UART_STOPBITS_1 0x0u
#define UART_STOPBITS_2 (0x2u << stm32::USART_CR2_STOP_Pos)
#define UART_PARITY_NONE 0x0u
#define UART_PARITY_EVEN stm32::USART_CR1_PCE
#define UART_PARITY_ODD (stm32::USART_CR1_PCE | stm32::USART_CR1_PS)
#define UART_MODE_RX stm32::USART_CR1_RE
#define UART_MODE_TX stm32::USART_CR1_TE
#define UART_MODE_TX_RX (stm32::USART_CR1_TE | stm32::USART_CR1_RE)
#define UART_HWCONTROL_NONE 0x0u
#define UART_HWCONTROL_RTS stm32::USART_CR3_RTSE
#define UART_HWCONTROL_CTS stm32::USART_CR3_CTSE
#define UART_HWCONTROL_RTS_CTS (stm32::USART_CR3_RTSE | stm32::USART_CR3_CTSE)
#define UART_OVERSAMPLING_16 0x0u

// ---- Operations ---------------------------------------------------------------------
extern "C" {

// Core clock in Hz; 8 MHz (HSI) out of reset, updated by HAL_RCC_ClockConfig.
extern uint32_t SystemCoreClock;
// Millisecond tick, advanced by HAL_IncTick from the SysTick interrupt.
extern volatile uint32_t uwTick;

// Flash prefetch on, priority grouping 4, SysTick at 1 ms of the current clock
// with priority TICK_INT_PRIORITY; then calls HAL_MspInit.
HAL_StatusTypeDef HAL_Init(void);
void HAL_MspInit(void);  // supplied by the firmware

// Turns on the oscillators and the PLL as the record asks; HAL_ERROR or
// HAL_TIMEOUT when one does not become ready in time.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct);
// Sets flash wait states, bus dividers and the system clock source; updates
// SystemCoreClock and re-arms the tick for 1 ms.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency);
// Sets bits in RCC APB2ENR / APB1ENR (the clock-enable macros above).
void HAL_RCC_APB2ClockEnable(uint32_t enable_bits);
void HAL_RCC_APB1ClockEnable(uint32_t enable_bits);
// AFIO MAPR read-modify-write (the remap macros above).
void HAL_AFIO_MaprModify(uint32_t clear_bits, uint32_t set_bits);

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init);

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);

// First call on a handle in reset state calls HAL_I2C_MspInit; then sets the
// peripheral up for Init (standard mode at ClockSpeed from PCLK1).
HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef *hi2c);
void HAL_I2C_MspInit(I2C_HandleTypeDef *hi2c);  // supplied by the firmware
// Writes Size bytes to DevAddress (8-bit form) between START and STOP.
HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint8_t *pData, uint16_t Size,
                                          uint32_t Timeout);
// Reads Size bytes from register MemAddress of DevAddress, repeated START in between.
// A byte is stored only once it has been received.
HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef *hi2c, uint16_t DevAddress, uint16_t MemAddress,
                                   uint16_t MemAddSize, uint8_t *pData, uint16_t Size, uint32_t Timeout);
void HAL_I2C_EV_IRQHandler(I2C_HandleTypeDef *hi2c);

// First call on a handle in reset state calls HAL_UART_MspInit.
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart);
void HAL_UART_MspInit(UART_HandleTypeDef *huart);  // supplied by the firmware
// Returns once the last byte has left the transmitter, or HAL_TIMEOUT.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size, uint32_t Timeout);

void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
// Blocks until Delay + 1 ticks have passed (Delay ticks for HAL_MAX_DELAY).
void HAL_Delay(uint32_t Delay);

// Core intrinsics: mask interrupts (PRIMASK = 1), and one idle instruction.
void __disable_irq(void);
void __enable_irq(void);
void __NOP(void);

}  // extern "C"
