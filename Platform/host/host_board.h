// The host build behind the run interface (run_board.h): the firmware
// compiled for this computer over the simulated board, in virtual time. It
// can do everything a simulated board can: a world, its truth, faults, the
// bus. One run at a time in a process (the firmware's statics are one set).
#pragma once

#include "host_run.h"
#include "run_board.h"

namespace host {

class HostBoard : public run::Board {
 public:
  // extras: the host build's own options (what to keep, disturbances); its
  // run::Setup part is replaced by each run's setup.
  explicit HostBoard(RunOptions extras = {}) : extras_(std::move(extras)) {}

  std::string name() const override { return "host build"; }
  bool can(run::Capability) const override { return true; }
  run::End run(const run::Setup &setup) override;
  void interrupt() override { host::interrupt(); }
  sim::Nanos now() const override;
  uint64_t reports() const override;
  std::vector<std::string> diagnostics() const override { return result_.diagnostics; }

  // The last run's whole result (console, marks, board set-up, diagnostics).
  const RunResult &result() const { return result_; }

 private:
  RunOptions extras_;
  RunResult result_;
  bool running_ = false;
};

}  // namespace host
