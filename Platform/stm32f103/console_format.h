// The work of printf over a va_list, one conversion at a time: literal text
// goes out character by character, each conversion is rebuilt as a printf
// directive of its own ("%-8.2f") and formatted by the output (on the board,
// by the C library). A %f value is rounded to its decimal places
// first (decimal_rounding.h), so the digits shown are the correctly rounded
// ones whatever the formatter's own rounding. Every other conversion, %Lf
// included, reaches the formatter with its argument unchanged.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "decimal_rounding.h"

namespace console_format {

enum class Length { none, hh, h, l, ll, j, z, t, L };

// One conversion directive, rebuilt with any '*' replaced by its value.
class Directive {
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

template <typename Output>
int format_signed(Output &out, const Directive &directive, Length length, va_list &args) {
  switch (length) {
    case Length::l:
      return out.convert(directive.text(), va_arg(args, long));
    case Length::ll:
      return out.convert(directive.text(), va_arg(args, long long));
    case Length::j:
      return out.convert(directive.text(), va_arg(args, std::intmax_t));
    case Length::z:
      return out.convert(directive.text(), va_arg(args, std::make_signed_t<std::size_t>));
    case Length::t:
      return out.convert(directive.text(), va_arg(args, std::ptrdiff_t));
    default:  // char and short arrive promoted to int
      return out.convert(directive.text(), va_arg(args, int));
  }
}

template <typename Output>
int format_unsigned(Output &out, const Directive &directive, Length length, va_list &args) {
  switch (length) {
    case Length::l:
      return out.convert(directive.text(), va_arg(args, unsigned long));
    case Length::ll:
      return out.convert(directive.text(), va_arg(args, unsigned long long));
    case Length::j:
      return out.convert(directive.text(), va_arg(args, std::uintmax_t));
    case Length::z:
      return out.convert(directive.text(), va_arg(args, std::size_t));
    case Length::t:
      return out.convert(directive.text(), va_arg(args, std::make_unsigned_t<std::ptrdiff_t>));
    default:
      return out.convert(directive.text(), va_arg(args, unsigned int));
  }
}

inline void store_count(Length length, va_list &args, int count) {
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

inline Length parse_length(const char *&p) {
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

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Reads a decimal number and moves past it; saturates at a width no output
// could have.
inline int parse_number(const char *&p) {
  constexpr int kLimit = 1'000'000;
  int value = 0;
  for (; is_digit(*p); ++p) {
    value = value >= kLimit ? kLimit : value * 10 + (*p - '0');
  }
  return value;
}

// printf's work on a va_list: literal text to out.put(c), each conversion to
// out.convert(directive, value), which formats one value by a printf directive
// and returns the characters written (negative on failure).
// Returns the characters written in all.
template <typename Output>
int vformat(Output &out, const char *format, va_list &args) {
  int count = 0;
  const char *p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out.put(*p++);
      ++count;
      continue;
    }
    // %[flags][width][.precision][length]conversion
    Directive directive;
    directive.add(*p++);
    // Each flag once (repeating one changes nothing), so that the rebuilt
    // directive always fits its buffer.
    bool seen[5] = {};
    for (; is_flag(*p); ++p) {
      const int which = *p == '-' ? 0 : *p == '+' ? 1 : *p == ' ' ? 2 : *p == '#' ? 3 : 4;
      if (!seen[which]) {
        seen[which] = true;
        directive.add(*p);
      }
    }
    if (*p == '*') {
      ++p;
      directive.add_number(va_arg(args, int));  // a negative width is the '-' flag, as the library reads it
    } else if (is_digit(*p)) {
      directive.add_number(parse_number(p));
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        precision = va_arg(args, int);  // negative: as if none were given
      } else {
        precision = parse_number(p);
      }
      if (precision >= 0) {
        directive.add('.');
        directive.add_number(precision);
      }
    }
    const char *const length_start = p;
    const Length length = parse_length(p);
    for (const char *c = length_start; c != p; ++c) {
      directive.add(*c);
    }
    const char conversion = *p;
    if (conversion == '\0') {
      break;  // a directive cut short by the end of the format prints nothing
    }
    ++p;
    directive.add(conversion);

    int written = 0;
    switch (conversion) {
      case 'd':
      case 'i':
        written = format_signed(out, directive, length, args);
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        written = format_unsigned(out, directive, length, args);
        break;
      case 'c':
        written = out.convert(directive.text(), va_arg(args, int));
        break;
      case 's':
        written = out.convert(directive.text(), va_arg(args, const char *));
        break;
      case 'p':
        written = out.convert(directive.text(), va_arg(args, void *));
        break;
      case 'f':
      case 'F':
        if (length == Length::L) {
          written = out.convert(directive.text(), va_arg(args, long double));  // as the formatter rounds it
        } else {
          const double value = va_arg(args, double);
          written = out.convert(directive.text(), decimal_rounding::round_to_places(value, precision < 0 ? 6 : precision));
        }
        break;
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        written = length == Length::L ? out.convert(directive.text(), va_arg(args, long double))
                                      : out.convert(directive.text(), va_arg(args, double));
        break;
      case 'n':
        store_count(length, args, count);
        break;
      case '%':
        out.put('%');
        written = 1;
        break;
      default:  // not a conversion: the text goes out as written
        for (const char *c = directive.text(); *c != '\0'; ++c) {
          out.put(*c);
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

}  // namespace console_format
