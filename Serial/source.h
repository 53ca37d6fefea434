// Where the console bytes come from: a serial port (through libserialport), a
// terminal libserialport refuses such as a pseudo-terminal (raw termios), a
// file, a pipe or standard input. Everything above this reads the same bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace serial {

class Source {
 public:
  virtual ~Source() = default;
  // Waits up to timeout_ms for bytes. Returns how many were read, 0 after the
  // time-out, -1 at the end (a file's end, a closed pipe, a terminal hung up
  // or failing).
  virtual long read(char *buffer, size_t size, int timeout_ms) = 0;
  // True when bytes arrive as the board sends them, so receive times measure
  // the board (not for a regular file, read as fast as the disk goes).
  virtual bool timed() const = 0;
  // The descriptor read, -1 if there is none of our own.
  virtual int descriptor() const { return -1; }
};

// Source::read on a file descriptor: poll, then read what is there. On a
// terminal, nothing to read after poll is no end (another reader of the same
// terminal took the bytes first): its end is a hang-up.
long read_fd(int fd, char *buffer, size_t size, int timeout_ms, bool terminal = false);

struct Opened {
  std::unique_ptr<Source> source;
  std::string error;    // why it could not be opened, when source is null
  std::vector<std::string> users;  // for a port: the other programs that have it open
  std::string warning;             // and what that means, "" if there are none
};

// name: a device path, a file, or "-" for standard input. baud applies to
// serial ports and terminals (8N1, no flow control).
Opened open_source(const std::string &name, int baud);

// A port for --list.
struct PortInfo {
  std::string name;         // /dev/ttyUSB0
  std::string description;  // the USB product or the driver's description
  std::string usb;          // "USB 10c4:ea60 Silicon Labs" or ""
};
std::vector<PortInfo> list_ports(std::string &error);

// The two kinds of terminal, each in a file of its own.
std::unique_ptr<Source> open_serial_port(const std::string &name, int baud, std::string &error, bool &refused);
std::unique_ptr<Source> open_raw_terminal(const std::string &name, int baud, std::string &error);

}  // namespace serial
