// The GDB stub on its own: framing (checksums, escapes, run-length, limits)
// and the packet handlers over a fake target.
#include <gtest/gtest.h>

#include "commands.h"
#include "fake_target.h"
#include "packet.h"

namespace {

using emu::gdb::FrameEvent;
using Kind = FrameEvent::Kind;

// Builds a new decoder for each call, so nothing left over from one input can affect the next
// table case.
std::vector<FrameEvent> decode(std::string_view bytes) {
  emu::gdb::PacketDecoder d;
  std::vector<FrameEvent> out;
  d.feed(bytes, out);
  return out;
}

TEST(GdbFraming, DecodesWhatGdbSendsAndRefusesTheRest) {
  struct Case {
    const char *what;
    std::string bytes;
    std::vector<std::pair<Kind, std::string>> events;
  };
  // One byte over the payload limit. A single BadPacket is expected, so the rest of the oversized
  // packet must produce no events of its own.
  const std::string huge = "$" + std::string(emu::gdb::kMaxPayload + 1, 'a') + "#00";
  // The two hex digits after # are the sum of the raw bytes between $ and #, modulo 256, taken
  // before unescaping or expansion: "g" gives 67. An escaped byte is } followed by the byte XOR
  // 0x20, so }] stands for }. A run count is the character minus 29, so the space (32) in "0* "
  // adds three more zeros. A second $ drops the unfinished packet without an event.
  const std::vector<Case> cases = {
      {"a packet", "$g#67", {{Kind::Packet, "g"}}},
      {"acks and Ctrl-C", "+-\x03", {{Kind::Ack, ""}, {Kind::Nack, ""}, {Kind::Interrupt, ""}}},
      {"wrong checksum", "$g#00", {{Kind::BadPacket, ""}}},
      {"checksum not hex", "$g#zz", {{Kind::BadPacket, ""}}},
      {"escaped bytes", "$X0,1:}]#" + std::string("f9"), {{Kind::Packet, "X0,1:}"}}},
      {"run length: 0 and 3 more", "$0* #" + std::string("7a"), {{Kind::Packet, "0000"}}},
      {"a run count below 29", "$0*\x10#" + std::string("50"), {{Kind::BadPacket, ""}}},
      {"a new packet inside a broken one", "$m0$g#67", {{Kind::Packet, "g"}}},
      {"noise between packets", "xyz$g#67\r\n", {{Kind::Packet, "g"}}},
      {"longer than the limit", huge, {{Kind::BadPacket, ""}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<FrameEvent> got = decode(c.bytes);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the decoded
    // count.
    ASSERT_EQ(got.size(), c.events.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.events[i].first);
      EXPECT_EQ(got[i].payload, c.events[i].second);
    }
  }
}

TEST(GdbFraming, EncodingRoundTripsEveryByteAndSplitsAnywhere) {
  std::string payload;
  for (int b = 0; b < 256; ++b) payload.push_back(static_cast<char>(b));
  const std::string wire = emu::gdb::encode_packet(payload);
  // Tries every seventh cut point, beginning with an empty first piece. Both feeds append to the
  // same list, so a single event shows that a partial packet is carried over and reported once.
  for (size_t split = 0; split <= wire.size(); split += 7) {
    emu::gdb::PacketDecoder d;
    std::vector<FrameEvent> out;
    d.feed(std::string_view(wire).substr(0, split), out);
    d.feed(std::string_view(wire).substr(split), out);
    ASSERT_EQ(out.size(), 1u) << split;
    EXPECT_EQ(out[0].kind, Kind::Packet);
    EXPECT_EQ(out[0].payload, payload);
  }
}

TEST(GdbCommands, AnswersOverTheTarget) {
  gdb_test::FakeTarget t;
  // Registers travel least significant byte first, so this value reads back as f4000008 under
  // register number f, which is hex for 15.
  t.regs[emu::gdb::kPc] = 0x0800'00F4u;
  t.memory[0] = 0x12;
  t.memory[1] = 0xAB;
  emu::gdb::Session s(t);
  const std::function<bool()> no = [] { return false; };
  struct Case {
    std::string request;
    std::vector<std::string> reply;
  };
  // The rows share one session and one target, so their order matters: the M write feeds the m
  // read after it, the second z0 fails because the first removed the breakpoint, and P f changes
  // what the last p f returns. A reply of {""} is one empty packet, the protocol's answer for an
  // unsupported request, not the absence of a reply.
  const std::vector<Case> cases = {
      {"p f", {"f4000008"}},
      {"p 17", {"E01"}},  // past the last register
      {"m20000000,2", {"12ab"}},
      {"m1000,4", {"E01"}},  // nothing there
      {"m20000000,zz", {"E01"}},
      {"M20000004,2:beef", {"OK"}},
      {"m20000004,2", {"beef"}},
      {"M20000004,3:beef", {"E01"}},  // length and data disagree
      {"X20000008,0:", {"OK"}},
      {"Z0,8000100,2", {"OK"}},
      {"z0,8000100,2", {"OK"}},
      {"z0,8000100,2", {"E01"}},  // not set
      {"Z9,0,0", {""}},
      {"vCont?", {"vCont;c;C;s;S"}},
      {"s", {"T05"}},
      {"c", {"T05"}},
      {"qAttached", {"1"}},
      {"vMustReplyEmpty", {""}},
      {"P f=00010008", {"OK"}},
      {"p f", {"00010008"}},
      {"qRcmd," + std::string("7265736574"), {"O" + std::string(""), "OK"}},  // checked below
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    std::string req = c.request;
    // The space after p or P only keeps the table readable; it is removed so that "p f" is sent as
    // "pf".
    if (req.rfind("p ", 0) == 0 || req.rfind("P ", 0) == 0) req.erase(1, 1);
    const std::vector<std::string> got = s.handle(req, no);
    // The table's reply for this row is not compared. Only the O that marks console output, the
    // closing OK and the single reset on the target are checked, leaving the message text free to
    // change.
    if (req.rfind("qRcmd", 0) == 0) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0][0], 'O');
      EXPECT_EQ(got[1], "OK");
      EXPECT_EQ(t.resets, 1);
      continue;
    }
    EXPECT_EQ(got, c.reply);
  }
  const std::vector<std::string> g = s.handle("g", no);
  ASSERT_EQ(g.size(), 1u);
  // Eight hex digits for each 32-bit register.
  EXPECT_EQ(g[0].size(), emu::gdb::kRegisterCount * 8u);
  // Writing back exactly what g returned must be accepted, while a block of the wrong length is
  // refused.
  EXPECT_EQ(s.handle("G" + g[0], no), std::vector<std::string>{"OK"});
  EXPECT_EQ(s.handle("G00", no), std::vector<std::string>{"E01"});
}

TEST(GdbCommands, TargetDescriptionInPiecesAndStopReplies) {
  gdb_test::FakeTarget t;
  emu::gdb::Session s(t);
  const std::function<bool()> no = [] { return false; };
  std::string xml;
  // The step of 64 equals the hex length 40 in the request. Offsets advance by that fixed amount,
  // so a short piece marked m would leave a gap and fail the final comparison.
  for (size_t offset = 0;; offset += 64) {
    // Bounds the loop in case the final piece never arrives.
    ASSERT_LT(offset, 10000u);
    char req[96];
    std::snprintf(req, sizeof req, "qXfer:features:read:target.xml:%zx,40", offset);
    const std::vector<std::string> r = s.handle(req, no);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_FALSE(r[0].empty());
    // The first character is the marker, m for more or l for last, and the rest is data. It is
    // appended before the break because the last piece may carry text too.
    xml += r[0].substr(1);
    if (r[0][0] == 'l') break;
    ASSERT_EQ(r[0][0], 'm');
  }
  EXPECT_EQ(xml, emu::gdb::Session::target_xml());
  // The quotes are part of the search, so a name cannot match inside a longer one.
  for (const char *reg :
       {"\"xpsr\"", "\"msp\"", "\"psp\"", "\"primask\"", "\"basepri\"", "\"faultmask\"", "\"control\""})
    EXPECT_NE(xml.find(reg), std::string::npos) << reg;

  // A read watchpoint is reported as rwatch with the data address in hex, after signal 05.
  emu::gdb::StopEvent w;
  w.kind = emu::gdb::StopEvent::Kind::Watchpoint;
  w.watch = emu::gdb::BreakKind::Read;
  w.data_address = 0x2000'0010u;
  EXPECT_EQ(emu::gdb::Session::stop_reply(w), "T05rwatch:20000010;");
  emu::gdb::StopEvent f;
  f.kind = emu::gdb::StopEvent::Kind::Fault;
  // The signal number is sent as two hex digits, so 11 becomes 0b.
  f.signal = 11;
  EXPECT_EQ(emu::gdb::Session::stop_reply(f), "T0b");
}

}  // namespace

namespace {

std::string monitor(const std::string &command) { return "qRcmd," + emu::gdb::to_hex(command); }

// The console text of a monitor command's replies (hex "O" packets decoded).
std::string console_text(const std::vector<std::string> &replies) {
  std::string text;
  for (const std::string &r : replies) {
    std::vector<uint8_t> bytes;
    if (r.size() > 1 && r[0] == 'O' && emu::gdb::from_hex(r.substr(1), bytes)) text.append(bytes.begin(), bytes.end());
  }
  return text;
}

// What IDE set-ups send: the memory map, flash loading, kill and run in
// extended mode, and the monitor commands.
TEST(GdbCommands, MemoryMapFlashKillRunAndMonitor) {
  gdb_test::FakeTarget t;
  emu::gdb::Session s(t);
  const std::function<bool()> never = [] { return false; };
  EXPECT_NE(s.handle("qSupported:xmlRegisters=arm", never)[0].find("qXfer:memory-map:read+"), std::string::npos);
  EXPECT_EQ(s.handle("qXfer:memory-map:read::0,1000", never)[0], "l" + t.memory_map());
  EXPECT_EQ(s.handle("qXfer:memory-map:read::5,3", never)[0], "m" + t.memory_map().substr(5, 3));

  // Flash packets: erase to 0xFF, then write binary data.
  t.memory[0x10] = 0x12;
  EXPECT_EQ(s.handle("vFlashErase:20000000,400", never)[0], "OK");
  EXPECT_EQ(t.memory[0x10], 0xFF);
  EXPECT_EQ(s.handle(std::string("vFlashWrite:20000010:\x01\x7d\x02", 24), never)[0], "OK");
  EXPECT_EQ(t.memory[0x10], 0x01);
  EXPECT_EQ(t.memory[0x11], 0x7d);
  EXPECT_EQ(s.handle("vFlashDone", never)[0], "OK");
  EXPECT_EQ(s.handle("vFlashErase:60000000,400", never)[0], "E01");
  EXPECT_EQ(s.handle("vFlashWrite:zz:ab", never)[0], "E01");

  // vKill holds the board in reset and ends nothing; a continue then has no
  // program; vRun starts it again.
  const int resets = t.resets;
  EXPECT_EQ(s.handle("vKill;1", never)[0], "OK");
  EXPECT_EQ(s.end(), emu::gdb::Session::End::None);
  EXPECT_TRUE(s.killed());
  EXPECT_EQ(s.handle("c", never)[0], "X09");
  EXPECT_EQ(s.handle("vRun;", never)[0], "T05");
  EXPECT_FALSE(s.killed());
  EXPECT_EQ(t.resets, resets + 2);
  EXPECT_EQ(s.handle("c", never).back(), "T05");

  // Monitor commands.
  const std::string help = console_text(s.handle(monitor("help"), never));
  for (const char *c : {"halt", "resume", "reset run", "reset halt", "reset init", "reg", "help"})
    EXPECT_NE(help.find(std::string("monitor ") + c + " "), std::string::npos) << c;
  struct Monitor {
    const char *command;
    bool runs_free;
    int resets;  // added
  };
  const Monitor table[] = {
      {"resume", true, 0},     {"halt", false, 0},      {"reset run", true, 1}, {"reset halt", false, 1},
      {"reset run", true, 1},  {"reset init", false, 1}, {"reset", false, 1},
  };
  for (const Monitor &m : table) {
    const int before = t.resets;
    EXPECT_EQ(s.handle(monitor(m.command), never).back(), "OK") << m.command;
    EXPECT_EQ(s.runs_free(), m.runs_free) << m.command;
    EXPECT_EQ(t.resets - before, m.resets) << m.command;
  }
  EXPECT_TRUE(s.handle(monitor("resume"), never).back() == "OK" && s.runs_free());
  s.handle("c", never);
  EXPECT_FALSE(s.runs_free()) << "a continue takes over from a free run";
  t.regs[emu::gdb::kPc] = 0x08001234;
  const std::string regs = console_text(s.handle(monitor("reg"), never));
  EXPECT_NE(regs.find("pc         0x08001234\n"), std::string::npos) << regs;
  EXPECT_NE(regs.find("control    0x"), std::string::npos) << regs;
  EXPECT_NE(console_text(s.handle(monitor("frobnicate"), never)).find("unknown monitor command"), std::string::npos);
}

}  // namespace
