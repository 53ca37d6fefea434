// Every static of the firmware is put back to its power-on state before each
// run: the link map of this very program shows every writable input section of
// every module in Core/Src inside the section the host restores.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct InputSection {
  std::string output;  // the output section it was placed in
  std::string name;
  unsigned long long size = 0;
  std::string file;  // "lib.a(member.o)" or an object's path
};

bool writable(const std::string &name) {
  return name == "COMMON" || name.starts_with(".data") || name.starts_with(".bss");
}

// The object's own file name: the archive member, or the path's last part.
std::string object_name(const std::string &file) {
  const size_t open = file.rfind('(');
  if (open != std::string::npos && file.back() == ')') return file.substr(open + 1, file.size() - open - 2);
  return std::filesystem::path(file).filename().string();
}

// The input sections of a GNU ld map: an output section starts in column 0,
// an input section one space in, its address, size and file on the same line
// or, for a long name, on the next.
std::vector<InputSection> read_map(const std::string &path) {
  std::ifstream in(path);
  std::vector<InputSection> found;
  std::string line, output;
  bool in_layout = false;
  while (std::getline(in, line)) {
    if (line.starts_with("Linker script and memory map")) in_layout = true;
    if (!in_layout || line.empty()) continue;
    if (line[0] == '.') {
      std::istringstream(line) >> output;
      continue;
    }
    if (line.size() < 2 || line[0] != ' ' || line[1] == ' ') continue;
    std::istringstream fields(line);
    InputSection s;
    s.output = output;
    fields >> s.name;
    std::string address;
    if (!(fields >> address)) {
      if (!std::getline(in, line)) break;
      fields = std::istringstream(line);
      fields >> address;
    }
    if (!address.starts_with("0x")) continue;
    std::string size;
    fields >> size >> s.file;
    if (!size.starts_with("0x")) continue;
    s.size = std::stoull(size, nullptr, 16);
    found.push_back(s);
  }
  return found;
}

TEST(FirmwareState, EveryCoreStaticLiesInTheRestoredSection) {
  std::set<std::string> core_objects;
  for (const auto &entry : std::filesystem::directory_iterator(KORVEL_CORE_SRC_DIR))
    if (entry.path().extension() == ".cpp") core_objects.insert(entry.path().filename().string() + ".o");
  ASSERT_FALSE(core_objects.empty());

  const std::vector<InputSection> sections = read_map(KORVEL_HOST_TESTS_MAP);
  ASSERT_FALSE(sections.empty()) << "no input sections read from " << KORVEL_HOST_TESTS_MAP;
  std::set<std::string> linked, restored;
  for (const InputSection &s : sections) {
    const std::string object = object_name(s.file);
    if (core_objects.count(object) == 0) continue;
    linked.insert(object);
    if (!writable(s.name) || s.size == 0) continue;
    EXPECT_EQ(s.output, ".korvel_firmware_state")
        << s.name << " of " << s.file << " (" << s.size << " bytes) escapes the power-on reset between runs";
    if (s.output == ".korvel_firmware_state") restored.insert(object);
  }
  // Every module of Core/Src is linked here, and the modules with statics of
  // their own (the driver's state, the peripheral handles) are among the restored.
  EXPECT_EQ(linked, core_objects);
  for (const char *object : {"Velmora_Korvel.cpp.o", "i2c.cpp.o", "usart.cpp.o"})
    EXPECT_EQ(restored.count(object), 1u) << object;
}

}  // namespace
