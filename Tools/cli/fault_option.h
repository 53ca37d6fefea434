// The value of --fault: one fault by its name in the board's fault table,
// with its time or span in seconds ("bmp-absent", "icm-gone=2.5",
// "bus-busy=1.0:0.2").
#pragma once

#include <string>

#include "faults.h"

namespace cli {

// Parses one --fault argument into faults; returns an empty string on
// success, else what is wrong with it.
std::string parse_fault(const std::string &text, sim::Faults &faults);

}  // namespace cli
