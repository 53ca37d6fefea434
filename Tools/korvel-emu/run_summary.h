// korvel-emu's run summary on standard error: how the run ended, its time,
// speed and stack use, and the profile table.
#pragma once

#include <string>

#include "machine.h"

namespace emu {

// Summary of a run, a few lines ending in a newline.
std::string summary(const Machine &m, const StopInfo &stop, double wall_seconds);
// Instructions per report cycle by function and by part of the work.
std::string profile_table(const Machine &m);

}  // namespace emu
