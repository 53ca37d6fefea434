// A recording of what the sensor bus answered, in order, as bus events: the
// acknowledge of every START (address) and written byte, and every byte read.
// An emulator run records it (korvel-emu --record); a host build run replays
// it (korvel-sim --replay), so that both builds of the firmware see exactly
// the same bus and their console bytes can be compared.
//
// File format: one answer per line, "S aa r a" (START to 7-bit address aa in
// hex, r = 0 write / 1 read, a = 1 acknowledged), "W aa bb a" (byte bb
// written, acknowledged or not), "R aa bb k" (byte bb read, k = 1 when the
// master acknowledged it). Lines starting with '#' are comments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "board.h"

namespace sim {

// Whether a bus event carries an answer a recording keeps (Start, Write, Read).
bool is_answer(const BusEvent &e);
// "S 68 00 1", "W 68 7f 1", "R 68 ea 0" (time is not part of it).
std::string format_answer(const BusEvent &e);
// The first line of a recording file; then one format_answer() per line.
inline constexpr char kRecordingHeader[] =
    "# korvel bus answers: S addr rw ack | W addr byte ack | R addr byte master-ack\n";

// What a recording file may hold: its lines are a few bytes long, and an hour
// of a run takes about 37 MB; /dev/zero or a wrong file must not fill the
// memory (each answer kept takes about as much again as its line).
inline constexpr std::size_t kRecordingMaxLine = 1024;                // bytes, without the line feed
inline constexpr std::size_t kRecordingMaxBytes = std::size_t{256} << 20;  // bytes (about 7 hours of a run)

class BusRecording {
 public:
  // Keeps e if it is an answer; other events are ignored.
  void add(const BusEvent &e);
  const std::vector<BusEvent> &answers() const { return answers_; }
  // Throws std::runtime_error naming the file (and line) on a problem,
  // a line or a file over the bounds above among them.
  void save(const std::string &path) const;
  static BusRecording load(const std::string &path);

 private:
  std::vector<BusEvent> answers_;
};

// Two answers are the same if kind, address, byte and acknowledge agree.
bool same_answer(const BusEvent &a, const BusEvent &b);

// Hands the recorded answers out in order to a replaying run and notices the
// first place where the run asks something other than what was recorded.
class BusReplayer {
 public:
  explicit BusReplayer(const BusRecording &rec) : rec_(rec) {}
  // As a board's answer override: the run's event (kind, address, and the
  // written byte for a Write) gets the recorded answer (ack for Start and
  // Write, byte for Read). On a mismatch or past the end, the divergence is
  // kept and the answer is a NACK / 0xFF from then on.
  void answer(BusEvent &e);

  size_t used() const { return next_; }
  bool diverged() const { return !divergence_.empty(); }
  const std::string &divergence() const { return divergence_; }

 private:
  const BusRecording &rec_;
  size_t next_ = 0;
  std::string divergence_;
};

}  // namespace sim
