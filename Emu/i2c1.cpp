#include "i2c1.h"

#include <utility>

#include "hal_arith.h"

namespace emu {

using namespace stm32;

void I2c1::reset() {
  cr1_ = cr2_ = oar1_ = oar2_ = ccr_ = 0;
  trise_ = I2C_TRISE_RESET;
  clear_state();
  line_latch_ = start_locked_ = false;
  line_watch_from_ = foreign_until_ = 0;
  update_lines();
}

void I2c1::software_reset(Nanos now) {
  // The lines are freed with no STOP: a target in a transfer sees none.
  if (msl_ && pins_ != nullptr) pins_->i2c_release(now);
  reset();
  cr1_ = I2C_CR1_SWRST;
}

void I2c1::clock_enabled(bool line_low, Nanos now) {
  if (line_low) line_latch_ = true;
  line_watch_from_ = now;
}

void I2c1::stop_seen() { line_latch_ = false; }

void I2c1::lock_filter() {
  filter_ = Filter::Locked;
  scl_seen_ = sda_seen_ = true;
}

// The errata's sequence, one edge at a time; an edge out of order starts it
// again (a lock stays a lock).
void I2c1::lines_seen(bool scl_high, bool sda_high) {
  const bool sda_fell = sda_seen_ && !sda_high, sda_rose = !sda_seen_ && sda_high;
  const bool scl_fell = scl_seen_ && !scl_high, scl_rose = !scl_seen_ && scl_high;
  scl_seen_ = scl_high;
  sda_seen_ = sda_high;
  switch (filter_) {
    case Filter::Clear:
    case Filter::Freed: return;
    case Filter::Locked:
      if (sda_fell && scl_high) filter_ = Filter::SdaLow;
      return;
    case Filter::SdaLow:
      if (scl_fell && !sda_high) filter_ = Filter::SclLow;
      if (sda_rose) filter_ = Filter::Locked;
      return;
    case Filter::SclLow:
      if (scl_rose && !sda_high) filter_ = Filter::SclHigh;
      if (sda_rose) filter_ = Filter::Locked;
      return;
    case Filter::SclHigh:
      if (sda_rose && scl_high) filter_ = Filter::Freed;
      if (scl_fell) filter_ = Filter::SclLow;
      return;
  }
}

void I2c1::note_ignored(const char *what) {
  if (on_note) on_note(std::string("I2C1 ") + what + " written while PE=1 (ignored: it takes writes only with PE=0)");
}

bool I2c1::line_busy(Nanos now) {
  if (cr1_ & I2C_CR1_SWRST) return false;  // held in reset
  if (filter_ != Filter::Clear || line_latch_ || now < foreign_until_) return true;
  return now >= line_watch_from_ && wire_.busy(now);
}

bool I2c1::upset(Nanos end) {
  switch (wire_.upset(end)) {
    case sim::BusUpset::None: return false;
    case sim::BusUpset::BusError:
      // Master mode: the transfer goes on, but the targets saw the misplaced
      // condition and have left it: this byte reaches nobody.
      errors_ |= I2C_SR1_BERR;
      upset_byte_ = true;
      touch();
      return false;
    case sim::BusUpset::ArbitrationLost: break;
  }
  // Back to slave mode with the lines released; the winner's transfer keeps the bus busy.
  errors_ |= I2C_SR1_ARLO;
  msl_ = busy_ = tra_ = false;
  receiver_ = nacked_ = false;
  sb_ = addr_ = btf_ = txe_ = false;
  dr_full_ = false;
  stop_after_byte_ = start_after_byte_ = late_stop_ = false;
  foreign_until_ = end + timing().bits(kForeignTransferBits);
  if (pins_ != nullptr) pins_->i2c_release(end);
  touch();
  return true;
}

void I2c1::clear_state() {
  sb_ = addr_ = btf_ = txe_ = rxne_ = false;
  errors_ = 0;
  msl_ = busy_ = tra_ = false;
  sr1_read_ = sb_latch_ = receiver_ = nacked_ = false;
  stop_after_byte_ = start_after_byte_ = start_waiting_bus_ = false;
  stop_when_idle_ = misplaced_stop_ = late_stop_ = upset_byte_ = false;
  dr_full_ = rx_held_ = rx_ack_latched_ = false;
  dr_ = rx_shift_ = shift_ = 0;
  op_ = Op::None;
  op_end_ = kNever;
  cr1_read_pending_ = taken_since_read_ = 0;
}

double I2c1::scl_hz() const {
  return sim::I2cTiming::scl_hz(pclk1_hz_(), hal_arith::i2c_scl_cycles(ccr_), hal_arith::i2c_rise_cycles(trise_));
}

sim::I2cTiming I2c1::timing() const {
  return sim::I2cTiming::from_clock(pclk1_hz_(), hal_arith::i2c_scl_cycles(ccr_), hal_arith::i2c_rise_cycles(trise_));
}

void I2c1::begin(Op op, Nanos now, Nanos duration) {
  op_ = op;
  op_begin_ = now;
  op_end_ = now + duration;
}

void I2c1::begin_rx(Nanos now) {
  rx_ack_latched_ = (cr1_ & I2C_CR1_ACK) != 0u;
  begin(Op::RxByte, now, timing().byte());
}

bool I2c1::event_irq() const {
  if ((cr2_ & I2C_CR2_ITEVTEN) == 0u) return false;
  if (sb_ || addr_ || btf_) return true;
  return (cr2_ & I2C_CR2_ITBUFEN) != 0u && (txe_ || rxne_);
}

bool I2c1::error_irq() const { return (cr2_ & I2C_CR2_ITERREN) != 0u && errors_ != 0u; }

void I2c1::update_lines() {
  drive_irq(kEventLine, event_irq());
  drive_irq(kErrorLine, error_irq());
}

// While an interrupt is enabled at both ends, the end of the operation in
// progress may raise it.
Nanos I2c1::next_irq_event() const {
  const bool armed = (irq_line_enabled(kEventLine) && (cr2_ & I2C_CR2_ITEVTEN)) ||
                     (irq_line_enabled(kErrorLine) && (cr2_ & I2C_CR2_ITERREN));
  return armed ? next_event() : kNever;
}

// The end of the operation in progress, and the times at which BUSY can
// change by itself: another master letting go, the line monitor starting to
// follow the pins, the lines changing.
Nanos I2c1::next_event() const {
  Nanos t = op_ == Op::None ? kNever : op_end_;
  for (const Nanos at : {foreign_until_, line_watch_from_}) {
    if (at > seen_at_) t = std::min(t, at);
  }
  return std::min(t, wire_.next_line_change(seen_at_));
}

void I2c1::advance(Nanos now) {
  seen_at_ = std::max(seen_at_, now);
  while (op_ != Op::None && now >= op_end_) {
    const Nanos end = op_end_;
    touch();
    finish(end);
  }
  if (start_waiting_bus_ && op_ == Op::None && !line_busy(now)) {
    start_waiting_bus_ = false;
    begin(Op::Start, now, timing().start());
  }
  if (pins_ != nullptr) pins_->i2c_horizon(op_ == Op::None ? now : op_begin_);
  update_lines();
}

void I2c1::after_byte(Nanos end) {
  if (stop_after_byte_) {
    stop_after_byte_ = false;
    begin(Op::Stop, end, timing().stop());
  } else if (start_after_byte_) {
    start_after_byte_ = false;
    begin(Op::Start, end, timing().start());
  }
}

void I2c1::finish(Nanos end) {
  const Op op = op_;
  const Nanos began = op_begin_;
  op_ = Op::None;
  op_end_ = kNever;
  switch (op) {
    case Op::None: break;
    case Op::Start:
      if (pins_ != nullptr) pins_->i2c_start(began, end);
      cr1_ &= ~I2C_CR1_START;
      taken_since_read_ |= cr1_read_pending_ & I2C_CR1_START;
      msl_ = busy_ = true;
      if (stop_when_idle_) {
        // The STOP asked for while not master follows the START at once.
        stop_when_idle_ = false;
        misplaced_stop_ = true;
        begin(Op::Stop, end, timing().stop());
        break;
      }
      sb_ = true;
      txe_ = btf_ = false;
      receiver_ = nacked_ = tra_ = false;
      dr_full_ = false;
      sr1_read_ = sb_latch_ = false;
      if (stop_after_byte_) after_byte(end);
      break;
    case Op::Address: {
      if (upset(end)) break;
      receiver_ = (shift_ & 1u) != 0u;
      const bool ack =
          !std::exchange(upset_byte_, false) && wire_.start(end, static_cast<uint8_t>(shift_ >> 1), receiver_);
      if (pins_ != nullptr) pins_->i2c_byte(began, end, shift_, ack);
      if (ack) {
        addr_ = true;
        tra_ = !receiver_;
      } else {
        errors_ |= I2C_SR1_AF;
        nacked_ = true;
      }
      // A STOP asked for during the address phase of a read waits for its byte.
      if (!(ack && receiver_)) after_byte(end);
      break;
    }
    case Op::TxByte: {
      if (upset(end)) break;
      const bool ack = !std::exchange(upset_byte_, false) && wire_.write(end, shift_);
      if (pins_ != nullptr) pins_->i2c_byte(began, end, shift_, ack);
      if (!ack) {
        errors_ |= I2C_SR1_AF;
        nacked_ = true;
      } else if (dr_full_ && !stop_after_byte_ && !start_after_byte_) {
        shift_ = dr_;
        dr_full_ = false;
        txe_ = true;
        begin(Op::TxByte, end, timing().byte());
      } else if (!dr_full_) {
        btf_ = true;
      }
      after_byte(end);
      break;
    }
    case Op::RxByte: {
      if (upset(end)) break;
      const bool ack = (cr1_ & I2C_CR1_POS) ? rx_ack_latched_ : (cr1_ & I2C_CR1_ACK) != 0u;
      const uint8_t byte = std::exchange(upset_byte_, false) ? 0xFF : wire_.read(end, ack);
      if (pins_ != nullptr) pins_->i2c_byte(began, end, byte, ack);
      if (rxne_) {
        rx_held_ = true;
        rx_shift_ = byte;
        btf_ = true;
      } else {
        dr_ = byte;
        rxne_ = true;
      }
      if (!ack) nacked_ = true;
      if (late_stop_) {
        // The STOP missed this byte: one more byte comes in before it.
        late_stop_ = false;
        stop_after_byte_ = true;
        begin_rx(end);
        break;
      }
      const bool had_request = stop_after_byte_ || start_after_byte_;
      after_byte(end);
      if (!had_request && !rx_held_) begin_rx(end);  // nothing asked for: the next byte comes
      break;
    }
    case Op::Stop:
      wire_.stop(end);
      if (pins_ != nullptr) pins_->i2c_stop(began, end);
      msl_ = busy_ = tra_ = false;
      receiver_ = nacked_ = false;
      btf_ = txe_ = false;
      dr_full_ = false;
      cr1_ &= ~I2C_CR1_STOP;
      taken_since_read_ |= cr1_read_pending_ & I2C_CR1_STOP;
      if (misplaced_stop_) {
        misplaced_stop_ = false;
        start_locked_ = true;
      }
      if (start_after_byte_) {
        start_after_byte_ = false;
        begin(Op::Start, end, timing().start());
      }
      break;
  }
}

void I2c1::request_start(Nanos now) {
  switch (op_) {
    case Op::Address:
    case Op::TxByte:
    case Op::RxByte:
    case Op::Stop: start_after_byte_ = true; return;
    case Op::Start: return;
    case Op::None: break;
  }
  if (start_locked_) return;  // after a misplaced STOP: START stays set, SB never comes
  if (msl_) {
    begin(Op::Start, now, timing().start());  // repeated START
  } else if (busy_ || line_busy(now)) {
    start_waiting_bus_ = true;  // the START goes out once the bus is free
  } else {
    begin(Op::Start, now, timing().start());
  }
}

void I2c1::request_stop(Nanos now) {
  if (!msl_ && op_ == Op::None) {
    stop_when_idle_ = true;  // not master: the STOP stays pending (CR1.STOP set)
    return;
  }
  if (op_ == Op::RxByte && receiver_ && now + bit_ns() > op_end_) {
    late_stop_ = true;  // the acknowledge phase has begun
  } else if (op_ != Op::None) {
    stop_after_byte_ = true;
  } else if (addr_ && receiver_) {
    stop_after_byte_ = true;  // the single byte comes once ADDR is cleared
  } else {
    begin(Op::Stop, now, timing().stop());
  }
}

uint32_t I2c1::sr1() const {
  uint32_t v = errors_;
  if (sb_) v |= I2C_SR1_SB;
  if (addr_) v |= I2C_SR1_ADDR;
  if (btf_) v |= I2C_SR1_BTF;
  if (rxne_) v |= I2C_SR1_RXNE;
  if (txe_) v |= I2C_SR1_TXE;
  return v;
}

uint32_t I2c1::sr2(Nanos now) {
  uint32_t v = 0;
  if (msl_) v |= I2C_SR2_MSL;
  if (busy_ || line_busy(now)) v |= I2C_SR2_BUSY;
  if (tra_) v |= I2C_SR2_TRA;
  if (sr1_read_ && addr_) {
    addr_ = false;
    touch();
    if (receiver_) {
      ++receptions_started_;
      begin_rx(now);
    } else {
      txe_ = true;
      if (dr_full_) {
        shift_ = dr_;
        dr_full_ = false;
        begin(Op::TxByte, now, timing().byte());
      }
    }
  }
  sr1_read_ = false;
  return v;
}

bool I2c1::peek(uint32_t offset, uint32_t &value, Nanos) const {
  switch (offset) {
    case I2C_CR1_OFFSET: value = cr1_; return true;
    case I2C_CR2_OFFSET: value = cr2_; return true;
    case I2C_OAR1_OFFSET: value = oar1_; return true;
    case I2C_OAR2_OFFSET: value = oar2_; return true;
    case I2C_DR_OFFSET: value = dr_; return true;
    case I2C_SR1_OFFSET: value = sr1(); return true;
    case I2C_SR2_OFFSET:
      // The bus line as last seen; asking the wire now would move the board on.
      value = (msl_ ? I2C_SR2_MSL : 0u) | (busy_ ? I2C_SR2_BUSY : 0u) | (tra_ ? I2C_SR2_TRA : 0u);
      return true;
    case I2C_CCR_OFFSET: value = ccr_; return true;
    case I2C_TRISE_OFFSET: value = trise_; return true;
    default: return false;
  }
}

bool I2c1::read_reg(uint32_t offset, uint32_t &value, Nanos now) {
  advance(now);
  switch (offset) {
    case I2C_CR1_OFFSET:
      value = cr1_;
      cr1_read_pending_ = cr1_ & (I2C_CR1_START | I2C_CR1_STOP);
      taken_since_read_ = 0;
      return true;
    case I2C_CR2_OFFSET: value = cr2_; return true;
    case I2C_OAR1_OFFSET: value = oar1_; return true;
    case I2C_OAR2_OFFSET: value = oar2_; return true;
    case I2C_DR_OFFSET:
      value = dr_;
      if (rxne_) {
        touch();
        rxne_ = false;
        if (rx_held_) {
          dr_ = rx_shift_;
          rxne_ = true;
          rx_held_ = false;
          btf_ = false;
          if (!nacked_ && msl_ && op_ == Op::None && !stop_after_byte_ && !start_after_byte_) begin_rx(now);
        }
      }
      sr1_read_ = false;
      return true;
    case I2C_SR1_OFFSET:
      value = sr1();
      if (now >= flags_never_from_ && now < flags_never_until_) value &= ~flags_never_;
      if (!sr1_read_ || (sb_ && !sb_latch_)) touch();
      sr1_read_ = true;
      sb_latch_ = sb_latch_ || sb_;  // SB clears at the next DR write, whatever is read between
      return true;
    case I2C_SR2_OFFSET: value = sr2(now); return true;
    case I2C_CCR_OFFSET: value = ccr_; return true;
    case I2C_TRISE_OFFSET: value = trise_; return true;
    default: return false;
  }
}

bool I2c1::write_reg(uint32_t offset, uint32_t value, Nanos now) {
  advance(now);
  switch (offset) {
    case I2C_CR1_OFFSET: {
      if (value & I2C_CR1_SWRST) {
        software_reset(now);
        return true;
      }
      const uint32_t old = cr1_;
      const uint32_t again = value & ~old & taken_since_read_;
      cr1_read_pending_ = taken_since_read_ = 0;
      if (again != 0u && on_misuse) {
        const char *what = (again & I2C_CR1_START) ? "START" : "STOP";
        on_misuse(std::string("I2C1 CR1 written (") + hex(value) + ") with " + what +
                  " set again after the hardware had taken the request the last CR1 read showed pending: a second " +
                  what + " request (RM0008: no CR1 write while START, STOP or PEC is pending)");
      }
      if (old & I2C_CR1_SWRST) {
        // Out of reset: BUSY starts afresh and follows the lines once the monitor does.
        line_latch_ = false;
        if (filter_ == Filter::Freed) filter_ = Filter::Clear;
        const uint64_t pclk = pclk1_hz_();
        line_watch_from_ = now + (pclk == 0 ? 0 : kLineWatchCycles * sim::kNsPerS / pclk);
      }
      cr1_ = value & I2C_CR1_WRITABLE;
      if (!enabled()) {
        if (old & I2C_CR1_PE) {
          // The lines are freed with no STOP.
          if (msl_ && pins_ != nullptr) pins_->i2c_release(now);
          clear_state();
        }
        cr1_ &= ~(I2C_CR1_START | I2C_CR1_STOP);
        return true;
      }
      if (!(cr1_ & I2C_CR1_START) && (old & I2C_CR1_START) && start_waiting_bus_) start_waiting_bus_ = false;
      if ((cr1_ & I2C_CR1_START) && !(old & I2C_CR1_START)) request_start(now);
      if ((cr1_ & I2C_CR1_STOP) && !(old & I2C_CR1_STOP)) request_stop(now);
      if (!(cr1_ & I2C_CR1_STOP) && (old & I2C_CR1_STOP)) stop_when_idle_ = false;
      return true;
    }
    case I2C_CR2_OFFSET:
      // FREQ takes a write only while PE=0, as the bit timing does.
      if (enabled() && ((value ^ cr2_) & I2C_CR2_FREQ_Msk) != 0u) note_ignored("CR2.FREQ");
      cr2_ = (value & I2C_CR2_WRITABLE & ~I2C_CR2_FREQ_Msk) | ((enabled() ? cr2_ : value) & I2C_CR2_FREQ_Msk);
      return true;
    case I2C_OAR1_OFFSET: oar1_ = value & I2C_OAR1_WRITABLE; return true;
    case I2C_OAR2_OFFSET: oar2_ = value & 0xFFu; return true;
    case I2C_DR_OFFSET: {
      const auto byte = static_cast<uint8_t>(value);
      if (!enabled()) return true;
      // RxNE clears at a DR write as at a read (RM0008 26.6.6): a byte left
      // unread from a reception is gone once the next address is written.
      if (rxne_ && !rx_held_) {
        rxne_ = false;
        touch();
      }
      if (sb_ && sb_latch_) {
        sb_ = false;
        sb_latch_ = false;
        sr1_read_ = false;
        shift_ = byte;
        begin(Op::Address, now, timing().byte());
      } else if (msl_ && tra_ && !addr_ && !nacked_ && !sb_) {
        btf_ = false;
        if (op_ == Op::TxByte) {
          dr_ = byte;
          dr_full_ = true;
          txe_ = false;
        } else if (op_ == Op::None) {
          shift_ = byte;
          txe_ = true;  // straight into the shift register: DR stays empty
          begin(Op::TxByte, now, timing().byte());
        } else {
          dr_ = byte;
          dr_full_ = true;
          txe_ = false;
        }
      } else {
        dr_ = byte;
        dr_full_ = addr_ && !receiver_;
      }
      sr1_read_ = false;
      return true;
    }
    case I2C_SR1_OFFSET:
      errors_ &= value | ~I2C_SR1_ERRORS_Msk;  // rc_w0: writing 0 clears, 1 keeps
      errors_ &= I2C_SR1_ERRORS_Msk;
      return true;
    case I2C_SR2_OFFSET: return true;  // read-only
    case I2C_CCR_OFFSET:
      if (!enabled()) {
        ccr_ = value & I2C_CCR_WRITABLE;
      } else if ((value & I2C_CCR_WRITABLE) != ccr_) {
        note_ignored("CCR");
      }
      return true;
    case I2C_TRISE_OFFSET:
      if (!enabled()) {
        trise_ = value & I2C_TRISE_Msk;
      } else if ((value & I2C_TRISE_Msk) != trise_) {
        note_ignored("TRISE");
      }
      return true;
    default: return false;
  }
}

}  // namespace emu
