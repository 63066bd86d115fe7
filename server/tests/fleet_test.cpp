// Two real mirrant-signal processes sharing one real redis-server: a host on
// server A and a viewer on server B go through request, decline, accept,
// SDP/ICE relay and disconnect; the sender checks hold across the servers;
// Desk IDs are claimed and released in Redis; a killed server's peers hear
// "Peer connection lost" and its Desk IDs become free after the TTL; a lost
// Redis leaves each server serving its own desks.
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "redis_process.hpp"
#include "test_client.hpp"

using namespace testutil;
using mirrant::RedisReply;

namespace {

constexpr int kTtl = 2;  // seconds: Desk ID claims, heartbeats, session records

std::unique_ptr<WsClient> join(std::uint16_t port) {
  auto c = std::make_unique<WsClient>(port);
  json r = c->expect("registered");
  EXPECT_TRUE(r.is_object()) << c->last_unexpected();
  if (r.is_object()) c->desk_id = r["device_id"];
  return c;
}

bool is_error(const std::optional<json>& j, const std::string& code) {
  return j && j->is_object() && (*j)["type"] == "error" && (*j)["code"] == code &&
         (*j)["message"].is_string();
}

std::unique_ptr<ServerProcess> start_server(const RedisProcess& redis) {
  return std::make_unique<ServerProcess>(std::vector<std::string>{
      "--listen", "127.0.0.1:0", "--threads", "2", "--redis", redis.url(), "--redis-ttl",
      std::to_string(kTtl), "--turn-uris", "turn:127.0.0.1:3478", "--turn-secret", "fleet-test-secret"});
}

// Viewer asks, host accepts; returns the session id.
std::string establish(WsClient& viewer, WsClient& host) {
  viewer.send({{"type", "connect_request"}, {"target_id", host.desk_id}, {"view_only", false}});
  json in = host.expect("incoming_connection");
  EXPECT_TRUE(in.is_object()) << host.last_unexpected();
  if (!in.is_object()) return "";
  std::string sid = in["session_id"];
  host.send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
  EXPECT_TRUE(host.expect("session_established").is_object()) << host.last_unexpected();
  EXPECT_TRUE(viewer.expect("session_established").is_object()) << viewer.last_unexpected();
  return sid;
}

class Fleet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(redis_.ready()) << redis_.output();
    a_ = start_server(redis_);
    b_ = start_server(redis_);
    ASSERT_NE(a_->port(), 0) << a_->first_line();
    ASSERT_NE(b_->port(), 0) << b_->first_line();
  }
  void TearDown() override {
    for (auto* server : {a_.get(), b_.get()}) {
      if (server && server->running()) {
        EXPECT_EQ(server->stop(SIGTERM), 0);
      }
    }
  }
  RedisProcess redis_;
  std::unique_ptr<ServerProcess> a_, b_;
};

}  // namespace

TEST_F(Fleet, CrossServerJourneyWithHijackAttempts) {
  auto host = join(a_->port());
  auto viewer = join(b_->port());
  auto intruder_a = join(a_->port());
  auto intruder_b = join(b_->port());
  RedisCli cli(redis_.port());

  // Request, then decline.
  viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}, {"view_only", true}});
  json in = host->expect("incoming_connection");
  ASSERT_TRUE(in.is_object()) << host->last_unexpected();
  EXPECT_EQ(in["from_id"], viewer->desk_id);
  EXPECT_EQ(in["view_only"], true);
  std::string sid = in["session_id"];
  // Only the named host answers, whichever server the answer comes to.
  for (WsClient* intruder : {intruder_a.get(), intruder_b.get()}) {
    intruder->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
    EXPECT_TRUE(is_error(intruder->recv(), "not_host")) << intruder->last_unexpected();
  }
  host->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", false}, {"reason", "Not now"}});
  json rej = viewer->expect("session_rejected");
  ASSERT_TRUE(rej.is_object()) << viewer->last_unexpected();
  EXPECT_EQ(rej["reason"], "Not now");
  EXPECT_EQ(rej["message"], "Not now");

  // Request again, accept.
  viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}, {"view_only", false}});
  in = host->expect("incoming_connection");
  ASSERT_TRUE(in.is_object()) << host->last_unexpected();
  sid = in["session_id"];
  json perms = {{"allow_control", true},
                {"allow_clipboard", false},
                {"allow_file_transfer", true},
                {"allow_audio", false}};
  host->send({{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}, {"permissions", perms}});
  json eh = host->expect("session_established");
  json ev = viewer->expect("session_established");
  ASSERT_TRUE(eh.is_object() && ev.is_object()) << viewer->last_unexpected();
  EXPECT_EQ(eh["role"], "host");
  EXPECT_EQ(eh["peer_id"], viewer->desk_id);
  EXPECT_EQ(ev["role"], "viewer");
  EXPECT_EQ(ev["peer_id"], host->desk_id);
  EXPECT_EQ(ev["session_id"], sid);
  EXPECT_EQ(ev["permissions"], perms);

  // Both servers' ids are in the session's record.
  RedisReply record = cli.run({"HGETALL", "session:" + sid});
  ASSERT_EQ(record.type, RedisReply::Type::array);
  std::map<std::string, std::string> fields;
  for (std::size_t i = 0; i + 1 < record.elements.size(); i += 2)
    fields[record.elements[i].str] = record.elements[i + 1].str;
  EXPECT_EQ(fields["viewer"], viewer->desk_id);
  EXPECT_EQ(fields["host"], host->desk_id);
  EXPECT_EQ(fields["state"], "established");
  EXPECT_FALSE(fields["viewer_server"].empty());
  EXPECT_FALSE(fields["host_server"].empty());
  EXPECT_NE(fields["viewer_server"], fields["host_server"]);
  EXPECT_EQ(cli.run({"GET", "desk:" + host->desk_id}).str, fields["host_server"]);
  EXPECT_EQ(cli.run({"GET", "desk:" + viewer->desk_id}).str, fields["viewer_server"]);

  // Relay both ways, members unchanged.
  const std::string sdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=x:\"quoted\"\r\n";
  viewer->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", sdp}});
  json offer = host->expect("sdp_offer");
  EXPECT_EQ(offer["sdp"], sdp);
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
  viewer->send({{"type", "ice_candidate"}, {"session_id", sid}, {"candidate", "c2"}});
  json ice2 = host->expect("ice_candidate");
  EXPECT_EQ(ice2["candidate"], "c2");
  EXPECT_TRUE(ice2["sdp_mid"].is_null());

  // Outsiders on either server cannot relay into or end the session.
  for (WsClient* intruder : {intruder_a.get(), intruder_b.get()}) {
    intruder->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "evil"}});
    EXPECT_TRUE(is_error(intruder->recv(), "not_in_session")) << intruder->last_unexpected();
    intruder->send({{"type", "disconnect"}, {"session_id", sid}, {"reason", "evil"}});
    EXPECT_TRUE(is_error(intruder->recv(), "not_in_session")) << intruder->last_unexpected();
  }
  EXPECT_TRUE(host->quiet());
  EXPECT_TRUE(viewer->quiet(50ms));

  viewer->send({{"type", "disconnect"}, {"session_id", sid}, {"reason", "User disconnected"}});
  json pd = host->expect("peer_disconnected");
  ASSERT_TRUE(pd.is_object()) << host->last_unexpected();
  EXPECT_EQ(pd["reason"], "User disconnected");
  EXPECT_TRUE(viewer->quiet());
  host->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "late"}});
  EXPECT_TRUE(is_error(host->recv(), "unknown_session"));
  EXPECT_EQ(cli.run({"EXISTS", "session:" + sid}).integer, 0);
}

TEST_F(Fleet, UnknownBusyAndSupersededAcrossServers) {
  auto host = join(a_->port());
  auto local_viewer = join(a_->port());
  auto viewer = join(b_->port());
  auto late = join(a_->port());

  // Nobody holds this Desk ID anywhere.
  std::string nobody = host->desk_id == "100000001" ? "100000002" : "100000001";
  viewer->send({{"type", "connect_request"}, {"target_id", nobody}});
  json unknown = viewer->expect("session_rejected");
  ASSERT_TRUE(unknown.is_object()) << viewer->last_unexpected();
  EXPECT_EQ(unknown["reason"], "unknown_target");

  // A waiting request from server B is replaced by a newer one on server A.
  viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}});
  ASSERT_TRUE(host->expect("incoming_connection").is_object()) << host->last_unexpected();
  local_viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}});
  json newer = host->expect("incoming_connection");
  ASSERT_TRUE(newer.is_object()) << host->last_unexpected();
  json superseded = viewer->expect("session_rejected");
  ASSERT_TRUE(superseded.is_object()) << viewer->last_unexpected();
  EXPECT_EQ(superseded["reason"], "superseded");

  // Once the host is in a session, a request from the other server finds it busy.
  host->send({{"type", "connect_response"}, {"session_id", newer["session_id"]}, {"accepted", true}});
  ASSERT_TRUE(host->expect("session_established").is_object());
  ASSERT_TRUE(local_viewer->expect("session_established").is_object());
  viewer->send({{"type", "connect_request"}, {"target_id", host->desk_id}});
  json busy = viewer->expect("session_rejected");
  ASSERT_TRUE(busy.is_object()) << viewer->last_unexpected();
  EXPECT_EQ(busy["reason"], "busy");

  // A viewer in a session cannot ask a desk on another server for another one.
  late->send({{"type", "connect_request"}, {"target_id", viewer->desk_id}});
  json in = viewer->expect("incoming_connection");
  ASSERT_TRUE(in.is_object()) << viewer->last_unexpected();
  viewer->send({{"type", "connect_response"}, {"session_id", in["session_id"]}, {"accepted", true}});
  ASSERT_TRUE(late->expect("session_established").is_object()) << late->last_unexpected();
  ASSERT_TRUE(viewer->expect("session_established").is_object());
  auto other = join(a_->port());
  viewer->send({{"type", "connect_request"}, {"target_id", other->desk_id}});
  json already = viewer->expect("session_rejected");
  ASSERT_TRUE(already.is_object()) << viewer->last_unexpected();
  EXPECT_EQ(already["reason"], "already_in_session");
  EXPECT_TRUE(other->quiet());
}

TEST_F(Fleet, DeskIdsAreClaimedInRedisAndReleasedOnClose) {
  RedisCli cli(redis_.port());
  std::vector<std::unique_ptr<WsClient>> clients;
  std::set<std::string> ids;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(join((i % 2 ? a_ : b_)->port()));
    ids.insert(clients.back()->desk_id);
  }
  EXPECT_EQ(ids.size(), 10u);
  std::set<std::string> servers;
  for (const auto& c : clients) {
    RedisReply owner = cli.run({"GET", "desk:" + c->desk_id});
    ASSERT_EQ(owner.type, RedisReply::Type::string) << c->desk_id;
    servers.insert(owner.str);
    RedisReply ttl = cli.run({"TTL", "desk:" + c->desk_id});
    EXPECT_GT(ttl.integer, 0);
    EXPECT_LE(ttl.integer, kTtl);
  }
  EXPECT_EQ(servers.size(), 2u);
  // Claims outlive several TTLs while their sockets live.
  std::this_thread::sleep_for(std::chrono::seconds(kTtl * 2));
  EXPECT_EQ(cli.run({"EXISTS", "desk:" + clients[0]->desk_id}).integer, 1);
  const std::string gone = clients[0]->desk_id;
  clients[0]->close();
  bool released = false;
  for (int i = 0; i < 100 && !released; ++i) {
    released = cli.run({"EXISTS", "desk:" + gone}).integer == 0;
    if (!released) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(released);
  EXPECT_EQ(cli.run({"EXISTS", "desk:" + clients[1]->desk_id}).integer, 1);
}

TEST_F(Fleet, TurnCredentialsForADeskOnAnotherServer) {
  // Behind a load balancer the HTTP request may reach the other server.
  auto host = join(a_->port());
  auto has_turn = [&](const std::string& desk) {
    HttpResult r = http_get(b_->port(), "/api/turn/credentials?device_id=" + desk);
    EXPECT_EQ(r.status, 200);
    return r.res.body().find("\"username\":\"") != std::string::npos;
  };
  EXPECT_TRUE(has_turn(host->desk_id));
  std::string nobody = host->desk_id == "100000001" ? "100000002" : "100000001";
  EXPECT_FALSE(has_turn(nobody));
}

// The picture of a session flows peer to peer, so a session in progress
// outlives its host's server: the viewer's server forgets it without a word
// once the TTLs tell it the server is gone.
TEST_F(Fleet, KilledServerLeavesItsPeersSessionsToGoOnAndFreesItsDeskIds) {
  RedisCli cli(redis_.port());
  auto host = join(a_->port());
  auto viewer = join(b_->port());
  std::string sid = establish(*viewer, *host);
  ASSERT_FALSE(sid.empty());
  const std::string host_id = host->desk_id;

  a_->stop(SIGKILL);  // no goodbye: only the TTLs tell
  EXPECT_TRUE(viewer->quiet(std::chrono::seconds(kTtl * 2))) << viewer->last_unexpected();
  // Forgotten, not kept: a relay is refused as for any session it does not know.
  viewer->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "late"}});
  EXPECT_TRUE(is_error(viewer->recv(), "unknown_session")) << viewer->last_unexpected();
  // The viewer's server carries on: it can start a new request.
  viewer->send({{"type", "connect_request"}, {"target_id", host_id}});
  json rej = viewer->expect("session_rejected");
  ASSERT_TRUE(rej.is_object()) << viewer->last_unexpected();
  EXPECT_EQ(rej["reason"], "unknown_target");
  // The dead server's Desk ID is claimable again once its claim's TTL runs out.
  bool claimed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTtl * 2);
  while (!claimed && std::chrono::steady_clock::now() < deadline) {
    claimed = cli.run({"SET", "desk:" + host_id, "someone", "NX", "EX", "5"}).is_ok();
    if (!claimed) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(claimed);
}

// SIGTERM of one server: its Desk IDs, heartbeat and session records leave
// Redis at once; a session across the two servers goes on unannounced; a
// request waiting across them ends on the other server too.
TEST_F(Fleet, SigtermReleasesClaimsAndLeavesSessionsToGoOn) {
  RedisCli cli(redis_.port());
  auto host = join(a_->port());
  auto viewer = join(b_->port());
  std::string sid = establish(*viewer, *host);
  ASSERT_FALSE(sid.empty());
  auto asked = join(a_->port());
  auto asking = join(b_->port());
  asking->send({{"type", "connect_request"}, {"target_id", asked->desk_id}});
  std::string waiting = asked->expect("incoming_connection")["session_id"];
  ASSERT_FALSE(waiting.empty());
  const std::string server_a = cli.run({"GET", "desk:" + host->desk_id}).str;
  ASSERT_FALSE(server_a.empty());

  EXPECT_EQ(a_->stop(SIGTERM), 0);  // by itself, not killed after stop()'s grace
  for (const std::string& key : {"desk:" + host->desk_id, "desk:" + asked->desk_id, "server:" + server_a,
                                 "session:" + sid, "session:" + waiting})
    EXPECT_EQ(cli.run({"EXISTS", key}).integer, 0) << key;
  EXPECT_TRUE(host->wait_closed(2000ms));
  EXPECT_EQ(host->close_code(), 1001);

  json answer = asking->recv().value_or(json());
  EXPECT_TRUE(answer.is_object() &&
              (answer["type"] == "peer_disconnected" || answer["type"] == "session_rejected"))
      << (answer.is_object() ? answer.dump() : "<nothing>");
  // The viewer hears nothing, even once B has seen A's heartbeat go.
  EXPECT_TRUE(viewer->quiet(std::chrono::seconds(kTtl * 2))) << viewer->last_unexpected();
}

TEST_F(Fleet, LostRedisLeavesLocalDesksServedAndRefusesCrossServerRequests) {
  auto host_a = join(a_->port());
  auto host_b = join(b_->port());
  auto viewer_b = join(b_->port());

  redis_.kill_now();
  std::this_thread::sleep_for(300ms);
  // Across servers: a clear error, and nothing reaches the host.
  viewer_b->send({{"type", "connect_request"}, {"target_id", host_a->desk_id}});
  EXPECT_TRUE(is_error(viewer_b->recv(), "fleet_unavailable")) << viewer_b->last_unexpected();
  EXPECT_TRUE(host_a->quiet(100ms));
  // On one server: as before, and new desks still register.
  std::string sid = establish(*viewer_b, *host_b);
  ASSERT_FALSE(sid.empty());
  viewer_b->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "local"}});
  EXPECT_EQ(host_b->expect("sdp_offer")["sdp"], "local");
  auto newcomer = join(b_->port());
  EXPECT_EQ(newcomer->desk_id.size(), 9u);
  EXPECT_TRUE(a_->running());
  EXPECT_TRUE(b_->running());

  // Redis returns: the servers reconnect, claim their desks again, and
  // cross-server requests work.
  redis_.restart();
  ASSERT_TRUE(redis_.ready()) << redis_.output();
  RedisCli cli(redis_.port());
  bool reclaimed = false;
  for (int i = 0; i < 400 && !reclaimed; ++i) {
    reclaimed = cli.run({"EXISTS", "desk:" + newcomer->desk_id}).integer == 1 &&
                cli.run({"EXISTS", "desk:" + host_a->desk_id}).integer == 1;
    if (!reclaimed) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(reclaimed);
  auto viewer_a = join(a_->port());
  viewer_a->send({{"type", "connect_request"}, {"target_id", newcomer->desk_id}});
  json in = newcomer->expect("incoming_connection");
  EXPECT_TRUE(in.is_object()) << newcomer->last_unexpected() << " / " << viewer_a->last_unexpected();
}

TEST_F(Fleet, CrossServerSessionIsForgottenQuietlyWhenRedisStaysAway) {
  auto host = join(a_->port());
  auto viewer = join(b_->port());
  std::string sid = establish(*viewer, *host);
  ASSERT_FALSE(sid.empty());

  redis_.kill_now();
  std::this_thread::sleep_for(300ms);
  // The other server is out of reach: relays are refused, not lost silently.
  viewer->send({{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "offer"}});
  EXPECT_TRUE(is_error(viewer->recv(), "fleet_unavailable")) << viewer->last_unexpected();
  // Each server forgets its side once Redis has been away for a TTL, as the
  // other server would if only this one had lost Redis; neither party is
  // told the session ended, as its picture goes on peer to peer.
  for (WsClient* party : {host.get(), viewer.get()})
    EXPECT_TRUE(party->quiet(std::chrono::seconds(kTtl * 2))) << party->last_unexpected();
  host->send({{"type", "sdp_answer"}, {"session_id", sid}, {"sdp", "answer"}});
  EXPECT_TRUE(is_error(host->recv(), "unknown_session")) << host->last_unexpected();
}
