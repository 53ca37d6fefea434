// The C library's standard output bound to the firmware's character sink: each
// character printf produces is handed to fputc, which sends it on the console
// UART. No buffering, so output leaves as it is formatted.
//
// printf itself walks the format here and has the C library format one
// conversion at a time, so that a %f value can first be rounded correctly
// (decimal_rounding.h): the library's own rounding is wrong just under half a
// unit of the last place for values with no digit before it.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "decimal_rounding.h"

namespace {

int console_put(char c, FILE *stream) {
  // Characters above 127 go out as the same byte; fputc returns it unchanged,
  // so the formatter never sees a failure.
  return fputc(static_cast<unsigned char>(c), stream);
}

FILE console = FDEV_SETUP_STREAM(console_put, nullptr, nullptr, _FDEV_SETUP_WRITE);

enum class Length { none, hh, h, l, ll, j, z, t, L };

// One conversion specification, rebuilt with any '*' replaced by its value.
class Spec {
 public:
  void add(char c) {
    if (size_ + 1u < sizeof text_) {
      text_[size_++] = c;
      text_[size_] = '\0';
    }
  }
  void add_number(int value) {
    if (value < 0) {
      add('-');
    }
    // Magnitude as unsigned, so that the most negative int is no exception.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10u);
      magnitude /= 10u;
    } while (magnitude != 0u);
    while (n > 0) {
      add(digits[--n]);
    }
  }
  const char *text() const { return text_; }

 private:
  char text_[48] = {};
  std::size_t size_ = 0;
};

// Formats one argument with the library's formatter.
template <typename T>
int format_one(const Spec &spec, T value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // a single conversion, parsed above
  return std::fprintf(stdout, spec.text(), value);
#pragma GCC diagnostic pop
}

int format_signed(const Spec &spec, Length length, va_list &args) {
  switch (length) {
    case Length::l:
      return format_one(spec, va_arg(args, long));
    case Length::ll:
      return format_one(spec, va_arg(args, long long));
    case Length::j:
      return format_one(spec, va_arg(args, std::intmax_t));
    case Length::z:
      return format_one(spec, va_arg(args, std::make_signed_t<std::size_t>));
    case Length::t:
      return format_one(spec, va_arg(args, std::ptrdiff_t));
    default:  // char and short arrive promoted to int
      return format_one(spec, va_arg(args, int));
  }
}

int format_unsigned(const Spec &spec, Length length, va_list &args) {
  switch (length) {
    case Length::l:
      return format_one(spec, va_arg(args, unsigned long));
    case Length::ll:
      return format_one(spec, va_arg(args, unsigned long long));
    case Length::j:
      return format_one(spec, va_arg(args, std::uintmax_t));
    case Length::z:
      return format_one(spec, va_arg(args, std::size_t));
    case Length::t:
      return format_one(spec, va_arg(args, std::make_unsigned_t<std::ptrdiff_t>));
    default:
      return format_one(spec, va_arg(args, unsigned int));
  }
}

void store_count(Length length, va_list &args, int count) {
  switch (length) {
    case Length::hh:
      *va_arg(args, signed char *) = static_cast<signed char>(count);
      break;
    case Length::h:
      *va_arg(args, short *) = static_cast<short>(count);
      break;
    case Length::l:
      *va_arg(args, long *) = count;
      break;
    case Length::ll:
      *va_arg(args, long long *) = count;
      break;
    default:
      *va_arg(args, int *) = count;
      break;
  }
}

Length parse_length(const char *&p) {
  switch (*p) {
    case 'h':
      ++p;
      if (*p == 'h') {
        ++p;
        return Length::hh;
      }
      return Length::h;
    case 'l':
      ++p;
      if (*p == 'l') {
        ++p;
        return Length::ll;
      }
      return Length::l;
    case 'j':
      ++p;
      return Length::j;
    case 'z':
      ++p;
      return Length::z;
    case 't':
      ++p;
      return Length::t;
    case 'L':
      ++p;
      return Length::L;
    default:
      return Length::none;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// printf's work on a va_list: literal text straight to the sink, each
// conversion through the library's formatter. Returns the characters sent.
int console_vprintf(const char *format, va_list &args) {
  int count = 0;
  const char *p = format;
  while (*p != '\0') {
    if (*p != '%') {
      console_put(*p++, stdout);
      ++count;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    Spec spec;
    spec.add(*p++);
    while (is_flag(*p)) {
      spec.add(*p++);
    }
    if (*p == '*') {
      ++p;
      spec.add_number(va_arg(args, int));  // a negative width is the '-' flag, as the library reads it
    } else {
      while (is_digit(*p)) {
        spec.add(*p++);
      }
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        precision = va_arg(args, int);  // negative: as if none were given
      } else {
        precision = 0;
        while (is_digit(*p)) {
          precision = precision * 10 + (*p++ - '0');
        }
      }
      if (precision >= 0) {
        spec.add('.');
        spec.add_number(precision);
      }
    }
    const char *const length_start = p;
    const Length length = parse_length(p);
    for (const char *c = length_start; c != p; ++c) {
      spec.add(*c);
    }
    const char conversion = *p;
    if (conversion == '\0') {
      break;  // a specification cut short by the end of the format prints nothing
    }
    ++p;
    spec.add(conversion);

    int written = 0;
    switch (conversion) {
      case 'd':
      case 'i':
        written = format_signed(spec, length, args);
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        written = format_unsigned(spec, length, args);
        break;
      case 'c':
        written = format_one(spec, va_arg(args, int));
        break;
      case 's':
        written = format_one(spec, va_arg(args, const char *));
        break;
      case 'p':
        written = format_one(spec, va_arg(args, void *));
        break;
      case 'f':
      case 'F': {
        const double value = length == Length::L ? static_cast<double>(va_arg(args, long double))
                                                 : va_arg(args, double);
        written = format_one(spec, decimal_rounding::round_to_places(value, precision < 0 ? 6 : precision));
        break;
      }
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        written = length == Length::L ? format_one(spec, va_arg(args, long double))
                                      : format_one(spec, va_arg(args, double));
        break;
      case 'n':
        store_count(length, args, count);
        break;
      case '%':
        console_put('%', stdout);
        written = 1;
        break;
      default:  // not a conversion: the text goes out as written
        for (const char *c = spec.text(); *c != '\0'; ++c) {
          console_put(*c, stdout);
          ++written;
        }
        break;
    }
    if (written < 0) {
      return written;
    }
    count += written;
  }
  return count;
}

}  // namespace

// Declared by the C library's header outside its C block; the name is the
// same either way.
FILE *const stdout = &console;

extern "C" int printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int count = console_vprintf(format, args);
  va_end(args);
  return count;
}
