// Arbitrary bus traffic, register contents and time steps never break the
// models (run under the sanitizers in the asan build).
#include <gtest/gtest.h>

#include <random>

#include "board.h"

namespace sim::test {
namespace {

TEST(RandomTraffic, ModelsSurviveAnySequence) {
  for (const char *scenario : {"still", "tumble"}) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      BoardConfig cfg{scenario, seed, {}};
      cfg.faults.aux_master_at_gyro_rate = seed % 2 == 0;
      cfg.faults.mag_strict_protection = seed % 3 == 0;
      Board b(cfg);
      std::mt19937_64 rng(seed);
      const uint8_t addresses[] = {0x68, 0x77, 0x0C, 0x00};
      for (int i = 0; i < 100000; ++i) {
        const uint64_t r = rng();
        b.advance(r % 4 == 0 ? (r >> 8) % (200 * kNsPerMs) : (r >> 8) % (200 * kNsPerUs));
        switch ((r >> 40) % 8) {
          case 0:
            b.start(addresses[(r >> 44) % 4], ((r >> 46) & 1) != 0);
            break;
          case 1:
          case 2:
          case 3:
            b.write(static_cast<uint8_t>(r >> 48));
            break;
          case 4:
          case 5:
            b.read(((r >> 48) & 1) != 0);
            break;
          case 6:
            b.stop();
            break;
          default:
            // Aim at the registers with side effects: bank select, power,
            // user control, slave channels, mode and reset registers.
            b.start((r >> 44) & 1 ? 0x68 : 0x77, false);
            b.write(static_cast<uint8_t>((r >> 45) & 1 ? 0x7F : (r >> 48) & 0x1F));
            b.write(static_cast<uint8_t>(r >> 56));
            b.stop();
            break;
        }
      }
      EXPECT_LE(b.unmodelled().size(), 200u);
    }
  }
}

}  // namespace
}  // namespace sim::test
