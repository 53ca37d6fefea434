#include "emu_fixture.h"

#include "report_text.h"

namespace emu_test {

std::vector<std::string> split_reports(const std::string &console) {
  const std::string kHead(run::kReportSeparator);
  std::vector<std::string> out;
  size_t pos = console.find(kHead);
  while (pos != std::string::npos) {
    const size_t next = console.find(kHead, pos + kHead.size());
    out.push_back(console.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    pos = next;
  }
  return out;
}

}  // namespace emu_test
