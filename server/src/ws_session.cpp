/*
 * Runs one TLS WebSocket connection from handshake to close on its worker's thread. After the
 * handshake the session attaches to the hub; each message read is handed over before the next read
 * starts, while frames from the hub pass through deliver() into a queue drained by one write at a
 * time. closed_ is set before the hub is told of the end, and reads and writes that complete later
 * find it set and stop. Pending operations hold a shared pointer that keeps the session alive
 * between callbacks.
 */
#include "ws_session.hpp"

#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <memory>
#include <vector>

#include "log.hpp"

namespace mirrant {

namespace websocket = beast::websocket;

namespace {

class WsSession final : public Connection,
                        public Peer,
                        public FrameSink,
                        public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Worker& worker, TlsStream&& stream, std::uint64_t id, tcp::endpoint remote)
      : Connection(worker), ws_(std::move(stream)), id_(id), remote_(remote) {}

  void run(HttpRequest request) {
    const Settings& settings = worker_.context().settings;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = seconds(settings.handshake_timeout_s);
    timeouts.idle_timeout = websocket::stream_base::none();  // our sweep enforces idle time
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(settings.max_frame);
    ws_.auto_fragment(false);
    deadline_ = Clock::now() + seconds(settings.handshake_timeout_s);
    auto kept = std::make_shared<HttpRequest>(std::move(request));
    ws_.async_accept(*kept, [self = shared_from_this(), kept](beast::error_code ec) { self->on_accept(ec); });
  }

  // The pointer posted from another thread points at the FrameSink base but shares ownership of
  // the whole session, so a frame waiting in the inbox keeps its receiver alive.
  void deliver(Text frame) override {
    if (worker_.on_this_thread())
      enqueue(std::move(frame));
    else
      worker_.post_frame(std::shared_ptr<FrameSink>(shared_from_this(), static_cast<FrameSink*>(this)),
                         std::move(frame));
  }

  void expire(const char* why) override {
    if (going_away_) {  // the client never answered the close frame
      close_socket();
      unlink();
      return;
    }
    if (std::string_view(why) == "timeout") worker_.context().metrics.dropped(Metrics::Drop::idle_timeout);
    // Going away with 1001, unless a write is in flight (Beast allows one).
    if (std::string_view(why) == "shutdown" && !closed_ && client_ && !writing_) {
      // Set first, so a frame delivered during detach() is ignored and no write can start beside
      // the close. A pending read stops at closed_ too, leaving the socket to the handler below or
      // to a second expire().
      closed_ = true;
      going_away_ = true;
      hub().detach(*client_);
      ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {
        self->close_socket();
        self->unlink();
      });
      return;
    }
    fail(why);
  }

  void depart() override {
    if (closed_ || departed_ || !client_) return;
    departed_ = true;
    hub().depart(*client_);
  }

 private:
  Hub& hub() { return worker_.context().hub; }

  void on_accept(beast::error_code ec) {
    if (ec) {
      if (log::enabled())
        log::line("ws handshake failed conn=" + std::to_string(id_) + " error=" + ec.message());
      closed_ = true;
      close_socket();
      unlink();
      return;
    }
    // Pings and pongs do not reach on_read(), so they count as activity here. The callback is
    // stored in ws_, a member, so it captures plain `this`; a shared pointer would make the
    // session keep itself alive.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { touch(); });
    touch();
    client_ = hub().attach(shared_from_this());
    if (log::enabled())
      log::line("open conn=" + std::to_string(id_) + " desk=" + client_->desk_id() +
                " remote=" + endpoint_text(remote_) + " tls");
    if (!closed_) do_read();
  }

  void touch(Clock::time_point now = Clock::now()) {
    double idle = worker_.context().settings.idle_timeout_s;
    deadline_ = idle > 0 ? now + seconds(idle) : Clock::time_point::max();
  }

  void do_read() {
    ws_.async_read(read_buffer_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big)
        worker_.context().metrics.dropped(Metrics::Drop::frame_size);
      // A goodbye ends the desk at once; a drop, or a close that promises a
      // resume, leaves it parked for the client to come back.
      // The socket closed by the client's end (a page or process gone) is a goodbye too.
      // A client put out for an oversized frame is not kept either.
      const bool goodbye = (ec == websocket::error::closed && ws_.reason().code != kCloseResumeLater) ||
                           ec == net::error::eof || ec == net::ssl::error::stream_truncated ||
                           ec == websocket::error::message_too_big;
      fail(ec == websocket::error::closed ? "closed by client" : ec.message().c_str(), !goodbye);
      return;
    }
    if (closed_) return;
    if (departed_) {  // no longer in the hub
      if (ws_.got_text()) {
        auto data = read_buffer_.data();
        if (Text answer = Hub::answer_after_departure(
                std::string_view(static_cast<const char*>(data.data()), data.size())))
          enqueue(std::move(answer));
      }
      // Reads append to this buffer, so bytes left unconsumed would become the front of the next
      // message. Messages read after departure do not extend deadline_.
      read_buffer_.consume(read_buffer_.size());
      do_read();
      return;
    }
    auto now = Clock::now();
    touch(now);
    if (ws_.got_text()) {
      auto data = read_buffer_.data();
      hub().handle(*client_, std::string_view(static_cast<const char*>(data.data()), data.size()), now);
    } else {
      hub().handle_binary(*client_, now);
    }
    // Consumed only now, as the view given to the hub points into this buffer. Shrinking it once
    // empty returns the memory a large message took.
    read_buffer_.consume(read_buffer_.size());
    if (read_buffer_.capacity() > 8192) read_buffer_.shrink_to_fit();
    if (!closed_) do_read();
  }

  void enqueue(Text frame) override {
    if (closed_ || !frame) return;
    const Settings& settings = worker_.context().settings;
    // Counts from queue_head_, as sent slots linger in front: 70 slots with the head at 60 are 10
    // frames. The frame being written counts toward both limits.
    if (queue_.size() - queue_head_ >= settings.send_queue_max ||
        queue_bytes_ + frame->size() > settings.send_queue_bytes) {
      worker_.context().metrics.dropped(Metrics::Drop::slow_reader);
      fail("send queue full (slow reader)", /*resumable=*/false);
      return;
    }
    queue_bytes_ += frame->size();
    queue_.push_back(std::move(frame));
    if (!writing_) do_write();
  }

  void do_write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_[queue_head_]),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      const bool slow = ec == net::error::no_buffer_space;
      // A slow reader is put out for good: what it missed is gone.
      fail(slow ? "send queue full (slow reader)" : ec.message().c_str(), !slow);
      return;
    }
    // fail() has emptied the queue by now, so queue_head_ no longer names the frame just sent.
    if (closed_) return;
    queue_bytes_ -= queue_[queue_head_]->size();
    queue_[queue_head_].reset();
    // Sent frames are skipped by index and erased in blocks, so a long queue is not shifted after
    // each write. With 100 frames queued, the 64th write erases 64 slots, moves 36 to the front
    // and resets the head to 0.
    if (++queue_head_ == queue_.size()) {
      queue_.clear();
      queue_head_ = 0;
      if (queue_.capacity() > 32) queue_.shrink_to_fit();
    } else if (queue_head_ >= 64) {
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_head_));
      queue_head_ = 0;
    }
    if (queue_head_ < queue_.size()) do_write();
  }

  // Ends the session without sending a close frame; only the first call counts. `resumable` tells
  // the hub whether the desk may be kept for a returning client.
  void fail(const char* why, bool resumable = true) {
    if (closed_) return;
    closed_ = true;
    if (client_) {
      hub().detach(*client_, resumable);
      if (log::enabled())
        log::line("close conn=" + std::to_string(id_) + " desk=" + client_->desk_id() + " reason=" + why);
    }
    queue_.clear();
    queue_head_ = 0;
    queue_bytes_ = 0;
    close_socket();
    // The hub's deliveries may hold the last reference on another worker.
    unlink();
  }

  // Errors are dropped, so this may run again on a closed socket, as when a second expire() is
  // followed by the async_close handler.
  void close_socket() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close(ec);
  }

  websocket::stream<TlsStream> ws_;
  beast::flat_buffer read_buffer_;
  // The send queue, bounded by --send-queue-max frames and --send-queue-bytes.
  std::vector<Text> queue_;
  std::size_t queue_head_ = 0;
  std::size_t queue_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  bool departed_ = false;    // left the hub for a shutdown; the close follows
  bool going_away_ = false;  // the close frame (1001) is on its way
  // Null until the handshake succeeds and kept after detach(), so closed_, not this pointer, tells
  // whether the session has ended.
  std::shared_ptr<Client> client_;
  std::uint64_t id_;
  tcp::endpoint remote_;
};

}  // namespace

// The session is kept alive by the accept handler's shared pointer, as the worker's list links
// connections by raw pointer.
void run_ws_session(Worker& worker, TlsStream&& stream, std::uint64_t id, const tcp::endpoint& remote,
                    HttpRequest&& request) {
  std::make_shared<WsSession>(worker, std::move(stream), id, remote)->run(std::move(request));
}

}  // namespace mirrant
