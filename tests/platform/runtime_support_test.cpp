// The image's own sqrt and 64-bit division against the host's: sqrt bit for
// bit against the C library's (correctly rounded), the division against the
// host's native 64-bit one, on the edges and on a large random sample that
// covers every exponent and every operand length.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "divide64.h"
#include "exact_sqrt.h"

namespace {

// Samples per random check: the full count in the optimised build, fewer
// under the sanitizers, which look for undefined behaviour rather than for
// rare values.
constexpr std::uint64_t kSamples = KORVEL_EXACT_SAMPLES;

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(ExactSqrt, EdgesAreTheLibrarysBitForBit) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0,
                           -0.0,
                           kInf,
                           1.0,
                           2.0,
                           3.0,
                           4.0,
                           0.25,
                           0.5,
                           1e-300,
                           1e300,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           std::bit_cast<double>(std::uint64_t{0x000F'FFFF'FFFF'FFFFu}),
                           std::bit_cast<double>(std::uint64_t{0x0000'0000'0000'0003u}),
                           std::nextafter(1.0, 2.0),
                           std::nextafter(1.0, 0.0),
                           std::nextafter(4.0, 0.0),
                           16384.0 * 16384.0 + 1.0};
  for (const double v : values) {
    EXPECT_EQ(bits_of(exact_sqrt::square_root(v)), bits_of(std::sqrt(v))) << std::hexfloat << v;
  }
  // Not a number in, the quiet NaN out; a negative number: the soft-float default NaN.
  EXPECT_EQ(bits_of(exact_sqrt::square_root(std::bit_cast<double>(std::uint64_t{0x7FF0'0000'0000'0001u}))),
            0x7FF8'0000'0000'0001u);
  EXPECT_EQ(bits_of(exact_sqrt::square_root(-std::numeric_limits<double>::quiet_NaN())),
            bits_of(-std::numeric_limits<double>::quiet_NaN()));
  for (const double v : {-1.0, -kInf, -std::numeric_limits<double>::denorm_min()}) {
    EXPECT_EQ(bits_of(exact_sqrt::square_root(v)), exact_sqrt::kDefaultNaN) << v;
  }
}

TEST(ExactSqrt, PerfectSquaresAreExact) {
  for (std::uint64_t r = 1; r < (std::uint64_t{1} << 26); r += 997) {
    const double square = static_cast<double>(r * r);
    EXPECT_EQ(exact_sqrt::square_root(square), static_cast<double>(r)) << r;
  }
}

TEST(ExactSqrt, ARandomSampleOfEveryExponentIsTheLibrarysBitForBit) {
  std::mt19937_64 random(12);
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < kSamples; ++i) {
    const double v = std::bit_cast<double>(random() >> 1);  // positive: any exponent, subnormals, infinity, NaN
    if (std::isnan(v)) {
      continue;
    }
    if (bits_of(exact_sqrt::square_root(v)) != bits_of(std::sqrt(v)) && ++mismatches <= 10) {
      ADD_FAILURE() << "sqrt of " << std::hexfloat << v;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(Divide64, EdgesAreTheNativeDivisions) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t values[] = {0,
                                  1,
                                  2,
                                  3,
                                  7,
                                  10,
                                  0xFFFF'FFFFu,
                                  0x1'0000'0000u,
                                  0x1'0000'0001u,
                                  0x8000'0000'0000'0000u,
                                  0x7FFF'FFFF'FFFF'FFFFu,
                                  kMax - 1,
                                  kMax,
                                  1'000'000'000u,
                                  10'000'000'000'000'000'000u};
  for (const std::uint64_t n : values) {
    for (const std::uint64_t d : values) {
      if (d == 0u) {
        continue;
      }
      const divide64::QuotientRemainder r = divide64::divide(n, d);
      EXPECT_EQ(r.quotient, n / d) << n << " / " << d;
      EXPECT_EQ(r.remainder, n % d) << n << " % " << d;
    }
  }
  // Division by zero, which the run-time's callers catch first: defined anyway.
  const divide64::QuotientRemainder r = divide64::divide(12345, 0);
  EXPECT_EQ(r.quotient, kMax);
  EXPECT_EQ(r.remainder, 12345u);
}

TEST(Divide64, ARandomSampleOfEveryOperandLengthIsTheNativeDivision) {
  std::mt19937_64 random(34);
  std::uint64_t mismatches = 0;
  for (std::uint64_t i = 0; i < kSamples; ++i) {
    // Lengths drawn apart from the values, so that short divisors and short
    // numerators come as often as long ones.
    const std::uint64_t n = random() >> (random() % 64);
    std::uint64_t d = random() >> (random() % 64);
    d = d == 0u ? 1u : d;
    const divide64::QuotientRemainder r = divide64::divide(n, d);
    if ((r.quotient != n / d || r.remainder != n % d) && ++mismatches <= 10) {
      ADD_FAILURE() << n << " / " << d;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
