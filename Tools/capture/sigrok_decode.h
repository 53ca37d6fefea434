// A logic-analyser capture of the sensor bus (and optionally the console's TX
// line) decoded by sigrok's I2C and UART decoders: sigrok-cli runs as a child
// process on a VCD or a sigrok session file (.sr) and its annotations become
// wire events and console bytes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sigrok_output.h"

namespace capture {

// Which capture channels carry the lines; matched without regard to case.
struct ChannelNames {
  std::string scl = "SCL", sda = "SDA", tx = "TX";
  bool tx_required = false;  // tx named by the user: it must be there
};
// Parses "scl=NAME,sda=NAME[,tx=NAME]" (any order, any subset) into names;
// returns what is wrong, or an empty string.
std::string parse_channel_names(const std::string &text, ChannelNames &names);

struct DecodedCapture {
  std::vector<I2cWireEvent> i2c;      // in time order
  bool has_tx = false;                // a TX channel was decoded
  std::string tx;                     // the console bytes on it
  uint64_t samplerate = 0;            // Hz, as decoded
  std::vector<std::string> problems;  // what the decoder's output left unclear (a cut byte ...)
  // Time of a sample in nanoseconds of the capture's own time (sample 0 at 0).
  uint64_t ns_of(uint64_t sample) const;
};

// Decodes the capture at path; throws std::runtime_error with a message that
// names the file and the problem (not a capture, a channel missing,
// sigrok-cli not installed or failing). baud: the console's rate.
// A decoding ended by interrupt_children() (a stop signal): its decoders
// are ended, nothing is decoded.
struct DecodeInterrupted : std::runtime_error {
  DecodeInterrupted() : std::runtime_error("interrupted while the capture was decoded") {}
};

DecodedCapture decode_capture(const std::string &path, const ChannelNames &names, unsigned baud = 115200);

}  // namespace capture
