// The data accesses of Thumb-2 load and store instructions as their encodings
// give them: which registers form the address, how many bytes each transfer
// moves and how many transfers there are. The machine uses it to tell an
// unaligned peripheral access from the aligned parts the CPU engine splits it
// into before a register model sees them, without a memory hook (any memory
// hook sends every load and store of the whole image through the engine's
// slow path). The same encodings also tell what a block may change besides
// the core registers (memory, the masks), which the idle probe uses.
#pragma once

#include <cstdint>
#include <vector>

namespace emu {

struct ThumbAccess {
  static constexpr uint8_t kNoIndex = 0xFF;
  uint8_t base = 0;          // register holding the base address (13: SP)
  uint8_t index = kNoIndex;  // register added to it (shifted), or kNoIndex
  uint8_t shift = 0;         // index << shift
  uint8_t size = 4;          // bytes per transfer: 1, 2 or 4
  uint8_t count = 1;         // transfers (LDM, STM, PUSH, POP, LDRD, STRD)
  bool write = false;        // a store
  bool subtract = false;     // the offset is subtracted from the base
  uint32_t offset = 0;       // immediate offset, used with the index (0 for post-indexed forms)
  // The first byte address, from the registers as they are when the access is made.
  template <class Reg>
  uint32_t address(const Reg &reg) const {
    uint32_t off = offset;
    if (index != kNoIndex) off += reg(index) << shift;
    const uint32_t b = reg(base);
    return subtract ? b - off : b + off;
  }
};

// The data accesses of the instructions in size bytes of Thumb code (a
// translated block), in order; PC-relative (literal) loads and hints, which
// cannot reach a peripheral, are left out.
std::vector<ThumbAccess> thumb_accesses(const uint8_t *code, uint32_t size);

// What instructions may change besides the core registers, told from their
// encodings alone, and on the safe side: an encoding not known to leave
// memory (or the masks) alone counts as writing them.
struct ThumbEffects {
  bool writes_memory = false;  // a store of any kind (also STC, and unallocated store encodings)
  bool writes_masks = false;   // CPS, MSR: PRIMASK, FAULTMASK, BASEPRI, CONTROL
};
ThumbEffects thumb_effects(const uint8_t *code, uint32_t size);

// A register model was reached at address with size bytes (write: a store).
// Was that an aligned part of an unaligned access of one of these
// instructions? The registers are those of the instruction making the
// access. An access that some instruction makes exactly as it came is
// never counted as a part. Returns that instruction, or nullptr.
template <class Reg>
const ThumbAccess *unaligned_source(const std::vector<ThumbAccess> &accesses, uint32_t address, unsigned size,
                                    bool write, const Reg &reg) {
  const ThumbAccess *split = nullptr;
  for (const ThumbAccess &a : accesses) {
    if (a.write != write) continue;
    const uint32_t first = a.address(reg);
    const uint32_t span = static_cast<uint32_t>(a.size) * a.count;
    if (first % a.size == 0) {
      if (a.size == size && address - first < span && (address - first) % a.size == 0) return nullptr;  // exact
      continue;
    }
    // The engine reads the aligned words (halfwords) around an unaligned
    // one and writes it byte by byte.
    const uint32_t from = first & ~(static_cast<uint32_t>(a.size) - 1u);
    if (address - from < span + a.size && split == nullptr) split = &a;
  }
  return split;
}

}  // namespace emu
