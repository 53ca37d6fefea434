// korvel-sim: the Korvel firmware on the simulated board, from the command line.
// Every output is opened before the run and every write is checked; rows of
// --csv and --plot are written as the reports complete, so memory stays flat
// however long the run.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "bus_recording.h"
#include "child_process.h"
#include "host_run.h"
#include "options.h"
#include "outputs.h"
#include "plot.h"
#include "report_rows.h"
#include "sigrok_decode.h"
#include "trace.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void on_signal(int) {
  g_interrupted = 1;
  host::interrupt();
  capture::interrupt_children();  // a capture being decoded: its decoders end
}

std::string csv_row(uint64_t n, const run::ReportMark &mark, const console::Report &r) {
  const sim::Truth &t = *mark.truth;  // the host build knows the world
  char line[384];
  std::snprintf(line, sizeof line, "%llu,%.6f,%.4f,%.4f,%.4f,%.2f,%.3f,%.3f,%.2f,%.2f,%.2f,%.2f,%.2f,%.1f\n",
                static_cast<unsigned long long>(n), static_cast<double>(mark.start) / 1e9, t.roll_deg, t.pitch_deg,
                t.yaw_deg, t.pressure_pa, t.altitude_m, t.temperature_c, r.roll, r.pitch, r.yaw, r.pressure_hpa,
                r.altitude_m, r.temperature_c);
  return line;
}

constexpr char kCsvHeader[] =
    "report,time_s,true_roll_deg,true_pitch_deg,true_yaw_deg,true_pressure_pa,true_altitude_m,"
    "true_temperature_c,roll_deg,pitch_deg,yaw_deg,pressure_hpa,altitude_m,temperature_c\n";

// The first output that failed ends the run; it is reported after it.
struct Failure {
  std::string problem;
  void note(const std::string &what) {
    if (problem.empty()) problem = what;
    host::interrupt();
  }
  void note(const cli::Output &o) { note(o.problem()); }
};

}  // namespace

int main(int argc, char **argv) {
  cli::ensure_standard_descriptors();
  korvel_sim::Options opt;
  const cli::Outcome parsed_args = korvel_sim::parse_options(std::vector<std::string>(argv + 1, argv + argc), opt);
  if (const auto status = cli::end_of_parse(parsed_args, "korvel-sim")) return *status;

  host::RunOptions setup;
  setup.board = opt.board;
  setup.limits.reports = opt.cycles;
  setup.limits.time = opt.max_time;
  setup.limits.pace = !opt.fast;
  setup.keep_console = false;
  setup.keep_marks = false;
  // What the firmware did that the chips would not honour: a warning on
  // standard error as it happens, as korvel-emu shows it.
  setup.on_start = [](sim::Board &board) { board.diagnostics().show_on_stderr("korvel-sim"); };

  // A bad scenario or an output that cannot be written costs nothing: both
  // are found before the run.
  cli::Output out = cli::Output::standard_output(), csv, trace;
  std::unique_ptr<korvel_sim::PlotSpool> plot;
  std::unique_ptr<pty_console::PtyConsole> pty;
  std::unique_ptr<capture::ReplayRun> replay;
  sim::BusRecording recording;
  std::unique_ptr<sim::BusReplayer> bus_replay;
  bool plot_file_made = false;
  // From here a stop signal ends the program as it ends a run (status 0),
  // the capture's decoders with it.
  cli::on_stop_signals(on_signal);
  try {
    if (!opt.replay.file.empty()) {
      replay = std::make_unique<capture::ReplayRun>(opt.replay);
      setup.observe.answer = replay->answer_override([] { host::interrupt(); });
      setup.keep_console = true;  // as long as the capture's: compared with its TX after the run
      if (setup.limits.reports == 0 && setup.limits.time == 0 && !setup.limits.pace)
        setup.limits.time = replay->time_bound();
    }
    if (!opt.replay_bus.empty()) {
      recording = sim::BusRecording::load(opt.replay_bus);
      bus_replay = std::make_unique<sim::BusReplayer>(recording);
      sim::BusReplayer *r = bus_replay.get();
      setup.observe.answer = [r](sim::BusEvent &e) { r->answer(e); };
    }
    sim::Board check(setup.board);
    if (!opt.csv.empty()) csv = cli::Output(opt.csv, "CSV");
    if (!opt.trace.empty()) trace = cli::Output(opt.trace, "trace");
    if (!opt.plot.empty()) {
      plot_file_made = access(opt.plot.c_str(), F_OK) != 0;
      cli::Output probe(opt.plot, "plot");
      plot = std::make_unique<korvel_sim::PlotSpool>();
    }
    pty = cli::open_console(opt, "korvel-sim");
  } catch (const capture::DecodeInterrupted &e) {
    std::fprintf(stderr, "korvel-sim: %s\n", e.what());
    return run::kExitOk;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "korvel-sim: %s\n", e.what());
    return run::kExitBadInput;
  }

  Failure failure;
  if (csv.is_open() && !csv.write(kCsvHeader)) failure.note(csv);
  if (trace.is_open()) {
    setup.observe.bus = [&](const sim::BusEvent &e) {
      if (!trace.write(sim::format_bus_event(e))) failure.note(trace);
    };
  }
  korvel_sim::ReportRows rows;
  const bool want_rows = csv.is_open() || plot != nullptr;
  const bool paced = setup.limits.pace;
  setup.observe.console = [&](char c) {
    if (want_rows) rows.console_byte(c);
    if (pty) {
      pty->put(static_cast<uint8_t>(c));
      return;
    }
    // A reader that goes away (korvel-sim | head) ends the run like Ctrl-C.
    if (!out.put(c) || (paced && c == '\n' && !out.flush())) {
      if (out.reader_gone()) host::interrupt();
      else failure.note(out);
    }
  };
  uint64_t reports = 0;
  if (want_rows) {
    setup.observe.report = [&](const run::ReportMark &mark) {
      const std::optional<console::Report> r = rows.complete();
      ++reports;
      if (!r) return;
      if (csv.is_open() && !csv.write(csv_row(reports, mark, *r))) failure.note(csv);
      if (plot && !plot->add(mark, *r)) failure.note("cannot write the temporary data file for gnuplot");
    };
  }

  if (pty && opt.console_wait && !pty->wait_for_reader([] { return g_interrupted != 0; })) return run::kExitOk;
  host::RunResult result;
  try {
    result = host::run(setup);
  } catch (const std::exception &e) {
    out.flush();
    std::fprintf(stderr, "korvel-sim: %s\n", e.what());
    return run::kExitBadInput;
  }
  if (pty) {
    pty->finish();
    std::fputs(pty->summary("korvel-sim").c_str(), stderr);
  }
  for (cli::Output *o : {&out, &csv, &trace}) {
    if (!o->close() && !(o == &out && o->reader_gone()) && failure.problem.empty()) failure.problem = o->problem();
  }
  if (!failure.problem.empty()) {
    std::fprintf(stderr, "korvel-sim: %s\n", failure.problem.c_str());
    return run::kExitWriteFailed;
  }

  int status = replay ? replay->finish(result.console, stderr, "korvel-sim") : run::kExitOk;
  if (bus_replay && bus_replay->diverged()) {
    // The run asked the bus something the recorded run did not: what follows
    // is no longer the recorded run's.
    std::fprintf(stderr, "korvel-sim: %s: the run left the recording at %s\n", opt.replay_bus.c_str(),
                 bus_replay->divergence().c_str());
    status = run::kExitBadInput;
  }
  if (result.reason == run::EndReason::ErrorStop) {
    std::fprintf(stderr, "korvel-sim: error stop after %.3f s of simulated time: %s\n",
                 static_cast<double>(result.sim_time) / 1e9, result.message.c_str());
  } else if (!run::ended_as_asked(result.reason)) {
    std::fprintf(stderr, "korvel-sim: %s\n", result.message.c_str());
  }
  if (!run::ended_as_asked(result.reason)) status = run::exit_status(result.reason);
  if (plot) {
    const std::string err = plot->draw(opt.plot);
    if (!err.empty()) {
      if (plot->rows() == 0 && plot_file_made) std::remove(opt.plot.c_str());
      std::fprintf(stderr, "korvel-sim: %s\n", err.c_str());
      if (status == run::kExitOk) status = run::kExitWriteFailed;
    }
  }
  return status;
}
