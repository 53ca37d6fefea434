// Every one of the 2^32 float bit patterns, widened to double as the report
// widens its floats, through the console's %.1f and %.2f against the host's
// printf. Usage: korvel-format-exhaustive [THREADS] (default 4). Prints the
// first differences and exits 1 if there is any, 0 otherwise.
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console_format.h"

namespace {

struct BufferOutput {
  char text[96];
  std::size_t size = 0;
  void put(char c) {
    if (size + 1 < sizeof text) {
      text[size++] = c;
    }
  }
};

int console(BufferOutput &out, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int count = console_format::vformat(out, format, args);
  va_end(args);
  out.text[out.size] = '\0';
  return count;
}

std::atomic<std::uint64_t> g_differences{0};
std::atomic<std::uint64_t> g_done{0};
std::mutex g_print;

void check_range(std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t pattern = from; pattern < to; ++pattern) {
    const double v = std::bit_cast<float>(static_cast<std::uint32_t>(pattern));
    BufferOutput mine;
    const int count = console(mine, "%.1f %.2f", v, v);
    char theirs[96];
    const int expected = std::snprintf(theirs, sizeof theirs, "%.1f %.2f", v, v);
    if (count != expected || std::strcmp(mine.text, theirs) != 0) {
      if (g_differences.fetch_add(1) < 20) {
        const std::lock_guard<std::mutex> lock(g_print);
        std::fprintf(stderr, "0x%08llx: console \"%s\", printf \"%s\"\n", static_cast<unsigned long long>(pattern),
                     mine.text, theirs);
      }
    }
    if ((pattern & 0xFFFFFFu) == 0xFFFFFFu) {
      const std::uint64_t done = g_done.fetch_add(1) + 1;
      const std::lock_guard<std::mutex> lock(g_print);
      std::fprintf(stderr, "\r%llu of 256 parts", static_cast<unsigned long long>(done));
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 4u;
  if (threads == 0 || threads > 64) {
    std::fprintf(stderr, "usage: korvel-format-exhaustive [THREADS 1..64]\n");
    return 2;
  }
  constexpr std::uint64_t kPatterns = std::uint64_t{1} << 32;
  std::vector<std::thread> workers;
  std::atomic<std::uint64_t> next{0};
  constexpr std::uint64_t kChunk = std::uint64_t{1} << 24;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&next] {
      for (std::uint64_t from = next.fetch_add(kChunk); from < kPatterns; from = next.fetch_add(kChunk)) {
        check_range(from, from + kChunk);
      }
    });
  }
  for (std::thread &w : workers) {
    w.join();
  }
  const std::uint64_t differences = g_differences.load();
  std::fprintf(stderr, "\n%llu float patterns, %llu differences\n", static_cast<unsigned long long>(kPatterns),
               static_cast<unsigned long long>(differences));
  return differences == 0 ? 0 : 1;
}
