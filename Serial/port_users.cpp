// Other programs on the monitor's port: their open files, lock files and locks.
#include "port_users.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace serial {
namespace {

std::string command_of(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "a program" : name;
}

bool alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// A UUCP lock file's process: ten ASCII digits, or (older tools) a binary int.
long lock_file_pid(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  char text[32] = {};
  in.read(text, sizeof text - 1);
  const std::streamsize n = in.gcount();
  if (n <= 0) return 0;
  char *end = nullptr;
  long pid = std::strtol(text, &end, 10);
  if (end != text) return pid;
  if (n == 4) {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    return binary;
  }
  return 0;
}

}  // namespace

std::vector<std::string> other_users(const std::string &device, int fd) {
  std::vector<std::string> out;
  std::set<long> seen{static_cast<long>(::getpid())};
  struct stat target {};
  const bool known = ::stat(device.c_str(), &target) == 0;

  // Open files: every process whose descriptors /proc lets us see.
  if (DIR *proc = known ? ::opendir("/proc") : nullptr) {
    while (dirent *e = ::readdir(proc)) {
      char *end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (*end != '\0' || pid <= 0 || seen.count(pid) != 0) continue;
      const std::string dir = "/proc/" + std::string(e->d_name) + "/fd";
      DIR *fds = ::opendir(dir.c_str());
      if (fds == nullptr) continue;
      bool found = false;
      while (dirent *f = ::readdir(fds)) {
        struct stat st {};
        if (f->d_name[0] == '.' || ::stat((dir + "/" + f->d_name).c_str(), &st) != 0) continue;
        if (S_ISCHR(st.st_mode) && st.st_rdev == target.st_rdev) {
          found = true;
          break;
        }
      }
      ::closedir(fds);
      if (found) {
        seen.insert(pid);
        out.push_back(command_of(pid) + " (pid " + std::to_string(pid) + ")");
      }
    }
    ::closedir(proc);
  }

  // Lock files, named after the device's last path element.
  const std::string base = device.substr(device.find_last_of('/') + 1);
  for (const char *dir : {"/run/lock", "/var/lock"}) {
    const std::string path = std::string(dir) + "/LCK.." + base;
    const long pid = lock_file_pid(path);
    if (!alive(pid) || seen.count(pid) != 0) continue;
    seen.insert(pid);
    out.push_back(command_of(pid) + " (pid " + std::to_string(pid) + ", lock file " + path + ")");
  }

  // A lock on the device itself (picocom's, pyserial's exclusive mode), for
  // a program /proc does not show us.
  if (fd >= 0 && out.empty()) {
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) out.push_back("a program that holds a lock on it");
    } else {
      ::flock(fd, LOCK_UN);
    }
  }
  return out;
}

std::string other_users_warning(const std::string &device, const std::vector<std::string> &users) {
  if (users.empty()) return "";
  std::string list;
  for (const std::string &u : users) list += (list.empty() ? "" : ", ") + u;
  return "warning: '" + device + "' is also open in " + list +
         ": each byte goes to one reader only, so the monitor misses what the other reads "
         "(close the other program, or read the board through one of them)";
}

}  // namespace serial
