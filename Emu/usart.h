// USART2, transmit side (RM0008 section 27): TXE and TC timed from BRR and
// PCLK1, the frame length from M and STOP, the idle frame sent when TE is set.
// Every byte sent goes to the console sink when its frame has left.
//
// Simplifications: the receiver never receives (the board's RX line is
// idle), so RXNE stays 0 and DR reads 0; parity, LIN, smartcard, IrDA and
// hardware flow control are stored and have no effect; no USART interrupt
// line is raised (the firmware polls). With the stuck-console fault a byte
// written to DR never leaves: TXE and TC stay 0.
#pragma once

#include <functional>

#include "peripheral.h"
#include "waveform/pin_events.h"

namespace emu {

class Usart final : public Peripheral {
 public:
  Usart(std::function<uint32_t()> pclk_hz, bool stuck) : pclk_hz_(std::move(pclk_hz)), stuck_(stuck) { reset(); }
  std::string_view name() const override { return "USART2"; }
  Nanos next_event() const override;
  void advance(Nanos now) override;
  void reset() override;
  // The registers as they stand: a debugger's read of SR does not arm the
  // TC-clearing sequence, nothing is caught up (a copy would send bytes).
  bool peek(uint32_t offset, uint32_t &value, Nanos now) const override;

  std::function<void(uint8_t)> on_byte;  // a byte has left the transmitter
  // Reports every frame on the TX line (nullptr: nobody watches).
  void set_pin_events(UartPinEvents *pins) { pins_ = pins; }

  uint32_t brr() const { return brr_; }
  uint32_t cr1() const { return cr1_; }
  uint32_t cr2() const { return cr2_; }
  uint32_t cr3() const { return cr3_; }
  // Duration of one frame in ns at the current settings (0 if BRR is 0).
  Nanos frame_ns() const;

 protected:
  bool read_reg(uint32_t offset, uint32_t &value, Nanos now) override;
  bool write_reg(uint32_t offset, uint32_t value, Nanos now) override;
  unsigned register_width() const override { return 16; }

 private:
  bool transmitting() const { return (cr1_ & stm32::USART_CR1_UE) && (cr1_ & stm32::USART_CR1_TE); }
  void start_frame(Nanos now, bool idle, uint8_t byte);

  std::function<uint32_t()> pclk_hz_;
  bool stuck_;
  UartPinEvents *pins_ = nullptr;
  uint32_t brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
  bool txe_ = true, tc_ = true, sr_read_ = false;
  bool dr_full_ = false;
  uint8_t dr_ = 0;
  bool shifting_ = false, shifting_idle_ = false;
  uint8_t shift_ = 0;
  Nanos shift_begin_ = 0, shift_end_ = kNever;
  uint64_t shift_bit_ps_ = 0;  // one bit time of the frame on the line, in picoseconds
};

}  // namespace emu
