#include "isolated_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

void put(std::string &out, const void *p, size_t n) { out.append(static_cast<const char *>(p), n); }
template <class T>
void put(std::string &out, const T &v) {
  put(out, &v, sizeof v);
}

class Reader {
 public:
  explicit Reader(const std::string &s) : s_(s) {}
  template <class T>
  T get() {
    T v{};
    need(sizeof v);
    std::memcpy(&v, s_.data() + pos_, sizeof v);
    pos_ += sizeof v;
    return v;
  }
  std::string string() { return bytes(get<size_t>()); }
  template <class Map>
  void map(Map &m) {
    size_t n = get<size_t>();
    for (size_t i = 0; i < n; ++i) {
      auto k = get<typename Map::key_type>();
      m[k] = get<typename Map::mapped_type>();
    }
  }
  std::string bytes(size_t n) {
    need(n);
    std::string v = s_.substr(pos_, n);
    pos_ += n;
    return v;
  }

 private:
  void need(size_t n) {
    if (pos_ + n > s_.size()) throw std::runtime_error("short result from the child run");
  }
  const std::string &s_;
  size_t pos_ = 0;
};

void put_string(std::string &out, const std::string &s) {
  put(out, s.size());
  out += s;
}

template <class Map>
void put_map(std::string &out, const Map &m) {
  put(out, m.size());
  for (const auto &[k, v] : m) {
    put(out, k);
    put(out, v);
  }
}

bool write_all(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string in_child(const std::function<std::string()> &body) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    char status = 0;
    try {
      out = body();
    } catch (const std::exception &e) {
      out = e.what();
      status = 1;
    } catch (...) {
      out = "unknown exception";
      status = 1;
    }
    bool ok = write_all(fds[1], std::string(1, status) + out);
    close(fds[1]);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  std::string got;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty())
    throw std::runtime_error("the child run crashed (status " + std::to_string(status) + ")");
  if (got[0] != 0) throw std::runtime_error("the child run threw: " + got.substr(1));
  return got.substr(1);
}

IsolatedResult run_isolated(const host::RunOptions &options) {
  std::string bytes = in_child([&] {
    host::RunResult r = host::run(options);
    std::string out;
    put(out, r.reason);
    put(out, r.message.size());
    out += r.message;
    put(out, r.console.size());
    out += r.console;
    put(out, r.sim_time);
    put(out, r.reports);
    put(out, r.marks.size());
    for (const auto &m : r.marks) put(out, m);
    // The board set-up record.
    const host::BoardState &b = r.board;
    put(out, b.clock);
    put(out, b.apb1enr);
    put(out, b.apb2enr);
    put(out, b.afio_mapr);
    put(out, b.swj_cfg);
    put(out, b.pins);
    put(out, b.gpio_cr);
    put(out, b.priority_group);
    put_map(out, b.irqs);
    put(out, b.systick_armed);
    put(out, b.systick_load);
    put_map(out, b.i2c);
    put_map(out, b.uart);
    put(out, b.calls.size());
    for (const auto &c : b.calls) {
      put_string(out, c.name);
      put_string(out, c.detail);
      put(out, c.time);
    }
    put(out, r.diagnostics.size());
    for (const auto &a : r.diagnostics) put_string(out, a);
    put(out, b.irq_masked);
    put(out, SystemCoreClock);
    return out;
  });
  Reader in(bytes);
  IsolatedResult r;
  r.reason = in.get<run::EndReason>();
  r.message = in.bytes(in.get<size_t>());
  r.console = in.bytes(in.get<size_t>());
  r.sim_time = in.get<sim::Nanos>();
  r.reports = in.get<uint64_t>();
  r.marks.resize(in.get<size_t>());
  for (auto &m : r.marks) m = in.get<run::ReportMark>();
  host::BoardState &b = r.board;
  b.clock = in.get<host::ClockTree>();
  b.apb1enr = in.get<uint32_t>();
  b.apb2enr = in.get<uint32_t>();
  b.afio_mapr = in.get<uint32_t>();
  b.swj_cfg = in.get<uint32_t>();
  b.pins = in.get<decltype(b.pins)>();
  b.gpio_cr = in.get<decltype(b.gpio_cr)>();
  b.priority_group = in.get<uint32_t>();
  in.map(b.irqs);
  b.systick_armed = in.get<bool>();
  b.systick_load = in.get<uint32_t>();
  in.map(b.i2c);
  in.map(b.uart);
  b.calls.resize(in.get<size_t>());
  for (auto &c : b.calls) {
    c.name = in.string();
    c.detail = in.string();
    c.time = in.get<sim::Nanos>();
  }
  r.diagnostics.resize(in.get<size_t>());
  for (auto &a : r.diagnostics) a = in.string();
  b.irq_masked = in.get<bool>();
  r.core_clock_hz = in.get<uint32_t>();
  return r;
}

host::RunOptions options(const std::string &scenario, uint64_t reports, double seconds, uint64_t seed) {
  host::RunOptions o;
  o.board.scenario = scenario;
  o.board.seed = seed;
  o.limits.reports = reports;
  o.limits.time = static_cast<sim::Nanos>(seconds * 1e9);
  return o;
}

}  // namespace testing_support
