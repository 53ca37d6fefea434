// Files, pipes and standard input as console sources, and the choice of the
// kind of source by what the name is.
#include "source.h"

#include "port_users.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace serial {
namespace {

class FileSource : public Source {
 public:
  FileSource(int fd, bool owned, bool timed) : fd_(fd), owned_(owned), timed_(timed) {}
  ~FileSource() override {
    if (owned_) ::close(fd_);
  }
  FileSource(const FileSource &) = delete;
  FileSource &operator=(const FileSource &) = delete;

  long read(char *buffer, size_t size, int timeout_ms) override { return read_fd(fd_, buffer, size, timeout_ms); }
  bool timed() const override { return timed_; }

 private:
  int fd_;
  bool owned_;
  bool timed_;
};

}  // namespace

long read_fd(int fd, char *buffer, size_t size, int timeout_ms, bool terminal) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  const bool hung_up = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  const ssize_t n = ::read(fd, buffer, size);
  if (n > 0) return static_cast<long>(n);
  if (n < 0) return (errno == EINTR || errno == EAGAIN) && !hung_up ? 0 : -1;
  // Nothing after poll: a file's or a pipe's end; on a terminal, the end
  // only if it hung up.
  return terminal && !hung_up ? 0 : -1;
}

Opened open_source(const std::string &name, int baud) {
  Opened o;
  if (name == "-") {
    struct stat st {};
    bool regular = ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    o.source = std::make_unique<FileSource>(STDIN_FILENO, false, !regular);
    return o;
  }
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    o.error = "cannot open '" + name + "': " + std::strerror(errno);
    return o;
  }
  if (S_ISCHR(st.st_mode)) {
    bool refused = false;
    o.source = open_serial_port(name, baud, o.error, refused);
    if (!o.source && refused) {
      o.error.clear();
      o.source = open_raw_terminal(name, baud, o.error);
    }
    if (o.source) {
      o.users = other_users(name, o.source->descriptor());
      o.warning = other_users_warning(name, o.users);
    }
    return o;
  }
  if (S_ISDIR(st.st_mode)) {
    o.error = "cannot read '" + name + "': it is a directory";
    return o;
  }
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    o.error = "cannot open '" + name + "': " + std::strerror(errno);
    return o;
  }
  o.source = std::make_unique<FileSource>(fd, true, !S_ISREG(st.st_mode));
  return o;
}

}  // namespace serial
