// How often the firmware reports: the one figure every program and test
// takes it from. The cycle is not timed; it is the sensor reads, the
// magnetometer's waits, the console's bytes and a 100 ms pause, so the
// period is measured, not set: on the still board with every sensor
// answering, by Timing.StillBoardPeriodMatchesItsAccount on the host build
// (docs/measurements.md gives its account). The emulated board's lies within
// a millisecond of it.
#pragma once

namespace console {

inline constexpr double kStillReportPeriodS = 0.169;

// A healthy board reports within this of the still board's period (a board
// that moves, a bus that stretches a transfer or a retried read move it by a
// few milliseconds); the board check's window.
inline constexpr double kReportPeriodToleranceS = 0.020;

}  // namespace console
