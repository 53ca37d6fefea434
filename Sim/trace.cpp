#include "trace.h"

#include <cstdio>

namespace sim {

std::string format_bus_event(const BusEvent &e) {
  const double t = static_cast<double>(e.time) / 1e9;
  const char *ack = e.ack ? "ack" : "nack";
  const char *dir = e.byte ? "R" : "W";
  char line[96] = "";
  switch (e.kind) {
    case BusEvent::Kind::Start:
      std::snprintf(line, sizeof line, "%.6f start 0x%02X %s %s\n", t, e.addr7, dir, ack);
      break;
    case BusEvent::Kind::Write:
      std::snprintf(line, sizeof line, "%.6f write 0x%02X 0x%02X %s\n", t, e.addr7, e.byte, ack);
      break;
    case BusEvent::Kind::Read:
      std::snprintf(line, sizeof line, "%.6f read  0x%02X 0x%02X %s\n", t, e.addr7, e.byte, ack);
      break;
    case BusEvent::Kind::Stop: std::snprintf(line, sizeof line, "%.6f stop\n", t); break;
    case BusEvent::Kind::SdaHeld:
      std::snprintf(line, sizeof line, "%.6f sda   %s\n", t, e.byte ? "held low" : "released");
      break;
    case BusEvent::Kind::Upset:
      std::snprintf(line, sizeof line, "%.6f %s\n", t,
                    e.byte == static_cast<uint8_t>(BusUpset::ArbitrationLost) ? "arbitration lost" : "bus error");
      break;
  }
  return line;
}

}  // namespace sim
