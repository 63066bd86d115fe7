#include "server.hpp"

#include <utility>

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "coalescing_socket.hpp"
#include "http_util.hpp"
#include "log.hpp"

namespace mirrant {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;

namespace {

using PlainStream = tcp::socket;
using TlsStream = beast::ssl_stream<tcp::socket>;

template <class Stream>
constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;
// The layer under the WebSocket stream: coalescing writes on plain TCP.
template <class Stream>
using WsLayer = std::conditional_t<kIsTls<Stream>, TlsStream, CoalescingSocket>;

std::string endpoint_text(const tcp::endpoint& ep) {
  auto a = ep.address();
  std::string host = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
  return host + ":" + std::to_string(ep.port());
}

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

struct Worker;

// Every live connection is linked into its worker's list, which the worker's
// sweep timer walks to enforce deadlines (handshake, HTTP and idle timeouts)
// and which shutdown walks to close everything. Only touched on the worker's thread.
class Conn {
 public:
  explicit Conn(Worker& w);
  virtual ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  // Closes the connection now (deadline passed, or shutdown).
  virtual void expire(const char* why) = 0;

  Worker& worker_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Conn* prev_ = nullptr;
  Conn* next_ = nullptr;
};

struct Ctx;

// The receiving side of a WebSocket connection, called on its own thread.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void enqueue(Text f) = 0;
};

struct Worker {
  explicit Worker(Ctx& c) : ctx(c) {}
  Ctx& ctx;
  net::io_context ioc{1};
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard{ioc.get_executor()};
  net::steady_timer sweep{ioc};
  Flusher flusher;
  Conn* head = nullptr;
  std::thread thread;

  // Frames from other threads for this worker's connections. One post drains
  // everything queued meanwhile, so a busy worker is woken once per batch
  // instead of once per frame; order per sending thread is kept.
  std::mutex inbox_mu;
  std::vector<std::pair<std::shared_ptr<Sink>, Text>> inbox;
  std::vector<std::pair<std::shared_ptr<Sink>, Text>> draining;
  bool inbox_posted = false;

  void post_frame(std::shared_ptr<Sink> to, Text f) {
    {
      std::lock_guard lock(inbox_mu);
      inbox.emplace_back(std::move(to), std::move(f));
      if (inbox_posted) return;
      inbox_posted = true;
    }
    net::post(ioc, [this] { drain_inbox(); });
  }
  void drain_inbox() {
    {
      std::lock_guard lock(inbox_mu);
      draining.swap(inbox);
      inbox_posted = false;
    }
    for (auto& [to, f] : draining) to->enqueue(std::move(f));
    draining.clear();
    if (draining.capacity() > 4096) decltype(draining)().swap(draining);
  }

  void link(Conn* c) {
    c->next_ = head;
    if (head) head->prev_ = c;
    head = c;
  }
  void unlink(Conn* c) {
    if (c->prev_)
      c->prev_->next_ = c->next_;
    else if (head == c)
      head = c->next_;
    if (c->next_) c->next_->prev_ = c->prev_;
    c->prev_ = c->next_ = nullptr;
  }
  void start_sweep() {
    sweep.expires_after(std::chrono::milliseconds(500));
    sweep.async_wait([this](beast::error_code ec) {
      if (ec) return;
      auto now = Clock::now();
      for (Conn* c = head; c;) {
        Conn* next = c->next_;
        if (c->deadline_ <= now) {
          c->deadline_ = Clock::time_point::max();
          c->expire("timeout");
        }
        c = next;
      }
      start_sweep();
    });
  }
  void close_all() {
    sweep.cancel();
    for (Conn* c = head; c;) {
      Conn* next = c->next_;
      c->deadline_ = Clock::time_point::max();
      c->expire("shutdown");
      c = next;
    }
    guard.reset();
  }
};

struct Ctx {
  explicit Ctx(Settings s) : settings(std::move(s)), hub(settings.hub) {}
  Settings settings;
  Hub hub;
  std::optional<ssl::context> tls;
  fs::path static_root;     // canonical; empty when not serving files
  fs::path static_pending;  // configured but missing at start: resolved per request
  std::atomic<std::size_t> connections{0};
  std::atomic<std::uint64_t> next_id{1};
};

Conn::Conn(Worker& w) : worker_(w) {
  w.link(this);
  w.ctx.connections.fetch_add(1, std::memory_order_relaxed);
}
Conn::~Conn() {
  worker_.unlink(this);
  worker_.ctx.connections.fetch_sub(1, std::memory_order_relaxed);
}

// ------------------------------------------------------------ WebSocket side

template <class Stream>
class WsSession final : public Conn,
                        public Peer,
                        public Sink,
                        public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  template <class Next>
  WsSession(Worker& w, Next&& stream, std::uint64_t id, tcp::endpoint remote)
      : Conn(w), ws_(std::forward<Next>(stream)), id_(id), remote_(remote) {}

  void run(http::request<http::string_body> req) {
    const Settings& s = worker_.ctx.settings;
    websocket::stream_base::timeout t{};
    t.handshake_timeout = seconds(s.handshake_timeout_s);
    t.idle_timeout = websocket::stream_base::none();  // our sweep enforces idle time
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(s.max_frame);
    ws_.auto_fragment(false);
    if constexpr (std::is_same_v<Stream, CoalescingSocket>) {
      ws_.next_layer().set_owner(this->weak_from_this());
      ws_.next_layer().set_limit(s.send_queue_bytes);
      ws_.next_layer().set_flusher(&worker_.flusher);
    }
    deadline_ = Clock::now() + seconds(s.handshake_timeout_s);
    auto rq = std::make_shared<http::request<http::string_body>>(std::move(req));
    ws_.async_accept(*rq,
                     [self = this->shared_from_this(), rq](beast::error_code ec) { self->on_accept(ec); });
  }

  void deliver(Text frame) override {
    if (worker_.ioc.get_executor().running_in_this_thread())
      enqueue(std::move(frame));
    else
      worker_.post_frame(std::shared_ptr<Sink>(this->shared_from_this(), static_cast<Sink*>(this)),
                         std::move(frame));
  }

  void expire(const char* why) override { fail(why); }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) {
      if (log::enabled())
        log::line("ws handshake failed conn=" + std::to_string(id_) + " error=" + ec.message());
      closed_ = true;
      close_socket();
      return;
    }
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { touch(); });
    touch();
    client_ = worker_.ctx.hub.attach(this->shared_from_this());
    if (log::enabled())
      log::line("open conn=" + std::to_string(id_) + " desk=" + client_->desk_id() +
                " remote=" + endpoint_text(remote_) + (kIsTls<Stream> ? " tls" : ""));
    if (!closed_) do_read();
  }

  void touch(Clock::time_point now = Clock::now()) {
    double idle = worker_.ctx.settings.idle_timeout_s;
    deadline_ = idle > 0 ? now + seconds(idle) : Clock::time_point::max();
  }

  void do_read() {
    ws_.async_read(
        buf_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      fail(ec == websocket::error::closed ? "closed by client" : ec.message().c_str());
      return;
    }
    if (closed_) return;
    auto now = Clock::now();
    touch(now);
    if (ws_.got_text()) {
      auto data = buf_.data();
      worker_.ctx.hub.handle(*client_, std::string_view(static_cast<const char*>(data.data()), data.size()),
                             now);
    } else {
      worker_.ctx.hub.handle_binary(*client_, now);
    }
    buf_.consume(buf_.size());
    if (buf_.capacity() > 8192) buf_.shrink_to_fit();
    if (!closed_) do_read();
  }

  void enqueue(Text f) override {
    if (closed_ || !f) return;
    if constexpr (std::is_same_v<Stream, CoalescingSocket>) {
      // Plain TCP: the frame goes straight into the coalescing buffer, which
      // is the send queue (bounded by --send-queue-bytes). Nothing may follow
      // a close frame, so once Beast is closing the frame is dropped.
      if (!ws_.is_open()) return;
      if (!ws_.next_layer().write_text_frame(*f)) {
        const auto& ec = ws_.next_layer().error();
        fail(ec == net::error::no_buffer_space ? "send queue full (slow reader)" : ec.message().c_str());
      }
      return;
    }
    const Settings& s = worker_.ctx.settings;
    if (q_.size() - head_ >= s.send_queue_max || q_bytes_ + f->size() > s.send_queue_bytes) {
      fail("send queue full (slow reader)");
      return;
    }
    q_bytes_ += f->size();
    q_.push_back(std::move(f));
    if (!writing_) do_write();
  }

  void do_write() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(*q_[head_]), [self = this->shared_from_this()](
                                                 beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      fail(ec == net::error::no_buffer_space ? "send queue full (slow reader)" : ec.message().c_str());
      return;
    }
    if (closed_) return;
    q_bytes_ -= q_[head_]->size();
    q_[head_].reset();
    if (++head_ == q_.size()) {
      q_.clear();
      head_ = 0;
      if (q_.capacity() > 32) q_.shrink_to_fit();
    } else if (head_ >= 64) {
      q_.erase(q_.begin(), q_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    if (head_ < q_.size()) do_write();
  }

  void fail(const char* why) {
    if (closed_) return;
    closed_ = true;
    if (client_) {
      worker_.ctx.hub.detach(*client_);
      if (log::enabled())
        log::line("close conn=" + std::to_string(id_) + " desk=" + client_->desk_id() + " reason=" + why);
    }
    q_.clear();
    head_ = 0;
    q_bytes_ = 0;
    close_socket();
  }

  void close_socket() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close(ec);
  }

  websocket::stream<Stream> ws_;
  beast::flat_buffer buf_;
  std::vector<Text> q_;
  std::size_t head_ = 0;
  std::size_t q_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  std::shared_ptr<Client> client_;
  std::uint64_t id_;
  tcp::endpoint remote_;
};

// ----------------------------------------------------------------- HTTP side

template <class Stream>
class HttpSession final : public Conn, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  template <class... Args>
  HttpSession(Worker& w, std::uint64_t id, tcp::endpoint remote, Args&&... args)
      : Conn(w), stream_(std::forward<Args>(args)...), id_(id), remote_(remote) {}

  void run() {
    if constexpr (kIsTls<Stream>) {
      deadline_ = Clock::now() + seconds(worker_.ctx.settings.handshake_timeout_s);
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

  void expire(const char*) override {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).close(ec);
  }

 private:
  void do_read() {
    deadline_ = Clock::now() + seconds(worker_.ctx.settings.handshake_timeout_s);
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(16 * 1024);
    http::async_read(
        stream_, buf_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      expire("read");
      return;
    }
    http::request<http::string_body> req = parser_->release();
    parser_.reset();
    std::string_view path, query;
    http_util::split_target(std::string_view(req.target().data(), req.target().size()), path, query);
    if (websocket::is_upgrade(req)) {
      if (path == "/ws" || path == "/ws/") {
        deadline_ = Clock::time_point::max();
        std::make_shared<WsSession<WsLayer<Stream>>>(worker_, std::move(stream_), id_, remote_)
            ->run(std::move(req));
        return;  // this object ends; the socket lives on in the WebSocket session
      }
      return send(text_response(req, http::status::not_found, "Not found\n"), path);
    }
    handle(req, path, query);
  }

  http::response<http::string_body> text_response(const http::request<http::string_body>& req,
                                                  http::status st, std::string body,
                                                  const char* type = "text/plain; charset=utf-8") {
    http::response<http::string_body> res{st, req.version()};
    res.set(http::field::content_type, type);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    return res;
  }

  static void cors(http::response_header<>& h) {
    h.set(http::field::access_control_allow_origin, "*");
    h.set(http::field::access_control_allow_methods, "GET, OPTIONS");
    h.set(http::field::access_control_allow_headers, "Content-Type");
    h.set(http::field::access_control_max_age, "600");
  }

  void handle(const http::request<http::string_body>& req, std::string_view path, std::string_view query) {
    const Ctx& ctx = worker_.ctx;
    const auto method = req.method();
    const bool head = method == http::verb::head;

    if (path.substr(0, 5) == "/api/") {
      if (method == http::verb::options) {
        auto res = text_response(req, http::status::no_content, "");
        cors(res.base());
        return send(std::move(res), path);
      }
      if (path == "/api/turn/credentials" && (method == http::verb::get || head)) {
        auto id = http_util::query_param(query, "device_id");
        bool valid = id && id->size() == 9 && id->find_first_not_of("0123456789") == std::string::npos;
        nlohmann::json body;
        http::status st = http::status::ok;
        if (!valid) {
          st = http::status::bad_request;
          body = {{"error", "device_id must be a nine-digit Desk ID"}};
        } else {
          auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
          body = ice_servers_response(ctx.settings.ice, *id, now);
        }
        auto res = text_response(req, st, body.dump(), "application/json");
        res.set(http::field::cache_control, "no-store");
        cors(res.base());
        return send(std::move(res), path, head);
      }
      auto res = text_response(req, http::status::not_found, R"({"error":"not found"})", "application/json");
      cors(res.base());
      return send(std::move(res), path, head);
    }
    if (path == "/ws" || path == "/ws/") {
      auto res = text_response(req, http::status::upgrade_required, "WebSocket upgrade required\n");
      res.set(http::field::upgrade, "websocket");
      return send(std::move(res), path, head);
    }
    if (method != http::verb::get && !head) {
      auto res = text_response(req, http::status::method_not_allowed, "Method not allowed\n");
      res.set(http::field::allow, "GET, HEAD");
      return send(std::move(res), path);
    }
    fs::path root = ctx.static_root;
    if (root.empty() && !ctx.static_pending.empty()) {
      std::error_code rec;
      root = fs::canonical(ctx.static_pending, rec);
      if (rec || !fs::is_directory(root, rec)) root.clear();
    }
    if (root.empty()) {
      return send(
          text_response(req, http::status::not_found, "mirrant-signal: no static directory configured\n"),
          path, head);
    }
    std::string rel;
    auto r = http_util::relative_static_path(path, rel);
    if (r == http_util::Resolve::bad_request)
      return send(text_response(req, http::status::bad_request, "Bad request\n"), path, head);
    if (r == http_util::Resolve::forbidden)
      return send(text_response(req, http::status::forbidden, "Forbidden\n"), path, head);

    std::error_code fec;
    fs::path file = root / rel;
    if (fs::is_directory(file, fec)) file /= "index.html";
    bool fallback = false;
    if (!fs::is_regular_file(file, fec)) {
      file = root / "index.html";
      fallback = true;
    }
    fs::path canon = fs::weakly_canonical(file, fec);
    if (fec || !http_util::is_within(root, canon))
      return send(text_response(req, http::status::forbidden, "Forbidden\n"), path, head);

    http::file_body::value_type body;
    beast::error_code bec;
    body.open(canon.c_str(), beast::file_mode::scan, bec);
    if (bec) return send(text_response(req, http::status::not_found, "Not found\n"), path, head);
    const auto size = body.size();
    std::string name = canon.filename().string();
    http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                        std::make_tuple(http::status::ok, req.version())};
    res.set(http::field::content_type, std::string(http_util::mime_type(name)));
    res.set("X-Content-Type-Options", "nosniff");
    bool immutable = !fallback && rel.rfind("assets/", 0) == 0;
    res.set(http::field::cache_control, immutable ? "public, max-age=31536000, immutable" : "no-cache");
    res.content_length(size);
    res.keep_alive(req.keep_alive());
    if (head) {
      http::response<http::empty_body> h{res.base()};
      h.content_length(size);
      return send(std::move(h), path);  // empty_body: no payload
    }
    send(std::move(res), path);
  }

  template <class Body>
  void send(http::response<Body>&& res, std::string_view path, bool head = false) {
    if (log::enabled())
      log::line("http conn=" + std::to_string(id_) + " " + log::sanitize(path, 96) + " -> " +
                std::to_string(res.result_int()));
    if constexpr (std::is_same_v<Body, http::string_body>) {
      if (head) {
        http::response<http::empty_body> h{res.base()};
        h.content_length(res.body().size());
        return write(std::move(h));
      }
      res.prepare_payload();
    }
    write(std::move(res));
  }

  template <class Body>
  void write(http::response<Body>&& res) {
    res.set(http::field::server, "mirrant-signal");
    auto sp = std::make_shared<http::response<Body>>(std::move(res));
    deadline_ = Clock::now() + seconds(worker_.ctx.settings.handshake_timeout_s * 3);
    http::async_write(stream_, *sp, [self = this->shared_from_this(), sp](beast::error_code ec, std::size_t) {
      if (ec || sp->need_eof()) {
        beast::error_code ig;
        beast::get_lowest_layer(self->stream_).shutdown(tcp::socket::shutdown_send, ig);
        self->expire("done");
        return;
      }
      self->do_read();
    });
  }

  Stream stream_;
  beast::flat_buffer buf_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::uint64_t id_;
  tcp::endpoint remote_;
};

}  // namespace

// ------------------------------------------------------------------- Server

struct Server::Impl {
  explicit Impl(Settings s) : ctx(std::move(s)) {}

  Ctx ctx;
  std::vector<std::unique_ptr<Worker>> workers;
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> retry;
  std::size_t next_worker = 0;

  std::mutex done_mu;
  std::condition_variable done_cv;
  std::size_t running = 0;
  std::atomic<bool> stopping{false};

  void do_accept() {
    Worker& w = *workers[next_worker++ % workers.size()];
    acceptor->async_accept(
        w.ioc, [this, &w](beast::error_code ec, tcp::socket sock) { on_accept(ec, std::move(sock), w); });
  }

  void on_accept(beast::error_code ec, tcp::socket sock, Worker& w) {
    if (stopping || !acceptor->is_open()) return;
    if (ec) {
      if (log::enabled()) log::line("accept error: " + ec.message());
      // Out of descriptors or similar: back off briefly instead of spinning.
      retry->expires_after(std::chrono::milliseconds(100));
      retry->async_wait([this](beast::error_code e) {
        if (!e && !stopping) do_accept();
      });
      return;
    }
    if (ctx.connections.load(std::memory_order_relaxed) >= ctx.settings.max_connections) {
      if (log::enabled()) log::line("refused connection: max-connections reached");
      beast::error_code ig;
      sock.close(ig);
    } else {
      beast::error_code ig;
      sock.set_option(tcp::no_delay(true), ig);
      std::uint64_t id = ctx.next_id.fetch_add(1, std::memory_order_relaxed);
      net::post(w.ioc, [this, &w, id, s = std::move(sock)]() mutable {
        beast::error_code e;
        tcp::endpoint remote = s.remote_endpoint(e);
        if (ctx.tls)
          std::make_shared<HttpSession<TlsStream>>(w, id, remote, std::move(s), *ctx.tls)->run();
        else
          std::make_shared<HttpSession<PlainStream>>(w, id, remote, std::move(s))->run();
      });
    }
    do_accept();
  }
};

Server::Server(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {
}

Server::~Server() {
  if (!impl_) return;
  stop();
  for (auto& w : impl_->workers)
    if (w->thread.joinable()) w->thread.join();
  impl_->acceptor.reset();
  impl_->retry.reset();
}

std::string Server::start() {
  Impl& im = *impl_;
  Settings& s = im.ctx.settings;

  if (!s.static_dir.empty()) {
    std::error_code ec;
    fs::path root = fs::canonical(s.static_dir, ec);
    if (ec || !fs::is_directory(root)) {
      // Not built yet: keep going (WebSocket and API work) and look again per request.
      log::line("warning: static directory " + s.static_dir + " not found; serving it once it exists");
      im.ctx.static_pending = fs::absolute(s.static_dir, ec);
    } else {
      im.ctx.static_root = root;
    }
  }
  if (!s.tls_cert.empty()) {
    im.ctx.tls.emplace(ssl::context::tls_server);
    auto& t = *im.ctx.tls;
    t.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    t.use_certificate_chain_file(s.tls_cert);
    t.use_private_key_file(s.tls_key, ssl::context::pem);
    SSL_CTX_set_mode(t.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  }

  unsigned n = s.threads ? s.threads : std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  for (unsigned i = 0; i < n; ++i) im.workers.push_back(std::make_unique<Worker>(im.ctx));

  auto addr = net::ip::make_address(s.listen_host == "localhost" ? "127.0.0.1" : s.listen_host);
  tcp::endpoint ep(addr, s.listen_port);
  im.acceptor.emplace(im.workers[0]->ioc);
  im.retry.emplace(im.workers[0]->ioc);
  im.acceptor->open(ep.protocol());
  im.acceptor->set_option(net::socket_base::reuse_address(true));
  im.acceptor->bind(ep);
  im.acceptor->listen(net::socket_base::max_listen_connections);
  std::string bound = endpoint_text(im.acceptor->local_endpoint());

  im.do_accept();
  im.running = n;
  for (auto& wp : im.workers) {
    Worker* w = wp.get();
    w->start_sweep();
    w->thread = std::thread([this, w] {
      for (;;) {
        try {
          // run() with a hook: once no handler is ready, frames queued during
          // the round go out, one send per connection. Bounded rounds keep
          // latency low under constant load.
          for (;;) {
            if (w->ioc.run_one() == 0) break;
            for (int i = 0; i < 100000 && w->ioc.poll_one(); ++i) {
            }
            w->flusher.run();
          }
          w->flusher.run();
          break;
        } catch (const std::exception& e) {
          log::line(std::string("worker error: ") + e.what());
        }
      }
      std::lock_guard lock(impl_->done_mu);
      --impl_->running;
      impl_->done_cv.notify_all();
    });
  }
  if (log::enabled())
    log::line("mirrant-signal on " + bound + " threads=" + std::to_string(n) + (im.ctx.tls ? " tls" : "") +
              " static=" + (im.ctx.static_root.empty() ? std::string("none") : im.ctx.static_root.string()) +
              " turn=" + (s.ice.turn_uris.empty() || s.ice.turn_secret.empty() ? "off" : "on"));
  return bound;
}

void Server::stop() {
  Impl& im = *impl_;
  if (im.stopping.exchange(true)) return;
  im.ctx.hub.shutdown();
  if (im.workers.empty()) return;
  net::post(im.workers[0]->ioc, [&im] {
    beast::error_code ig;
    if (im.acceptor) im.acceptor->close(ig);
    if (im.retry) im.retry->cancel();
  });
  for (auto& w : im.workers) {
    Worker* wp = w.get();
    net::post(wp->ioc, [wp] { wp->close_all(); });
  }
}

bool Server::wait_for(std::chrono::milliseconds timeout) {
  Impl& im = *impl_;
  std::unique_lock lock(im.done_mu);
  bool ok = im.done_cv.wait_for(lock, timeout, [&] { return im.running == 0; });
  lock.unlock();
  if (ok)
    for (auto& w : im.workers)
      if (w->thread.joinable()) w->thread.join();
  return ok;
}

}  // namespace mirrant
