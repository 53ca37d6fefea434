// Robustness sweep: the fuzzer decides what every chip answers, and the
// firmware runs a few report cycles on that board under the address and
// undefined-behaviour sanitizers. Any crash, sanitizer finding, hang or time-out
// is a finding.
//
// Input: the bytes are consumed one bus event at a time: a control
// byte with bit 7 set keeps the model's answer; with bit 7 clear, a START or
// written byte is acknowledged as bit 0 says, and a read byte takes the value
// of the next input byte. Once the input runs out the models answer. So any
// register contents, acknowledge pattern and data-ready pattern can arise.
//
// Every run starts from the firmware's power-on state (the host resets its
// statics), so a finding reproduces from its input alone.
#include <cstddef>
#include <cstdint>

#include "host_run.h"

namespace {

class Answers {
 public:
  Answers(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  void operator()(sim::BusEvent &e) {
    if (pos_ >= size_) return;
    uint8_t control = data_[pos_++];
    if ((control & 0x80u) != 0) return;
    switch (e.kind) {
      case sim::BusEvent::Kind::Start:
      case sim::BusEvent::Kind::Write: e.ack = (control & 1u) != 0; break;
      case sim::BusEvent::Kind::Read:
        if (pos_ < size_) e.byte = data_[pos_++];
        break;
      default: break;
    }
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  host::RunOptions o;
  o.max_reports = 3;
  o.max_time = 5 * sim::kNsPerS;  // a never-ready magnetometer costs about 0.5 s a cycle
  o.keep_console = false;
  Answers answers(data, size);
  o.answer_override = [&answers](sim::BusEvent &e) { answers(e); };
  host::RunResult r = host::run(o);
  // The firmware never stops on its own after start-up: an error stop here is
  // a finding too.
  if (r.reason == host::EndReason::ErrorStop) __builtin_trap();
  return 0;
}
