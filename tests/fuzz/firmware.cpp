// Robustness sweep of the firmware: the input decides the board (faults, the
// crystal, the world), what every chip answers, the disturbances on the bus
// and the console, and how many report cycles run. The firmware runs from
// power-on under the address and undefined-behaviour sanitizers, and its
// console text is checked against the exact report format and the ranges of
// its values. A crash, a sanitizer finding, a hang, a malformed or
// out-of-range report, or an error stop with a working crystal is a finding.
//
// Input, front to back:
//   header (8 bytes): run length (1-4 report cycles, or 20-300); two bytes
//     of fault switches; the times the motion and pressure sensors go away
//     and the busy window's start (each x 50 ms) and length (x 2 ms); the
//     scenario and noise seed.
//   chip answers: consumed one bus event at a time. A control byte with bit 7
//     set keeps the model's answer; with bit 7 clear, a START or written byte
//     is acknowledged as bit 0 says, and a read byte takes the value of the
//     next input byte. Once they run out the models answer.
//   disturbances (from the back): the last byte gives their number (0-15),
//     the 4-byte records before it each a kind (line held low at a transfer,
//     clock stretched at a bus byte, console stalled at a byte), the number
//     of the occasion it hits (16 bits) and its size.
//
// Every run starts from the firmware's power-on state (the host resets its
// statics), so a finding reproduces from its input alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_run.h"
#include "report_check.h"
#include "world.h"

namespace {

using sim::Nanos;
constexpr Nanos kMs = sim::kNsPerMs;

// The console's per-byte time-out is 65.535 s: a stall beyond it loses the byte.
constexpr Nanos kLosingStall = 66 * sim::kNsPerS;

[[noreturn]] void finding(const std::string &what, const std::string &console) {
  std::fprintf(stderr, "firmware finding: %s\n--- console (%zu bytes) ---\n%s\n---\n", what.c_str(), console.size(),
               console.c_str());
  std::abort();
}

struct Header {
  uint8_t length = 2, faults_lo = 0, faults_hi = 0, icm_gone = 0, bmp_gone = 0, busy_from = 0, busy_for = 0, world = 0;
};
constexpr size_t kHeaderSize = 8;

// Report cycles: mostly a few, sometimes some hundreds (state built over many
// cycles: averages, the filter, the magnetometer's sequence).
uint64_t cycles_of(uint8_t b) { return b < 248 ? 1u + b % 4u : 20u + (b - 248u) * 40u; }

sim::BoardConfig board_of(const Header &h) {
  sim::BoardConfig cfg;
  const std::vector<std::string> worlds = sim::builtin_scenario_names();
  cfg.scenario = worlds[(h.world & 7u) % worlds.size()];
  cfg.seed = 1u + (h.world >> 3);
  sim::Faults &f = cfg.faults;
  const unsigned bits = static_cast<unsigned>(h.faults_lo | (h.faults_hi << 8));
  auto on = [bits](unsigned n) { return (bits >> n & 1u) != 0; };
  f.icm_absent = on(0);
  f.bmp_absent = on(1);
  f.mag_absent = on(2);
  f.mag_never_ready = on(3);
  f.mag_strict_protection = on(4);
  f.icm_wrong_id = on(5);
  f.bmp_wrong_id = on(6);
  f.mag_wrong_id = on(7);
  f.bmp_bad_calibration = on(8);
  f.aux_master_at_gyro_rate = on(9);
  f.hse_fails = on(10);
  f.uart_stuck = on(11);
  f.filter_busy = on(15);
  f.worst_parts = on(5) && on(9);  // no bit left: two rarely set together
  if (on(12)) f.icm_gone_at = h.icm_gone * 50 * kMs;
  if (on(13)) f.bmp_gone_at = h.bmp_gone * 50 * kMs;
  if (on(14)) {
    f.busy_from = h.busy_from * 50 * kMs;
    f.busy_for = h.busy_for * 2 * kMs;
  }
  return cfg;
}

class Answers {
 public:
  Answers(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  void operator()(sim::BusEvent &e) {
    if (pos_ >= size_) return;
    uint8_t control = data_[pos_++];
    if ((control & 0x80u) != 0) return;
    switch (e.kind) {
      case sim::BusEvent::Kind::Start:
      case sim::BusEvent::Kind::Write: e.ack = (control & 1u) != 0; break;
      case sim::BusEvent::Kind::Read:
        if (pos_ < size_) e.byte = data_[pos_++];
        break;
      default: break;
    }
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

enum class Kind : uint8_t { BusHold, ClockStretch, ConsoleStall };

struct Disturbance {
  Kind kind;
  uint32_t occasion;
  Nanos size;
};

Nanos size_of(Kind kind, uint8_t m) {
  switch (kind) {
    // Up to 64 ms: both sides of the 25 ms wait for a free bus.
    case Kind::BusHold: return m * 250 * sim::kNsPerUs;
    // Up to 2 s: both sides of the 100 ms write and 1000 ms read time-outs.
    case Kind::ClockStretch: return m < 128 ? m * kMs : (m - 127u) * 16u * kMs;
    // Short stalls delay a byte; the longest (a minute of ticks to wait out) lose it.
    case Kind::ConsoleStall: return m < 248 ? m * kMs : kLosingStall;
  }
  return 0;
}

// One kind of occasion counted as the HAL meets it, and what hits it.
class Occasions {
 public:
  void add(uint32_t occasion, Nanos size) { hits_.push_back({occasion, size}); }
  void sort() {
    std::sort(hits_.begin(), hits_.end(), [](const Hit &a, const Hit &b) { return a.n < b.n; });
  }
  Nanos next() {
    Nanos total = 0;
    while (pos_ < hits_.size() && hits_[pos_].n == count_) total += hits_[pos_++].size;
    ++count_;
    return total;
  }
  Nanos total() const {
    Nanos t = 0;
    for (const Hit &h : hits_) t += h.size;
    return t;
  }

 private:
  struct Hit {
    uint32_t n;
    Nanos size;
  };
  std::vector<Hit> hits_;
  size_t pos_ = 0;
  uint32_t count_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Header h;
  if (size >= kHeaderSize) {
    h = Header{data[0], data[1], data[2], data[3], data[4], data[5], data[6], data[7]};
    data += kHeaderSize;
    size -= kHeaderSize;
  } else {
    size = 0;
  }

  // Disturbances from the back.
  Occasions holds, stretches, stalls;
  if (size > 0) {
    size_t records = data[size - 1] % 16u;
    --size;
    records = std::min(records, size / 4);
    for (size_t i = 0; i < records; ++i) {
      const uint8_t *r = data + size - 4 * (i + 1);
      const Kind kind = static_cast<Kind>(r[0] % 3u);
      const uint32_t occasion = static_cast<uint32_t>(r[1] | (r[2] << 8));
      Occasions &o = kind == Kind::BusHold ? holds : kind == Kind::ClockStretch ? stretches : stalls;
      o.add(occasion, size_of(kind, r[3]));
    }
    size -= 4 * records;
  }
  holds.sort();
  stretches.sort();
  stalls.sort();

  host::RunOptions o;
  o.board = board_of(h);
  const uint64_t cycles = cycles_of(h.length);
  // The run ends after its last report. Not through the report limit: a run with
  // a report limit also ends when no report completes for a minute, before a
  // console byte's 65.535 s time-out could be seen.
  uint64_t reported = 0;
  o.observe.report = [&reported, cycles](const run::ReportMark &) {
    if (++reported == cycles) host::interrupt();
  };
  // A cycle takes a report period (console::kStillReportPeriodS), up to 1.4 s on a busy bus; the disturbances add their own.
  o.limits.time = (cycles + 1) * 2 * sim::kNsPerS + holds.total() + stretches.total() + stalls.total();
  o.keep_console = true;
  Answers answers(data, size);
  o.observe.answer = [&answers](sim::BusEvent &e) { answers(e); };
  o.bus_hold = [&holds] { return holds.next(); };
  o.clock_stretch = [&stretches] { return stretches.next(); };

  // A console byte is lost when the transmitter stays full past the time-out:
  // an attempt (a stall asked) not followed by the byte on the line.
  std::vector<size_t> lost;
  size_t sent = 0;
  bool attempt_pending = false;
  o.console_stall = [&] {
    if (attempt_pending) lost.push_back(sent);
    attempt_pending = true;
    return stalls.next();
  };
  o.observe.console = [&](char) {
    attempt_pending = false;
    ++sent;
  };

  const host::RunResult r = host::run(o);

  if (o.board.faults.hse_fails) {
    // No clock: the firmware's error stop, before a byte on the console.
    if (r.reason != run::EndReason::ErrorStop) finding("the crystal failed but no error stop", r.console);
    if (!r.console.empty()) finding("console output without a clock", r.console);
    return 0;
  }
  if (r.reason == run::EndReason::ErrorStop) finding("error stop: " + r.message, r.console);

  const report_check::Result check = report_check::check_console(r.console, lost);
  if (!check.error.empty()) finding("report: " + check.error, r.console);
  if (lost.empty() && !o.board.faults.uart_stuck) {
    // The host's count of reports agrees with the text's.
    if (check.reports != r.reports)
      finding("reports counted " + std::to_string(r.reports) + ", read " + std::to_string(check.reports), r.console);
    if (r.reason == run::EndReason::Interrupted && r.reports != cycles)
      finding("run ended off its last report", r.console);
  }
  return 0;
}
