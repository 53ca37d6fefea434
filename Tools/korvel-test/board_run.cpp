#include "board_run.h"

#include <algorithm>
#include <deque>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "console_feed.h"
#include "exit_status.h"
#include "emulated_board.h"
#include "host_board.h"
#include "host_run.h"
#include "machine.h"
#include "waveform/pin_waveform.h"
#include "serial_board.h"
#include "source.h"
#include "trace.h"
#include "world.h"

namespace ktest {
namespace {

// The simulated board behind the engine's world steps. A step acts at the
// run's present time: the board's own clock, which the chips follow lazily
// at bus events, is brought up to it first. The world is kept here as well,
// moved with the board's, so that its truth can still be told once the run
// is over and the board gone (a failure found at the end).
class SimWorld final : public WorldControl {
 public:
  explicit SimWorld(const run::Board &runner) : runner_(runner) {}
  void attach(sim::Board &board) {
    board_ = &board;
    world_.emplace(board.world());
  }
  void detach() { board_ = nullptr; }
  std::string fault_now(sim::LiveFault fault, Nanos duration) override {
    board_->advance_to(runner_.now());
    return board_->fault_now(fault, duration);
  }
  void move_world(const sim::WorldMove &move, Nanos over) override {
    const Nanos now = runner_.now();
    board_->advance_to(now);
    board_->move_world(move, over);
    world_->move(now, move, over);
  }
  std::optional<sim::Truth> truth_now() const override {
    if (!world_) return std::nullopt;
    return truth_at(board_ != nullptr ? runner_.now() : end_);
  }
  sim::Truth truth_at(Nanos t) const {
    const sim::Physics p = world_->at(t);
    return sim::Truth{p.roll_deg, p.pitch_deg, p.yaw_deg, p.pressure_pa, p.altitude_m, p.temperature_c};
  }
  void ended_at(Nanos t) { end_ = t; }

 private:
  const run::Board &runner_;
  sim::Board *board_ = nullptr;
  std::optional<sim::World> world_;
  Nanos end_ = 0;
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

// The engine hears of the time at every console byte, and at actions every
// kTick of board time besides: a step due while the console is quiet acts
// within kTick of its time (past kMaxTicks, at the next console byte).
constexpr Nanos kTick = 10 * sim::kNsPerMs;
constexpr Nanos kMaxTicks = 100'000;

// A simulated board (the host build or the emulated board) through the run
// interface: the test's world, its limit of board time, the console and the
// bus observed, and actions at board times: the first hands the engine the
// board and starts the test, the others tell it the time.
void run_simulated(run::Board &runner, const Test &test, uint64_t seed, Engine &engine, ConsoleFeed &feed,
                   SimWorld &world, Recorder &rec) {
  run::Setup s;
  s.board = board_config(test, seed);
  s.limits.time = test.timeout + kPastLimit;
  s.observe.console = [&](char c) {
    rec.byte(c);
    feed.byte(runner.now(), c);
    if (engine.done()) runner.interrupt();
  };
  // The bus is watched only for the artifacts: the engine's steps act at
  // console bytes and at the actions, between two steps of the firmware,
  // never inside a transfer.
  if (rec.on()) s.observe.bus = [&rec](const sim::BusEvent &e) { rec.bus(e); };
  s.actions.push_back(run::Action{0, [&](sim::Board &b) {
                                    world.attach(b);
                                    engine.start(0);
                                    if (engine.done()) runner.interrupt();
                                  }});
  const Nanos ticks = std::min(s.limits.time / kTick, kMaxTicks);
  for (Nanos k = 1; k <= ticks; ++k) {
    const Nanos at = k * kTick;
    s.actions.push_back(run::Action{at, [&engine, &runner, at](sim::Board &) {
                                      engine.time(at);
                                      if (engine.done()) runner.interrupt();
                                    }});
  }
  const run::End end = runner.run(s);
  const Nanos t = runner.now();
  // The board is gone with the run.
  world.detach();
  world.ended_at(t);
  if (run::ended_as_asked(end.reason)) {
    engine.time(t);
    engine.end(t, "ran out of time");
  } else {
    engine.end(t, "stopped: " + end.message + " (status " + std::to_string(run::exit_status(end.reason)) + ")");
  }
}

// A real board through the run interface: console bytes in wall-clock time,
// nothing else. Its steps that need the world were taken out by the engine.
void run_serial(const BoardSetup &setup, Engine &engine, ConsoleFeed &feed, Recorder &rec, int &board_status) {
  serial::Opened opened = serial::open_source(setup.port, setup.baud);
  if (!opened.source) {
    board_status = run::kExitCannotOpen;
    engine.error(0, opened.error);
    return;
  }
  if (!opened.source->timed()) {
    board_status = run::kExitBadInput;
    engine.error(0, "'" + setup.port + "' is not a serial port or terminal: a real board is read as it sends");
    return;
  }
  // What the port holds from before the run is not the test's.
  char buffer[4096];
  while (opened.source->read(buffer, sizeof buffer, 0) > 0) {
  }
  serial::SerialBoard board(std::move(opened.source), 20);
  // Until the console is found in step the test has no limit of its own:
  // finding it may take at most one cycle and a half on a healthy board.
  constexpr Nanos kFindConsole = 10 * sim::kNsPerS;
  run::Setup s;
  s.limits.time = kFindConsole + engine.timeout() + kPastLimit;
  s.observe.console = [&](char c) {
    rec.byte(c);
    feed.byte(board.now(), c);
  };
  board.after_read = [&](std::string_view, Nanos at) {
    if (!engine.started() && at > kFindConsole)
      engine.error(at, "no report and no detection line in " + seconds(kFindConsole) + ": is a board there?");
    engine.time(at);
    if (engine.done()) board.interrupt();
  };
  const run::End end = board.run(s);
  const Nanos t = board.now();
  if (end.reason == run::EndReason::SourceEnded) {
    engine.end(t, "went away (the console ended)");
  } else {
    engine.time(t);
    engine.end(t, "ran out of time");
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
  const bool real = setup.kind == kSerial;
  // The board behind the run interface (a real board is read directly).
  PinRecorder pins;
  std::unique_ptr<run::Board> runner;
  emu::EmulatedBoard *emulated = nullptr;
  if (setup.kind == kHost) {
    host::RunOptions extras;
    extras.keep_console = false;
    extras.keep_marks = false;
    runner = std::make_unique<host::HostBoard>(extras);
  } else if (setup.kind == kEmulator) {
    emu::MachineConfig extras;
    extras.elf_path = setup.elf;
    extras.keep_history = false;
    if (!setup.artifact_folder.empty()) {
      extras.i2c_pins = &pins;
      extras.uart_pins = &pins;
    }
    runner = std::make_unique<emu::EmulatedBoard>(extras);
    emulated = static_cast<emu::EmulatedBoard *>(runner.get());
  }
  std::optional<SimWorld> world;
  if (runner) world.emplace(*runner);
  Engine engine(test, real ? nullptr : &*world);
  std::function<sim::Truth(Nanos)> truth_at;
  if (!real) truth_at = [&world](Nanos t) { return world->truth_at(t); };
  Recorder rec(setup.artifacts);
  ConsoleFeed feed(engine, truth_at);
  feed.on_report = [&rec](const ReportEvent &e) { rec.report(e); };
  try {
    if (real)
      run_serial(setup, engine, feed, rec, out.board_status);
    else
      run_simulated(*runner, test, seed, engine, feed, *world, rec);
  } catch (const emu::ImageError &e) {
    out.board_status = run::kExitBadImage;
    engine.error(0, std::string("the image cannot be loaded: ") + e.what());
  } catch (const std::exception &e) {
    engine.error(engine.finished_at(), std::string("the board cannot run: ") + e.what());
  }
  if (emulated != nullptr && !setup.artifact_folder.empty() &&
      (engine.verdict() == Verdict::Fail || engine.verdict() == Verdict::Error)) {
    const std::string path = setup.artifact_folder + "/last-seconds.vcd";
    try {
      const std::string problem = pins.write(path, emulated->now(), emulated->machine().board().faults());
      if (!problem.empty()) vcd_problem = "artifacts: " + path + ": " + problem;
    } catch (const std::exception &e) {
      vcd_problem = "artifacts: " + path + ": " + e.what();
    }
  }
  out.verdict = engine.verdict();
  out.board_time = engine.finished_at();
  if (out.verdict == Verdict::Fail || out.verdict == Verdict::Error) {
    out.details = failure_details(engine.failure());
    if (out.verdict == Verdict::Error) out.details = {engine.failure().problem};
    out.artifacts = rec.take();
  }
  for (const std::string &d : engine.skipped()) out.details.push_back(d);
  if (!vcd_problem.empty()) out.details.push_back(vcd_problem);
  return out;
}

}  // namespace ktest
