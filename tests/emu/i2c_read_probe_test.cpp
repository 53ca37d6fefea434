// A register read as libopencm3's STM32F1 driver makes it (tests/emu/probe/
// i2c_read_probe.cpp) works on the emulated board as on the chip: its ACK
// write carries the START still pending, which is no second request, so the
// run goes through, every read gets its register, and each read makes one
// START and one repeated START on the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp280.h"
#include "machine.h"

namespace {

TEST(Libopencm3I2cRead, ReadsEachRegisterWithOneRepeatedStartAndNoMisuse) {
  ASSERT_TRUE(std::filesystem::exists(KORVEL_I2C_READ_PROBE_ELF)) << "test image missing (make firmware)";
  emu::MachineConfig cfg;
  cfg.elf_path = KORVEL_I2C_READ_PROBE_ELF;
  cfg.limits.time = 10 * sim::kNsPerS;
  std::vector<sim::BusEvent> events;
  cfg.observe.bus = [&](const sim::BusEvent &e) { events.push_back(e); };
  emu::Machine m(cfg);
  const emu::StopInfo stop = m.run();
  ASSERT_EQ(stop.kind, emu::StopKind::ErrorStop) << stop.message;  // the probe's end

  const uint16_t t1 = sim::Bmp280::true_calibration().T1;
  char dig_t1[8];
  std::snprintf(dig_t1, sizeof dig_t1, "%02X %02X", t1 & 0xFFu, t1 >> 8);
  EXPECT_EQ(m.console(), std::string("ICM-20948 WHO_AM_I EA\r\nBMP280 id 58\r\nBMP280 dig_T1 ") + dig_t1 + "\r\n");
  EXPECT_TRUE(m.board().diagnostics().notes().empty()) << m.board().diagnostics().notes().front();

  // Per read: START + address write, the register, repeated START + address read, then the STOP.
  std::vector<std::string> starts;
  for (const sim::BusEvent &e : events) {
    if (e.kind == sim::BusEvent::Kind::Start) starts.push_back(std::to_string(e.addr7) + (e.byte ? "R" : "W"));
    if (e.kind == sim::BusEvent::Kind::Start || e.kind == sim::BusEvent::Kind::Write) {
      EXPECT_TRUE(e.ack) << "at " << e.time;
    }
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"104W", "104R", "119W", "119R", "119W", "119R"}));
  const auto count = [&](sim::BusEvent::Kind kind) {
    return std::count_if(events.begin(), events.end(), [&](const sim::BusEvent &e) { return e.kind == kind; });
  };
  EXPECT_EQ(count(sim::BusEvent::Kind::Stop), 3);
  // The STOP, set after the last byte's RxNE, comes after one more byte,
  // clocked past the not-acknowledged last one: the chip has left the bus by
  // then and that byte reads 0xFF; the next address write discards it.
  EXPECT_EQ(count(sim::BusEvent::Kind::Read), 1 + 1 + 2 + 3);
}

}  // namespace
