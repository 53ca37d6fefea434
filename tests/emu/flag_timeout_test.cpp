// Every flag wait of the image's I2C HAL ends on its time-out when the flag
// never comes: a table of I2C1 flags (SB, ADDR, BTF, RxNE) that the software
// cannot see for a while. The call then fails once more than its time-out
// (1000 ms for the driver's reads, 100 ms for its writes, counted in ticks
// from the call's start) has passed, not a tick sooner and within two
// ticks later (the tick and the peripheral's reset and set-up before the next
// call's START), and the transfers after the window go through again. A wait whose time-out check
// were switched off would end only when the flag shows again, after the
// window, and find no failure to show; one ending a tick early fails the
// duration check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu_fixture.h"
#include "stm32f103xb.h"
#include "test_hooks.h"
#include "waveform/pin_events.h"

namespace {

using sim::Nanos;
using sim::kNsPerMs;

// When the peripheral's START conditions began.
struct PinLog final : emu::I2cPinEvents {
  std::vector<Nanos> starts;
  void i2c_start(Nanos begin, Nanos) override { starts.push_back(begin); }
  void i2c_byte(Nanos, Nanos, uint8_t, bool) override {}
  void i2c_stop(Nanos, Nanos) override {}
  void i2c_release(Nanos) override {}
  void i2c_horizon(Nanos) override {}
};

TEST(FlagTimeouts, EveryFlagWaitEndsOnItsTimeOut) {
  REQUIRE_IMAGE();
  const struct {
    const char *flag;
    uint32_t bit;
  } flags[] = {{"SB", stm32::I2C_SR1_SB},
               {"ADDR", stm32::I2C_SR1_ADDR},
               {"BTF", stm32::I2C_SR1_BTF},
               {"RxNE", stm32::I2C_SR1_RXNE}};
  constexpr Nanos kFrom = 1500 * kNsPerMs, kUntil = kFrom + 1050 * kNsPerMs;
  for (const auto &f : flags) {
    SCOPED_TRACE(f.flag);
    emu::MachineConfig cfg = emu_test::config("still", 0, 6.0);
    PinLog pins;
    cfg.i2c_pins = &pins;
    std::vector<sim::BusEvent> bus;
    cfg.observe.bus = [&](const sim::BusEvent &e) { bus.push_back(e); };
    emu::TestHooks hooks;
    hooks.i2c_flags_never = f.bit;
    hooks.i2c_flags_never_from = kFrom;
    hooks.i2c_flags_never_until = kUntil;
    emu::Machine m(cfg, hooks);
    const emu::StopInfo stop = m.run();
    ASSERT_TRUE(run::limit_reached(stop.kind)) << stop.message;

    // A failed call: from its START to the next call's START, its time-out
    // and the peripheral's reset and set-up. No other gap between STARTs has
    // that length (the pause between reports takes 100 ms and the console's).
    bool timed_out = false;
    for (size_t i = 0; i + 1 < pins.starts.size(); ++i) {
      if (pins.starts[i] + 2 * kNsPerMs < kFrom || pins.starts[i] >= kUntil) continue;
      const Nanos gap = pins.starts[i + 1] - pins.starts[i];
      for (const Nanos timeout : {100 * kNsPerMs, 1000 * kNsPerMs}) {
        EXPECT_FALSE(gap + 2 * kNsPerMs > timeout && gap < timeout)
            << "a call ended " << (timeout - gap) << " ns before its time-out";
        if (gap >= timeout && gap <= timeout + 2 * kNsPerMs) timed_out = true;
      }
    }
    EXPECT_TRUE(timed_out) << "no wait in the window ended on its time-out";

    // After the window the transfers go through again.
    bool acked_after = false;
    for (const sim::BusEvent &e : bus) {
      if (e.time > kUntil && e.kind == sim::BusEvent::Kind::Start && e.ack) acked_after = true;
    }
    EXPECT_TRUE(acked_after);
    EXPECT_NE(m.console().find("Motion sersor is ICM-20948"), std::string::npos);
  }
}

}  // namespace
