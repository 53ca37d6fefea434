#include "board_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "console_feed.h"
#include "exit_status.h"
#include "host_run.h"
#include "machine.h"
#include "waveform/pin_waveform.h"
#include "source.h"
#include "trace.h"
#include "world.h"

namespace ktest {
namespace {

// The simulated board behind the engine's world steps.
class SimWorld final : public WorldControl {
 public:
  void attach(sim::Board &board) { board_ = &board; }
  std::string fault_now(sim::LiveFault fault, Nanos duration) override { return board_->fault_now(fault, duration); }
  void move_world(const sim::WorldMove &move, Nanos over) override { board_->move_world(move, over); }
  sim::Truth truth_now() const override { return board_->truth(); }
  sim::Truth truth_at(Nanos t) const { return board_->truth_at(t); }

 private:
  sim::Board *board_ = nullptr;
};

// What a failed test leaves behind, kept while it runs.
class Recorder {
 public:
  explicit Recorder(bool on) : on_(on) {
    if (on_)
      out_.reports_csv =
          "begin_s,end_s,true_roll,true_pitch,true_yaw,true_pressure_hpa,true_altitude_m,true_temperature_c,"
          "roll,pitch,yaw,accel_x,accel_y,accel_z,gyro_x,gyro_y,gyro_z,mag_x,mag_y,mag_z,pressure_hpa,"
          "altitude_m,temperature_c\n";
  }
  bool on() const { return on_; }
  void byte(char c) {
    if (on_) out_.console += c;
  }
  void bus(const sim::BusEvent &e) {
    if (on_) out_.bus_trace += sim::format_bus_event(e);
  }
  void report(const ReportEvent &e) {
    if (!on_) return;
    char row[512];
    const console::Report &r = e.report;
    const auto b = static_cast<double>(e.begin) / 1e9, n = static_cast<double>(e.end) / 1e9;
    if (e.truth) {
      const sim::Truth &t = *e.truth;
      std::snprintf(row, sizeof row, "%.6f,%.6f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,", b, n, t.roll_deg, t.pitch_deg,
                    t.yaw_deg, t.pressure_pa / 100.0, t.altitude_m, t.temperature_c);
    } else {
      std::snprintf(row, sizeof row, "%.6f,%.6f,,,,,,,", b, n);
    }
    out_.reports_csv += row;
    std::snprintf(row, sizeof row, "%.2f,%.2f,%.2f,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%.2f,%.2f,%.1f\n", r.roll,
                  r.pitch, r.yaw, r.accel[0], r.accel[1], r.accel[2], r.gyro[0], r.gyro[1], r.gyro[2], r.magn[0],
                  r.magn[1], r.magn[2], r.pressure_hpa, r.altitude_m, r.temperature_c);
    out_.reports_csv += row;
  }
  Artifacts take() { return std::move(out_); }

 private:
  bool on_;
  Artifacts out_;
};

// The emulated board's pins over the last kVcdSeconds, kept so that a failed
// run can draw them; older operations are dropped as the run goes.
class PinRecorder final : public emu::I2cPinEvents, public emu::UartPinEvents {
 public:
  void i2c_start(Nanos begin, Nanos end) override { keep(i2c_, {Op::Start, begin, end, 0, 0, false}); }
  void i2c_byte(Nanos begin, Nanos end, uint8_t byte, bool ack) override {
    keep(i2c_, {Op::Byte, begin, end, byte, 0, ack});
  }
  void i2c_stop(Nanos begin, Nanos end) override { keep(i2c_, {Op::Stop, begin, end, 0, 0, false}); }
  void i2c_release(Nanos at) override { keep(i2c_, {Op::Release, at, at, 0, 0, false}); }
  void i2c_horizon(Nanos) override {}
  void uart_frame(Nanos begin, uint64_t bit_ps, uint16_t data, unsigned data_bits) override {
    keep(uart_, {Op::Frame, begin, bit_ps, data, data_bits, false});
  }
  void uart_horizon(Nanos) override {}

  // The VCD of [end - kVcdSeconds, end]; empty, or why it could not be written.
  std::string write(const std::string &path, Nanos end, const sim::Faults &faults) {
    try {
      std::vector<emu::PinWaveform::Hold> holds;
      if (faults.busy_from != UINT64_MAX) holds.push_back({faults.busy_from, faults.busy_from + faults.busy_for});
      const Nanos from = end > kVcdSeconds ? end - kVcdSeconds : 0;
      emu::PinWaveform wave(path, emu::VcdWriter::Window{from, UINT64_MAX}, holds);
      for (const Entry &e : i2c_) {
        switch (e.op) {
          case Op::Start: wave.i2c_start(e.t, e.u); break;
          case Op::Byte: wave.i2c_byte(e.t, e.u, static_cast<uint8_t>(e.data), e.ack); break;
          case Op::Stop: wave.i2c_stop(e.t, e.u); break;
          default: wave.i2c_release(e.t); break;
        }
      }
      wave.i2c_horizon(end);
      for (const Entry &e : uart_) wave.uart_frame(e.t, e.u, e.data, e.bits);
      wave.uart_horizon(end);
      if (!wave.finish(end)) return wave.error();
    } catch (const std::exception &e) {
      return e.what();
    }
    return {};
  }

 private:
  enum class Op : uint8_t { Start, Byte, Stop, Release, Frame };
  struct Entry {
    Op op;
    Nanos t;
    uint64_t u;  // an operation's end, or a frame's bit time in ps
    uint16_t data;
    unsigned bits;
    bool ack;
  };
  static void keep(std::deque<Entry> &q, const Entry &e) {
    q.push_back(e);
    while (!q.empty() && q.front().t + 2 * kVcdSeconds < e.t) q.pop_front();
  }
  std::deque<Entry> i2c_, uart_;
};

sim::BoardConfig board_config(const Test &test, uint64_t seed) {
  sim::BoardConfig b;
  b.scenario = test.scenario;
  b.seed = seed;
  b.faults = test.faults;
  return b;
}

// The run goes a little past the test's limit, so that the engine hears of
// the limit passing and fails what is still open.
constexpr Nanos kPastLimit = sim::kNsPerMs;

// The engine hears of the time at every console byte and bus event, and at
// actions every kTick of board time besides: a step due during the
// firmware's pause between reports acts within kTick of its time (past
// kMaxTicks, at the next byte or bus event).
constexpr Nanos kTick = 10 * sim::kNsPerMs;
constexpr Nanos kMaxTicks = 100'000;

// The actions that tell the engine the time; one that finds the engine
// done calls stop.
std::vector<run::Action> time_actions(Engine &engine, Nanos until, const std::function<void()> &stop) {
  std::vector<run::Action> actions;
  const Nanos ticks = std::min(until / kTick, kMaxTicks);
  actions.reserve(static_cast<std::size_t>(ticks));
  for (Nanos k = 1; k <= ticks; ++k) {
    const Nanos at = k * kTick;
    actions.push_back(run::Action{at, [&engine, &stop, at](sim::Board &) {
                                    engine.time(at);
                                    if (engine.done()) stop();
                                  }});
  }
  return actions;
}

void run_host(const Test &test, uint64_t seed, Engine &engine, ConsoleFeed &feed, SimWorld &world,
              Recorder &rec) {
  host::RunOptions o;
  o.board = board_config(test, seed);
  o.limits.time = test.timeout + kPastLimit;
  const std::function<void()> stop = [] { host::interrupt(); };
  o.actions = time_actions(engine, o.limits.time, stop);
  o.keep_console = false;
  o.keep_marks = false;
  sim::Board *board = nullptr;
  o.on_start = [&](sim::Board &b) {
    board = &b;
    world.attach(b);
  };
  o.observe.console = [&](char c) {
    rec.byte(c);
    feed.byte(board->now(), c);
    if (engine.done()) host::interrupt();
  };
  // Bus events carry time between console lines: the 100 ms pause of every
  // cycle is the longest stretch without one.
  o.observe.bus = [&](const sim::BusEvent &e) {
    rec.bus(e);
    engine.time(e.time);
    if (engine.done()) host::interrupt();
  };
  const host::RunResult r = host::run(o);
  if (run::ended_as_asked(r.reason)) {
    engine.time(r.sim_time);
    engine.end(r.sim_time, "ran out of time");
  } else {
    engine.end(r.sim_time, std::string("stopped: ") + r.message + " (status " +
                               std::to_string(run::exit_status(r.reason)) + ")");
  }
}

void run_emulator(const Test &test, uint64_t seed, const BoardSetup &setup, Engine &engine, ConsoleFeed &feed,
                  SimWorld &world, Recorder &rec, int &board_status, std::string &vcd_problem) {
  emu::MachineConfig cfg;
  cfg.elf_path = setup.elf;
  cfg.board = board_config(test, seed);
  cfg.limits.time = test.timeout + kPastLimit;
  cfg.keep_history = false;
  emu::Machine *machine = nullptr;
  const std::function<void()> end_run = [&machine] { machine->interrupt(); };
  cfg.actions = time_actions(engine, cfg.limits.time, end_run);
  PinRecorder pins;
  if (!setup.artifact_folder.empty()) {
    cfg.i2c_pins = &pins;
    cfg.uart_pins = &pins;
  }
  cfg.observe.console = [&](char c) {
    rec.byte(c);
    feed.byte(machine->now(), c);
    if (engine.done()) machine->interrupt();
  };
  cfg.observe.bus = [&](const sim::BusEvent &e) {
    rec.bus(e);
    engine.time(e.time);
    if (engine.done()) machine->interrupt();
  };
  std::unique_ptr<emu::Machine> m;
  try {
    m = std::make_unique<emu::Machine>(cfg);
  } catch (const std::exception &e) {
    board_status = run::kExitBadImage;
    engine.error(0, std::string("the image cannot be loaded: ") + e.what());
    return;
  }
  machine = m.get();
  world.attach(m->board());
  const emu::StopInfo stop = m->run();
  if (run::ended_as_asked(stop.kind)) {
    engine.time(m->now());
    engine.end(m->now(), "ran out of time");
  } else {
    engine.end(m->now(), std::string("stopped: ") + stop.message + " (status " +
                             std::to_string(run::exit_status(stop.kind)) + ")");
  }
  if (!setup.artifact_folder.empty() && (engine.verdict() == Verdict::Fail || engine.verdict() == Verdict::Error)) {
    const std::string path = setup.artifact_folder + "/last-seconds.vcd";
    const std::string problem = pins.write(path, m->now(), m->board().faults());
    vcd_problem = problem.empty() ? std::string() : "artifacts: " + path + ": " + problem;
  }
}

void run_serial(const BoardSetup &setup, Engine &engine, ConsoleFeed &feed, Recorder &rec, int &board_status) {
  serial::Opened opened = serial::open_source(setup.port, setup.baud);
  if (!opened.source) {
    board_status = run::kExitCannotOpen;
    engine.error(0, opened.error);
    return;
  }
  serial::Source &source = *opened.source;
  if (!source.timed()) {
    board_status = run::kExitBadInput;
    engine.error(0, "'" + setup.port + "' is not a serial port or terminal: a real board is read as it sends");
    return;
  }
  char buffer[4096];
  // What the port holds from before the run is not the test's.
  while (source.read(buffer, sizeof buffer, 0) > 0) {
  }
  const auto start = std::chrono::steady_clock::now();
  auto now = [&] {
    return static_cast<Nanos>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  };
  // Until the console is found in step the test has no limit of its own:
  // finding it may take at most one cycle and a half on a healthy board.
  constexpr Nanos kFindConsole = 10 * sim::kNsPerS;
  while (!engine.done()) {
    const long n = source.read(buffer, sizeof buffer, 20);
    const Nanos t = now();
    if (n < 0) {
      engine.end(t, "went away (the port closed)");
      return;
    }
    for (long i = 0; i < n; ++i) {
      rec.byte(buffer[i]);
      feed.byte(t, buffer[i]);
    }
    if (!engine.started() && t > kFindConsole) {
      engine.error(t, "no report and no detection line in " + seconds(kFindConsole) + ": is a board there?");
      return;
    }
    engine.time(t);
  }
}

}  // namespace

std::vector<std::string> failure_details(const Failure &f) {
  std::vector<std::string> out;
  if (f.line != 0) out.push_back("line " + std::to_string(f.line) + ": " + f.step);
  if (!f.expected.empty()) out.push_back("expected " + f.expected);
  out.push_back(f.problem + " (at " + seconds(f.at) + ")");
  if (f.last_report)
    out.push_back("last report (" + seconds(f.last_report->end) + "): " + describe(f.last_report->report));
  else
    out.push_back("no report had come");
  if (f.truth) out.push_back("truth at " + seconds(f.at) + ": " + describe(*f.truth));
  return out;
}

Outcome run_test(const Test &test, uint64_t seed, const BoardSetup &setup) {
  Outcome out;
  std::string vcd_problem;
  SimWorld world;
  const bool real = setup.kind == kSerial;
  Engine engine(test, real ? nullptr : &world);
  std::function<sim::Truth(Nanos)> truth_at;
  if (!real) truth_at = [&world](Nanos t) { return world.truth_at(t); };
  Recorder rec(setup.artifacts);
  ConsoleFeed feed(engine, truth_at);
  feed.on_report = [&rec](const ReportEvent &e) { rec.report(e); };
  try {
    switch (setup.kind) {
      case kHost:
        run_host(test, seed, engine, feed, world, rec);
        break;
      case kEmulator:
        run_emulator(test, seed, setup, engine, feed, world, rec, out.board_status, vcd_problem);
        break;
      default:
        run_serial(setup, engine, feed, rec, out.board_status);
        break;
    }
  } catch (const std::exception &e) {
    engine.error(engine.finished_at(), std::string("the board cannot run: ") + e.what());
  }
  out.verdict = engine.verdict();
  out.board_time = engine.finished_at();
  if (out.verdict == Verdict::Fail || out.verdict == Verdict::Error) {
    out.details = failure_details(engine.failure());
    if (out.verdict == Verdict::Error) out.details = {engine.failure().problem};
    out.artifacts = rec.take();
  }
  for (const std::string &s : engine.skipped()) out.details.push_back(s);
  if (!vcd_problem.empty()) out.details.push_back(vcd_problem);
  return out;
}

}  // namespace ktest
