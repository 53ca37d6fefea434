// UART transmitter of the host HAL, polled: the frame format and baud rate
// HAL_UART_Init sets, and a blocking send whose every byte reaches the
// console after its frame time.
//
// One frame is the start bit, data bits and stop bits (10 bits for 8N1) at the
// BaudRate HAL_UART_Init set: 86.8 us per byte at 115200.
#include <cstdint>

#include "hal_arith.h"
#include "hal_internal.h"
#include "stm32f1xx_hal.h"

using host::detail::mcu;
using host::detail::Mcu;
using sim::Nanos;

namespace {

// Waits for the transmitter to take the next byte where a fault keeps it
// full: never (uart_stuck: the time-out passes), or for the stall
// RunOptions::console_stall gives. False on the time-out.
__attribute__((noinline)) bool uart_ready_to_send(Mcu &m, uint32_t start_tick, uint32_t timeout) {
  if (m.board.faults().uart_stuck) {
    m.wait_until([] { return false; }, start_tick, timeout, 0);
    return false;
  }
  if (const Nanos stall = m.options.console_stall(); stall > 0) {
    const Nanos until = m.now() + stall;
    return m.wait_until([&m, until] { return m.now() >= until; }, start_tick, timeout, 0);
  }
  return true;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart) {
  Mcu &m = mcu();
  m.record("HAL_UART_Init");
  if (huart == nullptr) return HAL_ERROR;
  if (huart->gState == HAL_UART_STATE_RESET) {
    huart->Lock = HAL_UNLOCKED;
    m.record("HAL_UART_MspInit");
    HAL_UART_MspInit(huart);
  }
  uintptr_t instance = reinterpret_cast<uintptr_t>(huart->Instance);
  if (instance == stm32::USART2_BASE && (m.state.apb1enr & stm32::RCC_APB1ENR_USART2EN) == 0u)
    m.anomaly("USART2 set up with its clock off: lost");
  const UART_InitTypeDef &in = huart->Init;
  uint32_t pclk = instance == stm32::USART2_BASE ? m.state.clock.pclk1_hz : m.state.clock.pclk2_hz;
  uint32_t brr = hal_arith::usart_brr(pclk, in.BaudRate);
  if (brr == 0u) return HAL_ERROR;  // no divider gives this rate
  host::UartSetting s;
  s.initialised = true;
  s.baud = in.BaudRate;
  s.word_length = in.WordLength;
  s.stop_bits = in.StopBits;
  s.parity = in.Parity;
  s.mode = in.Mode;
  s.hw_flow = in.HwFlowCtl;
  s.frame_bits = 1u + (in.WordLength == UART_WORDLENGTH_9B ? 9u : 8u) + (in.StopBits == UART_STOPBITS_2 ? 2u : 1u);
  s.brr = brr;
  const uint64_t frame_bits_ns = uint64_t{s.frame_bits} * sim::kNsPerS;
  s.frame_ns = frame_bits_ns / s.baud;
  s.frame_rest = static_cast<uint32_t>(frame_bits_ns % s.baud);
  m.state.uart[instance] = s;
  huart->ErrorCode = 0;
  huart->gState = HAL_UART_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData, uint16_t Size, uint32_t Timeout) {
  Mcu &m = mcu();
  if (huart == nullptr || huart->gState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (pData == nullptr || Size == 0u) return HAL_ERROR;
  const uintptr_t instance = reinterpret_cast<uintptr_t>(huart->Instance);
  if (m.last_uart_setting == nullptr || m.last_uart != instance) {
    auto it = m.state.uart.find(instance);
    if (it == m.state.uart.end()) return HAL_ERROR;
    m.last_uart = instance;
    m.last_uart_setting = &it->second;
  }
  if (huart->Lock == HAL_LOCKED) return HAL_BUSY;
  huart->Lock = HAL_LOCKED;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  const host::UartSetting &s = *m.last_uart_setting;
  bool console = instance == stm32::USART2_BASE;
  uint32_t start = uwTick;
  HAL_StatusTypeDef status = HAL_OK;
  for (uint16_t i = 0; i < Size; ++i) {
    if ((m.board.faults().uart_stuck || m.options.console_stall) && !uart_ready_to_send(m, start, Timeout)) {
      status = HAL_TIMEOUT;  // the byte is not sent
      break;
    }
    // Whole frames in ns, the remainder carried (in units of 1/baud ns, below
    // baud) so that long runs keep the exact rate.
    uint64_t frame_ns = s.frame_ns;
    m.uart_carry += s.frame_rest;
    if (m.uart_carry >= s.baud) {
      m.uart_carry -= s.baud;
      ++frame_ns;
    }
    m.advance(frame_ns);
    if (console) m.console_byte(pData[i]);
  }
  huart->gState = HAL_UART_STATE_READY;
  huart->Lock = HAL_UNLOCKED;
  return status;
}

}  // extern "C"
