#include "afio.h"

#include <cstddef>

namespace emu {

using namespace stm32;

void Afio::reset() {
  evcr_ = mapr_ = mapr2_ = 0;
  for (uint32_t &e : exticr_) e = 0;
  swj_cfg_ = 0;
}

bool Afio::read_reg(uint32_t offset, uint32_t &value, Nanos) {
  switch (offset) {
    case offsetof(AFIO_Regs, EVCR): value = evcr_; return true;
    case AFIO_MAPR_OFFSET: value = mapr_; return true;
    case offsetof(AFIO_Regs, EXTICR[0]):
    case offsetof(AFIO_Regs, EXTICR[1]):
    case offsetof(AFIO_Regs, EXTICR[2]):
    case offsetof(AFIO_Regs, EXTICR[3]): value = exticr_[(offset - offsetof(AFIO_Regs, EXTICR[0])) / 4u]; return true;
    case offsetof(AFIO_Regs, MAPR2): value = mapr2_; return true;
    default: return false;
  }
}

bool Afio::write_reg(uint32_t offset, uint32_t value, Nanos) {
  switch (offset) {
    case offsetof(AFIO_Regs, EVCR): evcr_ = value & 0xFFu; return true;
    case AFIO_MAPR_OFFSET: {
      const uint32_t swj = (value & AFIO_MAPR_SWJ_CFG_Msk) >> AFIO_MAPR_SWJ_CFG_Pos;
      if (swj == 0u || swj == 1u || swj == 2u || swj == 4u) swj_cfg_ = swj;
      mapr_ = value & 0x001F'FFFFu;
      return true;
    }
    case offsetof(AFIO_Regs, EXTICR[0]):
    case offsetof(AFIO_Regs, EXTICR[1]):
    case offsetof(AFIO_Regs, EXTICR[2]):
    case offsetof(AFIO_Regs, EXTICR[3]):
      exticr_[(offset - offsetof(AFIO_Regs, EXTICR[0])) / 4u] = value & 0xFFFFu;
      return true;
    case offsetof(AFIO_Regs, MAPR2): mapr2_ = value & 0x7E0u; return true;
    default: return false;
  }
}

}  // namespace emu
