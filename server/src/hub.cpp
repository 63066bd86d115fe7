/*
 * Keeps the table of connected desks and the sessions between them, and turns each incoming frame
 * into answers for one or both parties. handle tries fast_path for pings and relays and falls back
 * to handle_parsed; the handlers change clients_, sessions_ and remotes_ under mu_ and queue their
 * effects in an Outbox, which flush carries out once the lock is released. A desk's held frames
 * have their own hold_mu_, taken after mu_ where both are needed. A lost socket may be parked
 * until on_resume or expire_parked. Parties on other servers are Client objects marked remote_,
 * reached through fleet events.
 */
#include "hub.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "json_scan.hpp"
#include "log.hpp"

namespace mirrant {

using nlohmann::json;
namespace protocol = signal_protocol;
using protocol::MessageType;

namespace {

void random_bytes(unsigned char* p, std::size_t n) {
  // RAND_bytes returns 1 on success; other results fall through to the system source.
  if (RAND_bytes(p, static_cast<int>(n)) == 1) return;
  // getrandom-backed on Linux; only reached if OpenSSL's generator failed.
  std::random_device rd;
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(rd());
}

std::string truncate_utf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// Log lines and fleet log entries carry this prefix instead of the full session ID.
std::string short_id(const std::string& session_id) {
  return session_id.substr(0, 8);
}

const char* kFleetDown = "Other signaling servers cannot be reached right now; try again shortly.";

json permissions_json(const protocol::Permissions& p) {
  return {{"allow_control", p.allow_control},
          {"allow_clipboard", p.allow_clipboard},
          {"allow_file_transfer", p.allow_file_transfer},
          {"allow_audio", p.allow_audio}};
}

// Anything but a literal true counts as not granted: a missing key, a string "true" or an event
// without a permissions object gives no permission.
protocol::Permissions permissions_of(const json& j) {
  auto flag = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  protocol::Permissions p;
  if (!j.is_object()) return p;
  p.allow_control = flag("allow_control");
  p.allow_clipboard = flag("allow_clipboard");
  p.allow_file_transfer = flag("allow_file_transfer");
  p.allow_audio = flag("allow_audio");
  return p;
}

// Returns an empty string for a missing or non-string member, so the event handlers need a single
// emptiness test instead of type checks.
std::string text_of(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// 0 means "not a Desk ID". It can't collide with a real desk, since assign_desk_id hands out
// numbers from 100000000 up.
std::uint32_t desk_number_of(const std::string& desk) {
  return protocol::is_desk_id(desk) ? static_cast<std::uint32_t>(std::stoul(desk)) : 0;
}

// The comparison takes the same time wherever the first difference is, so timing tells nothing
// about how much of a token matched. The sizes must match first because CRYPTO_memcmp reads
// a.size() bytes from both.
bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A desk remembers this many session ends for a resume to settle.
constexpr std::size_t kEndsRemembered = 4;

}  // namespace

Hub::Hub(HubConfig config) : cfg_(std::move(config)) {
}

// Turns 16 random bytes into 32 hex digits, high half first: byte 0xAF becomes "af". attach uses
// the same form for resume tokens.
std::string Hub::make_session_id() {
  unsigned char b[16];
  random_bytes(b, sizeof b);
  static const char* hex = "0123456789abcdef";
  std::string s(32, '0');
  for (int i = 0; i < 16; ++i) {
    s[2 * i] = hex[b[i] >> 4];
    s[2 * i + 1] = hex[b[i] & 15];
  }
  return s;
}

std::uint32_t Hub::next_desk_candidate() {
  if (cfg_.desk_id_source) return cfg_.desk_id_source();
  std::uint32_t v;
  random_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  // Maps v into 100000000 to 999999999, so the text has nine digits without a leading zero. For v
  // = 4294967295 the remainder is 694967295 and the candidate 794967295. A configured source
  // bypasses this, which is why assign_desk_id checks the range again.
  return 100000000u + v % 900000000u;
}

// The client stores its peer weakly, as push has to lock it before use. The registered frame goes
// out after assign_desk_id has returned, so the desk can be called by the time the browser learns
// its number. With a fleet this call may wait for the claim.
std::shared_ptr<Client> Hub::attach(const std::shared_ptr<Peer>& peer) {
  auto client = std::make_shared<Client>();
  client->peer_ = peer;
  if (cfg_.msg_rate > 0) client->msg_bucket_ = TokenBucket(cfg_.msg_rate, cfg_.msg_burst);
  // Refills request_limit tokens over request_window_s: a limit of 10 in 20 seconds gives 0.5 a
  // second with a burst of 10.
  if (cfg_.request_limit > 0 && cfg_.request_window_s > 0)
    client->req_bucket_ = TokenBucket(cfg_.request_limit / cfg_.request_window_s, cfg_.request_limit);
  client->resume_token_ = make_session_id();
  assign_desk_id(client);
  if (!stopped_) peer->deliver(protocol::encode_registered(client->desk_str_, client->resume_token_));
  return client;
}

// Picks a number in two steps: unique in clients_ first, then claimed in the fleet. Between the
// steps the desk is in the table with registered_ false, so callers are told it is not online. A
// number taken elsewhere is given back and the outer loop starts again.
void Hub::assign_desk_id(const std::shared_ptr<Client>& client) {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      for (;;) {
        std::uint32_t id = next_desk_candidate();
        // A number in remotes_ belongs to a desk of another server with a session here; using it
        // again would give two desks one number.
        if (id < 100000000u || id > 999999999u || remotes_.count(id)) continue;
        if (clients_.emplace(id, client).second) {
          client->desk_ = id;
          break;
        }
      }
      client->desk_str_ = std::to_string(client->desk_);
      client->attached_ = true;
      if (!fleet_) {
        client->registered_ = true;
        return;
      }
    }
    // Unique here; now across the fleet. Without Redis the desk is served
    // here alone, and the renewal claims it once Redis is back.
    if (fleet_->claim(client->desk_str_) != FleetLink::Claim::taken) {
      std::unique_lock lock(mu_);
      client->registered_ = true;
      return;
    }
    // The number belongs to a desk elsewhere, so the local entry has to go before another is
    // tried.
    std::unique_lock lock(mu_);
    clients_.erase(client->desk_);
  }
}

void Hub::shutdown() {
  // From now on flush and the direct deliveries send no more frames to local peers, while fleet
  // calls and events still go out.
  stopped_ = true;
}

std::size_t Hub::client_count() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

std::size_t Hub::session_count() const {
  std::shared_lock lock(mu_);
  return sessions_.size();
}

Hub::SessionCounts Hub::session_counts() const {
  std::shared_lock lock(mu_);
  SessionCounts counts;
  for (const auto& [id, session] : sessions_) ++(session.established ? counts.established : counts.pending);
  return counts;
}

bool Hub::is_connected(std::string_view desk_id) const {
  if (!protocol::is_desk_id(desk_id)) return false;
  // The text was checked as a Desk ID above, so stoul can't throw and the value fits into 32 bits.
  auto number = static_cast<std::uint32_t>(std::stoul(std::string(desk_id)));
  {
    // The lock ends with this block because holds may wait on the fleet.
    std::shared_lock lock(mu_);
    if (clients_.count(number) != 0) return true;
  }
  // Behind a load balancer a desk's HTTP requests may reach another server than its socket.
  return fleet_ && fleet_->holds(std::string(desk_id));
}

void Hub::push(Outbox& out, const std::shared_ptr<Client>& to, Text frame) {
  if (to) push(out, *to, std::move(frame));
}

// Decides where a frame for a desk goes: nowhere for a remote one, into held_ while it is parked,
// to the successor after a resume, and otherwise into the outbox for its peer. Works with or
// without mu_ held, since it takes hold_mu_ alone.
void Hub::push(Outbox& out, Client& to, Text frame) {
  if (to.remote_) return;  // a desk of another server hears through events
  std::shared_ptr<Client> moved;
  {
    std::lock_guard hold(to.hold_mu_);
    // moved_to_ is set under the same lock under which take_over_locked empties held_, so a late
    // frame is either among those handed over or follows the desk to its new connection.
    moved = to.moved_to_.lock();
    if (!moved && to.parked_) {
      // Once held_cap_ frames wait, later ones are dropped, which bounds the memory a parked desk
      // can use.
      if (to.held_.size() < to.held_cap_) to.held_.push_back(std::move(frame));
      return;
    }
  }
  // Called after hold_mu_ is released, so two clients' hold locks are not held at once. A desk
  // resumed several times is followed link by link.
  if (moved) return push(out, *moved, std::move(frame));
  // A peer that no longer exists drops the frame without an error.
  if (auto peer = to.peer_.lock()) out.frames.push_back({std::move(peer), std::move(frame)});
}

// Tells the other party and also remembers the end in ended_. The frame may be written to a socket
// that is already dead; on_resume then finds the reason there and repeats it.
void Hub::notify_end_locked(Outbox& out, const std::shared_ptr<Client>& other, const std::string& session_id,
                            const std::string& reason) {
  if (!other) return;
  push(out, other, protocol::encode_peer_disconnected(session_id, reason));
  auto& ended = other->ended_;
  // The list is capped at four: a fifth end pushes out the oldest.
  if (ended.size() >= kEndsRemembered) ended.erase(ended.begin());
  ended.emplace_back(session_id, reason);
}

// Must run without mu_ held, because the fleet calls may wait and the session table should stay
// open to other threads meanwhile. The queued calls run before the events, so a session's record
// is handed to the fleet ahead of the event that tells the other server about it.
void Hub::flush(Outbox& out) {
  for (auto& line : out.logs) log::line(line);
  // Other servers hear of sessions ending even while this one shuts down.
  for (auto& call : out.after) call();
  // send_event queues nothing without a fleet, so fleet_ is set whenever there is an event here.
  for (auto& event : out.events) fleet_->publish(event.server, std::move(event.payload));
  if (stopped_) return;
  for (auto& delivery : out.frames) delivery.peer->deliver(std::move(delivery.frame));
}

constexpr std::uint8_t kRefusalLinesPerSecond = 5;

// Queues an error frame for the client, counts it and, if enabled, logs it. It does no direct
// output, so find_session_locked can call it under mu_. on_located passes from_client = false: it
// may run on another thread and must leave the connection's log counters alone.
void Hub::refuse(Client& client, Outbox& out, std::string_view type, const char* code, const char* message,
                 bool from_client) {
  push(out, client, protocol::encode_error(code, message));
  if (cfg_.metrics) cfg_.metrics->refused(code);
  if (!cfg_.log_refusals) return;
  // A few lines a second per connection: a flood must not turn into as many
  // log lines. What was left out is counted in the next line.
  if (from_client) {
    // Kept to 16 bits and compared only for being different, so the wrap after 65536 seconds does
    // no harm.
    const auto second = static_cast<std::uint16_t>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count());
    if (client.log_second_ != second) {
      client.log_second_ = second;
      client.logged_this_second_ = 0;
    }
    // With 8 refusals in one second, 5 are logged and 3 counted; the first refusal logged in a
    // later second ends with "(3 more not logged)" and resets the count.
    if (client.logged_this_second_ >= kRefusalLinesPerSecond) {
      ++client.unlogged_;
      return;
    }
    ++client.logged_this_second_;
  }
  std::string line = "refused desk=" + client.desk_str_ + " type=" + log::sanitize(type) + " code=" + code;
  if (from_client && client.unlogged_ > 0) {
    line += " (" + std::to_string(client.unlogged_) + " more not logged)";
    client.unlogged_ = 0;
  }
  out.logs.push_back(std::move(line));
}

// Unlike refuse, this answers a connection request, not a faulty message. An empty session_id is
// used when the viewer was not yet told of a session.
void Hub::reject(Client& client, Outbox& out, std::string_view session_id, std::string_view message,
                 std::string_view reason) {
  push(out, client, protocol::encode_session_rejected(session_id, message, reason));
}

// The caller holds mu_. A desk may have several waiting requests but one established session at
// most, and this test before each new session or accept keeps it that way.
bool Hub::is_established_locked(const Client& client) const {
  for (const auto& session_id : client.sessions_) {
    auto it = sessions_.find(session_id);
    if (it != sessions_.end() && it->second.established) return true;
  }
  return false;
}

// The one place where a session leaves the table. It also removes the ID from both parties, clears
// the viewer's outgoing_ so it may ask again, and drops a remote desk with its last session. The
// caller needs the exclusive lock and must copy the parties it still wants to notify, as the
// iterator is dead afterwards.
void Hub::erase_session_locked(SessionMap::iterator it, Outbox& out) {
  const std::string& session_id = it->first;
  bool cross_server = false;
  for (Client* party : {it->second.viewer.get(), it->second.host.get()}) {
    if (!party) continue;
    auto& ids = party->sessions_;
    // Shrinks party->sessions_, which is why callers that walk that list loop over a copy of it.
    ids.erase(std::remove(ids.begin(), ids.end(), session_id), ids.end());
    if (party->outgoing_ == session_id) party->outgoing_.clear();
    if (party->remote_) {
      cross_server = true;
      auto entry = remotes_.find(party->desk_);
      if (ids.empty() && entry != remotes_.end() && entry->second.get() == party) remotes_.erase(entry);
    }
  }
  // The ID is copied into the call, since the map key is destroyed below and flush runs the call
  // later.
  if (cross_server && fleet_) out.after.push_back([this, id = session_id] { fleet_->forget_session(id); });
  sessions_.erase(it);
  // Makes the relay targets cached by forward_relay stale; without it a party could go on relaying
  // into an ended session.
  epoch_.fetch_add(1, std::memory_order_release);
}

// Binary frames use up the same message allowance as text, so they can't be used to get around the
// limit.
void Hub::handle_binary(Client& client, Clock::time_point now) {
  client.received_.fetch_add(1, std::memory_order_relaxed);
  Outbox out;
  if (!client.msg_bucket_.take(now))
    refuse(client, out, "binary", "rate_limited", "Too many messages; slow down.");
  else
    refuse(client, out, "binary", "bad_frame", "Binary frames are not supported; send JSON text.");
  flush(out);
}

void Hub::handle(Client& client, std::string_view frame, Clock::time_point now) {
  client.received_.fetch_add(1, std::memory_order_relaxed);
  Outbox out;
  try {
    if (!client.msg_bucket_.take(now))
      refuse(client, out, "-", "rate_limited", "Too many messages; slow down.");
    else if (!fast_path(client, frame, out))
      handle_parsed(client, frame, out, now);
  } catch (const std::exception&) {
    // Answers prepared before the exception may describe a step that was not finished, so the
    // sender gets a single "internal" error in their place.
    out.frames.clear();
    refuse(client, out, "-", "internal", "The server could not process this message.");
  }
  flush(out);
}

// The full JSON route, for messages that change sessions and for frames the quick scan could not
// take. Each decoder returns a text describing the problem, or null when the message is good.
void Hub::handle_parsed(Client& client, std::string_view frame, Outbox& out, Clock::time_point now) {
  json message;
  MessageType type;
  protocol::Refusal refusal{};
  if (!protocol::decode_frame(frame, message, type, refusal)) {
    refuse(client, out, "-", refusal.code, refusal.message);
    return;
  }
  switch (type) {
    case MessageType::ping: {
      auto stamp = message.find("timestamp_ms");
      // Echoes the client's own number so it can match the pong to its ping; another type or a
      // missing stamp gives an empty text.
      push(out, client,
           protocol::encode_pong(stamp != message.end() && stamp->is_number() ? stamp->dump() : ""));
      return;
    }
    case MessageType::resume: {
      protocol::Resume request;
      if (const char* problem = protocol::decode_resume(message, request))
        return refuse(client, out, protocol::type_name(type), "bad_message", problem);
      return on_resume(client, request, out);
    }
    case MessageType::sdp_offer:
    // Relays arrive here when fast_path could not decode them. They end in the same forward_relay,
    // or in a proper error.
    case MessageType::sdp_answer:
    case MessageType::ice_candidate: {
      protocol::Relay relay;
      protocol::RelayStorage storage;
      if (const char* problem = protocol::decode_relay(message, type, relay, storage))
        refuse(client, out, protocol::type_name(type), "bad_message", problem);
      else
        forward_relay(client, relay, out);
      return;
    }
    case MessageType::connect_request:
      return on_connect_request(client, protocol::decode_connect_request(message), out, now);
    case MessageType::connect_response: {
      protocol::ConnectResponse response;
      if (const char* problem = protocol::decode_connect_response(message, response))
        return refuse(client, out, protocol::type_name(type), "bad_message", problem);
      return on_connect_response(client, response, out);
    }
    case MessageType::disconnect: {
      protocol::Disconnect request;
      if (const char* problem = protocol::decode_disconnect(message, request))
        return refuse(client, out, protocol::type_name(type), "bad_message", problem);
      return on_disconnect(client, request, out);
    }
    case MessageType::unknown:
      return refuse(client, out, "unknown", "unknown_type", "Unknown message type.");
  }
}

// Creates a waiting session and notifies the host, or rejects the request with a reason. A desk
// known here is handled at once; one that is not is looked up in the fleet, and on_located carries
// on. Either way outgoing_ is set, which holds the viewer to one request until it is answered or
// ended.
void Hub::on_connect_request(Client& client, const protocol::ConnectRequest& request, Outbox& out,
                             Clock::time_point now) {
  static const char* kType = "connect_request";
  if (!client.req_bucket_.take(now)) {
    refuse(client, out, kType, "rate_limited", "Too many connection requests; wait a few seconds.");
    return;
  }
  const std::string& target = request.target_id;
  if (!protocol::is_desk_id(target)) {
    reject(client, out, "", "Invalid Desk ID: it must be nine digits.", "invalid_target");
    if (cfg_.log_refusals) out.logs.push_back("rejected desk=" + client.desk_str_ + " reason=invalid_target");
    return;
  }
  auto target_number = static_cast<std::uint32_t>(std::stoul(target));

  std::unique_lock lock(mu_);
  // The desk may have been ended or taken over by a resume before this frame got the lock; it is
  // then no longer in clients_ and the at() below would throw.
  if (!client.attached_) return;
  if (!client.outgoing_.empty()) {
    lock.unlock();
    refuse(client, out, kType, "request_pending", "A connection request is already waiting for an answer.");
    return;
  }
  const char* why = nullptr;
  std::string text;
  auto target_entry = clients_.find(target_number);
  if (fleet_ && target_entry == clients_.end() && target_number != client.desk_) {
    // Not here: ask the fleet which server holds the desk.
    if (is_established_locked(client)) {
      lock.unlock();
      reject(client, out, "", "You are already in a session.", "already_in_session");
      return;
    }
    if (!fleet_->available()) {
      lock.unlock();
      refuse(client, out, kType, "fleet_unavailable", kFleetDown);
      return;
    }
    std::string session_id;
    do {
      session_id = make_session_id();
    } while (sessions_.count(session_id));
    Session session;
    session.viewer = clients_.at(client.desk_);
    // The server is still unknown, so it stays empty and send_event sends nothing for this desk
    // until on_located fills it in.
    session.host = remote_locked(target_number, "");
    session.view_only = request.view_only;
    session.host->sessions_.push_back(session_id);
    // The session is in the table before locate is called, because on_located finds its way back
    // by session ID alone. If the viewer leaves first, the ID is gone and the answer is ignored.
    sessions_.emplace(session_id, std::move(session));
    client.sessions_.push_back(session_id);
    client.outgoing_ = session_id;
    lock.unlock();
    fleet_->locate(target, [this, session_id](bool ok, const std::string& server) {
      on_located(session_id, ok, server);
    });
    out.logs.push_back("request session=" + short_id(session_id) + " viewer=" + client.desk_str_ +
                       " host=" + target + " (locating)");
    return;
  }
  if (target_number == client.desk_) {
    why = "self";
    text = "You cannot connect to your own Desk ID.";
  } else if (target_entry == clients_.end() || !target_entry->second->registered_) {
    why = "unknown_target";
    text = "Desk ID " + target + " is not online.";
  } else if (is_established_locked(client)) {
    why = "already_in_session";
    text = "You are already in a session.";
  } else if (is_established_locked(*target_entry->second)) {
    why = "busy";
    text = "Desk ID " + target + " is busy in another session.";
  }
  if (why) {
    lock.unlock();
    reject(client, out, "", text, why);
    if (cfg_.log_refusals)
      out.logs.push_back("rejected desk=" + client.desk_str_ + " target=" + target + " reason=" + why);
    return;
  }
  std::shared_ptr<Client> host = target_entry->second;
  // Runs after the checks, so a request that is turned down does not cost the host's waiting one
  // its place.
  supersede_locked(*host, out);
  std::string session_id;
  do {
    session_id = make_session_id();
  } while (sessions_.count(session_id));
  Session session;
  session.viewer = clients_.at(client.desk_);
  session.host = host;
  session.view_only = request.view_only;
  sessions_.emplace(session_id, std::move(session));
  client.sessions_.push_back(session_id);
  host->sessions_.push_back(session_id);
  client.outgoing_ = session_id;
  lock.unlock();
  // host is a shared copy, so it stays valid after the unlock even if the desk leaves at this
  // moment.
  push(out, host, protocol::encode_incoming_connection(session_id, client.desk_str_, request.view_only));
  out.logs.push_back("request session=" + short_id(session_id) + " viewer=" + client.desk_str_ +
                     " host=" + target + (request.view_only ? " view_only" : ""));
}

// Lets the host accept or decline a waiting request. Only the host named in the session may
// answer, and just once. Both outcomes are sent to the viewer twice over, as a frame and as a
// fleet event; push skips a remote viewer and send_event a local one, so exactly one of the two
// applies.
void Hub::on_connect_response(Client& client, const protocol::ConnectResponse& response, Outbox& out) {
  static const char* kType = "connect_response";
  const std::string& session_id = response.session_id;
  std::unique_lock lock(mu_);
  auto it = find_session_locked(client, out, kType, session_id);
  if (it == sessions_.end()) return;
  if (it->second.host.get() != &client) {
    lock.unlock();
    refuse(client, out, kType, "not_host", "Only the requested host can answer this request.");
    return;
  }
  if (it->second.established) {
    lock.unlock();
    refuse(client, out, kType, "not_pending", "This request has already been answered.");
    return;
  }
  // Copies, because erase_session_locked destroys the session that holds the originals.
  std::shared_ptr<Client> viewer = it->second.viewer;
  std::shared_ptr<Client> host = it->second.host;
  if (response.accepted) {
    // Either party may have entered another session while this request
    // waited (the viewer accepted someone else, or the host's own request
    // was accepted). A desk is in one session at most: the accept fails and
    // the request ends.
    const bool viewer_busy = is_established_locked(*viewer);
    if (viewer_busy || is_established_locked(*host)) {
      erase_session_locked(it, out);
      lock.unlock();
      const std::string other_busy =
          "Desk ID " + (viewer_busy ? viewer : host)->desk_str_ + " is busy in another session.";
      const std::string self_busy = "You are already in another session.";
      push(out, host, protocol::encode_error("busy", viewer_busy ? other_busy : self_busy));
      reject(*viewer, out, session_id, viewer_busy ? self_busy : other_busy, "busy");
      send_event(out, *viewer,
                 json{{"k", "reject"},
                      {"sid", session_id},
                      {"message", viewer_busy ? self_busy : other_busy},
                      {"reason", "busy"}}
                     .dump());
      out.logs.push_back("busy session=" + short_id(session_id) + " viewer=" + viewer->desk_str_ +
                         " host=" + host->desk_str_);
      return;
    }
    it->second.established = true;
    // The request is answered, so the viewer's slot for an outgoing one is free again.
    if (viewer->outgoing_ == session_id) viewer->outgoing_.clear();
    lock.unlock();
    push(out, host,
         protocol::encode_session_established(session_id, viewer->desk_str_, "host", response.permissions));
    push(out, viewer,
         protocol::encode_session_established(session_id, host->desk_str_, "viewer", response.permissions));
    if (viewer->remote_) {
      send_event(
          out, *viewer,
          json{{"k", "accept"}, {"sid", session_id}, {"permissions", permissions_json(response.permissions)}}
              .dump());
      // The lock was released for the frames above, so the session may already have ended;
      // recording it then would leave an entry in the fleet that nobody removes.
      std::shared_lock relock(mu_);
      auto again = sessions_.find(session_id);
      if (again != sessions_.end()) record_locked(out, session_id, again->second);
    }
    out.logs.push_back("established session=" + short_id(session_id) + " viewer=" + viewer->desk_str_ +
                       " host=" + host->desk_str_);
  } else {
    erase_session_locked(it, out);
    lock.unlock();
    std::string reason =
        response.reason.empty() ? "Declined by host" : truncate_utf8(response.reason, cfg_.max_reason);
    // The host's reason serves as both the text shown and the reason field. An empty one becomes
    // "Declined by host".
    reject(*viewer, out, session_id, reason, reason);
    send_event(out, *viewer,
               json{{"k", "reject"}, {"sid", session_id}, {"message", reason}, {"reason", reason}}.dump());
    out.logs.push_back("declined session=" + short_id(session_id) + " viewer=" + viewer->desk_str_ +
                       " host=" + host->desk_str_);
  }
}

// Returns sessions_.end() when the ID is unknown and has then already queued the error, so callers
// just return. The iterator is good while the caller keeps mu_.
Hub::SessionMap::iterator Hub::find_session_locked(Client& client, Outbox& out, std::string_view type,
                                                   std::string_view session_id) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) refuse(client, out, type, "unknown_session", "No such session.");
  return it;
}

// Finds the other party for a relay. The pointer in the result points into the session itself, so
// it may be used only while mu_ is held; on failure it is null and code and text are set.
Hub::RelayTarget Hub::relay_target(const Client& client, std::string_view session_id) const {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return {nullptr, "unknown_session", "No such session."};
  const Session& session = it->second;
  if (session.viewer.get() != &client && session.host.get() != &client) {
    return {nullptr, "not_in_session", "You are not a party of this session."};
  }
  if (!session.established) {
    return {nullptr, "not_established", "The session has not been accepted yet."};
  }
  return {session.viewer.get() == &client ? &session.host : &session.viewer, nullptr, nullptr};
}

// Handles pings and relays without building a JSON tree, as these are simple messages that need
// little from the frame. It returns false for whatever it can't take, and it does so before
// anything is queued.
bool Hub::fast_path(Client& client, std::string_view frame, Outbox& out) {
  jscan::Object message;
  if (!jscan::scan_object(frame, message)) return false;
  std::string_view type_text;
  if (!jscan::plain_string(message.find("type"), type_text)) return false;
  const MessageType type = protocol::message_type(type_text);
  if (type == MessageType::ping) {
    // The answer lets a client see within seconds that its link is dead.
    const jscan::Member* stamp = message.find("timestamp_ms");
    push(out, client, protocol::encode_pong(stamp && stamp->kind == 'n' ? stamp->raw : std::string_view()));
    return true;
  }
  if (!protocol::is_relay(type)) return false;
  protocol::Relay relay;
  if (!protocol::decode_relay(message, type, relay)) return false;  // the full path answers the error
  forward_relay(client, relay, out);
  return true;
}

// Sends an offer, answer or candidate to the other party by one of four ways: the cached peer, a
// fresh lookup, the queue of a parked desk, or an event to another server. The lookup result is
// cached in the client, so a run of candidates in one session doesn't take mu_ each time.
void Hub::forward_relay(Client& client, const protocol::Relay& relay, Outbox& out) {
  std::shared_ptr<Peer> target;
  RelayTarget found;
  std::string remote_server, remote_desk;
  // The cache holds while no session was erased and no desk parked or resumed, as each of these
  // raises epoch_. A newly accepted session needs no such step, because only established ones are
  // cached.
  if (client.relay_epoch_ == epoch_.load(std::memory_order_acquire) &&
      client.relay_sid_ == relay.session_id) {
    target = client.relay_peer_.lock();
  } else {
    std::shared_lock lock(mu_);
    found = relay_target(client, relay.session_id);
    // Server and desk are copied out here, since the pointer in found is no longer valid once the
    // lock is gone. Only found.code and found.text are read after that.
    if (found.other && (*found.other)->remote_) {
      // The other party is on another server: no cached peer, an event instead.
      remote_server = (*found.other)->server_;
      remote_desk = (*found.other)->desk_str_;
    } else if (found.other) {
      const auto& other = *found.other;
      {
        std::lock_guard hold(other->hold_mu_);
        if (other->parked_) {
          // A newer offer replaces an older one and the candidates that came
          // with it: the answer the offerer waits for is to its latest.
          if (relay.type == MessageType::sdp_offer) {
            // For example, a queue of offer, candidate, candidate shrinks to nothing when a new
            // offer comes, and then holds just that offer. Other frames, such as an answer or a
            // session end, keep their place.
            auto& held = other->held_;
            held.erase(std::remove_if(held.begin(), held.end(),
                                      [](const Text& frame) {
                                        return frame->starts_with(R"({"type":"sdp_offer")") ||
                                               frame->starts_with(R"({"type":"ice_candidate")");
                                      }),
                       held.end());
          }
          if (other->held_.size() < other->held_cap_)
            other->held_.push_back(std::make_shared<const std::string>(protocol::encode_relay(relay)));
          return;
        }
      }
      target = other->peer_.lock();
      client.relay_sid_.assign(relay.session_id.data(), relay.session_id.size());
      client.relay_peer_ = other->peer_;
      // A relaxed read is enough: epoch_ is raised under the exclusive lock, so it can't change
      // while this shared lock is held.
      client.relay_epoch_ = epoch_.load(std::memory_order_relaxed);
    }
  }
  if (found.code) {
    refuse(client, out, protocol::type_name(relay.type), found.code, found.text);
    return;
  }
  if (!remote_server.empty()) {
    if (!fleet_->available()) {
      refuse(client, out, protocol::type_name(relay.type), "fleet_unavailable", kFleetDown);
      return;
    }
    count_relay(relay.type);
    // Sent at once and not through the outbox, as mu_ is already released here. The receiving hub
    // checks session, sender and desk again in on_remote_relay.
    fleet_->publish(remote_server, json{{"k", "relay"},
                                        {"sid", std::string(relay.session_id)},
                                        {"to", remote_desk},
                                        {"frame", protocol::encode_relay(relay)}}
                                       .dump());
    return;
  }
  // Nothing else is in `out` on success: deliver now and skip the outbox.
  if (target && !stopped_) {
    count_relay(relay.type);
    target->deliver(std::make_shared<const std::string>(protocol::encode_relay(relay)));
  }
}

void Hub::count_relay(MessageType type) {
  if (!cfg_.metrics) return;
  // The slots are 0 for offers, 1 for answers and 2 for the remaining relay type, candidates.
  cfg_.metrics->relayed(type == MessageType::sdp_offer ? 0 : type == MessageType::sdp_answer ? 1 : 2);
}

// Either party may end a session, waiting or established, so a viewer can also withdraw its
// request this way.
void Hub::on_disconnect(Client& client, const protocol::Disconnect& request, Outbox& out) {
  static const char* kType = "disconnect";
  const std::string& session_id = request.session_id;
  std::unique_lock lock(mu_);
  auto it = find_session_locked(client, out, kType, session_id);
  if (it == sessions_.end()) return;
  if (it->second.viewer.get() != &client && it->second.host.get() != &client) {
    lock.unlock();
    refuse(client, out, kType, "not_in_session", "You are not a party of this session.");
    return;
  }
  std::shared_ptr<Client> other = it->second.viewer.get() == &client ? it->second.host : it->second.viewer;
  erase_session_locked(it, out);
  std::string reason =
      request.reason.empty() ? std::string() : truncate_utf8(request.reason, cfg_.max_reason);
  notify_end_locked(out, other, session_id, reason);
  lock.unlock();
  // Does nothing for a local party, which notify_end_locked has already served.
  send_event(out, *other, json{{"k", "end"}, {"sid", session_id}, {"reason", reason}}.dump());
  out.logs.push_back("ended session=" + short_id(session_id) + " by=" + client.desk_str_);
}

// Called when a connection is gone. A resumable loss parks the desk with its sessions intact; a
// deliberate leave, a grace of zero or a stopping hub ends it at once. A client whose desk was
// taken over is no longer attached_, so nothing happens to the desk's new connection.
void Hub::detach(Client& client, bool resumable, Clock::time_point now) {
  if (resumable && cfg_.resume_grace_s > 0 && !stopped_) {
    std::unique_lock lock(mu_);
    if (client.attached_) park_locked(client, now);
    return;
  }
  end_desk(client);
}

void Hub::park_locked(Client& client, Clock::time_point now) {
  {
    std::lock_guard hold(client.hold_mu_);
    // A second call leaves parked_until_ alone, so the grace period is not extended.
    if (client.parked_) return;
    client.parked_ = true;
    // The cap is copied next to held_ so push can check it under hold_mu_ alone.
    client.held_cap_ = cfg_.max_held;
  }
  client.parked_until_ =
      now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(cfg_.resume_grace_s));
  auto self = clients_.find(client.desk_);
  if (self != clients_.end() && self->second.get() == &client) parked_.push_back(self->second);
  // Relays cached for the dead socket must find the holding queue instead.
  epoch_.fetch_add(1, std::memory_order_release);
}

void Hub::expire_parked(Clock::time_point now) {
  std::vector<std::shared_ptr<Client>> due;
  {
    // Due desks are only collected here, because end_desk needs the exclusive lock. A desk resumed
    // in between has attached_ cleared by take_over_locked, and end_desk then returns without
    // ending anything.
    std::shared_lock lock(mu_);
    for (const auto& client : parked_)
      if (client->parked_until_ <= now) due.push_back(client);
  }
  for (const auto& client : due) end_desk(*client);
}

// Lets a new connection take back the desk of a lost one. The new socket already has a desk of its
// own from attach; if ID and token match, it gives that up and takes over the old number, token
// and sessions. On refusal it keeps its fresh desk and is told its number once more.
void Hub::on_resume(Client& client, const protocol::Resume& request, Outbox& out) {
  // Kept from before take_over_locked overwrites desk_str_, so that the unused number can be
  // released in the fleet.
  const std::string fresh_desk = client.desk_str_;
  std::unique_lock lock(mu_);
  if (!client.attached_) return;
  auto old = clients_.find(desk_number_of(request.device_id));
  auto self = clients_.find(client.desk_);
  // Only a connection that has done nothing yet may become another desk.
  const bool allowed = old != clients_.end() && self != clients_.end() && self->second.get() == &client &&
                       old->second.get() != &client && old->second->attached_ && client.sessions_.empty() &&
                       client.outgoing_.empty() &&
                       same_secret(old->second->resume_token_, request.resume_token);
  if (!allowed) {
    lock.unlock();
    push(out, client, protocol::encode_registered(client.desk_str_, client.resume_token_));
    out.logs.push_back("resume refused desk=" + client.desk_str_);
    return;
  }
  std::vector<Text> held;
  // Copies: the map entries they come from change on the way.
  const std::shared_ptr<Client> fresh = self->second, gone = old->second;
  // Counted for the desk over all its sockets, the resume itself not included:
  // the client counts what it sent the same way.
  const std::uint64_t received = gone->received_.load(std::memory_order_relaxed);
  fresh->received_.store(received, std::memory_order_relaxed);
  take_over_locked(fresh, gone, held);
  // A session the client still holds but that ended while its socket was
  // dead: the end it may never have read is told again.
  bool settle = !request.session_id.empty() && std::find(client.sessions_.begin(), client.sessions_.end(),
                                                         request.session_id) == client.sessions_.end();
  std::string reason = "Peer connection lost";
  // Takes the real reason if the end is still remembered; otherwise the general text stands.
  for (const auto& [session_id, why] : client.ended_)
    if (session_id == request.session_id) reason = why;
  // If the end was queued while the desk was parked, the held frame tells it already. If it was
  // written to the dying socket before that, nothing is held and the frame is sent again below.
  for (const auto& frame : held)
    if (frame->find("\"peer_disconnected\"") != std::string::npos &&
        frame->find(request.session_id) != std::string::npos)
      settle = false;
  // Delivered before the lock is released, so nothing relayed to the desk
  // from now on can overtake what was held for it.
  if (auto peer = client.peer_.lock(); peer && !stopped_) {
    // The registered frame goes first, so the client knows it has its old desk back before frames
    // about its sessions arrive.
    peer->deliver(protocol::encode_registered(client.desk_str_, client.resume_token_, received));
    for (auto& frame : held) peer->deliver(std::move(frame));
    if (settle) peer->deliver(protocol::encode_peer_disconnected(request.session_id, reason));
  }
  if (fleet_) out.after.push_back([this, id = fresh_desk] { fleet_->release(id); });
  out.logs.push_back("resumed desk=" + client.desk_str_ + " on conn of " + fresh_desk);
}

// Moves the desk's identity and sessions from old to fresh under the exclusive lock. The held
// frames are returned through held, and the caller must deliver them.
void Hub::take_over_locked(const std::shared_ptr<Client>& fresh, const std::shared_ptr<Client>& old,
                           std::vector<Text>& held) {
  // Has to come before desk_ is overwritten, or the entry under the fresh number would stay
  // behind.
  clients_.erase(fresh->desk_);
  fresh->desk_ = old->desk_;
  fresh->desk_str_ = old->desk_str_;
  fresh->resume_token_ = old->resume_token_;
  fresh->sessions_ = std::move(old->sessions_);
  fresh->outgoing_ = std::move(old->outgoing_);
  fresh->ended_ = std::move(old->ended_);
  // A moved-from container has no guaranteed content, so it is emptied explicitly; old must not
  // keep a claim on these sessions.
  old->sessions_.clear();
  old->outgoing_.clear();
  for (const auto& session_id : fresh->sessions_) {
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) continue;
    if (it->second.viewer == old) it->second.viewer = fresh;
    if (it->second.host == old) it->second.host = fresh;
  }
  // Replaces old in the map, which drops one owner of it; the caller's copies keep it alive
  // through this function.
  clients_[fresh->desk_] = fresh;
  // The old connection, if it still lives, leaves without ending anything.
  old->attached_ = false;
  old->registered_ = false;
  parked_.erase(std::remove(parked_.begin(), parked_.end(), old), parked_.end());
  {
    // Emptying the queue and setting moved_to_ form one step for push: a frame that comes before
    // is in held, one that comes after goes to fresh.
    std::lock_guard hold(old->hold_mu_);
    held.swap(old->held_);
    old->parked_ = false;
    old->moved_to_ = fresh;
  }
  epoch_.fetch_add(1, std::memory_order_release);
}

// Ends a desk for good: it leaves the table, its sessions end, the other parties are told and the
// fleet claim is released. The attached_ test makes a second call harmless, so detach and
// expire_parked may both reach it.
void Hub::end_desk(Client& client) {
  Outbox out;
  {
    std::unique_lock lock(mu_);
    if (!client.attached_) return;
    client.attached_ = false;
    {
      std::lock_guard hold(client.hold_mu_);
      client.parked_ = false;
      client.held_.clear();
    }
    parked_.erase(std::remove_if(parked_.begin(), parked_.end(),
                                 [&](const std::shared_ptr<Client>& c) { return c.get() == &client; }),
                  parked_.end());
    auto self = clients_.find(client.desk_);
    std::shared_ptr<Client> keep;  // keep `client` alive while its sessions are erased
    // The entry may already belong to a newer client with this number, so it is removed only if it
    // is still this one.
    if (self != clients_.end() && self->second.get() == &client) {
      keep = self->second;
      clients_.erase(self);
    }
    // Loops over a copy, since erase_session_locked removes each ID from client.sessions_.
    for (const auto& session_id : std::vector<std::string>(client.sessions_)) {
      auto it = sessions_.find(session_id);
      if (it == sessions_.end()) continue;
      std::shared_ptr<Client> other =
          it->second.viewer.get() == &client ? it->second.host : it->second.viewer;
      erase_session_locked(it, out);
      notify_end_locked(out, other, session_id, "Peer connection lost");
      send_event(out, *other,
                 json{{"k", "end"}, {"sid", session_id}, {"reason", "Peer connection lost"}}.dump());
      out.logs.push_back("ended session=" + short_id(session_id) + " by=" + client.desk_str_ + " (dropped)");
    }
    client.sessions_.clear();
    client.outgoing_.clear();
    // A desk that was not registered has no finished claim to give back.
    if (fleet_ && client.registered_)
      out.after.push_back([this, id = client.desk_str_] { fleet_->release(id); });
    client.registered_ = false;
  }
  flush(out);
}

// Takes a desk off this server ahead of a restart. In contrast to end_desk, established sessions
// are dropped from the table without a word to either side, and a waiting request is ended for
// both, with the viewer getting a rejection and the host a disconnect.
void Hub::depart(Client& client) {
  static const char* kRestarting = "The signaling server is restarting; try again.";
  Outbox out;
  {
    std::unique_lock lock(mu_);
    if (!client.attached_) return;
    client.attached_ = false;
    auto self = clients_.find(client.desk_);
    std::shared_ptr<Client> keep;  // keep `client` alive while its sessions are erased
    if (self != clients_.end() && self->second.get() == &client) {
      keep = self->second;
      clients_.erase(self);
    }
    for (const auto& session_id : std::vector<std::string>(client.sessions_)) {
      auto it = sessions_.find(session_id);
      if (it == sessions_.end()) continue;
      const bool established = it->second.established;
      const bool viewer = it->second.viewer.get() == &client;
      std::shared_ptr<Client> other = viewer ? it->second.host : it->second.viewer;
      erase_session_locked(it, out);
      // A session in progress goes on peer to peer; both desks register
      // again elsewhere. Nobody is told it ended, because it did not.
      if (established) continue;
      // A request cannot wait across the restart: both sides leave it now,
      // this desk before its connection closes.
      if (viewer) {
        reject(client, out, session_id, kRestarting, "server_restarting");
        push(out, other, protocol::encode_peer_disconnected(session_id, kRestarting));
      } else {
        push(out, client, protocol::encode_peer_disconnected(session_id, kRestarting));
        reject(*other, out, session_id, kRestarting, "server_restarting");
      }
      // Tells the other party's server if it is remote; push and reject above do nothing for such
      // a desk.
      send_event(out, *other, json{{"k", "end"}, {"sid", session_id}, {"reason", kRestarting}}.dump());
    }
    client.sessions_.clear();
    client.outgoing_.clear();
    if (fleet_ && client.registered_)
      out.after.push_back([this, id = client.desk_str_] { fleet_->release(id); });
    client.registered_ = false;
  }
  flush(out);
}

// Answers a frame that arrives after depart. Only a connection request gets a reply, since its
// sender would otherwise wait for one; other frames give null. The full parser is the fallback for
// text the quick scan can't take, and malformed JSON gives null as well.
Text Hub::answer_after_departure(std::string_view frame) {
  jscan::Object message;
  std::string_view type_text;
  bool request = false;
  if (jscan::scan_object(frame, message) && jscan::plain_string(message.find("type"), type_text)) {
    request = protocol::message_type(type_text) == MessageType::connect_request;
  } else {
    json parsed = json::parse(frame, nullptr, false);
    request = parsed.is_object() && parsed.value("type", json()) == "connect_request";
  }
  if (!request) return nullptr;
  return protocol::encode_session_rejected("", "The signaling server is restarting; try again.",
                                           "server_restarting");
}

void Hub::supersede_locked(Client& host, Outbox& out) {
  // A host answers one request at a time: a newer request replaces an older
  // one still waiting (as the host's dialog does), and the older viewer is told.
  for (const auto& old_id : std::vector<std::string>(host.sessions_)) {
    auto old_session = sessions_.find(old_id);
    if (old_session == sessions_.end() || old_session->second.established ||
        old_session->second.host.get() != &host)
      continue;
    std::shared_ptr<Client> old_viewer = old_session->second.viewer;
    erase_session_locked(old_session, out);
    reject(*old_viewer, out, old_id, "The host received a newer request.", "superseded");
    send_event(out, *old_viewer,
               json{{"k", "reject"},
                    {"sid", old_id},
                    {"message", "The host received a newer request."},
                    {"reason", "superseded"}}
                   .dump());
    out.logs.push_back("superseded session=" + short_id(old_id) + " viewer=" + old_viewer->desk_str_);
  }
}

// ------------------------------------------------------------------ fleet

std::shared_ptr<Client> Hub::remote_locked(std::uint32_t desk, const std::string& server) {
  // There is one Client per remote desk, shared by its sessions, and the lookup creates it on
  // first use. The caller must add a session ID to its sessions_, because erase_session_locked
  // removes the entry when that list becomes empty. An empty server leaves a known one unchanged.
  auto& entry = remotes_[desk];
  if (!entry) {
    entry = std::make_shared<Client>();
    entry->remote_ = true;
    entry->desk_ = desk;
    entry->desk_str_ = std::to_string(desk);
  }
  if (!server.empty()) entry->server_ = server;
  return entry;
}

// Queues an event only for a remote desk whose server is known, so callers may pass either party
// without asking where it is.
void Hub::send_event(Outbox& out, const Client& to, std::string payload) {
  if (!to.remote_ || to.server_.empty() || !fleet_) return;
  out.events.push_back({to.server_, std::move(payload)});
}

// The record is filled in while mu_ is held and captured by value, as the session may be gone when
// flush runs the call.
void Hub::record_locked(Outbox& out, const std::string& session_id, const Session& session) {
  if (!fleet_) return;
  auto server_of = [&](const Client& c) { return c.remote_ ? c.server_ : fleet_->server_id(); };
  SessionRecord record{session.viewer->desk_str_, server_of(*session.viewer), session.host->desk_str_,
                       server_of(*session.host), session.established};
  out.after.push_back([this, session_id, record] { fleet_->record_session(session_id, record); });
}

// Continues a request for a desk that was not on this server, once the fleet has answered. It ends
// the session with an error or a rejection, or sends the request on to the host's server and
// leaves the session waiting.
void Hub::on_located(const std::string& session_id, bool ok, const std::string& server) {
  Outbox out;
  {
    std::unique_lock lock(mu_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return;  // the viewer left meanwhile
    std::shared_ptr<Client> viewer = it->second.viewer;
    std::shared_ptr<Client> host = it->second.host;
    if (!ok) {
      erase_session_locked(it, out);
      refuse(*viewer, out, "connect_request", "fleet_unavailable", kFleetDown, false);
    } else if (server.empty() || server == fleet_->server_id()) {
      erase_session_locked(it, out);
      reject(*viewer, out, "", "Desk ID " + host->desk_str_ + " is not online.", "unknown_target");
      if (cfg_.log_refusals)
        out.logs.push_back("rejected desk=" + viewer->desk_str_ + " target=" + host->desk_str_ +
                           " reason=unknown_target");
    } else {
      host->server_ = server;
      send_event(out, *host,
                 json{{"k", "request"},
                      {"sid", session_id},
                      {"from", viewer->desk_str_},
                      {"to", host->desk_str_},
                      {"view_only", it->second.view_only}}
                     .dump());
    }
  }
  flush(out);
}

// Entry point for events from other servers. A payload that is not a JSON object, or has an
// unknown kind, is ignored. A member of the wrong type, such as a text in view_only, makes the
// JSON library throw; the event is then logged and dropped.
void Hub::on_fleet_event(std::string_view payload) {
  json event = json::parse(payload.begin(), payload.end(), nullptr, /*allow_exceptions=*/false);
  if (!event.is_object()) return;
  const std::string kind = text_of(event, "k");
  Outbox out;
  try {
    if (kind == "relay") {
      // Returns without flush because a relay goes straight to the peer and queues nothing.
      on_remote_relay(event);
      return;
    }
    if (kind == "request")
      on_remote_request(event, out);
    else if (kind == "accept")
      on_remote_answer(event, true, out);
    else if (kind == "reject")
      on_remote_answer(event, false, out);
    else if (kind == "end")
      on_remote_end(event, out);
  } catch (const std::exception& e) {
    out.frames.clear();
    out.logs.push_back(std::string("fleet event dropped: ") + e.what());
  }
  flush(out);
}

// The host's side of a request from another server: it repeats the checks on the target that
// on_connect_request makes for a local desk, then creates the same session ID here with a remote
// viewer.
void Hub::on_remote_request(const json& event, Outbox& out) {
  const std::string session_id = text_of(event, "sid");
  const std::string from = text_of(event, "from");
  const std::string from_server = text_of(event, "from_server");
  const std::string target = text_of(event, "to");
  const bool view_only = event.value("view_only", false);
  const std::uint32_t from_number = desk_number_of(from);
  if (session_id.empty() || from_number == 0 || from_server.empty()) return;
  auto answer = [&](const std::string& message, const char* reason) {
    // Goes directly into the event list, since there may be no Client for the viewer's desk yet
    // and send_event needs one.
    out.events.push_back(
        {from_server,
         json{{"k", "reject"}, {"sid", session_id}, {"message", message}, {"reason", reason}}.dump()});
    if (cfg_.log_refusals)
      out.logs.push_back("rejected desk=" + from + " target=" + target + " reason=" + reason + " (remote)");
  };
  std::unique_lock lock(mu_);
  // A repeated event for a known session is dropped, so the host is not asked twice.
  if (sessions_.count(session_id)) return;
  auto target_entry = clients_.find(desk_number_of(target));
  if (target_entry == clients_.end() || !target_entry->second->registered_)
    return answer("Desk ID " + target + " is not online.", "unknown_target");
  std::shared_ptr<Client> host = target_entry->second;
  if (is_established_locked(*host))
    return answer("Desk ID " + target + " is busy in another session.", "busy");
  supersede_locked(*host, out);
  Session session;
  session.viewer = remote_locked(from_number, from_server);
  session.host = host;
  session.view_only = view_only;
  session.viewer->sessions_.push_back(session_id);
  host->sessions_.push_back(session_id);
  // Must come before the next line, which moves session away.
  record_locked(out, session_id, session);
  sessions_.emplace(session_id, std::move(session));
  lock.unlock();
  push(out, host, protocol::encode_incoming_connection(session_id, from, view_only));
  out.logs.push_back("request session=" + short_id(session_id) + " viewer=" + from + "@" +
                     from_server.substr(0, 8) + " host=" + target + (view_only ? " view_only" : ""));
}

// Accepts a session only if one party is remote and on the given server while the other is local,
// and returns that local one. Otherwise it gives end(), so a server can't act on sessions it has
// no part in.
Hub::SessionMap::iterator Hub::find_remote_session_locked(std::string_view session_id,
                                                          const std::string& server,
                                                          std::shared_ptr<Client>& local) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return it;
  const Session& session = it->second;
  if (session.viewer->remote_ && session.viewer->server_ == server && !session.host->remote_) {
    local = session.host;
  } else if (session.host->remote_ && session.host->server_ == server && !session.viewer->remote_) {
    local = session.viewer;
  } else {
    return sessions_.end();
  }
  return it;
}

// The viewer's side of an answer from the host's server. The session becomes established here as
// well, or ends with the reason given.
void Hub::on_remote_answer(const json& event, bool accepted, Outbox& out) {
  const std::string session_id = text_of(event, "sid");
  const std::string from_server = text_of(event, "from_server");
  std::unique_lock lock(mu_);
  std::shared_ptr<Client> viewer;
  auto it = find_remote_session_locked(session_id, from_server, viewer);
  // Only the host's server answers, and only a request still waiting.
  if (it == sessions_.end() || it->second.viewer != viewer || it->second.established) return;
  std::shared_ptr<Client> host = it->second.host;
  if (!accepted) {
    erase_session_locked(it, out);
    lock.unlock();
    std::string message = truncate_utf8(text_of(event, "message"), cfg_.max_reason);
    std::string reason = truncate_utf8(text_of(event, "reason"), cfg_.max_reason);
    // Each text fills in for the other: a reason "busy" without a message is used for both, and if
    // both are empty they become "Declined by host".
    if (message.empty()) message = reason.empty() ? "Declined by host" : reason;
    if (reason.empty()) reason = message;
    reject(*viewer, out, session_id, message, reason);
    out.logs.push_back("declined session=" + short_id(session_id) + " viewer=" + viewer->desk_str_ +
                       " host=" + host->desk_str_ + " (remote)");
    return;
  }
  if (is_established_locked(*viewer)) {
    // The viewer became a party of another session meanwhile: this one cannot start.
    erase_session_locked(it, out);
    lock.unlock();
    reject(*viewer, out, session_id, "You are already in a session.", "already_in_session");
    // The host's server has already established the session, so it must be told to end it.
    out.events.push_back(
        {from_server, json{{"k", "end"}, {"sid", session_id}, {"reason", "Peer connection lost"}}.dump()});
    return;
  }
  it->second.established = true;
  if (viewer->outgoing_ == session_id) viewer->outgoing_.clear();
  record_locked(out, session_id, it->second);
  lock.unlock();
  // An event without permissions passes a null value, for which permissions_of returns its
  // defaults.
  auto permissions = permissions_of(event.contains("permissions") ? event["permissions"] : json());
  push(out, viewer, protocol::encode_session_established(session_id, host->desk_str_, "viewer", permissions));
  out.logs.push_back("established session=" + short_id(session_id) + " viewer=" + viewer->desk_str_ +
                     " host=" + host->desk_str_ + "@" + from_server.substr(0, 8));
}

void Hub::on_remote_relay(const json& event) {
  const std::string session_id = text_of(event, "sid");
  const std::string from_server = text_of(event, "from_server");
  const std::string to = text_of(event, "to");
  auto frame = event.find("frame");
  if (frame == event.end() || !frame->is_string()) return;
  std::shared_ptr<Peer> peer;
  {
    std::shared_lock lock(mu_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end() || !it->second.established) return;
    const Session& session = it->second;
    // Only from the other party's server, and only to this session's local party.
    const Client* remote = session.viewer->remote_ ? session.viewer.get() : session.host.get();
    const Client* local = remote == session.viewer.get() ? session.host.get() : session.viewer.get();
    // All of it must fit: the sender is the remote party's server, the other party is local, and
    // it is the desk the event names.
    if (!remote->remote_ || remote->server_ != from_server || local->remote_ || local->desk_str_ != to)
      return;
    // Only the peer is taken out of the lock, so delivery does not hold up the session table.
    peer = local->peer_.lock();
  }
  if (peer && !stopped_) peer->deliver(std::make_shared<const std::string>(frame->get<std::string>()));
}

void Hub::on_remote_end(const json& event, Outbox& out) {
  const std::string session_id = text_of(event, "sid");
  const std::string from_server = text_of(event, "from_server");
  std::unique_lock lock(mu_);
  std::shared_ptr<Client> local;
  auto it = find_remote_session_locked(session_id, from_server, local);
  if (it == sessions_.end()) return;
  erase_session_locked(it, out);
  lock.unlock();
  push(out, local,
       protocol::encode_peer_disconnected(session_id,
                                          truncate_utf8(text_of(event, "reason"), cfg_.max_reason)));
  out.logs.push_back("ended session=" + short_id(session_id) + " by=" + from_server.substr(0, 8) +
                     " (remote)");
}

// Clears sessions with desks of a server that is gone; an empty name stands for the whole fleet. A
// host still being located has no server yet, so it is affected only in the second case.
void Hub::on_server_lost(const std::string& server) {
  Outbox out;
  {
    std::unique_lock lock(mu_);
    // The IDs are collected first, because erasing while walking sessions_ would invalidate the
    // iterator. The break keeps a session from being listed twice.
    std::vector<std::string> ended;
    for (const auto& [session_id, session] : sessions_) {
      for (const Client* party : {session.viewer.get(), session.host.get()}) {
        if (party->remote_ && (server.empty() || party->server_ == server)) {
          ended.push_back(session_id);
          break;
        }
      }
    }
    for (const auto& session_id : ended) {
      // Needs no check for end(): the IDs were taken under this same lock, and each is erased
      // once.
      auto it = sessions_.find(session_id);
      std::shared_ptr<Client> local = it->second.viewer->remote_ ? it->second.host : it->second.viewer;
      const bool established = it->second.established;
      erase_session_locked(it, out);
      const std::string lost =
          " (server " + (server.empty() ? std::string("fleet") : server.substr(0, 8)) + " lost)";
      // The picture flows peer to peer: a session in progress goes on without
      // its signaling, and the other desk comes back through another server.
      // Only a request still waiting has to end, or it would wait forever.
      if (established) {
        out.logs.push_back("forgot session=" + short_id(session_id) + lost);
        continue;
      }
      push(out, local, protocol::encode_peer_disconnected(session_id, "Peer connection lost"));
      out.logs.push_back("ended session=" + short_id(session_id) + lost);
    }
  }
  flush(out);
}

// Desks whose claim is still running are left out, so the list holds just the numbers this server
// has settled on.
std::vector<std::string> Hub::local_desk_ids() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(clients_.size());
  for (const auto& [number, client] : clients_)
    if (client->registered_) ids.push_back(client->desk_str_);
  return ids;
}

// Lists each server once. Desks still being located have an empty server and are skipped.
std::vector<std::string> Hub::remote_servers() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> servers;
  for (const auto& [number, client] : remotes_)
    if (!client->server_.empty() &&
        std::find(servers.begin(), servers.end(), client->server_) == servers.end())
      servers.push_back(client->server_);
  return servers;
}

std::vector<std::string> Hub::remote_session_ids() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [session_id, session] : sessions_)
    if (session.viewer->remote_ || session.host->remote_) ids.push_back(session_id);
  return ids;
}

}  // namespace mirrant
