// The real firmware image on the emulated board: start-up, the console
// format, the board set-up it leaves behind, faults, stack use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "bmp280.h"
#include "emu_fixture.h"
#include "fault_values.h"
#include "i2c_timing.h"
#include "world.h"

namespace {

using emu::Machine;
using emu::StopKind;
using emu_test::config;

constexpr const char *kBothFound = "Motion sersor is ICM-20948\nPressure sersor is BMP280\n";

// One report block, exactly as the firmware prints it.
const std::regex kReport(
    "\r\n /-{61}/ \r\n"
    "\r\n Roll: -?\\d+\\.\\d\\d     Pitch: -?\\d+\\.\\d\\d     Yaw: -?\\d+\\.\\d\\d \r\n"
    "\r\n Acceleration: X: -?\\d+     Y: -?\\d+     Z: -?\\d+ \r\n"
    "\r\n Gyroscope: X: -?\\d+     Y: -?\\d+     Z: -?\\d+ \r\n"
    "\r\n Magnetic: X: -?\\d+     Y: -?\\d+     Z: -?\\d+ \r\n"
    "\r\n Pressure: -?\\d+\\.\\d\\d     Altitude: -?\\d+\\.\\d\\d \r\n"
    "\r\n Temperature: -?\\d+\\.\\d \r\n");

// Every bus event of a run as text, one per line (the trace format).
struct TraceText {
  std::string text;
  std::vector<sim::BusEvent> events;
  std::function<void(const sim::BusEvent &)> sink() {
    return [this](const sim::BusEvent &e) { events.push_back(e); };
  }
};

TEST(EmulatedFirmware, BootsToTheDetectionLinesAndReportsInTheExactFormat) {
  REQUIRE_IMAGE();
  Machine m(config("still", 8));
  const emu::StopInfo stop = m.run();
  ASSERT_TRUE(run::limit_reached(stop.kind)) << stop.message;
  EXPECT_EQ(m.reports(), 8u);
  const std::string &out = m.console();
  ASSERT_EQ(out.rfind(kBothFound, 0), 0u) << out.substr(0, 80);
  const auto reports = emu_test::split_reports(out.substr(std::string(kBothFound).size()));
  ASSERT_EQ(reports.size(), 8u);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_TRUE(std::regex_match(reports[i], kReport)) << "report " << i << ":\n" << reports[i];
  }
  // The still board settles level: the last report shows small roll and pitch.
  double roll = 0, pitch = 0, yaw = 0;
  ASSERT_EQ(std::sscanf(reports.back().c_str() + reports.back().find("Roll"), "Roll: %lf Pitch: %lf Yaw: %lf", &roll,
                        &pitch, &yaw),
            3);
  EXPECT_LT(std::abs(roll), 2.0);
  EXPECT_LT(std::abs(pitch), 2.0);
  // Nothing the chips would not honour, nothing the models do not cover.
  for (const std::string &note : m.board().diagnostics().notes()) ADD_FAILURE() << note;
}

TEST(EmulatedFirmware, CrystalThatNeverStartsStopsInTheErrorHandler) {
  REQUIRE_IMAGE();
  auto cfg = config("still", 0, 3.0);
  emu_test::add_fault(cfg, "hse-fails");
  Machine m(cfg);
  const emu::StopInfo stop = m.run();
  EXPECT_EQ(stop.kind, StopKind::ErrorStop) << stop.message;
  EXPECT_NE(stop.message.find("error stop, interrupts disabled"), std::string::npos) << stop.message;
  // Where it stops (the console and the time: the fault table, tests/run).
  EXPECT_TRUE(m.interrupts_masked());
  const emu::Symbol *where = m.image().symbol_at(m.pc());
  ASSERT_NE(where, nullptr);
  EXPECT_TRUE(where->name == "Error_Handler" || where->name == "__NOP") << where->name;
}

TEST(EmulatedFirmware, BoardSetUpAfterStart) {
  REQUIRE_IMAGE();
  Machine m(config("still", 1));
  ASSERT_TRUE(run::limit_reached(m.run().kind));
  using namespace stm32;

  // Clocks: 72 MHz from the 8 MHz crystal through the PLL, APB1 at 36 MHz, two wait states.
  EXPECT_EQ(m.rcc().sysclk_hz(), 72'000'000u);
  EXPECT_EQ(m.rcc().hclk_hz(), 72'000'000u);
  EXPECT_EQ(m.rcc().pclk1_hz(), 36'000'000u);
  EXPECT_EQ(m.rcc().pclk2_hz(), 72'000'000u);
  EXPECT_EQ(m.rcc().cfgr(), 0x001D'040Au);
  EXPECT_EQ(m.rcc().cr(m.now()) & 0xFFFF'00FFu, 0x0303'0083u);
  EXPECT_EQ(m.flash().acr(), 0x32u);
  EXPECT_EQ(m.rcc().apb2enr() & 0x2Du, 0x2Du);
  EXPECT_EQ(m.rcc().apb1enr() & 0x1022'0000u, 0x1022'0000u);

  // Debug port: JTAG off, serial-wire debug on, also after the I2C1 remap.
  EXPECT_EQ(m.afio().swj_cfg(), 2u);
  EXPECT_FALSE(m.afio().jtag_enabled());
  EXPECT_TRUE(m.afio().swd_enabled());

  // Pins: I2C1 remapped to PB8 (SCL) / PB9 (SDA) as AF open-drain; PA2 AF push-pull; PA3 input.
  EXPECT_TRUE(m.afio().i2c1_remapped());
  EXPECT_EQ(m.gpio('B').nibble(8), gpio_nibble(GPIO_CNF_AF_OD, GPIO_MODE_OUT_50MHZ)) << m.gpio('B').describe(8);
  EXPECT_EQ(m.gpio('B').nibble(9), gpio_nibble(GPIO_CNF_AF_OD, GPIO_MODE_OUT_50MHZ)) << m.gpio('B').describe(9);
  EXPECT_EQ(m.gpio('B').crh(), 0x4444'44FFu);
  EXPECT_EQ(m.gpio('A').nibble(2), gpio_nibble(GPIO_CNF_AF_PP, GPIO_MODE_OUT_50MHZ)) << m.gpio('A').describe(2);
  EXPECT_EQ(m.gpio('A').nibble(3), gpio_nibble(GPIO_CNF_IN_FLOATING, GPIO_MODE_INPUT_BITS)) << m.gpio('A').describe(3);
  EXPECT_EQ(m.gpio('A').crl(), 0x4444'4B44u);

  // Exception frames 8-byte aligned (STKALIGN resets to 0 on this core).
  EXPECT_TRUE(m.scs().stack_align8());

  // I2C1: standard mode at 100 kHz from PCLK1 = 36 MHz.
  EXPECT_EQ(m.i2c1().cr2() & I2C_CR2_FREQ_Msk, 36u);
  EXPECT_EQ(m.i2c1().ccr(), 0x00B4u);  // F/S = 0, DUTY = 0, CCR = 180
  EXPECT_EQ(m.i2c1().trise(), 37u);
  EXPECT_EQ(m.i2c1().oar1(), 0x4000u);
  // 5 us low, 5 us high and the 1 us rise TRISE allows: 90.9 kHz on the wire.
  EXPECT_NEAR(m.i2c1().scl_hz(), 1e6 / 11.0, 0.01);
  EXPECT_EQ(m.i2c1().cr1() & I2C_CR1_PE, I2C_CR1_PE);

  // USART2: 115200 8N1, transmitter and receiver on, no flow control.
  EXPECT_EQ(m.usart2().brr(), 0x0138u);
  EXPECT_EQ(m.usart2().cr1(), 0x200Cu);
  EXPECT_EQ(m.usart2().cr2() & USART_CR2_STOP_Msk, 0u);
  EXPECT_EQ(m.usart2().cr3(), 0u);
  EXPECT_NEAR(36e6 / m.usart2().brr(), 115200.0, 115200.0 * 0.002);
  EXPECT_EQ(m.usart2().frame_ns(), 86'666u);

  // SysTick: 1 ms of 72 MHz from the core clock, interrupt on, priority 0.
  EXPECT_EQ(m.scs().systick_load(), 71'999u);
  EXPECT_EQ(m.scs().systick_ctrl() & 7u, 7u);
  EXPECT_EQ(m.scs().system_priority_byte(EXC_SYSTICK), 0u);
  EXPECT_EQ(m.scs().prigroup(), 3u);  // NVIC_PRIORITYGROUP_4

  // I2C1 event interrupt enabled at priority 0.
  EXPECT_TRUE(m.scs().irq_enabled(IRQ_I2C1_EV));
  EXPECT_EQ(m.scs().irq_priority_byte(IRQ_I2C1_EV), 0u);
  EXPECT_FALSE(m.scs().irq_enabled(IRQ_USART2));
}

// The register each transaction addresses (the first byte written after a
// START for writing), in order, with the START's time.
std::vector<std::pair<sim::Nanos, int>> transactions(const std::vector<sim::BusEvent> &all) {
  std::vector<sim::BusEvent> ev;  // the master's events, without the board's hold on SDA
  std::copy_if(all.begin(), all.end(), std::back_inserter(ev),
               [](const sim::BusEvent &e) { return e.kind != sim::BusEvent::Kind::SdaHeld; });
  std::vector<std::pair<sim::Nanos, int>> out;
  for (size_t i = 0; i + 1 < ev.size(); ++i) {
    const bool write_start = ev[i].kind == sim::BusEvent::Kind::Start && ev[i].byte == 0 && ev[i].ack;
    const bool after_stop = i == 0 || ev[i - 1].kind == sim::BusEvent::Kind::Stop;
    if (write_start && after_stop && ev[i + 1].kind == sim::BusEvent::Kind::Write) {
      out.emplace_back(ev[i].time, ev[i + 1].byte);
    }
  }
  return out;
}

struct BusyCase {
  int window_ms;  // the line is held from 1 ms before a transfer begins, this long
  size_t lost;    // transfers given up (HAL_BUSY after 25 ms each)
};

class BusyTimeOut : public testing::TestWithParam<BusyCase> {};

TEST_P(BusyTimeOut, EachAttemptWaitsTwentyFiveMillisecondsThenGivesUp) {
  REQUIRE_IMAGE();
  // The free-running board: the first transfer after the 100 ms delay that
  // ends the first report after 1 s.
  auto ref_cfg = config("still", 0, 1.6);
  TraceText ref;
  ref_cfg.observe.bus = ref.sink();
  Machine ref_m(ref_cfg);
  ASSERT_TRUE(run::limit_reached(ref_m.run().kind));
  const auto ref_tx = transactions(ref.events);
  size_t k = 1;
  auto after_delay = [&](size_t i) {
    return ref_tx[i].first > sim::kNsPerS && ref_tx[i].first - ref_tx[i - 1].first > 80 * sim::kNsPerMs;
  };
  while (k < ref_tx.size() && !after_delay(k)) ++k;
  ASSERT_LT(k + 3, ref_tx.size());
  const sim::Nanos t1 = ref_tx[k].first;

  const BusyCase &c = GetParam();
  auto cfg = config("still", 0, 1.6);
  char fault[64];
  std::snprintf(fault, sizeof fault, "bus-busy=%.6f:%.6f", static_cast<double>(t1 - sim::kNsPerMs) / 1e9,
                c.window_ms / 1e3);
  emu_test::add_fault(cfg, fault);
  TraceText trace;
  cfg.observe.bus = trace.sink();
  Machine m(cfg);
  ASSERT_TRUE(run::limit_reached(m.run().kind));
  const auto tx = transactions(trace.events);
  // Up to the window both runs are the same.
  ASSERT_GE(tx.size(), k + 1);
  for (size_t i = 0; i < k; ++i) ASSERT_EQ(tx[i], ref_tx[i]) << "transaction " << i;
  // The first transfer after the window is the one `lost` places further on.
  EXPECT_EQ(tx[k].second, ref_tx[k + c.lost].second) << "window " << c.window_ms << " ms";
  EXPECT_GE(tx[k].first, t1 - sim::kNsPerMs + static_cast<sim::Nanos>(c.window_ms) * sim::kNsPerMs);
  EXPECT_LT(tx[k].first, t1 + static_cast<sim::Nanos>(c.window_ms + 1) * sim::kNsPerMs);
}

INSTANTIATE_TEST_SUITE_P(Windows, BusyTimeOut, testing::Values(BusyCase{20, 0}, BusyCase{30, 1}, BusyCase{55, 2}),
                         [](const testing::TestParamInfo<BusyCase> &p) {
                           return std::to_string(p.param.window_ms) + "ms";
                         });

// A bus error on the data byte of a read: the targets left the transfer at the
// misplaced condition and the byte came from nobody (0xFF). The driver ends
// the call at once without taking the byte, so the register reads as the
// driver's failure value, 0, and resets the interface (BERR gone). Seen in
// the accelerometer's Z average of that cycle: one sample lost its high byte.
TEST(EmulatedFirmware, BusErrorOnAReadByteGivesTheDriverNoByte) {
  REQUIRE_IMAGE();
  constexpr double kSeconds = 3.0;
  constexpr uint8_t kAccelZHigh = 0x31;
  auto ref_cfg = config("still", 0, kSeconds);
  TraceText ref_trace;
  ref_cfg.observe.bus = ref_trace.sink();
  Machine ref(ref_cfg);
  ASSERT_TRUE(run::limit_reached(ref.run().kind));
  // The first read of ACCEL_ZOUT_H after 2 s: write of the register, read address, the byte.
  const auto &ev = ref_trace.events;
  size_t at = 0;
  for (size_t i = 2; i < ev.size() && at == 0; ++i) {
    if (ev[i].kind == sim::BusEvent::Kind::Read && ev[i].addr7 == 0x68 && ev[i].time > 2 * sim::kNsPerS &&
        ev[i - 1].kind == sim::BusEvent::Kind::Start && ev[i - 2].kind == sim::BusEvent::Kind::Write &&
        ev[i - 2].byte == kAccelZHigh) {
      at = i;
    }
  }
  ASSERT_NE(at, 0u);
  const sim::Nanos read_address = ev[at - 1].time, byte_end = ev[at].time;
  const uint8_t high = ev[at].byte;
  const auto report = static_cast<size_t>(
      std::upper_bound(ref.report_ends().begin(), ref.report_ends().end(), byte_end) - ref.report_ends().begin());
  ASSERT_LT(report, ref.report_ends().size());

  auto cfg = config("still", 0, kSeconds);
  cfg.board.faults.berr_at = read_address + 1;  // the first bus event after the read address: its byte
  TraceText trace;
  cfg.observe.bus = trace.sink();
  Machine m(cfg);
  ASSERT_TRUE(run::limit_reached(m.run().kind));
  const auto upset = std::find_if(trace.events.begin(), trace.events.end(),
                                  [](const auto &e) { return e.kind == sim::BusEvent::Kind::Upset; });
  ASSERT_NE(upset, trace.events.end());
  EXPECT_EQ(upset->time, byte_end);
  uint32_t sr1 = 0;
  ASSERT_TRUE(m.i2c1().peek(stm32::I2C_SR1_OFFSET, sr1, m.now()));
  EXPECT_EQ(sr1 & stm32::I2C_SR1_BERR, 0u) << "the interface was not reset";

  const auto z_of = [](const std::string &console, size_t n) {
    const auto reports = emu_test::split_reports(console);
    EXPECT_LT(n, reports.size());
    if (n >= reports.size()) return 0L;
    const std::string &r = reports[n];
    const size_t z = r.find("Z: ", r.find("Acceleration"));
    return std::stol(r.substr(z + 3));
  };
  // The sample's high byte 0 instead of `high`: the average of eight drops by high * 256 / 8.
  EXPECT_EQ(z_of(ref.console(), report) - z_of(m.console(), report), long{high} * 32)
      << "high byte read " << static_cast<int>(high);
}

// The acknowledged read addresses of a trace, each checked to be followed by
// exactly one byte read (the firmware reads one byte at a time).
size_t one_byte_reads(const std::vector<sim::BusEvent> &events) {
  size_t reads_checked = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const auto &e = events[i];
    if (e.kind != sim::BusEvent::Kind::Start || e.byte != 1 || !e.ack) continue;
    size_t bytes = 0;
    for (size_t j = i + 1; j < events.size() && events[j].kind == sim::BusEvent::Kind::Read; ++j) ++bytes;
    EXPECT_EQ(bytes, 1u) << "read at " << e.time;
    ++reads_checked;
  }
  return reads_checked;
}

// Each one-byte read sets its STOP within the byte (the EV6_3 window): the
// wire shows exactly one byte read between the read address and the STOP.
TEST(EmulatedFirmware, EveryOneByteReadReadsOneByte) {
  REQUIRE_IMAGE();
  auto cfg = config("tumble", 5);
  TraceText trace;
  cfg.observe.bus = trace.sink();
  Machine m(cfg);
  ASSERT_TRUE(run::limit_reached(m.run().kind));
  EXPECT_GT(one_byte_reads(trace.events), 100u);
}

// An interrupt of one and a half bytes' time comes at every read of SR2 that
// clears ADDR for a read. The driver keeps interrupts masked from there to
// its STOP, so the interrupt runs after the STOP is set and every read still
// reads one byte; unmasked, the STOP would come after the byte and the
// receiver would take a second one.
TEST(EmulatedFirmware, AnInterruptAtTheOneByteWindowComesAfterTheStop) {
  REQUIRE_IMAGE();
  auto cfg = config("tumble", 3);
  emu::TestHooks hooks;
  hooks.interrupt_at_reception = sim::I2cTiming::from_clock(36'000'000u, 2 * 180, 36).byte() * 3 / 2;
  TraceText trace;
  cfg.observe.bus = trace.sink();
  Machine m(cfg, hooks);
  ASSERT_TRUE(run::limit_reached(m.run().kind));
  const size_t reads = one_byte_reads(trace.events);
  EXPECT_GT(reads, 100u);
  EXPECT_EQ(m.reception_interrupts(), reads) << "an interrupt at every read";
  EXPECT_EQ(m.console().rfind(kBothFound, 0), 0u);
}

// The deepest stack use stays under 900 of the 1,024 bytes, with a margin for
// the tick interrupt's frame, on every built-in scenario and with every fault.
TEST(EmulatedFirmware, StackStaysUnder900BytesOnEveryScenarioAndFault) {
  REQUIRE_IMAGE();
  constexpr uint32_t kStackLimit = 900;
  struct Run {
    std::string scenario;
    std::string fault;
  };
  std::vector<Run> runs;
  for (const std::string &name : sim::builtin_scenario_names()) {
    runs.push_back({name, ""});
  }
  for (const std::string &fault : test_support::every_fault_value()) {
    runs.push_back({"tumble", fault});
  }
  for (const Run &run : runs) {
    emu::MachineConfig cfg = config(run.scenario, 15, 6.0);
    if (!run.fault.empty()) {
      emu_test::add_fault(cfg, run.fault);
    }
    Machine m(cfg);
    const emu::StopInfo stop = m.run();
    const std::string what = run.scenario + " " + run.fault;
    EXPECT_TRUE(run::limit_reached(stop.kind) || stop.kind == StopKind::ErrorStop) << what << ": " << stop.message;
    EXPECT_LT(m.stack_high_water(), kStackLimit) << what;
    EXPECT_GT(m.stack_lowest(), m.statics_end()) << what;
    EXPECT_GT(m.stack_high_water(), 64u) << what;  // the measurement sees the stack at all
  }
}

TEST(EmulatedFirmware, MissingImageIsAClearError) {
  emu::MachineConfig cfg = config();
  cfg.elf_path = "no-such-dir/Korvel.elf";
  try {
    Machine m(cfg);
    FAIL() << "no error for a missing image";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("no-such-dir/Korvel.elf"), std::string::npos) << e.what();
  }
}

}  // namespace

namespace {

// The profile's counts add up to what the machine executed, cycles with the
// flash wait states included, and the filter step is one call per report.
TEST(EmulatedFirmware, ProfileCountsInstructionsCyclesAndCallsPerFunction) {
  REQUIRE_IMAGE();
  emu::MachineConfig cfg = config("still", 8);
  cfg.profile = true;
  Machine m(cfg);
  ASSERT_TRUE(run::limit_reached(m.run().kind));
  uint64_t instructions = 0;
  uint64_t cycles = 0;
  for (const emu::ProfileEntry &e : m.profile()) {
    instructions += e.self;
    cycles += e.self_cycles;
    EXPECT_GE(e.inclusive, e.self) << e.function;
    EXPECT_GE(e.inclusive_cycles, e.self_cycles) << e.function;
    EXPECT_GT(e.self_cycles, e.self) << e.function;  // every block adds its refill
  }
  EXPECT_EQ(instructions, m.instructions());
  EXPECT_EQ(cycles, m.cycles() - m.idle_cycles());
  const auto per = m.profile_per_report();
  const auto filter =
      std::find_if(per.begin(), per.end(), [](const emu::ProfileEntry &e) { return e.function == "imuAHRSupdate"; });
  ASSERT_NE(filter, per.end()) << "the filter step is not a function of the image";
  EXPECT_EQ(filter->calls, 1u);
  // Two flash wait states and the refill per block: well above one cycle per instruction.
  EXPECT_GT(filter->inclusive_cycles, filter->inclusive + filter->inclusive / 4);
  EXPECT_LT(filter->inclusive_cycles, 3 * filter->inclusive);
}

}  // namespace
