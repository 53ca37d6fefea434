// Text reports of an emulator run: the summary (time, speed, stack) and the
// profile table.
#pragma once

#include <string>

#include "machine.h"

namespace emu {

// Summary of a run, a few lines ending in a newline.
std::string summary(const Machine &m, const StopInfo &stop, double wall_seconds);
// Instructions per report cycle by function and by part of the work.
std::string profile_table(const Machine &m);

}  // namespace emu
