/*
 * Turns bus answers into text lines and back, and feeds a recording to a replaying run one answer
 * at a time. to_string() writes the format that load() parses, so the two must change together.
 * During a replay take() compares each request with the next recorded answer, and the first
 * mismatch ends the matching for good.
 */
#include "replay.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace emu {

std::string to_string(const BusAnswer &a) {
  char buf[32];
  const char k = a.kind == BusAnswer::Kind::Start ? 'S' : a.kind == BusAnswer::Kind::Write ? 'W' : 'R';
  std::snprintf(buf, sizeof buf, "%c %02x %02x %d", k, a.addr7, a.byte, a.ack ? 1 : 0);
  return buf;
}

void Recording::save(const std::string &path) const {
  std::ofstream out(path);
  if (!out) throw std::runtime_error(path + ": cannot write the bus recording");
  out << kRecordingHeader;
  for (const BusAnswer &a : answers_) out << to_string(a) << '\n';
  if (!out) throw std::runtime_error(path + ": write failed");
}

Recording Recording::load(const std::string &path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot read the bus recording");
  Recording rec;
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    // Comments and empty lines are counted too, so an error names the line as an editor shows it.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    char kind = 0;
    unsigned addr = 0, byte = 0, ack = 0;
    // The fields go into unsigned variables because extracting into a uint8_t would read a single
    // character, not a number. The range check below then makes the narrowing casts lossless.
    fields >> kind >> std::hex >> addr >> byte >> std::dec >> ack;
    if (!fields || (kind != 'S' && kind != 'W' && kind != 'R') || addr > 0x7F || byte > 0xFF || ack > 1) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": not a bus answer: '" + line + "'");
    }
    BusAnswer a;
    a.kind = kind == 'S' ? BusAnswer::Kind::Start : kind == 'W' ? BusAnswer::Kind::Write : BusAnswer::Kind::Read;
    a.addr7 = static_cast<uint8_t>(addr);
    a.byte = static_cast<uint8_t>(byte);
    a.ack = ack == 1;
    rec.add(a);
  }
  return rec;
}

// Moves on only after a match, so used() stays at the index of the failing answer. The pointer
// returned refers into the recording, which must outlive its use.
const BusAnswer *Replayer::take(const BusAnswer &asked) {
  if (diverged()) return nullptr;
  if (next_ >= rec_.answers().size()) {
    divergence_ = "answer " + std::to_string(next_) + ": past the end of the recording, asked " + to_string(asked);
    return nullptr;
  }
  const BusAnswer &rec = rec_.answers()[next_];
  // The run must ask the same thing; the answer part (ack of Start/Write,
  // byte of Read) comes from the recording.
  bool same = rec.kind == asked.kind && rec.addr7 == asked.addr7;
  if (asked.kind == BusAnswer::Kind::Start || asked.kind == BusAnswer::Kind::Write) same = same && rec.byte == asked.byte;
  if (asked.kind == BusAnswer::Kind::Read) same = same && rec.ack == asked.ack;
  if (!same) {
    divergence_ = "answer " + std::to_string(next_) + ": recorded " + to_string(rec) + ", asked " + to_string(asked);
    return nullptr;
  }
  ++next_;
  return &rec;
}

bool Replayer::answer_ack(BusAnswer::Kind kind, uint8_t addr7, uint8_t byte) {
  // The false is a filler: take() does not compare the acknowledge of a Start or Write, but it
  // does show up in the divergence text.
  const BusAnswer *a = take({kind, addr7, byte, false});
  return a != nullptr && a->ack;
}

uint8_t Replayer::answer_byte(uint8_t addr7, bool master_ack) {
  const BusAnswer *a = take({BusAnswer::Kind::Read, addr7, 0, master_ack});
  return a != nullptr ? a->byte : 0xFFu;
}

}  // namespace emu
