// Reading sigrok-cli's output for a capture and replaying its answers, on
// fixed text: the annotation lines as the decoders print them (out of time
// order within a byte), a capture's description, VCD headers, the channel
// option, the replay's checks and the console comparison.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_replay.h"
#include "sigrok_decode.h"
#include "sigrok_output.h"

namespace {

using capture::Annotation;
using capture::I2cWireEvent;
using K = Annotation::Kind;

TEST(SigrokOutput, AnnotationLines) {
  struct Row {
    const char *line;
    bool ok;
    K kind;
    uint64_t begin;
    uint8_t value;
  };
  // Values are hexadecimal and begin is the first sample number. A well-formed line from another
  // decoder, such as spi-1, is accepted as Other. The refused lines have a value wider than a
  // byte, no value, an end before the beginning, no beginning, a number beyond 64 bits, a
  // decoder's error text, or nothing at all.
  const Row rows[] = {
      {"14560-14560 i2c-1: Start", true, K::Start, 14560, 0},
      {"15514-15514 i2c-1: Start repeat", true, K::RepeatedStart, 15514, 0},
      {"14608-14958 i2c-1: Address write: 68", true, K::AddressWrite, 14608, 0x68},
      {"15550-15900 i2c-1: Address read: 77", true, K::AddressRead, 15550, 0x77},
      {"15067-15467 i2c-1: Data write: 0F", true, K::DataWrite, 15067, 0x0F},
      {"20126-28126 i2c-1: Data read: EA", true, K::DataRead, 20126, 0xEA},
      {"15008-15058 i2c-1: ACK", true, K::Ack, 15008, 0},
      {"28126-29126 i2c-1: NACK", true, K::Nack, 28126, 0},
      {"29126-29126 i2c-1: Stop", true, K::Stop, 29126, 0},
      {"2807493-2807840 uart-1: 4D\r", true, K::UartTx, 2807493, 0x4D},
      {"14958-15008 i2c-1: Write", true, K::Other, 14958, 0},  // the direction, said again
      {"1-2 spi-1: 4D", true, K::Other, 1, 0},
      {"14608-14958 i2c-1: Address write: 1FF", false, K::Other, 0, 0},
      {"14608-14958 i2c-1: Data read: ", false, K::Other, 0, 0},
      {"20-10 i2c-1: Start", false, K::Other, 0, 0},
      {"-10 i2c-1: Start", false, K::Other, 0, 0},
      {"99999999999999999999-1 i2c-1: Start", false, K::Other, 0, 0},
      {"srd: TypeError: Calling uart-1 decode() failed", false, K::Other, 0, 0},
      {"", false, K::Other, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    Annotation a;
    ASSERT_EQ(capture::parse_annotation(r.line, a), r.ok);
    // For a refused line only the return value is checked, not what is left in a.
    if (!r.ok) continue;
    EXPECT_EQ(a.kind, r.kind);
    EXPECT_EQ(a.begin, r.begin);
    EXPECT_EQ(a.value, r.value);
  }
}

// Runs printed lines through the parser and the event builder; lines that do not parse are
// skipped. The problems are read after finish(), because lines may come out of time order and a
// byte's acknowledge can be added late.
std::vector<I2cWireEvent> build(const std::vector<std::string> &lines, std::vector<std::string> *problems = nullptr) {
  capture::I2cEventBuilder b;
  for (const std::string &l : lines) {
    Annotation a;
    if (capture::parse_annotation(l, a)) b.add(a);
  }
  auto out = b.finish();
  if (problems != nullptr) *problems = b.problems();
  return out;
}

TEST(SigrokOutput, I2cEventsInTimeOrderWithTheirAcknowledges) {
  // As sigrok-cli prints a register read: the direction and the address
  // after the bits they span, the acknowledge after its byte.
  const std::vector<std::string> lines = {
      "100-100 i2c-1: Start",
      "450-500 i2c-1: Write",
      "110-450 i2c-1: Address write: 68",
      "500-550 i2c-1: ACK",
      "560-960 i2c-1: Data write: 00",
      "960-1010 i2c-1: ACK",
      "1020-1020 i2c-1: Start repeat",
      "1400-1450 i2c-1: Read",
      "1030-1400 i2c-1: Address read: 68",
      "1450-1500 i2c-1: ACK",
      "1510-1910 i2c-1: Data read: EA",
      "1910-1960 i2c-1: NACK",
      "1970-1970 i2c-1: Stop",
  };
  using E = I2cWireEvent::Kind;
  // The fields are kind, sample, value, read and acknowledged. Thirteen lines make seven events:
  // the two direction lines add none, and the four acknowledge bits are folded into their bytes,
  // which keep the sample where the byte began. The last data byte has the master's NACK, hence
  // false.
  const std::vector<I2cWireEvent> want = {
      {E::Start, 100, 0, false, false},     {E::Address, 110, 0x68, false, true},
      {E::Data, 560, 0x00, false, true},    {E::RepeatedStart, 1020, 0, false, false},
      {E::Address, 1030, 0x68, true, true}, {E::Data, 1510, 0xEA, true, false},
      {E::Stop, 1970, 0, false, false},
  };
  EXPECT_EQ(build(lines), want);

  // Cut inside a byte: the byte is dropped and said so; a stray acknowledge too.
  std::vector<std::string> problems;
  // The Stop at 1000 is printed last but falls between the byte at 560 and the acknowledge at
  // 2000, so those two do not belong together. Start, address and Stop remain.
  const auto cut = build({"100-100 i2c-1: Start", "110-450 i2c-1: Address write: 68", "500-550 i2c-1: ACK",
                          "560-960 i2c-1: Data write: 06", "2000-2050 i2c-1: ACK", "1000-1000 i2c-1: Stop"},
                         &problems);
  // The size is asserted, not just expected, because back() on an empty vector is undefined; the
  // same goes for indexing problems below.
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut.back().kind, E::Stop);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0], "a byte without its acknowledge bit at sample 560");
  EXPECT_EQ(problems[1], "an acknowledge bit without a byte at sample 2000");
}

TEST(SigrokOutput, CaptureDescriptionsAndVcdHeaders) {
  // The analog channel is left out, and a name with a space in it is kept whole.
  const capture::CaptureInfo a = capture::parse_show(
      "Samplerate: 24 MHz\nChannels: 3\n- D0: logic\n- D1: logic\n- A0: analog\n- TX line: logic\n");
  EXPECT_EQ(a.samplerate, 24'000'000u);
  EXPECT_EQ(a.channels, (std::vector<std::string>{"D0", "D1", "TX line"}));
  // A bare number is in hertz. Text that is no number, or a rate that does not fit in 64 bits
  // (about 1e23 Hz here), gives 0.
  EXPECT_EQ(capture::parse_show("Samplerate: 5000000\n").samplerate, 5'000'000u);
  EXPECT_EQ(capture::parse_show("Samplerate: lots\n").samplerate, 0u);
  EXPECT_EQ(capture::parse_show("Samplerate: 99999999999999 GHz\n").samplerate, 0u);

  // Scales are in picoseconds, so 1 s is 10^12. Number and unit may be joined and spread over
  // lines. The result is 0 for a number other than VCD's 1, 10 and 100, an unknown unit, a missing
  // $end, or no $timescale at all.
  const struct {
    const char *header;
    uint64_t ps;
  } scales[] = {{"$timescale 1 ns $end", 1000},  {"$timescale\n  10us\n$end", 10'000'000},
                {"$timescale 100 ps $end", 100}, {"$timescale 1 s $end", 1'000'000'000'000},
                {"$timescale 3 ns $end", 0},     {"$timescale 1 fortnight $end", 0},
                {"$timescale 1 ns", 0},          {"$var wire 1 ! SCL $end", 0}};
  for (const auto &s : scales) EXPECT_EQ(capture::vcd_timescale_ps(s.header), s.ps) << s.header;

  // Only one-bit signals are listed: the 8-bit bus is left out, a reg counts like a wire, the bit
  // index [0] is not part of the name, and the last declaration, which has no name, is skipped.
  EXPECT_EQ(capture::vcd_signal_names("$scope module board $end\n$var wire 1 ! SCL $end\n$var wire 8 \" bus $end\n"
                                      "$var  reg 1 # SDA [0] $end $var wire 1 $end"),
            (std::vector<std::string>{"SCL", "SDA"}));
}

TEST(SigrokDecode, ChannelOption) {
  capture::ChannelNames n;
  // Keys match in either case, and an empty result means success. A channel that is not given
  // keeps its default, here TX, and is not required; naming it, as the second call does, makes it
  // required.
  EXPECT_EQ(capture::parse_channel_names("SCL=D0,sda=D1", n), "");
  EXPECT_EQ(n.scl, "D0");
  EXPECT_EQ(n.sda, "D1");
  EXPECT_EQ(n.tx, "TX");
  EXPECT_FALSE(n.tx_required);
  EXPECT_EQ(capture::parse_channel_names("tx=D2", n), "");
  EXPECT_TRUE(n.tx_required);
  // In turn: no equals sign, no name, a colon in the name, an unknown key, an empty item between
  // commas, and an empty option.
  for (const char *bad : {"scl", "scl=", "scl=a:b", "miso=D3", "scl=D0,,sda=D1", ""}) {
    capture::ChannelNames scratch;
    EXPECT_NE(capture::parse_channel_names(bad, scratch), "") << bad;
  }
}

// Wraps events as a decoded capture. At 1 MHz, sample 400 lies at 400 us, which the replay's
// answers give as 400,000 ns.
capture::DecodedCapture decoded(std::vector<I2cWireEvent> events) {
  capture::DecodedCapture d;
  d.i2c = std::move(events);
  d.samplerate = 1'000'000;  // samples are microseconds
  return d;
}

TEST(CaptureReplay, AnswersTheFirmwareAndNamesTheFirstRequestTheCaptureDoesNotShow) {
  using E = I2cWireEvent::Kind;
  // Two transfers: a register read from 0x68, then an address 0x77 that gets a NACK and is cut
  // before its Stop. Nine events give five answers, one for each address or data byte. The
  // repeated start stays within transfer 1.
  const capture::CaptureAnswers answers = capture::answers_of(decoded({
      {E::Start, 100, 0, false, false},
      {E::Address, 110, 0x68, false, true},
      {E::Data, 200, 0x00, false, true},
      {E::RepeatedStart, 300, 0, false, false},
      {E::Address, 310, 0x68, true, true},
      {E::Data, 400, 0xEA, true, false},
      {E::Stop, 500, 0, false, false},
      {E::Start, 600, 0, false, false},
      {E::Address, 610, 0x77, false, false},
  }));
  ASSERT_EQ(answers.answers.size(), 5u);
  EXPECT_EQ(answers.transfers, 2u);
  EXPECT_TRUE(answers.last_transfer_open);
  EXPECT_EQ(answers.answers[3].answer.time, 400'000u);
  EXPECT_EQ(answers.answers[3].answer.byte, 0xEA);
  EXPECT_EQ(answers.answers[4].transfer, 2u);

  using B = sim::BusEvent::Kind;
  // answer() fills in the event it is given, so the changed copy is returned. A Start's byte is 0
  // for writing and 1 for reading; on a Read, ack is the master's own bit and so an input. The
  // time of 1000 ns is the 0.000001 s in the messages.
  auto ask = [](capture::CaptureReplay &r, B kind, uint8_t addr, uint8_t byte, bool ack) {
    sim::BusEvent ev{1000, kind, addr, byte, ack};
    r.answer(ev);
    return ev;
  };
  {
    capture::CaptureReplay r(answers);
    // Where the replay decides the acknowledge, the value passed in is the opposite of the
    // expected one, so an event left untouched would fail the check.
    EXPECT_TRUE(ask(r, B::Start, 0x68, 0, false).ack);
    EXPECT_TRUE(ask(r, B::Write, 0x68, 0x00, false).ack);
    EXPECT_TRUE(ask(r, B::Start, 0x68, 1, false).ack);
    EXPECT_EQ(ask(r, B::Read, 0x68, 0, false).byte, 0xEA);
    ask(r, B::Stop, 0x68, 0, false);
    EXPECT_FALSE(ask(r, B::Start, 0x77, 0, true).ack);  // the capture's NACK
    // Using up the last answer does not end the replay; only the next request, which finds none
    // left, does.
    EXPECT_FALSE(r.ended());
    EXPECT_FALSE(ask(r, B::Start, 0x68, 0, true).ack);  // past the end
    EXPECT_TRUE(r.ended());
    EXPECT_FALSE(r.diverged());
    EXPECT_EQ(r.message(),
              "replay: the capture's 2 transfers are all replayed (the last at 0.000610 s, cut before its STOP); at "
              "0.000001 s the firmware goes on with START 0x68 write");
  }
  {
    capture::CaptureReplay r(answers);
    ask(r, B::Start, 0x68, 0, false);
    // The capture wrote 0x00 here. The wrong byte is refused, and the message counts answers from
    // 1, so this is answer 2, recorded at sample 200.
    EXPECT_FALSE(ask(r, B::Write, 0x68, 0x01, false).ack);
    EXPECT_TRUE(r.diverged());
    EXPECT_EQ(r.message(),
              "replay: transfer 1 at 0.000200 s of the capture (answer 2, after START 0x68 write, ACK): the capture "
              "shows write 0x00 to 0x68, ACK, the firmware asked write 0x01 to 0x68 (at 0.000001 s); the capture no "
              "longer answers the firmware from here");
    // 0xFF is what an I2C master reads when nobody pulls the data line low.
    EXPECT_EQ(ask(r, B::Read, 0x68, 0, false).byte, 0xFF);  // nothing answers any more
  }
  {
    capture::CaptureReplay r(answers);
    ask(r, B::Start, 0x68, 0, false);
    ask(r, B::Write, 0x68, 0x00, false);
    ask(r, B::Start, 0x68, 1, false);
    // The address and direction match, so only the master's acknowledge bit can cause the
    // divergence.
    ask(r, B::Read, 0x68, 0, true);  // the master acknowledges where the capture shows a NACK
    EXPECT_TRUE(r.diverged());
    EXPECT_NE(r.message().find("the capture shows read 0xEA from 0x68 with the master's NACK, the firmware asked read "
                               "from 0x68 with the master's ACK"),
              std::string::npos)
        << r.message();
  }
}

TEST(CaptureReplay, ConsoleAgainstTheCapturesTx) {
  EXPECT_EQ(capture::compare_console("ab\r\ncd", "ab\r\ncd").message,
            "replay: the console is identical to the capture's TX over 6 bytes");
  // Only the common length is compared: a replay that stops early still counts as identical, and
  // the message gives both lengths.
  const auto shorter = capture::compare_console("ab\r\ncd", "ab\r");
  EXPECT_TRUE(shorter.identical);
  EXPECT_EQ(shorter.message,
            "replay: the console is identical to the capture's TX over 3 bytes (the capture's TX has 6, the replay "
            "printed 3)");
  // The first line takes 12 bytes with its CR and LF, and "X: " three more, so the differing digit
  // is byte 16 counted from 1. Control characters are escaped in the message.
  const auto differs = capture::compare_console("Roll: 1.00\r\nX: 5\x01", "Roll: 1.00\r\nX: 6\x01");
  EXPECT_FALSE(differs.identical);
  EXPECT_EQ(differs.message,
            "replay: the console differs from the capture's TX at byte 16 (line 2): capture \"Roll: 1.00\\r\\nX: "
            "5\\x01\", replay \"Roll: 1.00\\r\\nX: 6\\x01\"");
}

}  // namespace
