// A scenario written to a temporary file for the length of a test.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace sim::test {

class ScenarioFile {
 public:
  explicit ScenarioFile(const std::string &text) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("korvel-sim-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".scn");
    std::ofstream(path_) << text;
  }
  ~ScenarioFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  ScenarioFile(const ScenarioFile &) = delete;
  ScenarioFile &operator=(const ScenarioFile &) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace sim::test
