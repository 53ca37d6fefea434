// The lines the exactness probe prints: pseudo-random values through the
// console's %d and %.Nf, the square root and the 64-bit divisions, each
// computed where this header is compiled (on the emulated core by the image's
// own printf, sqrt and run-time division; on the host by the C library and
// the host's own instructions). Both sides print the same text when the
// image computes what the host computes.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace exactness_probe {

inline constexpr std::uint32_t kLines = 20000;

// xorshift64*: the same sequence on both sides.
struct Random {
  std::uint64_t state = 0x9E37'79B9'7F4A'7C15u;
  std::uint64_t next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545'F491'4F6C'DD1Du;
  }
};

inline std::int32_t high(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32)); }
inline std::int32_t low(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// One line through print(format, values...), printf's way.
template <typename Print>
void line(Random &random, Print &&print) {
  // A float widened as the report widens its angles, at the report's precisions.
  const double f = std::bit_cast<float>(static_cast<std::uint32_t>(random.next()));
  // A double of moderate magnitude (2^-40 .. 2^60), any sign.
  const std::uint64_t r = random.next();
  const std::uint64_t moderate_bits = (r & 0x800F'FFFF'FFFF'FFFFu) | (std::uint64_t{983u + (r >> 52) % 100u} << 52);
  const double d = std::bit_cast<double>(moderate_bits);
  // Any positive double for the square root (subnormals, huge, infinity).
  const double s = std::sqrt(std::bit_cast<double>(random.next() >> 1));
  // 64-bit operands of every length.
  const std::uint64_t n = random.next() >> (random.next() % 64u);
  const std::uint64_t m = (random.next() >> (random.next() % 64u)) | 1u;
  const auto a = static_cast<std::int64_t>(random.next() >> (random.next() % 64u));
  const auto b = static_cast<std::int64_t>((random.next() >> (random.next() % 64u)) | 1u);
  const std::int64_t sb = (random.next() & 1u) != 0u ? -b : b;
  const auto sqrt_bits = std::bit_cast<std::uint64_t>(s);
  print("%.1f %.2f %d %.3f %.0f %d %d %d %d %d %d %d %d\r\n", f, f, low(r), d, d, high(sqrt_bits), low(sqrt_bits),
        high(n / m), low(n / m), high(n % m), low(n % m), low(static_cast<std::uint64_t>(a / sb)),
        low(static_cast<std::uint64_t>(a % sb)));
}

}  // namespace exactness_probe
