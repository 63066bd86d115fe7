// End-to-end tests over real loopback sockets against the real
// mirrant-signal binary: registration, request, decline, accept, relay,
// disconnect, hijack attempts, bad frames, dropped sockets, limits, HTTP
// (CORS, TURN credentials, static files, traversal), TLS and shutdown.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "test_client.hpp"
#include "turn.hpp"

using namespace testutil;
namespace fs = std::filesystem;

namespace {

fs::path make_temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "mirrant-signal-test-XXXXXX").string();
  char* p = mkdtemp(tmpl.data());
  if (!p) throw std::runtime_error("mkdtemp");
  return fs::path(p);
}

void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << s;
}

// Connects and reads `registered`.
std::unique_ptr<WsClient> join(std::uint16_t port, bool tls = false) {
  auto c = std::make_unique<WsClient>(port, tls);
  json r = c->expect("registered");
  EXPECT_TRUE(r.is_object()) << c->last_unexpected();
  if (r.is_object()) c->desk_id = r["device_id"];
  EXPECT_EQ(c->desk_id.size(), 9u);
  return c;
}

bool is_error(const json& j, const std::string& code) {
  return j.is_object() && j["type"] == "error" && j["code"] == code && j["message"].is_string();
}

class Signal : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--threads", "2", "--resume-grace", "1"});
    ASSERT_NE(server_->port(), 0) << "first line: " << server_->first_line();
    port_ = server_->port();
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->stop(SIGTERM), 0);
    }
  }
  std::unique_ptr<ServerProcess> server_;
  std::uint16_t port_ = 0;
};

TEST_F(Signal, PrintsExactlyTheListeningLine) {
  EXPECT_EQ(server_->first_line(), "listening on 127.0.0.1:" + std::to_string(port_));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_->more_stdout(), "");
}

TEST_F(Signal, RegistersDistinctDeskIds) {
  std::set<std::string> ids;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 20; ++i) {
    clients.push_back(join(port_));
    ids.insert(clients.back()->desk_id);
  }
  EXPECT_EQ(ids.size(), 20u);
}

TEST_F(Signal, FullJourneyWithHijackAttempts) {
  auto viewer = join(port_);
  auto host = join(port_);
  auto intruder = join(port_);

  // Request, then decline.
  ASSERT_TRUE(
      viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}, {"view_only", false}}));
  json in = host->expect("incoming_connection");
  ASSERT_TRUE(in.is_object()) << host->last_unexpected();
  EXPECT_EQ(in["from_id"], viewer->desk_id);
  EXPECT_EQ(in["view_only"], false);
  std::string sid = in["session_id"];
  EXPECT_EQ(sid.size(), 32u);

  // A non-host answering gets an error; nobody else hears of it.
  intruder->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  EXPECT_TRUE(is_error(*intruder->recv(), "not_host"));
  EXPECT_TRUE(viewer->quiet());
  EXPECT_TRUE(host->quiet(50ms));

  host->send({{"type", "connect_response"},
              {"session_id", sid},
              {"accepted", false},
              {"permissions",
               {{"allow_control", false},
                {"allow_clipboard", false},
                {"allow_file_transfer", false},
                {"allow_audio", false}}},
              {"reason", "Declined by host"}});
  json rej = viewer->expect("session_rejected");
  ASSERT_TRUE(rej.is_object()) << viewer->last_unexpected();
  EXPECT_EQ(rej["reason"], "Declined by host");

  // Request again, accept.
  viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}, {"view_only", true}});
  in = host->expect("incoming_connection");
  ASSERT_TRUE(in.is_object()) << host->last_unexpected();
  EXPECT_EQ(in["view_only"], true);
  sid = in["session_id"];
  json perms = {{"allow_control", false},
                {"allow_clipboard", true},
                {"allow_file_transfer", true},
                {"allow_audio", false}};
  host->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}, {"permissions", perms}});
  json eh = host->expect("session_established");
  json ev = viewer->expect("session_established");
  ASSERT_TRUE(eh.is_object() && ev.is_object());
  EXPECT_EQ(eh["role"], "host");
  EXPECT_EQ(eh["peer_id"], viewer->desk_id);
  EXPECT_EQ(ev["role"], "viewer");
  EXPECT_EQ(ev["peer_id"], host->desk_id);
  EXPECT_EQ(eh["session_id"], sid);
  EXPECT_EQ(ev["session_id"], sid);
  EXPECT_EQ(ev["permissions"], perms);

  // Relay.
  std::string sdp = "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  viewer->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", sdp}});
  json off = host->expect("sdp_offer");
  EXPECT_EQ(off["sdp"], sdp);
  host->send({{"type", "sdp_answer"}, {"session_id", sid}, {"sdp", "answer"}});
  EXPECT_EQ(viewer->expect("sdp_answer")["sdp"], "answer");
  host->send({{"type", "ice_candidate"},
              {"session_id", sid},
              {"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"},
              {"sdp_mid", "0"},
              {"sdp_mline_index", 0}});
  json ice = viewer->expect("ice_candidate");
  EXPECT_EQ(ice["candidate"], "candidate:1 1 udp 1 127.0.0.1 9 typ host");
  EXPECT_EQ(ice["sdp_mid"], "0");
  EXPECT_EQ(ice["sdp_mline_index"], 0);

  // The intruder names the session: it gets an error and nothing is delivered.
  intruder->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "evil"}});
  EXPECT_TRUE(is_error(*intruder->recv(), "not_in_session"));
  intruder->send({{"type", "ice_candidate"},
                  {"session_id", sid},
                  {"candidate", "evil"},
                  {"sdp_mid", nullptr},
                  {"sdp_mline_index", nullptr}});
  EXPECT_TRUE(is_error(*intruder->recv(), "not_in_session"));
  intruder->send({{"type", "disconnect"}, {"session_id", sid}, {"reason", "evil"}});
  EXPECT_TRUE(is_error(*intruder->recv(), "not_in_session"));
  EXPECT_TRUE(host->quiet());
  EXPECT_TRUE(viewer->quiet(50ms));

  // The session still works, then ends.
  viewer->send({{"type", "ping"}, {"timestamp_ms", 1}});
  EXPECT_EQ(viewer->expect("pong")["timestamp_ms"], 1);
  viewer->send({{"type", "disconnect"}, {"session_id", sid}, {"reason", "User disconnected"}});
  json pd = host->expect("peer_disconnected");
  ASSERT_TRUE(pd.is_object()) << host->last_unexpected();
  EXPECT_EQ(pd["reason"], "User disconnected");
  EXPECT_TRUE(viewer->quiet());
  host->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "late"}});
  EXPECT_TRUE(is_error(*host->recv(), "unknown_session"));
}

TEST(SignalRelay, BurstArrivesInOrderAndIntact) {
  ServerProcess server({"--listen", "127.0.0.1:0", "--threads", "2", "--msg-rate", "0", "--quiet"});
  ASSERT_NE(server.port(), 0);
  auto viewer = join(server.port());
  auto host = join(server.port());
  viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}});
  std::string sid = host->expect("incoming_connection")["session_id"];
  host->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  ASSERT_TRUE(host->expect("session_established").is_object());
  ASSERT_TRUE(viewer->expect("session_established").is_object());
  constexpr int kCount = 3000;
  auto cand_of = [](int i) {
    return "candidate:" + std::to_string(i) + " 1 udp 2122260223 10.0.0.1 " + std::string(i % 700, 'p');
  };
  int next = 0;  // next candidate the host expects
  auto drain = [&](int upto) {
    for (; next < upto; ++next) {
      json m = host->expect("ice_candidate", 5000ms);
      ASSERT_TRUE(m.is_object()) << next << " " << host->last_unexpected();
      ASSERT_EQ(m["candidate"], cand_of(next));
      ASSERT_EQ(m["sdp_mid"], std::to_string(next % 3));
      ASSERT_EQ(m["sdp_mline_index"], next % 3);
    }
  };
  for (int i = 0; i < kCount; ++i) {
    viewer->send({{"type", "ice_candidate"},
                  {"session_id", sid},
                  {"candidate", cand_of(i)},
                  {"sdp_mid", std::to_string(i % 3)},
                  {"sdp_mline_index", i % 3}});
    if (i % 3 == 0) {
      host->send({{"type", "sdp_answer"},
                  {"session_id", sid},
                  {"sdp", "answer " + std::to_string(i) + " \u00e9\n"}});
    }
    // The host keeps up now and then (a reader that never reads is dropped; see SlowReader).
    if (i % 200 == 199) {
      drain(i - 100);
      if (HasFatalFailure()) return;
    }
  }
  drain(kCount);
  if (HasFatalFailure()) return;
  for (int i = 0; i < kCount; i += 3) {
    json m = viewer->expect("sdp_answer", 5000ms);
    ASSERT_TRUE(m.is_object()) << i << " " << viewer->last_unexpected();
    ASSERT_EQ(m["sdp"], "answer " + std::to_string(i) + " \u00e9\n");
  }
  EXPECT_TRUE(host->quiet(100ms));
  EXPECT_EQ(server.stop(), 0);
}

// Relays in flight to a party that drops: the sender's worker may hold the
// last reference to the dropped session. The session must still leave its
// own worker's bookkeeping on that worker (the thread sanitizer build checks
// this; a report there makes the server exit non-zero).
TEST(SignalRelay, PartyDropsDuringARelayBurst) {
  // A socket the client's end closed ends the desk at once, whatever the grace.
  ServerProcess server(
      {"--listen", "127.0.0.1:0", "--threads", "2", "--msg-rate", "0", "--quiet", "--resume-grace", "0.2"});
  ASSERT_NE(server.port(), 0);
  for (int round = 0; round < 15; ++round) {
    // Joined one after the other, so on different workers.
    auto viewer = join(server.port());
    auto host = join(server.port());
    viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}});
    std::string sid = host->expect("incoming_connection")["session_id"];
    host->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
    ASSERT_TRUE(host->expect("session_established").is_object());
    ASSERT_TRUE(viewer->expect("session_established").is_object());
    const json candidate = {
        {"type", "ice_candidate"}, {"session_id", sid}, {"candidate", "candidate:1"}, {"sdp_mid", "0"}};
    for (int i = 0; i < 400; ++i) {
      if (i == 200) host->drop();
      viewer->send(candidate);
    }
    bool ended = false;
    while (auto m = viewer->recv(3000ms))
      if ((*m)["type"] == "peer_disconnected") {
        ended = true;
        break;
      }
    ASSERT_TRUE(ended) << "round " << round;
  }
  EXPECT_EQ(server.stop(), 0);
}

// Our framing on plain TCP, seen from a raw socket: frames pipelined right
// behind the upgrade request, a fragmented message with a ping between its
// fragments, frames split over TCP sends, and the closing handshake.
namespace raw {

std::string client_frame(int op, const std::string& payload, bool fin = true) {
  std::string out;
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | op));
  out.push_back(static_cast<char>(0x80 | payload.size()));  // short frames only
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return out;
}

// Reads one unmasked server frame: opcode and payload.
std::pair<int, std::string> read_frame(tcp::socket& s) {
  unsigned char h[2];
  net::read(s, net::buffer(h));
  std::size_t n = h[1] & 0x7F;
  if (n == 126) {
    unsigned char e[2];
    net::read(s, net::buffer(e));
    n = static_cast<std::size_t>(e[0]) << 8 | e[1];
  }
  std::string payload(n, '\0');
  if (n) net::read(s, net::buffer(payload));
  return {h[0] & 0x0F, payload};
}

}  // namespace raw

TEST_F(Signal, OwnFramingOverARawSocket) {
  net::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
  std::string bytes =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  bytes += raw::client_frame(1, R"({"type":"no_)", false) + raw::client_frame(9, "hb") +
           raw::client_frame(0, R"(such_type"})");
  net::write(s, net::buffer(bytes));
  std::string head;  // byte by byte, so that no frame is read with it
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    char c;
    net::read(s, net::buffer(&c, 1));
    head.push_back(c);
  }
  ASSERT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
  EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << head;

  auto [op1, registered] = raw::read_frame(s);
  EXPECT_EQ(op1, 1);
  EXPECT_EQ(json::parse(registered)["type"], "registered");
  auto [op2, pong] = raw::read_frame(s);
  EXPECT_EQ(op2, 10);
  EXPECT_EQ(pong, "hb");
  auto [op3, error] = raw::read_frame(s);
  EXPECT_EQ(op3, 1);
  EXPECT_TRUE(is_error(json::parse(error), "unknown_type")) << error;

  // A frame split over three sends, then the closing handshake (code echoed).
  std::string frame = raw::client_frame(1, R"({"type":"no_such_type"})");
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
    std::size_t end = at == 0 ? 1 : at == 1 ? 9 : frame.size();
    net::write(s, net::buffer(frame.data() + at, end - at));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(is_error(json::parse(raw::read_frame(s).second), "unknown_type"));
  net::write(s, net::buffer(raw::client_frame(8, std::string("\x0F\xA0", 2) + "bye")));
  auto [op4, close] = raw::read_frame(s);
  EXPECT_EQ(op4, 8);
  EXPECT_EQ(close, std::string("\x0F\xA0", 2));
  char c;
  beast::error_code ec;
  s.read_some(net::buffer(&c, 1), ec);
  EXPECT_EQ(ec, net::error::eof);
}

TEST_F(Signal, PingsAndTheClosingHandshakeWithBeastsClient) {
  auto a = join(port_);
  bool ponged = false;
  a->with([&](auto& ws) {
    ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong && payload == "are you there") ponged = true;
    });
    ws.ping("are you there");
  });
  a->send({{"type", "no_such_type"}});
  EXPECT_TRUE(is_error(*a->recv(), "unknown_type"));
  EXPECT_TRUE(ponged);
  a->close();
  EXPECT_TRUE(a->closed());
  EXPECT_EQ(a->close_code(), 1000);  // the server answered with the same code
}

TEST_F(Signal, RequestsToUnknownOrOwnIdEnd) {
  auto a = join(port_);
  a->send({{"type", "connect_request"}, {"target_id", "000000000"}, {"view_only", false}});
  json r = a->expect("session_rejected");
  ASSERT_TRUE(r.is_object()) << a->last_unexpected();
  EXPECT_TRUE(r["message"].is_string());
  a->send({{"type", "connect_request"}, {"target_id", a->desk_id}, {"view_only", false}});
  r = a->expect("session_rejected");
  ASSERT_TRUE(r.is_object()) << a->last_unexpected();
  EXPECT_TRUE(r["message"].is_string());
}

TEST_F(Signal, BadFramesNeverBreakTheServer) {
  auto a = join(port_);
  a->send_text("this is not json");
  EXPECT_TRUE(is_error(*a->recv(), "bad_json"));
  a->send_text("[1,2]");
  EXPECT_TRUE(is_error(*a->recv(), "bad_message"));
  a->send_text(R"({"type":"no_such_type"})");
  EXPECT_TRUE(is_error(*a->recv(), "unknown_type"));
  a->send_text("\x01\x02", /*binary=*/true);
  EXPECT_TRUE(is_error(*a->recv(), "bad_frame"));
  a->send_text(std::string(20000, '{'));
  EXPECT_TRUE(is_error(*a->recv(), "bad_json"));
  // Still served.
  a->send({{"type", "connect_request"}, {"target_id", "000000000"}});
  EXPECT_TRUE(a->expect("session_rejected").is_object());

  // An oversized frame closes that socket (1009) and nothing else.
  auto b = join(port_);
  std::string big = R"({"type":"ping","pad":")" + std::string(70 * 1024, 'x') + "\"}";
  b->send_text(big);
  EXPECT_TRUE(b->wait_closed(3000ms));
  EXPECT_EQ(b->close_code(), 1009);
  auto c = join(port_);
  a->send({{"type", "connect_request"}, {"target_id", c->desk_id}});
  EXPECT_TRUE(c->expect("incoming_connection").is_object());
}

// A socket closed by the client's end without a close frame (a page or
// process gone) ends the session at once.
TEST_F(Signal, DroppedViewerEndsSession) {
  auto viewer = join(port_);
  auto host = join(port_);
  viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}, {"view_only", false}});
  std::string sid = host->expect("incoming_connection")["session_id"];
  host->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  ASSERT_TRUE(host->expect("session_established").is_object());
  ASSERT_TRUE(viewer->expect("session_established").is_object());
  viewer->drop();
  json pd = host->expect("peer_disconnected");
  ASSERT_TRUE(pd.is_object()) << host->last_unexpected();
  EXPECT_EQ(pd["session_id"], sid);
}

TEST_F(Signal, DroppedPartiesEndPendingRequests) {
  // The viewer vanishes: the host's dialog closes.
  auto v1 = join(port_);
  auto h = join(port_);
  v1->send({{"type", "connect_request"}, {"target_id", h->desk_id}});
  ASSERT_TRUE(h->expect("incoming_connection").is_object());
  v1->drop();
  EXPECT_TRUE(h->expect("peer_disconnected").is_object()) << h->last_unexpected();

  // The host vanishes: the viewer stops waiting.
  auto v2 = join(port_);
  v2->send({{"type", "connect_request"}, {"target_id", h->desk_id}});
  ASSERT_TRUE(h->expect("incoming_connection").is_object());
  h->drop();
  EXPECT_TRUE(v2->expect("peer_disconnected").is_object()) << v2->last_unexpected();
}

TEST_F(Signal, ConnectRequestsAreRateLimited) {
  auto a = join(port_);
  int rejected = 0, limited = 0;
  for (int i = 0; i < 8; ++i) {
    a->send({{"type", "connect_request"}, {"target_id", "000000000"}});
    json r = *a->recv();
    if (r["type"] == "session_rejected") ++rejected;
    if (is_error(r, "rate_limited")) ++limited;
  }
  EXPECT_EQ(rejected, 5);
  EXPECT_EQ(limited, 3);
}

TEST(SignalLimits, MessageRateLimit) {
  ServerProcess server({"--listen", "127.0.0.1:0", "--msg-rate", "5", "--msg-burst", "5"});
  ASSERT_NE(server.port(), 0);
  auto a = join(server.port());
  for (int i = 0; i < 8; ++i) a->send({{"type", "ping"}, {"timestamp_ms", i}});
  int limited = 0;
  while (auto m = a->recv(500ms))
    if (is_error(*m, "rate_limited")) ++limited;
  EXPECT_GE(limited, 2);
  EXPECT_EQ(server.stop(), 0);
}

TEST(SignalLimits, IdleTimeout) {
  ServerProcess server({"--listen", "127.0.0.1:0", "--idle-timeout", "1.5"});
  ASSERT_NE(server.port(), 0);
  auto idle = join(server.port());
  auto alive = join(server.port());
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 3500ms) {
    alive->send({{"type", "ping"}, {"timestamp_ms", 0}});
    alive->quiet(400ms);
  }
  EXPECT_TRUE(idle->wait_closed(100ms));
  EXPECT_FALSE(alive->closed());
  EXPECT_EQ(server.stop(), 0);
}

TEST(SignalLimits, SlowReaderIsDisconnected) {
  ServerProcess server({"--listen", "127.0.0.1:0", "--msg-rate", "0", "--send-queue-max", "16",
                        "--send-queue-bytes", "262144"});
  ASSERT_NE(server.port(), 0);
  auto viewer = join(server.port());
  auto host = join(server.port());
  host->shrink_receive_buffer();
  viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}});
  std::string sid = host->expect("incoming_connection")["session_id"];
  host->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  ASSERT_TRUE(host->expect("session_established").is_object());
  ASSERT_TRUE(viewer->expect("session_established").is_object());
  // The host stops reading; the viewer floods it with large offers.
  std::string sdp(60 * 1024, 's');
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    viewer->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", sdp}});
    while (auto m = viewer->recv(0ms)) {
      if ((*m)["type"] == "peer_disconnected") ended = true;
    }
  }
  // An offer the server took after the session ended is refused ("unknown_session"), and that
  // refusal may reach the viewer before the news of its peer: read past it, as the loop above does.
  for (auto deadline = std::chrono::steady_clock::now() + 3000ms; !ended;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    auto m = viewer->recv(left);
    if (!m) break;
    ended = (*m)["type"] == "peer_disconnected";
  }
  EXPECT_TRUE(ended) << "the slow host was never disconnected";
  // The server is fine.
  auto other = join(server.port());
  EXPECT_EQ(server.stop(), 0);
}

// A reader that stops reading while the server keeps answering it is dropped
// once the server holds its byte limit for it, counting what the kernel's
// send queue holds (which may grow to megabytes), not only the server's own
// buffer. The answers are errors of a known size.
TEST(SignalLimits, SlowReaderIsDroppedAtItsByteLimit) {
  constexpr std::size_t kLimit = 64 * 1024;
  ServerProcess server(
      {"--listen", "127.0.0.1:0", "--msg-rate", "0", "--send-queue-bytes", std::to_string(kLimit)});
  ASSERT_NE(server.port(), 0);
  net::io_context ioc;
  tcp::socket s(ioc);
  s.open(tcp::v4());
  s.set_option(net::socket_base::receive_buffer_size(4096));
  s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
  net::write(s, net::buffer(std::string(
                    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")));
  std::string head;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    char c;
    net::read(s, net::buffer(&c, 1));
    head.push_back(c);
  }
  ASSERT_EQ(raw::read_frame(s).first, 1);  // registered
  const std::size_t answer_bytes =
      2 +
      json{{"type", "error"}, {"code", "bad_json"}, {"message", "Frame is not valid JSON."}}.dump().size();
  // At a steady pace, as a client that stopped reading would: the kernel's
  // send queue grows with time, not with a burst.
  std::string batch;
  for (int i = 0; i < 10; ++i) batch += raw::client_frame(1, "not json");
  std::size_t answered = 0;
  beast::error_code ec;
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    net::write(s, net::buffer(batch), ec);
    if (ec) break;
    answered += 10 * answer_bytes;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(ec) << "never dropped after " << answered << " bytes of answers";
  // Dropped near its limit: the limit, one kernel-queue check interval, and
  // the little this socket's receive buffer took, well short of the
  // megabytes the kernel would otherwise have queued.
  EXPECT_LT(answered, 4 * kLimit);
  EXPECT_GT(answered, kLimit);
  EXPECT_EQ(server.stop(), 0);
}

TEST(SignalShutdown, SigintAndSigtermExitZero) {
  for (int sig : {SIGINT, SIGTERM}) {
    ServerProcess server({"--listen", "127.0.0.1:0"});
    ASSERT_NE(server.port(), 0);
    auto a = join(server.port());
    auto b = join(server.port());
    a->send({{"type", "connect_request"}, {"target_id", b->desk_id}});
    ASSERT_TRUE(b->expect("incoming_connection").is_object());
    EXPECT_EQ(server.stop(sig), 0) << "signal " << sig;
    EXPECT_TRUE(a->wait_closed(2000ms));
  }
}

// SIGTERM: every WebSocket closes with 1001 so that clients reconnect at
// once; a session in progress is not ended (it goes on peer to peer), a
// request still waiting is answered on both sides first; and the server is
// gone within 2 s even with a client that never answers the close frame.
TEST(SignalShutdown, SigtermClosesWithGoingAwayAndAnswersWaitingRequests) {
  ServerProcess server({"--listen", "127.0.0.1:0", "--threads", "2"});
  ASSERT_NE(server.port(), 0);
  auto viewer = join(server.port());
  auto host = join(server.port());
  viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}});
  std::string sid = host->expect("incoming_connection")["session_id"];
  host->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  ASSERT_TRUE(host->expect("session_established").is_object());
  ASSERT_TRUE(viewer->expect("session_established").is_object());
  auto asking = join(server.port());
  auto asked = join(server.port());
  asking->send({{"type", "connect_request"}, {"target_id", asked->desk_id}});
  std::string waiting = asked->expect("incoming_connection")["session_id"];
  ASSERT_FALSE(waiting.empty());
  // Registered, then deaf: it never answers the closing handshake.
  net::io_context ioc;
  tcp::socket deaf(ioc);
  deaf.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
  net::write(deaf, net::buffer(std::string(
                       "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")));
  std::this_thread::sleep_for(200ms);

  EXPECT_EQ(server.stop(SIGTERM), 0);  // by itself, not killed after stop()'s grace

  // The session's parties: nothing but the close.
  for (WsClient* party : {viewer.get(), host.get()}) {
    EXPECT_TRUE(party->wait_closed(2000ms)) << party->last_unexpected();
    EXPECT_EQ(party->close_code(), 1001);
  }
  // The waiting request: the viewer is told it was not served, the host's
  // dialog is closed, each before the close.
  json rejected = asking->expect("session_rejected");
  EXPECT_EQ(rejected["reason"], "server_restarting") << asking->last_unexpected();
  EXPECT_EQ(rejected["session_id"], waiting);
  json ended = asked->expect("peer_disconnected");
  EXPECT_EQ(ended["session_id"], waiting) << asked->last_unexpected();
  for (WsClient* party : {asking.get(), asked.get()}) {
    EXPECT_TRUE(party->wait_closed(2000ms));
    EXPECT_EQ(party->close_code(), 1001);
  }
}

// A client frame as one unfragmented, masked (with a zero key) text frame.
std::string client_text_frame(const std::string& payload) {
  std::string frame = "\x81";
  const std::size_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xff);
  }
  frame.append(4, '\0');
  return frame + payload;
}

// A request the server has received when it is told to stop is answered
// before the close, even one that waits in the kernel behind a long message
// (read over several turns) while the shutdown begins: once the close is
// out the server reads no more, and the viewer would wait forever.
TEST(SignalShutdown, RequestsReceivedBeforeTheSignalAreAnsweredBeforeTheClose) {
  ServerProcess server({"--listen", "127.0.0.1:0", "--threads", "1", "--log", "0"});
  ASSERT_NE(server.port(), 0);
  auto host = join(server.port());
  net::io_context ioc;
  std::vector<tcp::socket> viewers;
  for (int i = 0; i < 20; ++i) {
    tcp::socket& viewer = viewers.emplace_back(ioc);
    viewer.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()));
    net::write(viewer,
               net::buffer(std::string(
                   "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")));
    std::string head;
    net::read_until(viewer, net::dynamic_buffer(head), "\"registered\"");
  }
  // Longer than one read turn, so the request behind it is read on a later turn.
  const std::string frames =
      client_text_frame(
          json{{"type", "ping"}, {"timestamp_ms", 1}, {"padding", std::string(40000, 'x')}}.dump()) +
      client_text_frame(
          json{{"type", "connect_request"}, {"target_id", host->desk_id}, {"view_only", false}}.dump());
  // Stopped, the server reads nothing: all of it is in its kernel when the signal comes.
  server.signal(SIGSTOP);
  for (auto& viewer : viewers) net::write(viewer, net::buffer(frames));
  server.signal(SIGTERM);
  server.signal(SIGCONT);
  EXPECT_EQ(server.stop(SIGTERM), 0);
  int answered = 0;
  for (auto& viewer : viewers) {
    // Everything up to the server's end of the connection.
    std::string received;
    beast::error_code ec;
    net::read(viewer, net::dynamic_buffer(received), ec);
    const auto close = received.find("\x88\x02\x03\xe9");  // close frame, 1001
    EXPECT_NE(close, std::string::npos);
    const auto answer = received.find("\"session_rejected\"");
    if (answer != std::string::npos && answer < close) ++answered;
  }
  EXPECT_EQ(answered, static_cast<int>(viewers.size()));
}

TEST(SignalCli, BadFlagsFail) {
  ServerProcess server({"--no-such-flag"});
  EXPECT_EQ(server.port(), 0);
  EXPECT_EQ(server.stop(SIGTERM), 2);
}

// ---------------------------------------------------------------- HTTP side

class SignalHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    www_ = dir_ / "www";
    write_file(www_ / "index.html", "<!doctype html><title>Mirrant</title>");
    write_file(www_ / "assets" / "app.js", "console.log(1)");
    write_file(www_ / "assets" / "style.css", "body{}");
    write_file(www_ / "icon.svg", "<svg/>");
    write_file(dir_ / "secret.txt", "top secret");
    fs::create_symlink(dir_ / "secret.txt", www_ / "link.txt");
    server_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{"--listen", "127.0.0.1:0", "--static-dir", www_.string()},
        std::vector<std::string>{
            "MIRRANT_TURN_URIS=turn:turn.example.org:3478?transport=udp,turns:turn.example.org:5349",
            "MIRRANT_TURN_SECRET=north-star-secret", "MIRRANT_TURN_TTL=3600",
            "MIRRANT_STUN_URLS=stun:stun.example.org:3478"});
    ASSERT_NE(server_->port(), 0);
    port_ = server_->port();
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->stop(), 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, www_;
  std::unique_ptr<ServerProcess> server_;
  std::uint16_t port_ = 0;
};

TEST_F(SignalHttp, TurnCredentialsWithCors) {
  auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto desk = join(port_);  // credentials only for a Desk ID registered right now
  auto r = http_get(port_, "/api/turn/credentials?device_id=" + desk->desk_id, false,
                    "Origin: http://mirrant.localhost\r\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.res[http::field::access_control_allow_origin], "*");
  EXPECT_EQ(r.res[http::field::content_type], "application/json");
  json j = json::parse(r.res.body());
  ASSERT_EQ(j["ice_servers"].size(), 2u);
  EXPECT_EQ(j["ice_servers"][0]["urls"], json({"stun:stun.example.org:3478"}));
  json turn = j["ice_servers"][1];
  EXPECT_EQ(turn["urls"], json({"turn:turn.example.org:3478?transport=udp", "turns:turn.example.org:5349"}));
  std::string user = turn["username"];
  auto colon = user.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(user.substr(colon + 1), desk->desk_id);
  long long expiry = std::stoll(user.substr(0, colon));
  EXPECT_GE(expiry, before + 3600);
  EXPECT_LE(expiry, before + 3600 + 5);
  EXPECT_EQ(turn["credential"], mirrant::turn_credential("north-star-secret", user));

  // Preflight.
  auto pre = http_raw(
      port_,
      "OPTIONS /api/turn/credentials?device_id=123456789 HTTP/1.1\r\nHost: x\r\n"
      "Origin: http://mirrant.localhost\r\nAccess-Control-Request-Method: GET\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(pre.ok);
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.res[http::field::access_control_allow_origin], "*");

  // A Desk ID nobody holds: STUN only, still a usable answer.
  auto stranger = http_get(port_, "/api/turn/credentials?device_id=123456789");
  EXPECT_EQ(stranger.status, 200);
  EXPECT_EQ(json::parse(stranger.res.body()),
            json::parse(R"({"ice_servers":[{"urls":["stun:stun.example.org:3478"]}]})"));

  auto bad = http_get(port_, "/api/turn/credentials?device_id=abc");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.res[http::field::access_control_allow_origin], "*");
}

TEST_F(SignalHttp, StaticFilesAndFallback) {
  auto idx = http_get(port_, "/");
  EXPECT_EQ(idx.status, 200);
  EXPECT_EQ(idx.res[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(idx.res.body(), "<!doctype html><title>Mirrant</title>");
  auto js = http_get(port_, "/assets/app.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.res[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_EQ(js.res.body(), "console.log(1)");
  EXPECT_EQ(http_get(port_, "/assets/style.css").res[http::field::content_type], "text/css; charset=utf-8");
  EXPECT_EQ(http_get(port_, "/icon.svg").res[http::field::content_type], "image/svg+xml");
  auto spa = http_get(port_, "/some/client/route");
  EXPECT_EQ(spa.status, 200);
  EXPECT_EQ(spa.res.body(), "<!doctype html><title>Mirrant</title>");
  auto head = http_raw(port_, "HEAD /assets/app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.res[http::field::content_length], "14");
  EXPECT_EQ(head.res.body(), "");
  // Plain GET on /ws is not a page.
  EXPECT_EQ(http_get(port_, "/ws").status, 426);
}

TEST_F(SignalHttp, TraversalRefused) {
  for (const char* t : {"/../etc/passwd", "/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt",
                        "/%2E%2E/%2E%2E/etc/passwd", "/..%2fsecret.txt", "/%2e%2e%2fetc%2fpasswd",
                        "/.%2e/secret.txt", "/..\\secret.txt", "/%5c..%5csecret.txt", "/link.txt"}) {
    auto r = http_get(port_, t);
    ASSERT_TRUE(r.ok) << t;
    EXPECT_TRUE(r.status == 403 || r.status == 400) << t << " -> " << r.status;
    EXPECT_EQ(r.res.body().find("top secret"), std::string::npos) << t;
    EXPECT_EQ(r.res.body().find("root:"), std::string::npos) << t;
  }
  auto r = http_get(port_, "/%zz");
  EXPECT_EQ(r.status, 400);
}

TEST_F(SignalHttp, WebSocketOnSamePort) {
  auto a = join(port_);
  EXPECT_EQ(a->desk_id.size(), 9u);
}

TEST(SignalHttpLate, MissingStaticDirIsServedOnceBuilt) {
  fs::path dir = make_temp_dir();
  ServerProcess server({"--listen", "127.0.0.1:0", "--static-dir", (dir / "dist").string()});
  ASSERT_NE(server.port(), 0) << server.first_line();
  EXPECT_EQ(http_get(server.port(), "/").status, 404);
  auto a = join(server.port());
  write_file(dir / "dist" / "index.html", "late");
  auto r = http_get(server.port(), "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.res.body(), "late");
  EXPECT_EQ(http_get(server.port(), "/../x").status, 403);
  EXPECT_EQ(server.stop(), 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// ----------------------------------------------------------------------- TLS

void make_self_signed(const fs::path& cert, const fs::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  ASSERT_NE(pkey, nullptr);
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"),
                             -1, -1, 0);
  X509_set_issuer_name(x, name);
  ASSERT_GT(X509_sign(x, pkey, EVP_sha256()), 0);
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

TEST(SignalTls, WssAndHttps) {
  fs::path dir = make_temp_dir();
  make_self_signed(dir / "cert.pem", dir / "key.pem");
  ServerProcess server({"--listen", "127.0.0.1:0", "--tls-cert", (dir / "cert.pem").string(), "--tls-key",
                        (dir / "key.pem").string()},
                       {"MIRRANT_TURN_URIS=turns:turn.example.org:5349", "MIRRANT_TURN_SECRET=s"});
  ASSERT_NE(server.port(), 0) << server.first_line();

  auto viewer = join(server.port(), /*tls=*/true);
  auto host = join(server.port(), /*tls=*/true);
  viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}, {"view_only", false}});
  std::string sid = host->expect("incoming_connection")["session_id"];
  host->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  ASSERT_TRUE(viewer->expect("session_established").is_object());
  viewer->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "over tls"}});
  ASSERT_TRUE(host->expect("session_established").is_object());
  EXPECT_EQ(host->expect("sdp_offer")["sdp"], "over tls");

  auto r = http_get(server.port(), "/api/turn/credentials?device_id=" + host->desk_id, /*tls=*/true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  json j = json::parse(r.res.body());
  json turn = j["ice_servers"].back();
  EXPECT_EQ(turn["credential"], mirrant::turn_credential("s", turn["username"].get<std::string>()));

  // A plain-text client does not get through.
  EXPECT_THROW(WsClient(server.port(), false), std::exception);
  EXPECT_EQ(server.stop(), 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

// Both framings: the server's own (plain) and Beast's (TLS) read the close codes.
class SignalResume : public ::testing::TestWithParam<bool> {};

TEST_P(SignalResume, AResumingCloseKeepsTheDeskAndAGoodbyeEndsIt) {
  const bool tls = GetParam();
  const fs::path dir = make_temp_dir();
  std::vector<std::string> args{"--listen", "127.0.0.1:0", "--threads", "2"};
  if (tls) {
    make_self_signed(dir / "cert.pem", dir / "key.pem");
    args.insert(args.end(),
                {"--tls-cert", (dir / "cert.pem").string(), "--tls-key", (dir / "key.pem").string()});
  }
  ServerProcess server(args);
  ASSERT_NE(server.port(), 0) << server.first_line();
  auto viewer = join(server.port(), tls);
  auto host = std::make_unique<WsClient>(server.port(), tls);
  json registered = host->expect("registered");
  ASSERT_TRUE(registered.is_object());
  const std::string host_id = registered["device_id"], token = registered["resume_token"];
  viewer->send({{"type", "connect_request"}, {"target_id", host_id}, {"view_only", false}});
  std::string sid = host->expect("incoming_connection")["session_id"];
  host->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  ASSERT_TRUE(host->expect("session_established").is_object());
  ASSERT_TRUE(viewer->expect("session_established").is_object());

  host->close(4001);  // "gone for now, back soon"
  EXPECT_TRUE(viewer->quiet(500ms)) << viewer->last_unexpected();
  viewer->send({{"type", "disconnect"}, {"session_id", sid}, {"reason", "User disconnected"}});

  auto back = std::make_unique<WsClient>(server.port(), tls);
  ASSERT_TRUE(back->expect("registered").is_object());
  back->send({{"type", "resume"}, {"device_id", host_id}, {"resume_token", token}, {"session_id", sid}});
  EXPECT_EQ(back->expect("registered")["device_id"], host_id) << back->last_unexpected();
  EXPECT_EQ(back->expect("peer_disconnected")["reason"], "User disconnected") << back->last_unexpected();

  // A new session with the resumed desk, then a normal close: ended at once.
  viewer->send({{"type", "connect_request"}, {"target_id", host_id}, {"view_only", false}});
  sid = back->expect("incoming_connection")["session_id"];
  back->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  ASSERT_TRUE(back->expect("session_established").is_object());
  ASSERT_TRUE(viewer->expect("session_established").is_object());
  back->close();
  EXPECT_EQ(viewer->expect("peer_disconnected", 1000ms)["session_id"], sid) << viewer->last_unexpected();
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Framings, SignalResume, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });
