// Serial ports through libserialport: opening and setting up (baud, 8N1, no
// flow control), reading, and listing with USB descriptions.
#include <libserialport.h>

#include <cstdio>
#include <string>

#include "source.h"

namespace serial {
namespace {

std::string last_error(const char *what, const std::string &name) {
  char *message = sp_last_error_message();
  std::string text = std::string(what) + " '" + name + "': " + (message != nullptr ? message : "unknown error");
  sp_free_error_message(message);
  return text;
}

class SerialPort : public Source {
 public:
  explicit SerialPort(sp_port *port) : port_(port) {}
  ~SerialPort() override {
    sp_close(port_);
    sp_free_port(port_);
  }
  SerialPort(const SerialPort &) = delete;
  SerialPort &operator=(const SerialPort &) = delete;

  long read(char *buffer, size_t size, int timeout_ms) override {
    sp_return n = sp_blocking_read_next(port_, buffer, size, static_cast<unsigned>(timeout_ms));
    return n < 0 ? -1 : static_cast<long>(n);
  }
  bool timed() const override { return true; }
  int descriptor() const override {
    int fd = -1;
    return sp_get_port_handle(port_, &fd) == SP_OK ? fd : -1;
  }

 private:
  sp_port *port_;
};

}  // namespace

std::unique_ptr<Source> open_serial_port(const std::string &name, int baud, std::string &error, bool &refused) {
  sp_port *port = nullptr;
  if (sp_get_port_by_name(name.c_str(), &port) != SP_OK) {
    refused = true;  // not a port it knows (a pseudo-terminal has no entry under /sys/class/tty)
    return nullptr;
  }
  if (sp_open(port, SP_MODE_READ) != SP_OK) {
    error = last_error("cannot open", name);
    sp_free_port(port);
    return nullptr;
  }
  auto source = std::make_unique<SerialPort>(port);
  if (sp_set_baudrate(port, baud) != SP_OK || sp_set_bits(port, 8) != SP_OK ||
      sp_set_parity(port, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port, 1) != SP_OK ||
      sp_set_flowcontrol(port, SP_FLOWCONTROL_NONE) != SP_OK) {
    error = last_error("cannot set up", name);
    return nullptr;
  }
  return source;
}

std::vector<PortInfo> list_ports(std::string &error) {
  std::vector<PortInfo> out;
  sp_port **ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    error = last_error("cannot list", "serial ports");
    return out;
  }
  for (size_t i = 0; ports[i] != nullptr; ++i) {
    sp_port *p = ports[i];
    PortInfo info;
    info.name = sp_get_port_name(p);
    const char *description = sp_get_port_description(p);
    if (description != nullptr) info.description = description;
    if (sp_get_port_transport(p) == SP_TRANSPORT_USB) {
      int vid = 0, pid = 0;
      char ids[32] = "USB";
      if (sp_get_port_usb_vid_pid(p, &vid, &pid) == SP_OK) {
        std::snprintf(ids, sizeof ids, "USB %04x:%04x", static_cast<unsigned>(vid), static_cast<unsigned>(pid));
      }
      info.usb = ids;
      for (const char *part : {sp_get_port_usb_manufacturer(p), sp_get_port_usb_product(p)}) {
        if (part != nullptr && *part != '\0') info.usb += std::string(" ") + part;
      }
    }
    out.push_back(info);
  }
  sp_free_port_list(ports);
  return out;
}

}  // namespace serial
