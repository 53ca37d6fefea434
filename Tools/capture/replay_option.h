// --replay-capture FILE and --capture-channels, as korvel-sim and korvel-emu
// offer them, and the replay's part of a run: decoding the capture before
// the run, answering the bus during it, and the verdict after it.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>

#include "capture_replay.h"
#include "common_options.h"
#include "sigrok_decode.h"

namespace capture {

struct ReplayOptions {
  std::string file;  // empty: no replay
  ChannelNames channels;
};

// Adds both options to app, storing into o (which must outlive app); a
// replay ends the run by itself, which common learns.
void add_replay_options(CLI::App &app, ReplayOptions &o, cli::CommonOptions &common);

class ReplayRun {
 public:
  // Decodes the capture; throws std::runtime_error (file and problem).
  explicit ReplayRun(const ReplayOptions &o);

  // The run's answer override; stop_run is called once when the replay ends.
  std::function<void(sim::BusEvent &)> answer_override(std::function<void()> stop_run);

  // After the run: writes what the replay found on err (why it ended, the
  // decoder's doubts, the console against the capture's TX) and returns the
  // exit status it calls for (run::kExitOk when nothing went wrong).
  int finish(const std::string &console, std::FILE *err, const char *program);

  // A time limit in simulated nanoseconds the replay ends well before.
  sim::Nanos time_bound() const;
  const CaptureReplay &replay() const { return *replay_; }
  const DecodedCapture &decoded() const { return decoded_; }

 private:
  DecodedCapture decoded_;
  std::unique_ptr<CaptureReplay> replay_;
};

}  // namespace capture
