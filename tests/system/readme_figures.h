// The figures README.md states under "Measured on the simulated board", read
// from the README itself, so that the test that measures a figure also checks
// the README's word for it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace system_test {

// The README's measured-figures section with every run of white space made
// one space (its lines wrap anywhere).
inline const std::string &readme_figures_text() {
  static const std::string text = [] {
    std::ifstream in(KORVEL_README);
    std::stringstream all;
    all << in.rdbuf();
    const std::string readme = all.str();
    const size_t from = readme.find("## Measured on the simulated board");
    const size_t to = readme.find("\n## ", from + 1);
    if (from == std::string::npos) throw std::runtime_error("README.md has no measured-figures section");
    return std::regex_replace(readme.substr(from, to - from), std::regex("\\s+"), " ");
  }();
  return text;
}

// The number in capture group `group` of `pattern` in that section.
inline double readme_figure(const std::string &pattern, int group = 1) {
  std::smatch m;
  if (!std::regex_search(readme_figures_text(), m, std::regex(pattern)))
    throw std::runtime_error("README.md states no figure matching: " + pattern);
  return std::stod(m[group].str());
}

}  // namespace system_test

// The measured value against the README's, within a tolerance that covers the
// README's rounding and the run's noise.
#define EXPECT_README_FIGURE(measured, pattern, group, tolerance)                              \
  do {                                                                                         \
    const double readme_value_ = ::system_test::readme_figure((pattern), (group));             \
    EXPECT_NEAR((measured), readme_value_, (tolerance))                                        \
        << "README.md says " << readme_value_ << " (" << (pattern) << "); update one of them"; \
  } while (0)
