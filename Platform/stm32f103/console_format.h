// The console's printf: the conversions the report uses, formatted exactly.
//
//   %d          an int in decimal, '-' before a negative one.
//   %f, %.Nf    a double with N decimals (6 without a precision; "%.f" is
//               N = 0): the double's exact binary value scaled by 10^N and
//               rounded to the nearest integer, ties to even, as glibc prints
//               it. "nan" and "inf", with '-' when the sign bit is set, also
//               for -0.0 and for negative values that round to zero.
//   %%          a percent sign.
//
// Any other directive (flags, a width, '*', a length modifier, any other
// conversion) is not one: its '%' is printed as itself, the characters after
// it as ordinary text, and it consumes no argument.
//
// The %f digits come from the exact value, whatever its magnitude: the integer
// part of a double at or above 2^53 in base 10^9 words, the fraction as a
// binary fraction multiplied by ten for each digit. Digits stream out as they
// are found; only a run of nines waits for the rounding at the end, so any
// precision needs the same fixed storage.
#pragma once

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace console_format {

// Words of fixed storage: a double's fraction has at most 1074 bits
// (34 words), the integer part of the largest double 309 digits (35 base 10^9
// words).
inline constexpr std::size_t kWords = 35;
// Precisions beyond this are taken as this: no output could be longer.
inline constexpr int kMaxPrecision = 1'000'000;

inline constexpr std::uint32_t kBillion = 1'000'000'000u;

// Counts what goes out.
template <typename Output>
struct Counter {
  Output &out;
  int count = 0;
  void put(char c) {
    out.put(c);
    ++count;
  }
  void repeat(char c, int n) {
    for (int i = 0; i < n; ++i) {
      put(c);
    }
  }
};

template <typename Output>
void put_text(Counter<Output> &out, const char *text) {
  for (; *text != '\0'; ++text) {
    out.put(*text);
  }
}

// value in decimal, without leading zeros; at least `width` digits (zeros in front).
template <typename Output>
void put_decimal(Counter<Output> &out, std::uint64_t value, int width = 1) {
  char digits[20];
  int n = 0;
  // 32-bit divisions as soon as the value fits them: the 64-bit one is a call.
  while ((value >> 32) != 0u) {
    digits[n++] = static_cast<char>('0' + value % 10u);
    value /= 10u;
  }
  auto small = static_cast<std::uint32_t>(value);
  while (small != 0u || n < width) {
    digits[n++] = static_cast<char>('0' + small % 10u);
    small /= 10u;
  }
  while (n > 0) {
    out.put(digits[--n]);
  }
}

// The integer mantissa * 2^exponent (exponent >= 0), in decimal: doubled two
// bits at a time in base 10^9 words (4 * 10^9 still fits 32 bits).
template <typename Output>
void put_large_integer(Counter<Output> &out, std::uint64_t mantissa, int exponent, std::uint32_t (&words)[kWords]) {
  words[0] = static_cast<std::uint32_t>(mantissa % kBillion);
  words[1] = static_cast<std::uint32_t>(mantissa / kBillion);  // mantissa < 2^53 < 10^18
  std::size_t used = words[1] != 0u ? 2 : 1;
  while (exponent > 0) {
    const int step = exponent >= 2 ? 2 : 1;
    exponent -= step;
    std::uint32_t carry = 0;
    for (std::size_t i = 0; i < used; ++i) {
      const std::uint32_t t = (words[i] << step) + carry;  // < 4 * 10^9
      words[i] = t % kBillion;
      carry = t / kBillion;
    }
    if (carry != 0u) {
      words[used++] = carry;
    }
  }
  put_decimal(out, words[used - 1]);
  for (std::size_t i = used - 1; i-- > 0;) {
    put_decimal(out, words[i], 9);
  }
}

// Digits of value = whole + fraction (a binary fraction of kWords * 32 bits,
// words[high] most significant, words below low all zero), `places` of them
// after the point, rounded to nearest with ties to even.
template <typename Output>
void put_fixed(Counter<Output> &out, std::uint64_t whole, std::uint32_t (&words)[kWords], std::size_t low, int places) {
  constexpr std::size_t high = kWords - 1;
  // The latest digit that a carry may still change (at first the integer
  // part), followed by `nines` nines.
  std::uint64_t pending = whole;
  bool pending_is_whole = true;
  int nines = 0;
  auto put_pending = [&](std::uint64_t digit_or_whole) {
    if (pending_is_whole) {
      put_decimal(out, digit_or_whole);
      if (places > 0) {
        out.put('.');
      }
      pending_is_whole = false;
    } else {
      out.put(static_cast<char>('0' + digit_or_whole));
    }
  };
  int done = 0;
  for (; done < places && low <= high; ++done) {
    std::uint32_t carry = 0;  // the fraction times ten: what passes the point is the digit
    for (std::size_t i = low; i <= high; ++i) {
      const std::uint64_t t = std::uint64_t{words[i]} * 10u + carry;
      words[i] = static_cast<std::uint32_t>(t);
      carry = static_cast<std::uint32_t>(t >> 32);
    }
    while (low <= high && words[low] == 0u) {
      ++low;
    }
    if (carry == 9u) {
      ++nines;
    } else {
      put_pending(pending);
      out.repeat('9', nines);
      pending = carry;
      nines = 0;
    }
  }
  bool up = false;
  if (low <= high) {  // something is left: compare it with one half
    constexpr std::uint32_t half = 0x8000'0000u;
    const bool rest_beyond_top = low < high;  // words[low] != 0 there
    if (words[high] > half || (words[high] == half && rest_beyond_top)) {
      up = true;
    } else if (words[high] == half) {
      up = nines > 0 || (pending & 1u) != 0u;  // a tie: to the even digit
    }
  }
  if (up) {
    put_pending(pending + 1u);
    out.repeat('0', nines);
  } else {
    put_pending(pending);
    out.repeat('9', nines);
  }
  out.repeat('0', places - done);  // the fraction ran out: its further digits are zeros
}

// A double with `places` decimals.
template <typename Output>
void put_double(Counter<Output> &out, double value, int places) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if ((bits >> 63) != 0u) {
    out.put('-');
  }
  const auto biased = static_cast<int>((bits >> 52) & 0x7FFu);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1u);
  if (biased == 0x7FF) {
    put_text(out, fraction != 0u ? "nan" : "inf");
    return;
  }
  // |value| = mantissa * 2^exponent exactly.
  const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int exponent = (biased == 0 ? 1 : biased) - 1075;
  // Set only where read: put_large_integer writes before it reads, the
  // fraction occupies words[first] and up.
  std::uint32_t words[kWords];
  if (exponent >= 0) {
    put_large_integer(out, mantissa, exponent, words);
    if (places > 0) {
      out.put('.');
      out.repeat('0', places);
    }
    return;
  }
  const int shift = -exponent;  // 1 .. 1074
  const std::uint64_t whole = shift < 64 ? mantissa >> shift : 0u;
  const std::uint64_t rest = shift < 64 ? mantissa & ((std::uint64_t{1} << shift) - 1u) : mantissa;
  // rest / 2^shift as a binary fraction of kWords * 32 bits: rest << (32 * kWords - shift).
  const int at = 32 * static_cast<int>(kWords) - shift;  // >= 46
  const auto first = static_cast<std::size_t>(at / 32);
  const int offset = at % 32;
  const std::uint32_t parts[3] = {
      static_cast<std::uint32_t>(rest << offset),
      static_cast<std::uint32_t>(offset == 0 ? rest >> 32 : rest >> (32 - offset)),
      static_cast<std::uint32_t>(offset == 0 ? 0u : rest >> (64 - offset)),
  };
  for (std::size_t i = first; i < kWords; ++i) {
    words[i] = i - first < 3 ? parts[i - first] : 0u;
  }
  std::size_t low = first;
  while (low < kWords && words[low] == 0u) {
    ++low;
  }
  put_fixed(out, whole, words, low, places);
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// printf's work on a va_list: every character to out.put(c).
// Returns the characters written.
template <typename Output>
int vformat(Output &output, const char *format, va_list &args) {
  Counter<Output> out{output};
  const char *p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out.put(*p++);
      continue;
    }
    const char *q = p + 1;
    if (*q == '%') {
      out.put('%');
      p = q + 1;
      continue;
    }
    if (*q == 'd') {
      const int value = va_arg(args, int);
      // The magnitude as unsigned, so that the most negative int is no exception.
      auto magnitude = static_cast<unsigned>(value);
      if (value < 0) {
        out.put('-');
        magnitude = 0u - magnitude;
      }
      put_decimal(out, magnitude);
      p = q + 1;
      continue;
    }
    int places = 6;
    if (*q == '.') {
      ++q;
      places = 0;
      for (; is_digit(*q); ++q) {
        places = places >= kMaxPrecision ? kMaxPrecision : places * 10 + (*q - '0');
      }
      places = places > kMaxPrecision ? kMaxPrecision : places;
    }
    if (*q == 'f') {
      put_double(out, va_arg(args, double), places);
      p = q + 1;
      continue;
    }
    out.put('%');  // not a directive of this console: printed as written
    ++p;
  }
  return out.count;
}

}  // namespace console_format
