// I2C1 in master mode, the v1 peripheral of RM0008 section 26: START, the
// address phase, byte transmission and reception with ACK/NACK, repeated START
// and STOP, with the status flags set and cleared as the reference manual
// describes (SB, ADDR, BTF, TxE, RxNE, AF, MSL, BUSY, TRA; SR1-then-SR2 and
// SR1-then-DR clearing sequences). Conditions and bytes go to the wire, which
// is the simulated board's bus.
//
// Timing: one SCL period is 2 x CCR PCLK1 cycles in standard mode (3 x or
// 25 x CCR in fast mode, by DUTY); a START or STOP takes half a period, a byte
// with its acknowledge nine periods. Rise time (TRISE) and the analog filter
// are not added, so 100 kHz is exactly 10 us per bit.
//
// Simplifications: master mode only (own addresses, general call and the
// slave flags are stored, never raised); no SMBus, PEC, DMA or arbitration;
// 10-bit addressing is not supported (the address byte goes out as written);
// with POS set the acknowledge of a byte is latched when the byte starts;
// clearing PE in the middle of a transfer releases the bus with a STOP.
#pragma once

#include <functional>

#include "peripheral.h"
#include "waveform/pin_events.h"

namespace emu {

// The bus as the peripheral drives it (every call at the given time).
class I2cWire {
 public:
  virtual ~I2cWire() = default;
  virtual bool busy(Nanos now) = 0;  // a line is held low by someone else
  virtual bool start(Nanos now, uint8_t addr7, bool read) = 0;
  virtual bool write(Nanos now, uint8_t byte) = 0;
  virtual uint8_t read(Nanos now, bool ack) = 0;
  virtual void stop(Nanos now) = 0;
};

class I2c1 final : public Peripheral {
 public:
  I2c1(I2cWire &wire, std::function<uint32_t()> pclk1_hz) : wire_(wire), pclk1_hz_(std::move(pclk1_hz)) { reset(); }
  std::string_view name() const override { return "I2C1"; }
  Nanos next_event() const override { return op_ == Op::None ? kNever : op_end_; }
  void advance(Nanos now) override;
  void reset() override;

  // Interrupt request lines: event and error.
  bool event_irq() const;
  bool error_irq() const;

  uint32_t cr1() const { return cr1_; }
  uint32_t cr2() const { return cr2_; }
  uint32_t ccr() const { return ccr_; }
  uint32_t trise() const { return trise_; }
  uint32_t oar1() const { return oar1_; }
  // SCL frequency the settings give at the current PCLK1, in Hz (0 if not set up).
  double scl_hz() const;
  // Reports every condition and byte on the lines (nullptr: nobody watches).
  void set_pin_events(I2cPinEvents *pins) { pins_ = pins; }

 protected:
  bool read_reg(uint32_t offset, uint32_t &value, Nanos now) override;
  bool write_reg(uint32_t offset, uint32_t value, Nanos now) override;
  unsigned register_width() const override { return 16; }

 private:
  enum class Op : uint8_t { None, Start, Address, TxByte, RxByte, Stop };

  bool enabled() const { return (cr1_ & stm32::I2C_CR1_PE) != 0u; }
  Nanos bit_ns() const;
  void begin(Op op, Nanos now, Nanos duration);
  void finish(Nanos end);  // the operation in progress ends at time end
  void after_byte(Nanos end);
  void request_start(Nanos now);
  void request_stop(Nanos now);
  void begin_rx(Nanos now);
  uint32_t sr1() const;
  uint32_t sr2(Nanos now);
  void clear_state();

  I2cWire &wire_;
  I2cPinEvents *pins_ = nullptr;
  std::function<uint32_t()> pclk1_hz_;
  uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, ccr_ = 0, trise_ = 0;
  // SR1 flags
  bool sb_ = false, addr_ = false, btf_ = false, txe_ = false, rxne_ = false;
  uint32_t errors_ = 0;  // BERR, ARLO, AF, OVR... (rc_w0)
  // SR2 state
  bool msl_ = false, busy_ = false, tra_ = false;
  bool sr1_read_ = false;       // SR1 read since the last clearing step (ADDR: then SR2)
  bool sb_latch_ = false;       // SR1 read while SB was set (SB: then a DR write)
  bool receiver_ = false;       // address phase was a read
  bool nacked_ = false;         // the last address or data byte was not acknowledged
  bool stop_after_byte_ = false, start_after_byte_ = false, start_waiting_bus_ = false;
  bool dr_full_ = false;        // transmit: a byte waits in DR
  uint8_t dr_ = 0;              // transmit byte waiting, or received byte
  bool rx_held_ = false;        // receive: a byte in the shift register, DR full
  uint8_t rx_shift_ = 0;
  bool rx_ack_latched_ = false; // POS: acknowledge decided at the byte's start
  uint8_t shift_ = 0;           // byte on the wire (address or data)
  Op op_ = Op::None;
  Nanos op_begin_ = 0, op_end_ = kNever;
};

}  // namespace emu
