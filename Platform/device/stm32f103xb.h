// STM32F103xB register map: the one home of every peripheral address, register
// offset and bit that the firmware's platforms and the board emulator use.
// From RM0008 (STM32F101/102/103 reference manual) and the Cortex-M3 generic
// user guide. Only the blocks this system touches are listed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stm32 {

// ---- Memory map -------------------------------------------------------------
inline constexpr uint32_t FLASH_BASE      = 0x0800'0000u;  // 128 KiB main flash
inline constexpr uint32_t FLASH_SIZE      = 128u * 1024u;
inline constexpr uint32_t FLASH_PAGE_SIZE = 1024u;         // the erase unit (medium density)
inline constexpr uint32_t FLASH_ALIAS     = 0x0000'0000u;  // flash seen here with BOOT0 = 0
inline constexpr uint32_t SRAM_BASE       = 0x2000'0000u;  // 20 KiB SRAM
inline constexpr uint32_t SRAM_SIZE       = 20u * 1024u;
inline constexpr uint32_t PERIPH_BASE     = 0x4000'0000u;

// APB1 (PCLK1, at most 36 MHz)
inline constexpr uint32_t USART2_BASE     = 0x4000'4400u;
inline constexpr uint32_t I2C1_BASE       = 0x4000'5400u;
inline constexpr uint32_t PWR_BASE        = 0x4000'7000u;
// APB2 (PCLK2)
inline constexpr uint32_t AFIO_BASE       = 0x4001'0000u;
inline constexpr uint32_t GPIOA_BASE      = 0x4001'0800u;
inline constexpr uint32_t GPIOB_BASE      = 0x4001'0C00u;
inline constexpr uint32_t GPIOC_BASE      = 0x4001'1000u;
inline constexpr uint32_t GPIOD_BASE      = 0x4001'1400u;
// AHB
inline constexpr uint32_t RCC_BASE        = 0x4002'1000u;
inline constexpr uint32_t FLASH_R_BASE    = 0x4002'2000u;  // flash interface registers
// Cortex-M3 private peripheral bus
inline constexpr uint32_t SYSTICK_BASE    = 0xE000'E010u;
inline constexpr uint32_t NVIC_BASE       = 0xE000'E100u;
inline constexpr uint32_t SCB_BASE        = 0xE000'ED00u;

// ---- RCC (reset and clock control) -----------------------------------------
struct RCC_Regs {
  volatile uint32_t CR;        // 0x00 reset 0x0000_XX83
  volatile uint32_t CFGR;      // 0x04
  volatile uint32_t CIR;       // 0x08
  volatile uint32_t APB2RSTR;  // 0x0C
  volatile uint32_t APB1RSTR;  // 0x10
  volatile uint32_t AHBENR;    // 0x14 reset 0x0000_0014
  volatile uint32_t APB2ENR;   // 0x18
  volatile uint32_t APB1ENR;   // 0x1C
  volatile uint32_t BDCR;      // 0x20
  volatile uint32_t CSR;       // 0x24
};
inline constexpr uint32_t RCC_CR_OFFSET      = 0x00u;
inline constexpr uint32_t RCC_CFGR_OFFSET    = 0x04u;
inline constexpr uint32_t RCC_AHBENR_OFFSET  = 0x14u;
inline constexpr uint32_t RCC_APB2ENR_OFFSET = 0x18u;
inline constexpr uint32_t RCC_APB1ENR_OFFSET = 0x1Cu;
inline constexpr uint32_t RCC_CIR_OFFSET      = 0x08u;
inline constexpr uint32_t RCC_APB2RSTR_OFFSET = 0x0Cu;
inline constexpr uint32_t RCC_APB1RSTR_OFFSET = 0x10u;
inline constexpr uint32_t RCC_BDCR_OFFSET     = 0x20u;
inline constexpr uint32_t RCC_CSR_OFFSET      = 0x24u;
inline constexpr uint32_t RCC_CSR_RMVF        = 1u << 24;      // write 1: clear the reset flags
inline constexpr uint32_t RCC_CSR_RESET       = 0x0C00'0000u;  // after power-on: PINRSTF, PORRSTF
inline constexpr uint32_t RCC_CSR_FLAGS_Msk   = 0xFC00'0000u;  // the reset flags RMVF clears

// CR
inline constexpr uint32_t RCC_CR_HSION        = 1u << 0;
inline constexpr uint32_t RCC_CR_HSIRDY       = 1u << 1;   // read-only
inline constexpr uint32_t RCC_CR_HSITRIM_Pos  = 3u;
inline constexpr uint32_t RCC_CR_HSITRIM_Msk  = 0x1Fu << 3;
inline constexpr uint32_t RCC_CR_HSICAL_Msk   = 0xFFu << 8; // read-only
inline constexpr uint32_t RCC_CR_HSEON        = 1u << 16;
inline constexpr uint32_t RCC_CR_HSERDY       = 1u << 17;  // read-only
inline constexpr uint32_t RCC_CR_HSEBYP       = 1u << 18;
inline constexpr uint32_t RCC_CR_CSSON        = 1u << 19;
inline constexpr uint32_t RCC_CR_PLLON        = 1u << 24;
inline constexpr uint32_t RCC_CR_PLLRDY       = 1u << 25;  // read-only
inline constexpr uint32_t RCC_CR_RESET        = 0x0000'0083u; // HSION, HSIRDY, HSITRIM = 16 (HSICAL chip-specific)

// CFGR
inline constexpr uint32_t RCC_CFGR_SW_Pos     = 0u;
inline constexpr uint32_t RCC_CFGR_SW_Msk     = 0x3u << 0;
inline constexpr uint32_t RCC_CFGR_SW_HSI     = 0x0u;
inline constexpr uint32_t RCC_CFGR_SW_HSE     = 0x1u;
inline constexpr uint32_t RCC_CFGR_SW_PLL     = 0x2u;
inline constexpr uint32_t RCC_CFGR_SWS_Pos    = 2u;        // read-only switch status
inline constexpr uint32_t RCC_CFGR_SWS_Msk    = 0x3u << 2;
inline constexpr uint32_t RCC_CFGR_HPRE_Pos   = 4u;        // AHB prescaler: 0xxx /1, 1000 /2 ... 1111 /512
inline constexpr uint32_t RCC_CFGR_HPRE_Msk   = 0xFu << 4;
inline constexpr uint32_t RCC_CFGR_PPRE1_Pos  = 8u;        // APB1 prescaler: 0xx /1, 100 /2 ... 111 /16
inline constexpr uint32_t RCC_CFGR_PPRE1_Msk  = 0x7u << 8;
inline constexpr uint32_t RCC_CFGR_PPRE2_Pos  = 11u;       // APB2 prescaler, same encoding
inline constexpr uint32_t RCC_CFGR_PPRE2_Msk  = 0x7u << 11;
inline constexpr uint32_t RCC_CFGR_PPRE_DIV1  = 0x0u;
inline constexpr uint32_t RCC_CFGR_PPRE_DIV2  = 0x4u;
inline constexpr uint32_t RCC_CFGR_PPRE_DIV16 = 0x7u;
inline constexpr uint32_t RCC_CFGR_PLLSRC     = 1u << 16;  // 0: HSI/2, 1: HSE (after PLLXTPRE)
inline constexpr uint32_t RCC_CFGR_PLLXTPRE   = 1u << 17;  // 1: HSE/2 into the PLL
inline constexpr uint32_t RCC_CFGR_PLLMUL_Pos = 18u;       // 0000 x2 ... 0111 x9 ... 1110 x16, 1111 x16
inline constexpr uint32_t RCC_CFGR_PLLMUL_Msk = 0xFu << 18;
inline constexpr uint32_t RCC_CFGR_PLLMUL9    = 0x7u << 18;
inline constexpr uint32_t RCC_CFGR_ADCPRE_Msk = 0x3u << 14;
inline constexpr uint32_t RCC_CFGR_USBPRE     = 1u << 22;
inline constexpr uint32_t RCC_CFGR_MCO_Msk    = 0x7u << 24;
inline constexpr uint32_t RCC_CFGR_WRITABLE   = 0x07FF'FFF3u; // SW .. MCO without SWS (read-only)
inline constexpr uint32_t RCC_PLLMUL_MAX      = 16u;       // PLLMUL fields 1110 and 1111 both give x16
inline constexpr uint32_t RCC_PLL_OUT_MAX_HZ  = 72'000'000u;
inline constexpr uint32_t RCC_SYSCLK_MAX_HZ   = 72'000'000u;
inline constexpr uint32_t RCC_PCLK1_MAX_HZ    = 36'000'000u;
inline constexpr uint32_t RCC_PLL_LOCK_MAX_US = 200u;      // PLL lock time, the datasheet's maximum

// CIR: write-1 bits that clear the ready and clock-security interrupt flags
inline constexpr uint32_t RCC_CIR_IE_Msk      = 0x0000'1F00u; // LSIRDYIE .. PLLRDYIE, the writable enables
inline constexpr uint32_t RCC_CIR_CLEAR_ALL   = 0x009F'0000u; // LSIRDYC, LSERDYC, HSIRDYC, HSERDYC, PLLRDYC, CSSC

// APB2ENR / APB1ENR
inline constexpr uint32_t RCC_APB2ENR_AFIOEN   = 1u << 0;
inline constexpr uint32_t RCC_APB2ENR_IOPAEN   = 1u << 2;
inline constexpr uint32_t RCC_APB2ENR_IOPBEN   = 1u << 3;
inline constexpr uint32_t RCC_APB2ENR_IOPCEN   = 1u << 4;
inline constexpr uint32_t RCC_APB2ENR_IOPDEN   = 1u << 5;
inline constexpr uint32_t RCC_APB1ENR_USART2EN = 1u << 17;
inline constexpr uint32_t RCC_APB1ENR_I2C1EN   = 1u << 21;
inline constexpr uint32_t RCC_APB1ENR_PWREN    = 1u << 28;
inline constexpr uint32_t RCC_AHBENR_RESET     = 0x0000'0014u;  // SRAM and FLITF clocks on

inline constexpr uint32_t HSI_HZ = 8'000'000u;  // internal RC oscillator

// ---- PWR ----------------------------------------------------------------------
inline constexpr uint32_t PWR_CR_OFFSET  = 0x00u;  // reset 0
inline constexpr uint32_t PWR_CSR_OFFSET = 0x04u;  // reset 0; EWUP (bit 8) the only writable bit
inline constexpr uint32_t PWR_CSR_EWUP   = 1u << 8;

// ---- FLASH interface ----------------------------------------------------------
struct FLASH_Regs {
  volatile uint32_t ACR;       // 0x00 reset 0x0000_0030
  volatile uint32_t KEYR;
  volatile uint32_t OPTKEYR;
  volatile uint32_t SR;
  volatile uint32_t CR;
  volatile uint32_t AR;
  volatile uint32_t RESERVED;
  volatile uint32_t OBR;
  volatile uint32_t WRPR;
};
inline constexpr uint32_t FLASH_ACR_LATENCY_Msk = 0x7u;    // wait states: 0 (<= 24 MHz), 1 (<= 48), 2 (<= 72)
inline constexpr uint32_t FLASH_ACR_HLFCYA      = 1u << 3;
inline constexpr uint32_t FLASH_ACR_PRFTBE      = 1u << 4; // prefetch enable
inline constexpr uint32_t FLASH_ACR_PRFTBS      = 1u << 5; // prefetch status, read-only
inline constexpr uint32_t FLASH_ACR_RESET       = 0x0000'0030u;
// The highest system clock for 0 and 1 wait states (2 serve up to 72 MHz).
inline constexpr uint32_t FLASH_LATENCY0_MAX_HZ = 24'000'000u;
inline constexpr uint32_t FLASH_LATENCY1_MAX_HZ = 48'000'000u;

// ---- GPIO ---------------------------------------------------------------------
struct GPIO_Regs {
  volatile uint32_t CRL;       // 0x00 pins 0..7, 4 bits each: CNF[1:0] MODE[1:0]; reset 0x4444_4444
  volatile uint32_t CRH;       // 0x04 pins 8..15
  volatile uint32_t IDR;       // 0x08
  volatile uint32_t ODR;       // 0x0C
  volatile uint32_t BSRR;      // 0x10
  volatile uint32_t BRR;       // 0x14
  volatile uint32_t LCKR;      // 0x18
};
inline constexpr uint32_t GPIO_CR_RESET        = 0x4444'4444u;
// Pin nibble: MODE (bits 1:0) 00 input, 01 output 10 MHz, 10 output 2 MHz, 11 output 50 MHz;
// CNF (bits 3:2) input: 00 analog, 01 floating, 10 pull-up/down; output: 00 GP push-pull,
// 01 GP open-drain, 10 AF push-pull, 11 AF open-drain.
inline constexpr uint32_t GPIO_MODE_INPUT_BITS = 0x0u;
inline constexpr uint32_t GPIO_MODE_OUT_10MHZ  = 0x1u;
inline constexpr uint32_t GPIO_MODE_OUT_2MHZ   = 0x2u;
inline constexpr uint32_t GPIO_MODE_OUT_50MHZ  = 0x3u;
inline constexpr uint32_t GPIO_CNF_IN_ANALOG   = 0x0u;
inline constexpr uint32_t GPIO_CNF_IN_FLOATING = 0x1u;
inline constexpr uint32_t GPIO_CNF_IN_PULL     = 0x2u;
inline constexpr uint32_t GPIO_CNF_OUT_PP      = 0x0u;
inline constexpr uint32_t GPIO_CNF_OUT_OD      = 0x1u;
inline constexpr uint32_t GPIO_CNF_AF_PP       = 0x2u;
inline constexpr uint32_t GPIO_CNF_AF_OD       = 0x3u;
constexpr uint32_t gpio_nibble(uint32_t cnf, uint32_t mode) { return (cnf << 2) | mode; }

// ---- AFIO ---------------------------------------------------------------------
struct AFIO_Regs {
  volatile uint32_t EVCR;      // 0x00
  volatile uint32_t MAPR;      // 0x04 reset 0
  volatile uint32_t EXTICR[4]; // 0x08..0x14
  volatile uint32_t RESERVED;
  volatile uint32_t MAPR2;     // 0x1C
};
inline constexpr uint32_t AFIO_MAPR_OFFSET            = 0x04u;
inline constexpr uint32_t AFIO_MAPR_I2C1_REMAP        = 1u << 1;   // 1: SCL PB8, SDA PB9
inline constexpr uint32_t AFIO_MAPR_USART2_REMAP      = 1u << 3;   // 0: TX PA2, RX PA3
inline constexpr uint32_t AFIO_MAPR_SWJ_CFG_Pos       = 24u;       // write-only; reads undefined
inline constexpr uint32_t AFIO_MAPR_SWJ_CFG_Msk       = 0x7u << 24;
inline constexpr uint32_t AFIO_MAPR_SWJ_CFG_RESET     = 0x0u << 24; // full SWJ (JTAG + SW-DP)
inline constexpr uint32_t AFIO_MAPR_SWJ_CFG_NOJNTRST  = 0x1u << 24; // full SWJ without NJTRST
inline constexpr uint32_t AFIO_MAPR_SWJ_CFG_JTAGDISABLE = 0x2u << 24; // JTAG off, SW-DP on
inline constexpr uint32_t AFIO_MAPR_SWJ_CFG_DISABLE   = 0x4u << 24; // JTAG and SW-DP off
// Other SWJ_CFG values (011, 101, 110, 111) have no effect: the last effective setting stays.

// ---- I2C (v1 peripheral, 16-bit registers at 32-bit spacing) ------------------
struct I2C_Regs {
  volatile uint32_t CR1;       // 0x00
  volatile uint32_t CR2;       // 0x04
  volatile uint32_t OAR1;      // 0x08
  volatile uint32_t OAR2;      // 0x0C
  volatile uint32_t DR;        // 0x10
  volatile uint32_t SR1;       // 0x14
  volatile uint32_t SR2;       // 0x18
  volatile uint32_t CCR;       // 0x1C
  volatile uint32_t TRISE;     // 0x20 reset 0x0002
};
inline constexpr uint32_t I2C_CR1_OFFSET   = 0x00u;
inline constexpr uint32_t I2C_CR2_OFFSET   = 0x04u;
inline constexpr uint32_t I2C_OAR1_OFFSET  = 0x08u;
inline constexpr uint32_t I2C_OAR2_OFFSET  = 0x0Cu;
inline constexpr uint32_t I2C_DR_OFFSET    = 0x10u;
inline constexpr uint32_t I2C_SR1_OFFSET   = 0x14u;
inline constexpr uint32_t I2C_SR2_OFFSET   = 0x18u;
inline constexpr uint32_t I2C_CCR_OFFSET   = 0x1Cu;
inline constexpr uint32_t I2C_TRISE_OFFSET = 0x20u;
// Bits a write can set (the others are reserved or read-only)
inline constexpr uint32_t I2C_CR1_WRITABLE  = 0xBFFBu;   // all but bit 2 and bit 14 (reserved)
inline constexpr uint32_t I2C_CR2_WRITABLE  = 0x1F3Fu;   // FREQ, interrupt and DMA enables, LAST
inline constexpr uint32_t I2C_OAR1_WRITABLE = 0xC3FFu;   // ADD, bit 14, ADDMODE
inline constexpr uint32_t I2C_CCR_WRITABLE  = 0xCFFFu;   // CCR, DUTY, F/S
// CR1
inline constexpr uint32_t I2C_CR1_PE        = 1u << 0;
inline constexpr uint32_t I2C_CR1_SMBUS     = 1u << 1;
inline constexpr uint32_t I2C_CR1_ENGC      = 1u << 6;
inline constexpr uint32_t I2C_CR1_NOSTRETCH = 1u << 7;
inline constexpr uint32_t I2C_CR1_START     = 1u << 8;
inline constexpr uint32_t I2C_CR1_STOP      = 1u << 9;
inline constexpr uint32_t I2C_CR1_ACK       = 1u << 10;
inline constexpr uint32_t I2C_CR1_POS       = 1u << 11;
inline constexpr uint32_t I2C_CR1_PEC       = 1u << 12;
inline constexpr uint32_t I2C_CR1_SWRST     = 1u << 15;
// CR2
inline constexpr uint32_t I2C_CR2_FREQ_Msk  = 0x3Fu;     // PCLK1 in MHz, 2..36
inline constexpr uint32_t I2C_CR2_ITERREN   = 1u << 8;
inline constexpr uint32_t I2C_CR2_ITEVTEN   = 1u << 9;
inline constexpr uint32_t I2C_CR2_ITBUFEN   = 1u << 10;
inline constexpr uint32_t I2C_CR2_DMAEN     = 1u << 11;
inline constexpr uint32_t I2C_CR2_LAST      = 1u << 12;
// OAR1
inline constexpr uint32_t I2C_OAR1_ADD_Msk  = 0x3FFu;
inline constexpr uint32_t I2C_OAR1_BIT14    = 1u << 14;  // must be kept at 1
inline constexpr uint32_t I2C_OAR1_ADDMODE  = 1u << 15;  // 1: 10-bit own address
// OAR2
inline constexpr uint32_t I2C_OAR2_ENDUAL   = 1u << 0;
// SR1
inline constexpr uint32_t I2C_SR1_SB        = 1u << 0;
inline constexpr uint32_t I2C_SR1_ADDR      = 1u << 1;
inline constexpr uint32_t I2C_SR1_BTF       = 1u << 2;
inline constexpr uint32_t I2C_SR1_ADD10     = 1u << 3;
inline constexpr uint32_t I2C_SR1_STOPF     = 1u << 4;
inline constexpr uint32_t I2C_SR1_RXNE      = 1u << 6;
inline constexpr uint32_t I2C_SR1_TXE       = 1u << 7;
inline constexpr uint32_t I2C_SR1_BERR      = 1u << 8;
inline constexpr uint32_t I2C_SR1_ARLO      = 1u << 9;
inline constexpr uint32_t I2C_SR1_AF        = 1u << 10;
inline constexpr uint32_t I2C_SR1_OVR       = 1u << 11;
inline constexpr uint32_t I2C_SR1_PECERR    = 1u << 12;
inline constexpr uint32_t I2C_SR1_TIMEOUT   = 1u << 14;
inline constexpr uint32_t I2C_SR1_SMBALERT  = 1u << 15;
inline constexpr uint32_t I2C_SR1_ERRORS_Msk = I2C_SR1_BERR | I2C_SR1_ARLO | I2C_SR1_AF | I2C_SR1_OVR |
                                               I2C_SR1_PECERR | I2C_SR1_TIMEOUT | I2C_SR1_SMBALERT;
// SR2 (read-only)
inline constexpr uint32_t I2C_SR2_MSL       = 1u << 0;
inline constexpr uint32_t I2C_SR2_BUSY      = 1u << 1;
inline constexpr uint32_t I2C_SR2_TRA       = 1u << 2;
// CCR
inline constexpr uint32_t I2C_CCR_CCR_Msk   = 0xFFFu;
inline constexpr uint32_t I2C_CCR_DUTY      = 1u << 14;
inline constexpr uint32_t I2C_CCR_FS        = 1u << 15;  // 1: fast mode
inline constexpr uint32_t I2C_CCR_SM_MIN    = 4u;        // smallest CCR allowed in standard mode
// TRISE
inline constexpr uint32_t I2C_TRISE_Msk     = 0x3Fu;
inline constexpr uint32_t I2C_TRISE_RESET   = 0x0002u;
inline constexpr uint32_t I2C_SM_MAX_RISE_NS = 1000u;    // standard-mode maximum SCL rise time
inline constexpr uint32_t I2C_FM_MAX_RISE_NS = 300u;     // fast-mode maximum SCL rise time
inline constexpr uint32_t I2C_SM_MAX_HZ     = 100'000u;
inline constexpr uint32_t I2C_FM_MAX_HZ     = 400'000u;
inline constexpr uint32_t I2C_FREQ_MIN_MHZ  = 2u;        // CR2.FREQ range (fast mode needs at least 4)
inline constexpr uint32_t I2C_FREQ_MAX_MHZ  = 36u;
// I2C1 pins on port B: SCL PB6 and SDA PB7, or PB8 and PB9 with AFIO_MAPR_I2C1_REMAP
inline constexpr uint32_t I2C1_SCL_PIN       = 6u;
inline constexpr uint32_t I2C1_SDA_PIN       = 7u;
inline constexpr uint32_t I2C1_REMAP_SCL_PIN = 8u;
inline constexpr uint32_t I2C1_REMAP_SDA_PIN = 9u;

// ---- USART ----------------------------------------------------------------------
struct USART_Regs {
  volatile uint32_t SR;        // 0x00 reset 0x00C0 (TXE, TC)
  volatile uint32_t DR;        // 0x04
  volatile uint32_t BRR;       // 0x08
  volatile uint32_t CR1;       // 0x0C
  volatile uint32_t CR2;       // 0x10
  volatile uint32_t CR3;       // 0x14
  volatile uint32_t GTPR;      // 0x18
};
inline constexpr uint32_t USART_SR_OFFSET  = 0x00u;
inline constexpr uint32_t USART_DR_OFFSET  = 0x04u;
inline constexpr uint32_t USART_BRR_OFFSET = 0x08u;
inline constexpr uint32_t USART_CR1_OFFSET = 0x0Cu;
inline constexpr uint32_t USART_CR2_OFFSET = 0x10u;
inline constexpr uint32_t USART_CR3_OFFSET = 0x14u;
inline constexpr uint32_t USART_GTPR_OFFSET = 0x18u;
inline constexpr uint32_t USART_SR_RESET   = 0x00C0u;
// Bits a write can set (the others are reserved)
inline constexpr uint32_t USART_BRR_WRITABLE  = 0xFFFFu;
inline constexpr uint32_t USART_CR1_WRITABLE  = 0x3FFFu;
inline constexpr uint32_t USART_CR2_WRITABLE  = 0x7F7Fu;  // all but bit 7 (reserved)
inline constexpr uint32_t USART_CR3_WRITABLE  = 0x07FFu;
inline constexpr uint32_t USART_GTPR_WRITABLE = 0xFFFFu;
inline constexpr uint32_t USART_SR_RXNE    = 1u << 5;
inline constexpr uint32_t USART_SR_TC      = 1u << 6;    // rc_w0
inline constexpr uint32_t USART_SR_TXE     = 1u << 7;    // read-only
inline constexpr uint32_t USART_CR1_RE     = 1u << 2;
inline constexpr uint32_t USART_CR1_TE     = 1u << 3;
inline constexpr uint32_t USART_CR1_PS     = 1u << 9;
inline constexpr uint32_t USART_CR1_PCE    = 1u << 10;
inline constexpr uint32_t USART_CR1_M      = 1u << 12;   // 1: 9 data bits
inline constexpr uint32_t USART_CR1_UE     = 1u << 13;
inline constexpr uint32_t USART_CR2_STOP_Pos = 12u;      // 00 1 stop bit, 01 0.5, 10 2, 11 1.5
inline constexpr uint32_t USART_CR2_STOP_Msk = 0x3u << 12;
inline constexpr uint32_t USART_CR2_CLKEN  = 1u << 11;
inline constexpr uint32_t USART_CR2_LINEN  = 1u << 14;
inline constexpr uint32_t USART_CR3_IREN   = 1u << 1;
inline constexpr uint32_t USART_CR3_HDSEL  = 1u << 3;
inline constexpr uint32_t USART_CR3_SCEN   = 1u << 5;
inline constexpr uint32_t USART_CR3_RTSE   = 1u << 8;
inline constexpr uint32_t USART_CR3_CTSE   = 1u << 9;
inline constexpr uint32_t USART_BRR_FRACTION_Msk = 0xFu;  // DIV_Fraction, sixteenths
inline constexpr uint32_t USART_BRR_MANTISSA_Pos = 4u;

// ---- SysTick, NVIC, SCB -----------------------------------------------------------
struct SysTick_Regs {
  volatile uint32_t CTRL;      // 0xE000_E010
  volatile uint32_t LOAD;      // 0xE000_E014, 24-bit reload; period = LOAD + 1 clocks
  volatile uint32_t VAL;       // 0xE000_E018, any write clears it and COUNTFLAG
  volatile uint32_t CALIB;     // 0xE000_E01C
};
inline constexpr uint32_t SYSTICK_CTRL_ENABLE    = 1u << 0;
inline constexpr uint32_t SYSTICK_CTRL_TICKINT   = 1u << 1;
inline constexpr uint32_t SYSTICK_CTRL_CLKSOURCE = 1u << 2;  // 1: HCLK, 0: HCLK/8
inline constexpr uint32_t SYSTICK_CTRL_COUNTFLAG = 1u << 16;
inline constexpr uint32_t SYSTICK_LOAD_Msk       = 0x00FF'FFFFu;
inline constexpr uint32_t SYSTICK_CALIB_RESET    = 9000u;    // TENMS: 1 ms at HCLK/8 = 9 MHz

struct NVIC_Regs {
  volatile uint32_t ISER[8];   // 0xE000_E100
  uint32_t RESERVED0[24];
  volatile uint32_t ICER[8];   // 0xE000_E180
  uint32_t RESERVED1[24];
  volatile uint32_t ISPR[8];   // 0xE000_E200
  uint32_t RESERVED2[24];
  volatile uint32_t ICPR[8];   // 0xE000_E280
  uint32_t RESERVED3[24];
  volatile uint32_t IABR[8];   // 0xE000_E300
  uint32_t RESERVED4[56];
  volatile uint8_t IP[240];    // 0xE000_E400, one byte per IRQ, bits 7:4 implemented
};
inline constexpr uint32_t NVIC_ISER_OFFSET = 0x000u;
inline constexpr uint32_t NVIC_ICER_OFFSET = 0x080u;
inline constexpr uint32_t NVIC_ISPR_OFFSET = 0x100u;
inline constexpr uint32_t NVIC_ICPR_OFFSET = 0x180u;
inline constexpr uint32_t NVIC_IABR_OFFSET = 0x200u;
inline constexpr uint32_t NVIC_IP_OFFSET   = 0x300u;
inline constexpr uint32_t NVIC_PRIO_BITS   = 4u;            // priority p stored as p << 4

struct SCB_Regs {
  volatile uint32_t CPUID;     // 0xE000_ED00, 0x411F_C231 on STM32F103 (r1p1)
  volatile uint32_t ICSR;      // 0x04
  volatile uint32_t VTOR;      // 0x08
  volatile uint32_t AIRCR;     // 0x0C
  volatile uint32_t SCR;       // 0x10
  volatile uint32_t CCR;       // 0x14
  volatile uint8_t SHP[12];    // 0x18..0x23 system handler priorities (exceptions 4..15)
  volatile uint32_t SHCSR;     // 0x24
  volatile uint32_t CFSR;      // 0x28
  volatile uint32_t HFSR;      // 0x2C
};
inline constexpr uint32_t SCB_CPUID_VALUE       = 0x411F'C231u;
inline constexpr uint32_t SCB_AIRCR_VECTKEY     = 0x05FAu << 16;  // written key
inline constexpr uint32_t SCB_AIRCR_VECTKEYSTAT = 0xFA05u << 16;  // read back
inline constexpr uint32_t SCB_AIRCR_VECTKEY_Msk = 0xFFFFu << 16;
inline constexpr uint32_t SCB_AIRCR_PRIGROUP_Pos = 8u;
inline constexpr uint32_t SCB_AIRCR_PRIGROUP_Msk = 0x7u << 8;
inline constexpr uint32_t SCB_AIRCR_SYSRESETREQ  = 1u << 2;
inline constexpr uint32_t SCB_SHP_SYSTICK_INDEX  = 11u;           // SHPR3[31:24], exception 15

// The system control space as one block (offsets from SCS_BASE).
inline constexpr uint32_t SCS_BASE            = 0xE000'E000u;
inline constexpr uint32_t SCS_SIZE            = 0x1000u;
inline constexpr uint32_t SCS_ICTR_OFFSET     = 0x004u;   // interrupt controller type, read-only
inline constexpr uint32_t SCS_ACTLR_OFFSET    = 0x008u;
inline constexpr uint32_t SCS_SYSTICK_OFFSET  = SYSTICK_BASE - SCS_BASE;
inline constexpr uint32_t SCS_NVIC_OFFSET     = NVIC_BASE - SCS_BASE;
inline constexpr uint32_t SCS_SCB_OFFSET      = SCB_BASE - SCS_BASE;
inline constexpr uint32_t SCS_STIR_OFFSET     = 0xF00u;   // software trigger interrupt, write-only
inline constexpr uint32_t SYSTICK_CTRL_OFFSET  = 0x0u;
inline constexpr uint32_t SYSTICK_LOAD_OFFSET  = 0x4u;
inline constexpr uint32_t SYSTICK_VAL_OFFSET   = 0x8u;
inline constexpr uint32_t SYSTICK_CALIB_OFFSET = 0xCu;
inline constexpr uint32_t SCB_CPUID_OFFSET = 0x00u;
inline constexpr uint32_t SCB_ICSR_OFFSET  = 0x04u;
inline constexpr uint32_t SCB_VTOR_OFFSET  = 0x08u;
inline constexpr uint32_t SCB_AIRCR_OFFSET = 0x0Cu;
inline constexpr uint32_t SCB_SCR_OFFSET   = 0x10u;
inline constexpr uint32_t SCB_CCR_OFFSET   = 0x14u;
inline constexpr uint32_t SCB_SHP_OFFSET   = 0x18u;  // 12 bytes
inline constexpr uint32_t SCB_SHCSR_OFFSET = 0x24u;
inline constexpr uint32_t SCB_CFSR_OFFSET  = 0x28u;
inline constexpr uint32_t SCB_HFSR_OFFSET  = 0x2Cu;
inline constexpr uint32_t SCB_DFSR_OFFSET  = 0x30u;
inline constexpr uint32_t SCB_MMFAR_OFFSET = 0x34u;
inline constexpr uint32_t SCB_BFAR_OFFSET  = 0x38u;
inline constexpr uint32_t SCB_AFSR_OFFSET  = 0x3Cu;
// ICSR
inline constexpr uint32_t SCB_ICSR_VECTACTIVE_Msk  = 0x1FFu;
inline constexpr uint32_t SCB_ICSR_RETTOBASE       = 1u << 11;
inline constexpr uint32_t SCB_ICSR_VECTPENDING_Pos = 12u;
inline constexpr uint32_t SCB_ICSR_VECTPENDING_Msk = 0x3FFu << 12;
inline constexpr uint32_t SCB_ICSR_ISRPENDING      = 1u << 22;
inline constexpr uint32_t SCB_ICSR_PENDSTCLR       = 1u << 25;
inline constexpr uint32_t SCB_ICSR_PENDSTSET       = 1u << 26;
inline constexpr uint32_t SCB_ICSR_PENDSVCLR       = 1u << 27;
inline constexpr uint32_t SCB_ICSR_PENDSVSET       = 1u << 28;
inline constexpr uint32_t SCB_ICSR_NMIPENDSET      = 1u << 31;
// CCR (reset 0 on r1p1: STKALIGN off)
inline constexpr uint32_t SCB_CCR_STKALIGN = 1u << 9;
inline constexpr uint32_t SCB_CCR_DIV_0_TRP = 1u << 4;  // SDIV/UDIV by zero is a UsageFault
// SHCSR: enables of the configurable faults
inline constexpr uint32_t SCB_SHCSR_MEMFAULTENA = 1u << 16;
inline constexpr uint32_t SCB_SHCSR_BUSFAULTENA = 1u << 17;
inline constexpr uint32_t SCB_SHCSR_USGFAULTENA = 1u << 18;

// ---- Exception numbers (vector table word n at offset 4 n) ------------------------------
inline constexpr uint32_t EXC_RESET      = 1u;
inline constexpr uint32_t EXC_NMI        = 2u;
inline constexpr uint32_t EXC_HARDFAULT  = 3u;
inline constexpr uint32_t EXC_MEMMANAGE  = 4u;
inline constexpr uint32_t EXC_BUSFAULT   = 5u;
inline constexpr uint32_t EXC_USAGEFAULT = 6u;
inline constexpr uint32_t EXC_SVCALL     = 11u;
inline constexpr uint32_t EXC_DEBUGMON   = 12u;
inline constexpr uint32_t EXC_PENDSV     = 14u;
inline constexpr uint32_t EXC_SYSTICK    = 15u;
inline constexpr uint32_t EXC_IRQ0       = 16u;              // device IRQ k is exception 16 + k
// The device interrupts of the STM32F103xB in vector order (IRQ k is exception
// 16 + k): the one list. The IRQ_ numbers below, the HAL's IRQn_Type and the
// start-up's vector table and handler names (NAME_IRQHandler) are made from it.
#define STM32F103XB_DEVICE_IRQS(X) \
  X(WWDG) /* 0 */                     \
  X(PVD) /* 1 */                      \
  X(TAMPER) /* 2 */                   \
  X(RTC) /* 3 */                      \
  X(FLASH) /* 4 */                    \
  X(RCC) /* 5 */                      \
  X(EXTI0) /* 6 */                    \
  X(EXTI1) /* 7 */                    \
  X(EXTI2) /* 8 */                    \
  X(EXTI3) /* 9 */                    \
  X(EXTI4) /* 10 */                   \
  X(DMA1_Channel1) /* 11 */           \
  X(DMA1_Channel2) /* 12 */           \
  X(DMA1_Channel3) /* 13 */           \
  X(DMA1_Channel4) /* 14 */           \
  X(DMA1_Channel5) /* 15 */           \
  X(DMA1_Channel6) /* 16 */           \
  X(DMA1_Channel7) /* 17 */           \
  X(ADC1_2) /* 18 */                  \
  X(USB_HP_CAN1_TX) /* 19 */          \
  X(USB_LP_CAN1_RX0) /* 20 */         \
  X(CAN1_RX1) /* 21 */                \
  X(CAN1_SCE) /* 22 */                \
  X(EXTI9_5) /* 23 */                 \
  X(TIM1_BRK) /* 24 */                \
  X(TIM1_UP) /* 25 */                 \
  X(TIM1_TRG_COM) /* 26 */            \
  X(TIM1_CC) /* 27 */                 \
  X(TIM2) /* 28 */                    \
  X(TIM3) /* 29 */                    \
  X(TIM4) /* 30 */                    \
  X(I2C1_EV) /* 31 */                 \
  X(I2C1_ER) /* 32 */                 \
  X(I2C2_EV) /* 33 */                 \
  X(I2C2_ER) /* 34 */                 \
  X(SPI1) /* 35 */                    \
  X(SPI2) /* 36 */                    \
  X(USART1) /* 37 */                  \
  X(USART2) /* 38 */                  \
  X(USART3) /* 39 */                  \
  X(EXTI15_10) /* 40 */               \
  X(RTC_Alarm) /* 41 */               \
  X(USBWakeUp) /* 42 */               

namespace irq_list {  // IRQ numbers in list order; names end in _irq, clear of the HAL's macros
#define STM32F103XB_IRQ_ENUMERATOR(name) name##_irq,
enum : uint32_t { STM32F103XB_DEVICE_IRQS(STM32F103XB_IRQ_ENUMERATOR) count };
#undef STM32F103XB_IRQ_ENUMERATOR
}  // namespace irq_list
inline constexpr uint32_t IRQ_I2C1_EV    = irq_list::I2C1_EV_irq;
inline constexpr uint32_t IRQ_I2C1_ER    = irq_list::I2C1_ER_irq;
inline constexpr uint32_t IRQ_USART2     = irq_list::USART2_irq;
inline constexpr uint32_t IRQ_COUNT      = irq_list::count;  // IRQ0 WWDG .. IRQ42 USBWakeUp
inline constexpr uint32_t VECTOR_COUNT   = EXC_IRQ0 + IRQ_COUNT;

// EXC_RETURN values loaded into LR on exception entry
inline constexpr uint32_t EXC_RETURN_HANDLER     = 0xFFFF'FFF1u;
inline constexpr uint32_t EXC_RETURN_THREAD_MSP  = 0xFFFF'FFF9u;
inline constexpr uint32_t EXC_RETURN_THREAD_PSP  = 0xFFFF'FFFDu;

// Every *_OFFSET above is the offset of its register in the block's struct.
static_assert(offsetof(RCC_Regs, CR) == RCC_CR_OFFSET && offsetof(RCC_Regs, CFGR) == RCC_CFGR_OFFSET &&
              offsetof(RCC_Regs, CIR) == RCC_CIR_OFFSET && offsetof(RCC_Regs, APB2RSTR) == RCC_APB2RSTR_OFFSET &&
              offsetof(RCC_Regs, APB1RSTR) == RCC_APB1RSTR_OFFSET && offsetof(RCC_Regs, AHBENR) == RCC_AHBENR_OFFSET &&
              offsetof(RCC_Regs, APB2ENR) == RCC_APB2ENR_OFFSET && offsetof(RCC_Regs, APB1ENR) == RCC_APB1ENR_OFFSET &&
              offsetof(RCC_Regs, BDCR) == RCC_BDCR_OFFSET && offsetof(RCC_Regs, CSR) == RCC_CSR_OFFSET);
static_assert(offsetof(AFIO_Regs, MAPR) == AFIO_MAPR_OFFSET);
static_assert(offsetof(I2C_Regs, CR1) == I2C_CR1_OFFSET && offsetof(I2C_Regs, CR2) == I2C_CR2_OFFSET &&
              offsetof(I2C_Regs, OAR1) == I2C_OAR1_OFFSET && offsetof(I2C_Regs, OAR2) == I2C_OAR2_OFFSET &&
              offsetof(I2C_Regs, DR) == I2C_DR_OFFSET && offsetof(I2C_Regs, SR1) == I2C_SR1_OFFSET &&
              offsetof(I2C_Regs, SR2) == I2C_SR2_OFFSET && offsetof(I2C_Regs, CCR) == I2C_CCR_OFFSET &&
              offsetof(I2C_Regs, TRISE) == I2C_TRISE_OFFSET);
static_assert(offsetof(USART_Regs, SR) == USART_SR_OFFSET && offsetof(USART_Regs, DR) == USART_DR_OFFSET &&
              offsetof(USART_Regs, BRR) == USART_BRR_OFFSET && offsetof(USART_Regs, CR1) == USART_CR1_OFFSET &&
              offsetof(USART_Regs, CR2) == USART_CR2_OFFSET && offsetof(USART_Regs, CR3) == USART_CR3_OFFSET &&
              offsetof(USART_Regs, GTPR) == USART_GTPR_OFFSET);
static_assert(offsetof(SysTick_Regs, CTRL) == SYSTICK_CTRL_OFFSET && offsetof(SysTick_Regs, LOAD) == SYSTICK_LOAD_OFFSET &&
              offsetof(SysTick_Regs, VAL) == SYSTICK_VAL_OFFSET && offsetof(SysTick_Regs, CALIB) == SYSTICK_CALIB_OFFSET);
static_assert(offsetof(NVIC_Regs, ISER) == NVIC_ISER_OFFSET && offsetof(NVIC_Regs, ICER) == NVIC_ICER_OFFSET &&
              offsetof(NVIC_Regs, ISPR) == NVIC_ISPR_OFFSET && offsetof(NVIC_Regs, ICPR) == NVIC_ICPR_OFFSET &&
              offsetof(NVIC_Regs, IABR) == NVIC_IABR_OFFSET && offsetof(NVIC_Regs, IP) == NVIC_IP_OFFSET);
static_assert(offsetof(SCB_Regs, CPUID) == SCB_CPUID_OFFSET && offsetof(SCB_Regs, ICSR) == SCB_ICSR_OFFSET &&
              offsetof(SCB_Regs, VTOR) == SCB_VTOR_OFFSET && offsetof(SCB_Regs, AIRCR) == SCB_AIRCR_OFFSET &&
              offsetof(SCB_Regs, SCR) == SCB_SCR_OFFSET && offsetof(SCB_Regs, CCR) == SCB_CCR_OFFSET &&
              offsetof(SCB_Regs, SHP) == SCB_SHP_OFFSET && offsetof(SCB_Regs, SHCSR) == SCB_SHCSR_OFFSET &&
              offsetof(SCB_Regs, CFSR) == SCB_CFSR_OFFSET && offsetof(SCB_Regs, HFSR) == SCB_HFSR_OFFSET);
static_assert(SCB_BASE - SYSTICK_BASE >= sizeof(SysTick_Regs) && SCB_BASE - NVIC_BASE >= sizeof(NVIC_Regs));

}  // namespace stm32
