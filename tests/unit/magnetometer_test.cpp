// AK09916 through the ICM-20948's auxiliary master: the two transfer
// sequences, the identity check, the data-ready polls and the field samples.
#include "driver_fixture.h"
#include "icm_sequences.h"

using fake::Delay;
using fake::Read;
using fake::Txn;
using fake::Write;

class MagnetometerTest : public DriverTest {};

TEST_F(MagnetometerTest, AuxReadSequence) {
  // Ten writes, len + 2 reads. USER_CTRL already has other bits set (and the
  // master bit): the window sets bit 5 and clears it, keeping the rest.
  const struct {
    uint8_t reg;
    std::vector<uint8_t> data;
  } cases[] = {{0x10, {0x5A}}, {0x00, {0x48, 0x09}}, {0x11, {1, 2, 3, 4, 5, 6}}};
  for (const auto &c : cases) {
    const auto len = static_cast<uint8_t>(c.data.size());
    std::vector<Txn> t;
    seq::AuxRead(t, 0x8C, c.reg, c.data, 0x61, 0x87);
    fake::Script(t);
    std::vector<uint8_t> got(len, 0xEE);
    icm20948ReadSecondary(0x8C, c.reg, len, got.data());
    ExpectScriptDone();
    EXPECT_EQ(got, c.data);
    int writes = 0, reads = 0;
    for (const Txn &x : fake::hal().log) {
      writes += x.op == fake::Op::Write;
      reads += x.op == fake::Op::Read;
    }
    EXPECT_EQ(writes, 10);
    EXPECT_EQ(reads, len + 2);
  }
}

TEST_F(MagnetometerTest, AuxWriteSequence) {
  // Eleven writes, two reads; the read-back at the end is channel 0's control.
  std::vector<Txn> t;
  seq::AuxWrite(t, 0x0C, 0x31, 0x04, 0x04, 0x82);
  fake::Script(t);
  icm20948WriteSecondary(0x0C, 0x31, 0x04);
  ExpectScriptDone();
}

TEST_F(MagnetometerTest, IdentityCheck) {
  const struct {
    uint8_t wia1, wia2;
    bool want;
  } cases[] = {{0x48, 0x09, true}, {0x48, 0x00, false}, {0x00, 0x09, false}, {0x09, 0x48, false}};
  for (const auto &c : cases) {
    std::vector<Txn> t;
    seq::AuxRead(t, 0x8C, 0x00, {c.wia1, c.wia2});
    fake::Script(t);
    EXPECT_EQ(icm20948MagCheck(), c.want);
    ExpectScriptDone();
  }
}

TEST_F(MagnetometerTest, PollsUntilReady) {
  // Each poll waits 10 ms, then reads the status; bit 0 alone means ready.
  const struct {
    const char *name;
    int ready_at;       // poll that sees data ready; 0: never
    uint8_t not_ready;  // status byte of the other polls
  } cases[] = {
      {"ready at first poll", 1, 0x00}, {"ready at third poll", 3, 0x00},     {"never ready", 0, 0x00},
      {"only bit 1 set", 0, 0x02},      {"ready at the last poll", 20, 0xFE},
  };
  for (const auto &c : cases) {
    FlushMotionRings();
    std::vector<Txn> t;
    for (int poll = 1; poll <= 20; poll++) {
      t.push_back(Delay(10));
      const bool ready = poll == c.ready_at;
      seq::AuxRead(t, 0x8C, 0x10, {ready ? uint8_t{0x01} : c.not_ready});
      if (ready) {
        seq::AuxRead(t, 0x8C, 0x11, {0x34, 0x12, 0x00, 0x01, 0xFF, 0xFF});
        break;
      }
    }
    fake::Script(t);
    int16_t x = 1, y = 1, z = 1;
    icm20948MagRead(&x, &y, &z);
    SCOPED_TRACE(c.name);
    ExpectScriptDone();
    if (c.ready_at != 0) {
      // Samples (4660, 256, -1), first into a fresh ring; Y and Z negated.
      EXPECT_EQ(x, 582);
      EXPECT_EQ(y, -32);
      EXPECT_EQ(z, 1);
    } else {
      EXPECT_EQ(x, 0);
      EXPECT_EQ(y, 0);
      EXPECT_EQ(z, 0);
    }
  }
}

TEST_F(MagnetometerTest, SampleBytesAndAxes) {
  FlushMotionRings();
  fake::Board board;
  board.Install();
  board.SetMagReady(true);
  const uint8_t bytes[6] = {0x34, 0x12, 0x00, 0x01, 0xFF, 0xFF};
  for (int i = 0; i < 6; i++) {
    board.mag[fake::ak09916::HXL + i] = bytes[i];
  }
  int16_t x = 0, y = 0, z = 0;
  for (int i = 0; i < 8; i++) {
    icm20948MagRead(&x, &y, &z);
  }
  EXPECT_EQ(x, 4660);
  EXPECT_EQ(y, -256);
  EXPECT_EQ(z, 1);
}

TEST_F(MagnetometerTest, NotReadyFeedsZeros) {
  FlushMotionRings();
  fake::Board board;
  board.Install();
  board.SetMag(800, 800, 800);
  int16_t x = 0, y = 0, z = 0;
  for (int i = 0; i < 8; i++) {
    icm20948MagRead(&x, &y, &z);
  }
  board.SetMagReady(false);
  icm20948MagRead(&x, &y, &z);
  EXPECT_EQ(x, 700);
  EXPECT_EQ(y, -700);
  EXPECT_EQ(z, -700);
}

TEST_F(MagnetometerTest, NegationWrapsToSixteenBits) {
  // -(-32768) does not fit: kept as its low 16 bits, -32768.
  FlushMotionRings();
  fake::Board board;
  board.Install();
  board.SetMag(-32768, -32768, 32767);
  int16_t x = 0, y = 0, z = 0;
  for (int i = 0; i < 8; i++) {
    icm20948MagRead(&x, &y, &z);
  }
  EXPECT_EQ(x, -32768);
  EXPECT_EQ(y, -32768);
  EXPECT_EQ(z, -32767);
}
