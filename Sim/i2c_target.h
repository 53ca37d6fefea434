// The I2C target interface every chip model implements. The board (board.h)
// joins the targets on one bus; the host HAL and the board emulator's I2C1
// peripheral both drive the chips through the board, byte by byte, so that
// the same models answer both.
//
// Time is not kept here: the driver of the bus (host HAL or emulated I2C1)
// accounts the bus time of each condition and byte, and advances the board's
// clock before it hands the event on.
#pragma once

#include <cstdint>

namespace sim {

// One device on the bus, seen from the wire.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;

  // 7-bit bus address this target answers to.
  virtual uint8_t address() const = 0;

  // START (or repeated START) followed by this target's address; read is the
  // R/W bit. Returns true to acknowledge.
  virtual bool on_start(bool read) = 0;
  // A byte written by the master; returns true to acknowledge.
  virtual bool on_write(uint8_t byte) = 0;
  // The master clocks a byte in; ack tells what it answers after the byte
  // (false: NACK, the last byte of a read).
  virtual uint8_t on_read(bool ack) = 0;
  // STOP: the transaction addressed to this target ends.
  virtual void on_stop() = 0;
};

}  // namespace sim
