// The text form of a bus event, one line of a bus trace (korvel-sim --trace,
// korvel-emu --trace).
#pragma once

#include <string>

#include "board.h"

namespace sim {

// Time in seconds, then the event: "start ADDR R|W ack|nack",
// "write ADDR BYTE ack|nack", "read  ADDR BYTE ack|nack", "stop", or
// "sda   held low" and "sda   released" where the board (a fault, a stuck
// target) takes hold of SDA and lets it go,
// "arbitration lost" or "bus error" for an upset by another party.
// Ends in a newline.
std::string format_bus_event(const BusEvent &e);

}  // namespace sim
