// The C library's standard output bound to the firmware's character sink: each
// character printf produces is handed to fputc, which sends it on the console
// UART. No buffering, so output leaves as it is formatted.
//
// printf itself walks the format (console_format.h) and has the C library
// format one conversion at a time, so that a %f value can first be rounded
// correctly (decimal_rounding.h): the library's own rounding is wrong just
// under half a unit of the last place for values with no digit before it.
#include <cstdarg>
#include <cstdio>

#include "console_format.h"

namespace {

int console_put(char c, FILE *stream) {
  // Characters above 127 go out as the same byte; fputc returns it unchanged,
  // so the formatter never sees a failure.
  return fputc(static_cast<unsigned char>(c), stream);
}

FILE console = FDEV_SETUP_STREAM(console_put, nullptr, nullptr, _FDEV_SETUP_WRITE);

// The console as vformat's output: characters to the sink, each conversion
// through the C library's formatter on stdout.
struct ConsoleOutput {
  void put(char c) { console_put(c, stdout); }
  template <typename T>
  int convert(const char *directive, T value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // one conversion, parsed by vformat
    return std::fprintf(stdout, directive, value);
#pragma GCC diagnostic pop
  }
};

}  // namespace

// Declared by the C library's header outside its C block; the name is the
// same either way.
FILE *const stdout = &console;

extern "C" int printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  ConsoleOutput out;
  const int count = console_format::vformat(out, format, args);
  va_end(args);
  return count;
}
