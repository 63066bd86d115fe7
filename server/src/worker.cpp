#include "worker.hpp"

#include <boost/asio/post.hpp>

#include "log.hpp"

namespace mirrant {

Connection::Connection(Worker& worker) : worker_(worker) {
  worker.link(this);
  worker.context_.connections.fetch_add(1, std::memory_order_relaxed);
}

Connection::~Connection() {
  unlink();
}

void Connection::unlink() {
  if (!linked_) return;
  linked_ = false;
  worker_.unlink(this);
  worker_.context_.connections.fetch_sub(1, std::memory_order_relaxed);
}

Worker::~Worker() {
  join();
}

void Worker::post_frame(std::shared_ptr<FrameSink> to, Text frame) {
  {
    std::lock_guard lock(inbox_mu_);
    inbox_.emplace_back(std::move(to), std::move(frame));
    if (inbox_posted_) return;
    inbox_posted_ = true;
  }
  net::post(io_, [this] { drain_inbox(); });
}

void Worker::drain_inbox() {
  {
    std::lock_guard lock(inbox_mu_);
    draining_.swap(inbox_);
    inbox_posted_ = false;
  }
  for (auto& [to, frame] : draining_) to->enqueue(std::move(frame));
  draining_.clear();
  if (draining_.capacity() > 4096) decltype(draining_)().swap(draining_);
}

std::size_t Worker::queued_frames() {
  std::lock_guard lock(inbox_mu_);
  return inbox_.size();
}

void Worker::link(Connection* connection) {
  connection_count_.fetch_add(1, std::memory_order_relaxed);
  connection->next_ = head_;
  if (head_) head_->prev_ = connection;
  head_ = connection;
}

void Worker::unlink(Connection* connection) {
  connection_count_.fetch_sub(1, std::memory_order_relaxed);
  if (connection->prev_)
    connection->prev_->next_ = connection->next_;
  else if (head_ == connection)
    head_ = connection->next_;
  if (connection->next_) connection->next_->prev_ = connection->prev_;
  connection->prev_ = connection->next_ = nullptr;
  // The last one closed: nothing left to linger for.
  if (stopping_ && !head_) linger_.cancel();
}

void Worker::start_sweep() {
  sweep_.expires_after(std::chrono::milliseconds(500));
  sweep_.async_wait([this](beast::error_code ec) {
    // A sweep that was already due when close_all() cancelled the timer
    // still runs; it must not arm the timer again, or the thread never ends.
    if (ec || stopping_) return;
    auto now = Clock::now();
    context_.hub.expire_parked(now);
    for (Connection* connection = head_; connection;) {
      Connection* next = connection->next_;
      if (connection->deadline_ <= now) {
        connection->deadline_ = Clock::time_point::max();
        connection->expire("timeout");
      }
      connection = next;
    }
    start_sweep();
  });
}

void Worker::close_all() {
  stopping_ = true;
  sweep_.cancel();
  for (Connection* connection = head_; connection;) {
    Connection* next = connection->next_;
    connection->deadline_ = Clock::time_point::max();
    connection->expire("shutdown");
    connection = next;
  }
  // A client that never answers the close frame must not hold the exit.
  linger_.expires_after(kShutdownLinger);
  linger_.async_wait([this](beast::error_code ec) {
    if (ec) return;
    for (Connection* connection = head_; connection;) {
      Connection* next = connection->next_;
      connection->expire("shutdown");
      connection = next;
    }
  });
  guard_.reset();
}

void Worker::depart_all(std::function<void()> done) {
  net::post(io_, [this, done = std::move(done)] {
    for (Connection* connection = head_; connection;) {
      Connection* next = connection->next_;
      connection->depart();
      connection = next;
    }
    done();
  });
}

void Worker::start(std::function<void()> on_exit) {
  start_sweep();
  thread_ = std::thread([this, on_exit = std::move(on_exit)] {
    run();
    if (on_exit) on_exit();
  });
}

void Worker::run() {
  for (;;) {
    try {
      // run() with a hook: at the end of each round of ready handlers the
      // frames queued during it go out, one send per connection. A round is
      // bounded in handlers and in time, so connections that keep handlers
      // ready (a flood) cannot hold back everybody's sends.
      for (;;) {
        if (io_.run_one() == 0) break;
        const auto round_end = Clock::now() + kRoundTime;
        for (int i = 1; i < kRoundHandlers && io_.poll_one(); ++i) {
          if (i % 16 == 0 && Clock::now() >= round_end) break;
        }
        flusher_.run();
        // poll_one() stops the io_context once no work is left, but the
        // flush may just have started a send (say, the last frame to a
        // connection that shutdown closed). A stopped io_context would
        // never complete it, and the send keeps its connection alive.
        if (io_.stopped()) io_.restart();
      }
      return;
    } catch (const std::exception& e) {
      log::line(std::string("worker error: ") + e.what());
    }
  }
}

void Worker::stop() {
  net::post(io_, [this] { close_all(); });
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace mirrant
