// Load generator for signaling servers: opens many WebSocket clients from one
// single-threaded process and drives one of four workloads against either our
// protocol or the PeerJS server's, printing one JSON line of figures.
//
//   setup    open --conns connections, count how fast they are greeted
//   idle     open --conns connections and hold them for --seconds
//   relay    --pairs pairs echo messages with --window in flight per pair
//   latency  --pairs pairs send --rate messages/s in all; one-way latency
//   sessions --pairs pairs register, then every viewer asks its host at once
//            and the host accepts; how fast sessions are established
//
// With --port2 the viewers of pairs (and every other connection of setup)
// go to that second server, so each pair spans two servers of a fleet.
//
// Run several processes (pinned with taskset) to load a server fully; the
// runner script adds up their figures.

#include <utility>  // boost 1.74 awaitable.hpp needs it under C++20
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

enum class Protocol { kMirrant, kPeerJs };

struct Options {
  Protocol protocol = Protocol::kMirrant;
  std::string host = "127.0.0.1";
  std::string port = "8787";
  std::string port2;  // empty: one server
  std::string mode = "relay";
  int conns = 1000;
  int pairs = 100;
  int window = 8;
  double rate = 10000;  // messages per second, whole process
  double seconds = 10;
  double warmup = 2;
  int in_flight_opens = 256;
  std::string id_prefix = "p0";
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Returns the string value of `"key":"value"` in a flat JSON text, or empty.
std::string_view FindString(std::string_view text, std::string_view key) {
  std::string pattern = "\"" + std::string(key) + "\":\"";
  auto pos = text.find(pattern);
  if (pos == std::string_view::npos) return {};
  pos += pattern.size();
  auto end = text.find('"', pos);
  if (end == std::string_view::npos) return {};
  return text.substr(pos, end - pos);
}

class Client;
using MessageHandler = std::function<void(Client&, std::string_view)>;

// One WebSocket connection with an unbounded local write queue: the load
// generator itself never drops what it was told to send.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& io, const Options& options, std::string target)
      : ws_(asio::make_strand(io)), options_(options), target_(std::move(target)) {}

  void Start(tcp::resolver::results_type endpoints, MessageHandler on_message,
             std::function<void(bool)> on_open) {
    on_message_ = std::move(on_message);
    on_open_ = std::move(on_open);
    beast::get_lowest_layer(ws_).async_connect(
        endpoints,
        [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) { self->OnConnect(ec); });
  }

  void Send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) DoWrite();
  }

  void Close() {
    closed_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  std::string id;          // our Desk ID / peer id once known
  std::string session_id;  // our protocol: the session of this pair
  int pair_index = -1;
  bool is_sender = false;

 private:
  void OnConnect(beast::error_code ec) {
    if (ec) return Fail();
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    ws_.async_handshake(options_.host + ":" + options_.port, target_,
                        [self = shared_from_this()](beast::error_code ec) {
                          if (ec) return self->Fail();
                          self->on_open_(true);
                          self->DoRead();
                        });
  }

  void DoRead() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      auto data = self->buffer_.cdata();
      std::string_view text(static_cast<const char*>(data.data()), data.size());
      self->on_message_(*self, text);
      self->buffer_.consume(self->buffer_.size());
      self->DoRead();
    });
  }

  void DoWrite() {
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return;
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->DoWrite();
                    });
  }

  void Fail() {
    if (!closed_ && on_open_) on_open_(false);
    on_open_ = [](bool) {};
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  const Options& options_;
  std::string target_;
  MessageHandler on_message_;
  std::function<void(bool)> on_open_;
  bool closed_ = false;
};

std::string PeerJsTarget(const std::string& id) {
  return "/peerjs?key=peerjs&id=" + id + "&token=t" + id;
}

// Relayed payload: carries the send time so the receiver can measure.
std::string RelayMessage(const Options& o, const Client& from, const std::string& to, int64_t sent_ns) {
  std::string stamp = "t" + std::to_string(sent_ns);
  if (o.protocol == Protocol::kPeerJs) {
    return R"({"type":"CANDIDATE","dst":")" + to + R"(","payload":{"candidate":")" + stamp +
           R"(","sdpMid":"0"}})";
  }
  return R"({"type":"ice_candidate","session_id":")" + from.session_id + R"(","candidate":")" + stamp +
         R"(","sdp_mid":"0","sdp_mline_index":0})";
}

bool IsRelayed(const Options& o, std::string_view text) {
  return o.protocol == Protocol::kPeerJs ? text.find("\"CANDIDATE\"") != std::string_view::npos
                                         : text.find("\"ice_candidate\"") != std::string_view::npos;
}

int64_t StampOf(std::string_view text) {
  for (auto pos = text.find("\"t"); pos != std::string_view::npos; pos = text.find("\"t", pos + 1)) {
    if (pos + 2 < text.size() && text[pos + 2] >= '0' && text[pos + 2] <= '9')
      return std::strtoll(text.data() + pos + 2, nullptr, 10);
  }
  return 0;
}

class Run {
 public:
  explicit Run(const Options& o) : o_(o), resolver_(io_) {
    endpoints_ = resolver_.resolve(o_.host, o_.port);
    endpoints2_ = o_.port2.empty() ? endpoints_ : resolver_.resolve(o_.host, o_.port2);
  }

  int Execute() {
    if (o_.mode == "setup" || o_.mode == "idle") {
      OpenMany();
    } else {
      OpenPairs();
    }
    io_.run();
    return 0;
  }

 private:
  // --- setup / idle -------------------------------------------------------
  void OpenMany() {
    start_ = Clock::now();
    for (int i = 0; i < std::min(o_.conns, o_.in_flight_opens); ++i) OpenNext();
  }

  void OpenNext() {
    if (opened_ >= o_.conns) return;
    int index = opened_++;
    std::string id = o_.id_prefix + "c" + std::to_string(index);
    auto client =
        std::make_shared<Client>(io_, o_, o_.protocol == Protocol::kPeerJs ? PeerJsTarget(id) : "/ws");
    clients_.push_back(client);
    client->Start(
        index % 2 ? endpoints2_ : endpoints_,
        [this, greeted = false](Client&, std::string_view) mutable {
          if (greeted) return;
          greeted = true;
          OnGreeted();
        },
        [this](bool ok) {
          if (!ok) {
            ++failed_;
            OnGreeted();
          }
        });
  }

  void OnGreeted() {
    ++greeted_;
    if (greeted_ == o_.conns) return AllOpen();
    OpenNext();
  }

  void AllOpen() {
    double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    if (o_.mode == "setup") {
      std::printf("{\"mode\":\"setup\",\"conns\":%d,\"failed\":%d,\"seconds\":%.3f,\"per_sec\":%.0f}\n",
                  o_.conns, failed_, elapsed, o_.conns / elapsed);
      std::fflush(stdout);
      for (auto& c : clients_) c->Close();
      return;
    }
    std::printf("{\"mode\":\"idle\",\"conns\":%d,\"failed\":%d,\"ready\":true}\n", o_.conns, failed_);
    std::fflush(stdout);
    HoldThenClose();
  }

  void HoldThenClose() {
    auto timer = std::make_shared<asio::steady_timer>(io_);
    timer->expires_after(std::chrono::milliseconds(static_cast<int>(o_.seconds * 1000)));
    timer->async_wait([this, timer](beast::error_code) {
      for (auto& c : clients_) c->Close();
    });
  }

  // --- pairs --------------------------------------------------------------
  struct Pair {
    std::shared_ptr<Client> sender;    // viewer side
    std::shared_ptr<Client> receiver;  // host side
    int ready = 0;
  };

  void OpenPairs() {
    pairs_.resize(o_.pairs);
    for (int i = 0; i < o_.pairs; ++i) OpenPair(i);
  }

  void OpenPair(int i) {
    Pair& pair = pairs_[i];
    std::string host_id = o_.id_prefix + "h" + std::to_string(i);
    std::string viewer_id = o_.id_prefix + "v" + std::to_string(i);
    bool peerjs = o_.protocol == Protocol::kPeerJs;
    pair.receiver = std::make_shared<Client>(io_, o_, peerjs ? PeerJsTarget(host_id) : "/ws");
    pair.sender = std::make_shared<Client>(io_, o_, peerjs ? PeerJsTarget(viewer_id) : "/ws");
    pair.receiver->pair_index = pair.sender->pair_index = i;
    pair.sender->is_sender = true;
    if (peerjs) {
      pair.receiver->id = host_id;
      pair.sender->id = viewer_id;
    }
    auto handler = [this](Client& c, std::string_view text) { OnPairMessage(c, text); };
    auto ignore = [](bool) {};
    pair.receiver->Start(endpoints_, handler, ignore);
  }

  void OnPairMessage(Client& c, std::string_view text) {
    Pair& pair = pairs_[c.pair_index];
    if (IsRelayed(o_, text)) return OnRelayed(c, pair, text);
    if (o_.protocol == Protocol::kPeerJs) {
      if (text.find("\"OPEN\"") == std::string_view::npos) return;
      if (!c.is_sender) {
        pair.sender->Start(
            endpoints_, [this](Client& s, std::string_view t) { OnPairMessage(s, t); }, [](bool) {});
        return;
      }
      return PairReady();
    }
    std::string_view type = FindString(text, "type");
    if (type == "registered") {
      c.id = std::string(FindString(text, "device_id"));
      if (!c.is_sender) {
        pair.sender->Start(
            endpoints2_, [this](Client& s, std::string_view t) { OnPairMessage(s, t); }, [](bool) {});
      } else if (o_.mode == "sessions") {
        // Every request goes out at once, after all pairs registered.
        if (++senders_registered_ < o_.pairs) return;
        start_ = Clock::now();
        for (auto& p : pairs_) Request(*p.sender, p);
      } else {
        Request(c, pair);
      }
    } else if (type == "incoming_connection") {
      c.Send(
          R"({"type":"connect_response","session_id":")" + std::string(FindString(text, "session_id")) +
          R"(","accepted":true,"permissions":{"allow_control":true,"allow_clipboard":true,"allow_file_transfer":true,"allow_audio":true}})");
    } else if (type == "session_established") {
      c.session_id = std::string(FindString(text, "session_id"));
      if (++pair.ready == 2) PairReady();
    } else if (type == "error" || type == "session_rejected") {
      std::fprintf(stderr, "server refused: %.*s\n", static_cast<int>(text.size()), text.data());
    }
  }

  void Request(Client& viewer, const Pair& pair) {
    viewer.Send(R"({"type":"connect_request","target_id":")" + pair.receiver->id + R"(","view_only":false})");
  }

  void PairReady() {
    if (++pairs_ready_ < o_.pairs) return;
    if (o_.mode == "sessions") {
      double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
      std::printf("{\"mode\":\"sessions\",\"pairs\":%d,\"seconds\":%.3f,\"per_sec\":%.0f}\n", o_.pairs,
                  elapsed, o_.pairs / elapsed);
      std::fflush(stdout);
      for (auto& p : pairs_) {
        p.sender->Close();
        p.receiver->Close();
      }
      io_.stop();
      return;
    }
    std::fprintf(stderr, "%d pairs ready\n", o_.pairs);
    measure_from_ = Clock::now() + std::chrono::milliseconds(static_cast<int>(o_.warmup * 1000));
    measure_until_ = measure_from_ + std::chrono::milliseconds(static_cast<int>(o_.seconds * 1000));
    if (o_.mode == "relay") {
      for (auto& pair : pairs_)
        for (int k = 0; k < o_.window; ++k) SendFrom(*pair.sender, pair.receiver->id);
    } else {
      StartPacedSending();
    }
    ScheduleReport();
  }

  void SendFrom(Client& from, const std::string& to) { from.Send(RelayMessage(o_, from, to, NowNs())); }

  void OnRelayed(Client& c, Pair& pair, std::string_view text) {
    auto now = Clock::now();
    bool measuring = now >= measure_from_ && now < measure_until_;
    if (measuring) ++received_;
    if (o_.mode == "latency") {
      if (measuring) latencies_ns_.push_back(NowNs() - StampOf(text));
      return;
    }
    if (now >= measure_until_) return;
    // Echo keeps the window full: receiver answers, sender sends the next one.
    if (c.is_sender) {
      SendFrom(c, pair.receiver->id);
    } else {
      SendFrom(c, pair.sender->id);
    }
  }

  void StartPacedSending() {
    pacer_ = std::make_unique<asio::steady_timer>(io_);
    pace_start_ = Clock::now();
    Pace();
  }

  void Pace() {
    auto now = Clock::now();
    if (now >= measure_until_) return;
    double elapsed = std::chrono::duration<double>(now - pace_start_).count();
    auto due = static_cast<int64_t>(elapsed * o_.rate);
    while (sent_ < due) {
      Pair& pair = pairs_[sent_ % pairs_.size()];
      SendFrom(*pair.sender, pair.receiver->id);
      ++sent_;
    }
    pacer_->expires_after(std::chrono::microseconds(200));
    pacer_->async_wait([this](beast::error_code ec) {
      if (!ec) Pace();
    });
  }

  void ScheduleReport() {
    report_timer_ = std::make_unique<asio::steady_timer>(io_);
    report_timer_->expires_at(measure_until_ + std::chrono::milliseconds(500));
    report_timer_->async_wait([this](beast::error_code) { Report(); });
  }

  void Report() {
    double seconds = o_.seconds;
    if (o_.mode == "relay") {
      std::printf("{\"mode\":\"relay\",\"pairs\":%d,\"window\":%d,\"received\":%lld,\"per_sec\":%.0f}\n",
                  o_.pairs, o_.window, static_cast<long long>(received_), received_ / seconds);
    } else {
      std::sort(latencies_ns_.begin(), latencies_ns_.end());
      auto pct = [&](double q) {
        if (latencies_ns_.empty()) return 0.0;
        size_t i = std::min(latencies_ns_.size() - 1,
                            static_cast<size_t>(q * static_cast<double>(latencies_ns_.size())));
        return latencies_ns_[i] / 1e6;
      };
      std::printf(
          "{\"mode\":\"latency\",\"pairs\":%d,\"rate\":%.0f,\"received\":%lld,\"p50_ms\":%.4f,\"p99_ms\":%."
          "4f}\n",
          o_.pairs, o_.rate, static_cast<long long>(received_), pct(0.50), pct(0.99));
    }
    std::fflush(stdout);
    for (auto& pair : pairs_) {
      pair.sender->Close();
      pair.receiver->Close();
    }
    io_.stop();
  }

  const Options& o_;
  asio::io_context io_;
  tcp::resolver resolver_;
  tcp::resolver::results_type endpoints_, endpoints2_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::vector<Pair> pairs_;
  Clock::time_point start_, measure_from_, measure_until_, pace_start_;
  std::unique_ptr<asio::steady_timer> pacer_, report_timer_;
  std::vector<int64_t> latencies_ns_;
  int64_t received_ = 0, sent_ = 0;
  int opened_ = 0, greeted_ = 0, failed_ = 0, pairs_ready_ = 0, senders_registered_ = 0;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--proto")
      o.protocol = value == "peerjs" ? Protocol::kPeerJs : Protocol::kMirrant;
    else if (key == "--host")
      o.host = value;
    else if (key == "--port")
      o.port = value;
    else if (key == "--port2")
      o.port2 = value;
    else if (key == "--mode")
      o.mode = value;
    else if (key == "--conns")
      o.conns = std::stoi(value);
    else if (key == "--pairs")
      o.pairs = std::stoi(value);
    else if (key == "--window")
      o.window = std::stoi(value);
    else if (key == "--rate")
      o.rate = std::stod(value);
    else if (key == "--seconds")
      o.seconds = std::stod(value);
    else if (key == "--warmup")
      o.warmup = std::stod(value);
    else if (key == "--id-prefix")
      o.id_prefix = value;
    else {
      std::cerr << "unknown option " << key << "\n";
      std::exit(2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  return Run(options).Execute();
}
