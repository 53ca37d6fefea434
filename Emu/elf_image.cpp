#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "hex.h"
#include "stm32f103xb.h"

namespace emu {
namespace {

[[noreturn]] void fail(const std::string &path, const std::string &what) { throw ImageError(path + ": " + what); }

struct ElfCloser {
  void operator()(Elf *e) const { elf_end(e); }
};

bool in_sram(uint64_t address) { return address >= stm32::SRAM_BASE && address < stm32::SRAM_BASE + stm32::SRAM_SIZE; }

}  // namespace

namespace {

bool in_flash(uint64_t address, uint64_t size) {
  // The flash's alias at 0 (BOOT0 low) holds the same bytes.
  for (uint64_t base : {uint64_t{stm32::FLASH_BASE}, uint64_t{stm32::FLASH_ALIAS}}) {
    if (address >= base && address + size <= base + stm32::FLASH_SIZE) return true;
  }
  return false;
}

bool in_sram_range(uint64_t address, uint64_t size) {
  return address >= stm32::SRAM_BASE && address + size <= stm32::SRAM_BASE + stm32::SRAM_SIZE;
}

// An address in a message, as the toolchain's listings show it.
std::string address_text(uint64_t v) { return sim::hex(v, 8, sim::HexCase::Lower); }

}  // namespace

ElfImage::ElfImage(const std::string &path) : path_(path) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    fail(path, "libelf is unusable");
  }
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    fail(path, "cannot open the firmware image (build it first: make firmware)");
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } fd_closer{fd};
  std::unique_ptr<Elf, ElfCloser> elf(elf_begin(fd, ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) fail(path, "not an ELF file");
  size_t ident_size = 0;
  const char *ident = elf_getident(elf.get(), &ident_size);
  if (ident == nullptr || ident_size < EI_NIDENT) fail(path, "not an ELF file");
  if (ident[EI_CLASS] != ELFCLASS32) fail(path, "not a 32-bit ELF file");
  if (ident[EI_DATA] != ELFDATA2LSB) fail(path, "not a little-endian ELF file (the Cortex-M3 here is little-endian)");
  GElf_Ehdr ehdr;
  if (gelf_getehdr(elf.get(), &ehdr) == nullptr) fail(path, "unreadable ELF header");
  if (ehdr.e_machine != EM_ARM) fail(path, "not an ARM executable");
  if (ehdr.e_type != ET_EXEC) fail(path, "not an executable (ELF type " + std::to_string(ehdr.e_type) + ")");
  if (!in_flash(ehdr.e_entry & ~1ull, 2)) fail(path, "entry point " + address_text(ehdr.e_entry) + " outside flash");

  size_t phnum = 0;
  if (elf_getphdrnum(elf.get(), &phnum) != 0) fail(path, "unreadable program headers");
  // The whole file, for the segments' bytes.
  size_t file_size = 0;
  const char *raw = elf_rawfile(elf.get(), &file_size);
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) fail(path, "unreadable program header");
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    if (ph.p_filesz > ph.p_memsz) fail(path, "a segment with more file bytes than memory");
    if (raw == nullptr || ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset) {
      fail(path, "segment outside the file (truncated image?)");
    }
    // Where the bytes are stored, and where the program uses them (.data
    // is stored in flash and copied to SRAM at start).
    if (!in_flash(ph.p_paddr, ph.p_filesz) && !in_sram_range(ph.p_paddr, ph.p_filesz)) {
      fail(path, "a segment lies outside flash and SRAM (at " + address_text(ph.p_paddr) + ")");
    }
    if (!in_flash(ph.p_vaddr, ph.p_memsz) && !in_sram_range(ph.p_vaddr, ph.p_memsz)) {
      fail(path, "a segment lies outside flash and SRAM (at " + address_text(ph.p_vaddr) + ")");
    }
    if (ph.p_filesz == 0) continue;
    Segment seg;
    seg.load_address = static_cast<uint32_t>(ph.p_paddr);
    seg.mem_size = static_cast<uint32_t>(ph.p_memsz);
    seg.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    segments_.push_back(std::move(seg));
  }
  if (segments_.empty()) fail(path, "no loadable segment");

  // The vector table at the start of flash: initial SP and reset vector.
  bool have_vectors = false;
  for (const Segment &seg : segments_) {
    const uint32_t base = seg.load_address < stm32::FLASH_SIZE ? stm32::FLASH_ALIAS : stm32::FLASH_BASE;
    if (seg.load_address != base || seg.bytes.size() < 8) continue;
    std::memcpy(&initial_sp_, seg.bytes.data(), 4);
    std::memcpy(&reset_vector_, seg.bytes.data() + 4, 4);
    have_vectors = true;
  }
  if (!have_vectors) fail(path, "no vector table at the start of flash");
  // The core ignores bits 1:0 of the initial SP; a full-descending stack may
  // start at SRAM's end.
  const uint32_t sp = initial_sp_ & ~3u;
  if (sp <= stm32::SRAM_BASE || sp > stm32::SRAM_BASE + stm32::SRAM_SIZE) {
    fail(path, "initial SP " + address_text(initial_sp_) + " outside SRAM");
  }

  statics_start_ = stm32::SRAM_BASE + stm32::SRAM_SIZE;
  statics_end_ = stm32::SRAM_BASE;
  size_t shstrndx = 0;
  size_t shnum = 0;
  const bool have_sections = elf_getshdrnum(elf.get(), &shnum) == 0 && shnum > 1;
  const bool have_names =
      have_sections && elf_getshdrstrndx(elf.get(), &shstrndx) == 0 && shstrndx != SHN_UNDEF && shstrndx < shnum;
  bool names_ok = have_names;
  bool symbols_found = false;
  Elf_Scn *scn = nullptr;
  while (have_sections && (scn = elf_nextscn(elf.get(), scn)) != nullptr) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr) {
      names_ok = false;
      continue;
    }
    const char *sec_name = have_names ? elf_strptr(elf.get(), shstrndx, sh.sh_name) : nullptr;
    if (sec_name == nullptr) names_ok = false;
    const bool is_stack = sec_name != nullptr && std::string(sec_name).rfind(".stack", 0) == 0;
    if ((sh.sh_flags & SHF_ALLOC) != 0 && sh.sh_size > 0 && in_sram(sh.sh_addr) && !is_stack) {
      statics_start_ = std::min(statics_start_, static_cast<uint32_t>(sh.sh_addr));
      statics_end_ = std::max(statics_end_, static_cast<uint32_t>(std::min<uint64_t>(
                                                sh.sh_addr + sh.sh_size, stm32::SRAM_BASE + stm32::SRAM_SIZE)));
    }
    if (sh.sh_type != SHT_SYMTAB) {
      continue;
    }
    Elf_Data *data = elf_getdata(scn, nullptr);
    const size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
    for (size_t i = 0; data != nullptr && i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
        continue;
      }
      const int type = GELF_ST_TYPE(sym.st_info);
      if ((type != STT_FUNC && type != STT_OBJECT) || sym.st_shndx == SHN_UNDEF) {
        continue;
      }
      const char *name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
      if (name == nullptr || *name == '\0') {
        continue;
      }
      Symbol s;
      s.function = type == STT_FUNC;
      s.address = static_cast<uint32_t>(sym.st_value) & (s.function ? ~1u : ~0u);
      s.size = static_cast<uint32_t>(sym.st_size);
      s.name = name;
      symbols_.push_back(std::move(s));
      symbols_found = true;
    }
  }
  statics_known_ = names_ok && statics_end_ <= sp;
  if (!statics_known_) {
    warnings_.push_back(path + ": " +
                        (!have_sections ? std::string("no section headers")
                         : !names_ok    ? std::string("section headers or their names unreadable")
                                        : "statics end " + address_text(statics_end_) + " above the initial SP") +
                        ": stack high-water and stack overflow into the statics not checked");
  }
  if (!symbols_found) warnings_.push_back(path + ": no symbol table: places shown as addresses only");
  if (!statics_known_ || statics_end_ < statics_start_) {
    statics_start_ = statics_end_ = stm32::SRAM_BASE;
  }
  std::sort(symbols_.begin(), symbols_.end(), [](const Symbol &a, const Symbol &b) { return a.address < b.address; });
}

const Symbol *ElfImage::symbol_at(uint32_t address) const {
  auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                             [](uint32_t a, const Symbol &s) { return a < s.address; });
  // Prefer a symbol whose extent covers the address; else the nearest below.
  const Symbol *nearest = nullptr;
  while (it != symbols_.begin()) {
    --it;
    if (address < it->address + std::max<uint32_t>(it->size, 1u)) {
      return &*it;
    }
    if (nearest == nullptr) {
      nearest = &*it;
    }
    if (address - it->address > 0x10000u) {
      break;
    }
  }
  if (nearest != nullptr && address - nearest->address <= 0x10000u) {
    return nearest;
  }
  return nullptr;
}

std::string ElfImage::describe(uint32_t address) const {
  const Symbol *s = symbol_at(address);
  if (s == nullptr) {
    return "?";
  }
  const uint32_t off = address - s->address;
  if (off == 0) {
    return s->name;
  }
  return s->name + "+" + sim::hex(off, 1, sim::HexCase::Lower);
}

std::optional<uint32_t> ElfImage::address_of(const std::string &name) const {
  for (const Symbol &s : symbols_) {
    if (s.name == name) {
      return s.address;
    }
  }
  return std::nullopt;
}

}  // namespace emu
