#include "pty_console.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pty_console {
namespace {

constexpr int kWaitSliceMs = 50;
constexpr int kDrainStepMs = 10;
constexpr int kEmptyChecks = 5;

std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

bool is_pts_path(const std::string &target) { return target.rfind("/dev/pts/", 0) == 0; }

// The target of the symbolic link at path, or "" if path is not one.
std::string link_target(const std::string &path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

PtyConsole::PtyConsole(const std::string &link_path) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) throw std::runtime_error(system_error("cannot open a pseudo-terminal"));
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
    const std::string e = system_error("cannot set up the pseudo-terminal");
    ::close(master_);
    throw std::runtime_error(e);
  }
  path_ = name;
  // The kernel reports a hang-up only once the other side has been open: open
  // and close it once, so that "nobody reading" shows from the start.
  const int side = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (side >= 0) ::close(side);
  make_raw();
  if (link_path.empty()) return;

  struct stat st {};
  if (::lstat(link_path.c_str(), &st) == 0) {
    const bool old_link = S_ISLNK(st.st_mode) && is_pts_path(link_target(link_path));
    if (!old_link) {
      ::close(master_);
      throw std::runtime_error("--console-link: '" + link_path +
                               "' exists and is not an old console link; not replaced");
    }
  }
  // Made beside the final name and renamed over it, so that an old link of
  // ours is replaced in one step and nothing else is ever overwritten.
  const std::string temp = link_path + ".new-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  if (::symlink(path_.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link_path.c_str()) != 0) {
    const std::string e = system_error("--console-link: cannot make the link '" + link_path + "'");
    ::unlink(temp.c_str());
    ::close(master_);
    throw std::runtime_error(e);
  }
  link_ = link_path;
}

// Raw both ways: no echo, no line-ending translation. The settings belong to
// the terminal pair; they are made again whenever the last reader leaves, so
// that what a reader changed (socat, stty) does not stay for the next one.
void PtyConsole::make_raw() {
  termios t{};
  if (::tcgetattr(master_, &t) != 0) return;
  ::cfmakeraw(&t);
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  ::tcsetattr(master_, TCSANOW, &t);
}

PtyConsole::~PtyConsole() {
  finish();
  // Only the link that still points at our terminal is ours to remove.
  if (!link_.empty() && link_target(link_) == path_) ::unlink(link_.c_str());
  if (master_ >= 0) ::close(master_);
}

void PtyConsole::drain_input() {
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return;
    received_ += static_cast<uint64_t>(n);
  }
}

bool PtyConsole::reader_present() {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return had_reader_;
  const bool present = (p.revents & POLLHUP) == 0;
  if (present && (p.revents & POLLIN)) drain_input();
  if (!present && had_reader_) {
    // The reader went away: what it left unread is not kept for the next one,
    // neither on our side nor in the queue on its side (opened for a moment).
    ::tcflush(master_, TCOFLUSH);
    const int side = ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (side >= 0) {
      ::tcflush(side, TCIFLUSH);
      ::close(side);
    }
    make_raw();
  }
  had_reader_ = present;
  return present;
}

bool PtyConsole::wait_for_reader(const std::function<bool()> &cancelled) {
  while (!reader_present()) {
    if (cancelled && cancelled()) return false;
    // POLLHUP is reported at once while nobody has the terminal open, so
    // wait a slice of time rather than on the descriptor.
    ::poll(nullptr, 0, kWaitSliceMs);
  }
  return true;
}

void PtyConsole::put(uint8_t byte) {
  pending_.push_back(static_cast<char>(byte));
  if (!buffered_ || byte == '\n' || pending_.size() >= kChunk) flush();
}

void PtyConsole::flush() {
  if (pending_.empty() || master_ < 0) return;
  size_t done = 0;
  if (reader_present()) {
    while (done < pending_.size()) {
      const ssize_t n = ::write(master_, pending_.data() + done, pending_.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;  // full (EAGAIN) or gone: the rest is dropped
      }
    }
  }
  sent_ += done;
  dropped_ += pending_.size() - done;
  pending_.clear();
}

void PtyConsole::finish() {
  flush();
  if (master_ < 0 || !reader_present()) return;
  // The queue towards the reader is seen from its side only; opening that
  // side for a moment reads nothing from it.
  const int side = ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (side < 0) return;
  // The kernel hands written bytes to the reader's queue a little later, so
  // the queue must be seen empty several times in a row.
  int empty_in_a_row = 0;
  for (int waited = 0; waited < kDrainTimeMs && empty_in_a_row < kEmptyChecks; waited += kDrainStepMs) {
    int queued = 0;
    if (::ioctl(side, FIONREAD, &queued) != 0) break;
    empty_in_a_row = queued == 0 ? empty_in_a_row + 1 : 0;
    ::poll(nullptr, 0, kDrainStepMs);
  }
  ::close(side);
}

std::string PtyConsole::summary(const std::string &program) const {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "%s: console: %llu bytes sent to %s, %llu dropped (nobody reading or reader too slow)\n",
                program.c_str(), static_cast<unsigned long long>(sent_), path_.c_str(),
                static_cast<unsigned long long>(dropped_));
  return buf;
}

}  // namespace pty_console
