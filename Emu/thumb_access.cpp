// Thumb-2 load and store encodings of the ARMv7-M architecture (ARM DDI 0403,
// A5.2 16-bit and A5.3 32-bit instruction encodings).
#include "thumb_access.h"

#include <bit>

namespace emu {

namespace {

constexpr uint8_t kSp = 13, kPc = 15;

// 16-bit encodings; false for anything that is not a data access.
bool decode16(uint16_t hw, ThumbAccess &a) {
  if ((hw & 0xF000u) == 0x5000u) {  // 0101 ooo mmm nnn ttt: register offset
    static constexpr uint8_t kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
    const unsigned op = (hw >> 9) & 7u;
    a.size = kSize[op];
    a.write = op <= 2;
    a.base = (hw >> 3) & 7u;
    a.index = (hw >> 6) & 7u;
    return true;
  }
  if ((hw & 0xE000u) == 0x6000u) {  // 011B L imm5 nnn ttt: word or byte, immediate
    a.size = (hw & 0x1000u) ? 1 : 4;
    a.write = (hw & 0x0800u) == 0;
    a.base = (hw >> 3) & 7u;
    a.offset = ((hw >> 6) & 31u) * a.size;
    return true;
  }
  if ((hw & 0xF000u) == 0x8000u) {  // 1000 L imm5 nnn ttt: halfword, immediate
    a.size = 2;
    a.write = (hw & 0x0800u) == 0;
    a.base = (hw >> 3) & 7u;
    a.offset = ((hw >> 6) & 31u) * 2u;
    return true;
  }
  if ((hw & 0xF000u) == 0x9000u) {  // 1001 L ttt imm8: SP-relative
    a.write = (hw & 0x0800u) == 0;
    a.base = kSp;
    a.offset = (hw & 0xFFu) * 4u;
    return true;
  }
  if ((hw & 0xFE00u) == 0xB400u || (hw & 0xFE00u) == 0xBC00u) {  // PUSH, POP
    a.write = (hw & 0x0800u) == 0;
    a.base = kSp;
    a.count = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(hw & 0x1FFu)));
    if (a.write) {
      a.subtract = true;
      a.offset = 4u * a.count;
    }
    return a.count != 0;
  }
  if ((hw & 0xF000u) == 0xC000u) {  // 1100 L nnn list: STM, LDM (increment after)
    a.write = (hw & 0x0800u) == 0;
    a.base = (hw >> 8) & 7u;
    a.count = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(hw & 0xFFu)));
    return a.count != 0;
  }
  return false;
}

// 32-bit encodings (first and second halfword).
bool decode32(uint16_t hw1, uint16_t hw2, ThumbAccess &a) {
  const uint8_t rn = hw1 & 15u;
  if ((hw1 & 0xFE40u) == 0xE800u && ((hw1 >> 7) & 3u) != 0 && ((hw1 >> 7) & 3u) != 3) {  // LDM, STM
    a.write = (hw1 & 0x0010u) == 0;
    a.base = rn;
    a.count = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(hw2)));
    if (((hw1 >> 7) & 3u) == 2) {  // decrement before
      a.subtract = true;
      a.offset = 4u * a.count;
    }
    return a.count != 0 && rn != kPc;
  }
  if ((hw1 & 0xFE40u) == 0xE840u) {  // load/store dual, exclusive, table branch
    const bool p = hw1 & 0x0100u, u = hw1 & 0x0080u, w = hw1 & 0x0020u;
    a.write = (hw1 & 0x0010u) == 0;
    a.base = rn;
    if (!p && !w) {
      if (!u) {  // LDREX, STREX
        a.offset = (hw2 & 0xFFu) * 4u;
        return rn != kPc;
      }
      switch ((hw2 >> 4) & 15u) {
        case 0x0:  // TBB
        case 0x1:  // TBH
          if (a.write) return false;
          a.size = ((hw2 >> 4) & 1u) ? 2 : 1;
          a.index = hw2 & 15u;
          a.shift = a.size == 2 ? 1 : 0;
          return rn != kPc;
        case 0x4: a.size = 1; return rn != kPc;  // LDREXB, STREXB
        case 0x5: a.size = 2; return rn != kPc;  // LDREXH, STREXH
        default: return false;
      }
    }
    a.count = 2;  // LDRD, STRD
    if (p) {
      a.offset = (hw2 & 0xFFu) * 4u;
      a.subtract = !u;
    }
    return rn != kPc;
  }
  if ((hw1 & 0xFE00u) == 0xF800u) {  // load/store single
    const unsigned size_bits = (hw1 >> 5) & 3u;
    if (size_bits == 3 || rn == kPc) return false;  // not an access, or a literal
    a.size = static_cast<uint8_t>(1u << size_bits);
    a.write = (hw1 & 0x0010u) == 0;
    a.base = rn;
    if (!a.write && a.size < 4 && (hw2 >> 12) == kPc) return false;  // PLD, PLI and other hints
    // imm12, imm8 with P U W, or a register shifted left by 0-3
    if (hw1 & 0x0080u) {
      a.offset = hw2 & 0xFFFu;
      return true;
    }
    if (hw2 & 0x0800u) {
      if (hw2 & 0x0400u) {
        a.offset = hw2 & 0xFFu;
        a.subtract = (hw2 & 0x0200u) == 0;
      }
      return true;
    }
    if ((hw2 & 0x0FC0u) == 0) {
      a.index = hw2 & 15u;
      a.shift = (hw2 >> 4) & 3u;
      return true;
    }
    return false;
  }
  return false;
}

// 16-bit encodings (A5.2): stores with a register or immediate offset,
// SP-relative, PUSH and STM; CPS.
void effects16(uint16_t hw, ThumbEffects &e) {
  if ((hw & 0xF000u) == 0x5000u && ((hw >> 9) & 7u) <= 2) e.writes_memory = true;  // STR, STRH, STRB (register)
  if ((hw & 0xE800u) == 0x6000u || (hw & 0xF800u) == 0x8000u || (hw & 0xF800u) == 0x9000u) {
    e.writes_memory = true;  // STR, STRB, STRH (immediate), STR (SP)
  }
  if ((hw & 0xFE00u) == 0xB400u || (hw & 0xF800u) == 0xC000u) e.writes_memory = true;  // PUSH, STM
  if ((hw & 0xFFE0u) == 0xB660u) e.writes_masks = true;                                 // CPSIE, CPSID
}

// 32-bit encodings (A5.3), by the first halfword's top bits: load/store
// multiple, dual and exclusive (0xE800-0xE9FF) and single (0xF800-0xF9FF)
// store when L (bit 4) is clear; coprocessor space (0xEC00-0xEFFF,
// 0xFC00-0xFFFF) counts as storing; MSR is in the branch and control space.
void effects32(uint16_t hw1, uint16_t hw2, ThumbEffects &e) {
  const unsigned top = hw1 & 0xFE00u;
  if ((top == 0xE800u || top == 0xF800u) && (hw1 & 0x0010u) == 0) e.writes_memory = true;
  if ((hw1 & 0xEC00u) == 0xEC00u) e.writes_memory = true;
  if ((hw1 & 0xFFE0u) == 0xF380u && (hw2 & 0xD000u) == 0x8000u) e.writes_masks = true;  // MSR
}

}  // namespace

ThumbEffects thumb_effects(const uint8_t *code, uint32_t size) {
  ThumbEffects e;
  uint32_t off = 0;
  for (; off + 2 <= size;) {
    const auto hw1 = static_cast<uint16_t>(code[off] | (code[off + 1] << 8));
    if ((hw1 >> 11) >= 0x1Du) {
      if (off + 4 > size) break;
      effects32(hw1, static_cast<uint16_t>(code[off + 2] | (code[off + 3] << 8)), e);
      off += 4;
    } else {
      effects16(hw1, e);
      off += 2;
    }
  }
  if (off != size) e.writes_memory = e.writes_masks = true;  // a cut-off instruction: anything
  return e;
}

std::vector<ThumbAccess> thumb_accesses(const uint8_t *code, uint32_t size) {
  std::vector<ThumbAccess> out;
  for (uint32_t off = 0; off + 2 <= size;) {
    const auto hw1 = static_cast<uint16_t>(code[off] | (code[off + 1] << 8));
    ThumbAccess a;
    if ((hw1 >> 11) >= 0x1Du) {  // 0b11101, 0b11110, 0b11111: 32-bit encodings
      if (off + 4 > size) break;
      const auto hw2 = static_cast<uint16_t>(code[off + 2] | (code[off + 3] << 8));
      if (decode32(hw1, hw2, a)) out.push_back(a);
      off += 4;
    } else {
      if (decode16(hw1, a)) out.push_back(a);
      off += 2;
    }
  }
  return out;
}

}  // namespace emu
