// Fuzzes the Hub with sequences of messages from several clients: requests,
// answers, relays, disconnects, drops, raw frames and time steps, all built
// from the input. After every step the frames each client received are checked
// against a model of the sessions each one was told about:
//   - a relay reaches only the other party of an established session;
//   - a desk is in one established session at most;
//   - every request ends (`session_established`, `session_rejected`,
//     `peer_disconnected` or `error`), also when its host drops;
//   - one step delivers a bounded number of bounded frames.
// A broken invariant aborts (a crash for libFuzzer).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hub.hpp"
#include "log.hpp"

namespace {

using mirrant::Clock;
using mirrant::Hub;
using mirrant::Text;
using nlohmann::json;

// A broken invariant: say which, then crash.
#define check(condition) \
  ((condition) ? (void)0 \
               : (std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition), std::abort()))

class RecordingPeer : public mirrant::Peer {
 public:
  void deliver(Text frame) override { frames.push_back(std::move(frame)); }
  std::vector<Text> frames;
};

struct Desk {
  std::shared_ptr<RecordingPeer> peer;
  std::shared_ptr<mirrant::Client> client;
  std::string id;
  bool attached = false;
  // What this desk was told.
  std::optional<std::string> waiting;           // its own request, once the host saw it
  std::map<std::string, std::string> sessions;  // established session -> the other desk
  std::vector<std::string> incoming;            // requests it received as host
};

constexpr std::size_t kDesks = 5;

// MIRRANT_FUZZ_TRACE=1 prints every step (to read a crash input).
bool trace() {
  static const bool on = std::getenv("MIRRANT_FUZZ_TRACE") != nullptr;
  return on;
}
constexpr std::size_t kMaxFramesPerStep = 4;
constexpr std::size_t kMaxFrameOverhead = 1024;  // beyond the sender's own frame

class Model {
 public:
  explicit Model(Hub& hub) : hub_(hub) {}

  void attach(std::size_t i) {
    Desk& d = desks_[i];
    if (d.attached) return;
    d = Desk{};
    d.peer = std::make_shared<RecordingPeer>();
    d.client = hub_.attach(d.peer);
    d.id = d.client->desk_id();
    d.attached = true;
    check(d.peer->frames.size() == 1);
    json r = json::parse(*d.peer->frames[0]);
    check(r["type"] == "registered" && r["device_id"] == d.id);
    d.peer->frames.clear();
  }

  void detach(std::size_t i) {
    Desk& d = desks_[i];
    if (!d.attached) return;
    if (trace()) std::fprintf(stderr, "desk %zu drops\n", i);
    hub_.detach(*d.client);
    d.attached = false;
    after_step(std::nullopt, 0, i);
  }

  void send(std::size_t i, const std::string& frame, Clock::time_point now) {
    Desk& d = desks_[i];
    if (!d.attached) return;
    if (trace()) std::fprintf(stderr, "desk %zu sends %s\n", i, frame.c_str());
    hub_.handle(*d.client, frame, now);
    after_step(i, frame.size(), i);
  }

  void send_binary(std::size_t i, Clock::time_point now) {
    Desk& d = desks_[i];
    if (!d.attached) return;
    hub_.handle_binary(*d.client, now);
    after_step(i, 0, i);
  }

  Desk& desk(std::size_t i) { return desks_[i]; }

  // A session id some desk has heard of (or a made-up one).
  std::string some_session(FuzzedDataProvider& in) {
    std::vector<std::string> known;
    for (const auto& d : desks_) {
      if (d.waiting) known.push_back(*d.waiting);
      for (const auto& [sid, other] : d.sessions) known.push_back(sid);
      for (const auto& sid : d.incoming) known.push_back(sid);
    }
    if (known.empty() || in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.ConsumeRandomLengthString(40);
    return known[in.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)];
  }

  // Ends the run: hosts drop first, so requests still waiting must be ended by the hub.
  void finish() {
    for (std::size_t i = 0; i < kDesks; ++i)
      if (!desks_[i].incoming.empty()) detach(i);
    for (const auto& d : desks_) check(!d.attached || !d.waiting);
    for (std::size_t i = 0; i < kDesks; ++i) detach(i);
    check(hub_.session_count() == 0);
    check(hub_.client_count() == 0);
  }

 private:
  std::size_t index_of(const std::string& id) const {
    for (std::size_t i = 0; i < kDesks; ++i)
      if (desks_[i].id == id) return i;
    return kDesks;
  }

  // `sender`: whose message this step handled (none for a drop); `dropped`: who left.
  void after_step(std::optional<std::size_t> sender, std::size_t frame_size, std::size_t actor) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < kDesks; ++i) {
      Desk& d = desks_[i];
      if (!d.peer) continue;
      for (const Text& text : d.peer->frames) {
        ++total;
        check(text->size() <= frame_size + kMaxFrameOverhead);
        if (trace()) std::fprintf(stderr, "  -> desk %zu: %s\n", i, text->c_str());
        json f = json::parse(*text, nullptr, false);
        check(f.is_object() && f.contains("type") && f["type"].is_string());
        received(i, f, sender, actor);
      }
      d.peer->frames.clear();
    }
    check(total <= kMaxFramesPerStep);
    for (const auto& d : desks_) check(d.sessions.size() <= 1);  // one session at most
  }

  void received(std::size_t i, const json& f, std::optional<std::size_t> sender, std::size_t actor) {
    Desk& d = desks_[i];
    const std::string type = f["type"];
    const std::string sid = f.value("session_id", "");
    if (type == "error") {
      check(sender && *sender == i);  // errors go to the sender only
      check(f["code"].is_string() && f["message"].is_string());
      if (f["code"] == "request_pending") check(d.waiting.has_value() || !d.attached);
    } else if (type == "incoming_connection") {
      check(sender.has_value());
      std::size_t viewer = index_of(f["from_id"]);
      check(viewer == *sender && viewer != i);
      check(!desks_[viewer].waiting);  // one request at a time
      desks_[viewer].waiting = sid;
      d.incoming.push_back(sid);
    } else if (type == "session_established") {
      std::size_t other = index_of(f["peer_id"]);
      check(other < kDesks && other != i);
      check(f["role"] == "host" || f["role"] == "viewer");
      if (f["role"] == "viewer") {
        check(d.waiting == sid);
        d.waiting.reset();
      } else {
        check(sender && *sender == i);  // the host accepted
        std::erase(d.incoming, sid);
      }
      d.sessions[sid] = desks_[other].id;
    } else if (type == "session_rejected") {
      check(f["message"].is_string() && f["reason"].is_string());
      if (!sid.empty() && d.waiting == sid) d.waiting.reset();
      for (auto& other : desks_) std::erase(other.incoming, sid);
    } else if (type == "peer_disconnected") {
      if (d.waiting == sid) d.waiting.reset();
      d.sessions.erase(sid);
      std::erase(d.incoming, sid);
      // Sent to the other side of whoever ended it: by a disconnect (the
      // sender's session or request ends too) or by a drop.
      check(!sender || *sender != i);
      if (sender) {
        Desk& ender = desks_[*sender];
        if (ender.waiting == sid) ender.waiting.reset();
        ender.sessions.erase(sid);
        std::erase(ender.incoming, sid);
      }
      (void)actor;
    } else if (type == "sdp_offer" || type == "sdp_answer" || type == "ice_candidate") {
      // Relays: only within an established session of the receiver, from the other party.
      check(sender.has_value());
      auto it = d.sessions.find(sid);
      check(it != d.sessions.end());
      check(it->second == desks_[*sender].id);
      check(f.size() == (type == "ice_candidate" ? 5u : 3u));
    } else if (type == "pong") {
      check(sender && *sender == i);  // a ping is answered to its sender only
    } else {
      check(false);  // nothing else is ever sent
    }
  }

  Hub& hub_;
  Desk desks_[kDesks];
};

json permissions(FuzzedDataProvider& in) {
  json p = json::object();
  for (const char* k : {"allow_control", "allow_clipboard", "allow_file_transfer", "allow_audio"})
    if (in.ConsumeBool()) p[k] = in.ConsumeBool();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mirrant::log::set_enabled(false);
  FuzzedDataProvider in(data, size);
  mirrant::HubConfig config;
  config.log_refusals = false;
  config.msg_rate = 50;
  config.msg_burst = 20;
  config.max_reason = 64;
  std::uint32_t next_id = 100000000;
  config.desk_id_source = [&next_id] { return next_id++; };
  Hub hub(config);
  Model model(hub);
  for (std::size_t i = 0; i < kDesks; ++i) model.attach(i);
  auto now = Clock::time_point{} + std::chrono::hours(1);

  while (in.remaining_bytes() > 0) {
    const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, kDesks - 1);
    const std::size_t j = in.ConsumeIntegralInRange<std::size_t>(0, kDesks - 1);
    json m;
    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
      case 0:
        model.attach(i);
        continue;
      case 1:
        model.detach(i);
        continue;
      case 2:
        now += std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 20000));
        continue;
      case 3:
        model.send(i, in.ConsumeRandomLengthString(256), now);
        continue;
      case 4:
        model.send_binary(i, now);
        continue;
      case 5:
        m = {{"type", "connect_request"}, {"target_id", model.desk(j).id}, {"view_only", in.ConsumeBool()}};
        break;
      case 6:
      case 7:
        m = {{"type", "connect_response"},
             {"session_id", model.some_session(in)},
             {"accepted", in.ConsumeBool()}};
        if (in.ConsumeBool()) m["permissions"] = permissions(in);
        if (in.ConsumeBool()) m["reason"] = in.ConsumeRandomLengthString(100);
        break;
      case 8:
        m = {{"type", in.ConsumeBool() ? "sdp_offer" : "sdp_answer"},
             {"session_id", model.some_session(in)},
             {"sdp", in.ConsumeRandomLengthString(64)}};
        break;
      case 9:
        m = {{"type", "ice_candidate"},
             {"session_id", model.some_session(in)},
             {"candidate", in.ConsumeRandomLengthString(64)},
             {"sdp_mid", "0"},
             {"sdp_mline_index", in.ConsumeIntegral<int>()}};
        break;
      case 10:
        m = {{"type", "disconnect"}, {"session_id", model.some_session(in)}};
        if (in.ConsumeBool()) m["reason"] = in.ConsumeRandomLengthString(100);
        break;
      default:
        m = {{"type", "ping"}};
        break;
    }
    // Sometimes a member goes missing or changes type, to reach the checks.
    if (in.ConsumeIntegralInRange<int>(0, 9) == 0 && m.size() > 1) m.erase(std::next(m.begin()));
    model.send(i, m.dump(-1, ' ', false, json::error_handler_t::replace), now);
  }
  model.finish();
  return 0;
}
