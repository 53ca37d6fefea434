// Terminals libserialport refuses (pseudo-terminals such as the emulated
// board's, which have no entry under /sys/class/tty): opened raw with termios,
// so no byte of the console is translated (no CR to LF, no echo, no signals).
// The terminal's settings are put back when it is closed.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "source.h"

namespace serial {
namespace {

bool speed_for(int baud, speed_t &speed) {
  static constexpr std::pair<int, speed_t> kSpeeds[] = {
      {1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},
      {38400, B38400},     {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
      {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000}};
  for (auto [b, s] : kSpeeds) {
    if (b == baud) {
      speed = s;
      return true;
    }
  }
  return false;
}

class RawTerminal : public Source {
 public:
  RawTerminal(int fd, const termios &saved) : fd_(fd), saved_(saved) {}
  ~RawTerminal() override {
    ::tcsetattr(fd_, TCSANOW, &saved_);
    ::close(fd_);
  }
  RawTerminal(const RawTerminal &) = delete;
  RawTerminal &operator=(const RawTerminal &) = delete;

  long read(char *buffer, size_t size, int timeout_ms) override {
    return read_fd(fd_, buffer, size, timeout_ms, true);
  }
  bool timed() const override { return true; }
  int descriptor() const override { return fd_; }

 private:
  int fd_;
  termios saved_;
};

}  // namespace

std::unique_ptr<Source> open_raw_terminal(const std::string &name, int baud, std::string &error) {
  speed_t speed{};
  if (!speed_for(baud, speed)) {
    error = "'" + name + "' is a terminal, and " + std::to_string(baud) + " baud is not a speed terminals offer";
    return nullptr;
  }
  int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open '" + name + "': " + std::strerror(errno);
    return nullptr;
  }
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    error = "cannot set up '" + name + "': " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  raw.c_cflag |= CS8 | CLOCAL | CREAD;
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // Reads never wait (the descriptor is non-blocking, poll waits); VMIN 1
  // leaves settings a program that saves and restores them can live with.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::cfsetispeed(&raw, speed);
  ::cfsetospeed(&raw, speed);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    error = "cannot set up '" + name + "': " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<RawTerminal>(fd, saved);
}

}  // namespace serial
