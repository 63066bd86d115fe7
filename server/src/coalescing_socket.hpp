// A TCP stream layer under the WebSocket stream that coalesces writes: every
// frame Beast writes is appended to a buffer and reported done at once. An
// idle connection sends at once; while a send is in flight, later frames
// collect and go out together in the next one. What the connection holds for
// its reader is bounded: past `limit_bytes` (the buffer, the send in flight
// and what the kernel has not yet delivered) writes fail with
// no_buffer_space (a reader that fell behind). Only used on one thread (the
// connection's worker).
#pragma once

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/saved_handler.hpp>
#include <boost/beast/websocket/teardown.hpp>
#if defined(__linux__)
#include <sys/ioctl.h>
#endif
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ws_frame.hpp"

namespace mirrant {

class CoalescingSocket;

// Sockets with frames waiting for the end of the worker's current round of
// ready handlers. The worker's loop calls run() once no handler is ready.
class Flusher {
 public:
  void add(CoalescingSocket* s, std::shared_ptr<void> owner) { items_.emplace_back(s, std::move(owner)); }
  inline void run();
  bool empty() const noexcept { return items_.empty(); }

 private:
  std::vector<std::pair<CoalescingSocket*, std::shared_ptr<void>>> items_;
  std::vector<std::pair<CoalescingSocket*, std::shared_ptr<void>>> running_;
};

class CoalescingSocket {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;
  using next_layer_type = socket_type;

  explicit CoalescingSocket(socket_type&& s) : sock_(std::move(s)) {}

  executor_type get_executor() noexcept { return sock_.get_executor(); }
  socket_type& next_layer() noexcept { return sock_; }
  const socket_type& next_layer() const noexcept { return sock_; }

  // The object that owns this stream; kept alive while a send is in flight.
  void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
  void set_limit(std::size_t bytes) { limit_bytes_ = bytes; }
  void set_flusher(Flusher* f) { flusher_ = f; }
  const boost::beast::error_code& error() const noexcept { return error_; }

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return sock_.async_read_some(buffers, std::forward<ReadHandler>(handler));
  }

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return boost::asio::async_initiate<WriteHandler, void(boost::beast::error_code, std::size_t)>(
        [this](auto h, const ConstBufferSequence& bufs) {
          std::size_t n = boost::asio::buffer_size(bufs);
          boost::beast::error_code ec = error_;
          if (!ec && n > 0) {
            if (pending_.size() + n > limit_bytes_) {
              ec = boost::asio::error::no_buffer_space;
              error_ = ec;
            } else {
              std::size_t old = pending_.size();
              pending_.resize(old + n);
              boost::asio::buffer_copy(boost::asio::buffer(pending_.data() + old, n), bufs);
              if (!flushing_) flush();
            }
          }
          if (ec) n = 0;
          boost::asio::post(sock_.get_executor(), boost::beast::bind_front_handler(std::move(h), ec, n));
        },
        handler, buffers);
  }

  // Appends one whole unmasked server text frame (FIN set, no extensions), as
  // Beast would frame it with auto_fragment off, without a Beast write op and
  // its completion post per frame. Frames stay whole in the buffer, so Beast's
  // own control frames (pong, close) never interleave inside one.
  // False: the buffer bound was exceeded (slow reader) or the socket failed.
  bool write_text_frame(std::string_view payload) { return write_frame(mirrant::ws::Opcode::text, payload); }

  // The same for any frame (our own framing's pongs and close frames too).
  bool write_frame(mirrant::ws::Opcode op, std::string_view payload) {
    if (error_) return false;
    if (held() + payload.size() + 10 > limit_bytes_) {
      // The kernel's figure may be old: the reader may have caught up since.
      if (kernel_held_ > 0) measure_kernel_queue(kKernelCheckBytes);
      if (held() + payload.size() + 10 > limit_bytes_) {
        error_ = boost::asio::error::no_buffer_space;
        return false;
      }
    }
    mirrant::ws::append_frame(pending_, op, payload);
    // Sent when the worker has run every ready handler (see Flusher): frames
    // that reads already buffered behind this one join the same syscall.
    if (!flushing_) mark_dirty();
    return true;
  }
  // A close frame; code 0 sends one without a status.
  void write_close(std::uint16_t code) {
    if (error_) return;
    mirrant::ws::append_close(pending_, code);
    if (!flushing_) mark_dirty();
  }
  // Bytes as they are (the HTTP upgrade answer).
  void write_raw(std::string_view bytes) {
    if (error_) return;
    pending_.append(bytes.data(), bytes.size());
    if (!flushing_) mark_dirty();
  }

  // WebSocket closing: finish sending what is buffered, then the TCP teardown.
  template <class TeardownHandler>
  friend void async_teardown(boost::beast::role_type role, CoalescingSocket& s, TeardownHandler&& handler) {
    if (!s.flushing_ && !s.pending_.empty() && !s.error_) s.flush();
    if (!s.flushing_) {
      boost::beast::websocket::async_teardown(role, s.sock_, std::forward<TeardownHandler>(handler));
      return;
    }
    s.teardown_.emplace([&s, role, h = std::forward<TeardownHandler>(handler)]() mutable {
      boost::beast::websocket::async_teardown(role, s.sock_, std::move(h));
    });
  }
  friend void teardown(boost::beast::role_type role, CoalescingSocket& s, boost::beast::error_code& ec) {
    boost::beast::websocket::teardown(role, s.sock_, ec);
  }

 private:
  friend class Flusher;
  void mark_dirty() {
    if (dirty_) return;
    dirty_ = true;
    if (flusher_) {
      flusher_->add(this, owner_.lock());
    } else {
      boost::asio::post(sock_.get_executor(), [this, keep = owner_.lock()] { flush_dirty(); });
    }
  }
  void flush_dirty() {
    dirty_ = false;
    if (!flushing_ && !pending_.empty() && !error_) flush();
  }
  // Bytes this connection holds for its reader: buffered, in flight, and
  // (as last measured) in the kernel's send queue. The kernel may hold
  // megabytes for a reader that stopped reading, so it counts against the limit.
  std::size_t held() const noexcept {
    return pending_.size() + (flushing_ ? inflight_.size() : 0) + kernel_held_;
  }
  // The kernel's unsent bytes, asked once per kKernelCheckBytes sent: a
  // reader that keeps up never costs the extra call per send.
  void measure_kernel_queue(std::size_t sending) {
#if defined(__linux__)
    sent_since_check_ += sending;
    if (sent_since_check_ < kKernelCheckBytes && kernel_held_ == 0) return;
    sent_since_check_ = 0;
    int unsent = 0;
    if (::ioctl(sock_.native_handle(), TIOCOUTQ, &unsent) == 0 && unsent > 0)
      kernel_held_ = static_cast<std::size_t>(unsent);
    else
      kernel_held_ = 0;
#else
    (void)sending;
#endif
  }
  void flush() {
    // The next frame past the limit fails the connection (write_frame).
    measure_kernel_queue(pending_.size());
    flushing_ = true;
    inflight_.swap(pending_);
    pending_.clear();
    keep_ = owner_.lock();
    boost::asio::async_write(
        sock_, boost::asio::buffer(inflight_), [this](boost::beast::error_code ec, std::size_t) {
          auto keep = std::move(keep_);  // `this` stays valid until the end of this handler
          flushing_ = false;
          // Nothing waiting: an idle connection keeps no send buffer at all.
          std::string().swap(inflight_);
          if (ec) {
            error_ = ec;
            std::string().swap(pending_);
          } else if (!pending_.empty()) {
            flush();
            return;
          } else {
            std::string().swap(pending_);
          }
          if (teardown_.has_value()) teardown_.invoke();
        });
  }

  socket_type sock_;
  std::string pending_;
  std::string inflight_;
  std::weak_ptr<void> owner_;
  std::shared_ptr<void> keep_;
  boost::beast::saved_handler teardown_;
  boost::beast::error_code error_;
  std::size_t limit_bytes_ = 1024 * 1024;
  static constexpr std::size_t kKernelCheckBytes = 64 * 1024;
  std::size_t sent_since_check_ = 0;
  std::size_t kernel_held_ = 0;
  Flusher* flusher_ = nullptr;
  bool flushing_ = false;
  bool dirty_ = false;
};

void Flusher::run() {
  running_.swap(items_);
  for (auto& [s, owner] : running_) s->flush_dirty();
  running_.clear();
  if (running_.capacity() > 4096) decltype(running_)().swap(running_);
}

}  // namespace mirrant
