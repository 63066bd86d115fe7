// Unit tests of the socket-free Hub: registration, requests, routing, sender
// checks, dropped connections and limits.
#include "hub.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

using nlohmann::json;
using namespace mirrant;

namespace {

class FakePeer : public Peer {
 public:
  void deliver(Text t) override {
    std::lock_guard lock(mu_);
    got_.push_back(json::parse(*t));
  }
  json pop() {
    std::lock_guard lock(mu_);
    if (got_.empty()) return json();
    json j = got_.front();
    got_.pop_front();
    return j;
  }
  std::size_t pending() {
    std::lock_guard lock(mu_);
    return got_.size();
  }

 private:
  std::mutex mu_;
  std::deque<json> got_;
};

struct Desk {
  std::shared_ptr<FakePeer> peer;
  std::shared_ptr<Client> client;
  std::string id;
  std::string resume_token;
};

class HubTest : public ::testing::Test {
 protected:
  HubTest() : hub_(make_config()) {}
  static HubConfig make_config() {
    HubConfig c;
    c.log_refusals = false;
    c.request_limit = 1000;
    return c;
  }
  Desk join(Hub& hub) {
    Desk d;
    d.peer = std::make_shared<FakePeer>();
    d.client = hub.attach(d.peer);
    json r = d.peer->pop();
    EXPECT_EQ(r["type"], "registered");
    d.id = r["device_id"].get<std::string>();
    d.resume_token = r.value("resume_token", "");
    EXPECT_EQ(d.id, d.client->desk_id());
    return d;
  }
  Desk join() { return join(hub_); }
  void send(Desk& d, const json& j) { hub_.handle(*d.client, j.dump()); }
  void send_raw(Desk& d, std::string_view s) { hub_.handle(*d.client, s); }

  // Viewer v asks host h; returns the session id the host saw.
  std::string request(Desk& v, Desk& h, bool view_only = false) {
    send(v, {{"type", "connect_request"}, {"target_id", h.id}, {"view_only", view_only}});
    json in = h.peer->pop();
    EXPECT_EQ(in["type"], "incoming_connection") << in;
    EXPECT_EQ(in["from_id"], v.id);
    EXPECT_EQ(in["view_only"], view_only);
    return in.value("session_id", "");
  }
  std::string establish(Desk& v, Desk& h) {
    std::string sid = request(v, h);
    send(h, {{"type", "connect_response"},
             {"session_id", sid},
             {"accepted", true},
             {"permissions",
              {{"allow_control", true},
               {"allow_clipboard", false},
               {"allow_file_transfer", true},
               {"allow_audio", false}}}});
    EXPECT_EQ(h.peer->pop()["type"], "session_established");
    EXPECT_EQ(v.peer->pop()["type"], "session_established");
    return sid;
  }
  static void expect_error(Desk& d, const std::string& code) {
    json e = d.peer->pop();
    EXPECT_EQ(e["type"], "error") << e;
    EXPECT_EQ(e["code"], code) << e;
    EXPECT_TRUE(e["message"].is_string() && !e["message"].get<std::string>().empty()) << e;
  }
  static void expect_rejected(Desk& d, const std::string& reason) {
    json e = d.peer->pop();
    EXPECT_EQ(e["type"], "session_rejected") << e;
    EXPECT_TRUE(e["message"].is_string() && !e["message"].get<std::string>().empty()) << e;
    EXPECT_EQ(e["reason"], reason) << e;
  }

  Hub hub_;
};

TEST_F(HubTest, RegistersNineDigitIds) {
  std::set<std::string> ids;
  std::vector<Desk> desks;
  for (int i = 0; i < 50; ++i) {
    desks.push_back(join());
    const std::string& id = desks.back().id;
    ASSERT_EQ(id.size(), 9u);
    ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    ASSERT_NE(id[0], '0');
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(hub_.client_count(), 50u);
}

TEST(HubIds, DeskIdNotHeldByAnotherClient) {
  std::vector<std::uint32_t> seq = {111111111, 111111111, 111111111, 222222222, 111111111};
  std::size_t i = 0;
  HubConfig cfg;
  cfg.log_refusals = false;
  cfg.desk_id_source = [&] { return seq[i++]; };
  Hub hub(cfg);
  auto p1 = std::make_shared<FakePeer>();
  auto c1 = hub.attach(p1);
  auto p2 = std::make_shared<FakePeer>();
  auto c2 = hub.attach(p2);
  EXPECT_EQ(c1->desk_id(), "111111111");
  EXPECT_EQ(c2->desk_id(), "222222222");
  // Once the first leaves, its id is free again.
  hub.detach(*c1);
  auto p3 = std::make_shared<FakePeer>();
  auto c3 = hub.attach(p3);
  EXPECT_EQ(c3->desk_id(), "111111111");
}

TEST(HubIds, SessionIdsAre128BitHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string s = Hub::make_session_id();
    ASSERT_EQ(s.size(), 32u);
    ASSERT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST_F(HubTest, FullSessionFlow) {
  Desk v = join(), h = join();
  std::string sid = request(v, h, true);
  EXPECT_EQ(sid.size(), 32u);
  EXPECT_EQ(v.peer->pending(), 0u);

  send(h, {{"type", "connect_response"},
           {"session_id", sid},
           {"accepted", true},
           {"permissions",
            {{"allow_control", false},
             {"allow_clipboard", true},
             {"allow_file_transfer", false},
             {"allow_audio", true}}}});
  json eh = h.peer->pop(), ev = v.peer->pop();
  json perms = {{"allow_control", false},
                {"allow_clipboard", true},
                {"allow_file_transfer", false},
                {"allow_audio", true}};
  EXPECT_EQ(eh["type"], "session_established");
  EXPECT_EQ(eh["role"], "host");
  EXPECT_EQ(eh["peer_id"], v.id);
  EXPECT_EQ(eh["session_id"], sid);
  EXPECT_EQ(eh["permissions"], perms);
  EXPECT_EQ(ev["type"], "session_established");
  EXPECT_EQ(ev["role"], "viewer");
  EXPECT_EQ(ev["peer_id"], h.id);
  EXPECT_EQ(ev["session_id"], sid);
  EXPECT_EQ(ev["permissions"], perms);

  send(v, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "v=0\r\no=- offer"}, {"extra", 1}});
  json off = h.peer->pop();
  EXPECT_EQ(off["type"], "sdp_offer");
  EXPECT_EQ(off["sdp"], "v=0\r\no=- offer");
  EXPECT_FALSE(off.contains("extra"));
  EXPECT_EQ(v.peer->pending(), 0u);

  send(h, {{"type", "sdp_answer"}, {"session_id", sid}, {"sdp", "v=0 answer"}});
  json ans = v.peer->pop();
  EXPECT_EQ(ans["type"], "sdp_answer");
  EXPECT_EQ(ans["sdp"], "v=0 answer");

  send(h, {{"type", "ice_candidate"},
           {"session_id", sid},
           {"candidate", "candidate:1 1 udp 2 1.2.3.4 5 typ host"},
           {"sdp_mid", "0"},
           {"sdp_mline_index", 0}});
  json ice = v.peer->pop();
  EXPECT_EQ(ice["type"], "ice_candidate");
  EXPECT_EQ(ice["candidate"], "candidate:1 1 udp 2 1.2.3.4 5 typ host");
  EXPECT_EQ(ice["sdp_mid"], "0");
  EXPECT_EQ(ice["sdp_mline_index"], 0);

  send(v, {{"type", "ice_candidate"},
           {"session_id", sid},
           {"candidate", ""},
           {"sdp_mid", nullptr},
           {"sdp_mline_index", nullptr}});
  json ice2 = h.peer->pop();
  EXPECT_EQ(ice2["candidate"], "");
  EXPECT_TRUE(ice2["sdp_mid"].is_null());
  EXPECT_TRUE(ice2["sdp_mline_index"].is_null());

  // The answer carries the ping's own stamp, on the fast path and the full one.
  send(v, {{"type", "ping"}, {"timestamp_ms", 1234}});
  EXPECT_EQ(v.peer->pop(), (json{{"type", "pong"}, {"timestamp_ms", 1234}}));
  send_raw(v, "{\"type\":\"ping\",\"timestamp_ms\":5,\"note\":\"\u00e9\"}");
  EXPECT_EQ(v.peer->pop(), (json{{"type", "pong"}, {"timestamp_ms", 5}}));
  send(v, {{"type", "ping"}});
  EXPECT_EQ(v.peer->pop(), (json{{"type", "pong"}}));
  EXPECT_EQ(v.peer->pending(), 0u);

  send(v, {{"type", "disconnect"}, {"session_id", sid}, {"reason", "User disconnected"}});
  json pd = h.peer->pop();
  EXPECT_EQ(pd["type"], "peer_disconnected");
  EXPECT_EQ(pd["reason"], "User disconnected");
  EXPECT_EQ(v.peer->pending(), 0u);
  EXPECT_EQ(hub_.session_count(), 0u);

  send(h, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "late"}});
  expect_error(h, "unknown_session");
  EXPECT_EQ(v.peer->pending(), 0u);
}

TEST_F(HubTest, RelayAfterSessionEndsIsRefusedEvenAfterEarlierRelays) {
  // Relays remember the last session's peer; every way a session ends must forget it.
  Desk v = join(), h = join();
  std::string sid = establish(v, h);
  json ice = {{"type", "ice_candidate"},
              {"session_id", sid},
              {"candidate", "c"},
              {"sdp_mid", "0"},
              {"sdp_mline_index", 0}};
  for (int i = 0; i < 3; ++i) {
    send(v, ice);
    EXPECT_EQ(h.peer->pop()["candidate"], "c");
  }
  send(h, {{"type", "disconnect"}, {"session_id", sid}});
  EXPECT_EQ(v.peer->pop()["type"], "peer_disconnected");
  send(v, ice);
  expect_error(v, "unknown_session");
  EXPECT_EQ(h.peer->pending(), 0u);

  // A new session between the same two: relays reach the peer again, then the peer drops.
  std::string sid2 = establish(v, h);
  ice["session_id"] = sid2;
  send(v, ice);
  EXPECT_EQ(h.peer->pop()["session_id"], sid2);
  hub_.detach(*h.client);
  EXPECT_EQ(v.peer->pop()["type"], "peer_disconnected");
  send(v, ice);
  expect_error(v, "unknown_session");

  // The old session id stays dead too.
  ice["session_id"] = sid;
  send(v, ice);
  expect_error(v, "unknown_session");
}

TEST_F(HubTest, DisconnectWithoutReasonOmitsIt) {
  Desk v = join(), h = join();
  std::string sid = establish(v, h);
  send(h, {{"type", "disconnect"}, {"session_id", sid}});
  json pd = v.peer->pop();
  EXPECT_EQ(pd["type"], "peer_disconnected");
  EXPECT_FALSE(pd.contains("reason"));
}

TEST_F(HubTest, DeclineRelaysReason) {
  Desk v = join(), h = join();
  std::string sid = request(v, h);
  send(h, {{"type", "connect_response"},
           {"session_id", sid},
           {"accepted", false},
           {"permissions", {{"allow_control", false}}},
           {"reason", "Declined by host"}});
  json r = v.peer->pop();
  EXPECT_EQ(r["type"], "session_rejected");
  EXPECT_EQ(r["reason"], "Declined by host");
  EXPECT_EQ(r["message"], "Declined by host");
  EXPECT_EQ(h.peer->pending(), 0u);
  EXPECT_EQ(hub_.session_count(), 0u);

  // The request has ended: the viewer may ask again; a decline without reason still carries one.
  sid = request(v, h);
  send(h, {{"type", "connect_response"}, {"session_id", sid}, {"accepted", false}});
  r = v.peer->pop();
  EXPECT_EQ(r["type"], "session_rejected");
  EXPECT_EQ(r["reason"], "Declined by host");

  // A custom reason is relayed as given.
  sid = request(v, h);
  send(h, {{"type", "connect_response"}, {"session_id", sid}, {"accepted", false}, {"reason", "Not now"}});
  EXPECT_EQ(v.peer->pop()["reason"], "Not now");
}

TEST_F(HubTest, RequestsThatCannotBeServedEnd) {
  Desk v = join(), h = join();
  send(v, {{"type", "connect_request"}, {"target_id", "000000001"}, {"view_only", false}});
  expect_rejected(v, "unknown_target");
  send(v, {{"type", "connect_request"}, {"target_id", v.id}, {"view_only", false}});
  expect_rejected(v, "self");
  send(v, {{"type", "connect_request"}, {"target_id", "12345"}});
  expect_rejected(v, "invalid_target");
  send(v, {{"type", "connect_request"}, {"target_id", 123456789}});
  expect_rejected(v, "invalid_target");
  EXPECT_EQ(h.peer->pending(), 0u);

  request(v, h);
  send(v, {{"type", "connect_request"}, {"target_id", h.id}});
  expect_error(v, "request_pending");
  EXPECT_EQ(h.peer->pending(), 0u);
}

TEST_F(HubTest, ConnectRequestRateLimited) {
  Hub hub;  // default: 5 requests per 10 s
  Desk v = join(hub);
  auto t0 = Clock::now();
  for (int i = 0; i < 5; ++i) {
    hub.handle(*v.client, R"({"type":"connect_request","target_id":"000000001"})", t0);
    expect_rejected(v, "unknown_target");
  }
  hub.handle(*v.client, R"({"type":"connect_request","target_id":"000000001"})", t0);
  expect_error(v, "rate_limited");
  hub.handle(*v.client, R"({"type":"connect_request","target_id":"000000001"})",
             t0 + std::chrono::seconds(3));
  expect_rejected(v, "unknown_target");
}

TEST(HubLimits, MessageRateLimited) {
  HubConfig cfg;
  cfg.log_refusals = false;
  cfg.msg_rate = 10;
  cfg.msg_burst = 5;
  Hub hub(cfg);
  auto p = std::make_shared<FakePeer>();
  auto c = hub.attach(p);
  p->pop();
  auto t0 = Clock::now();
  for (int i = 0; i < 5; ++i) {
    hub.handle(*c, R"({"type":"ping","timestamp_ms":1})", t0);
    EXPECT_EQ(p->pop()["type"], "pong");
  }
  hub.handle(*c, R"({"type":"ping","timestamp_ms":1})", t0);
  json e = p->pop();
  EXPECT_EQ(e["type"], "error");
  EXPECT_EQ(e["code"], "rate_limited");
  // Tokens come back with time.
  hub.handle(*c, R"({"type":"ping","timestamp_ms":1})", t0 + std::chrono::milliseconds(200));
  EXPECT_EQ(p->pop()["type"], "pong");
  EXPECT_EQ(p->pending(), 0u);
}

TEST_F(HubTest, HijackAttemptsAreRefused) {
  Desk v = join(), h = join(), x = join();
  std::string sid = request(v, h);

  // A third desk answers someone else's request.
  send(x, {{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  expect_error(x, "not_host");
  // The viewer cannot accept its own request either.
  send(v, {{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  expect_error(v, "not_host");
  EXPECT_EQ(h.peer->pending(), 0u);
  EXPECT_EQ(v.peer->pending(), 0u);

  // Relaying before the host accepted.
  send(h, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "x"}});
  expect_error(h, "not_established");
  EXPECT_EQ(v.peer->pending(), 0u);

  send(h, {{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  h.peer->pop();
  v.peer->pop();
  // Answering again.
  send(h, {{"type", "connect_response"}, {"session_id", sid}, {"accepted", false}});
  expect_error(h, "not_pending");
  EXPECT_EQ(v.peer->pending(), 0u);

  // The outsider relays into the session, and tries to end it.
  for (const char* t : {"sdp_offer", "sdp_answer"}) {
    send(x, {{"type", t}, {"session_id", sid}, {"sdp", "evil"}});
    expect_error(x, "not_in_session");
  }
  send(x, {{"type", "ice_candidate"},
           {"session_id", sid},
           {"candidate", "evil"},
           {"sdp_mid", "0"},
           {"sdp_mline_index", 0}});
  expect_error(x, "not_in_session");
  send(x, {{"type", "disconnect"}, {"session_id", sid}, {"reason", "evil"}});
  expect_error(x, "not_in_session");
  EXPECT_EQ(v.peer->pending(), 0u);
  EXPECT_EQ(h.peer->pending(), 0u);
  EXPECT_EQ(hub_.session_count(), 1u);

  // Unknown session ids.
  send(x, {{"type", "sdp_offer"}, {"session_id", "00000000000000000000000000000000"}, {"sdp", "x"}});
  expect_error(x, "unknown_session");
  send(x, {{"type", "connect_response"}, {"session_id", "nope"}, {"accepted", true}});
  expect_error(x, "unknown_session");
}

TEST_F(HubTest, MalformedMessages) {
  Desk d = join();
  send_raw(d, "not json");
  expect_error(d, "bad_json");
  send_raw(d, "[1,2,3]");
  expect_error(d, "bad_message");
  send_raw(d, "\"text\"");
  expect_error(d, "bad_message");
  send_raw(d, R"({"no_type":1})");
  expect_error(d, "bad_message");
  send_raw(d, R"({"type":42})");
  expect_error(d, "bad_message");
  send_raw(d, R"({"type":"launch_missiles"})");
  expect_error(d, "unknown_type");
  send_raw(d, "");
  expect_error(d, "bad_json");
  send_raw(d, std::string(60000, '['));
  expect_error(d, "bad_json");
  std::string deep = std::string(30000, '[') + std::string(30000, ']');
  send_raw(d, deep);
  expect_error(d, "bad_message");
  send_raw(d, "{\"type\":\"connect_request\",\"target_id\":\"\xff\xfe\"}");
  expect_error(d, "bad_json");
  send_raw(d, R"({"type":"sdp_offer","session_id":"x"})");
  expect_error(d, "bad_message");
  send_raw(d, R"({"type":"sdp_offer","session_id":5,"sdp":"x"})");
  expect_error(d, "bad_message");
  send_raw(d, R"({"type":"ice_candidate","session_id":"x","candidate":7})");
  expect_error(d, "bad_message");
  send_raw(d, R"({"type":"connect_response","session_id":"x","accepted":"yes"})");
  expect_error(d, "bad_message");
  send_raw(d, R"({"type":"disconnect"})");
  expect_error(d, "bad_message");
  hub_.handle_binary(*d.client);
  expect_error(d, "bad_frame");
  EXPECT_EQ(d.peer->pending(), 0u);
}

TEST_F(HubTest, DroppedViewerEndsEstablishedSession) {
  Desk v = join(), h = join();
  std::string sid = establish(v, h);
  std::string vid = v.id;
  hub_.detach(*v.client);
  json pd = h.peer->pop();
  EXPECT_EQ(pd["type"], "peer_disconnected");
  EXPECT_EQ(pd["session_id"], sid);
  EXPECT_TRUE(pd["reason"].is_string());
  EXPECT_EQ(hub_.session_count(), 0u);
  EXPECT_FALSE(hub_.is_connected(vid));
  hub_.detach(*v.client);  // idempotent
  EXPECT_EQ(h.peer->pending(), 0u);
  // The host is free for a new session.
  Desk v2 = join();
  establish(v2, h);
}

TEST_F(HubTest, DroppedViewerClosesHostDialog) {
  Desk v = join(), h = join();
  request(v, h);
  hub_.detach(*v.client);
  EXPECT_EQ(h.peer->pop()["type"], "peer_disconnected");
  EXPECT_EQ(hub_.session_count(), 0u);
}

TEST_F(HubTest, DroppedHostEndsViewerWait) {
  Desk v = join(), h = join();
  request(v, h);
  hub_.detach(*h.client);
  EXPECT_EQ(v.peer->pop()["type"], "peer_disconnected");
  // The request has ended; a new one may be sent.
  Desk h2 = join();
  request(v, h2);
}

TEST_F(HubTest, BusyHostAndSupersededRequest) {
  Desk v1 = join(), v2 = join(), h = join(), v3 = join();
  std::string s1 = request(v1, h);
  std::string s2 = request(v2, h);  // replaces the first, as the host's dialog does
  expect_rejected(v1, "superseded");
  send(h, {{"type", "connect_response"}, {"session_id", s1}, {"accepted", true}});
  expect_error(h, "unknown_session");
  send(h, {{"type", "connect_response"}, {"session_id", s2}, {"accepted", true}});
  EXPECT_EQ(h.peer->pop()["type"], "session_established");
  EXPECT_EQ(v2.peer->pop()["type"], "session_established");
  send(v3, {{"type", "connect_request"}, {"target_id", h.id}});
  expect_rejected(v3, "busy");
  send(v2, {{"type", "connect_request"}, {"target_id", v3.id}});
  expect_rejected(v2, "already_in_session");
  EXPECT_EQ(h.peer->pending(), 0u);
  EXPECT_EQ(v1.peer->pending(), 0u);
}

TEST_F(HubTest, AcceptFailsWhenAPartyEnteredAnotherSession) {
  // V asks H and waits. Then either V accepts a request from X, or H's own
  // request to X is accepted. When H finally accepts V, one of them is in a
  // session already: the accept fails with `busy` and V's request ends.
  for (bool viewer_busy : {true, false}) {
    SCOPED_TRACE(viewer_busy ? "the viewer accepted another request" : "the host's own request was accepted");
    Desk v = join(), h = join(), x = join();
    std::string pending = request(v, h);
    std::string other = viewer_busy ? establish(x, v) : establish(h, x);
    send(h, {{"type", "connect_response"}, {"session_id", pending}, {"accepted", true}});
    expect_error(h, "busy");
    json ended = v.peer->pop();
    EXPECT_EQ(ended["type"], "session_rejected") << ended;
    EXPECT_EQ(ended["session_id"], pending);
    EXPECT_EQ(ended["reason"], "busy");
    EXPECT_EQ(x.peer->pending(), 0u);
    EXPECT_EQ(h.peer->pending(), 0u);
    EXPECT_EQ(v.peer->pending(), 0u);

    // The failed session is gone for both; the other one carries on.
    send(h, {{"type", "sdp_offer"}, {"session_id", pending}, {"sdp", "x"}});
    expect_error(h, "unknown_session");
    send(v, {{"type", "sdp_offer"}, {"session_id", pending}, {"sdp", "x"}});
    expect_error(v, "unknown_session");
    Desk& busy = viewer_busy ? v : h;
    send(x, {{"type", "sdp_offer"}, {"session_id", other}, {"sdp", "still here"}});
    EXPECT_EQ(busy.peer->pop()["sdp"], "still here");
    send(busy, {{"type", "disconnect"}, {"session_id", other}});
    EXPECT_EQ(x.peer->pop()["type"], "peer_disconnected");
    EXPECT_EQ(hub_.session_count(), 0u);

    // V's request has ended: it may ask again.
    request(v, h);
    hub_.detach(*v.client);
    hub_.detach(*h.client);
    hub_.detach(*x.client);
    h.peer->pop();
  }
}

TEST_F(HubTest, PermissionsAreNormalised) {
  Desk v = join(), h = join();
  std::string sid = request(v, h);
  send(h, {{"type", "connect_response"},
           {"session_id", sid},
           {"accepted", true},
           {"permissions", {{"allow_control", "yes"}, {"allow_audio", true}, {"evil", true}}}});
  json e = v.peer->pop();
  json want = {{"allow_control", false},
               {"allow_clipboard", false},
               {"allow_file_transfer", false},
               {"allow_audio", true}};
  EXPECT_EQ(e["permissions"], want);
  EXPECT_EQ(h.peer->pop()["permissions"], want);
}

TEST_F(HubTest, LongReasonIsTruncated) {
  Desk v = join(), h = join();
  std::string sid = establish(v, h);
  send(v, {{"type", "disconnect"}, {"session_id", sid}, {"reason", std::string(5000, 'r')}});
  EXPECT_LE(h.peer->pop()["reason"].get<std::string>().size(), 256u);
}

// Between leaving the hub and its close, a stopping server still reads what a
// desk sends: a request must be answered, or its viewer would wait forever.
TEST(HubDeparture, RequestsSentAfterDepartureAreRejected) {
  struct Case {
    const char* frame;
    bool rejected;
  };
  const Case cases[] = {
      {R"({"type":"connect_request","target_id":"123456789","view_only":false})", true},
      {R"({"t\u0079pe":"connect_request","target_id":"123456789"})", true},  // past the fast scanner
      {R"({"type":"ping","timestamp_ms":1})", false},
      {R"({"type":"sdp_offer","session_id":"x","sdp":"connect_request"})", false},
      {"connect_request", false},
  };
  for (const auto& c : cases) {
    Text answer = Hub::answer_after_departure(c.frame);
    ASSERT_EQ(answer != nullptr, c.rejected) << c.frame;
    if (!answer) continue;
    json j = json::parse(*answer);
    EXPECT_EQ(j["type"], "session_rejected") << c.frame;
    EXPECT_EQ(j["reason"], "server_restarting") << c.frame;
    EXPECT_TRUE(j["message"].is_string()) << c.frame;
  }
}

TEST_F(HubTest, ShutdownStopsDeliveries) {
  Desk v = join(), h = join();
  hub_.shutdown();
  send(v, {{"type", "connect_request"}, {"target_id", h.id}});
  EXPECT_EQ(h.peer->pending(), 0u);
  EXPECT_EQ(v.peer->pending(), 0u);
}

TEST(HubConcurrency, ParallelRelays) {
  HubConfig cfg;
  cfg.log_refusals = false;
  cfg.msg_rate = 0;
  Hub hub(cfg);
  constexpr int kPairs = 4, kMsgs = 2000;
  struct Pair {
    std::shared_ptr<FakePeer> pv, ph;
    std::shared_ptr<Client> cv, ch;
    std::string sid;
  };
  std::vector<Pair> pairs(kPairs);
  for (auto& p : pairs) {
    p.pv = std::make_shared<FakePeer>();
    p.ph = std::make_shared<FakePeer>();
    p.cv = hub.attach(p.pv);
    p.ch = hub.attach(p.ph);
    p.pv->pop();
    p.ph->pop();
    hub.handle(*p.cv, json{{"type", "connect_request"}, {"target_id", p.ch->desk_id()}}.dump());
    p.sid = p.ph->pop()["session_id"];
    hub.handle(*p.ch, json{{"type", "connect_response"}, {"session_id", p.sid}, {"accepted", true}}.dump());
    p.pv->pop();
    p.ph->pop();
  }
  std::vector<std::thread> threads;
  for (auto& p : pairs) {
    threads.emplace_back([&hub, &p] {
      std::string m = json{
          {"type", "ice_candidate"},
          {"session_id", p.sid},
          {"candidate", "c"},
          {"sdp_mid", "0"},
          {"sdp_mline_index",
           0}}.dump();
      for (int i = 0; i < kMsgs; ++i) hub.handle(*p.cv, m);
    });
    threads.emplace_back([&hub, &p] {
      std::string m = json{{"type", "sdp_answer"}, {"session_id", p.sid}, {"sdp", "a"}}.dump();
      for (int i = 0; i < kMsgs; ++i) hub.handle(*p.ch, m);
    });
  }
  for (auto& t : threads) t.join();
  for (auto& p : pairs) {
    EXPECT_EQ(p.ph->pending(), static_cast<std::size_t>(kMsgs));
    EXPECT_EQ(p.pv->pending(), static_cast<std::size_t>(kMsgs));
  }
}

}  // namespace

// ------------------------------------------------------------------ resume

namespace {

json resume_message(const std::string& desk, const std::string& token, const std::string& sid) {
  json j{{"type", "resume"}, {"device_id", desk}, {"resume_token", token}};
  if (!sid.empty()) j["session_id"] = sid;
  return j;
}

}  // namespace

TEST_F(HubTest, DroppedDeskResumesWithItsSessionAndWhatWasHeldForIt) {
  Desk v = join(), h = join();
  ASSERT_EQ(h.resume_token.size(), 32u);
  std::string sid = establish(v, h);
  // A relay first, so the viewer's route to the host is cached when the host drops.
  send(v, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "first"}});
  EXPECT_EQ(h.peer->pop()["sdp"], "first");

  hub_.detach(*h.client, /*resumable=*/true);
  EXPECT_EQ(v.peer->pending(), 0u);
  EXPECT_EQ(hub_.session_count(), 1u);
  EXPECT_TRUE(hub_.is_connected(h.id));
  // A newer offer replaces the older one and its candidate, not what came after it.
  send(v, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "older"}});
  send(v, {{"type", "ice_candidate"},
           {"session_id", sid},
           {"candidate", "old"},
           {"sdp_mid", "0"},
           {"sdp_mline_index", 0}});
  send(v, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "while away"}});
  send(v, {{"type", "ice_candidate"},
           {"session_id", sid},
           {"candidate", "c"},
           {"sdp_mid", "0"},
           {"sdp_mline_index", 0}});
  EXPECT_EQ(h.peer->pending(), 0u);

  Desk back = join();
  send(back, resume_message(h.id, h.resume_token, sid));
  json registered = back.peer->pop();
  EXPECT_EQ(registered["type"], "registered");
  EXPECT_EQ(registered["device_id"], h.id);
  EXPECT_EQ(registered["resume_token"], h.resume_token);
  // The old socket delivered the connect_response and nothing more.
  EXPECT_EQ(registered["received"], 1);
  EXPECT_EQ(back.peer->pop()["sdp"], "while away");
  EXPECT_EQ(back.peer->pop()["candidate"], "c");
  EXPECT_EQ(back.peer->pending(), 0u);
  EXPECT_FALSE(hub_.is_connected(back.id));  // the fresh Desk ID is free again

  // The session goes on between the viewer and the resumed connection, both ways.
  send(v, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "after"}});
  EXPECT_EQ(back.peer->pop()["sdp"], "after");
  send(back, {{"type", "sdp_answer"}, {"session_id", sid}, {"sdp", "answer"}});
  EXPECT_EQ(v.peer->pop()["sdp"], "answer");
  send(v, {{"type", "disconnect"}, {"session_id", sid}, {"reason", "User disconnected"}});
  EXPECT_EQ(back.peer->pop()["reason"], "User disconnected");
  EXPECT_EQ(hub_.session_count(), 0u);
}

TEST_F(HubTest, AnEndHeldForAParkedDeskIsToldOnce) {
  Desk v = join(), h = join();
  std::string sid = establish(v, h);
  hub_.detach(*h.client, /*resumable=*/true);
  send(v, {{"type", "disconnect"}, {"session_id", sid}, {"reason", "User disconnected"}});
  Desk back = join();
  send(back, resume_message(h.id, h.resume_token, sid));
  EXPECT_EQ(back.peer->pop()["type"], "registered");
  json pd = back.peer->pop();
  EXPECT_EQ(pd["type"], "peer_disconnected");
  EXPECT_EQ(pd["session_id"], sid);
  EXPECT_EQ(pd["reason"], "User disconnected");
  EXPECT_EQ(back.peer->pending(), 0u);
}

TEST_F(HubTest, ResumeSettlesAnEndLostInADeadSocket) {
  // The server has not noticed the host's socket is dead: the end goes into it.
  Desk v = join(), h = join();
  std::string sid = establish(v, h);
  send(v, {{"type", "disconnect"}, {"session_id", sid}, {"reason", "User disconnected"}});
  EXPECT_EQ(h.peer->pop()["type"], "peer_disconnected");  // never read by the client

  send(h, {{"type", "ping"}, {"timestamp_ms", 1}});
  h.peer->pop();
  Desk back = join();
  send(back, resume_message(h.id, h.resume_token, sid));
  json registered = back.peer->pop();
  EXPECT_EQ(registered["device_id"], h.id);
  EXPECT_EQ(registered["received"], 2);
  json pd = back.peer->pop();
  EXPECT_EQ(pd["type"], "peer_disconnected");
  EXPECT_EQ(pd["session_id"], sid);
  EXPECT_EQ(pd["reason"], "User disconnected");

  // The dead socket's own end, when the server finally sees it, ends nothing.
  hub_.detach(*h.client, /*resumable=*/true);
  hub_.detach(*h.client);
  EXPECT_TRUE(hub_.is_connected(h.id));
  send(v, {{"type", "connect_request"}, {"target_id", h.id}, {"view_only", false}});
  EXPECT_EQ(back.peer->pop()["type"], "incoming_connection");
  EXPECT_EQ(h.peer->pending(), 0u);
}

TEST_F(HubTest, ResumeWithoutAnEndedSessionTellsNothingMore) {
  // A session that is still running, or none at all, is not settled.
  Desk v = join(), h = join();
  std::string sid = establish(v, h);
  hub_.detach(*h.client, /*resumable=*/true);
  Desk back = join();
  send(back, resume_message(h.id, h.resume_token, sid));
  EXPECT_EQ(back.peer->pop()["type"], "registered");
  EXPECT_EQ(back.peer->pending(), 0u);

  Desk idle = join();
  hub_.detach(*idle.client, /*resumable=*/true);
  Desk idle_back = join();
  send(idle_back, resume_message(idle.id, idle.resume_token, ""));
  json first = idle_back.peer->pop();
  EXPECT_EQ(first["device_id"], idle.id);
  EXPECT_EQ(first["received"], 0);
  EXPECT_EQ(idle_back.peer->pending(), 0u);
  // Counted over the desk's sockets, without the resumes: one ping on the second.
  send(idle_back, {{"type", "ping"}});
  idle_back.peer->pop();
  hub_.detach(*idle_back.client, /*resumable=*/true);
  Desk idle_again = join();
  send(idle_again, resume_message(idle.id, idle.resume_token, ""));
  EXPECT_EQ(idle_again.peer->pop()["received"], 1);
}

TEST_F(HubTest, ResumeIsRefusedUnlessItNamesALiveDeskWithItsToken) {
  struct Case {
    const char* name;
    std::function<json(const Desk& gone, const Desk& fresh)> message;
  };
  const Case cases[] = {
      {"wrong token",
       [](const Desk& gone, const Desk&) {
         std::string token = gone.resume_token;
         token[0] = token[0] == '0' ? '1' : '0';
         return resume_message(gone.id, token, "");
       }},
      {"empty token", [](const Desk& gone, const Desk&) { return resume_message(gone.id, "", ""); }},
      {"unknown desk",
       [](const Desk& gone, const Desk&) {
         return resume_message(gone.id == "123456789" ? "987654321" : "123456789", gone.resume_token, "");
       }},
      {"own desk",
       [](const Desk&, const Desk& fresh) { return resume_message(fresh.id, fresh.resume_token, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desk v = join(), gone = join();
    std::string sid = establish(v, gone);
    hub_.detach(*gone.client, /*resumable=*/true);
    Desk fresh = join();
    send(fresh, c.message(gone, fresh));
    json answer = fresh.peer->pop();
    EXPECT_EQ(answer["type"], "registered");
    EXPECT_EQ(answer["device_id"], fresh.id);
    EXPECT_FALSE(answer.contains("received"));
    EXPECT_EQ(fresh.peer->pending(), 0u);
    EXPECT_EQ(hub_.session_count(), 1u);  // still parked for the right client
    hub_.detach(*gone.client);
    EXPECT_EQ(v.peer->pop()["type"], "peer_disconnected");
  }
}

TEST_F(HubTest, AConnectionInASessionCannotBecomeAnotherDesk) {
  Desk v = join(), h = join(), gone = join();
  establish(v, h);
  hub_.detach(*gone.client, /*resumable=*/true);
  send(v, resume_message(gone.id, gone.resume_token, ""));
  EXPECT_EQ(v.peer->pop()["device_id"], v.id);
}

TEST(HubResume, AParkedDeskEndsWhenTheGracePeriodIsOver) {
  HubConfig cfg;
  cfg.log_refusals = false;
  cfg.resume_grace_s = 30;
  Hub hub(cfg);
  auto vp = std::make_shared<FakePeer>(), hp = std::make_shared<FakePeer>();
  auto v = hub.attach(vp), h = hub.attach(hp);
  vp->pop();
  hp->pop();
  hub.handle(*v, json{{"type", "connect_request"}, {"target_id", h->desk_id()}, {"view_only", false}}.dump());
  const std::string sid = hp->pop()["session_id"];
  hub.handle(*h, json{{"type", "connect_response"},
                      {"session_id", sid},
                      {"accepted", true},
                      {"permissions", json::object()}}
                     .dump());
  vp->pop();
  hp->pop();

  const auto t0 = Clock::now();
  hub.detach(*h, /*resumable=*/true, t0);
  hub.expire_parked(t0 + std::chrono::seconds(29));
  EXPECT_EQ(vp->pending(), 0u);
  EXPECT_EQ(hub.session_count(), 1u);
  hub.expire_parked(t0 + std::chrono::seconds(31));
  json pd = vp->pop();
  EXPECT_EQ(pd["type"], "peer_disconnected");
  EXPECT_EQ(pd["reason"], "Peer connection lost");
  EXPECT_EQ(hub.session_count(), 0u);
  EXPECT_FALSE(hub.is_connected(h->desk_id()));

  // Too late: the Desk ID is gone, and the new connection keeps its own.
  auto late = std::make_shared<FakePeer>();
  auto n = hub.attach(late);
  const std::string fresh = late->pop()["device_id"];
  hub.handle(*n,
             json{{"type", "resume"}, {"device_id", h->desk_id()}, {"resume_token", "x"}, {"session_id", sid}}
                 .dump());
  EXPECT_EQ(late->pop()["device_id"], fresh);
}

TEST(HubResume, WithoutAGracePeriodADropEndsAtOnce) {
  HubConfig cfg;
  cfg.log_refusals = false;
  cfg.resume_grace_s = 0;
  Hub hub(cfg);
  auto p = std::make_shared<FakePeer>();
  auto c = hub.attach(p);
  hub.detach(*c, /*resumable=*/true);
  EXPECT_EQ(hub.client_count(), 0u);
}

TEST(HubResume, HoldsAtMostTheConfiguredNumberOfFrames) {
  HubConfig cfg;
  cfg.log_refusals = false;
  cfg.max_held = 3;
  cfg.msg_rate = 0;
  Hub hub(cfg);
  auto vp = std::make_shared<FakePeer>(), hp = std::make_shared<FakePeer>();
  auto v = hub.attach(vp), h = hub.attach(hp);
  vp->pop();
  const json reg = hp->pop();
  hub.handle(*v, json{{"type", "connect_request"}, {"target_id", h->desk_id()}, {"view_only", false}}.dump());
  const std::string sid = hp->pop()["session_id"];
  hub.handle(*h, json{{"type", "connect_response"},
                      {"session_id", sid},
                      {"accepted", true},
                      {"permissions", json::object()}}
                     .dump());
  vp->pop();
  hp->pop();
  hub.detach(*h, /*resumable=*/true);
  for (int i = 0; i < 10; ++i)
    hub.handle(*v, json{{"type", "ice_candidate"},
                        {"session_id", sid},
                        {"candidate", std::to_string(i)},
                        {"sdp_mid", "0"},
                        {"sdp_mline_index", 0}}
                       .dump());
  auto np = std::make_shared<FakePeer>();
  auto n = hub.attach(np);
  np->pop();
  hub.handle(*n,
             json{{"type", "resume"}, {"device_id", reg["device_id"]}, {"resume_token", reg["resume_token"]}}
                 .dump());
  EXPECT_EQ(np->pop()["type"], "registered");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(np->pop()["candidate"], std::to_string(i));
  EXPECT_EQ(np->pending(), 0u);
}

TEST_F(HubTest, RelaysFollowADeskAcrossResumesOnSocketsThatDiedUnnoticed) {
  Desk v = join(), h = join();
  std::string sid = establish(v, h);
  Desk* current = &h;
  std::vector<Desk> sockets;
  sockets.reserve(3);
  for (int round = 0; round < 3; ++round) {
    send(v, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "before " + std::to_string(round)}});
    EXPECT_EQ(current->peer->pop()["sdp"], "before " + std::to_string(round));
    sockets.push_back(join());
    Desk& next = sockets.back();
    send(next, resume_message(h.id, h.resume_token, sid));
    EXPECT_EQ(next.peer->pop()["device_id"], h.id);
    // The old socket ends long after, as a server sees a dead one.
    if (round > 0) hub_.detach(*current->client, /*resumable=*/true);
    current = &next;
    send(v, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "after " + std::to_string(round)}});
    EXPECT_EQ(current->peer->pop()["sdp"], "after " + std::to_string(round)) << "round " << round;
    send(*current, {{"type", "sdp_answer"}, {"session_id", sid}, {"sdp", "answer"}});
    EXPECT_EQ(v.peer->pop()["sdp"], "answer") << "round " << round;
  }
}
