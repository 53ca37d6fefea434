// Reading what sigrok-cli prints for a capture: the annotation lines of its
// I2C and UART decoders (with --protocol-decoder-samplenum: "B-E i2c-1: TEXT")
// and the description of the capture (--show: samplerate and channels).
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

// One I2C condition or byte as the decoder saw it on the wire.
struct I2cWireEvent {
  enum class Kind : uint8_t { Start, RepeatedStart, Stop, Address, Data };
  Kind kind = Kind::Start;
  uint64_t sample = 0;  // first sample of the condition or byte
  uint8_t value = 0;    // Address: the 7-bit address; Data: the byte
  bool read = false;    // Address/Data: the transfer's direction
  bool ack = false;     // Address/Data: the acknowledge bit was low
  bool operator==(const I2cWireEvent &) const = default;
};

// One line of the annotations, classified. Lines of other decoders or of
// classes nobody asked for are Kind::Other; lines that are not annotations at
// all make parse_annotation return false.
struct Annotation {
  enum class Kind : uint8_t {
    Start,
    RepeatedStart,
    Stop,
    Ack,
    Nack,
    AddressRead,
    AddressWrite,
    DataRead,
    DataWrite,
    UartTx,
    Other
  };
  Kind kind = Kind::Other;
  uint64_t begin = 0, end = 0;  // samples
  uint8_t value = 0;            // address, data byte or UART byte
};
bool parse_annotation(std::string_view line, Annotation &out);

// Folds the I2C annotations (in any order within a byte, as the decoder
// prints them) into wire events in time order. A byte whose acknowledge bit
// is missing (a capture cut inside it) is dropped; problems() says so.
class I2cEventBuilder {
 public:
  void add(const Annotation &a);
  std::vector<I2cWireEvent> finish();
  const std::vector<std::string> &problems() const { return problems_; }

 private:
  std::vector<Annotation> anns_;
  std::vector<std::string> problems_;
};

// What --show says about a capture.
struct CaptureInfo {
  uint64_t samplerate = 0;            // Hz; 0 when not given
  std::vector<std::string> channels;  // logic channels, by name
};
// Parses sigrok-cli --show output for an input file.
CaptureInfo parse_show(std::string_view text);

// "$timescale 1 ns $end" (the number and unit may stand on separate lines):
// the timescale in picoseconds; 0 when the header has none or it is invalid.
uint64_t vcd_timescale_ps(std::string_view header);

// The one-bit variables a VCD header declares ("$var wire 1 ! SCL $end"), by
// reference name, in the order declared: the channels sigrok makes of them.
std::vector<std::string> vcd_signal_names(std::string_view header);

// The longest capture decoded: sigrok's VCD input and decoders take time in
// proportion to the samples between the first and the last timestamp, not
// to the changes, so a timestamp far out (10^20 ns) would keep both busy for
// ever. An hour is far more than a capture of the board needs.
inline constexpr uint64_t kMaxCaptureSeconds = 3600;
inline constexpr size_t kMaxVcdLine = 1 << 20;  // bytes

// A whole VCD (its header and its changes) read once: "" when every
// timestamp is a number that does not go back and lies within
// kMaxCaptureSeconds, every value change is of a declared signal, no two
// one-bit signals share a name and no line is over kMaxVcdLine; else the
// first problem as "LINE: what".
std::string vcd_problem(std::istream &in, uint64_t timescale_ps);

}  // namespace capture
