#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "stm32f103xb.h"

namespace emu {
namespace {

[[noreturn]] void fail(const std::string &path, const std::string &what) {
  throw ImageError(path + ": " + what);
}

struct ElfCloser {
  void operator()(Elf *e) const { elf_end(e); }
};

bool in_sram(uint64_t address) {
  return address >= stm32::SRAM_BASE && address < stm32::SRAM_BASE + stm32::SRAM_SIZE;
}

}  // namespace

ElfImage::ElfImage(const std::string &path) : path_(path) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    fail(path, "libelf is unusable");
  }
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    fail(path, "cannot open the firmware image (build it first: make firmware)");
  }
  std::unique_ptr<Elf, ElfCloser> elf(elf_begin(fd, ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
    close(fd);
    fail(path, "not an ELF file");
  }
  GElf_Ehdr ehdr;
  if (gelf_getehdr(elf.get(), &ehdr) == nullptr || ehdr.e_machine != EM_ARM ||
      gelf_getclass(elf.get()) != ELFCLASS32) {
    close(fd);
    fail(path, "not a 32-bit ARM executable");
  }

  size_t phnum = 0;
  elf_getphdrnum(elf.get(), &phnum);
  // The whole file, for the segments' bytes.
  size_t file_size = 0;
  const char *raw = elf_rawfile(elf.get(), &file_size);
  for (size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr || ph.p_type != PT_LOAD ||
        ph.p_filesz == 0) {
      continue;
    }
    if (raw == nullptr || ph.p_offset + ph.p_filesz > file_size) {
      close(fd);
      fail(path, "segment outside the file");
    }
    Segment seg;
    seg.load_address = static_cast<uint32_t>(ph.p_paddr);
    seg.mem_size = static_cast<uint32_t>(ph.p_memsz);
    seg.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
    segments_.push_back(std::move(seg));
  }
  if (segments_.empty()) {
    close(fd);
    fail(path, "no loadable segment");
  }

  Elf_Scn *scn = nullptr;
  statics_start_ = stm32::SRAM_BASE + stm32::SRAM_SIZE;
  statics_end_ = stm32::SRAM_BASE;
  while ((scn = elf_nextscn(elf.get(), scn)) != nullptr) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr) {
      continue;
    }
    const char *sec_name = elf_strptr(elf.get(), ehdr.e_shstrndx, sh.sh_name);
    const bool is_stack = sec_name != nullptr && std::string(sec_name).rfind(".stack", 0) == 0;
    if ((sh.sh_flags & SHF_ALLOC) != 0 && sh.sh_size > 0 && in_sram(sh.sh_addr) && !is_stack) {
      statics_start_ = std::min(statics_start_, static_cast<uint32_t>(sh.sh_addr));
      statics_end_ = std::max(statics_end_, static_cast<uint32_t>(sh.sh_addr + sh.sh_size));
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
    }
  }
  if (statics_end_ < statics_start_) {
    statics_start_ = statics_end_ = stm32::SRAM_BASE;
  }
  close(fd);
  std::sort(symbols_.begin(), symbols_.end(),
            [](const Symbol &a, const Symbol &b) { return a.address < b.address; });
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
  char buf[32];
  std::snprintf(buf, sizeof buf, "+0x%x", off);
  return s->name + buf;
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
