#include "unicorn_engine.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

namespace emu {

namespace {

constexpr uint64_t kUntil = 0xFFFF'FFFFull;  // never reached: Thumb addresses are even

constexpr int kUcReg[kCpuRegCount] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,        UC_ARM_REG_R4,      UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,      UC_ARM_REG_R8,      UC_ARM_REG_R9,        UC_ARM_REG_R10,     UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,      UC_ARM_REG_LR,      UC_ARM_REG_PC,        UC_ARM_REG_XPSR,    UC_ARM_REG_MSP,
    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL,
};
int uc_reg_of(CpuReg r) { return kUcReg[static_cast<size_t>(r)]; }

uint32_t uc_prot_of(unsigned access) {
  uint32_t prot = UC_PROT_NONE;
  if (access & kMemRead) prot |= UC_PROT_READ;
  if (access & kMemWrite) prot |= UC_PROT_WRITE;
  if (access & kMemExec) prot |= UC_PROT_EXEC;
  return prot;
}

std::string error_of(uc_err e) { return e == UC_ERR_OK ? std::string() : std::string(uc_strerror(e)); }

using Binding = UnicornEngine::Binding;

void on_block(uc_engine *, uint64_t address, uint32_t size, void *user) {
  const auto *b = static_cast<const Binding *>(user);
  reinterpret_cast<CpuEngine::BlockHook>(b->fn)(b->user, static_cast<uint32_t>(address), size);
}
void on_code(uc_engine *, uint64_t address, uint32_t size, void *user) {
  const auto *b = static_cast<const Binding *>(user);
  reinterpret_cast<CpuEngine::CodeHook>(b->fn)(b->user, static_cast<uint32_t>(address), size);
}
void on_interrupt(uc_engine *, uint32_t intno, void *user) {
  const auto *b = static_cast<const Binding *>(user);
  reinterpret_cast<CpuEngine::InterruptHook>(b->fn)(b->user, intno);
}
BadAccess bad_access_of(uc_mem_type type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED: return BadAccess::ReadUnmapped;
    case UC_MEM_WRITE_UNMAPPED: return BadAccess::WriteUnmapped;
    case UC_MEM_FETCH_UNMAPPED: return BadAccess::FetchUnmapped;
    case UC_MEM_READ_PROT: return BadAccess::ReadProtected;
    case UC_MEM_WRITE_PROT: return BadAccess::WriteProtected;
    case UC_MEM_FETCH_PROT: return BadAccess::FetchProtected;
    default: return BadAccess::Other;
  }
}
bool on_bad_access(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user) {
  const auto *b = static_cast<const Binding *>(user);
  return reinterpret_cast<CpuEngine::BadAccessHook>(b->fn)(b->user, bad_access_of(type),
                                                            static_cast<uint32_t>(address), size);
}
void on_watch(uc_engine *, uc_mem_type type, uint64_t address, int, int64_t, void *user) {
  const auto *b = static_cast<const Binding *>(user);
  reinterpret_cast<CpuEngine::WatchHook>(b->fn)(b->user, type == UC_MEM_WRITE, static_cast<uint32_t>(address));
}

uint64_t mmio_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
  const auto *m = static_cast<const UnicornEngine::MmioBinding *>(user);
  return m->read(m->user, static_cast<uint32_t>(offset), size);
}
void mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
  const auto *m = static_cast<const UnicornEngine::MmioBinding *>(user);
  m->write(m->user, static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
}

}  // namespace

UnicornEngine::UnicornEngine(uint32_t ram_base, uint32_t ram_size, bool fast_stores)
    : store_path_(ram_base, ram_size, fast_stores) {
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK) {
    uc_ = nullptr;
    throw std::runtime_error("cannot start the Unicorn CPU emulator");
  }
  if (uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3) != UC_ERR_OK) {
    uc_close(uc_);
    uc_ = nullptr;
    throw std::runtime_error("this Unicorn has no Cortex-M3 model");
  }
}

UnicornEngine::~UnicornEngine() {
  if (uc_ != nullptr) uc_close(uc_);
}

std::string UnicornEngine::map_host(uint32_t base, uint32_t size, unsigned access, void *host) {
  return error_of(uc_mem_map_ptr(uc_, base, size, uc_prot_of(access), host));
}
std::string UnicornEngine::map_zeroed(uint32_t base, uint32_t size, unsigned access) {
  return error_of(uc_mem_map(uc_, base, size, uc_prot_of(access)));
}
std::string UnicornEngine::unmap(uint32_t base, uint32_t size) { return error_of(uc_mem_unmap(uc_, base, size)); }
std::string UnicornEngine::map_mmio(uint32_t base, uint32_t size, MmioRead read, MmioWrite write, void *user) {
  mmio_.push_back(std::make_unique<MmioBinding>(MmioBinding{read, write, user}));
  MmioBinding *m = mmio_.back().get();
  return error_of(uc_mmio_map(uc_, base, size, mmio_read, m, mmio_write, m));
}
std::string UnicornEngine::map_mmio_raw(uint32_t base, uint32_t size, void *read, void *write, void *user) {
  return error_of(uc_mmio_map(uc_, base, size, reinterpret_cast<uc_cb_mmio_read_t>(read), user,
                              reinterpret_cast<uc_cb_mmio_write_t>(write), user));
}
bool UnicornEngine::read_memory(uint32_t address, void *out, size_t n) const {
  return uc_mem_read(uc_, address, out, n) == UC_ERR_OK;
}

uint32_t UnicornEngine::reg(CpuReg r) const {
  uint32_t v = 0;
  uc_reg_read(uc_, uc_reg_of(r), &v);
  return v;
}
void UnicornEngine::set_reg(CpuReg r, uint32_t value) { uc_reg_write(uc_, uc_reg_of(r), &value); }

int UnicornEngine::native_reg(CpuReg r) { return uc_reg_of(r); }

void UnicornEngine::read_native(const int *ids, uint32_t *out, size_t n) const {
  void *ptrs[kCpuRegCount];
  for (size_t i = 0; i < n; ++i) {
    out[i] = 0;
    ptrs[i] = &out[i];
  }
  uc_reg_read_batch(uc_, const_cast<int *>(ids), ptrs, static_cast<int>(n));
}

void UnicornEngine::read_regs(const CpuReg *regs, uint32_t *out, size_t n) const {
  int ids[kCpuRegCount];
  void *ptrs[kCpuRegCount];
  while (n > 0) {
    const size_t k = n < kCpuRegCount ? n : kCpuRegCount;
    for (size_t i = 0; i < k; ++i) {
      ids[i] = uc_reg_of(regs[i]);
      out[i] = 0;
      ptrs[i] = &out[i];
    }
    uc_reg_read_batch(uc_, ids, ptrs, static_cast<int>(k));
    regs += k, out += k, n -= k;
  }
}
void UnicornEngine::write_regs(const CpuReg *regs, const uint32_t *values, size_t n) {
  int ids[kCpuRegCount];
  void *ptrs[kCpuRegCount];
  uint32_t copy[kCpuRegCount];
  while (n > 0) {
    const size_t k = n < kCpuRegCount ? n : kCpuRegCount;
    for (size_t i = 0; i < k; ++i) {
      ids[i] = uc_reg_of(regs[i]);
      copy[i] = values[i];
      ptrs[i] = &copy[i];
    }
    uc_reg_write_batch(uc_, ids, ptrs, static_cast<int>(k));
    regs += k, values += k, n -= k;
  }
}

EngineRun UnicornEngine::run(uint32_t address, size_t count) {
  uc_err e;
  {
    const StorePath::Running running(store_path_);
    e = uc_emu_start(uc_, address, kUntil, 0, count);
  }
  switch (e) {
    case UC_ERR_OK: return {};
    case UC_ERR_READ_UNALIGNED:
    case UC_ERR_WRITE_UNALIGNED:
    case UC_ERR_FETCH_UNALIGNED: return {EngineStop::Unaligned, uc_strerror(e)};
    case UC_ERR_INSN_INVALID:
    case UC_ERR_EXCEPTION: return {EngineStop::InvalidInstruction, uc_strerror(e)};
    default: return {EngineStop::Other, uc_strerror(e)};
  }
}

void UnicornEngine::stop() { uc_emu_stop(uc_); }

void UnicornEngine::flush(uint64_t begin, uint64_t end) { uc_ctl_remove_cache(uc_, begin, end); }

CpuEngine::HookId UnicornEngine::add(int type, void *callback, void *fn, void *user, uint64_t begin, uint64_t end) {
  auto b = std::make_unique<Binding>(Binding{fn, user});
  uc_hook h = 0;
  if (uc_hook_add(uc_, &h, type, callback, b.get(), begin, end) != UC_ERR_OK || h == 0) return 0;
  hooks_.emplace(static_cast<HookId>(h), std::move(b));
  return static_cast<HookId>(h);
}

CpuEngine::HookId UnicornEngine::add_raw(int kind, void *callback, void *user) {
  static_cast<void>(kind);  // kRawBlock, the only one
  uc_hook h = 0;
  if (uc_hook_add(uc_, &h, UC_HOOK_BLOCK, callback, user, 1, 0) != UC_ERR_OK) return 0;
  return static_cast<HookId>(h);
}

CpuEngine::HookId UnicornEngine::add_block_hook(BlockHook fn, void *user) {
  return add(UC_HOOK_BLOCK, reinterpret_cast<void *>(on_block), reinterpret_cast<void *>(fn), user, 1, 0);
}
CpuEngine::HookId UnicornEngine::add_interrupt_hook(InterruptHook fn, void *user) {
  return add(UC_HOOK_INTR, reinterpret_cast<void *>(on_interrupt), reinterpret_cast<void *>(fn), user, 1, 0);
}
CpuEngine::HookId UnicornEngine::add_bad_access_hook(BadAccessHook fn, void *user) {
  return add(UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(on_bad_access), reinterpret_cast<void *>(fn), user, 1,
             0);
}
CpuEngine::HookId UnicornEngine::add_code_hook(uint32_t begin, uint32_t end, CodeHook fn, void *user) {
  return add(UC_HOOK_CODE, reinterpret_cast<void *>(on_code), reinterpret_cast<void *>(fn), user, begin, end);
}
CpuEngine::HookId UnicornEngine::add_watch_hook(bool reads, bool writes, uint32_t begin, uint32_t end, WatchHook fn,
                                                void *user) {
  const int types = (reads ? UC_HOOK_MEM_READ : 0) | (writes ? UC_HOOK_MEM_WRITE : 0);
  return add(types, reinterpret_cast<void *>(on_watch), reinterpret_cast<void *>(fn), user, begin, end);
}
void UnicornEngine::remove_hook(HookId id) {
  if (id == 0) return;
  uc_hook_del(uc_, static_cast<uc_hook>(id));
  hooks_.erase(id);
}

}  // namespace emu
