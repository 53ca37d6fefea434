// Register access on the simulated board as the firmware's HAL makes it: one
// register per transaction, each condition and byte after its bus time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "aux_sequences.h"
#include "bmp280.h"
#include "board.h"
#include "hal_arith.h"
#include "i2c_timing.h"
#include "icm20948.h"
#include "icm_setup_sequence.h"
#include "stm32f103xb.h"

namespace sim::test {

// The firmware's bus: standard mode at its fastest (100 kHz) from APB1 at its
// fastest (36 MHz), 11 us per bit as the host HAL and the emulator time it.
inline const I2cTiming kBus = I2cTiming::from_clock(
    stm32::RCC_PCLK1_MAX_HZ,
    hal_arith::i2c_scl_cycles(hal_arith::i2c_ccr(stm32::RCC_PCLK1_MAX_HZ, stm32::I2C_SM_MAX_HZ, 0u)),
    hal_arith::i2c_rise_cycles(hal_arith::i2c_trise(stm32::RCC_PCLK1_MAX_HZ, stm32::I2C_SM_MAX_HZ)));

// One transfer's parts in the host HAL's order: the bus time, then the event.
inline bool bus_start(Board &b, uint8_t addr7, bool read) {
  b.advance(kBus.start() + kBus.byte());
  return b.start(addr7, read);
}
inline bool bus_write(Board &b, uint8_t byte) {
  b.advance(kBus.byte());
  return b.write(byte);
}
inline uint8_t bus_read(Board &b, bool ack) {
  b.advance(kBus.byte());
  return b.read(ack);
}
inline void bus_stop(Board &b) {
  b.advance(kBus.stop());
  b.stop();
}

// From a write_reg call to its value byte, and from a read_reg call to its
// byte read.
inline const Nanos kWriteRegValueAfter = kBus.start() + 3 * kBus.byte();
inline const Nanos kReadRegByteAfter = 2 * kBus.start() + 4 * kBus.byte();

inline void write_reg(Board &b, uint8_t addr7, uint8_t reg, uint8_t value) {
  if (bus_start(b, addr7, false)) {
    bus_write(b, reg);
    bus_write(b, value);
  }
  bus_stop(b);
}

inline uint8_t read_reg(Board &b, uint8_t addr7, uint8_t reg) {
  if (!bus_start(b, addr7, false)) {
    bus_stop(b);
    return 0;
  }
  bus_write(b, reg);
  bus_start(b, addr7, true);
  const uint8_t v = bus_read(b, false);
  bus_stop(b);
  return v;
}

inline void wait_ms(Board &b, double ms) { b.advance(static_cast<Nanos>(ms * 1e6)); }

// Past the chips' start-up from power-on: before it they do not answer as
// configured chips (the BMP280 reads 0, the ICM-20948 does not acknowledge).
inline void power_up(Board &b) { b.advance_to(std::max(b.bmp().ready_at(), b.icm().ready_at())); }

inline constexpr uint8_t kIcm = 0x68;
inline constexpr uint8_t kBmp = 0x77;

// The driver's bank switch, its ICM-20948 set-up (icm_setup_sequence.h) and
// its auxiliary transfers through slave channels 0 and 1 with a 5 ms window
// (aux_sequences.h), played on the board.
struct BoardBus {
  Board &b;
  void write(uint8_t dev, uint8_t reg, uint8_t value) { write_reg(b, static_cast<uint8_t>(dev >> 1), reg, value); }
  uint8_t read(uint8_t dev, uint8_t reg) { return read_reg(b, static_cast<uint8_t>(dev >> 1), reg); }
  void delay(uint32_t ms) { wait_ms(b, ms); }
};

inline void icm_bank(Board &b, uint8_t bank) { write_reg(b, kIcm, 0x7F, static_cast<uint8_t>(bank << 4)); }

inline void icm_init(Board &b) {
  BoardBus bus{b};
  icm_seq::setup(bus);
}

inline void aux_read(Board &b, uint8_t reg, uint8_t len, uint8_t *out) {
  BoardBus bus{b};
  aux_seq::read(bus, 0x8C, reg, len, out);
}

inline void aux_write(Board &b, uint8_t reg, uint8_t value) {
  BoardBus bus{b};
  aux_seq::write(bus, 0x0C, reg, value);
}

// Moves to just after the next update of an output sampled at rate_hz on the
// model's grid from power-on. The two one-byte reads of an axis (icm_axis)
// then see one sample: they take 2 x 39 bit times (858 us), less than a
// period even at 1125 Hz (889 us). Anywhere else they may read the low byte of
// one sample and the high byte of the next.
inline void to_next_sample(Board &b, double rate_hz) {
  const double period_ns = 1e9 / rate_hz;
  const double next = std::floor(static_cast<double>(b.now()) / period_ns + 1.0) * period_ns;
  b.advance_to(static_cast<Nanos>(std::ceil(next)) + kNsPerUs);
}

// The firmware's read of an axis: low byte, then high byte, one transaction each.
inline int16_t icm_axis(Board &b, uint8_t high_reg) {
  const uint8_t lo = read_reg(b, kIcm, static_cast<uint8_t>(high_reg + 1));
  const uint8_t hi = read_reg(b, kIcm, high_reg);
  return static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
}

// The firmware's magnetometer read: poll ST1 up to 20 times, then 6 bytes.
struct MagRead {
  bool ready = false;
  int polls = 0;
  int16_t x = 0, y = 0, z = 0;  // the chip's own axes
};
inline MagRead mag_read(Board &b) {
  MagRead m;
  for (int i = 0; i < 20; ++i) {
    wait_ms(b, 10);
    uint8_t st1 = 0;
    aux_read(b, 0x10, 1, &st1);
    ++m.polls;
    if (st1 & 1) {
      uint8_t d[6];
      aux_read(b, 0x11, 6, d);
      m.ready = true;
      m.x = static_cast<int16_t>(static_cast<uint16_t>(d[1] << 8 | d[0]));
      m.y = static_cast<int16_t>(static_cast<uint16_t>(d[3] << 8 | d[2]));
      m.z = static_cast<int16_t>(static_cast<uint16_t>(d[5] << 8 | d[4]));
      break;
    }
  }
  return m;
}

// Polls the BMP280's status until a conversion has ended (false if none in
// 200 polls, 86 ms), so that the firmware's six one-byte reads of both results
// that follow (2.6 ms) see one conversion, not parts of two.
inline bool to_next_conversion(Board &b) {
  const uint64_t done = b.bmp().conversions();
  for (int i = 0; i < 200; ++i) {
    read_reg(b, kBmp, 0xF3);
    if (b.bmp().conversions() != done) return true;
  }
  return false;
}

// The firmware's read of a 20-bit result: XLSB, LSB, then MSB, one transaction each.
inline int32_t bmp_raw(Board &b, uint8_t msb_reg) {
  const uint8_t x = read_reg(b, kBmp, static_cast<uint8_t>(msb_reg + 2));
  const uint8_t l = read_reg(b, kBmp, static_cast<uint8_t>(msb_reg + 1));
  const uint8_t m = read_reg(b, kBmp, msb_reg);
  return ((m << 16) | (l << 8) | x) >> 4;
}

}  // namespace sim::test
