#include "bus_recording.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim {

bool is_answer(const BusEvent &e) {
  return e.kind == BusEvent::Kind::Start || e.kind == BusEvent::Kind::Write || e.kind == BusEvent::Kind::Read;
}

std::string format_answer(const BusEvent &e) {
  char buf[32];
  const char k = e.kind == BusEvent::Kind::Start ? 'S' : e.kind == BusEvent::Kind::Write ? 'W' : 'R';
  std::snprintf(buf, sizeof buf, "%c %02x %02x %d", k, e.addr7, e.byte, e.ack ? 1 : 0);
  return buf;
}

bool same_answer(const BusEvent &a, const BusEvent &b) {
  return a.kind == b.kind && a.addr7 == b.addr7 && a.byte == b.byte && a.ack == b.ack;
}

void BusRecording::add(const BusEvent &e) {
  if (is_answer(e)) answers_.push_back(e);
}

void BusRecording::save(const std::string &path) const {
  std::ofstream out(path);
  if (!out) throw std::runtime_error(path + ": cannot write the bus recording");
  out << kRecordingHeader;
  for (const BusEvent &e : answers_) out << format_answer(e) << '\n';
  if (!out) throw std::runtime_error(path + ": write failed");
}

BusRecording BusRecording::load(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot read the bus recording");
  BusRecording rec;
  std::string line;
  size_t number = 0, total = 0;
  std::streambuf &bytes = *in.rdbuf();
  // The next line into `line`, within the bounds; false at the end.
  auto next_line = [&]() {
    line.clear();
    for (int c; (c = bytes.sbumpc()) != std::char_traits<char>::eof();) {
      if (++total > kRecordingMaxBytes) {
        throw std::runtime_error(path + ":" + std::to_string(number) + ": file too long (more than " +
                                 std::to_string(kRecordingMaxBytes) + " bytes)");
      }
      if (c == '\n') return true;
      if (line.size() == kRecordingMaxLine) throw std::runtime_error(path + ":" + std::to_string(number) + ": line too long");
      line.push_back(static_cast<char>(c));
    }
    return !line.empty();
  };
  while ((++number, next_line())) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    char kind = 0;
    unsigned addr = 0, byte = 0, ack = 0;
    fields >> kind >> std::hex >> addr >> byte >> std::dec >> ack;
    if (!fields || (kind != 'S' && kind != 'W' && kind != 'R') || addr > 0x7F || byte > 0xFF || ack > 1) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": not a bus answer: '" + line + "'");
    }
    BusEvent e{};
    e.kind = kind == 'S' ? BusEvent::Kind::Start : kind == 'W' ? BusEvent::Kind::Write : BusEvent::Kind::Read;
    e.addr7 = static_cast<uint8_t>(addr);
    e.byte = static_cast<uint8_t>(byte);
    e.ack = ack == 1;
    rec.answers_.push_back(e);
  }
  return rec;
}

void BusReplayer::answer(BusEvent &e) {
  if (!is_answer(e)) return;
  const bool read = e.kind == BusEvent::Kind::Read;
  if (!diverged()) {
    if (next_ >= rec_.answers().size()) {
      divergence_ = "answer " + std::to_string(next_) + ": past the end of the recording, asked " + format_answer(e);
    } else {
      const BusEvent &rec = rec_.answers()[next_];
      // The run must ask the same thing; the answer part (the acknowledge of
      // a Start or Write, the byte of a Read) comes from the recording.
      bool same = rec.kind == e.kind && rec.addr7 == e.addr7;
      same = same && (read ? rec.ack == e.ack : rec.byte == e.byte);
      if (same) {
        ++next_;
        if (read) e.byte = rec.byte;
        else e.ack = rec.ack;
        return;
      }
      divergence_ =
          "answer " + std::to_string(next_) + ": recorded " + format_answer(rec) + ", asked " + format_answer(e);
    }
  }
  if (read) e.byte = 0xFF;
  else e.ack = false;
}

}  // namespace sim
