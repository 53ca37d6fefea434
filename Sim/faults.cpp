// The table of faults: each one's name, value (NAME, NAME=T for a time,
// NAME=T:D for a span; seconds of simulated time) and meaning.
#include "faults.h"

namespace sim {
namespace {

constexpr FaultEntry kFaults[] = {
    {"icm-absent", "", "the ICM-20948 (and its magnetometer) never acknowledges", &Faults::icm_absent, nullptr,
     nullptr},
    {"bmp-absent", "", "the BMP280 never acknowledges", &Faults::bmp_absent, nullptr, nullptr},
    {"icm-gone", "T", "the ICM-20948 stops acknowledging T seconds after power-on", nullptr, &Faults::icm_gone_at,
     nullptr},
    {"bmp-gone", "T", "the BMP280 stops acknowledging T seconds after power-on", nullptr, &Faults::bmp_gone_at,
     nullptr},
    {"bus-busy", "T:D", "a bus line is held low from T seconds for D seconds", nullptr, &Faults::busy_from,
     &Faults::busy_for},
    {"mag-absent", "", "the AK09916 does not answer the ICM-20948's auxiliary master", &Faults::mag_absent, nullptr,
     nullptr},
    {"mag-never-ready", "", "the AK09916 never raises data-ready", &Faults::mag_never_ready, nullptr, nullptr},
    {"mag-strict", "", "AK09916 data stay protected until ST2 is read (a mode write does not release them)",
     &Faults::mag_strict_protection, nullptr, nullptr},
    {"icm-wrong-id", "", "WHO_AM_I answers 0xE0 instead of 0xEA", &Faults::icm_wrong_id, nullptr, nullptr},
    {"bmp-wrong-id", "", "the BMP280's id answers 0x60 instead of 0x58", &Faults::bmp_wrong_id, nullptr, nullptr},
    {"mag-wrong-id", "", "WIA1/WIA2 answer 0x48 0x0C instead of 0x48 0x09", &Faults::mag_wrong_id, nullptr, nullptr},
    {"bmp-bad-cal", "", "the BMP280 calibration words are implausible (T1 0, P1 65535, P2 -32768, the others 32767)",
     &Faults::bmp_bad_calibration, nullptr, nullptr},
    {"aux-at-gyro-rate", "", "the ICM-20948's auxiliary master runs at the gyro output rate (140.6 Hz), not ~1.1 kHz",
     &Faults::aux_master_at_gyro_rate, nullptr, nullptr},
    {"hse-fails", "", "the 8 MHz crystal never starts", &Faults::hse_fails, nullptr, nullptr},
    {"uart-stuck", "", "console bytes cannot be sent", &Faults::uart_stuck, nullptr, nullptr},
    {"sda-stuck", "", "at power-on a target holds SDA low until it has seen nine SCL clocks", &Faults::sda_stuck,
     nullptr, nullptr},
    {"arlo", "T", "another master wins the arbitration in the first transfer T seconds after power-on", nullptr,
     &Faults::arlo_at, nullptr},
    {"berr", "T", "a misplaced START or STOP upsets the first transfer T seconds after power-on", nullptr,
     &Faults::berr_at, nullptr},
    {"icm-nack-data", "T",
     "the ICM-20948 does not acknowledge the first byte written to it (after its address) T seconds after power-on",
     nullptr, &Faults::icm_nack_data_at, nullptr},
    {"bmp-nack-data", "T",
     "the BMP280 does not acknowledge the first byte written to it (after its address) T seconds after power-on",
     nullptr, &Faults::bmp_nack_data_at, nullptr},
    {"worst-parts", "",
     "every part at its datasheet's worst timing instead of its typical one: the microcontroller starts 1 ms after "
     "power-up (2.5 typical), the ICM-20948 answers from 100 ms after power-up (11 typical), BMP280 conversions take "
     "their maximum time, its status.measuring rises 0.5 ms after a conversion starts and it ignores config writes "
     "in normal mode, and the AK09916's data stay protected until ST2 is read (as mag-strict)",
     &Faults::worst_parts, nullptr, nullptr},
    {"filter-busy", "",
     "I2C1's analog filters hold BUSY from power-on, lines high (errata); the errata's pin sequence frees it",
     &Faults::filter_busy, nullptr, nullptr},
};

}  // namespace

std::span<const FaultEntry> fault_table() { return kFaults; }

std::string fault_help() {
  std::string out;
  for (const FaultEntry &f : kFaults) {
    std::string head = std::string("  ") + f.name;
    if (*f.args) head += std::string("=") + f.args;
    if (head.size() < 22) head.resize(22, ' ');
    out += head + " " + f.help + "\n";
  }
  out += "  (T, D: seconds of simulated time from power-on)\n";
  return out;
}

}  // namespace sim
