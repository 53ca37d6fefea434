#include "emulated_board.h"

namespace emu {

run::End EmulatedBoard::run(const run::Setup &setup) {
  MachineConfig cfg = extras_;
  static_cast<run::Setup &>(cfg) = setup;
  machine_.reset();
  machine_ = std::make_unique<Machine>(cfg);
  running_ = machine_.get();
  stop_ = machine_->run();
  running_ = nullptr;
  return stop_.end();
}

void EmulatedBoard::interrupt() {
  if (Machine *m = running_.load()) m->interrupt();
}

}  // namespace emu
