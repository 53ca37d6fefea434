// Every fault of the board's fault table as a --fault value, so that tests
// over all faults follow the table: NAME for a flag, NAME=1 for a time,
// NAME=1:0.1 for a span (seconds of simulated time).
#pragma once

#include <string>
#include <vector>

#include "faults.h"

namespace test_support {

inline std::string fault_value(const sim::FaultEntry &f) {
  const std::string args = f.args;
  if (args == "T") return std::string(f.name) + "=1";
  if (args == "T:D") return std::string(f.name) + "=1:0.1";
  return f.name;
}

inline std::vector<std::string> every_fault_value() {
  std::vector<std::string> out;
  for (const sim::FaultEntry &f : sim::fault_table()) out.push_back(fault_value(f));
  return out;
}

}  // namespace test_support
