#include "plain_ws_session.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
#include <string_view>

#include "log.hpp"
#include "ws_frame.hpp"

namespace mirrant {

namespace {

// Allocates a handler's operation with plain new, at its own size. Without an
// allocator of its own, Asio takes the block its thread last freed if that is
// big enough: the HTTP read's (about 400 bytes), kept all the idle time by
// the wait for readability, which needs a quarter of that.
template <class T>
struct ExactAllocator {
  using value_type = T;
  ExactAllocator() = default;
  template <class U>
  ExactAllocator(const ExactAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }
  template <class U>
  bool operator==(const ExactAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const ExactAllocator<U>&) const noexcept {
    return false;
  }
};

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string accept_key(std::string_view key) {
  static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  std::string joined(key);
  joined.append(kGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::string_view field(const HttpRequest& request, http::field name) {
  auto it = request.find(name);
  if (it == request.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

// The upgrade answer, or an error response when the request cannot be one.
// `ok` tells which.
std::string handshake_response(const HttpRequest& request, bool& ok) {
  ok = false;
  auto refuse = [](std::string_view status, std::string_view body, std::string_view extra = {}) {
    std::string r = "HTTP/1.1 ";
    r.append(status);
    r.append("\r\nServer: mirrant-signal\r\nConnection: close\r\nContent-Type: text/plain\r\n");
    r.append(extra);
    r.append("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    r.append(body);
    return r;
  };
  if (request.version() != 11) return refuse("400 Bad Request", "Wrong HTTP version");
  if (field(request, http::field::host).empty()) return refuse("400 Bad Request", "Missing Host");
  std::string_view key = field(request, http::field::sec_websocket_key);
  if (key.empty() || key.size() > 24) return refuse("400 Bad Request", "Bad Sec-WebSocket-Key");
  if (field(request, http::field::sec_websocket_version) != "13")
    return refuse("426 Upgrade Required", "Bad Sec-WebSocket-Version", "Sec-WebSocket-Version: 13\r\n");
  ok = true;
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         accept_key(key) + "\r\nServer: mirrant-signal\r\n\r\n";
}

// A WebSocket connection over plain TCP with our own framing. While idle it
// holds no buffer: it waits for readability, reads into its worker's shared
// buffer without blocking and parses there (unmasking in place); only a
// message split over reads is kept, until it is whole. What it sends goes
// into the CoalescingSocket, which writes each worker round's frames in one
// send.
class PlainWsSession final : public Connection,
                             public Peer,
                             public FrameSink,
                             public std::enable_shared_from_this<PlainWsSession> {
 public:
  PlainWsSession(Worker& worker, tcp::socket&& socket, std::uint64_t id, tcp::endpoint remote)
      : Connection(worker),
        socket_(std::move(socket)),
        parser_(worker.context().settings.max_frame),
        id_(id),
        remote_(remote) {}

  void run(const HttpRequest& request, std::string leftover) {
    const Settings& settings = worker_.context().settings;
    socket_.set_owner(weak_from_this());
    socket_.set_limit(settings.send_queue_bytes);
    socket_.set_flusher(&worker_.flusher());
    beast::error_code ec;
    socket_.next_layer().non_blocking(true, ec);
    bool ok = false;
    std::string response = handshake_response(request, ok);
    socket_.write_raw(response);
    if (ec || !ok) {
      if (log::enabled()) log::line("ws handshake failed conn=" + std::to_string(id_));
      closed_ = true;
      teardown();
      return;
    }
    touch();
    client_ = hub().attach(shared_from_this());
    if (log::enabled())
      log::line("open conn=" + std::to_string(id_) + " desk=" + client_->desk_id() +
                " remote=" + endpoint_text(remote_));
    if (closed_) return;
    // Frames the client sent right behind its request, in the HTTP session's buffer.
    if (!leftover.empty() && !consume(leftover.data(), leftover.size())) return;
    wait_read();
  }

  void deliver(Text frame) override {
    if (worker_.on_this_thread())
      enqueue(std::move(frame));
    else
      worker_.post_frame(std::shared_ptr<FrameSink>(shared_from_this(), static_cast<FrameSink*>(this)),
                         std::move(frame));
  }

  void enqueue(Text frame) override {
    if (closed_ || !frame) return;
    if (!socket_.write_text_frame(*frame)) {
      const auto& error = socket_.error();
      const bool slow = error == net::error::no_buffer_space;
      if (slow) worker_.context().metrics.dropped(Metrics::Drop::slow_reader);
      // A slow reader is put out for good: what it missed is gone.
      fail(slow ? "send queue full (slow reader)" : error.message().c_str(), !slow);
    }
  }

  void expire(const char* why) override {
    if (closed_) {
      close_socket();  // the client never finished the closing handshake
      return;
    }
    if (std::string_view(why) == "timeout") worker_.context().metrics.dropped(Metrics::Drop::idle_timeout);
    if (std::string_view(why) == "shutdown") {
      // What the client sent before the close is answered first: once the
      // close is out, frames are no longer read, and a request among them
      // would leave its viewer waiting.
      if (departed_ && !read_what_arrived()) return;
      // Going away: the client reconnects at once, to wherever it is sent.
      close_with(ws::kCloseGoingAway, "server shutting down");
      return;
    }
    fail(why);
  }

  void depart() override {
    if (closed_ || departed_ || !client_) return;
    departed_ = true;
    hub().depart(*client_);
  }

  // Parser events.
  void on_message(bool text, std::string_view payload) {
    if (departed_) {  // no longer in the hub
      if (Text answer = text ? Hub::answer_after_departure(payload) : nullptr) enqueue(std::move(answer));
      return;
    }
    auto now = Clock::now();
    if (text)
      hub().handle(*client_, payload, now);
    else
      hub().handle_binary(*client_, now);
    if (closed_) parser_.stop();
  }
  void on_ping(std::string_view payload) { socket_.write_frame(ws::Opcode::pong, payload); }
  void on_pong(std::string_view) {}
  void on_close(std::uint16_t code, std::string_view) {
    // The closing handshake: answer with the client's code, then end the TCP connection.
    // A goodbye ends the desk at once; a close that promises a resume leaves it parked.
    close_with(code == ws::kCloseNoStatus ? 0 : code, "closed by client", code == kCloseResumeLater);
  }

 private:
  Hub& hub() { return worker_.context().hub; }

  void touch() {
    double idle = worker_.context().settings.idle_timeout_s;
    deadline_ = idle > 0 ? Clock::now() + seconds(idle) : Clock::time_point::max();
  }

  struct ReadableHandler {
    using allocator_type = ExactAllocator<void>;
    allocator_type get_allocator() const noexcept { return {}; }
    void operator()(beast::error_code ec) { self->on_readable(ec); }
    std::shared_ptr<PlainWsSession> self;
  };

  void wait_read() {
    socket_.next_layer().async_wait(tcp::socket::wait_read, ReadableHandler{shared_from_this()});
  }

  void on_readable(beast::error_code ec) {
    if (closed_) return;
    if (ec) {
      fail(ec.message().c_str());
      return;
    }
    // One turn's worth of bytes, so that a flood on one connection cannot
    // hold the worker. What is left waits behind every handler already
    // ready: readiness is edge-triggered, so it is read on a posted turn,
    // not by waiting for more bytes that may never come.
    std::vector<char>& buffer = worker_.read_buffer();
    std::size_t n = socket_.next_layer().read_some(net::buffer(buffer.data(), Worker::kReadTurnBytes), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      wait_read();
      return;
    }
    if (ec) {
      // The client's end closed the socket (a page or process gone): it is not coming back on it.
      fail(ec == net::error::eof ? "closed by client (no close frame)" : ec.message().c_str(),
           ec != net::error::eof);
      return;
    }
    touch();
    if (!consume(buffer.data(), n)) return;
    if (n < Worker::kReadTurnBytes) {
      wait_read();
      return;
    }
    net::post(socket_.get_executor(), [self = shared_from_this()] { self->on_readable({}); });
  }

  // Reads and handles what the kernel holds now, up to one read buffer's
  // worth; false once the connection is closing (the client's own close or
  // a drop came with it).
  bool read_what_arrived() {
    std::vector<char>& buffer = worker_.read_buffer();
    for (std::size_t total = 0; total < Worker::kReadBufferBytes;) {
      beast::error_code ec;
      std::size_t n = socket_.next_layer().read_some(net::buffer(buffer.data(), Worker::kReadTurnBytes), ec);
      if (ec == net::error::would_block || ec == net::error::try_again) return true;
      if (ec) {
        fail(ec == net::error::eof ? "closed by client (no close frame)" : ec.message().c_str(),
             ec != net::error::eof);
        return false;
      }
      if (!consume(buffer.data(), n)) return !closed_;
      total += n;
    }
    return true;
  }

  // Parses bytes read; false once the connection is closing.
  bool consume(char* data, std::size_t size) {
    ws::ParseResult r = parser_.parse(data, size, *this);
    if (closed_) return false;
    if (r.kind == ws::ParseResult::failed) {
      const bool too_big = r.code == ws::kCloseTooBig;
      worker_.context().metrics.dropped(too_big ? Metrics::Drop::frame_size : Metrics::Drop::protocol_error);
      close_with(r.code, too_big ? "message too big" : "protocol error");
      return false;
    }
    return r.kind == ws::ParseResult::more;
  }

  // Sends a close frame (code 0: without a status) and ends the connection
  // once it is out.
  void close_with(std::uint16_t code, const char* why, bool resumable = false) {
    if (closed_) return;
    end(why, resumable);
    socket_.write_close(code);
    teardown();
  }

  // Sends what is queued, then waits (bounded) for the client to end the TCP connection.
  void teardown() {
    deadline_ = Clock::now() + seconds(worker_.context().settings.handshake_timeout_s);
    async_teardown(beast::role_type::server, socket_,
                   [self = shared_from_this()](beast::error_code) { self->close_socket(); });
  }

  // A drop: unless `resumable` is false, the desk stays parked for its client to resume.
  void fail(const char* why, bool resumable = true) {
    if (closed_) return;
    end(why, resumable);
    close_socket();
  }

  // Leaves the hub; the socket may still be closing.
  void end(const char* why, bool resumable) {
    closed_ = true;
    parser_.stop();
    if (client_) {
      hub().detach(*client_, resumable);
      if (log::enabled())
        log::line("close conn=" + std::to_string(id_) + " desk=" + client_->desk_id() + " reason=" + why);
    }
  }

  void close_socket() {
    beast::error_code ec;
    socket_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    socket_.next_layer().close(ec);
    // The hub's deliveries may hold the last reference on another worker.
    unlink();
  }

  CoalescingSocket socket_;
  ws::FrameParser parser_;
  bool closed_ = false;
  bool departed_ = false;  // left the hub for a shutdown; the close follows
  std::shared_ptr<Client> client_;
  std::uint64_t id_;
  tcp::endpoint remote_;
};

}  // namespace

void run_plain_ws_session(Worker& worker, tcp::socket&& socket, std::uint64_t id, const tcp::endpoint& remote,
                          const HttpRequest& request, std::string leftover) {
  std::make_shared<PlainWsSession>(worker, std::move(socket), id, remote)->run(request, std::move(leftover));
}

}  // namespace mirrant
