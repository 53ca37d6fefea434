// The timing of the sensor bus, in one place: the host HAL, the emulated
// I2C1 peripheral and the tests take every bus time from here.
//
// One SCL period per bit. A START (or repeated START) takes one period: its
// set-up and hold times (4.7 + 4.0 us in standard mode) rounded up; a STOP
// one period: its set-up time and the bus free time after it (4.0 + 4.7 us).
// A byte with its acknowledge takes nine periods.
//
// The bus clock comes from the master's numbers: its peripheral clock, the
// cycles it counts for SCL low and high together, and the cycles of the rise
// it waits out before counting SCL high (the I2C v1 peripheral: CCR cycles
// for each of low and high in standard mode, TRISE - 1 for the rise; the
// platform derives them from its registers). At PCLK1 36 MHz, CCR 180, TRISE 37: 10 us + 1 us = 11 us per bit
// (90.9 kHz); a one-byte register read (START, address, register, repeated
// START, address, byte, STOP) is 4 x 9 + 3 = 39 periods, 429 us.
#pragma once

#include <cstdint>

#include "board.h"

namespace sim {

struct I2cTiming {
  Nanos bit;  // one SCL period

  Nanos start() const { return bit; }     // START or repeated START
  Nanos stop() const { return bit; }      // STOP with the bus free time after it
  Nanos byte() const { return 9 * bit; }  // eight data bits and the acknowledge
  Nanos bits(unsigned n) const { return n * bit; }

  // From the master's clock: PCLK1, the cycles of SCL low and high together,
  // and the rise cycles; the slowest standard-mode period (100 us) when no
  // clock is set (scl_cycles 0), so that a run goes on visibly slow.
  static I2cTiming from_clock(uint32_t pclk1_hz, uint32_t scl_cycles, uint32_t rise_cycles);
  // SCL frequency of that clock, Hz (0 when no clock is set).
  static double scl_hz(uint32_t pclk1_hz, uint32_t scl_cycles, uint32_t rise_cycles);
};

}  // namespace sim
