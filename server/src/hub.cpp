#include "hub.hpp"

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

std::string short_id(const std::string& session_id) {
  return session_id.substr(0, 8);
}

}  // namespace

Hub::Hub(HubConfig config) : cfg_(std::move(config)) {
}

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
  return 100000000u + v % 900000000u;
}

std::shared_ptr<Client> Hub::attach(const std::shared_ptr<Peer>& peer) {
  auto client = std::make_shared<Client>();
  client->peer_ = peer;
  if (cfg_.msg_rate > 0) client->msg_bucket_ = TokenBucket(cfg_.msg_rate, cfg_.msg_burst);
  if (cfg_.request_limit > 0 && cfg_.request_window_s > 0)
    client->req_bucket_ = TokenBucket(cfg_.request_limit / cfg_.request_window_s, cfg_.request_limit);
  {
    std::unique_lock lock(mu_);
    for (;;) {
      std::uint32_t id = next_desk_candidate();
      if (id < 100000000u || id > 999999999u) continue;
      if (clients_.emplace(id, client).second) {
        client->desk_ = id;
        break;
      }
    }
    client->attached_ = true;
  }
  client->desk_str_ = std::to_string(client->desk_);
  if (!stopped_) peer->deliver(protocol::encode_registered(client->desk_str_));
  return client;
}

void Hub::shutdown() {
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

bool Hub::is_connected(std::string_view desk_id) const {
  if (!protocol::is_desk_id(desk_id)) return false;
  auto number = static_cast<std::uint32_t>(std::stoul(std::string(desk_id)));
  std::shared_lock lock(mu_);
  return clients_.count(number) != 0;
}

void Hub::push(Outbox& out, const std::shared_ptr<Client>& to, Text frame) {
  if (to) push(out, *to, std::move(frame));
}

void Hub::push(Outbox& out, Client& to, Text frame) {
  if (auto peer = to.peer_.lock()) out.frames.push_back({std::move(peer), std::move(frame)});
}

void Hub::flush(Outbox& out) {
  for (auto& line : out.logs) log::line(line);
  if (stopped_) return;
  for (auto& delivery : out.frames) delivery.peer->deliver(std::move(delivery.frame));
}

void Hub::refuse(Client& client, Outbox& out, std::string_view type, const char* code, const char* message) {
  push(out, client, protocol::encode_error(code, message));
  if (cfg_.log_refusals)
    out.logs.push_back("refused desk=" + client.desk_str_ + " type=" + log::sanitize(type) + " code=" + code);
}

void Hub::reject(Client& client, Outbox& out, std::string_view session_id, std::string_view message,
                 std::string_view reason) {
  push(out, client, protocol::encode_session_rejected(session_id, message, reason));
}

bool Hub::is_established_locked(const Client& client) const {
  for (const auto& session_id : client.sessions_) {
    auto it = sessions_.find(session_id);
    if (it != sessions_.end() && it->second.established) return true;
  }
  return false;
}

void Hub::erase_session_locked(SessionMap::iterator it) {
  const std::string& session_id = it->first;
  for (Client* party : {it->second.viewer.get(), it->second.host.get()}) {
    if (!party) continue;
    auto& ids = party->sessions_;
    ids.erase(std::remove(ids.begin(), ids.end(), session_id), ids.end());
    if (party->outgoing_ == session_id) party->outgoing_.clear();
  }
  sessions_.erase(it);
  epoch_.fetch_add(1, std::memory_order_release);
}

void Hub::handle_binary(Client& client, Clock::time_point now) {
  Outbox out;
  if (!client.msg_bucket_.take(now))
    refuse(client, out, "binary", "rate_limited", "Too many messages; slow down.");
  else
    refuse(client, out, "binary", "bad_frame", "Binary frames are not supported; send JSON text.");
  flush(out);
}

void Hub::handle(Client& client, std::string_view frame, Clock::time_point now) {
  Outbox out;
  try {
    if (!client.msg_bucket_.take(now))
      refuse(client, out, "-", "rate_limited", "Too many messages; slow down.");
    else if (!fast_path(client, frame, out))
      handle_parsed(client, frame, out, now);
  } catch (const std::exception&) {
    out.frames.clear();
    refuse(client, out, "-", "internal", "The server could not process this message.");
  }
  flush(out);
}

void Hub::handle_parsed(Client& client, std::string_view frame, Outbox& out, Clock::time_point now) {
  json message;
  MessageType type;
  protocol::Refusal refusal{};
  if (!protocol::decode_frame(frame, message, type, refusal)) {
    refuse(client, out, "-", refusal.code, refusal.message);
    return;
  }
  switch (type) {
    case MessageType::ping:
      return;  // heartbeat: nothing to answer
    case MessageType::sdp_offer:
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
  if (!client.attached_) return;
  if (!client.outgoing_.empty()) {
    lock.unlock();
    refuse(client, out, kType, "request_pending", "A connection request is already waiting for an answer.");
    return;
  }
  const char* why = nullptr;
  std::string text;
  auto target_entry = clients_.find(target_number);
  if (target_number == client.desk_) {
    why = "self";
    text = "You cannot connect to your own Desk ID.";
  } else if (target_entry == clients_.end()) {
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
  // A host answers one request at a time: a newer request replaces an older
  // one still waiting (as the host's dialog does), and the older viewer is told.
  for (const auto& old_id : std::vector<std::string>(host->sessions_)) {
    auto old_session = sessions_.find(old_id);
    if (old_session == sessions_.end() || old_session->second.established ||
        old_session->second.host.get() != host.get())
      continue;
    std::shared_ptr<Client> old_viewer = old_session->second.viewer;
    erase_session_locked(old_session);
    reject(*old_viewer, out, old_id, "The host received a newer request.", "superseded");
    out.logs.push_back("superseded session=" + short_id(old_id) + " viewer=" + old_viewer->desk_str_);
  }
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
  push(out, host, protocol::encode_incoming_connection(session_id, client.desk_str_, request.view_only));
  out.logs.push_back("request session=" + short_id(session_id) + " viewer=" + client.desk_str_ +
                     " host=" + target + (request.view_only ? " view_only" : ""));
}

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
  std::shared_ptr<Client> viewer = it->second.viewer;
  std::shared_ptr<Client> host = it->second.host;
  if (response.accepted) {
    // Either party may have entered another session while this request
    // waited (the viewer accepted someone else, or the host's own request
    // was accepted). A desk is in one session at most: the accept fails and
    // the request ends.
    const bool viewer_busy = is_established_locked(*viewer);
    if (viewer_busy || is_established_locked(*host)) {
      erase_session_locked(it);
      lock.unlock();
      const std::string other_busy =
          "Desk ID " + (viewer_busy ? viewer : host)->desk_str_ + " is busy in another session.";
      const std::string self_busy = "You are already in another session.";
      push(out, host, protocol::encode_error("busy", viewer_busy ? other_busy : self_busy));
      reject(*viewer, out, session_id, viewer_busy ? self_busy : other_busy, "busy");
      out.logs.push_back("busy session=" + short_id(session_id) + " viewer=" + viewer->desk_str_ +
                         " host=" + host->desk_str_);
      return;
    }
    it->second.established = true;
    if (viewer->outgoing_ == session_id) viewer->outgoing_.clear();
    lock.unlock();
    push(out, host,
         protocol::encode_session_established(session_id, viewer->desk_str_, "host", response.permissions));
    push(out, viewer,
         protocol::encode_session_established(session_id, host->desk_str_, "viewer", response.permissions));
    out.logs.push_back("established session=" + short_id(session_id) + " viewer=" + viewer->desk_str_ +
                       " host=" + host->desk_str_);
  } else {
    erase_session_locked(it);
    lock.unlock();
    std::string reason =
        response.reason.empty() ? "Declined by host" : truncate_utf8(response.reason, cfg_.max_reason);
    reject(*viewer, out, session_id, reason, reason);
    out.logs.push_back("declined session=" + short_id(session_id) + " viewer=" + viewer->desk_str_ +
                       " host=" + host->desk_str_);
  }
}

Hub::SessionMap::iterator Hub::find_session_locked(Client& client, Outbox& out, std::string_view type,
                                                   std::string_view session_id) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) refuse(client, out, type, "unknown_session", "No such session.");
  return it;
}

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

bool Hub::fast_path(Client& client, std::string_view frame, Outbox& out) {
  jscan::Object message;
  if (!jscan::scan_object(frame, message)) return false;
  std::string_view type_text;
  if (!jscan::plain_string(message.find("type"), type_text)) return false;
  const MessageType type = protocol::message_type(type_text);
  if (type == MessageType::ping) return true;
  if (!protocol::is_relay(type)) return false;
  protocol::Relay relay;
  if (!protocol::decode_relay(message, type, relay)) return false;  // the full path answers the error
  forward_relay(client, relay, out);
  return true;
}

void Hub::forward_relay(Client& client, const protocol::Relay& relay, Outbox& out) {
  std::shared_ptr<Peer> target;
  RelayTarget found;
  if (client.relay_epoch_ == epoch_.load(std::memory_order_acquire) &&
      client.relay_sid_ == relay.session_id) {
    target = client.relay_peer_.lock();
  } else {
    std::shared_lock lock(mu_);
    found = relay_target(client, relay.session_id);
    if (found.other) {
      const auto& other = *found.other;
      target = other->peer_.lock();
      client.relay_sid_.assign(relay.session_id.data(), relay.session_id.size());
      client.relay_peer_ = other->peer_;
      client.relay_epoch_ = epoch_.load(std::memory_order_relaxed);
    }
  }
  if (found.code) {
    refuse(client, out, protocol::type_name(relay.type), found.code, found.text);
    return;
  }
  // Nothing else is in `out` on success: deliver now and skip the outbox.
  if (target && !stopped_)
    target->deliver(std::make_shared<const std::string>(protocol::encode_relay(relay)));
}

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
  erase_session_locked(it);
  lock.unlock();
  std::string reason =
      request.reason.empty() ? std::string() : truncate_utf8(request.reason, cfg_.max_reason);
  push(out, other, protocol::encode_peer_disconnected(session_id, reason));
  out.logs.push_back("ended session=" + short_id(session_id) + " by=" + client.desk_str_);
}

void Hub::detach(Client& client) {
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
      std::shared_ptr<Client> other =
          it->second.viewer.get() == &client ? it->second.host : it->second.viewer;
      erase_session_locked(it);
      push(out, other, protocol::encode_peer_disconnected(session_id, "Peer connection lost"));
      out.logs.push_back("ended session=" + short_id(session_id) + " by=" + client.desk_str_ + " (dropped)");
    }
    client.sessions_.clear();
    client.outgoing_.clear();
  }
  flush(out);
}

}  // namespace mirrant
