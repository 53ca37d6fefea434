// The stand-ins for the engine's internal functions, and the checks that
// decide whether they act (store_path.h).
#include "store_path.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The engine's own types, as far as the calls need them: its CPU state and
// its translation blocks are only passed on; the memory transaction
// attributes are a 32-bit word of flags passed by value.
struct EngineMemTxAttrs {
  uint32_t bits;
};

// The engine's functions stood in for (Unicorn 2.0.1, its Arm target:
// addresses are 32 bits there, physical and RAM addresses 64).
extern "C" {
void tlb_set_page_with_attrs_arm(void *cpu, uint32_t vaddr, uint64_t paddr, EngineMemTxAttrs attrs, int prot,
                                 int mmu_idx, uint32_t size);
void *tb_gen_code_arm(void *cpu, uint32_t pc, uint32_t cs_base, uint32_t flags, int cflags);
void tb_invalidate_phys_page_fast_arm(void *uc, void *pages, uint64_t start, int len, uintptr_t retaddr);
}

namespace emu {

namespace {

using SetPageFn = void (*)(void *, uint32_t, uint64_t, EngineMemTxAttrs, int, int, uint32_t);
using GenCodeFn = void *(*)(void *, uint32_t, uint32_t, uint32_t, int);
using InvalidateFn = void (*)(void *, void *, uint64_t, int, uintptr_t);
using SetDirtyFn = void (*)(void *, uint32_t);
using FlushFn = void (*)(void *);

constexpr int kPageWrite = 0x0002;  // the engine's PAGE_WRITE
constexpr unsigned kVersion = 0x02'00'01u;  // major, minor, patch

// The engine's own functions, looked up once: the ones stood in for in the
// next object after this one (the engine's library), the others anywhere.
struct Engine {
  SetPageFn set_page = nullptr;
  GenCodeFn gen_code = nullptr;
  InvalidateFn invalidate = nullptr;
  SetDirtyFn set_dirty = nullptr;
  FlushFn flush = nullptr;
  std::string unsupported;

  Engine() {
    set_page = reinterpret_cast<SetPageFn>(dlsym(RTLD_NEXT, "tlb_set_page_with_attrs_arm"));
    gen_code = reinterpret_cast<GenCodeFn>(dlsym(RTLD_NEXT, "tb_gen_code_arm"));
    invalidate = reinterpret_cast<InvalidateFn>(dlsym(RTLD_NEXT, "tb_invalidate_phys_page_fast_arm"));
    set_dirty = reinterpret_cast<SetDirtyFn>(dlsym(RTLD_DEFAULT, "tlb_set_dirty_arm"));
    flush = reinterpret_cast<FlushFn>(dlsym(RTLD_DEFAULT, "tlb_flush_arm"));
    unsigned major = 0, minor = 0;
    const unsigned version = uc_version(&major, &minor);
    const unsigned patch = (version >> 8) & 0xFFu;
    char name[48];
    std::snprintf(name, sizeof name, "Unicorn %u.%u.%u", major, minor, patch);
    // The stand-ins are reached only where the process resolves the engine's
    // calls to them (not, say, with the engine linked in statically).
    const bool stood_in =
        dlsym(RTLD_DEFAULT, "tlb_set_page_with_attrs_arm") == reinterpret_cast<void *>(&tlb_set_page_with_attrs_arm) &&
        dlsym(RTLD_DEFAULT, "tb_gen_code_arm") == reinterpret_cast<void *>(&tb_gen_code_arm);
    if ((version >> 8) != kVersion) {
      unsupported = std::string(name) + ", not the 2.0.1 it was written for";
    } else if (set_page == nullptr || gen_code == nullptr || invalidate == nullptr || set_dirty == nullptr ||
               flush == nullptr) {
      unsupported = std::string(name) + " without the internal functions it needs";
    } else if (!stood_in) {
      unsupported = std::string(name) + " does not call through the stand-ins";
    }
  }
};

const Engine &engine() {
  static const Engine e;
  return e;
}

// A stand-in reached for an engine function the engine's library lacks: it
// cannot forward (this cannot happen: the engine called it by that name).
[[noreturn]] void missing(const char *name) {
  std::fprintf(stderr, "korvel-emu: the CPU engine has no %s to forward to\n", name);
  std::abort();
}

thread_local StorePath *t_running = nullptr;

bool turned_off_by_environment() {
  const char *v = std::getenv(StorePath::kEnvironment);
  return v != nullptr && (std::strcmp(v, "off") == 0 || std::strcmp(v, "0") == 0);
}

}  // namespace

StorePath::StorePath(uint32_t ram_base, uint32_t ram_size, bool wanted) : ram_base_(ram_base), ram_size_(ram_size) {
  if (!wanted) {
    off_reason_ = "turned off";
  } else if (turned_off_by_environment()) {
    off_reason_ = std::string("turned off by ") + kEnvironment + "=" + std::getenv(kEnvironment);
  } else if (!engine_unsupported().empty()) {
    off_reason_ = engine_unsupported();
  } else {
    enabled_ = acting_ = true;
  }
}

const std::string &StorePath::engine_unsupported() { return engine().unsupported; }

std::string StorePath::describe() const {
  if (!enabled_) return "the engine's own (every store to SRAM checked for translated code): " + off_reason_;
  std::string out = "fast (" + std::to_string(fills_marked_) + " TLB fills of SRAM marked written";
  if (!acting_) {
    char at[16];
    std::snprintf(at, sizeof at, "0x%08x", static_cast<unsigned>(code_in_ram_at_));
    out += "; the engine's own since code ran from SRAM at " + std::string(at);
  }
  return out + ")";
}

StorePath::Running::Running(StorePath &path) : previous_(t_running) { t_running = &path; }
StorePath::Running::~Running() { t_running = previous_; }

void StorePath::filled(void *cpu, uint32_t vaddr, int prot) {
  if (!acting_ || (prot & kPageWrite) == 0 || vaddr - ram_base_ >= ram_size_) return;
  // Clears the mark on the entry just made (and on any other of the page's
  // entries, one per MMU index and in the victim TLB); an entry with other
  // flags (I/O, watchpoint) is left as it is.
  engine().set_dirty(cpu, vaddr);
  ++fills_marked_;
}

void StorePath::translated(void *cpu, uint32_t pc) {
  if (pc - ram_base_ >= ram_size_) return;
  if (code_in_ram_at_ == 0) code_in_ram_at_ = pc;
  if (!acting_) return;
  // Every entry made before lacks the mark: flushed, they are made again
  // with it, and a store to this code reaches the engine's check.
  acting_ = false;
  engine().flush(cpu);
}

}  // namespace emu

// ---- The stand-ins ----------------------------------------------------------------------

extern "C" void tlb_set_page_with_attrs_arm(void *cpu, uint32_t vaddr, uint64_t paddr, EngineMemTxAttrs attrs,
                                            int prot, int mmu_idx, uint32_t size) {
  const emu::SetPageFn own = emu::engine().set_page;
  if (own == nullptr) emu::missing("tlb_set_page_with_attrs_arm");
  own(cpu, vaddr, paddr, attrs, prot, mmu_idx, size);
  if (emu::t_running != nullptr) emu::t_running->filled(cpu, vaddr, prot);
}

extern "C" void *tb_gen_code_arm(void *cpu, uint32_t pc, uint32_t cs_base, uint32_t flags, int cflags) {
  const emu::GenCodeFn own = emu::engine().gen_code;
  if (own == nullptr) emu::missing("tb_gen_code_arm");
  void *tb = own(cpu, pc, cs_base, flags, cflags);
  if (emu::t_running != nullptr) emu::t_running->translated(cpu, pc);
  return tb;
}

extern "C" void tb_invalidate_phys_page_fast_arm(void *uc, void *pages, uint64_t start, int len, uintptr_t retaddr) {
  const emu::InvalidateFn own = emu::engine().invalidate;
  if (own == nullptr) emu::missing("tb_invalidate_phys_page_fast_arm");
  own(uc, pages, start, len, retaddr);
  if (emu::t_running != nullptr) emu::t_running->checked_store();
}
