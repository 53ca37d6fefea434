// Notes on what a chip model does not cover. A model that sees the firmware
// touch a register or bit it does not model says so by name here instead of
// accepting it silently; tests and the command-line simulator show the list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace sim {

class Diagnostics {
 public:
  // Records one note; a note already recorded is not repeated.
  void note(const std::string &text) {
    if (notes_.size() >= kMaxNotes) return;
    if (std::find(notes_.begin(), notes_.end(), text) != notes_.end()) return;
    notes_.push_back(text);
  }
  const std::vector<std::string> &notes() const { return notes_; }
  void clear() { notes_.clear(); }

 private:
  static constexpr std::size_t kMaxNotes = 200;  // a fuzzer can touch every register
  std::vector<std::string> notes_;
};

}  // namespace sim
