// The timing of the sensor bus, in one place: the host HAL, the emulated
// I2C1 peripheral and the tests take every bus time from here.
//
// One SCL period per bit. A START (or repeated START) takes one period: its
// set-up and hold times (4.7 + 4.0 us in standard mode) rounded up; a STOP
// one period: its set-up time and the bus free time after it (4.0 + 4.7 us).
// A byte with its acknowledge takes nine periods.
//
// The I2C v1 peripheral counts CCR PCLK1 cycles for SCL low and for SCL high
// (standard mode; fast mode 1 + 2 or, with DUTY, 9 + 16 times CCR for the
// two), and starts counting the high time only once it sees SCL high, so the
// rise time adds to each period: the longest rise TRISE allows, TRISE - 1
// cycles. At PCLK1 36 MHz, CCR 180, TRISE 37: 10 us + 1 us = 11 us per bit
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

  // From the peripheral's settings at the given PCLK1; the slowest standard-mode
  // period (100 us) when CCR is not set, so that a run goes on visibly slow.
  static I2cTiming from_registers(uint32_t pclk1_hz, uint32_t ccr_reg, uint32_t trise_reg);
  // SCL frequency of the settings, Hz (0 when CCR is not set).
  static double scl_hz(uint32_t pclk1_hz, uint32_t ccr_reg, uint32_t trise_reg);
};

}  // namespace sim
