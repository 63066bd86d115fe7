// Test helpers: run the real mirrant-signal binary, raw WebSocket clients
// (plain or TLS, Boost.Beast) and raw HTTP requests over loopback.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testutil {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The server binary as a child process; stdout is read for the listening line.
class ServerProcess {
 public:
  // Forks, runs the server with its stdout on a pipe, and returns once the first line is complete,
  // output ends or 10 seconds pass. A server that fails to start does not throw here: port() stays
  // 0 and first_line() holds whatever was printed.
  explicit ServerProcess(std::vector<std::string> args, std::vector<std::string> env = {}) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // Only stdout goes to the pipe; stderr stays that of the test run.
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      // A clean environment for the server: only what the test gives it.
      std::vector<std::string> envs = env;
      envs.push_back("PATH=/usr/bin:/bin");
      // These pointers refer into the strings of envs, so envs must not change between here and
      // execve. The same holds for argv and all.
      std::vector<char*> envp;
      for (auto& e : envs) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<std::string> all = {MIRRANT_SIGNAL_BIN};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execve(MIRRANT_SIGNAL_BIN, argv.data(), envp.data());
      // Reached only when execve fails. _exit skips the exit handlers and stdio buffers the child
      // inherited from the test process.
      _exit(127);
    }
    // The parent has to drop its copy of the write end, or read would never report end of file
    // after the server exits.
    close(fds[1]);
    out_fd_ = fds[0];
    // Read the first line.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (line_.find('\n') == std::string::npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      line_.append(buf, static_cast<std::size_t>(n));
    }
    // One read may bring more than the first line. The surplus goes to rest_, where more_stdout()
    // continues from it.
    auto nl = line_.find('\n');
    if (nl != std::string::npos) {
      rest_ = line_.substr(nl + 1);
      line_.resize(nl);
    }
    // The last colon is used so that colons inside an IPv6 host do no harm: "listening on
    // [::1]:8787" gives 8787.
    auto colon = line_.rfind(':');
    if (line_.rfind("listening on ", 0) == 0 && colon != std::string::npos)
      port_ = std::stoi(line_.substr(colon + 1));
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) stop(SIGKILL);
    if (out_fd_ >= 0) close(out_fd_);
  }
  const std::string& first_line() const { return line_; }
  // Whatever the server printed after the first line (so far).
  std::string more_stdout() {
    pollfd p{out_fd_, POLLIN, 0};
    // A zero timeout takes only what is already in the pipe. Once the server has closed its end,
    // read returns 0 and the loop stops.
    while (poll(&p, 1, 0) > 0) {
      char buf[256];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      rest_.append(buf, static_cast<std::size_t>(n));
    }
    return rest_;
  }
  std::uint16_t port() const { return port_; }
  bool running() {
    if (exited_) return false;
    int st;
    // A successful waitpid also reaps the child, and that works only once. The status is therefore
    // stored for stop(), which then neither signals nor waits again.
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      status_ = st;
      return false;
    }
    return true;
  }
  // Sends `sig` without waiting (SIGSTOP, SIGCONT).
  void signal(int sig) { kill(pid_, sig); }
  // Sends `sig` and waits; returns the exit code, or -signal when killed by one.
  int stop(int sig = SIGTERM, std::chrono::milliseconds timeout = 8000ms) {
    // Polls every 10 ms until the child is gone. An exit with code 0 gives 0 and death by SIGKILL
    // gives -9. If the timeout passes first, the child is killed and -1000 is returned, a value no
    // exit code or signal can produce.
    if (!exited_) {
      kill(pid_, sig);
      auto deadline = std::chrono::steady_clock::now() + timeout;
      while (!exited_) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
          exited_ = true;
          status_ = st;
          break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &st, 0);
          exited_ = true;
          return -1000;
        }
        usleep(10000);
      }
    }
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    return WIFSIGNALED(status_) ? -WTERMSIG(status_) : -999;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string line_, rest_;
  std::uint16_t port_ = 0;
};

// A raw WebSocket client. recv() keeps one read outstanding between calls,
// so a timeout never disturbs the stream.
class WsClient {
 public:
  using Plain = websocket::stream<tcp::socket>;
  using Tls = websocket::stream<beast::ssl_stream<tcp::socket>>;

  // Connects and completes the handshakes synchronously, so a failure throws from the constructor.
  // Afterwards the connection is driven by asynchronous operations that advance only while a
  // member function runs ioc_.
  WsClient(std::uint16_t port, bool tls = false, const std::string& path = "/ws") {
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
    if (tls) {
      sslctx_.emplace(ssl::context::tls_client);
      // The server's certificate is not checked, so a test can use one that no authority signed.
      sslctx_->set_verify_mode(ssl::verify_none);
      tls_ = std::make_unique<Tls>(ioc_, *sslctx_);
      beast::get_lowest_layer(*tls_).connect(ep);
      tls_->next_layer().handshake(ssl::stream_base::client);
      tls_->handshake("127.0.0.1:" + std::to_string(port), path);
    } else {
      plain_ = std::make_unique<Plain>(ioc_);
      beast::get_lowest_layer(*plain_).connect(ep);
      plain_->handshake("127.0.0.1:" + std::to_string(port), path);
    }
    with([&](auto& ws) { ws.read_message_max(16 * 1024 * 1024); });
    start_read();
  }

  // Calls f with whichever stream exists. Both branches are compiled, so f must be a generic
  // lambda that works for the plain and the TLS type.
  template <class F>
  void with(F&& f) {
    if (tls_)
      f(*tls_);
    else
      f(*plain_);
  }

  bool send_text(const std::string& s, bool binary = false) {
    // The write needs its bytes until the handler has run, so the handler shares ownership of this
    // copy.
    auto payload = std::make_shared<std::string>(s);
    bool done = false;
    beast::error_code result;
    with([&](auto& ws) {
      ws.binary(binary);
      ws.async_write(net::buffer(*payload), [&, payload](beast::error_code ec, std::size_t) {
        result = ec;
        done = true;
      });
    });
    // The outstanding read progresses during this wait too, so messages may land in inbox_ while
    // sending.
    run_until([&] { return done; }, 10s);
    return done && !result;
  }
  bool send(const json& j) { return send_text(j.dump()); }

  std::optional<std::string> recv_text(std::chrono::milliseconds timeout = 3000ms) {
    run_until([&] { return !inbox_.empty() || closed_; }, timeout);
    // The inbox is looked at before closed_ matters, so messages that arrived ahead of a close are
    // still handed out.
    if (inbox_.empty()) return std::nullopt;
    std::string s = std::move(inbox_.front());
    inbox_.pop_front();
    return s;
  }
  std::optional<json> recv(std::chrono::milliseconds timeout = 3000ms) {
    auto s = recv_text(timeout);
    if (!s) return std::nullopt;
    // With exceptions off, text that is not JSON yields a discarded value instead of a throw;
    // expect() rejects it through is_object().
    return json::parse(*s, nullptr, false);
  }
  // Receives the next message and checks its type; returns it (or null json).
  json expect(const std::string& type, std::chrono::milliseconds timeout = 3000ms) {
    auto m = recv(timeout);
    if (!m || !m->is_object() || (*m)["type"] != type) {
      last_unexpected_ = m ? m->dump() : std::string("<nothing>");
      return json();
    }
    return *m;
  }
  // True when nothing arrives within `t`.
  bool quiet(std::chrono::milliseconds t = 300ms) {
    // A message that breaks the silence is taken from the inbox and kept in last_unexpected_.
    auto m = recv_text(t);
    if (m) last_unexpected_ = *m;
    return !m;
  }
  bool wait_closed(std::chrono::milliseconds timeout) {
    while (!closed_) {
      // Messages still arriving are read and discarded. The timeout applies to each of them anew,
      // not to the whole wait.
      auto m = recv_text(timeout);
      if (!m) break;
    }
    return closed_;
  }
  bool closed() const { return closed_; }
  beast::error_code close_error() const { return close_ec_; }
  std::uint16_t close_code() {
    std::uint16_t c = 0;
    with([&](auto& ws) { c = ws.reason().code; });
    return c;
  }
  // Abrupt drop: no closing handshake.
  void drop() {
    beast::error_code ec;
    with([&](auto& ws) { beast::get_lowest_layer(ws).close(ec); });
    // Closing the socket ends the pending read with an error; running its handler here is what
    // sets closed_.
    ioc_.poll();
  }
  // Closing handshake.
  void close(std::uint16_t code = websocket::close_code::normal) {
    bool done = false;
    with([&](auto& ws) {
      ws.async_close(websocket::close_reason(code), [&](beast::error_code) { done = true; });
    });
    // Waits for the outstanding read to end as well as for the close itself, so closed() is true
    // after a complete handshake.
    run_until([&] { return done && closed_; }, 3s);
  }
  void shrink_receive_buffer() {
    with([&](auto& ws) {
      // With little room on the receiving side, unread data backs up towards the server sooner.
      beast::get_lowest_layer(ws).set_option(net::socket_base::receive_buffer_size(4096));
    });
  }
  const std::string& last_unexpected() const { return last_unexpected_; }
  std::string desk_id;  // filled by the helper that reads `registered`

 private:
  // Beast allows one read at a time, so the next starts only from the handler of the last, after
  // buf_ is emptied. An error ends the chain for good and is kept in close_ec_.
  void start_read() {
    with([&](auto& ws) {
      ws.async_read(buf_, [this](beast::error_code ec, std::size_t) {
        if (ec) {
          closed_ = true;
          close_ec_ = ec;
          return;
        }
        inbox_.push_back(beast::buffers_to_string(buf_.data()));
        buf_.consume(buf_.size());
        start_read();
      });
    });
  }
  template <class Pred>
  void run_until(Pred pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // An io_context that has run out of work stays stopped, and run_one_for would return at once
      // without this.
      if (ioc_.stopped()) ioc_.restart();
      // Runs at most one handler, so pred is tested again after each.
      ioc_.run_one_for(deadline - now);
    }
  }

  // Declared before the streams because members are destroyed in reverse order, and the streams
  // must go before the contexts they use.
  net::io_context ioc_;
  std::optional<ssl::context> sslctx_;
  std::unique_ptr<Plain> plain_;
  std::unique_ptr<Tls> tls_;
  beast::flat_buffer buf_;
  std::deque<std::string> inbox_;
  bool closed_ = false;
  beast::error_code close_ec_;
  std::string last_unexpected_;
};

struct HttpResult {
  int status = 0;
  http::response<http::string_body> res;
  bool ok = false;
};

// Sends `raw` (a complete HTTP/1.1 request) and reads one response.
inline HttpResult http_raw(std::uint16_t port, const std::string& raw, bool tls = false) {
  // A HEAD response may announce a Content-Length but carries no body; without skip the parser
  // would wait for one.
  const bool head = raw.rfind("HEAD ", 0) == 0;
  http::response_parser<http::string_body> parser;
  parser.skip(head);
  parser.body_limit(64 * 1024 * 1024);
  HttpResult r;
  net::io_context ioc;
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), port);
  // Passing ec turns connection and transfer errors into a result with ok false and status 0
  // instead of an exception.
  beast::error_code ec;
  beast::flat_buffer buf;
  if (tls) {
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_verify_mode(ssl::verify_none);
    beast::ssl_stream<tcp::socket> s(ioc, ctx);
    s.next_layer().connect(ep, ec);
    if (ec) return r;
    s.handshake(ssl::stream_base::client, ec);
    if (ec) return r;
    net::write(s, net::buffer(raw), ec);
    if (ec) return r;
    http::read(s, buf, parser, ec);
  } else {
    tcp::socket s(ioc);
    s.connect(ep, ec);
    if (ec) return r;
    net::write(s, net::buffer(raw), ec);
    if (ec) return r;
    http::read(s, buf, parser, ec);
  }
  if (ec && ec != http::error::end_of_stream) return r;
  r.res = parser.release();
  r.ok = true;
  r.status = r.res.result_int();
  return r;
}

// extra_headers is inserted as it stands, so each header in it must end with \r\n.
inline HttpResult http_get(std::uint16_t port, const std::string& target, bool tls = false,
                           const std::string& extra_headers = "") {
  return http_raw(
      port,
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "Connection: close\r\n\r\n",
      tls);
}

}  // namespace testutil
