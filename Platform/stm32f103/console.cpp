// The C library's standard output bound to the firmware's character sink: each
// character printf produces is handed to fputc, which sends it on the console
// UART. No buffering, so output leaves as it is formatted.
#include <cstdio>

namespace {

int console_put(char c, FILE *stream) {
  // Characters above 127 go out as the same byte; fputc returns it unchanged,
  // so the formatter never sees a failure.
  return fputc(static_cast<unsigned char>(c), stream);
}

FILE console = FDEV_SETUP_STREAM(console_put, nullptr, nullptr, _FDEV_SETUP_WRITE);

}  // namespace

// Declared by the C library's header outside its C block; the name is the
// same either way.
FILE *const stdout = &console;
