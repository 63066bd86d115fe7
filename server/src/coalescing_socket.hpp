// A TCP stream layer under the WebSocket stream that coalesces writes: every
// frame Beast writes is appended to a buffer and reported done at once. An
// idle connection sends at once; while a send is in flight, later frames
// collect and go out together in the next one. The buffer is bounded: past
// `limit_bytes` writes fail with no_buffer_space (a reader that fell behind).
// Only used on one thread (the connection's worker).
#pragma once

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/saved_handler.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <memory>
#include <string>

namespace mirrant {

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

  // WebSocket closing: finish sending what is buffered, then the TCP teardown.
  template <class TeardownHandler>
  friend void async_teardown(boost::beast::role_type role, CoalescingSocket& s, TeardownHandler&& handler) {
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
  void flush() {
    flushing_ = true;
    inflight_.swap(pending_);
    pending_.clear();
    keep_ = owner_.lock();
    boost::asio::async_write(sock_, boost::asio::buffer(inflight_), [this](boost::beast::error_code ec, std::size_t) {
      auto keep = std::move(keep_);  // `this` stays valid until the end of this handler
      flushing_ = false;
      inflight_.clear();
      if (inflight_.capacity() > 16384) std::string().swap(inflight_);
      if (ec) {
        error_ = ec;
        std::string().swap(pending_);
      } else if (!pending_.empty()) {
        flush();
        return;
      } else if (pending_.capacity() > 16384) {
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
  bool flushing_ = false;
};

}  // namespace mirrant
