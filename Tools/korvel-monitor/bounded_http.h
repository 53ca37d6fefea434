// cpp-httplib's server with everything a client can hold bounded.
//
// The library's own connection handling keeps a request's headers and body in
// memory however long they grow, restarts its read time-out with every byte
// and serves a fixed pool of threads first come, first served, so a few
// clients can hold every thread. Here each connection is served by our own
// loop over the library's request processing, on a socket stream that:
// - gives the library at most head_bytes of request line and headers, in at
//   most header_lines lines, and at most body_bytes of body;
// - ends a request that has not fully arrived request_s after its first byte,
//   and a response not written within write_s (an event stream: each write);
// - waits idle_s at most for a connection's next request.
// At most `connections` are served at once, and as many more wait for a
// place; a connection waiting idle for a request gives its place to one
// that waits. Beyond those, a new connection gets a 503 at once. Event
// streams take at most event_streams of the places, so plain requests always
// find one.
#pragma once

#include <httplib.h>

#include <memory>

#include "http_limits.h"

namespace monitor {

class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(const HttpLimits &limits);
  ~BoundedServer() override;

  // Serves one connected socket until it ends or a limit ends it, then closes
  // it: what each of the server's workers does with a connection.
  void serve(int fd);

  // For a handler: a place for one event stream, held as long as the token
  // lives; empty when all are taken. The handler's response then counts its
  // write time-out per write.
  std::shared_ptr<void> take_event_stream();

  // After binding: a listen queue as long as the system allows (the
  // library's is 5, so a burst of clients would see dropped connects and
  // their 1 s retries), and connections accepted once they send.
  void prepare_listening_socket();

  // Stops listening and ends every connection.
  void stop();

  struct Shared;

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::shared_ptr<Shared> shared_;
};

}  // namespace monitor
