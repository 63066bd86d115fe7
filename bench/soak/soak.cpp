// Soak load for mirrant-signal: session churn at a fixed rate (two clients
// connect and register, the viewer asks, the host accepts, both relay
// time-stamped ICE candidates, the viewer disconnects, both close), and
// optionally hostile clients beside it: oversized frames, binary frames, bad
// JSON, half-open handshakes, and clients that never read while the server
// keeps answering them. Bounded in time; prints one JSON line of figures.
//
//   soak --port 8787 --seconds 600 --rate 1000 --hostile 500 --slow-desks FILE [--slow-grace 30]

#include <utility>  // boost 1.74 awaitable.hpp needs it under C++20
#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;
using namespace std::chrono_literals;

namespace {

struct Options {
  std::string host = "127.0.0.1";
  std::string port = "8787";
  double seconds = 600;
  double warmup = 30;
  double rate = 1000;  // sessions per second
  int relays = 3;      // per direction per session
  int hostile = 0;
  int threads = 2;
  int max_live_sessions = 4000;
  double slow_grace = 30;  // seconds a slow reader keeps sending after the end, until dropped
  std::string slow_desks_file;
};

using Ws = websocket::stream<tcp::socket>;

std::string_view find_string(std::string_view text, std::string_view key) {
  std::string pattern = "\"" + std::string(key) + "\":\"";
  auto pos = text.find(pattern);
  if (pos == std::string_view::npos) return {};
  pos += pattern.size();
  auto end = text.find('"', pos);
  return end == std::string_view::npos ? std::string_view{} : text.substr(pos, end - pos);
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Stats {
  std::atomic<long> started{0}, done{0}, failed{0}, relays{0};
  std::atomic<long> oversized{0}, binary{0}, bad_json{0}, half_open{0};
  std::atomic<long> slow_registered{0}, slow_dropped{0};
  std::atomic<int> live{0};
  std::mutex mu;
  std::vector<double> latency_ms;  // relays after warm-up
  std::vector<std::string> slow_desks;
  std::vector<double> slow_drop_s;  // time from registration to drop
};

class Soak {
 public:
  explicit Soak(const Options& o) : o_(o) {
    for (int i = 0; i < o.threads; ++i) ios_.push_back(std::make_unique<asio::io_context>(1));
    endpoints_ = tcp::resolver(*ios_[0]).resolve(o.host, o.port);
  }

  int run() {
    start_ = Clock::now();
    stop_at_ =
        start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.seconds));
    warm_at_ = start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.warmup));
    // Every context has work from the start (sessions reach it later); the
    // guards go once the launcher is done.
    for (auto& io : ios_) guards_.emplace_back(io->get_executor());
    asio::co_spawn(*ios_[0], launcher(), asio::detached);
    for (int i = 0; i < o_.hostile; ++i) asio::co_spawn(io(i), hostile(i), asio::detached);
    std::vector<std::thread> threads;
    for (auto& io : ios_) threads.emplace_back([&io] { io->run(); });
    for (auto& t : threads) t.join();
    report();
    return 0;
  }

 private:
  asio::io_context& io(std::size_t i) { return *ios_[i % ios_.size()]; }
  bool running() const { return Clock::now() < stop_at_; }

  awaitable<std::unique_ptr<Ws>> open(asio::io_context& io, int rcvbuf = 0) {
    auto ws = std::make_unique<Ws>(io);
    auto& sock = ws->next_layer();
    sock.open(tcp::v4());
    if (rcvbuf) sock.set_option(asio::socket_base::receive_buffer_size(rcvbuf));
    co_await sock.async_connect(*endpoints_.begin(), use_awaitable);
    sock.set_option(tcp::no_delay(true));
    co_await ws->async_handshake(o_.host + ":" + o_.port, "/ws", use_awaitable);
    co_return ws;
  }

  static awaitable<std::string> read_text(Ws& ws) {
    beast::flat_buffer buffer;
    co_await ws.async_read(buffer, use_awaitable);
    co_return beast::buffers_to_string(buffer.data());
  }

  // Reads until a frame of `type` arrives (errors or other frames are skipped).
  static awaitable<std::string> expect(Ws& ws, std::string_view type) {
    for (;;) {
      std::string text = co_await read_text(ws);
      if (find_string(text, "type") == type) co_return text;
    }
  }

  static void close(Ws* ws) {
    if (!ws) return;
    beast::error_code ec;
    ws->next_layer().close(ec);
  }

  // ------------------------------------------------------------ churn

  awaitable<void> launcher() {
    asio::steady_timer timer(*ios_[0]);
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / o_.rate));
    auto next = Clock::now();
    std::size_t n = 0;
    while (running()) {
      if (stats_.live.load() < o_.max_live_sessions) {
        stats_.started++;
        stats_.live++;
        auto& ctx = io(n++);
        asio::co_spawn(ctx, session(ctx), asio::detached);
      }
      next += period;
      if (next > Clock::now()) {
        timer.expires_at(next);
        co_await timer.async_wait(use_awaitable);
      }
    }
    guards_.clear();
  }

  awaitable<void> session(asio::io_context& ctx) {
    std::unique_ptr<Ws> viewer, host;
    bool ok = false;
    auto done = std::make_shared<bool>(false);
    try {
      viewer = co_await open(ctx);
      host = co_await open(ctx);
      // A watchdog: a stuck session fails instead of piling up.
      auto watchdog = std::make_shared<asio::steady_timer>(ctx, 15s);
      watchdog->async_wait([done, v = viewer.get(), h = host.get()](beast::error_code ec) {
        if (ec || *done) return;
        close(v);
        close(h);
      });
      std::string viewer_id(find_string(co_await expect(*viewer, "registered"), "device_id"));
      std::string host_id(find_string(co_await expect(*host, "registered"), "device_id"));
      co_await viewer->async_write(
          asio::buffer(R"({"type":"connect_request","target_id":")" + host_id + R"(","view_only":false})"),
          use_awaitable);
      std::string sid(find_string(co_await expect(*host, "incoming_connection"), "session_id"));
      co_await host->async_write(asio::buffer(R"({"type":"connect_response","session_id":")" + sid +
                                              R"(","accepted":true,"permissions":{"allow_control":true}})"),
                                 use_awaitable);
      co_await expect(*host, "session_established");
      co_await expect(*viewer, "session_established");
      for (Ws* from : {viewer.get(), host.get()}) {
        for (int i = 0; i < o_.relays; ++i) {
          std::string m = R"({"type":"ice_candidate","session_id":")" + sid + R"(","candidate":"t)" +
                          std::to_string(now_ns()) + R"(","sdp_mid":"0","sdp_mline_index":0})";
          co_await from->async_write(asio::buffer(m), use_awaitable);
        }
      }
      for (Ws* to : {host.get(), viewer.get()}) {
        for (int i = 0; i < o_.relays; ++i) {
          std::string text = co_await expect(*to, "ice_candidate");
          auto stamp = find_string(text, "candidate");
          double ms = (now_ns() - std::strtoll(std::string(stamp.substr(1)).c_str(), nullptr, 10)) / 1e6;
          stats_.relays++;
          if (Clock::now() >= warm_at_) {
            std::lock_guard lock(stats_.mu);
            stats_.latency_ms.push_back(ms);
          }
        }
      }
      co_await viewer->async_write(asio::buffer(R"({"type":"disconnect","session_id":")" + sid + R"("})"),
                                   use_awaitable);
      co_await expect(*host, "peer_disconnected");
      ok = true;
      watchdog->cancel();
    } catch (const std::exception&) {
    }
    *done = true;
    close(viewer.get());
    close(host.get());
    (ok ? stats_.done : stats_.failed)++;
    stats_.live--;
  }

  // ---------------------------------------------------------- hostile

  awaitable<void> hostile(int i) {
    auto& ctx = io(static_cast<std::size_t>(i));
    asio::steady_timer timer(ctx);
    while (running()) {
      try {
        switch (i % 5) {
          case 0:
            co_await oversized(ctx);
            break;
          case 1:
            co_await flood(ctx, true);
            break;
          case 2:
            co_await flood(ctx, false);
            break;
          case 3:
            co_await half_open(ctx);
            break;
          case 4:
            co_await never_read(ctx);
            break;
        }
      } catch (const std::exception&) {
      }
      timer.expires_after(100ms);
      co_await timer.async_wait(use_awaitable);
    }
  }

  // A frame over the server's limit: the server closes the socket.
  awaitable<void> oversized(asio::io_context& ctx) {
    auto ws = co_await open(ctx);
    co_await expect(*ws, "registered");
    ws->auto_fragment(false);
    std::string big(100 * 1024, 'x');
    stats_.oversized++;
    co_await ws->async_write(asio::buffer(big), use_awaitable);
    for (;;) co_await read_text(*ws);  // until the server closes it
  }

  // Binary frames or bad JSON at 20 a second, reading every answer.
  awaitable<void> flood(asio::io_context& ctx, bool binary) {
    auto ws = co_await open(ctx);
    co_await expect(*ws, "registered");
    asio::steady_timer timer(ctx);
    const auto until = Clock::now() + 5s;
    while (running() && Clock::now() < until) {
      ws->binary(binary);
      std::string junk =
          binary ? std::string("\x00\x01\x02\xff", 4) : std::string("{\"type\":\"sdp_offer\",,");
      co_await ws->async_write(asio::buffer(junk), use_awaitable);
      co_await read_text(*ws);
      (binary ? stats_.binary : stats_.bad_json)++;
      timer.expires_after(50ms);
      co_await timer.async_wait(use_awaitable);
    }
    close(ws.get());
  }

  // Half an upgrade request, then nothing: the server's handshake deadline ends it.
  awaitable<void> half_open(asio::io_context& ctx) {
    tcp::socket sock(ctx);
    co_await sock.async_connect(*endpoints_.begin(), use_awaitable);
    std::string part = "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n";
    co_await asio::async_write(sock, asio::buffer(part), use_awaitable);
    stats_.half_open++;
    char buf[256];
    for (;;) co_await sock.async_read_some(asio::buffer(buf), use_awaitable);  // until closed
  }

  // Registers, then never reads again while sending bad frames that the
  // server answers; the server must drop it once what it holds for this
  // reader passes its send-queue limit. It keeps sending after the run's end
  // (up to --slow-grace seconds), so that one registered late is dropped too.
  awaitable<void> never_read(asio::io_context& ctx) {
    auto ws = co_await open(ctx, 4096);
    std::string desk(find_string(co_await expect(*ws, "registered"), "device_id"));
    const auto registered = Clock::now();
    stats_.slow_registered++;
    {
      std::lock_guard lock(stats_.mu);
      stats_.slow_desks.push_back(desk);
    }
    asio::steady_timer timer(ctx);
    std::string junk = "not json";
    try {
      const auto give_up = stop_at_ + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(o_.slow_grace));
      while (Clock::now() < give_up) {
        for (int k = 0; k < 10; ++k) co_await ws->async_write(asio::buffer(junk), use_awaitable);
        timer.expires_after(10ms);
        co_await timer.async_wait(use_awaitable);
      }
      close(ws.get());
    } catch (const std::exception&) {
      // The server closed the connection.
      stats_.slow_dropped++;
      std::lock_guard lock(stats_.mu);
      stats_.slow_drop_s.push_back(std::chrono::duration<double>(Clock::now() - registered).count());
    }
  }

  static double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
  }

  void report() {
    std::lock_guard lock(stats_.mu);
    double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    auto& lat = stats_.latency_ms;
    auto& drop = stats_.slow_drop_s;
    std::printf(
        "{\"seconds\":%.1f,\"sessions_started\":%ld,\"sessions_done\":%ld,\"sessions_failed\":%ld,"
        "\"sessions_per_s\":%.1f,\"relays\":%ld,\"relay_samples\":%zu,\"relay_p50_ms\":%.3f,"
        "\"relay_p99_ms\":%.3f,\"relay_max_ms\":%.3f,\"hostile\":%d,\"oversized\":%ld,\"binary\":%ld,"
        "\"bad_json\":%ld,\"half_open\":%ld,\"slow_registered\":%ld,\"slow_dropped\":%ld,"
        "\"slow_drop_p50_s\":%.1f,\"slow_drop_max_s\":%.1f}\n",
        elapsed, stats_.started.load(), stats_.done.load(), stats_.failed.load(),
        static_cast<double>(stats_.done.load()) / elapsed, stats_.relays.load(), lat.size(),
        percentile(lat, 0.5), percentile(lat, 0.99),
        lat.empty() ? 0 : *std::max_element(lat.begin(), lat.end()), o_.hostile, stats_.oversized.load(),
        stats_.binary.load(), stats_.bad_json.load(), stats_.half_open.load(), stats_.slow_registered.load(),
        stats_.slow_dropped.load(), percentile(drop, 0.5),
        drop.empty() ? 0 : *std::max_element(drop.begin(), drop.end()));
    if (!o_.slow_desks_file.empty()) {
      std::ofstream f(o_.slow_desks_file);
      for (const auto& d : stats_.slow_desks) f << d << "\n";
    }
  }

  Options o_;
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards_;
  tcp::resolver::results_type endpoints_;
  Clock::time_point start_, stop_at_, warm_at_;
  Stats stats_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--host")
      o.host = v;
    else if (k == "--port")
      o.port = v;
    else if (k == "--seconds")
      o.seconds = std::atof(v.c_str());
    else if (k == "--warmup")
      o.warmup = std::atof(v.c_str());
    else if (k == "--rate")
      o.rate = std::atof(v.c_str());
    else if (k == "--relays")
      o.relays = std::atoi(v.c_str());
    else if (k == "--hostile")
      o.hostile = std::atoi(v.c_str());
    else if (k == "--threads")
      o.threads = std::max(1, std::atoi(v.c_str()));
    else if (k == "--slow-grace")
      o.slow_grace = std::atof(v.c_str());
    else if (k == "--slow-desks")
      o.slow_desks_file = v;
    else {
      std::fprintf(stderr, "soak: unknown option %s\n", k.c_str());
      return 2;
    }
  }
  if (o.seconds <= 0 || o.rate <= 0) {
    std::fprintf(stderr, "soak: --seconds and --rate must be positive\n");
    return 2;
  }
  return Soak(o).run();
}
