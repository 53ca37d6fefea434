// The console's own formatter against the host C library's printf (glibc,
// exact for every double): the same characters and the same count, for the
// report's lines, a large sample of doubles at every magnitude and many
// precisions, the ties, the signed zero and non-numbers, and the int edges.
#include "console_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct StringOutput {
  std::string text;
  void put(char c) { text.push_back(c); }
};

struct Result {
  std::string text;
  int count;
  bool operator==(const Result &) const = default;
};

void PrintTo(const Result &r, std::ostream *os) { *os << '"' << r.text << "\" (" << r.count << ")"; }

// Without the compiler's format check: some formats are meant to be ones the
// console does not take.
Result console(const char *format, ...) {
  va_list args;
  va_start(args, format);
  StringOutput out;
  const int count = console_format::vformat(out, format, args);
  va_end(args);
  return {out.text, count};
}

__attribute__((format(printf, 1, 2))) Result reference(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int count = std::vsnprintf(nullptr, 0, format, args);
  std::string text(static_cast<std::size_t>(count) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  text.resize(static_cast<std::size_t>(count));
  va_end(again);
  va_end(args);
  return {text, count};
}

#define EXPECT_SAME_AS_PRINTF(...) EXPECT_EQ(console(__VA_ARGS__), reference(__VA_ARGS__)) << #__VA_ARGS__

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// One double with every precision a directive may carry: %f (6), %.f (0) and %.0f to %.20f.
void expect_every_precision(double v) {
  EXPECT_SAME_AS_PRINTF("%f", v);
  EXPECT_SAME_AS_PRINTF("%.f", v);
  static const char *const kFormats[] = {"%.0f",  "%.1f",  "%.2f",  "%.3f",  "%.4f",  "%.5f",  "%.6f",
                                         "%.7f",  "%.8f",  "%.9f",  "%.10f", "%.11f", "%.12f", "%.13f",
                                         "%.14f", "%.15f", "%.16f", "%.17f", "%.18f", "%.19f", "%.20f"};
  for (const char *format : kFormats) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    EXPECT_EQ(console(format, v), reference(format, v)) << format << " of " << std::hexfloat << v;
#pragma GCC diagnostic pop
  }
}

TEST(ConsoleFormat, TheReportLinesAsPrintfPrintsThem) {
  EXPECT_SAME_AS_PRINTF("\r\n /-------------------------------------------------------------/ \r\n");
  EXPECT_SAME_AS_PRINTF("\r\n Roll: %.2f     Pitch: %.2f     Yaw: %.2f \r\n", double{-0.06f}, -0.0, double{179.94f});
  EXPECT_SAME_AS_PRINTF("\r\n Acceleration: X: %d     Y: %d     Z: %d \r\n", -3, -8, 16379);
  EXPECT_SAME_AS_PRINTF("\r\n Pressure: %.2f     Altitude: %.2f \r\n", double{101325 / 100.0f}, double{-123 / 100.0f});
  EXPECT_SAME_AS_PRINTF("\r\n Temperature: %.1f \r\n", double{2512 / 100.0f});
  EXPECT_EQ(console("%.2f %.2f %.1f", double{101325 / 100.0f}, double{-123 / 100.0f}, double{2512 / 100.0f}).text,
            "1013.25 -1.23 25.1");
}

TEST(ConsoleFormat, EdgesOfTheDoublesAsPrintfPrintsThem) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double values[] = {
      0.0, -0.0, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
      from_bits(0x7FF0'0000'0000'0001u),  // a signalling NaN
      std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
      from_bits(0x000F'FFFF'FFFF'FFFFu),  // the largest subnormal
      // Ties in binary: exactly half a unit of some last place.
      0.5, 1.5, 2.5, -0.5, -2.5, 0.25, 0.75, 0.125, 0.375, 1.0625, 2.5e-1, 1e-1 * 5, 1023.5, 4503599627370495.5,
      // Just under and over half a unit: where a double rounding goes wrong.
      0.0047, 0.048, 0.0049999999999999, 0.005, 0.05, 0.995, 1.005, 2.675, 9.995, 99.995, 999.9999999, 0.9999999999,
      // Carries through nines into the integer part.
      9.9999999, 99.96, 999.95, 0.96, -0.96, 9.5,
      // The integer range's ends and beyond: every digit of the binary value.
      9007199254740992.0, 9007199254740993.0, 1e17, 123456789012345678.0, 1e22, 1e23, 3.402823466e38, 1e300, -1e300,
      18446744073709551616.0, 4294967296.5,
      // Small magnitudes: all digits zero, or a last digit from far below.
      1e-5, 5e-7, 4.9e-7, 5.0000000000000001e-7, 1e-300, 2.2250738585072014e-308,
      // The report's float values widened.
      double{179.94f}, double{-0.06f}, double{1013.25f}, double{0.08f}, double{25.0f}, double{-179.99f}};
  for (const double v : values) {
    expect_every_precision(v);
  }
}

TEST(ConsoleFormat, ALargeSampleOfDoublesAsPrintfPrintsThem) {
  std::mt19937_64 random(20260101);
  // Every bit pattern, so every magnitude from subnormal to the largest.
  for (int i = 0; i < 20000; ++i) {
    const double v = from_bits(random());
    EXPECT_SAME_AS_PRINTF("%.2f", v);
    EXPECT_SAME_AS_PRINTF("%.17f", v);
  }
  // Magnitudes the report shows, at every precision.
  std::uniform_real_distribution<double> exponent(-12.0, 20.0);
  for (int i = 0; i < 20000; ++i) {
    const double v = std::pow(10.0, exponent(random)) * (random() % 2 != 0 ? -1.0 : 1.0);
    expect_every_precision(v);
  }
  // Floats widened, as the report prints them, at its precisions.
  for (int i = 0; i < 300000; ++i) {
    const double v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    EXPECT_SAME_AS_PRINTF("%.1f %.2f", v, v);
  }
  // Decimal ties and their neighbours: k / 2^p is a tie at p - 1 decimals.
  for (int i = 0; i < 100000; ++i) {
    const int p = 1 + static_cast<int>(random() % 12);
    const double v = std::ldexp(static_cast<double>(random() % 1000000), -p);
    EXPECT_SAME_AS_PRINTF("%.0f %.1f %.2f %.3f %.4f", v, v, v, v, v);
    EXPECT_SAME_AS_PRINTF("%.1f %.2f", std::nextafter(v, 0.0), std::nextafter(v, 1e9));
  }
}

TEST(ConsoleFormat, PrecisionsBeyondEveryDigitAsPrintfPrintsThem) {
  // The smallest subnormal has 1074 digits after the point, the largest
  // double 309 before it: beyond them only zeros.
  for (const double v : {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(), 0.1,
                         -std::numeric_limits<double>::min()}) {
    EXPECT_SAME_AS_PRINTF("%.1074f", v);
    EXPECT_SAME_AS_PRINTF("%.1100f", v);
    EXPECT_SAME_AS_PRINTF("%.1073f", v);
  }
}

TEST(ConsoleFormat, IntegersAsPrintfPrintsThem) {
  const int values[] = {0,
                        1,
                        -1,
                        9,
                        10,
                        -10,
                        99,
                        100,
                        32767,
                        -32768,
                        32766,
                        -32767,
                        65535,
                        65536,
                        16384,
                        std::numeric_limits<int>::max(),
                        std::numeric_limits<int>::min(),
                        std::numeric_limits<int>::max() - 1,
                        std::numeric_limits<int>::min() + 1,
                        999999999,
                        1000000000,
                        -1000000000};
  for (const int v : values) {
    EXPECT_SAME_AS_PRINTF("%d", v);
  }
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) {
    const auto v = static_cast<int>(random());
    const auto s16 = static_cast<std::int16_t>(random());
    EXPECT_SAME_AS_PRINTF("X: %d     Y: %d", v, s16);
  }
}

TEST(ConsoleFormat, PercentSignsAndTextAsPrintfPrintsThem) {
  EXPECT_EQ(console(""), (Result{"", 0}));
  EXPECT_SAME_AS_PRINTF("100%%");
  EXPECT_SAME_AS_PRINTF("%%d %d%% %%%%", 5);
  EXPECT_SAME_AS_PRINTF("\xC3\xA9\x80\xFF %d", 1);  // bytes above 127 as they are
}

// What the console does not take is printed as written and uses no argument,
// so the directives after it still get theirs.
TEST(ConsoleFormat, AnyOtherDirectiveIsPrintedAsWrittenAndTakesNoArgument) {
  struct Case {
    const char *format;
    const char *printed;
  };
  const Case cases[] = {
      {"%s %d", "%s 7"},     {"%5d|%d", "%5d|7"},     {"%-d %d", "%-d 7"}, {"%ld %d", "%ld 7"}, {"%x %u %d", "%x %u 7"},
      {"%.2d %d", "%.2d 7"}, {"%8.2f %d", "%8.2f 7"}, {"%e %d", "%e 7"},   {"%Lf %d", "%Lf 7"}, {"%.*f %d", "%.*f 7"},
      {"%c%d", "%c7"},       {"%n%d", "%n7"},         {"%d %", "7 %"},     {"%d %.", "7 %."},   {"%d %.5", "7 %.5"},
  };
  for (const Case &c : cases) {
    const Result r = console(c.format, 7, 8, 9);
    EXPECT_EQ(r.text, c.printed) << c.format;
    EXPECT_EQ(r.count, static_cast<int>(r.text.size())) << c.format;
  }
}

}  // namespace
