#include "replay_option.h"

#include "exit_status.h"

namespace capture {

void add_replay_options(CLI::App &app, ReplayOptions &o, cli::CommonOptions &common) {
  CLI::Option *file = app.add_option_function<std::string>(
                             "--replay-capture",
                             [&o, &common](const std::string &name) {
                               o.file = name;
                               common.ends_by_itself = true;
                             },
                             "answer the firmware's bus from a logic-analyser capture\n"
                             "(VCD or sigrok .sr with SCL, SDA and optionally TX,\n"
                             "decoded by sigrok-cli) and check its requests against it")
                          ->type_name("FILE")
                          ->check(CLI::Validator(
                              [](std::string &t) -> std::string { return t.empty() ? "needs a file name" : ""; }, ""));
  app.add_option_function<std::string>(
         "--capture-channels", [&o](const std::string &text) { parse_channel_names(text, o.channels); },
         "the capture's channels for the lines (default\n"
         "scl=SCL,sda=SDA,tx=TX, any case; tx optional)")
      ->type_name("scl=NAME,sda=NAME[,tx=NAME]")
      ->check(CLI::Validator(
          [](std::string &text) -> std::string {
            ChannelNames scratch;
            return parse_channel_names(text, scratch);
          },
          ""))
      ->needs(file);
}

ReplayRun::ReplayRun(const ReplayOptions &o) : decoded_(decode_capture(o.file, o.channels)) {
  CaptureAnswers answers = answers_of(decoded_);
  if (answers.answers.empty()) throw std::runtime_error(o.file + ": no I2C transfer in the capture");
  replay_ = std::make_unique<CaptureReplay>(std::move(answers));
}

std::function<void(sim::BusEvent &)> ReplayRun::answer_override(std::function<void()> stop_run) {
  CaptureReplay *r = replay_.get();
  return [r, stop_run = std::move(stop_run), stopped = false](sim::BusEvent &ev) mutable {
    r->answer(ev);
    if (r->ended() && !stopped) {
      stopped = true;
      stop_run();
    }
  };
}

sim::Nanos ReplayRun::time_bound() const {
  const auto &a = replay_->answers().answers;
  return (a.empty() ? 0 : a.back().answer.time) + 10 * sim::kNsPerS;
}

int ReplayRun::finish(const std::string &console, std::FILE *err, const char *program) {
  int status = run::kExitOk;
  for (const std::string &p : decoded_.problems) std::fprintf(err, "%s: capture: %s\n", program, p.c_str());
  if (replay_->ended()) {
    std::fprintf(err, "%s: %s\n", program, replay_->message().c_str());
  } else {
    std::fprintf(err, "%s: replay: the run ended after %zu of the capture's %zu answers\n", program, replay_->used(),
                 replay_->answers().answers.size());
  }
  if (replay_->diverged()) status = run::kExitReplayDiverged;
  if (decoded_.has_tx) {
    const ConsoleComparison c = compare_console(decoded_.tx, console);
    std::fprintf(err, "%s: %s\n", program, c.message.c_str());
    if (!c.identical && status == run::kExitOk) status = run::kExitConsoleDiffers;
  }
  return status;
}

}  // namespace capture
