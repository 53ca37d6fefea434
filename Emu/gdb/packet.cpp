#include "packet.h"

namespace emu::gdb {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

bool PacketDecoder::append(char c) {
  if (payload_.size() >= kMaxPayload) return false;
  payload_.push_back(c);
  return true;
}

void PacketDecoder::feed(std::string_view bytes, std::vector<FrameEvent> &out) {
  for (const char c : bytes) {
    const auto u = static_cast<uint8_t>(c);
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Body;
          payload_.clear();
          sum_ = 0;
          too_long_ = false;
        } else if (c == '+') {
          out.push_back({FrameEvent::Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({FrameEvent::Kind::Nack, {}});
        } else if (u == 0x03) {
          out.push_back({FrameEvent::Kind::Interrupt, {}});
        }
        break;
      case State::Body:
        if (c == '#') {
          state_ = State::Check1;
          break;
        }
        sum_ = static_cast<uint8_t>(sum_ + u);
        if (c == '$') {  // a new packet begins: the broken one is dropped
          payload_.clear();
          sum_ = 0;
          too_long_ = false;
        } else if (c == '}') {
          state_ = State::Escape;
        } else if (c == '*' && !payload_.empty()) {
          state_ = State::RunLength;  // the previous character again (next - 29) times
        } else if (!append(c)) {
          too_long_ = true;
        }
        break;
      case State::Escape:
        sum_ = static_cast<uint8_t>(sum_ + u);
        state_ = State::Body;
        if (!append(static_cast<char>(u ^ 0x20))) too_long_ = true;
        break;
      case State::RunLength: {
        sum_ = static_cast<uint8_t>(sum_ + u);
        state_ = State::Body;
        const int repeat = static_cast<int>(u) - 29;
        if (repeat < 0) {
          too_long_ = true;  // not a count: the packet is refused
          break;
        }
        const char prev = payload_.back();
        for (int i = 0; i < repeat && !too_long_; ++i) {
          if (!append(prev)) too_long_ = true;
        }
        break;
      }
      case State::Check1: {
        const int v = hex_value(c);
        if (v < 0) {
          state_ = State::Idle;
          out.push_back({FrameEvent::Kind::BadPacket, {}});
          break;
        }
        check_ = static_cast<uint8_t>(v << 4);
        state_ = State::Check2;
        break;
      }
      case State::Check2: {
        const int v = hex_value(c);
        state_ = State::Idle;
        if (v < 0 || static_cast<uint8_t>(check_ | v) != sum_ || too_long_) {
          out.push_back({FrameEvent::Kind::BadPacket, {}});
        } else {
          out.push_back({FrameEvent::Kind::Packet, std::move(payload_)});
        }
        payload_.clear();
        break;
      }
    }
  }
}

std::string encode_packet(std::string_view payload) {
  std::string out = "$";
  uint8_t sum = 0;
  for (const char c : payload) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      out.push_back('}');
      sum = static_cast<uint8_t>(sum + '}');
      const auto escaped = static_cast<char>(c ^ 0x20);
      out.push_back(escaped);
      sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(escaped));
    } else {
      out.push_back(c);
      sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    }
  }
  out.push_back('#');
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 0xF]);
  return out;
}

std::string to_hex(const uint8_t *bytes, size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

std::string to_hex(std::string_view text) {
  return to_hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

bool from_hex(std::string_view hex, std::vector<uint8_t> &out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

bool parse_hex_u32(std::string_view text, uint32_t &out) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (const char c : text) {
    const int d = hex_value(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

}  // namespace emu::gdb
