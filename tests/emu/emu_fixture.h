// Helpers for the emulator's tests on the real firmware image.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "machine.h"
#include "fault_option.h"

namespace emu_test {

inline const char *image_path() { return KORVEL_TEST_ELF; }

// The image must exist: without it the emulator's tests fail, they are not skipped.
inline bool image_present() { return std::filesystem::exists(image_path()); }
#define REQUIRE_IMAGE()                    \
  ASSERT_TRUE(::emu_test::image_present()) \
      << "firmware image missing: " << ::emu_test::image_path() << " (build it first: make firmware)"

inline emu::MachineConfig config(const std::string &scenario = "still", uint64_t reports = 0, double seconds = 0) {
  emu::MachineConfig cfg;
  cfg.elf_path = image_path();
  cfg.board.scenario = scenario;
  cfg.limits.reports = reports;
  cfg.limits.time = static_cast<sim::Nanos>(seconds * 1e9);
  return cfg;
}

inline void add_fault(emu::MachineConfig &cfg, const std::string &fault) {
  const std::string problem = cli::parse_fault(fault, cfg.board.faults);
  ASSERT_TRUE(problem.empty()) << fault << ": " << problem;
}

// The report blocks of a console text: everything after the two detection lines.
std::vector<std::string> split_reports(const std::string &console);

}  // namespace emu_test
