// The bounded HTTP server: the socket stream with its limits, the workers
// and the connections they serve, and the 503s for the excess.
#include "bounded_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monitor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSliceMs = 50;                              // how soon a wait notices a stop or an eviction
constexpr auto kRejectLinger = std::chrono::seconds(1);  // a refused client's time to read its 503
constexpr size_t kMaxRejecting = 256;                     // refused connections lingering at once

constexpr char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 34\r\n"
    "Retry-After: 1\r\n"
    "Connection: close\r\n"
    "\r\n"
    "busy: too many connections; retry\n";

Clock::duration seconds(double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); }

int slice_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kSliceMs));
}

}  // namespace

// A connection as the workers and the queue see it.
struct Connection {
  bool idle = false;     // waiting for its next request: may give its place away
  bool evicted = false;  // told to end
};

struct BoundedServer::Shared {
  explicit Shared(const HttpLimits &l) : limits(l) {}
  const HttpLimits limits;
  std::atomic<bool> stopping{false};
  std::atomic<int> event_streams{0};

  // The connections served and the workers' queue, under one lock.
  std::mutex mutex;
  std::list<Connection *> connections;
  size_t threads = 0;   // workers
  size_t busy = 0;      // workers serving a connection
  size_t waiting = 0;   // accepted connections no worker has taken yet
  size_t yielding = 0;  // served connections told to end, not ended yet

  // With the lock held: true when self, idle, is to give its place to a
  // connection that waits for one (one idle connection per waiting one).
  bool must_yield(Connection &self) {
    if (self.evicted) return true;
    if (waiting <= threads - busy + yielding) return false;
    self.evicted = true;
    ++yielding;
    return true;
  }
  // With the lock held: whether one more connection may wait for a place:
  // one will come soon (a free worker, one being given up, an idle
  // connection to give it), or fewer wait than there are workers (those
  // that turn out idle give their place on at once, those that do not
  // leave within their time).
  bool room_for_one_more() const {
    if (waiting < threads) return true;
    size_t idle = 0;
    for (const Connection *c : connections) idle += c->idle && !c->evicted ? 1 : 0;
    return waiting + 1 <= threads - busy + yielding + idle;
  }
};

namespace {

// Set on the thread that hands a connection to the refusal instead of a worker.
thread_local bool t_refuse = false;

// The socket as the library reads and writes it, within the limits.
class BoundedStream : public httplib::Stream {
 public:
  BoundedStream(int fd, BoundedServer::Shared &shared) : fd_(fd), shared_(shared), limits_(shared.limits) {}

  // Waits for the next request's first byte (or the peer's end); false when
  // the wait runs out, the server stops or the connection is evicted.
  bool wait_for_request(Connection &self) {
    if (pos_ < len_) return true;
    const Clock::time_point deadline = Clock::now() + seconds(limits_.idle_s);
    for (int wait_ms = 0;; wait_ms = slice_ms(deadline)) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, wait_ms);
      if (r < 0 && errno != EINTR) return false;
      std::lock_guard<std::mutex> lock(shared_.mutex);
      if (r > 0) {  // bytes, or the peer's end: no longer idle
        self.idle = false;
        return !self.evicted && !shared_.stopping;
      }
      self.idle = true;
      if (shared_.stopping || shared_.must_yield(self) || Clock::now() >= deadline) return false;
    }
  }

  void begin_request() {
    request_deadline_ = Clock::now() + seconds(limits_.request_s);
    in_head_ = true;
    head_bytes_ = lines_ = line_length_ = 0;
    body_bytes_ = 0;
    response_started_ = false;
    streaming_ = false;
  }

  void set_streaming() { streaming_ = true; }
  // A read failed (a limit, the time, the peer's end): the connection ends
  // after the library's answer.
  bool broken() const { return failed_; }

  bool is_readable() const override { return pos_ < len_ || wait(POLLIN, request_deadline_); }

  bool is_writable() const override { return wait(POLLOUT, write_deadline()); }

  ssize_t read(char *ptr, size_t size) override {
    if (size == 0) return 0;
    if (failed_ || (pos_ == len_ && !fill())) return -1;
    size_t n = std::min(size, len_ - pos_);
    if (in_head_) {
      size_t i = 0;
      while (i < n && in_head_) {
        const char c = buffer_[pos_ + i];
        const bool ends_head = line_length_ == 0 && lines_ > 0 && (c == '\r' || c == '\n');
        // The request line and header_lines headers, then only the blank line.
        if (head_bytes_ == limits_.head_bytes || (lines_ > limits_.header_lines && !ends_head)) {
          failed_ = true;  // what was read so far is all the library gets
          break;
        }
        ++head_bytes_;
        ++i;
        if (c == '\n') {
          if (line_length_ == 0 && lines_ > 0) {
            in_head_ = false;
          } else {
            ++lines_;
          }
          line_length_ = 0;
        } else if (c != '\r') {
          ++line_length_;
        }
      }
      if (i == 0) return -1;
      n = i;
    } else {
      if (body_bytes_ >= limits_.body_bytes) return -1;
      n = std::min(n, limits_.body_bytes - body_bytes_);
      body_bytes_ += n;
    }
    std::memcpy(ptr, buffer_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char *ptr, size_t size) override {
    if (!response_started_ || streaming_) {
      response_started_ = true;
      response_deadline_ = Clock::now() + seconds(limits_.write_s);
    }
    size_t sent = 0;
    while (sent < size) {
      if (shared_.stopping || !wait(POLLOUT, response_deadline_)) return -1;
      ssize_t n = ::send(fd_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return -1;
      }
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string &ip, int &port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string &ip, int &port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  Clock::time_point write_deadline() const {
    return response_started_ ? response_deadline_ : Clock::now() + seconds(limits_.write_s);
  }

  // Waits until the socket is ready for `events`, the deadline passes or the
  // server stops.
  bool wait(short events, Clock::time_point deadline) const {
    for (;;) {
      if (shared_.stopping || Clock::now() >= deadline) return false;
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, slice_ms(deadline));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
  }

  bool fill() {
    while (!failed_) {
      if (!wait(POLLIN, request_deadline_)) {
        failed_ = true;
        break;
      }
      ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
      if (n > 0) {
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        return true;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) failed_ = true;
    }
    return false;
  }

  void address(int (*get)(int, sockaddr *, socklen_t *), std::string &ip, int &port) const {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    ip.clear();
    port = 0;
    if (get(fd_, reinterpret_cast<sockaddr *>(&a), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
      const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
      const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  const int fd_;
  BoundedServer::Shared &shared_;
  const HttpLimits &limits_;
  char buffer_[4096];
  size_t pos_ = 0, len_ = 0;  // unread bytes: buffer_[pos_, len_)
  bool failed_ = false;
  Clock::time_point request_deadline_ = Clock::now();
  bool in_head_ = true;
  size_t head_bytes_ = 0, lines_ = 0, line_length_ = 0, body_bytes_ = 0;
  bool response_started_ = false, streaming_ = false;
  Clock::time_point response_deadline_;
};

// The stream of the connection this thread serves, for take_event_stream.
thread_local BoundedStream *t_stream = nullptr;

// Refused connections: each gets the 503, then a moment to read it before
// the socket closes (closing with its request unread would reset the
// connection and could lose the answer). One thread, however many.
class Refusals {
 public:
  Refusals() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { run(); });
  }
  ~Refusals() {
    stop_ = true;
    poke();
    thread_.join();
    for (const Lingering &l : lingering_) ::close(l.fd);
    for (int fd : incoming_) ::close(fd);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }
  Refusals(const Refusals &) = delete;
  Refusals &operator=(const Refusals &) = delete;

  void refuse(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A fresh socket's send buffer always holds these few bytes.
    [[maybe_unused]] ssize_t n = ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      incoming_.push_back(fd);
    }
    poke();
  }

 private:
  struct Lingering {
    int fd;
    Clock::time_point until;
  };

  void poke() {
    char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }

  void run() {
    std::vector<pollfd> fds;
    while (!stop_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : incoming_) lingering_.push_back({fd, Clock::now() + kRejectLinger});
        incoming_.clear();
      }
      while (lingering_.size() > kMaxRejecting) {
        ::close(lingering_.front().fd);
        lingering_.pop_front();
      }
      const Clock::time_point now = Clock::now();
      for (auto it = lingering_.begin(); it != lingering_.end();) {
        if (now >= it->until) {
          ::close(it->fd);
          it = lingering_.erase(it);
        } else {
          ++it;
        }
      }
      fds.assign(1, pollfd{wake_[0], POLLIN, 0});
      for (const Lingering &l : lingering_) fds.push_back({l.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      char scratch[4096];
      if (fds[0].revents != 0) {
        while (::read(wake_[0], scratch, sizeof scratch) > 0) {
        }
      }
      // Read and drop what the client sends; its end (or an error) closes it.
      std::vector<int> done;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        ssize_t n = ::recv(fds[i].fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) done.push_back(fds[i].fd);
      }
      for (int fd : done) {
        auto it = std::find_if(lingering_.begin(), lingering_.end(), [fd](const Lingering &l) { return l.fd == fd; });
        if (it != lingering_.end()) {
          ::close(fd);
          lingering_.erase(it);
        }
      }
    }
  }

  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<int> incoming_;
  std::deque<Lingering> lingering_;
  std::thread thread_;
};

// The library's queue of accepted connections: a fixed set of workers, and
// for the excess either an idle connection's place or a refusal.
class Workers : public httplib::TaskQueue {
 public:
  explicit Workers(std::shared_ptr<BoundedServer::Shared> shared) : shared_(std::move(shared)) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->threads = static_cast<size_t>(std::max(shared_->limits.connections, 1));
    for (size_t i = 0; i < shared_->threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Workers() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      if (!closing_ && shared_->room_for_one_more()) {
        jobs_.push_back(std::move(fn));
        ++shared_->waiting;
        lock.unlock();
        ready_.notify_one();
        return;
      }
    }
    // Every place is taken by a connection that is not idle: the connection
    // is handed to the refusals by the server's own handler, on this thread.
    t_refuse = true;
    fn();
    t_refuse = false;
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      if (closing_ && threads_.empty()) return;
      closing_ = true;
    }
    ready_.notify_all();
    for (std::thread &t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        ready_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // closing, and nothing left to end
        fn = std::move(jobs_.front());
        jobs_.pop_front();
        --shared_->waiting;
        ++shared_->busy;
      }
      fn();
      std::lock_guard<std::mutex> lock(shared_->mutex);
      --shared_->busy;
    }
  }

  std::shared_ptr<BoundedServer::Shared> shared_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // under shared_->mutex
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// The refusals live as long as the program: the library's accepting thread
// hands connections to them until the server has stopped.
Refusals &refusals() {
  static Refusals r;
  return r;
}

}  // namespace

BoundedServer::BoundedServer(const HttpLimits &limits) : shared_(std::make_shared<Shared>(limits)) {
  set_payload_max_length(limits.body_bytes);
  new_task_queue = [shared = shared_] { return new Workers(shared); };
}

BoundedServer::~BoundedServer() = default;

void BoundedServer::prepare_listening_socket() {
  const socket_t fd = svr_sock_;
  if (fd == INVALID_SOCKET) return;
  ::listen(fd, SOMAXCONN);  // listen again: only the queue's length changes
  // A connection reaches a worker only once its first bytes have come (or
  // after idle_s): idle connections wait in the system, not in a place.
  const int defer_s = std::max(1, static_cast<int>(shared_->limits.idle_s));
  ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_s, sizeof defer_s);
}

void BoundedServer::stop() {
  shared_->stopping = true;
  httplib::Server::stop();
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  if (t_refuse) {
    refusals().refuse(sock);
    return true;
  }
  serve(sock);
  return true;
}

void BoundedServer::serve(int fd) {
  Connection self;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->connections.push_back(&self);
  }
  {
    BoundedStream stream(fd, *shared_);
    t_stream = &stream;
    const size_t requests = std::max<size_t>(shared_->limits.requests_per_connection, 1);
    for (size_t n = 0; n < requests; ++n) {
      if (!stream.wait_for_request(self)) break;
      stream.begin_request();
      bool closed = false;
      if (!process_request(stream, n + 1 == requests, closed, [](httplib::Request &) {}) || closed) break;
      if (stream.broken()) break;
    }
    t_stream = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->connections.remove(&self);
    if (self.evicted) --shared_->yielding;
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::shared_ptr<void> BoundedServer::take_event_stream() {
  std::shared_ptr<Shared> shared = shared_;
  if (++shared->event_streams > shared->limits.event_streams) {
    --shared->event_streams;
    return nullptr;
  }
  if (t_stream != nullptr) t_stream->set_streaming();
  struct Place {
    std::shared_ptr<Shared> shared;
    ~Place() { --shared->event_streams; }
  };
  return std::shared_ptr<Place>(new Place{std::move(shared)});
}

}  // namespace monitor
