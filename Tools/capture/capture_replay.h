// A decoded bus capture replayed into a firmware run: the capture's targets
// answer (acknowledges, bytes read) and the firmware's own requests (address
// and direction, bytes written, the master's acknowledge) are checked against
// the capture as the run goes. From the first request the capture does not
// show, or past its last transfer, the capture no longer answers the
// firmware: the replay says where and asks the run to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board.h"
#include "sigrok_decode.h"

namespace capture {

// One answer of the capture, as the bus event the run's answer override sees
// (Start: address, R/W in byte, ack; Write: byte, ack; Read: byte, the
// master's ack), its time the capture's, and the transfer it belongs to.
struct CapturedAnswer {
  sim::BusEvent answer;
  size_t transfer = 0;  // 1-based: the transfers begin at each START that is not repeated
};

// The capture's answers in order.
struct CaptureAnswers {
  std::vector<CapturedAnswer> answers;
  size_t transfers = 0;
  bool last_transfer_open = false;  // the capture ends before the last transfer's STOP
};
CaptureAnswers answers_of(const DecodedCapture &d);

class CaptureReplay {
 public:
  explicit CaptureReplay(CaptureAnswers answers) : a_(std::move(answers)) {}

  // For the run's answer override: checks the request in ev and fills in the
  // capture's answer (ev.ack of a START or write, ev.byte of a read). Once
  // the replay has ended: no acknowledge, 0xFF.
  void answer(sim::BusEvent &ev);

  bool ended() const { return ended_; }
  bool diverged() const { return diverged_; }  // ended on a request the capture does not show
  // Why the replay ended, one line; empty while it goes on.
  const std::string &message() const { return message_; }
  size_t used() const { return next_; }
  const CaptureAnswers &answers() const { return a_; }

 private:
  CaptureAnswers a_;
  size_t next_ = 0;
  bool ended_ = false, diverged_ = false;
  std::string message_;
};

// The replay's console against the capture's TX: "identical over N bytes"
// or where the first difference is (byte, line and both sides' text there).
// A console shorter than the capture's TX is compared as far as it goes.
struct ConsoleComparison {
  bool identical = false;
  std::string message;
};
ConsoleComparison compare_console(const std::string &captured_tx, const std::string &console);

}  // namespace capture
