// Robustness sweep of the GDB stub: the input is what a debugger (or anyone
// reaching the port) sends, in two pieces split where its first byte says.
// The framing must never crash, hang or grow without bound, and every packet
// it passes on is handled by the packet handlers over a target with memory,
// registers and breakpoints. Anything the stub sends back must itself frame
// as a packet again (round trip); a reply that does not is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands.h"
#include "fake_target.h"
#include "packet.h"

namespace {

[[noreturn]] void finding(const std::string &what) {
  std::fprintf(stderr, "gdb stub finding: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  const size_t split = std::min<size_t>(data[0], input.size());
  gdb_test::FakeTarget target;
  emu::gdb::Session session(target);
  emu::gdb::PacketDecoder decoder;
  std::vector<emu::gdb::FrameEvent> events;
  const std::function<bool()> never = [] { return false; };
  for (const std::string_view piece : {input.substr(0, split), input.substr(split)}) {
    events.clear();
    decoder.feed(piece, events);
    for (const emu::gdb::FrameEvent &e : events) {
      if (e.payload.size() > emu::gdb::kMaxPayload) finding("a payload past the limit");
      if (e.kind != emu::gdb::FrameEvent::Kind::Packet) continue;
      for (const std::string &reply : session.handle(e.payload, never)) {
        if (reply.size() > emu::gdb::kMaxPayload) finding("a reply longer than the packet size");
        emu::gdb::PacketDecoder back;
        std::vector<emu::gdb::FrameEvent> again;
        back.feed(emu::gdb::encode_packet(reply), again);
        if (again.size() != 1 || again[0].kind != emu::gdb::FrameEvent::Kind::Packet || again[0].payload != reply)
          finding("a reply that does not frame back: " + reply.substr(0, 64));
      }
    }
  }
  return 0;
}
