// The console's printf walk: each format, taken apart and formatted one
// conversion at a time, must print what printf prints for the whole of it.
#include "console_format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// vformat's output on the host: the host C library formats each conversion.
struct StringOutput {
  std::string text;
  void put(char c) { text.push_back(c); }
  template <typename T>
  int convert(const char *directive, T value) {
    char buffer[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(buffer, sizeof buffer, directive, value);
#pragma GCC diagnostic pop
    text.append(buffer, static_cast<std::size_t>(n));
    return n;
  }
};

struct Result {
  std::string text;
  int count;
};

// Without the format check, for formats printf itself would refuse.
Result via_console_unchecked(const char *format, ...) {
  va_list args;
  va_start(args, format);
  StringOutput out;
  const int count = console_format::vformat(out, format, args);
  va_end(args);
  return {out.text, count};
}

__attribute__((format(printf, 1, 2))) Result via_console(const char *format, ...) {
  va_list args;
  va_start(args, format);
  StringOutput out;
  const int count = console_format::vformat(out, format, args);
  va_end(args);
  return {out.text, count};
}

Result via_printf_unchecked(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[512];
  const int count = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return {buffer, count};
}

__attribute__((format(printf, 1, 2))) Result via_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[512];
  const int count = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return {buffer, count};
}

#define EXPECT_SAME_AS_PRINTF(...)                               \
  do {                                                           \
    const Result console = via_console(__VA_ARGS__);             \
    const Result reference = via_printf(__VA_ARGS__);            \
    EXPECT_EQ(console.text, reference.text) << #__VA_ARGS__;     \
    EXPECT_EQ(console.count, reference.count) << #__VA_ARGS__;   \
  } while (0)

TEST(ConsoleFormat, TheReportLines) {
  EXPECT_SAME_AS_PRINTF("\r\n /-------------------------------------------------------------/ \r\n");
  EXPECT_SAME_AS_PRINTF("\r\n Roll: %.2f     Pitch: %.2f     Yaw: %.2f \r\n", static_cast<double>(-0.27f),
                        static_cast<double>(0.0047f), static_cast<double>(179.875f));
  EXPECT_SAME_AS_PRINTF("\r\n Acceleration: X: %d     Y: %d     Z: %d \r\n", -2, 3, 4092);
  EXPECT_SAME_AS_PRINTF("\r\n Pressure: %.2f     Altitude: %.2f \r\n", static_cast<double>(101325 / 100.0f),
                        static_cast<double>(-123 / 100.0f));
  EXPECT_SAME_AS_PRINTF("\r\n Temperature: %.1f \r\n", static_cast<double>(2512 / 100.0f));
  EXPECT_SAME_AS_PRINTF("Motion sersor is ICM-20948\n");
}

TEST(ConsoleFormat, FlagsWidthsPrecisionsAndStars) {
  EXPECT_SAME_AS_PRINTF("[%5d|%-5d|%05d|%+d|% d|%x|%#X|%o|%u]", 42, 42, 42, 42, 42, 255, 255u, 8u, 4000000000u);
  EXPECT_SAME_AS_PRINTF("[%*d|%-*d|%*d|%.*f|%.*f|%*.*f]", 6, 7, 6, 7, -6, 7, 3, 3.14159, -1, 2.5, 9, 2, -1.005);
  EXPECT_SAME_AS_PRINTF("[%c|%s|%10.3s|%-6s|%%]", 'A', "text", "abcdef", "ab");
  EXPECT_SAME_AS_PRINTF("[%e|%g|%G|%8.3f|%-8.2f|%+.1f|% .0f|%#.0f|%f|%F]", 12345.678, 0.0001234, 1e-10, 3.14159,
                        -2.5, 0.05, 2.5, 2.5, 1.0 / 3.0, 2.0);
}

TEST(ConsoleFormat, RepeatedFlagsAndLongWidths) {
  // Legal, if odd: printf's format check refuses repeated flags, so unchecked.
  const char *format = "[%----+++   0000#####12.3f|%000000000000000000000000000000000000000007d|%.00000000000003f]";
  const Result console = via_console_unchecked(format, 3.14159, 42, 2.0);
  const Result reference = via_printf_unchecked(format, 3.14159, 42, 2.0);
  EXPECT_EQ(console.text, reference.text);
  EXPECT_EQ(console.count, reference.count);
}

TEST(ConsoleFormat, LengthModifiers) {
  EXPECT_SAME_AS_PRINTF("[%hhd|%hd|%ld|%lld|%jd|%zd|%td]", 300, 70000, -5L, -5000000000LL, std::intmax_t{-7},
                        static_cast<std::ptrdiff_t>(8), static_cast<std::ptrdiff_t>(-9));
  EXPECT_SAME_AS_PRINTF("[%hhu|%hu|%lu|%llx|%ju|%zu|%tx]", 300u, 70000u, 5UL, 0xFEDCBA9876ULL, std::uintmax_t{7},
                        std::size_t{8}, static_cast<std::ptrdiff_t>(9));
  EXPECT_SAME_AS_PRINTF("[%Lf|%.1Lf]", 2.5L, 0.25L);
}

TEST(ConsoleFormat, CountsAndStoresTheCharactersWritten) {
  int stored = -1;
  const Result console = via_console("abc%n%d", &stored, 12);
  EXPECT_EQ(console.text, "abc12");
  EXPECT_EQ(console.count, 5);
  EXPECT_EQ(stored, 3);
}

TEST(ConsoleFormat, AFormatEndingInsideADirectiveStopsThere) {
  const Result console = via_console_unchecked("ab%");
  EXPECT_EQ(console.text, "ab");
  EXPECT_EQ(console.count, 2);
}

}  // namespace
