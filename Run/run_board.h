// A board that runs: one interface whichever board stands behind it, which
// korvel-monitor and korvel-test drive. (korvel-sim and korvel-emu call
// their board's own entry, host::run and emu::Machine, with the same
// run::Setup, for what only that board offers: the recorded set-up, the
// debugger, the profile.)
// The host build and the emulated board are simulated boards: virtual board
// time, a world to choose and change, the world's truth with every report,
// faults, a bus to watch and to answer. A real board read through its
// console has the console and the reports only, in wall-clock time; asked
// for the rest it says so: can() is false, and run() refuses a setup that
// needs it (Unavailable), it never pretends.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "run.h"

namespace run {

// What a board can do besides its console and its reports.
enum class Capability : uint8_t {
  VirtualTime,  // board time is simulated: a run can go as fast as the computer, or paced
  World,        // the world is chosen (scenario, seed) and can be changed at board times (Setup::actions)
  Truth,        // each report's mark has the world's truth when it began
  Faults,       // faults can be injected (Setup::board.faults, or by an action at a board time)
  Bus,          // each bus event is observed, the chips' answers can be decided (Observers::bus, answer)
};
const char *to_string(Capability capability);

// A board asked for what it cannot do.
class Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Board {
 public:
  virtual ~Board() = default;
  // What it is, for messages: "host build", "emulated board", "serial board".
  virtual std::string name() const = 0;
  virtual bool can(Capability capability) const = 0;
  // Runs from power-on (reset; a real board: from now) until a limit or a
  // stop. Throws Unavailable for a setup that needs what can() says it has
  // not, std::runtime_error when the board cannot start (a bad scenario
  // file, an image that cannot be loaded).
  virtual End run(const Setup &setup) = 0;
  // Ends the run at the board's next step (safe from a signal handler and
  // from the run's own observers and actions).
  virtual void interrupt() = 0;
  // Board time now (during the run, from an observer) or at the end.
  virtual Nanos now() const = 0;
  virtual uint64_t reports() const = 0;
  // What the firmware did that the chips would not honour or the models do
  // not cover, one line each (a simulated board; a real board has none).
  virtual std::vector<std::string> diagnostics() const { return {}; }
};

// Throws Unavailable, naming the board, for the first part of setup that
// needs a capability it has not (board tests ask can() first).
void require_capabilities(const Board &board, const Setup &setup);

}  // namespace run
