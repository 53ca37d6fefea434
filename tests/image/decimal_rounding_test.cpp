// Correct rounding of the console's %f values to their decimal places,
// checked against the host C library, whose printf rounds correctly.
#include "decimal_rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>

namespace {

using decimal_rounding::round_to_places;

// What a correct printf shows for value at places decimals, read back.
double printed(double value, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return std::strtod(text, nullptr);
}

TEST(DecimalRounding, JustUnderHalfTheLastPlaceRoundsDown) {
  // The values the C library's formatter gets wrong.
  struct Case {
    double value;
    int places;
    double rounded;
  };
  const Case cases[] = {
      {0.0049, 2, 0.0},       {0.0047, 2, 0.0},       {0.00451, 2, 0.0},
      {0.049, 1, 0.0},        {0.0451, 1, 0.0},       {0.49, 0, 0.0},
      {0.00049, 3, 0.0},      {0.0051, 2, 0.01},      {0.051, 1, 0.1},
      {1.0049, 2, 1.0},       {179.8749, 2, 179.87},  {-0.0049, 2, -0.0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(round_to_places(c.value, c.places), c.rounded) << c.value << " to " << c.places;
    EXPECT_EQ(std::signbit(round_to_places(c.value, c.places)), std::signbit(c.value)) << c.value;
  }
}

TEST(DecimalRounding, ExactTiesGoToEven) {
  EXPECT_EQ(round_to_places(2.5, 0), 2.0);
  EXPECT_EQ(round_to_places(3.5, 0), 4.0);
  EXPECT_EQ(round_to_places(0.125, 2), 0.12);
  EXPECT_EQ(round_to_places(0.375, 2), 0.38);
  EXPECT_EQ(round_to_places(-25.25, 1), -25.2);
  EXPECT_EQ(round_to_places(25.35f, 1), 25.4);  // 25.35f lies just above 25.35
}

TEST(DecimalRounding, ValuesItDoesNotTouch) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(round_to_places(inf, 2), inf);
  EXPECT_EQ(round_to_places(-inf, 2), -inf);
  EXPECT_TRUE(std::isnan(round_to_places(std::nan(""), 2)));
  EXPECT_EQ(round_to_places(0.12345, 4), 0.12345);  // beyond the places handled
  EXPECT_EQ(round_to_places(0.12345, -1), 0.12345);
  EXPECT_EQ(round_to_places(3.0e12 + 0.25, 2), 3.0e12 + 0.25);  // too large for the fault to arise
  EXPECT_EQ(round_to_places(1013.25, 2), 1013.25);
  EXPECT_TRUE(std::signbit(round_to_places(-0.0, 2)));
  EXPECT_EQ(round_to_places(std::numeric_limits<double>::denorm_min(), 2), 0.0);
}

TEST(DecimalRounding, AgreesWithACorrectPrintfOnTheConsolesValues) {
  // Floats widened to double as the report passes them: angles, hectopascals,
  // metres, degrees, over several magnitudes, and every hundredth near zero.
  std::mt19937 random(20240501u);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const float scales[] = {0.01f, 0.1f, 1.0f, 180.0f, 1100.0f, 10000.0f, 1.0e6f};
  for (int i = 0; i < 200000; ++i) {
    const double value = static_cast<double>(unit(random) * scales[i % 7]);
    for (int places = 0; places <= decimal_rounding::kMaxPlaces; ++places) {
      ASSERT_EQ(round_to_places(value, places), printed(value, places)) << value << " to " << places;
    }
  }
  for (std::int32_t n = -20000; n <= 20000; ++n) {
    const double value = static_cast<double>(static_cast<float>(n) / 100.0f);
    ASSERT_EQ(round_to_places(value, 2), printed(value, 2)) << n;
    ASSERT_EQ(round_to_places(value, 1), printed(value, 1)) << n;
  }
}

static_assert(round_to_places(0.0049, 2) == 0.0);
static_assert(round_to_places(2.5, 0) == 2.0);

}  // namespace
