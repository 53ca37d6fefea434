// Arbitrary bus traffic, register contents and time steps never break the
// models (the asan build runs it under the sanitizers too): the wire keeps its
// rules throughout, the chips still answer their identity afterwards, and
// every note names the chip that made it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "board.h"
#include "bus_access.h"

namespace sim::test {
namespace {

TEST(RandomTraffic, ModelsSurviveAnySequence) {
  for (const char *scenario : {"still", "tumble"}) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      BoardConfig cfg{scenario, seed, {}};
      cfg.faults.aux_master_at_gyro_rate = seed % 2 == 0;
      cfg.faults.mag_strict_protection = seed % 3 == 0;
      Board b(cfg);
      SCOPED_TRACE(std::string(scenario) + " seed " + std::to_string(seed));
      // Only the two chips on the bus acknowledge an address (the AK09916 sits
      // behind the ICM-20948 and answers only through its bypass), and a read
      // from nobody is the pull-up's 0xFF.
      uint64_t wrong_acks = 0, floating_reads = 0, events = 0;
      b.set_trace([&](const BusEvent &ev) {
        ++events;
        const bool bypassed = ev.addr7 == 0x0C && b.icm().bypass_enabled();
        if (ev.kind == BusEvent::Kind::Start && ev.ack && ev.addr7 != kIcm && ev.addr7 != kBmp && !bypassed)
          ++wrong_acks;
        if (ev.kind == BusEvent::Kind::Read && ev.addr7 == 0 && ev.byte != 0xFF) ++floating_reads;
      });
      std::mt19937_64 rng(seed);
      const uint8_t addresses[] = {0x68, 0x77, 0x0C, 0x00};
      for (int i = 0; i < 100000; ++i) {
        const uint64_t r = rng();
        b.advance(r % 4 == 0 ? (r >> 8) % (200 * kNsPerMs) : (r >> 8) % (200 * kNsPerUs));
        switch ((r >> 40) % 8) {
          case 0: b.start(addresses[(r >> 44) % 4], ((r >> 46) & 1) != 0); break;
          case 1:
          case 2:
          case 3: b.write(static_cast<uint8_t>(r >> 48)); break;
          case 4:
          case 5: b.read(((r >> 48) & 1) != 0); break;
          case 6: b.stop(); break;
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
      b.stop();
      // Past the start-up of a soft reset or a DEVICE_RESET at the end.
      b.advance(std::max(bmp280::kStartupTime, icm20948::kResetStartupTime));
      EXPECT_GT(events, 100000u);
      EXPECT_EQ(wrong_acks, 0u);
      EXPECT_EQ(floating_reads, 0u);
      icm_bank(b, 0);
      EXPECT_EQ(read_reg(b, kIcm, 0x00), 0xEA);  // WHO_AM_I
      EXPECT_EQ(read_reg(b, kBmp, 0xD0), 0x58);  // chip id
      for (const std::string &n : b.diagnostics().notes()) {
        const bool named = n.starts_with("ICM-20948: ") || n.starts_with("AK09916: ") || n.starts_with("BMP280: ");
        EXPECT_TRUE(named) << n;
      }
    }
  }
}

}  // namespace
}  // namespace sim::test
