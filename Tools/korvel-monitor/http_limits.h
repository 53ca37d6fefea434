// What the live page's clients can hold, and for how long (see bounded_http.h).
#pragma once

#include <cstddef>

namespace monitor {

struct HttpLimits {
  int connections = 96;     // served at once
  int event_streams = 64;   // of those, held by event streams
  double idle_s = 5;        // a connection's wait for its next request
  double request_s = 5;     // a request's whole arrival, from its first byte
  double write_s = 10;      // a response's whole writing; an event stream's each write
  size_t head_bytes = 16384;  // a request's line and headers
  size_t header_lines = 100;
  size_t body_bytes = 16384;  // the page takes no uploads
  size_t requests_per_connection = 100;
};

}  // namespace monitor
