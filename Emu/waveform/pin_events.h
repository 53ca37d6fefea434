// What the emulated board's pin models tell about their lines, for anything
// that watches the pins (the waveform dump). Each model reports an operation
// on the wire once it has ended, with its start and end time, and after each
// catch-up the time before which it will report nothing more.
#pragma once

#include <cstdint>

#include "board.h"

namespace emu {

using sim::Nanos;

// I2C1's master side of SCL and SDA, with what the addressed target drives
// on SDA (its acknowledge and the bytes it sends) folded in.
class I2cPinEvents {
 public:
  virtual ~I2cPinEvents() = default;
  // START, or repeated START when the master holds SCL low, over [begin, end].
  virtual void i2c_start(Nanos begin, Nanos end) = 0;
  // Eight bits MSB first and the acknowledge bit (ack: SDA low) over nine
  // equal bit times in [begin, end].
  virtual void i2c_byte(Nanos begin, Nanos end, uint8_t byte, bool ack) = 0;
  // STOP over [begin, end].
  virtual void i2c_stop(Nanos begin, Nanos end) = 0;
  // The peripheral lets both lines go at once (disabled or reset mid-transfer).
  virtual void i2c_release(Nanos at) = 0;
  // Nothing will be reported with a time before horizon.
  virtual void i2c_horizon(Nanos horizon) = 0;
};

// USART2's TX line.
class UartPinEvents {
 public:
  virtual ~UartPinEvents() = default;
  // One frame over [begin, ...): a start bit, data_bits bits of data LSB
  // first, then the line high (stop bits, idle); bit_ps is one bit
  // time in picoseconds, so that edges keep sub-nanosecond precision.
  virtual void uart_frame(Nanos begin, uint64_t bit_ps, uint16_t data, unsigned data_bits) = 0;
  // Nothing will be reported with a time before horizon.
  virtual void uart_horizon(Nanos horizon) = 0;
};

}  // namespace emu
