// The emulated board's pins as a logic analyser sees them (korvel-emu --vcd),
// read back by sigrok's own decoders: the I2C decoder finds exactly the bus
// trace of the same run, the UART decoder exactly the console bytes, and the
// edges keep the bit times the I2C1 and USART2 registers give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "child_process.h"
#include "emu_fixture.h"
#include "sigrok_decode.h"
#include "waveform/pin_waveform.h"

namespace {

using capture::I2cWireEvent;

std::string temp(const std::string &name) {
  return testing::TempDir() + "korvel_wave_" + std::to_string(::getpid()) + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name;
}

struct EmuRun {
  int status = -1;
  std::string out, err;
};

EmuRun run_emu(std::vector<std::string> args) {
  args.insert(args.begin(), {KORVEL_EMU, emu_test::image_path(), "--fast", "--quiet"});
  EmuRun r;
  const capture::ChildResult c = capture::run_child(args, [&r](const std::string &line) {
    r.out += line + "\n";
    return true;
  });
  r.status = c.status;
  r.err = c.err;
  return r;
}

// The trace's lines as wire events: a START while a transfer is open is a
// repeated START; a transfer that gave up on a busy bus put nothing on the
// wire. The board's hold on SDA of an idle bus is a START and, at its end, a
// STOP with no bit between: a void message, which NXP's I2C-bus manual
// (UM10204, 3.1.10) calls illegal; sigrok's decoder reports its START, not
// its STOP, and reads the next START as part of the same transfer.
std::vector<I2cWireEvent> trace_events(const std::string &path) {
  std::ifstream in(path);
  std::vector<I2cWireEvent> out;
  bool open = false, void_message = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    double t = 0;
    std::string kind, addr, third, fourth;
    f >> t >> kind >> addr >> third >> fourth;
    I2cWireEvent e;
    if (kind == "start") {
      e.kind = open ? I2cWireEvent::Kind::RepeatedStart : I2cWireEvent::Kind::Start;
      if (!std::exchange(void_message, false)) out.push_back(e);
      open = true;
      e.kind = I2cWireEvent::Kind::Address;
      e.value = static_cast<uint8_t>(std::stoul(addr, nullptr, 16));
      e.read = third == "R";
      e.ack = fourth == "ack";
    } else if (kind == "write" || kind == "read") {
      e.kind = I2cWireEvent::Kind::Data;
      e.value = static_cast<uint8_t>(std::stoul(third, nullptr, 16));
      e.read = kind == "read";
      e.ack = fourth == "ack";
    } else if (kind == "sda") {
      if (addr != "held") {
        void_message = true;
        continue;
      }
      e.kind = I2cWireEvent::Kind::Start;
    } else if (kind == "stop") {
      e.kind = I2cWireEvent::Kind::Stop;
      open = false;
    } else {
      continue;  // busy: the START never went out
    }
    out.push_back(e);
  }
  return out;
}

std::string show(const I2cWireEvent &e) {
  switch (e.kind) {
    case I2cWireEvent::Kind::Start: return "START";
    case I2cWireEvent::Kind::RepeatedStart: return "rSTART";
    case I2cWireEvent::Kind::Stop: return "STOP";
    default: break;
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s %02X %s %s", e.kind == I2cWireEvent::Kind::Address ? "addr" : "data", e.value,
                e.read ? "R" : "W", e.ack ? "ACK" : "NACK");
  return buf;
}

// Both sides' events around the first place where they differ, or "".
std::string first_difference(const std::vector<I2cWireEvent> &want, const std::vector<I2cWireEvent> &got) {
  size_t i = 0;
  auto same = [](I2cWireEvent a, I2cWireEvent b) {
    a.sample = b.sample = 0;
    return a == b;
  };
  while (i < want.size() && i < got.size() && same(want[i], got[i])) ++i;
  if (i == want.size() && i == got.size()) return {};
  std::string s = "first difference at event " + std::to_string(i) + " of " + std::to_string(want.size()) +
                  " (trace) / " + std::to_string(got.size()) + " (decoder)\n";
  for (size_t k = i >= 3 ? i - 3 : 0; k < i + 3; ++k) {
    s += "  " + std::to_string(k) + ": " + (k < want.size() ? show(want[k]) : "-") + "  |  " +
         (k < got.size() ? show(got[k]) : "-") + "\n";
  }
  return s;
}

TEST(PinWaveform, SigrokI2cDecoderReadsExactlyTheBusTrace) {
  REQUIRE_IMAGE();
  struct Case {
    const char *name;
    std::vector<std::string> args;
  };
  // bus-busy: SDA held low from 1.0 s for 60 ms, a window that opens between
  // two transfers and makes the firmware give up on several.
  const Case cases[] = {
      {"still", {"--cycles", "4"}},
      {"icm_absent", {"--cycles", "2", "--fault", "icm-absent"}},
      {"bmp_gone", {"--cycles", "6", "--fault", "bmp-gone=0.5"}},
      {"bus_busy", {"--seconds", "1.3", "--fault", "bus-busy=1.0:0.06"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string vcd = temp(std::string(c.name) + ".vcd"), trace = temp(std::string(c.name) + ".trace");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--vcd", vcd, "--trace", trace, "--no-console"});
    const EmuRun r = run_emu(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const capture::DecodedCapture d = capture::decode_capture(vcd, {});
    EXPECT_TRUE(d.problems.empty()) << d.problems.front();
    const std::vector<I2cWireEvent> want = trace_events(trace);
    ASSERT_GT(want.size(), 100u);
    EXPECT_EQ(first_difference(want, d.i2c), "");
  }
}

TEST(PinWaveform, SigrokUartDecoderReadsExactlyTheConsole) {
  REQUIRE_IMAGE();
  const std::string vcd = temp("console.vcd");
  const EmuRun r = run_emu({"--cycles", "3", "--vcd", vcd});
  ASSERT_EQ(r.status, 0) << r.err;
  const capture::DecodedCapture d = capture::decode_capture(vcd, {});
  ASSERT_TRUE(d.has_tx);
  ASSERT_GT(r.out.size(), 900u);
  EXPECT_TRUE(d.tx == r.out) << "decoded " << d.tx.size() << " bytes, console " << r.out.size();
}

// The VCD's edges per signal: (time in ns, level).
std::map<char, std::vector<std::pair<uint64_t, bool>>> read_edges(const std::string &path) {
  std::ifstream in(path);
  std::map<char, std::vector<std::pair<uint64_t, bool>>> edges;
  std::string line;
  uint64_t t = 0;
  bool body = false;
  while (std::getline(in, line)) {
    if (line == "$enddefinitions $end") body = true;
    if (!body || line.empty()) continue;
    if (line[0] == '#') t = std::stoull(line.substr(1));
    else if ((line[0] == '0' || line[0] == '1') && line.size() == 2) edges[line[1]].emplace_back(t, line[0] == '1');
  }
  return edges;
}

TEST(PinWaveform, BitTimesFollowTheConfiguredRegisters) {
  REQUIRE_IMAGE();
  const std::string vcd = temp("timing.vcd");
  emu::MachineConfig cfg = emu_test::config("still", 2);
  emu::PinWaveform pins(vcd, {}, {});
  cfg.i2c_pins = &pins;
  cfg.uart_pins = &pins;
  emu::Machine m(cfg);
  ASSERT_TRUE(run::limit_reached(m.run().kind));
  ASSERT_TRUE(pins.finish(m.now())) << pins.error();

  const double pclk1 = m.rcc().pclk1_hz();
  const double ccr = m.i2c1().ccr() & 0xFFFu, trise = m.i2c1().trise();
  ASSERT_EQ(m.i2c1().ccr() & 0x8000u, 0u) << "standard mode expected";
  // Standard mode: SCL high and low for CCR PCLK1 cycles each; the rise time,
  // at most TRISE - 1 cycles, may stretch the high time.
  const double fastest = 2 * ccr / pclk1 * 1e9, slowest = (2 * ccr + trise - 1) / pclk1 * 1e9;
  const double bit = m.usart2().brr() / pclk1 * 1e9;  // USARTDIV x 16 PCLK1 cycles per bit
  std::printf(
      "SCL: CCR %.0f at PCLK1 %.0f MHz: period %.0f to %.0f ns (%.1f to %.1f kHz); TX: BRR 0x%X: bit %.1f ns "
      "(%.1f baud)\n",
      ccr, pclk1 / 1e6, fastest, slowest, 1e6 / fastest, 1e6 / slowest, m.usart2().brr(), bit, 1e9 / bit);

  auto edges = read_edges(vcd);
  const auto &scl = edges['!'], &tx = edges['#'];
  ASSERT_GT(scl.size(), 1000u);
  ASSERT_GT(tx.size(), 1000u);
  // SCL periods inside a byte: rising edge to rising edge of two clock
  // pulses of the same byte (a pulse in which SDA moves is a START or STOP;
  // between bytes the master stretches SCL low while the firmware works).
  std::vector<std::tuple<uint64_t, char, bool>> both;
  for (char code : {'!', '"'})
    for (const auto &e : edges[code]) both.emplace_back(e.first, code, e.second);
  std::stable_sort(both.begin(), both.end(),
                   [](const auto &a, const auto &b) { return std::get<0>(a) < std::get<0>(b); });
  size_t periods = 0, bit_in_byte = 0;
  double shortest = 1e18, longest = 0;
  bool high = true, condition = false;
  uint64_t rise = 0, last_rise = 0;
  for (const auto &[t, code, level] : both) {
    if (code == '"') {
      if (high) condition = true, bit_in_byte = 0;
      continue;
    }
    high = level;
    if (level) {
      rise = t;
      condition = false;
    } else if (!condition) {
      if (bit_in_byte % 9 != 0) {
        const double p = static_cast<double>(rise - last_rise);
        ++periods;
        shortest = std::min(shortest, p);
        longest = std::max(longest, p);
      }
      last_rise = rise;
      ++bit_in_byte;
    }
  }
  std::printf("SCL measured over %zu periods: %.0f to %.0f ns\n", periods, shortest, longest);
  EXPECT_GT(periods, 3000u);
  EXPECT_GE(shortest, fastest - 1);
  EXPECT_LE(longest, slowest + 1);
  // Every TX edge lies a whole number of bit times after the frame's start
  // edge (to the nanosecond), frames one after another.
  uint64_t frame_start = tx.front().first;
  size_t checked = 0;
  double worst = 0;
  for (size_t i = 1; i < tx.size(); ++i) {
    const double since = static_cast<double>(tx[i].first - frame_start);
    const double bits = std::round(since / bit);
    if (!tx[i].second && bits >= 10) {  // a new start bit
      frame_start = tx[i].first;
      continue;
    }
    worst = std::max(worst, std::abs(since - bits * bit));
    ++checked;
  }
  std::printf("TX measured over %zu edges: at most %.2f ns off the bit grid\n", checked, worst);
  EXPECT_GT(checked, 1000u);
  EXPECT_LE(worst, 1.0);
}

TEST(PinWaveform, WindowAndWriteErrors) {
  REQUIRE_IMAGE();
  const std::string full = temp("full.vcd"), part = temp("window.vcd");
  ASSERT_EQ(run_emu({"--seconds", "1.5", "--no-console", "--vcd", full}).status, 0);
  const EmuRun r =
      run_emu({"--seconds", "1.5", "--no-console", "--vcd", part, "--vcd-from", "1", "--vcd-seconds", "0.2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto edges = read_edges(part);
  uint64_t first = UINT64_MAX, last = 0;
  for (const auto &[code, list] : edges)
    for (const auto &e : list) first = std::min(first, e.first), last = std::max(last, e.first);
  EXPECT_GE(first, 1'000'000'000u);
  EXPECT_LE(last, 1'200'000'000u);
  // The window holds exactly the full dump's edges inside it.
  auto all = read_edges(full);
  for (char code : {'!', '"', '#'}) {
    std::vector<std::pair<uint64_t, bool>> inside;
    for (const auto &e : all[code])
      if (e.first > 1'000'000'000u && e.first <= 1'200'000'000u) inside.push_back(e);
    std::vector<std::pair<uint64_t, bool>> got;
    for (const auto &e : edges[code])
      if (e.first > 1'000'000'000u) got.push_back(e);
    EXPECT_EQ(got, inside) << code;
  }

  EmuRun bad = run_emu({"--cycles", "1", "--vcd", "/dev/full"});
  EXPECT_EQ(bad.status, 5);  // a failed write
  EXPECT_NE(bad.err.find("cannot write the waveform file '/dev/full'"), std::string::npos) << bad.err;
  bad = run_emu({"--cycles", "1", "--vcd", temp("no-such-dir/w.vcd")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("cannot write the waveform file"), std::string::npos) << bad.err;
  bad = run_emu({"--cycles", "1", "--vcd-seconds", "1"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--vcd-seconds requires --vcd"), std::string::npos) << bad.err;
}

}  // namespace
