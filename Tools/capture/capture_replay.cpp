#include "capture_replay.h"

#include <algorithm>
#include <cstdio>

#include "hex.h"

namespace capture {
namespace {

using Kind = sim::BusEvent::Kind;

using sim::hex;

std::string seconds(uint64_t ns) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6f s", static_cast<double>(ns) / 1e9);
  return b;
}

// What a request asks, without the answer.
std::string request_text(const sim::BusEvent &a) {
  switch (a.kind) {
    case Kind::Start: return "START " + hex(a.addr7, 2) + (a.byte ? " read" : " write");
    case Kind::Write: return "write " + hex(a.byte, 2) + " to " + hex(a.addr7, 2);
    case Kind::Read:
      return std::string("read from ") + hex(a.addr7, 2) + " with the master's " + (a.ack ? "ACK" : "NACK");
    case Kind::Stop: return "STOP";
    case Kind::SdaHeld: return a.byte ? "SDA held low by the board" : "SDA released by the board";
    case Kind::Upset: return "a transfer upset by another party";
  }
  return {};
}

// A request with the capture's answer.
std::string answer_text(const sim::BusEvent &a) {
  switch (a.kind) {
    case Kind::Start: return request_text(a) + (a.ack ? ", ACK" : ", NACK");
    case Kind::Write: return request_text(a) + (a.ack ? ", ACK" : ", NACK");
    case Kind::Read:
      return "read " + hex(a.byte, 2) + " from " + hex(a.addr7, 2) + " with the master's " + (a.ack ? "ACK" : "NACK");
    case Kind::Stop:
    case Kind::SdaHeld:
    case Kind::Upset: return request_text(a);
  }
  return {};
}

bool same_request(const sim::BusEvent &want, const sim::BusEvent &asked) {
  if (want.kind != asked.kind || want.addr7 != asked.addr7) return false;
  if (want.kind == Kind::Read) return want.ack == asked.ack;
  return want.byte == asked.byte;
}

// A line of text around position at, with control characters shown.
std::string excerpt(const std::string &s, size_t at) {
  const size_t from = at >= 24 ? at - 24 : 0;
  std::string out;
  for (size_t i = from; i < std::min(s.size(), at + 24); ++i) {
    const char c = s[i];
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      out += "\\x" + sim::hex_digits(static_cast<unsigned char>(c), 2);
    else out += c;
  }
  return "\"" + out + "\"";
}

}  // namespace

CaptureAnswers answers_of(const DecodedCapture &d) {
  CaptureAnswers out;
  uint8_t addr = 0;
  bool open = false, addressed = false;
  for (const I2cWireEvent &e : d.i2c) {
    CapturedAnswer c;
    const uint64_t ns = d.ns_of(e.sample);
    switch (e.kind) {
      case I2cWireEvent::Kind::Start:
        ++out.transfers;
        open = true;
        addressed = false;
        continue;
      case I2cWireEvent::Kind::RepeatedStart:
        if (!open) ++out.transfers;  // a capture that begins inside a transfer
        open = true;
        addressed = false;
        continue;
      case I2cWireEvent::Kind::Stop:
        open = false;
        addressed = false;
        continue;
      case I2cWireEvent::Kind::Address:
        if (!open) ++out.transfers, open = true;
        addr = e.value;
        addressed = true;
        c.answer = {ns, Kind::Start, e.value, static_cast<uint8_t>(e.read ? 1 : 0), e.ack};
        break;
      case I2cWireEvent::Kind::Data:
        if (!addressed) continue;  // bytes of a transfer whose address the capture missed
        c.answer = {ns, e.read ? Kind::Read : Kind::Write, addr, e.value, e.ack};
        break;
    }
    c.transfer = out.transfers;
    out.answers.push_back(c);
  }
  out.last_transfer_open = open;
  return out;
}

void CaptureReplay::answer(sim::BusEvent &ev) {
  // The request part of the event: what the firmware asks, not what the board answers.
  sim::BusEvent asked = ev;
  switch (ev.kind) {
    case Kind::Start:
    case Kind::Write: asked.ack = false; break;
    case Kind::Read: asked.byte = 0; break;
    case Kind::Stop:
    case Kind::SdaHeld:
    case Kind::Upset: return;
  }
  if (!ended_ && next_ >= a_.answers.size()) {
    ended_ = true;
    const uint64_t end_ns = a_.answers.empty() ? 0 : a_.answers.back().answer.time;
    message_ = "replay: the capture's " + std::to_string(a_.transfers) + " transfers are all replayed (the last at " +
               seconds(end_ns) + (a_.last_transfer_open ? ", cut before its STOP" : "") + "); at " + seconds(ev.time) +
               " the firmware goes on with " + request_text(asked);
  }
  if (!ended_) {
    const CapturedAnswer &want = a_.answers[next_];
    if (!same_request(want.answer, asked)) {
      ended_ = diverged_ = true;
      message_ = "replay: transfer " + std::to_string(want.transfer) + " at " + seconds(want.answer.time) +
                 " of the capture (answer " + std::to_string(next_ + 1) +
                 (next_ > 0 ? ", after " + answer_text(a_.answers[next_ - 1].answer) : std::string()) +
                 "): the capture shows " + answer_text(want.answer) + ", the firmware asked " + request_text(asked) +
                 " (at " + seconds(ev.time) + "); the capture no longer answers the firmware from here";
    } else {
      ++next_;
      if (asked.kind == Kind::Read) ev.byte = want.answer.byte;
      else ev.ack = want.answer.ack;
      return;
    }
  }
  if (asked.kind == Kind::Read) ev.byte = 0xFF;
  else ev.ack = false;
}

ConsoleComparison compare_console(const std::string &captured_tx, const std::string &console) {
  ConsoleComparison c;
  const size_t n = std::min(captured_tx.size(), console.size());
  size_t i = 0;
  while (i < n && captured_tx[i] == console[i]) ++i;
  if (i == n) {
    c.identical = true;
    c.message = "replay: the console is identical to the capture's TX over " + std::to_string(n) + " bytes";
    if (captured_tx.size() != console.size()) {
      c.message += " (the capture's TX has " + std::to_string(captured_tx.size()) + ", the replay printed " +
                   std::to_string(console.size()) + ")";
    }
    return c;
  }
  const size_t line =
      1 + static_cast<size_t>(std::count(console.begin(), console.begin() + static_cast<long>(i), '\n'));
  c.message = "replay: the console differs from the capture's TX at byte " + std::to_string(i + 1) + " (line " +
              std::to_string(line) + "): capture " + excerpt(captured_tx, i) + ", replay " + excerpt(console, i);
  return c;
}

}  // namespace capture
