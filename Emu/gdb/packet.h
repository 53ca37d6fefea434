// GDB remote serial protocol, framing only: "$payload#cs" with its checksum,
// acknowledgements ('+', '-'), the interrupt byte 0x03, '}' escapes and '*'
// run-length encoding. Knows nothing of what the packets mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emu::gdb {

// The largest payload accepted (and offered to gdb as PacketSize).
inline constexpr size_t kMaxPayload = 16384;

struct FrameEvent {
  enum class Kind : uint8_t {
    Packet,     // a whole packet with a good checksum: payload decoded
    BadPacket,  // checksum wrong, or longer than kMaxPayload: answer '-'
    Ack,        // '+'
    Nack,       // '-': send the last packet again
    Interrupt,  // 0x03 outside a packet (Ctrl-C)
  };
  Kind kind;
  std::string payload;
};

// Turns received bytes into events; bytes outside packets other than the
// ones above are ignored, as gdb's own stubs do.
class PacketDecoder {
 public:
  void feed(std::string_view bytes, std::vector<FrameEvent> &out);

 private:
  enum class State : uint8_t { Idle, Body, Escape, RunLength, Check1, Check2 };
  bool append(char c);  // false once the payload is too long
  State state_ = State::Idle;
  std::string payload_;
  uint8_t sum_ = 0;
  uint8_t check_ = 0;
  bool too_long_ = false;
};

// "$payload#cs" with '$', '#', '}' and '*' escaped.
std::string encode_packet(std::string_view payload);

// Hex text helpers of the protocol.
std::string to_hex(const uint8_t *bytes, size_t n);
std::string to_hex(std::string_view text);
// Whole string of hex digit pairs to bytes; false on anything else.
bool from_hex(std::string_view hex, std::vector<uint8_t> &out);
// A hex number of 1 to 8 digits; false on anything else.
bool parse_hex_u32(std::string_view text, uint32_t &out);

}  // namespace emu::gdb
