// The board's logic-analyser pins as a VCD: PB8 (I2C1 SCL), PB9 (I2C1 SDA)
// and PA2 (USART2 TX), named SCL, SDA and TX. The pin models report each
// operation once it has ended; the changes of all of them are merged in time
// order (each model says up to when it is complete) and every line is the
// wired AND of what drives it: the master and the addressed target on SCL and
// SDA, plus the board holding SDA low while the bus is held busy (on an idle
// bus a logic analyser reads the hold as a START and its end as a STOP).
//
// Edges inside an operation: a bit time T is split in quarters; SDA changes a
// quarter into the bit while SCL is low, SCL rises at half and falls at the
// end of the bit. START from an idle bus: SDA falls, SCL falls at the end;
// repeated START from SCL low: SDA rises, SCL rises, SDA falls, SCL falls in
// quarters of its time; STOP: SDA low, SCL rises, SDA rises. When the master
// lets go at once (arbitration lost, the peripheral disabled or reset), SCL
// rises and SDA 2.5 us later, the shape of a STOP; the other master's
// transfer that won the arbitration is not drawn.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "pin_events.h"
#include "vcd_writer.h"

namespace emu {

class PinWaveform final : public I2cPinEvents, public UartPinEvents {
 public:
  // A time span in which something else holds SDA low.
  struct Hold {
    Nanos from, to;
  };
  enum Line : unsigned { kScl = 0, kSda = 1, kTx = 2 };

  // Creates the file (std::runtime_error when it cannot).
  PinWaveform(const std::string &path, VcdWriter::Window window, std::vector<Hold> sda_holds);

  void i2c_start(Nanos begin, Nanos end) override;
  void i2c_byte(Nanos begin, Nanos end, uint8_t byte, bool ack) override;
  void i2c_stop(Nanos begin, Nanos end) override;
  void i2c_release(Nanos at) override;
  void i2c_horizon(Nanos horizon) override;
  void uart_frame(Nanos begin, uint64_t bit_ps, uint16_t data, unsigned data_bits) override;
  void uart_horizon(Nanos horizon) override;

  // Writes everything up to end and closes the file; false after a write
  // error (error() says which).
  bool finish(Nanos end);
  const std::string &error() const { return vcd_.error(); }
  // Called once, at the first write error.
  void on_failure(std::function<void()> f) { vcd_.on_failure(std::move(f)); }

 private:
  enum Driver : uint8_t { kMasterScl, kMasterSda, kUartTx, kHoldSda, kDrivers };
  struct Change {
    Nanos t;
    Driver driver;
    bool level;
  };
  void i2c_set(Nanos t, Driver d, bool level);
  void flush(Nanos upto);

  VcdWriter vcd_;
  std::deque<Change> i2c_, uart_;
  std::vector<Change> holds_;
  size_t next_hold_ = 0;
  bool driver_[kDrivers] = {true, true, true, true};
  bool master_scl_ = true, master_sda_ = true;  // the levels the I2C queue ends with
  Nanos i2c_horizon_ = 0, uart_horizon_ = 0;
};

}  // namespace emu
