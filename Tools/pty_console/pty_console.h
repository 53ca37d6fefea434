// The board's console on a pseudo-terminal, as a USB-serial adapter offers a
// real board's: any terminal program (picocom, screen, tio) or host program
// opens /dev/pts/N and reads the bytes exactly as USART2 sent them.
//
// Like a real UART, the console never waits for its listener. Bytes that no
// program reads (nobody has the terminal open, or the reader is slow and the
// terminal's buffer is full) are dropped and counted; a reader that closes
// and opens the terminal again picks up the stream where it then is. The
// terminal is raw (no echo, no line-ending translation), and what a reader
// writes into it (the board's RX pin, which the firmware never reads) is read
// and discarded, so a writing reader never blocks.
//
// With nobody holding the terminal's other side open, the kernel reports a
// hang-up on our side (POLLHUP): that is how "nobody reads" is seen without
// keeping a side open ourselves (which would swallow the bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pty_console {

class PtyConsole {
 public:
  // Opens a new raw pseudo-terminal; with a non-empty link_path also a
  // symbolic link there to it. A link_path that exists and is not an old link
  // of ours (a symbolic link into /dev/pts/) is refused, never overwritten.
  // Throws std::runtime_error saying what went wrong.
  explicit PtyConsole(const std::string &link_path = {});
  ~PtyConsole();  // closes the terminal and removes our link
  PtyConsole(const PtyConsole &) = delete;
  PtyConsole &operator=(const PtyConsole &) = delete;

  const std::string &path() const { return path_; }  // /dev/pts/N

  // Blocks until a program has opened the terminal; false if cancelled()
  // became true first (asked about every 50 ms and after each signal).
  bool wait_for_reader(const std::function<bool()> &cancelled);

  // One console byte. With buffered set, bytes are gathered and written per
  // line or per kChunk bytes (unpaced runs); otherwise each goes out at once.
  void put(uint8_t byte);
  void flush();
  // At the end of a run: flushes, then gives a present reader up to
  // kDrainTime to take what is still queued (closing our side would throw it
  // away).
  void finish();
  static constexpr int kDrainTimeMs = 2000;
  void set_buffered(bool on) { buffered_ = on; }

  uint64_t sent() const { return sent_; }          // bytes written into the terminal
  uint64_t dropped() const { return dropped_; }    // bytes nobody could read
  uint64_t received() const { return received_; }  // bytes a reader wrote, discarded

  // "PROGRAM: console: N bytes sent to /dev/pts/M, K dropped (nobody reading or reader too slow)\n"
  std::string summary(const std::string &program) const;

  static constexpr size_t kChunk = 1024;

 private:
  bool reader_present();  // also drains what the reader wrote
  void make_raw();
  void drain_input();

  int master_ = -1;
  std::string path_, link_;
  std::string pending_;
  bool buffered_ = false;
  bool had_reader_ = false;
  uint64_t sent_ = 0, dropped_ = 0, received_ = 0;
};

}  // namespace pty_console
