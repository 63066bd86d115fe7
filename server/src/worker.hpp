// One worker thread: an io_context that every connection it owns lives on,
// an inbox for frames from other threads, and the deadlines of its
// connections (handshake, HTTP and idle timeouts).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "coalescing_socket.hpp"
#include "net.hpp"
#include "server_context.hpp"

namespace mirrant {

class Worker;

// A live connection. Each is linked into its worker's list, which the
// worker's sweep walks to enforce `deadline_` and which shutdown walks to
// close everything. The list is only touched on the worker's thread.
//
// A connection that other threads can reach (a WebSocket session, through
// the hub) may lose its last reference on any thread, so it calls `unlink()`
// on its own thread when it closes; the destructor then leaves the list alone.
class Connection {
 public:
  explicit Connection(Worker& worker);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes the connection now (deadline passed, or "shutdown": a WebSocket
  // closes with 1001, going away). Called again on a connection still
  // closing, it ends it at once.
  virtual void expire(const char* why) = 0;
  // The server is going away: leave the hub, answer what must be answered,
  // read no more; the closing comes after (expire). Most connections have
  // nothing to do.
  virtual void depart() {}

  Worker& worker_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Connection* prev_ = nullptr;
  Connection* next_ = nullptr;

 protected:
  // Leaves the worker's list (no more sweeps or shutdown calls). On the
  // worker's thread; idempotent.
  void unlink();

 private:
  bool linked_ = true;
};

// The receiving side of a connection, called on its worker's thread.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void enqueue(Text frame) = 0;
};

class Worker {
 public:
  explicit Worker(ServerContext& context) : context_(context) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker();

  ServerContext& context() { return context_; }
  net::io_context& io() { return io_; }
  Flusher& flusher() { return flusher_; }
  // Where this worker's plain WebSocket connections read: one buffer for all
  // of them, as each parses its bytes before the next read.
  std::vector<char>& read_buffer() {
    if (read_buffer_.empty()) read_buffer_.resize(kReadBufferBytes);
    return read_buffer_;
  }
  static constexpr std::size_t kReadBufferBytes = 64 * 1024;
  // What one connection reads in one turn before the others get theirs.
  static constexpr std::size_t kReadTurnBytes = 16 * 1024;
  // One round of ready handlers, after which the queued frames are sent.
  static constexpr int kRoundHandlers = 512;
  static constexpr std::chrono::microseconds kRoundTime{500};
  bool on_this_thread() { return io_.get_executor().running_in_this_thread(); }
  // close_all() ran: no new connections. On the worker's thread.
  bool stopping() const { return stopping_; }
  // For a scrape, from any thread.
  std::size_t connection_count() const { return connection_count_.load(std::memory_order_relaxed); }
  std::size_t queued_frames();

  // Queues a frame from another thread for one of this worker's connections.
  // One post drains everything queued meanwhile, so a busy worker is woken
  // once per batch instead of once per frame; order per sending thread is kept.
  void post_frame(std::shared_ptr<FrameSink> to, Text frame);

  // Starts the deadline sweep and the thread; `on_exit` runs on the thread
  // when it ends.
  void start(std::function<void()> on_exit);
  // The first step of a shutdown: every connection departs (see
  // Connection::depart); then `done` runs on this worker's thread. Posted;
  // thread-safe.
  void depart_all(std::function<void()> done);
  // Closes every connection and lets the thread end once nothing is left to
  // do; connections still closing after kShutdownLinger are ended. Posted to
  // the worker; thread-safe.
  void stop();
  static constexpr std::chrono::milliseconds kShutdownLinger{800};
  void join();

 private:
  friend class Connection;
  void run();
  void drain_inbox();
  void link(Connection* connection);
  void unlink(Connection* connection);
  void start_sweep();
  void close_all();

  ServerContext& context_;
  net::io_context io_{1};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard_{io_.get_executor()};
  net::steady_timer sweep_{io_};
  net::steady_timer linger_{io_};
  Flusher flusher_;
  std::vector<char> read_buffer_;
  Connection* head_ = nullptr;
  std::atomic<std::size_t> connection_count_{0};
  bool stopping_ = false;  // close_all() ran
  std::thread thread_;

  std::mutex inbox_mu_;
  std::vector<std::pair<std::shared_ptr<FrameSink>, Text>> inbox_;
  std::vector<std::pair<std::shared_ptr<FrameSink>, Text>> draining_;
  bool inbox_posted_ = false;
};

}  // namespace mirrant
