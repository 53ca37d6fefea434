// The image's own printf, sqrt and 64-bit division on the emulated core give
// what the host's C library and instructions give: the exactness probe
// (tests/emu/probe) prints its pseudo-random lines on the emulated board, the
// host prints the same lines from the same generator, and the texts agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "exactness_lines.h"
#include "machine.h"

namespace {

std::string host_lines() {
  std::string text;
  exactness_probe::Random random;
  for (std::uint32_t i = 0; i < exactness_probe::kLines; ++i) {
    exactness_probe::line(random, [&text](const char *format, auto... values) {
      char buffer[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      const int n = std::snprintf(buffer, sizeof buffer, format, values...);
#pragma GCC diagnostic pop
      ASSERT_GT(n, 0);
      ASSERT_LT(static_cast<size_t>(n), sizeof buffer);
      text.append(buffer, static_cast<size_t>(n));
    });
  }
  return text;
}

TEST(ExactnessProbe, TheImagesFormatterSqrtAndDivisionAgreeWithTheHost) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_PROBE_ELF))
      << "test image missing: " << KORVEL_PROBE_ELF << " (build it first: make firmware)";
  emu::MachineConfig cfg;
  cfg.elf_path = KORVEL_PROBE_ELF;
  cfg.max_time = 600 * sim::kNsPerS;  // far beyond what the lines need
  emu::Machine m(cfg);
  const emu::StopInfo stop = m.run();
  ASSERT_EQ(stop.kind, emu::StopKind::ErrorStop) << stop.message;  // the probe's end
  const std::string expected = host_lines();
  std::istringstream image(m.console());
  std::istringstream host(expected);
  std::string a, b;
  size_t line = 0;
  size_t differences = 0;
  while (std::getline(host, b)) {
    ++line;
    ASSERT_TRUE(static_cast<bool>(std::getline(image, a))) << "the image stopped after " << line - 1 << " lines";
    if (a != b && ++differences <= 10) {
      ADD_FAILURE() << "line " << line << "\nimage: " << a << "\nhost:  " << b;
    }
  }
  EXPECT_EQ(differences, 0u);
  EXPECT_EQ(line, exactness_probe::kLines);
  EXPECT_EQ(m.console().size(), expected.size());
}

}  // namespace
