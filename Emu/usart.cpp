#include "usart.h"

#include <cstddef>

namespace emu {

using namespace stm32;

void Usart::reset() {
  brr_ = cr1_ = cr2_ = cr3_ = gtpr_ = 0;
  txe_ = tc_ = true;
  sr_read_ = dr_full_ = shifting_ = shifting_idle_ = false;
  dr_ = shift_ = 0;
  shift_end_ = kNever;
}

Nanos Usart::frame_ns() const {
  const uint64_t pclk = pclk_hz_();
  if (brr_ == 0 || pclk == 0) return 0;
  // Half bits: start bit, data bits (parity included), stop bits.
  const uint64_t data = (cr1_ & USART_CR1_M) ? 9u : 8u;
  static constexpr uint64_t kStopHalfBits[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5
  const uint64_t half_bits = 2u + 2u * data + kStopHalfBits[(cr2_ & USART_CR2_STOP_Msk) >> USART_CR2_STOP_Pos];
  // One bit lasts BRR / PCLK (16 samples of USARTDIV = BRR / 16 clocks each).
  return half_bits * brr_ * sim::kNsPerS / (2u * pclk);
}

void Usart::start_frame(Nanos now, bool idle, uint8_t byte) {
  shifting_ = true;
  shifting_idle_ = idle;
  shift_ = byte;
  shift_begin_ = now;
  shift_end_ = stuck_ && !idle ? kNever : now + frame_ns();
  const uint64_t pclk = pclk_hz_();
  shift_bit_ps_ = pclk == 0 ? 0 : brr_ * 1'000'000'000'000ull / pclk;
}

Nanos Usart::next_event() const { return shifting_ ? shift_end_ : kNever; }

void Usart::advance(Nanos now) {
  while (shifting_ && now >= shift_end_) {
    const Nanos end = shift_end_;
    shifting_ = false;
    shift_end_ = kNever;
    touch();
    if (!shifting_idle_ && on_byte) on_byte(shift_);
    if (!shifting_idle_ && pins_ != nullptr)
      pins_->uart_frame(shift_begin_, shift_bit_ps_, shift_, (cr1_ & USART_CR1_M) ? 9u : 8u);
    if (dr_full_ && transmitting()) {
      dr_full_ = false;
      txe_ = true;
      start_frame(end, false, dr_);
    } else if (!dr_full_) {
      tc_ = true;
    }
  }
  // A frame that never ends (stuck transmitter) leaves the line idle.
  if (pins_ != nullptr) pins_->uart_horizon(shifting_ && shift_end_ != kNever ? shift_begin_ : now);
}

bool Usart::peek(uint32_t offset, uint32_t &value, Nanos) const {
  switch (offset) {
    case USART_SR_OFFSET: value = (txe_ ? USART_SR_TXE : 0u) | (tc_ ? USART_SR_TC : 0u); return true;
    case USART_DR_OFFSET: value = 0; return true;
    case USART_BRR_OFFSET: value = brr_; return true;
    case USART_CR1_OFFSET: value = cr1_; return true;
    case USART_CR2_OFFSET: value = cr2_; return true;
    case USART_CR3_OFFSET: value = cr3_; return true;
    case USART_GTPR_OFFSET: value = gtpr_; return true;
    default: return false;
  }
}

bool Usart::read_reg(uint32_t offset, uint32_t &value, Nanos now) {
  advance(now);
  // A core read returns what the debugger sees; only reading SR has an effect.
  if (offset == USART_SR_OFFSET) {
    if (!sr_read_) touch();
    sr_read_ = true;
  }
  return peek(offset, value, now);
}

bool Usart::write_reg(uint32_t offset, uint32_t value, Nanos now) {
  advance(now);
  switch (offset) {
    case USART_SR_OFFSET:
      // TC is rc_w0; TXE and the receive flags are not writable here.
      if ((value & USART_SR_TC) == 0u) tc_ = false;
      return true;
    case USART_DR_OFFSET: {
      const auto byte = static_cast<uint8_t>(value);
      if (sr_read_) tc_ = false;  // read SR then write DR clears TC
      sr_read_ = false;
      if (!transmitting()) {
        dr_ = byte;  // kept until the transmitter runs
        dr_full_ = true;
        txe_ = false;
        return true;
      }
      if (!shifting_) {
        tc_ = false;
        start_frame(now, false, byte);  // straight into the shift register: DR stays empty
      } else {
        dr_ = byte;
        dr_full_ = true;
        txe_ = false;
        tc_ = false;
      }
      return true;
    }
    case USART_BRR_OFFSET: brr_ = value & USART_BRR_WRITABLE; return true;
    case USART_CR1_OFFSET: {
      const bool was_on = transmitting();
      cr1_ = value & USART_CR1_WRITABLE;
      if (!was_on && transmitting()) {
        if (frame_ns() == 0) return true;
        start_frame(now, true, 0);  // TE set: an idle frame goes out first
        tc_ = false;
      }
      return true;
    }
    case USART_CR2_OFFSET: cr2_ = value & USART_CR2_WRITABLE; return true;
    case USART_CR3_OFFSET: cr3_ = value & USART_CR3_WRITABLE; return true;
    case USART_GTPR_OFFSET: gtpr_ = value & USART_GTPR_WRITABLE; return true;
    default: return false;
  }
}

}  // namespace emu
