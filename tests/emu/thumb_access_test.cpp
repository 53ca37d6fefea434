// The load and store encodings the emulator reads to tell an unaligned
// peripheral access from the aligned parts the CPU engine splits it into.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "thumb_access.h"

namespace {

using emu::ThumbAccess;
constexpr uint8_t kNone = ThumbAccess::kNoIndex;

struct Expected {
  const char *text;
  uint8_t base, index, shift, size, count;
  bool write, subtract;
  uint32_t offset;
};

std::vector<uint8_t> bytes(const std::vector<uint16_t> &halfwords) {
  std::vector<uint8_t> out;
  for (uint16_t h : halfwords) {
    out.push_back(static_cast<uint8_t>(h & 0xFFu));
    out.push_back(static_cast<uint8_t>(h >> 8));
  }
  return out;
}

TEST(ThumbAccesses, EveryLoadAndStoreFormWithItsAddressParts) {
  // As the GNU assembler encodes them, in this order; the literal load, the
  // preload hint and the ADD make no access of their own that matters here.
  const std::vector<uint8_t> code = bytes({0x58d1, 0x80d1, 0x7ff9, 0x9102, 0xb5f0, 0xbd10, 0xca0b, 0xf8d2, 0x1123,
                                           0xf832, 0x1c05, 0xf842, 0x1b04, 0xf932, 0x1023, 0xe943, 0x1202, 0xe852,
                                           0x1f01, 0xe8d1, 0xf012, 0xe902, 0x0070, 0x4901, 0xf892, 0xf000, 0x4411});
  const Expected expected[] = {
      {"ldr r1, [r2, r3]", 2, 3, 0, 4, 1, false, false, 0},
      {"strh r1, [r2, #6]", 2, kNone, 0, 2, 1, true, false, 6},
      {"ldrb r1, [r7, #31]", 7, kNone, 0, 1, 1, false, false, 31},
      {"str r1, [sp, #8]", 13, kNone, 0, 4, 1, true, false, 8},
      {"push {r4-r7, lr}", 13, kNone, 0, 4, 5, true, true, 20},
      {"pop {r4, pc}", 13, kNone, 0, 4, 2, false, false, 0},
      {"ldmia r2!, {r0, r1, r3}", 2, kNone, 0, 4, 3, false, false, 0},
      {"ldr.w r1, [r2, #0x123]", 2, kNone, 0, 4, 1, false, false, 0x123},
      {"ldrh.w r1, [r2, #-5]", 2, kNone, 0, 2, 1, false, true, 5},
      {"str.w r1, [r2], #4 (post-indexed)", 2, kNone, 0, 4, 1, true, false, 0},
      {"ldrsh.w r1, [r2, r3, lsl #2]", 2, 3, 2, 2, 1, false, false, 0},
      {"strd r1, r2, [r3, #-8]", 3, kNone, 0, 4, 2, true, true, 8},
      {"ldrex r1, [r2, #4]", 2, kNone, 0, 4, 1, false, false, 4},
      {"tbh [r1, r2, lsl #1]", 1, 2, 1, 2, 1, false, false, 0},
      {"stmdb r2, {r4-r6}", 2, kNone, 0, 4, 3, true, true, 12},
  };
  const std::vector<ThumbAccess> got = emu::thumb_accesses(code.data(), static_cast<uint32_t>(code.size()));
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    const Expected &e = expected[i];
    SCOPED_TRACE(e.text);
    EXPECT_EQ(got[i].base, e.base);
    EXPECT_EQ(got[i].index, e.index);
    EXPECT_EQ(got[i].shift, e.shift);
    EXPECT_EQ(got[i].size, e.size);
    EXPECT_EQ(got[i].count, e.count);
    EXPECT_EQ(got[i].write, e.write);
    EXPECT_EQ(got[i].subtract, e.subtract);
    EXPECT_EQ(got[i].offset, e.offset);
  }
  // A block cut in the middle of a 32-bit instruction ends before it.
  EXPECT_EQ(emu::thumb_accesses(code.data(), 16).size(), 7u);
}

// What the engine hands a register model for the block
//   ldr r1, [r0]; ldr r2, [r0, #4]; ldrh r3, [r4, #2]; str r5, [r6]
// with the registers below: an access made as the instruction asks is never
// taken for a part; the parts of an unaligned one are.
TEST(ThumbAccesses, PartsOfAnUnalignedAccessAreToldFromAccessesOfTheirOwn) {
  const std::vector<uint8_t> code = bytes({0x6801, 0x6842, 0x8863, 0x6035});
  const std::vector<ThumbAccess> block = emu::thumb_accesses(code.data(), static_cast<uint32_t>(code.size()));
  ASSERT_EQ(block.size(), 4u);
  std::array<uint32_t, 16> regs{};
  const auto reg = [&regs](unsigned n) { return regs[n]; };

  regs[0] = 0x4002'1000;  // aligned: the two adjacent words are the instructions' own
  regs[4] = 0x2000'0001;  // an unaligned halfword in SRAM: never a peripheral access
  regs[6] = 0x4000'4400;
  EXPECT_EQ(emu::unaligned_source(block, 0x4002'1000, 4, false, reg), nullptr);
  EXPECT_EQ(emu::unaligned_source(block, 0x4002'1004, 4, false, reg), nullptr);
  EXPECT_EQ(emu::unaligned_source(block, 0x4000'4400, 4, true, reg), nullptr);

  regs[0] = 0x4002'1002;  // ldr r1, [r0] unaligned: read as the words at 0x...00 and 0x...04
  for (uint32_t part : {0x4002'1000u, 0x4002'1004u}) {
    const ThumbAccess *a = emu::unaligned_source(block, part, 4, false, reg);
    ASSERT_NE(a, nullptr) << std::hex << part;
    EXPECT_EQ(a->address(reg), 0x4002'1002u);
    EXPECT_EQ(a->size, 4u);
  }
  EXPECT_EQ(emu::unaligned_source(block, 0x4002'100C, 4, false, reg), nullptr);  // beyond the parts of both loads

  regs[6] = 0x4000'4401;  // str r5, [r6] unaligned: written byte by byte
  for (uint32_t part = 0x4000'4401; part < 0x4000'4405; ++part) {
    EXPECT_NE(emu::unaligned_source(block, part, 1, true, reg), nullptr) << std::hex << part;
  }
  EXPECT_EQ(emu::unaligned_source(block, 0x4000'4401, 1, false, reg), nullptr);  // a read is not the store's part
}

// Whether a block may write memory or the masks, instruction by instruction
// as the GNU assembler encodes them: every store form counts, no load or
// other instruction does, the coprocessor space counts as storing.
TEST(ThumbEffects, EveryStoreAndMaskWriteIsSeen) {
  struct Case {
    const char *text;
    std::vector<uint16_t> code;
    bool memory, masks;
  };
  const Case cases[] = {
      {"str r1, [r2, r3]", {0x50d1}, true, false},
      {"strh r1, [r2, r3]", {0x52d1}, true, false},
      {"strb r1, [r2, r3]", {0x54d1}, true, false},
      {"str r1, [r2, #4]", {0x6051}, true, false},
      {"strb r1, [r2, #1]", {0x7051}, true, false},
      {"strh r1, [r2, #2]", {0x8051}, true, false},
      {"str r1, [sp, #8]", {0x9102}, true, false},
      {"push {r4, lr}", {0xb510}, true, false},
      {"stmia r2!, {r0, r1}", {0xc203}, true, false},
      {"str.w r1, [r2, #0x123]", {0xf8c2, 0x1123}, true, false},
      {"strb.w r1, [r2, #-1]", {0xf802, 0x1c01}, true, false},
      {"strh.w r1, [r2], #2", {0xf822, 0x1b02}, true, false},
      {"str.w r1, [r2, r3, lsl #2]", {0xf842, 0x1023}, true, false},
      {"strd r1, r2, [r3, #8]", {0xe9c3, 0x1202}, true, false},
      {"strex r1, r2, [r3]", {0xe843, 0x2100}, true, false},
      {"strexb r1, r2, [r3]", {0xe8c3, 0x2f41}, true, false},
      {"push.w {r4-r11}", {0xe92d, 0x0ff0}, true, false},
      {"stc p1, c2, [r3]", {0xed83, 0x2100}, true, false},
      {"ldr r1, [r2, r3]", {0x58d1}, false, false},
      {"ldrsh r1, [r2, r3]", {0x5ed1}, false, false},
      {"ldr r1, [r2, #4]", {0x6851}, false, false},
      {"ldrh r1, [r2, #2]", {0x8851}, false, false},
      {"ldr r1, [sp, #8]", {0x9902}, false, false},
      {"pop {r4, pc}", {0xbd10}, false, false},
      {"ldmia r2!, {r0, r1}", {0xca03}, false, false},
      {"ldr.w r1, [r2, #0x123]", {0xf8d2, 0x1123}, false, false},
      {"ldrd r1, r2, [r3, #8]", {0xe9d3, 0x1202}, false, false},
      {"ldrex r1, [r3]", {0xe853, 0x1f00}, false, false},
      {"tbb [r1, r2]", {0xe8d1, 0xf002}, false, false},
      {"pld [r1]", {0xf891, 0xf000}, false, false},
      {"ldr r1, =literal", {0x490b}, false, false},
      {"adds r1, r2, r3", {0x18d1}, false, false},
      {"add.w r1, r2, #0x100", {0xf502, 0x7180}, false, false},
      {"mul.w r1, r2, r3", {0xfb02, 0xf103}, false, false},
      {"udiv r1, r2, r3", {0xfbb2, 0xf1f3}, false, false},
      {"bne", {0xd1ff}, false, false},
      {"bl", {0xf7ff, 0xfffe}, false, false},
      {"mrs r1, primask", {0xf3ef, 0x8110}, false, false},
      {"dsb", {0xf3bf, 0x8f4f}, false, false},
      {"cpsid i", {0xb672}, false, true},
      {"cpsie i", {0xb662}, false, true},
      {"msr primask, r1", {0xf381, 0x8810}, false, true},
      {"msr basepri, r1", {0xf381, 0x8811}, false, true},
      {"msr apsr_nzcvq, r1", {0xf381, 0x8800}, false, true},
  };
  std::vector<uint8_t> loads;  // every case without an effect, in one block
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<uint8_t> code = bytes(c.code);
    const emu::ThumbEffects e = emu::thumb_effects(code.data(), static_cast<uint32_t>(code.size()));
    EXPECT_EQ(e.writes_memory, c.memory);
    EXPECT_EQ(e.writes_masks, c.masks);
    if (!c.memory && !c.masks) loads.insert(loads.end(), code.begin(), code.end());
  }
  const emu::ThumbEffects none = emu::thumb_effects(loads.data(), static_cast<uint32_t>(loads.size()));
  EXPECT_FALSE(none.writes_memory || none.writes_masks);
  // A block cut in the middle of a 32-bit instruction may do anything.
  const emu::ThumbEffects cut = emu::thumb_effects(loads.data(), 8);  // ldr, ldrsh, ldr, ldrh: 8 bytes, then pop
  EXPECT_FALSE(cut.writes_memory);
  const std::vector<uint8_t> half = bytes({0x18d1, 0xf8d2});
  const emu::ThumbEffects partial = emu::thumb_effects(half.data(), static_cast<uint32_t>(half.size()));
  EXPECT_TRUE(partial.writes_memory && partial.writes_masks);
}

}  // namespace
