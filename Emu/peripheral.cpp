/*
 * Gates register accesses for the models: it checks width and alignment, hands the value to the
 * model's read or write hook, then lets the model refresh its interrupt lines.
 */
#include "peripheral.h"

namespace emu {

bool Peripheral::access(bool write, uint32_t offset, unsigned size, uint32_t &value, Nanos now, AccessError &err) {
  const bool narrow_ok = register_width() == 16 && size == 2;
  // Even a half-word must sit at a word-aligned offset, so a 16-bit model accepts offset 4 and
  // refuses offset 6.
  if ((size != 4 && !narrow_ok) || (offset % size) != 0 || (offset & 3u) != 0) {
    err.kind = AccessError::Kind::Faulting;
    err.what = std::string(name()) + "+" + hex(offset) + ": " + std::to_string(size * 8) + "-bit " +
               (write ? "write" : "read") + " not supported by this register";
    return false;
  }
  bool ok = write ? write_reg(offset, size == 2 ? (value & 0xFFFFu) : value, now) : read_reg(offset, value, now);
  if (!ok) {
    err.kind = AccessError::Kind::Unclaimed;
    err.what = std::string(name()) + "+" + hex(offset) + ": no register modelled here";
    return false;
  }
  if (!write && size == 2) {
    value &= 0xFFFFu;
  }
  update_lines();
  return true;
}

}  // namespace emu
