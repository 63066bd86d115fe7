/*
 * Drives one HTTP connection through handshake, read, answer and write, and back to read for
 * keep-alive. Each asynchronous step holds a shared pointer to the session, so the object lives as
 * long as an operation is pending and ends when a handler starts no new one. Before each wait,
 * deadline_ is moved forward; expire closes the socket, which makes the pending operation fail and
 * lets the object go. An upgrade of the WebSocket path moves the stream into a WebSocket session
 * instead.
 */
#include "http_session.hpp"

#include <boost/beast/websocket/rfc6455.hpp>
#include <memory>
#include <optional>
#include <type_traits>

#include "http_routes.hpp"
#include "http_util.hpp"
#include "log.hpp"
#include "plain_ws_session.hpp"
#include "ws_session.hpp"

namespace mirrant {

namespace {

// Stream is TlsStream or PlainStream, and the constructor forwards its last arguments to it.
// Instances must be owned by a shared_ptr before run is called, because run already uses
// shared_from_this.
template <class Stream>
class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  template <class... Args>
  HttpSession(Worker& worker, std::uint64_t id, tcp::endpoint remote, bool metrics_port, Args&&... args)
      : Connection(worker),
        stream_(std::forward<Args>(args)...),
        id_(id),
        remote_(remote),
        metrics_port_(metrics_port) {}

  void run() {
    // Decided at compile time, since a plain stream has no async_handshake. The handshake has its
    // own deadline, and do_read sets a fresh one afterwards.
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      deadline_ = Clock::now() + seconds(worker_.context().settings.handshake_timeout_s);
      stream_.async_handshake(ssl::stream_base::server, [self =
                                                             this->shared_from_this()](beast::error_code ec) {
        if (ec) {
          if (log::enabled())
            log::line("tls handshake failed conn=" + std::to_string(self->id_) + " error=" + ec.message());
          self->expire("tls");
          return;
        }
        self->do_read();
      });
    } else {
      do_read();
    }
  }

  void expire(const char* why) override {
    // The sweep's deadline before a first request was complete; later ones
    // are keep-alive connections that went quiet.
    if (std::string_view(why) == "timeout" && !answered_)
      worker_.context().metrics.dropped(Metrics::Drop::handshake_timeout);
    beast::error_code ec;
    // Closes the TCP socket below any TLS layer, so nothing waits for a TLS goodbye from a peer
    // that may be gone.
    beast::get_lowest_layer(stream_).close(ec);
  }

 private:
  void do_read() {
    deadline_ = Clock::now() + seconds(worker_.context().settings.handshake_timeout_s);
    // A parser serves one message, so each request gets a new one. buffer_ is kept, as it may
    // already hold the start of the next request.
    parser_.emplace();
    // Header and body are limited to 16384 bytes each; a larger request fails the read, and
    // on_read closes the connection.
    parser_->header_limit(16 * 1024);
    parser_->body_limit(16 * 1024);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      expire("read");
      return;
    }
    HttpRequest request = parser_->release();
    parser_.reset();
    // Both are views into the request's target, so request must outlive their use, which reaches
    // into send's log line.
    std::string_view path, query;
    http_util::split_target(std::string_view(request.target().data(), request.target().size()), path, query);
    if (beast::websocket::is_upgrade(request) && is_ws_path(path) && !metrics_port_) {
      // The socket is about to move away, so this object must not come due while it is being
      // released.
      deadline_ = Clock::time_point::max();
      if constexpr (std::is_same_v<Stream, PlainStream>) {
        auto data = buffer_.data();
        // Bytes read past the upgrade request would be lost with buffer_, so they are copied out
        // and passed along.
        run_plain_ws_session(worker_, std::move(stream_), id_, remote_, request,
                             std::string(static_cast<const char*>(data.data()), data.size()));
      } else {
        run_ws_session(worker_, std::move(stream_), id_, remote_, std::move(request));
      }
      return;  // this object ends; the socket lives on in the WebSocket session
    }
    ServerContext& context = worker_.context();
    answered_ = true;
    RouteContext route_context{context.settings.ice, context.static_root_now(), unix_now(),
                               [this, &context](std::string_view desk_id) {
                                 // The limiter comes first: each request uses up the address's
                                 // allowance even when the desk is unknown, and beyond the rate
                                 // is_connected, which may wait on the fleet, is not called.
                                 const bool allowed =
                                     context.turn_limiter.take(remote_.address().to_string(), Clock::now()) &&
                                     context.hub.is_connected(desk_id);
                                 (allowed ? context.metrics.turn_issued : context.metrics.turn_refused)
                                     .fetch_add(1, std::memory_order_relaxed);
                                 return allowed;
                               }};
    route_context.health = context.health;
    route_context.metrics_port = metrics_port_;
    // With a metrics port of its own, /metrics is answered there only.
    if (metrics_port_ || context.settings.metrics_listen.empty())
      route_context.metrics = [&context] {
        return render_metrics(context.metrics,
                              context.metrics_snapshot ? context.metrics_snapshot() : MetricsSnapshot{});
      };
    std::visit(
        [&](auto&& response) { send(std::move(response), path, request.method() == http::verb::head); },
        route_http(request, route_context));
  }

  static std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  template <class Body>
  void send(http::response<Body>&& response, std::string_view path, bool head) {
    if (log::enabled())
      log::line("http conn=" + std::to_string(id_) + " " + log::sanitize(path, 96) + " -> " +
                std::to_string(response.result_int()));
    if (head) {
      // Takes the headers of the full answer and the length of its body, so HEAD reports the same
      // Content-Length as GET without sending the body.
      http::response<http::empty_body> headers{response.base()};
      headers.content_length(response.body().size());
      return write(std::move(headers));  // empty_body: no payload
    }
    // File responses are skipped because static_response has already set their length.
    if constexpr (std::is_same_v<Body, http::string_body>) response.prepare_payload();
    write(std::move(response));
  }

  template <class Body>
  void write(http::response<Body>&& response) {
    response.set(http::field::server, "mirrant-signal");
    // async_write refers to the message until it completes, so the handler shares ownership of it.
    auto kept = std::make_shared<http::response<Body>>(std::move(response));
    // Sending gets three times the handshake timeout: with a setting of 10 the client has 30
    // seconds to take the answer.
    deadline_ = Clock::now() + seconds(worker_.context().settings.handshake_timeout_s * 3);
    http::async_write(
        stream_, *kept, [self = this->shared_from_this(), kept](beast::error_code ec, std::size_t) {
          // need_eof is true when the connection must close after this answer. The sending side is
          // shut down first so the client sees the end of the stream.
          if (ec || kept->need_eof()) {
            beast::error_code ignored;
            beast::get_lowest_layer(self->stream_).shutdown(tcp::socket::shutdown_send, ignored);
            self->expire("done");
            return;
          }
          // The next request is read once this answer is out, so pipelined requests are answered
          // one at a time and in order.
          self->do_read();
        });
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::uint64_t id_;
  tcp::endpoint remote_;
  bool metrics_port_ = false;
  bool answered_ = false;  // a request was read and answered
};

}  // namespace

void run_http_session(Worker& worker, tcp::socket&& socket, std::uint64_t id, ssl::context* tls,
                      bool metrics_port) {
  // Accepted just before shutdown: nothing would ever close it.
  if (worker.stopping()) return;
  beast::error_code ec;
  // The error_code form keeps a peer that has already disconnected from raising an exception here.
  tcp::endpoint remote = socket.remote_endpoint(ec);
  // The metrics port speaks plain HTTP even when the server has a TLS context.
  if (tls && !metrics_port)
    std::make_shared<HttpSession<TlsStream>>(worker, id, remote, false, std::move(socket), *tls)->run();
  else
    std::make_shared<HttpSession<PlainStream>>(worker, id, remote, metrics_port, std::move(socket))->run();
}

}  // namespace mirrant
