// The timing of the board's parts as their datasheets give it, and where a
// run's parts lie within it: the typical part (the default) or the worst one
// a firmware can meet (BoardFaults::worst_parts, --fault worst-parts). One
// home for each figure; the models take theirs from PartTiming.
//
// Simulated time 0 is the moment the microcontroller leaves reset and runs
// its first instruction. The board was powered up before that, by the
// microcontroller's reset temporization: the sensors' start-up times count
// from power-up, so they have that much of it behind them at time 0.
#pragma once

#include "sim_time.h"

namespace sim {

namespace parts {

// STM32F103x8/xB datasheet (DS5319), 5.3.3 "Embedded reset and power control
// block characteristics": reset temporization t_RSTTEMPO, from the power-on
// reset's release to the first instruction, 1 ms minimum, 2.5 ms typical,
// 4.5 ms maximum. The worst part for the sensors is the one that starts
// soonest.
inline constexpr Nanos kMcuResetTemporizationTypical = 2500 * kNsPerUs;
inline constexpr Nanos kMcuResetTemporizationMin = 1 * kNsPerMs;

// ICM-20948 (DS-000189 rev 1.3), A.C. electrical characteristics: start-up
// time for register read/write from power-up, 11 ms typical, 100 ms maximum.
inline constexpr Nanos kIcmStartupTypical = 11 * kNsPerMs;
inline constexpr Nanos kIcmStartupMax = 100 * kNsPerMs;
// The same table, accelerometer: start-up time from sleep 20 ms (the one
// figure given); samples before then are not valid.
inline constexpr Nanos kIcmAccelStartupFromSleep = 20 * kNsPerMs;

// BMP280 (BST-BMP280-DS001), 1.1 and 3.8.1: t_startup 2 ms (a maximum: time
// to the first communication after power-up); measurement time typical
// 1 + 2 T + 2 P + 0.5 ms, maximum 1.25 + 2.3 T + 2.3 P + 0.575 ms (T, P:
// oversampling factors; the pressure terms only with pressure measured).
inline constexpr Nanos kBmpStartup = 2 * kNsPerMs;
// 3.6.3: in normal mode a write to config "may be ignored"; the worst part
// ignores every one (the typical part takes them, as the parts in the field
// are reported to). Field reports: status.measuring does not read 1 at once
// after a forced-mode write, so a driver polling it at once reads the last
// result. No source gives the delay: the worst part takes it as the NVM copy
// before the conversion (while im_update shows), a model choice; the typical
// part raises it at once.
inline constexpr Nanos kBmpMeasuringDelayWorst = 500 * kNsPerUs;

}  // namespace parts

// One run's parts.
struct PartTiming {
  Nanos mcu_reset_temporization;  // power-up to the microcontroller's first instruction
  Nanos icm_startup;              // power-up to the ICM-20948's register access
  bool bmp_max_measurement;       // BMP280 conversions take the maximum time, not the typical one
  bool bmp_ignores_config_in_normal_mode;
  Nanos bmp_measuring_delay;  // from a conversion's start until status.measuring reads 1

  static constexpr PartTiming of(bool worst) {
    return worst ? PartTiming{parts::kMcuResetTemporizationMin, parts::kIcmStartupMax, true, true,
                              parts::kBmpMeasuringDelayWorst}
                 : PartTiming{parts::kMcuResetTemporizationTypical, parts::kIcmStartupTypical, false, false, 0};
  }
  // Simulated time (from the microcontroller's start) at which a sensor
  // whose start-up from power-up takes startup is ready.
  constexpr Nanos ready_at(Nanos startup) const {
    return startup > mcu_reset_temporization ? startup - mcu_reset_temporization : 0;
  }
  constexpr Nanos icm_ready_at() const { return ready_at(icm_startup); }
  constexpr Nanos bmp_ready_at() const { return ready_at(parts::kBmpStartup); }
};

}  // namespace sim
