// I2C1 in master mode, the v1 peripheral of RM0008 section 26: START, the
// address phase, byte transmission and reception with ACK/NACK, repeated START
// and STOP, with the status flags set and cleared as the reference manual
// describes (SB, ADDR, BTF, TxE, RxNE, AF, ARLO, BERR, MSL, BUSY, TRA;
// SR1-then-SR2 and SR1-then-DR clearing sequences; RxNE clears at a DR read
// or write). Conditions and bytes go to
// the wire, the board's bus as the pins reach it.
//
// As strict as the chip where the firmware could get it wrong:
// - Timing from CR2/CCR/TRISE and PCLK1 (sim::I2cTiming); CR2.FREQ, CCR and
//   TRISE written while PE=1 are ignored, and each such write is noted.
// - A second START or STOP request (RM0008 section 26.6.1, CR1: no CR1 write
//   while START, STOP or PEC is pending, as it can queue a second request)
//   is misuse. A write that carries a pending request's bit is none: the
//   bit is still set and the hardware takes the request once. The hazard is
//   a read-modify-write whose read saw the request pending and whose write
//   lands after the hardware has taken it (cleared the bit): it sets the
//   bit anew, and the chip makes the condition a second time. The model
//   keeps what the last CR1 read saw pending and what the hardware has
//   taken since.
// - BUSY follows the lines: it latches when the peripheral gets its clock
//   while a line is low, and stays until a STOP is seen or a software reset.
//   Releasing SWRST clears it; a line still low latches it again once the
//   line monitor follows the pins, kLineWatchCycles PCLK1 cycles after the
//   release (model choice: the filters' delay), so that a BUSY read right
//   after the release does not show it yet.
// - SWRST or PE=0 in the middle of a transfer frees the lines without a STOP
//   (the targets see none).
// - A STOP requested while not master stays pending; the next START goes out
//   and the STOP follows it at once, a misplaced STOP after which the
//   interface generates no START until SWRST (F10x errata).
// - One-byte reception: a STOP set after the acknowledge phase of the byte
//   has begun (the EV6_3 window missed) comes one byte late: the interface
//   receives one byte too many (errata). A receiver with no STOP or START
//   asked for by the end of a byte goes on to the next one, acknowledged or
//   not, and holds it in the shift register (BTF) while DR is full.
// - The ES096 analog-filter lock-up (lock_filter(), at power-on): BUSY stays
//   set with both lines high, through SWRST, PE=0 and resets. It clears only
//   at a SWRST release after the filters have seen the errata's sequence on
//   the lines: SDA falling while SCL is high, SCL low, SCL high, SDA rising
//   (model choice: the order is checked, the levels' timing and PE are not).
// - Arbitration loss (ARLO: MSL cleared, the lines released, BUSY while the
//   other master's transfer lasts, kForeignTransferBits) and bus error (BERR:
//   the transfer goes on, as in master mode on the chip) where the board
//   upsets a transfer; after a bus error the byte in progress reaches no
//   target (they saw the misplaced condition): NACK, or 0xFF read.
//
// Simplifications: master mode only (own addresses, general call and the
// slave flags are stored, never raised); no SMBus, PEC or DMA; 10-bit
// addressing is not supported (the address byte goes out as written); with
// POS set the acknowledge of a byte is latched when the byte starts.
#pragma once

#include <functional>
#include <string>

#include "i2c_timing.h"
#include "peripheral.h"
#include "waveform/pin_events.h"

namespace emu {

// The bus as the peripheral drives it (every call at the given time).
class I2cWire {
 public:
  virtual ~I2cWire() = default;
  virtual bool busy(Nanos now) = 0;  // a line is held low by someone else
  // The first time after `after` at which busy() can change by itself.
  virtual Nanos next_line_change(Nanos after) const {
    (void)after;
    return kNever;
  }
  virtual bool start(Nanos now, uint8_t addr7, bool read) = 0;
  virtual bool write(Nanos now, uint8_t byte) = 0;
  virtual uint8_t read(Nanos now, bool ack) = 0;
  virtual void stop(Nanos now) = 0;
  // What another party does to the transfer at this bus event (at most once per fault).
  virtual sim::BusUpset upset(Nanos now) = 0;
};

class I2c1 final : public Peripheral {
 public:
  // Its request lines: the event interrupt and the error interrupt.
  static constexpr unsigned kEventLine = 0, kErrorLine = 1;
  I2c1(I2cWire &wire, std::function<uint32_t()> pclk1_hz) : wire_(wire), pclk1_hz_(std::move(pclk1_hz)) { reset(); }
  std::string_view name() const override { return "I2C1"; }
  Nanos next_event() const override;
  void advance(Nanos now) override;
  void reset() override;
  // The registers as they stand: no read clears SR1/SR2 flags or takes a
  // byte from DR, nothing is caught up (a copy would drive the wire).
  bool peek(uint32_t offset, uint32_t &value, Nanos now) const override;

  // Interrupt request lines: event and error. The model drives them itself
  // after every register access, catch-up and reset.
  bool event_irq() const;
  bool error_irq() const;
  Nanos next_irq_event() const override;

  uint32_t cr1() const { return cr1_; }
  uint32_t cr2() const { return cr2_; }
  uint32_t ccr() const { return ccr_; }
  uint32_t trise() const { return trise_; }
  uint32_t oar1() const { return oar1_; }
  // SCL frequency the settings give at the current PCLK1, in Hz (0 if not set up).
  double scl_hz() const;
  // Reports every condition and byte on the lines (nullptr: nobody watches).
  void set_pin_events(I2cPinEvents *pins) { pins_ = pins; }

  sim::I2cTiming timing() const;

  // The peripheral gets its clock; line_low: a bus line was low just before.
  void clock_enabled(bool line_low, Nanos now);
  // A STOP condition seen on the lines that the peripheral did not make.
  void stop_seen();
  // The bus lines' levels after the pins changed them (true: high).
  void lines_seen(bool scl_high, bool sda_high);
  // The analog filters lock BUSY (the errata's lock-up after power-on or ESD).
  void lock_filter();
  bool filter_locked() const { return filter_ != Filter::Clear; }
  // Tests: these SR1 flags never show to a register read in [from, until)
  // (the peripheral goes on as it would; only the software cannot see them).
  void flags_never(uint32_t sr1_flags, Nanos from, Nanos until) {
    flags_never_ = sr1_flags;
    flags_never_from_ = from;
    flags_never_until_ = until;
  }
  // Reads of SR2 that cleared ADDR of a read address (a reception began).
  uint64_t receptions_started() const { return receptions_started_; }

  // What the firmware did against the reference manual: misuse ends the run
  // (the message says what), a note goes to the board's diagnostics. Unset:
  // nobody is told.
  std::function<void(const std::string &)> on_misuse, on_note;

  static constexpr uint32_t kLineWatchCycles = 4;       // PCLK1 cycles from SWRST release to following the lines
  static constexpr unsigned kForeignTransferBits = 20;  // the winning master's transfer after an arbitration loss

 protected:
  bool read_reg(uint32_t offset, uint32_t &value, Nanos now) override;
  bool write_reg(uint32_t offset, uint32_t value, Nanos now) override;
  unsigned register_width() const override { return 16; }
  void update_lines() override;

 private:
  enum class Op : uint8_t { None, Start, Address, TxByte, RxByte, Stop };
  // The errata's freeing sequence as the filters have seen it so far.
  enum class Filter : uint8_t { Clear, Locked, SdaLow, SclLow, SclHigh, Freed };

  bool enabled() const { return (cr1_ & stm32::I2C_CR1_PE) != 0u; }
  Nanos bit_ns() const { return timing().bit; }
  bool line_busy(Nanos now);  // BUSY from the lines (not our own transfer)
  bool upset(Nanos end);      // applies an upset at this bus event; true: the operation is lost
  void software_reset(Nanos now);
  void begin(Op op, Nanos now, Nanos duration);
  void finish(Nanos end);  // the operation in progress ends at time end
  void after_byte(Nanos end);
  void request_start(Nanos now);
  void request_stop(Nanos now);
  void begin_rx(Nanos now);
  uint32_t sr1() const;
  uint32_t sr2(Nanos now);
  void clear_state();
  void note_ignored(const char *what);

  I2cWire &wire_;
  I2cPinEvents *pins_ = nullptr;
  std::function<uint32_t()> pclk1_hz_;
  uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, ccr_ = 0, trise_ = 0;
  // SR1 flags
  bool sb_ = false, addr_ = false, btf_ = false, txe_ = false, rxne_ = false;
  uint32_t errors_ = 0;  // BERR, ARLO, AF, OVR... (rc_w0)
  // SR2 state
  bool msl_ = false, busy_ = false, tra_ = false;
  bool sr1_read_ = false;  // SR1 read since the last clearing step (ADDR: then SR2)
  bool sb_latch_ = false;  // SR1 read while SB was set (SB: then a DR write)
  bool receiver_ = false;  // address phase was a read
  bool nacked_ = false;    // the last address or data byte was not acknowledged
  bool stop_after_byte_ = false, start_after_byte_ = false, start_waiting_bus_ = false;
  bool dr_full_ = false;  // transmit: a byte waits in DR
  uint8_t dr_ = 0;        // transmit byte waiting, or received byte
  bool rx_held_ = false;  // receive: a byte in the shift register, DR full
  uint8_t rx_shift_ = 0;
  bool rx_ack_latched_ = false;  // POS: acknowledge decided at the byte's start
  uint8_t shift_ = 0;            // byte on the wire (address or data)
  Op op_ = Op::None;
  Nanos op_begin_ = 0, op_end_ = kNever;
  // The lines and the interface's own limits
  bool line_latch_ = false;      // BUSY latched by a low line, until a STOP or SWRST
  Nanos line_watch_from_ = 0;    // the line monitor follows the pins from this time
  Nanos foreign_until_ = 0;      // another master holds the bus until then
  Nanos seen_at_ = 0;            // the latest time the model was brought to
  bool stop_when_idle_ = false;  // STOP requested while not master: pending
  bool misplaced_stop_ = false;  // the STOP in progress is a misplaced one
  bool start_locked_ = false;    // after a misplaced STOP: no START until SWRST
  bool late_stop_ = false;       // one-byte reception: STOP asked after the acknowledge phase began
  bool upset_byte_ = false;      // a bus error: the byte in progress reaches no target
  // Kept through SWRST and resets: the analog filters are not reset.
  Filter filter_ = Filter::Clear;
  bool scl_seen_ = true, sda_seen_ = true;  // the lines as the filters last saw them
  uint64_t receptions_started_ = 0;
  // START/STOP as the last CR1 read showed them pending, and those of them
  // the hardware has taken since (a write setting one of these again is a
  // second request).
  uint32_t cr1_read_pending_ = 0, taken_since_read_ = 0;
  uint32_t flags_never_ = 0;
  Nanos flags_never_from_ = 0, flags_never_until_ = 0;
};

}  // namespace emu
