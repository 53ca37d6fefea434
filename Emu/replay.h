// A recording of what the sensor bus answered, in order: the acknowledge of
// every START (address) and written byte, and every byte read. An emulator
// run records it; a host build run replays it, so that both builds of the
// firmware see exactly the same bus and their console bytes can be compared.
//
// File format: one answer per line, "S aa r a" (START to 7-bit address aa in
// hex, r = 0 write / 1 read, a = 1 acknowledged), "W aa bb a" (byte bb
// written, acknowledged or not), "R aa bb k" (byte bb read, k = 1 when the
// master acknowledged it). Lines starting with '#' are comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct BusAnswer {
  enum class Kind : uint8_t { Start, Write, Read };
  Kind kind;
  uint8_t addr7;
  uint8_t byte;  // Start: the R/W bit; Write: the byte written; Read: the byte answered
  bool ack;      // Start/Write: acknowledged; Read: the master's ACK
  bool operator==(const BusAnswer &) const = default;
};

std::string to_string(const BusAnswer &a);
// The first line of a recording file; then one to_string() per line.
inline constexpr char kRecordingHeader[] =
    "# korvel bus answers: S addr rw ack | W addr byte ack | R addr byte master-ack\n";

class Recording {
 public:
  void add(const BusAnswer &a) { answers_.push_back(a); }
  const std::vector<BusAnswer> &answers() const { return answers_; }
  // Throws std::runtime_error naming the file (and line) on a problem.
  void save(const std::string &path) const;
  static Recording load(const std::string &path);

 private:
  std::vector<BusAnswer> answers_;
};

// Hands the recorded answers out in order to a replaying run and notices the
// first place where the run asks something other than what was recorded.
class Replayer {
 public:
  explicit Replayer(const Recording &rec) : rec_(rec) {}
  // The run's event (kind, address, and the written byte for a Write);
  // returns the recorded answer (ack for Start/Write, byte for Read). On a
  // mismatch or past the end, records the divergence and returns a NACK / 0xFF.
  bool answer_ack(BusAnswer::Kind kind, uint8_t addr7, uint8_t byte);
  uint8_t answer_byte(uint8_t addr7, bool master_ack);

  size_t used() const { return next_; }
  bool diverged() const { return !divergence_.empty(); }
  const std::string &divergence() const { return divergence_; }

 private:
  const BusAnswer *take(const BusAnswer &asked);
  const Recording &rec_;
  size_t next_ = 0;
  std::string divergence_;
};

}  // namespace emu
