#include "host_board.h"

#include "mcu.h"

namespace host {

run::End HostBoard::run(const run::Setup &setup) {
  RunOptions options = extras_;
  static_cast<run::Setup &>(options) = setup;
  running_ = true;
  try {
    result_ = host::run(options);
  } catch (...) {
    running_ = false;
    throw;
  }
  running_ = false;
  return result_;
}

sim::Nanos HostBoard::now() const { return running_ ? detail::mcu().now() : result_.sim_time; }

uint64_t HostBoard::reports() const { return running_ ? detail::mcu().reports() : result_.reports; }

}  // namespace host
