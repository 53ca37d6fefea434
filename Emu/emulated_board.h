// The emulated board behind the run interface (run_board.h): the real
// firmware image on the emulated STM32F103xB over the simulated board. It
// can do everything a simulated board can: a world, its truth, faults, the
// bus; its own stops (HardFault, hang, ...) are end reasons of the run.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "machine.h"
#include "run_board.h"

namespace emu {

class EmulatedBoard : public run::Board {
 public:
  // extras: the image and the emulator's own options (profile, waveform
  // pins, test hooks); its run::Setup part is replaced by each run's setup.
  explicit EmulatedBoard(MachineConfig extras) : extras_(std::move(extras)) {}

  std::string name() const override { return "emulated board"; }
  bool can(run::Capability) const override { return true; }
  // Throws ImageError for an image that cannot be loaded.
  run::End run(const run::Setup &setup) override;
  void interrupt() override;
  sim::Nanos now() const override { return machine_ ? machine_->now() : 0; }
  uint64_t reports() const override { return machine_ ? machine_->reports() : 0; }
  std::vector<std::string> diagnostics() const override {
    return machine_ ? machine_->board().diagnostics().notes() : std::vector<std::string>{};
  }

  // The last run's machine: its console, models, stop, stack and profile.
  const Machine &machine() const { return *machine_; }
  Machine &machine() { return *machine_; }
  const StopInfo &stop() const { return stop_; }

 private:
  MachineConfig extras_;
  std::unique_ptr<Machine> machine_;
  std::atomic<Machine *> running_{nullptr};
  StopInfo stop_;
};

}  // namespace emu
