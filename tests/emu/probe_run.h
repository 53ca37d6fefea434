// Runs a probe image (a test image that prints its lines on the console and
// ends in the error stop) on the emulated board.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "machine.h"

namespace emu_test {

// Its console, once it has ended as a probe ends; call it within
// ASSERT_NO_FATAL_FAILURE.
inline void run_probe_image(const char *path, std::string &console) {
  ASSERT_TRUE(std::filesystem::exists(path)) << "test image missing: " << path << " (build it first: make firmware)";
  emu::MachineConfig cfg;
  cfg.elf_path = path;
  cfg.limits.time = 600 * sim::kNsPerS;  // far beyond what a probe's lines need
  emu::Machine m(cfg);
  const emu::StopInfo stop = m.run();
  ASSERT_EQ(stop.kind, emu::StopKind::ErrorStop) << stop.message;  // the probe's end
  console = m.console();
}

}  // namespace emu_test
