// The firmware's formatted output on the host. The firmware's printf is
// renamed korvel_printf at compile time; like the board's C library, it formats
// the text and hands every character, one at a time, to the firmware's own
// character sink (fputc, renamed korvel_fputc), which sends it on USART2.
#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
int korvel_fputc(int ch, FILE *f);
__attribute__((format(printf, 1, 2))) int korvel_printf(const char *format, ...);
}

int korvel_printf(const char *format, ...) {
  char small[256];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string large;
  const char *text = small;
  if (n >= static_cast<int>(sizeof small)) {
    large.resize(static_cast<size_t>(n) + 1u);
    std::vsnprintf(large.data(), large.size(), format, again);
    text = large.data();
  }
  va_end(again);
  for (int i = 0; i < n; ++i) korvel_fputc(static_cast<unsigned char>(text[i]), stdout);
  return n;
}
