// korvel-emu: the real firmware image on the emulated board. Every output is
// opened before the run and every write is checked; the console is passed
// through, never kept.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "diagnostics.h"
#include "elf_image.h"
#include "gdb/machine_target.h"
#include "gdb/server.h"
#include "machine.h"
#include "options.h"
#include "outputs.h"
#include "run_summary.h"
#include "sigrok_decode.h"
#include "trace.h"
#include "waveform/pin_waveform.h"

namespace {

emu::Machine *g_machine = nullptr;
volatile std::sig_atomic_t g_interrupted = 0;

void on_signal(int) {
  g_interrupted = 1;
  if (g_machine != nullptr) g_machine->interrupt();
  capture::interrupt_children();  // a capture being decoded: its decoders end
}

// The run under debuggers: halted at the reset vector until the first one
// continues; when one detaches the run goes on without it until the next
// one comes, and when one kills it (k) or a signal comes the run ends.
emu::StopInfo debug_run(emu::Machine &machine, emu::gdb::Server &server) {
  machine.start();
  emu::gdb::MachineTarget target(machine);
  server.run(target, [] { return g_interrupted != 0; });
  emu::StopInfo stop = machine.stop_info();
  if (!machine.stopped() && g_interrupted != 0) {
    stop.kind = emu::StopKind::Interrupted;
    stop.message = "interrupted";
  } else if (!machine.stopped()) {
    stop.message = "ended by the debugger";
  }
  if (run::ended_as_asked(stop.kind) && stop.message.empty()) stop.message = "limit reached";
  return stop;
}

}  // namespace

int main(int argc, char **argv) {
  cli::ensure_standard_descriptors();
  emu::Options opt;
  const cli::Outcome parsed_args =
      emu::parse_options(std::vector<std::string>(argv + 1, argv + argc), KORVEL_DEFAULT_ELF, opt);
  if (const auto status = cli::end_of_parse(parsed_args, "korvel-emu")) return *status;

  cli::Output out = cli::Output::standard_output(), trace, record;
  try {
    if (!opt.trace.empty()) trace = cli::Output(opt.trace, "trace");
    if (!opt.record.empty()) record = cli::Output(opt.record, "recording");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "korvel-emu: %s\n", e.what());
    return run::kExitBadInput;
  }

  std::unique_ptr<emu::PinWaveform> waveform;
  if (!opt.vcd.empty()) {
    emu::VcdWriter::Window window;
    window.from = opt.vcd_from;
    if (opt.vcd_length > 0) window.length = opt.vcd_length;
    std::vector<emu::PinWaveform::Hold> holds;
    const sim::Faults &f = opt.board.faults;
    if (f.busy_for > 0 && f.busy_from != UINT64_MAX) {
      holds.push_back({f.busy_from, f.busy_from > UINT64_MAX - f.busy_for ? UINT64_MAX : f.busy_from + f.busy_for});
    }
    try {
      waveform = std::make_unique<emu::PinWaveform>(opt.vcd, window, holds);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "korvel-emu: %s\n", e.what());
      return run::kExitBadInput;
    }
  }

  std::unique_ptr<pty_console::PtyConsole> pty;
  try {
    pty = cli::open_console(opt, "korvel-emu");
  } catch (const std::exception &e) {
    std::fprintf(stderr, "korvel-emu: %s\n", e.what());
    return run::kExitBadInput;
  }

  // From here a stop signal ends the program as it ends a run (status 0),
  // the capture's decoders with it.
  cli::on_stop_signals(on_signal);
  std::unique_ptr<capture::ReplayRun> replay;
  if (!opt.replay.file.empty()) {
    try {
      replay = std::make_unique<capture::ReplayRun>(opt.replay);
    } catch (const capture::DecodeInterrupted &e) {
      std::fprintf(stderr, "korvel-emu: %s\n", e.what());
      return run::kExitOk;
    } catch (const std::exception &e) {
      std::fprintf(stderr, "korvel-emu: %s\n", e.what());
      return run::kExitBadInput;
    }
  }

  // The first output that failed ends the run; it is reported after it.
  std::string failure;
  const auto failed = [&failure](const cli::Output &o) {
    if (failure.empty()) failure = o.problem();
    if (g_machine != nullptr) g_machine->interrupt();
  };

  emu::MachineConfig cfg;
  cfg.i2c_pins = waveform.get();
  cfg.uart_pins = waveform.get();
  cfg.elf_path = opt.elf;
  cfg.board = opt.board;
  cfg.limits.reports = opt.cycles;
  cfg.limits.time = opt.max_time;
  cfg.profile = opt.profile;
  cfg.limits.pace = !opt.fast;
  cfg.keep_history = replay != nullptr;  // a replay's console, as long as the capture's, is compared after the run
  if (pty) {
    pty_console::PtyConsole *p = pty.get();
    cfg.observe.console = [p](char c) { p->put(static_cast<uint8_t>(c)); };
  } else if (!opt.no_console) {
    const bool paced = cfg.limits.pace;
    cfg.observe.console = [&, paced](char c) {
      // A reader that goes away (korvel-emu | head) ends the run like Ctrl-C.
      if (!out.put(c) || (paced && c == '\n' && !out.flush())) {
        if (!out.reader_gone()) failed(out);
        else if (g_machine != nullptr) g_machine->interrupt();
      }
    };
  }
  bool replay_ended = false;  // the replay ended the run by itself
  if (replay) {
    cfg.observe.answer = replay->answer_override([&replay_ended] {
      replay_ended = true;
      if (g_machine != nullptr) g_machine->interrupt();
    });
    if (cfg.limits.reports == 0 && cfg.limits.time == 0 && !cfg.limits.pace) cfg.limits.time = replay->time_bound();
  }
  // The recording is written as the answers come, not kept for the end.
  if (record.is_open()) {
    if (!record.write(sim::kRecordingHeader)) failed(record);
    cfg.observe.answer = [&record, &failed, decide = std::move(cfg.observe.answer)](sim::BusEvent &ev) {
      if (decide) decide(ev);
      if (sim::is_answer(ev) && !(record.write(sim::format_answer(ev)) && record.put('\n'))) failed(record);
    };
  }
  if (waveform) {
    emu::PinWaveform *w = waveform.get();
    waveform->on_failure([&failure, w] {
      if (failure.empty()) failure = w->error();
      if (g_machine != nullptr) g_machine->interrupt();
    });
  }
  if (trace.is_open()) {
    cfg.observe.bus = [&](const sim::BusEvent &e) {
      if (!trace.write(sim::format_bus_event(e))) failed(trace);
    };
  }

  std::unique_ptr<emu::Machine> machine;
  try {
    machine = std::make_unique<emu::Machine>(cfg);
  } catch (const emu::ImageError &e) {
    std::fprintf(stderr, "korvel-emu: %s\n", e.what());
    return run::kExitBadImage;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "korvel-emu: %s\n", e.what());
    return run::kExitBadInput;
  }
  for (const std::string &w : machine->image_warnings()) sim::print_warning("korvel-emu", w);
  g_machine = machine.get();
  if (g_interrupted != 0) machine->interrupt();  // a signal before the machine was there
  // The board stays in reset (the machine has not started) until a reader comes.
  if (pty && opt.console_wait && !pty->wait_for_reader([] { return g_interrupted != 0; })) return run::kExitOk;
  std::unique_ptr<emu::gdb::Server> gdb_server;
  if (opt.gdb_port >= 0) {
    try {
      gdb_server = std::make_unique<emu::gdb::Server>(opt.gdb_bind, static_cast<uint16_t>(opt.gdb_port));
    } catch (const std::exception &e) {
      std::fprintf(stderr, "korvel-emu: %s\n", e.what());
      return run::kExitBadInput;
    }
    std::fprintf(stderr, "korvel-emu: gdb server on %s:%u\n", gdb_server->address().c_str(),
                 static_cast<unsigned>(gdb_server->port()));
    std::fflush(stderr);
  }
  const auto t0 = std::chrono::steady_clock::now();
  emu::StopInfo stop = gdb_server ? debug_run(*machine, *gdb_server) : machine->run();
  if (replay_ended && stop.kind == emu::StopKind::Interrupted) stop.message = "the capture's replay ended the run";
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  g_machine = nullptr;

  for (cli::Output *o : {&out, &trace, &record}) {
    if (!o->close() && !(o == &out && o->reader_gone()) && failure.empty()) failure = o->problem();
  }
  if (waveform && !waveform->finish(machine->now()) && failure.empty()) failure = waveform->error();
  if (!run::ended_as_asked(stop.kind)) std::fprintf(stderr, "korvel-emu: %s\n", stop.message.c_str());
  const int replay_status = replay ? replay->finish(machine->console(), stderr, "korvel-emu") : run::kExitOk;
  if (!opt.quiet) std::fputs(emu::summary(*machine, stop, wall).c_str(), stderr);
  if (pty) {
    pty->finish();
    if (!opt.quiet) std::fputs(pty->summary("korvel-emu").c_str(), stderr);
  }
  if (opt.profile) std::fputs(emu::profile_table(*machine).c_str(), stderr);
  if (!failure.empty()) {
    std::fprintf(stderr, "korvel-emu: %s\n", failure.c_str());
    return run::kExitWriteFailed;
  }
  if (run::ended_as_asked(stop.kind)) return replay_status;
  return run::exit_status(stop.kind);
}
