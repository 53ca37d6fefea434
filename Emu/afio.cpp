#include "afio.h"

namespace emu {

using namespace stm32;

void Afio::reset() {
  evcr_ = mapr_ = mapr2_ = 0;
  for (uint32_t &e : exticr_) e = 0;
  swj_cfg_ = 0;
}

bool Afio::read_reg(uint32_t offset, uint32_t &value, Nanos) {
  switch (offset) {
    case 0x00: value = evcr_; return true;
    case 0x04: value = mapr_; return true;
    case 0x08: case 0x0C: case 0x10: case 0x14: value = exticr_[(offset - 8u) / 4u]; return true;
    case 0x1C: value = mapr2_; return true;
    default: return false;
  }
}

bool Afio::write_reg(uint32_t offset, uint32_t value, Nanos) {
  switch (offset) {
    case 0x00: evcr_ = value & 0xFFu; return true;
    case 0x04: {
      const uint32_t swj = (value & AFIO_MAPR_SWJ_CFG_Msk) >> AFIO_MAPR_SWJ_CFG_Pos;
      if (swj == 0u || swj == 1u || swj == 2u || swj == 4u) swj_cfg_ = swj;
      mapr_ = value & 0x001F'FFFFu;
      return true;
    }
    case 0x08: case 0x0C: case 0x10: case 0x14: exticr_[(offset - 8u) / 4u] = value & 0xFFFFu; return true;
    case 0x1C: mapr2_ = value & 0x7E0u; return true;
    default: return false;
  }
}

}  // namespace emu
