// The faults a run injects, in two parts that stand apart: the sensor board's
// (its chips and its bus), which sim::Board and the chip models apply, and the
// microcontroller's own (its crystal, I2C1's analog filters, its console
// transmitter), which each board's microcontroller applies: the host HAL and
// the emulated STM32F103. The table names every fault as --fault writes it
// ("NAME", "NAME=T", "NAME=T:D") with its help.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "sim_time.h"

namespace sim {

// What the sensor board does wrong: chips that are missing, leave, answer
// wrongly or late, and a bus that another party disturbs.
struct BoardFaults {
  bool icm_absent = false;               // ICM-20948 (and its magnetometer) never acknowledge
  bool bmp_absent = false;               // BMP280 never acknowledges
  Nanos icm_gone_at = UINT64_MAX;        // ICM-20948 stops acknowledging from this time
  Nanos bmp_gone_at = UINT64_MAX;        // BMP280 stops acknowledging from this time
  Nanos busy_from = UINT64_MAX;          // bus held busy (a line stuck low) from this time ...
  Nanos busy_for = 0;                    // ... for this long
  bool mag_absent = false;               // AK09916 does not answer the auxiliary master
  bool mag_never_ready = false;          // AK09916 never raises data-ready
  bool mag_strict_protection = false;    // data stay protected until ST2 is read (no release on a mode write)
  bool icm_wrong_id = false;             // WHO_AM_I answers something other than 0xEA
  bool bmp_wrong_id = false;             // chip id answers something other than 0x58
  bool mag_wrong_id = false;             // WIA1/WIA2 answer something other than 0x48 0x09
  bool bmp_bad_calibration = false;      // implausible calibration words
  bool aux_master_at_gyro_rate = false;  // auxiliary master serviced at the gyro output rate
  bool sda_stuck = false;                // at power-on a target holds SDA low until it has seen nine SCL clocks
  Nanos arlo_at = UINT64_MAX;            // another master wins the arbitration at the first bus event from this time
  Nanos berr_at = UINT64_MAX;            // a misplaced START/STOP upsets the first transfer from this time
  Nanos icm_nack_data_at = UINT64_MAX;   // the ICM-20948 refuses the first byte written to it from this time
  Nanos bmp_nack_data_at = UINT64_MAX;   // the BMP280 refuses the first byte written to it from this time
  bool worst_parts = false;              // every part at its datasheet's worst timing (PartTiming), not typical

  friend bool operator==(const BoardFaults &, const BoardFaults &) = default;
};

// What the microcontroller itself does wrong.
struct McuFaults {
  bool hse_fails = false;    // the 8 MHz crystal never starts
  bool filter_busy = false;  // I2C1's analog filters lock BUSY at power-on (errata)
  bool uart_stuck = false;   // console bytes cannot be sent

  friend bool operator==(const McuFaults &, const McuFaults &) = default;
};

// Every fault of a run.
struct Faults : BoardFaults, McuFaults {
  friend bool operator==(const Faults &, const Faults &) = default;
};

// One fault by name: a flag, a time (NAME=T) or a span (NAME=T:D).
struct FaultEntry {
  const char *name;
  const char *args;  // "" for a flag, "T" for a time, "T:D" for a span
  const char *help;
  bool Faults::*flag;          // a flag's member
  Nanos Faults::*time;         // a time's member, or a span's start
  Nanos Faults::*span_length;  // a span's length
};

// Every fault, in the order --help lists them.
std::span<const FaultEntry> fault_table();

// One line per fault name with its meaning, for --help.
std::string fault_help();

}  // namespace sim
