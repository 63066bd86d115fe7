// Two Hubs linked by an in-memory fleet: events about a session are taken only
// from the other party's server and only for the local party; claims that
// are taken give another Desk ID; a viewer leaving while its target is being
// located leaves nothing behind; a lost server ends its sessions.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "hub.hpp"

using nlohmann::json;
using namespace mirrant;

namespace {

// Stands in for a connected desk: each message the hub delivers is parsed and queued, and the test
// takes them out in order of arrival.
class FakePeer : public Peer {
 public:
  void deliver(Text t) override { got.push_back(json::parse(*t)); }
  // An empty queue gives a null value instead of blocking. Indexing a null with a key yields
  // another null, so a missing message shows up as a failed comparison.
  json pop() {
    if (got.empty()) return json();
    json j = got.front();
    got.pop_front();
    return j;
  }
  std::deque<json> got;
};

// The fleet of the test: claims in a map, events and lookups queued until pump().
struct Network {
  std::map<std::string, Hub*> hubs;
  std::map<std::string, std::string> claims;  // desk -> server
  // Queuing instead of calling directly lets a test act between a request and its answer, and
  // keeps one hub from being entered while the other is still handling a message.
  std::deque<std::function<void()>> queue;
  bool up = true;

  void pump() {
    while (!queue.empty()) {
      // Taken off the queue before it runs, because the call may queue further events. The loop
      // goes on until those have run too.
      auto f = std::move(queue.front());
      queue.pop_front();
      f();
    }
  }
};

// One server's view of the shared Network. Both hubs' links work on the same claims and queue, and
// id_ tells them apart.
class FakeLink : public FleetLink {
 public:
  FakeLink(Network& net, std::string id) : net_(net), id_(std::move(id)) {}
  const std::string& server_id() const override { return id_; }
  bool available() const override { return net_.up; }
  Claim claim(const std::string& desk) override {
    if (!net_.up) return Claim::unavailable;
    // emplace leaves an existing entry alone and reports false, so the first server to claim a
    // Desk ID keeps it.
    return net_.claims.emplace(desk, id_).second ? Claim::ok : Claim::taken;
  }
  void release(const std::string& desk) override {
    // A server can give up only its own claim, never one held by another server.
    if (net_.claims[desk] == id_) net_.claims.erase(desk);
  }
  bool holds(const std::string& desk) override { return net_.claims.count(desk) != 0; }
  void locate(const std::string& desk, Located done) override {
    auto it = net_.claims.find(desk);
    std::string server = it == net_.claims.end() ? std::string() : it->second;
    // The holder is read now but reported at the next pump(). An unclaimed desk is reported with
    // an empty server name.
    net_.queue.push_back([done, server] { done(true, server); });
  }
  void publish(const std::string& server, std::string event) override {
    // The sender's id goes in at publishing time, from the link itself. forge() skips this step,
    // so there the test chooses the sender.
    std::string payload = event_from(event, id_);
    net_.queue.push_back([this, server, payload] {
      // The receiver is looked up on delivery, and an event for a server without a hub is dropped.
      if (auto it = net_.hubs.find(server); it != net_.hubs.end()) it->second->on_fleet_event(payload);
    });
  }
  void record_session(const std::string&, const SessionRecord&) override {}
  void forget_session(const std::string&) override {}

 private:
  Network& net_;
  std::string id_;
};

struct Desk {
  std::shared_ptr<FakePeer> peer;
  std::shared_ptr<Client> client;
  std::string id;
};

// The high limit keeps the repeated requests of a test from being refused for their rate.
HubConfig quiet_config() {
  HubConfig c;
  c.log_refusals = false;
  c.request_limit = 1000;
  return c;
}

class HubFleet : public ::testing::Test {
 protected:
  // Hub a_ is server "aaaa" and b_ is "bbbb". The forged events below rely on these names to pose
  // as one side or the other.
  HubFleet() : a_(quiet_config()), b_(quiet_config()), link_a_(net_, "aaaa"), link_b_(net_, "bbbb") {
    a_.set_fleet(&link_a_);
    b_.set_fleet(&link_b_);
    net_.hubs = {{"aaaa", &a_}, {"bbbb", &b_}};
  }
  // Takes the "registered" message off the queue, so the next pop() of a test sees what its own
  // actions caused.
  Desk join(Hub& hub) {
    Desk d;
    d.peer = std::make_shared<FakePeer>();
    d.client = hub.attach(d.peer);
    json r = d.peer->pop();
    EXPECT_EQ(r["type"], "registered");
    d.id = r.value("device_id", "");
    return d;
  }
  // Returns only when everything the message set off has been delivered, on both hubs.
  void send(Hub& hub, Desk& d, const json& j) {
    hub.handle(*d.client, j.dump());
    net_.pump();
  }
  // A viewer on b asks a host on a, which accepts.
  std::string establish(Desk& viewer, Desk& host) {
    // The request makes b_ locate the host, and the pump carries it on to a_, which shows it to
    // the host. All messages are popped along the way, so both queues are empty on return.
    send(b_, viewer, {{"type", "connect_request"}, {"target_id", host.id}});
    json in = host.peer->pop();
    EXPECT_EQ(in["type"], "incoming_connection") << in;
    std::string sid = in.value("session_id", "");
    send(a_, host, {{"type", "connect_response"}, {"session_id", sid}, {"accepted", true}});
    EXPECT_EQ(host.peer->pop()["type"], "session_established");
    EXPECT_EQ(viewer.peer->pop()["type"], "session_established");
    return sid;
  }
  void forge(Hub& hub, const json& event) {
    hub.on_fleet_event(event.dump());
    net_.pump();
  }

  Network net_;
  Hub a_, b_;
  FakeLink link_a_, link_b_;
};

}  // namespace

TEST_F(HubFleet, EventsAreTakenOnlyFromTheOtherPartysServerForTheLocalParty) {
  Desk host = join(a_), bystander = join(a_), viewer = join(b_);
  std::string sid = establish(viewer, host);
  ASSERT_FALSE(sid.empty());
  // The inner frame names the real session throughout, so a relay has to be refused for what its
  // envelope says.
  const std::string frame = R"({"type":"sdp_offer","session_id":")" + sid + R"(","sdp":"forged"})";
  struct Case {
    const char* what;
    json event;
  };
  // Each relay or end row is wrong in one respect: the sender, the receiver or the session. The
  // accept comes from the right server but too late. The last row is sent as a quoted string,
  // which parses as JSON but is no object.
  const Case forged[] = {
      {"relay from a third server",
       {{"from_server", "cccc"}, {"k", "relay"}, {"sid", sid}, {"to", host.id}, {"frame", frame}}},
      {"relay to a desk outside the session",
       {{"from_server", "bbbb"}, {"k", "relay"}, {"sid", sid}, {"to", bystander.id}, {"frame", frame}}},
      {"relay naming another session",
       {{"from_server", "bbbb"},
        {"k", "relay"},
        {"sid", std::string(32, 'f')},
        {"to", host.id},
        {"frame", frame}}},
      {"end from a third server", {{"from_server", "cccc"}, {"k", "end"}, {"sid", sid}, {"reason", "x"}}},
      {"end from the host's own server",
       {{"from_server", "aaaa"}, {"k", "end"}, {"sid", sid}, {"reason", "x"}}},
      {"accept of an established session",
       {{"from_server", "bbbb"}, {"k", "accept"}, {"sid", sid}, {"permissions", json::object()}}},
      {"not JSON", "not an event"},
  };
  for (const auto& c : forged) {
    forge(a_, c.event);
    // front() on an empty deque is undefined, but the streamed text is evaluated only when the
    // expectation fails, and then the deque has an entry.
    EXPECT_TRUE(host.peer->got.empty()) << c.what << ": " << host.peer->got.front();
    EXPECT_TRUE(bystander.peer->got.empty()) << c.what;
    // Keeps a message let through by one row from failing the rows after it.
    host.peer->got.clear();
    bystander.peer->got.clear();
  }
  // The session is untouched: the real parties still relay both ways.
  send(b_, viewer, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "real"}});
  EXPECT_EQ(host.peer->pop()["sdp"], "real");
  send(a_, host, {{"type", "sdp_answer"}, {"session_id", sid}, {"sdp", "back"}});
  EXPECT_EQ(viewer.peer->pop()["sdp"], "back");
}

// The same rule seen from the viewer's side, while the request is still unanswered: only "aaaa",
// where the host is, may decide it.
TEST_F(HubFleet, OnlyTheHostsServerAnswersAWaitingRequest) {
  Desk host = join(a_), viewer = join(b_);
  send(b_, viewer, {{"type", "connect_request"}, {"target_id", host.id}});
  std::string sid = host.peer->pop().value("session_id", "");
  ASSERT_FALSE(sid.empty());
  // A third server, or the viewer's own, cannot accept or decline it.
  for (const char* server : {"cccc", "bbbb"}) {
    forge(b_, {{"from_server", server}, {"k", "accept"}, {"sid", sid}, {"permissions", json::object()}});
    forge(b_, {{"from_server", server}, {"k", "reject"}, {"sid", sid}, {"reason", "forged"}});
  }
  EXPECT_TRUE(viewer.peer->got.empty()) << viewer.peer->got.front();
  send(a_, host, {{"type", "connect_response"}, {"session_id", sid}, {"accepted", false}});
  json rej = viewer.peer->pop();
  EXPECT_EQ(rej["type"], "session_rejected");
  // The reason is the one from the real decline, not "forged", so the request was still open when
  // the host answered.
  EXPECT_EQ(rej["reason"], "Declined by host");
}

TEST_F(HubFleet, TakenClaimGivesAnotherDeskId) {
  std::deque<std::uint32_t> ids = {111111111, 222222222};
  HubConfig config = quiet_config();
  config.desk_id_source = [&] {
    std::uint32_t id = ids.front();
    // The last number stays in the deque, so front() remains valid however often the hub asks.
    if (ids.size() > 1) ids.pop_front();
    return id;
  };
  Hub hub(config);
  FakeLink link(net_, "dddd");
  hub.set_fleet(&link);
  // The first number offered is already held elsewhere. The hub gets Claim::taken for it and has
  // to draw again, which gives 222222222.
  net_.claims["111111111"] = "bbbb";
  Desk d = join(hub);
  EXPECT_EQ(d.id, "222222222");
  EXPECT_EQ(net_.claims["222222222"], "dddd");
  hub.detach(*d.client);
  EXPECT_EQ(net_.claims.count("222222222"), 0u);
  // Leaving gives back the desk's own claim and must not touch the one that "bbbb" holds.
  EXPECT_EQ(net_.claims["111111111"], "bbbb");
}

TEST_F(HubFleet, ViewerLeavingWhileItsTargetIsLocatedLeavesNothingBehind) {
  Desk host = join(a_), viewer = join(b_);
  // Calls handle directly because send() would pump, and the lookup would be answered before the
  // viewer has left.
  b_.handle(*viewer.client, json{{"type", "connect_request"}, {"target_id", host.id}}.dump());
  b_.detach(*viewer.client);  // before the lookup answers
  net_.pump();
  EXPECT_TRUE(host.peer->got.empty()) << host.peer->got.front();
  EXPECT_EQ(b_.session_count(), 0u);
  EXPECT_EQ(a_.session_count(), 0u);
}

// A session in progress goes on peer to peer when the other party's server
// is lost: it is forgotten without a word. A request still waiting ends.
TEST_F(HubFleet, LostServerForgetsSessionsEndsRequestsAndUnreachableFleetRefusesRequests) {
  // Two pairs put the sessions in different states: viewer and host are established, the waiting
  // pair stays unanswered. other_host is kept for the request made once the fleet is down.
  Desk host = join(a_), viewer = join(b_), other_host = join(a_), waiting_host = join(a_);
  Desk waiting_viewer = join(b_);
  std::string sid = establish(viewer, host);
  send(b_, waiting_viewer, {{"type", "connect_request"}, {"target_id", waiting_host.id}});
  net_.pump();
  std::string waiting = waiting_host.peer->pop()["session_id"];
  ASSERT_FALSE(waiting.empty());
  // Both sessions have their viewer on "bbbb", so one call has to treat them differently: silence
  // for the established one, a message for the waiting one.
  a_.on_server_lost("bbbb");
  EXPECT_TRUE(host.peer->got.empty()) << host.peer->got.front();
  json pd = waiting_host.peer->pop();
  EXPECT_EQ(pd["type"], "peer_disconnected");
  EXPECT_EQ(pd["reason"], "Peer connection lost");
  EXPECT_EQ(pd["session_id"], waiting);
  EXPECT_EQ(a_.session_count(), 0u);
  // Forgotten, not leaked: a relay is refused as for any session it does not know.
  send(a_, host, {{"type", "sdp_offer"}, {"session_id", sid}, {"sdp", "x"}});
  EXPECT_EQ(host.peer->pop()["code"], "unknown_session");

  // From here available() is false and claims fail, while the entries already in the map remain.
  net_.up = false;
  b_.on_server_lost("");
  EXPECT_TRUE(viewer.peer->got.empty()) << viewer.peer->got.front();
  EXPECT_EQ(waiting_viewer.peer->pop()["type"], "peer_disconnected");
  EXPECT_EQ(b_.session_count(), 0u);
  // other_host is still connected and its claim still stands, so the refusal comes from the fleet
  // being unreachable and not from an unknown desk.
  send(b_, viewer, {{"type", "connect_request"}, {"target_id", other_host.id}});
  json err = viewer.peer->pop();
  EXPECT_EQ(err["type"], "error");
  EXPECT_EQ(err["code"], "fleet_unavailable");
  EXPECT_TRUE(other_host.peer->got.empty());
}
