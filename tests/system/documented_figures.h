// The figures docs/measurements.md states under "Measured on the simulated
// board", read from the page itself, so that the test that measures a figure
// also checks the documentation's word for it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace system_test {

// The page's measured-figures section with every run of white space made one
// space (its lines wrap anywhere).
inline const std::string &documented_figures_text() {
  static const std::string text = [] {
    std::ifstream in(KORVEL_MEASUREMENTS_PAGE);
    std::stringstream all;
    all << in.rdbuf();
    const std::string page = all.str();
    const size_t from = page.find("## Measured on the simulated board");
    if (from == std::string::npos)
      throw std::runtime_error(KORVEL_MEASUREMENTS_PAGE " has no section \"Measured on the simulated board\"");
    const size_t to = page.find("\n## ", from + 1);
    return std::regex_replace(page.substr(from, to - from), std::regex("\\s+"), " ");
  }();
  return text;
}

// The number in capture group `group` of `pattern` in that section.
inline double documented_figure(const std::string &pattern, int group = 1) {
  std::smatch m;
  if (!std::regex_search(documented_figures_text(), m, std::regex(pattern)))
    throw std::runtime_error(KORVEL_MEASUREMENTS_PAGE " states no figure matching: " + pattern);
  return std::stod(m[group].str());
}

}  // namespace system_test

// The measured value against the documented one, within a tolerance that
// covers the page's rounding and the run's noise.
#define EXPECT_DOCUMENTED_FIGURE(measured, pattern, group, tolerance)                                    \
  do {                                                                                                   \
    const double documented_ = ::system_test::documented_figure((pattern), (group));                     \
    EXPECT_NEAR((measured), documented_, (tolerance))                                                    \
        << KORVEL_MEASUREMENTS_PAGE " says " << documented_ << " (" << (pattern) << "); update one of them"; \
  } while (0)
