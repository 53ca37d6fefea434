#include "i2c1.h"

namespace emu {

using namespace stm32;

void I2c1::reset() {
  cr1_ = cr2_ = oar1_ = oar2_ = ccr_ = 0;
  trise_ = I2C_TRISE_RESET;
  clear_state();
}

void I2c1::clear_state() {
  sb_ = addr_ = btf_ = txe_ = rxne_ = false;
  errors_ = 0;
  msl_ = busy_ = tra_ = false;
  sr1_read_ = sb_latch_ = receiver_ = nacked_ = false;
  stop_after_byte_ = start_after_byte_ = start_waiting_bus_ = false;
  dr_full_ = rx_held_ = rx_ack_latched_ = false;
  dr_ = rx_shift_ = shift_ = 0;
  op_ = Op::None;
  op_end_ = kNever;
}

double I2c1::scl_hz() const {
  const uint32_t ccr = ccr_ & I2C_CCR_CCR_Msk;
  const double pclk = pclk1_hz_();
  if (ccr == 0 || pclk <= 0) return 0;
  const double periods = (ccr_ & I2C_CCR_FS) ? ((ccr_ & I2C_CCR_DUTY) ? 25.0 : 3.0) : 2.0;
  return pclk / (periods * ccr);
}

Nanos I2c1::bit_ns() const {
  const double hz = scl_hz();
  // An unset clock control register would stall the real bus; take the
  // slowest legal standard-mode setting so that the run goes on visibly slow.
  if (hz <= 0) return 100 * sim::kNsPerUs;
  return static_cast<Nanos>(1e9 / hz + 0.5);
}

void I2c1::begin(Op op, Nanos now, Nanos duration) {
  op_ = op;
  op_begin_ = now;
  op_end_ = now + duration;
}

void I2c1::begin_rx(Nanos now) {
  rx_ack_latched_ = (cr1_ & I2C_CR1_ACK) != 0u;
  begin(Op::RxByte, now, 9 * bit_ns());
}

bool I2c1::event_irq() const {
  if ((cr2_ & I2C_CR2_ITEVTEN) == 0u) return false;
  if (sb_ || addr_ || btf_) return true;
  return (cr2_ & I2C_CR2_ITBUFEN) != 0u && (txe_ || rxne_);
}

bool I2c1::error_irq() const { return (cr2_ & I2C_CR2_ITERREN) != 0u && errors_ != 0u; }

void I2c1::advance(Nanos now) {
  while (op_ != Op::None && now >= op_end_) {
    const Nanos end = op_end_;
    touch();
    finish(end);
  }
  if (start_waiting_bus_ && op_ == Op::None && !wire_.busy(now)) {
    start_waiting_bus_ = false;
    begin(Op::Start, now, bit_ns() / 2);
  }
  if (pins_ != nullptr) pins_->i2c_horizon(op_ == Op::None ? now : op_begin_);
}

void I2c1::after_byte(Nanos end) {
  if (stop_after_byte_) {
    stop_after_byte_ = false;
    begin(Op::Stop, end, bit_ns() / 2);
  } else if (start_after_byte_) {
    start_after_byte_ = false;
    begin(Op::Start, end, bit_ns() / 2);
  }
}

void I2c1::finish(Nanos end) {
  const Op op = op_;
  const Nanos began = op_begin_;
  op_ = Op::None;
  op_end_ = kNever;
  switch (op) {
    case Op::None:
      break;
    case Op::Start:
      if (pins_ != nullptr) pins_->i2c_start(began, end);
      sb_ = true;
      msl_ = busy_ = true;
      txe_ = btf_ = false;
      receiver_ = nacked_ = tra_ = false;
      dr_full_ = false;
      sr1_read_ = sb_latch_ = false;
      cr1_ &= ~I2C_CR1_START;
      if (stop_after_byte_) after_byte(end);
      break;
    case Op::Address: {
      receiver_ = (shift_ & 1u) != 0u;
      const bool ack = wire_.start(end, static_cast<uint8_t>(shift_ >> 1), receiver_);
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
      const bool ack = wire_.write(end, shift_);
      if (pins_ != nullptr) pins_->i2c_byte(began, end, shift_, ack);
      if (!ack) {
        errors_ |= I2C_SR1_AF;
        nacked_ = true;
      } else if (dr_full_ && !stop_after_byte_ && !start_after_byte_) {
        shift_ = dr_;
        dr_full_ = false;
        txe_ = true;
        begin(Op::TxByte, end, 9 * bit_ns());
      } else if (!dr_full_) {
        btf_ = true;
      }
      after_byte(end);
      break;
    }
    case Op::RxByte: {
      const bool ack = (cr1_ & I2C_CR1_POS) ? rx_ack_latched_ : (cr1_ & I2C_CR1_ACK) != 0u;
      const uint8_t byte = wire_.read(end, ack);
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
      const bool had_request = stop_after_byte_ || start_after_byte_;
      after_byte(end);
      if (!had_request && ack && !rx_held_) begin_rx(end);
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
      if (start_after_byte_) {
        start_after_byte_ = false;
        begin(Op::Start, end, bit_ns() / 2);
      }
      break;
  }
}

void I2c1::request_start(Nanos now) {
  switch (op_) {
    case Op::Address:
    case Op::TxByte:
    case Op::RxByte:
    case Op::Stop:
      start_after_byte_ = true;
      return;
    case Op::Start:
      return;
    case Op::None:
      break;
  }
  if (msl_) {
    begin(Op::Start, now, bit_ns() / 2);  // repeated START
  } else if (busy_ || wire_.busy(now)) {
    start_waiting_bus_ = true;  // the START goes out once the bus is free
  } else {
    begin(Op::Start, now, bit_ns() / 2);
  }
}

void I2c1::request_stop(Nanos now) {
  if (!msl_ && op_ == Op::None) {
    cr1_ &= ~I2C_CR1_STOP;  // nothing to stop
    start_waiting_bus_ = false;
    return;
  }
  if (op_ != Op::None) {
    stop_after_byte_ = true;
  } else if (addr_ && receiver_) {
    stop_after_byte_ = true;  // the single byte comes once ADDR is cleared
  } else {
    begin(Op::Stop, now, bit_ns() / 2);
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
  if (busy_ || wire_.busy(now)) v |= I2C_SR2_BUSY;
  if (tra_) v |= I2C_SR2_TRA;
  if (sr1_read_ && addr_) {
    addr_ = false;
    touch();
    if (receiver_) {
      begin_rx(now);
    } else {
      txe_ = true;
      if (dr_full_) {
        shift_ = dr_;
        dr_full_ = false;
        begin(Op::TxByte, now, 9 * bit_ns());
      }
    }
  }
  sr1_read_ = false;
  return v;
}

bool I2c1::read_reg(uint32_t offset, uint32_t &value, Nanos now) {
  advance(now);
  switch (offset) {
    case I2C_CR1_OFFSET: value = cr1_; return true;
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
        if (msl_) wire_.stop(now);  // the lines are released under reset
        if (msl_ && pins_ != nullptr) pins_->i2c_release(now);
        reset();
        cr1_ = I2C_CR1_SWRST;
        return true;
      }
      const uint32_t old = cr1_;
      cr1_ = value & I2C_CR1_WRITABLE;
      if (!enabled()) {
        if (old & I2C_CR1_PE) {
          if (msl_) wire_.stop(now);
          if (msl_ && pins_ != nullptr) pins_->i2c_release(now);
          clear_state();
        }
        cr1_ &= ~(I2C_CR1_START | I2C_CR1_STOP);
        return true;
      }
      if ((cr1_ & I2C_CR1_START) && !(old & I2C_CR1_START)) request_start(now);
      if ((cr1_ & I2C_CR1_STOP) && !(old & I2C_CR1_STOP)) request_stop(now);
      return true;
    }
    case I2C_CR2_OFFSET: cr2_ = value & I2C_CR2_WRITABLE; return true;
    case I2C_OAR1_OFFSET: oar1_ = value & I2C_OAR1_WRITABLE; return true;
    case I2C_OAR2_OFFSET: oar2_ = value & 0xFFu; return true;
    case I2C_DR_OFFSET: {
      const auto byte = static_cast<uint8_t>(value);
      if (!enabled()) return true;
      if (sb_ && sb_latch_) {
        sb_ = false;
        sb_latch_ = false;
        sr1_read_ = false;
        shift_ = byte;
        begin(Op::Address, now, 9 * bit_ns());
      } else if (msl_ && tra_ && !addr_ && !nacked_ && !sb_) {
        btf_ = false;
        if (op_ == Op::TxByte) {
          dr_ = byte;
          dr_full_ = true;
          txe_ = false;
        } else if (op_ == Op::None) {
          shift_ = byte;
          txe_ = true;  // straight into the shift register: DR stays empty
          begin(Op::TxByte, now, 9 * bit_ns());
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
    case I2C_CCR_OFFSET: ccr_ = value & I2C_CCR_WRITABLE; return true;
    case I2C_TRISE_OFFSET: trise_ = value & I2C_TRISE_Msk; return true;
    default: return false;
  }
}

}  // namespace emu
