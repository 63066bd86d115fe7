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

namespace {

void random_bytes(unsigned char* p, std::size_t n) {
  if (RAND_bytes(p, static_cast<int>(n)) == 1) return;
  // getrandom-backed on Linux; only reached if OpenSSL's generator failed.
  std::random_device rd;
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(rd());
}

Text make_text(const json& j) {
  return std::make_shared<const std::string>(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

Text error_text(const char* code, const char* message) {
  return make_text(json{{"type", "error"}, {"code", code}, {"message", message}});
}

bool is_desk_id(const std::string& s) {
  return s.size() == 9 && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::string truncate_utf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

std::string short_id(const std::string& sid) {
  return sid.substr(0, 8);
}

bool get_bool(const json& msg, const char* key, bool fallback) {
  auto it = msg.find(key);
  if (it == msg.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

const std::string* get_string(const json& msg, const char* key) {
  auto it = msg.find(key);
  if (it == msg.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

// ---------------------------------------------------------------- TokenBucket

TokenBucket::TokenBucket(double rate_per_second, double burst)
    : rate_(rate_per_second), burst_(std::max(burst, 1.0)), tokens_(std::max(burst, 1.0)) {
}

bool TokenBucket::take(Clock::time_point now) {
  if (rate_ <= 0) return true;
  if (!started_) {
    started_ = true;
    last_ = now;
  } else if (now > last_) {
    double dt = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + dt * rate_);
    last_ = now;
  }
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    return true;
  }
  return false;
}

// ------------------------------------------------------------------------ Hub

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
  auto c = std::make_shared<Client>();
  c->peer_ = peer;
  if (cfg_.msg_rate > 0) c->msg_bucket_ = TokenBucket(cfg_.msg_rate, cfg_.msg_burst);
  if (cfg_.request_limit > 0 && cfg_.request_window_s > 0)
    c->req_bucket_ = TokenBucket(cfg_.request_limit / cfg_.request_window_s, cfg_.request_limit);
  {
    std::unique_lock lock(mu_);
    for (;;) {
      std::uint32_t id = next_desk_candidate();
      if (id < 100000000u || id > 999999999u) continue;
      if (clients_.emplace(id, c).second) {
        c->desk_ = id;
        break;
      }
    }
    c->attached_ = true;
  }
  c->desk_str_ = std::to_string(c->desk_);
  if (!stopped_) peer->deliver(make_text(json{{"type", "registered"}, {"device_id", c->desk_str_}}));
  return c;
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
  std::string s(desk_id);
  if (!is_desk_id(s)) return false;
  std::shared_lock lock(mu_);
  return clients_.count(static_cast<std::uint32_t>(std::stoul(s))) != 0;
}

void Hub::push(Outbox& out, const std::shared_ptr<Client>& to, Text frame) {
  if (to) push(out, *to, std::move(frame));
}

void Hub::push(Outbox& out, Client& to, Text frame) {
  if (auto p = to.peer_.lock()) out.frames.push_back({std::move(p), std::move(frame)});
}

void Hub::flush(Outbox& out) {
  for (auto& line : out.logs) log::line(line);
  if (stopped_) return;
  for (auto& o : out.frames) o.peer->deliver(std::move(o.frame));
}

void Hub::refuse(Client& c, Outbox& out, std::string_view type, const char* code, const char* message) {
  push(out, c, error_text(code, message));
  if (cfg_.log_refusals)
    out.logs.push_back("refused desk=" + c.desk_str_ + " type=" + log::sanitize(type) + " code=" + code);
}

void Hub::reject(Client& c, Outbox& out, const std::string& session_id, const std::string& message,
                 const std::string& reason) {
  json j{{"type", "session_rejected"}, {"message", message}, {"reason", reason}};
  if (!session_id.empty()) j["session_id"] = session_id;
  push(out, c, make_text(j));
}

bool Hub::is_established_locked(const Client& c) const {
  for (const auto& sid : c.sessions_) {
    auto it = sessions_.find(sid);
    if (it != sessions_.end() && it->second.established) return true;
  }
  return false;
}

void Hub::erase_session_locked(SessionMap::iterator it) {
  const std::string& sid = it->first;
  for (Client* p : {it->second.viewer.get(), it->second.host.get()}) {
    if (!p) continue;
    auto& v = p->sessions_;
    v.erase(std::remove(v.begin(), v.end(), sid), v.end());
    if (p->outgoing_ == sid) p->outgoing_.clear();
  }
  sessions_.erase(it);
  epoch_.fetch_add(1, std::memory_order_release);
}

void Hub::handle_binary(Client& c, Clock::time_point now) {
  Outbox out;
  if (!c.msg_bucket_.take(now))
    refuse(c, out, "binary", "rate_limited", "Too many messages; slow down.");
  else
    refuse(c, out, "binary", "bad_frame", "Binary frames are not supported; send JSON text.");
  flush(out);
}

void Hub::handle(Client& c, std::string_view frame, Clock::time_point now) {
  Outbox out;
  try {
    if (!c.msg_bucket_.take(now)) {
      refuse(c, out, "-", "rate_limited", "Too many messages; slow down.");
      flush(out);
      return;
    }
    if (fast_path(c, frame, out)) {
      flush(out);
      return;
    }
    json msg = json::parse(frame.begin(), frame.end(), nullptr, /*allow_exceptions=*/false);
    if (msg.is_discarded()) {
      refuse(c, out, "-", "bad_json", "Frame is not valid JSON.");
    } else if (!msg.is_object()) {
      refuse(c, out, "-", "bad_message", "Frame must be a JSON object.");
    } else {
      const std::string* type = get_string(msg, "type");
      if (!type) {
        refuse(c, out, "-", "bad_message", "Message has no string member \"type\".");
      } else if (*type == "ping") {
        // Heartbeat: nothing to answer.
      } else if (*type == "sdp_offer" || *type == "sdp_answer" || *type == "ice_candidate") {
        on_relay(c, *type, msg, out);
      } else if (*type == "connect_request") {
        on_connect_request(c, msg, out, now);
      } else if (*type == "connect_response") {
        on_connect_response(c, msg, out);
      } else if (*type == "disconnect") {
        on_disconnect(c, msg, out);
      } else {
        refuse(c, out, "unknown", "unknown_type", "Unknown message type.");
      }
    }
  } catch (const std::exception&) {
    out.frames.clear();
    refuse(c, out, "-", "internal", "The server could not process this message.");
  }
  flush(out);
}

void Hub::on_connect_request(Client& c, json& msg, Outbox& out, Clock::time_point now) {
  static const char* kType = "connect_request";
  if (!c.req_bucket_.take(now)) {
    refuse(c, out, kType, "rate_limited", "Too many connection requests; wait a few seconds.");
    return;
  }
  const std::string* target_p = get_string(msg, "target_id");
  std::string target = target_p ? *target_p : std::string();
  bool view_only = get_bool(msg, "view_only", false);
  if (!is_desk_id(target)) {
    reject(c, out, "", "Invalid Desk ID: it must be nine digits.", "invalid_target");
    if (cfg_.log_refusals) out.logs.push_back("rejected desk=" + c.desk_str_ + " reason=invalid_target");
    return;
  }
  auto target_num = static_cast<std::uint32_t>(std::stoul(target));

  std::unique_lock lock(mu_);
  if (!c.attached_) return;
  if (!c.outgoing_.empty()) {
    lock.unlock();
    refuse(c, out, kType, "request_pending", "A connection request is already waiting for an answer.");
    return;
  }
  const char* why = nullptr;
  std::string text;
  auto tit = clients_.find(target_num);
  if (target_num == c.desk_) {
    why = "self";
    text = "You cannot connect to your own Desk ID.";
  } else if (tit == clients_.end()) {
    why = "unknown_target";
    text = "Desk ID " + target + " is not online.";
  } else if (is_established_locked(c)) {
    why = "already_in_session";
    text = "You are already in a session.";
  } else if (is_established_locked(*tit->second)) {
    why = "busy";
    text = "Desk ID " + target + " is busy in another session.";
  }
  if (why) {
    lock.unlock();
    reject(c, out, "", text, why);
    if (cfg_.log_refusals)
      out.logs.push_back("rejected desk=" + c.desk_str_ + " target=" + target + " reason=" + why);
    return;
  }
  std::shared_ptr<Client> host = tit->second;
  // A host answers one request at a time: a newer request replaces an older
  // one still waiting (as the host's dialog does), and the older viewer is told.
  for (const auto& sid : std::vector<std::string>(host->sessions_)) {
    auto sit = sessions_.find(sid);
    if (sit == sessions_.end() || sit->second.established || sit->second.host.get() != host.get()) continue;
    std::shared_ptr<Client> old_viewer = sit->second.viewer;
    erase_session_locked(sit);
    reject(*old_viewer, out, sid, "The host received a newer request.", "superseded");
    out.logs.push_back("superseded session=" + short_id(sid) + " viewer=" + old_viewer->desk_str_);
  }
  std::string sid;
  do {
    sid = make_session_id();
  } while (sessions_.count(sid));
  Session s;
  s.viewer = clients_.at(c.desk_);
  s.host = host;
  s.view_only = view_only;
  sessions_.emplace(sid, std::move(s));
  c.sessions_.push_back(sid);
  host->sessions_.push_back(sid);
  c.outgoing_ = sid;
  lock.unlock();
  push(out, host,
       make_text(json{{"type", "incoming_connection"},
                      {"session_id", sid},
                      {"from_id", c.desk_str_},
                      {"view_only", view_only}}));
  out.logs.push_back("request session=" + short_id(sid) + " viewer=" + c.desk_str_ + " host=" + target +
                     (view_only ? " view_only" : ""));
}

void Hub::on_connect_response(Client& c, json& msg, Outbox& out) {
  static const char* kType = "connect_response";
  const std::string* sid_p = get_string(msg, "session_id");
  auto acc = msg.find("accepted");
  if (!sid_p || acc == msg.end() || !acc->is_boolean()) {
    refuse(c, out, kType, "bad_message",
           "connect_response needs a string session_id and a boolean accepted.");
    return;
  }
  const std::string sid = *sid_p;
  const bool accepted = acc->get<bool>();

  std::unique_lock lock(mu_);
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) {
    lock.unlock();
    refuse(c, out, kType, "unknown_session", "No such session.");
    return;
  }
  if (it->second.host.get() != &c) {
    lock.unlock();
    refuse(c, out, kType, "not_host", "Only the requested host can answer this request.");
    return;
  }
  if (it->second.established) {
    lock.unlock();
    refuse(c, out, kType, "not_pending", "This request has already been answered.");
    return;
  }
  std::shared_ptr<Client> viewer = it->second.viewer;
  std::shared_ptr<Client> host = it->second.host;
  if (accepted) {
    it->second.established = true;
    if (viewer->outgoing_ == sid) viewer->outgoing_.clear();
    lock.unlock();
    json perms = json::object();
    const json* given = nullptr;
    auto pit = msg.find("permissions");
    if (pit != msg.end() && pit->is_object()) given = &*pit;
    for (const char* k : {"allow_control", "allow_clipboard", "allow_file_transfer", "allow_audio"})
      perms[k] = given ? get_bool(*given, k, false) : false;
    push(out, host,
         make_text(json{{"type", "session_established"},
                        {"session_id", sid},
                        {"peer_id", viewer->desk_str_},
                        {"role", "host"},
                        {"permissions", perms}}));
    push(out, viewer,
         make_text(json{{"type", "session_established"},
                        {"session_id", sid},
                        {"peer_id", host->desk_str_},
                        {"role", "viewer"},
                        {"permissions", perms}}));
    out.logs.push_back("established session=" + short_id(sid) + " viewer=" + viewer->desk_str_ +
                       " host=" + host->desk_str_);
  } else {
    erase_session_locked(it);
    lock.unlock();
    const std::string* r = get_string(msg, "reason");
    std::string reason = (r && !r->empty()) ? truncate_utf8(*r, cfg_.max_reason) : "Declined by host";
    reject(*viewer, out, sid, reason, reason);
    out.logs.push_back("declined session=" + short_id(sid) + " viewer=" + viewer->desk_str_ +
                       " host=" + host->desk_str_);
  }
}

void Hub::on_relay(Client& c, std::string_view type, json& msg, Outbox& out) {
  const std::string* sid_p = get_string(msg, "session_id");
  if (!sid_p) {
    refuse(c, out, type, "bad_message", "Relayed messages need a string session_id.");
    return;
  }
  json fwd = json::object();
  fwd["type"] = std::string(type);
  fwd["session_id"] = *sid_p;
  if (type == "ice_candidate") {
    auto cand = msg.find("candidate");
    auto mid = msg.find("sdp_mid");
    auto idx = msg.find("sdp_mline_index");
    bool ok = cand != msg.end() && cand->is_string() &&
              (mid == msg.end() || mid->is_string() || mid->is_null()) &&
              (idx == msg.end() || idx->is_number() || idx->is_null());
    if (!ok) {
      refuse(c, out, type, "bad_message",
             "ice_candidate needs a string candidate, sdp_mid and sdp_mline_index.");
      return;
    }
    fwd["candidate"] = std::move(*cand);
    fwd["sdp_mid"] = mid == msg.end() ? json(nullptr) : std::move(*mid);
    fwd["sdp_mline_index"] = idx == msg.end() ? json(nullptr) : std::move(*idx);
  } else {
    auto sdp = msg.find("sdp");
    if (sdp == msg.end() || !sdp->is_string()) {
      refuse(c, out, type, "bad_message", "SDP messages need a string sdp.");
      return;
    }
    fwd["sdp"] = std::move(*sdp);
  }

  std::shared_ptr<Client> other;
  const char* code = nullptr;
  const char* text = nullptr;
  {
    std::shared_lock lock(mu_);
    const RelayTarget found = relay_target(c, *sid_p);
    code = found.code;
    text = found.text;
    if (found.other) {
      other = *found.other;
      if (auto p = other->peer_.lock()) out.frames.push_back({std::move(p), nullptr});
    }
  }
  if (code) {
    refuse(c, out, type, code, text);
    return;
  }
  if (!out.frames.empty()) out.frames.back().frame = make_text(fwd);
}

Hub::RelayTarget Hub::relay_target(const Client& c, std::string_view session_id) const {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return {nullptr, "unknown_session", "No such session."};
  const Session& session = it->second;
  if (session.viewer.get() != &c && session.host.get() != &c) {
    return {nullptr, "not_in_session", "You are not a party of this session."};
  }
  if (!session.established) {
    return {nullptr, "not_established", "The session has not been accepted yet."};
  }
  return {session.viewer.get() == &c ? &session.host : &session.viewer, nullptr, nullptr};
}

bool Hub::fast_path(Client& c, std::string_view frame, Outbox& out) {
  jscan::Object obj;
  if (!jscan::scan_object(frame, obj)) return false;
  std::string_view type, sid;
  if (!jscan::plain_string(obj.find("type"), type)) return false;
  if (type == "ping") return true;
  const bool ice = type == "ice_candidate";
  if (!ice && type != "sdp_offer" && type != "sdp_answer") return false;
  if (!jscan::plain_string(obj.find("session_id"), sid)) return false;
  const jscan::Member* sdp = nullptr;
  const jscan::Member* cand = nullptr;
  const jscan::Member* mid = nullptr;
  const jscan::Member* idx = nullptr;
  if (ice) {
    cand = obj.find("candidate");
    mid = obj.find("sdp_mid");
    idx = obj.find("sdp_mline_index");
    if (!cand || cand->kind != 's' || (mid && mid->kind != 's' && mid->kind != 'l') ||
        (idx && idx->kind != 'n' && idx->kind != 'l'))
      return false;  // the full path answers with the right error
  } else {
    sdp = obj.find("sdp");
    if (!sdp || sdp->kind != 's') return false;
  }

  std::shared_ptr<Peer> target;
  const char* code = nullptr;
  const char* text = nullptr;
  if (c.relay_epoch_ == epoch_.load(std::memory_order_acquire) && c.relay_sid_ == sid) {
    target = c.relay_peer_.lock();
  } else {
    std::shared_lock lock(mu_);
    const RelayTarget found = relay_target(c, sid);
    code = found.code;
    text = found.text;
    if (found.other) {
      const auto& other = *found.other;
      target = other->peer_.lock();
      c.relay_sid_.assign(sid.data(), sid.size());
      c.relay_peer_ = other->peer_;
      c.relay_epoch_ = epoch_.load(std::memory_order_relaxed);
    }
  }
  if (code) {
    refuse(c, out, type, code, text);
    return true;
  }
  if (!target) return true;
  std::string m;
  m.reserve(64 + sid.size() + (ice ? cand->raw.size() + 64 : sdp->raw.size()));
  m += R"({"type":")";
  m += type;
  m += R"(","session_id":")";
  m += sid;
  if (ice) {
    m += R"(","candidate":)";
    m += cand->raw;
    m += R"(,"sdp_mid":)";
    m += mid ? mid->raw : std::string_view("null");
    m += R"(,"sdp_mline_index":)";
    m += idx ? idx->raw : std::string_view("null");
  } else {
    m += R"(","sdp":)";
    m += sdp->raw;
  }
  m += '}';
  // Nothing else is in `out` on success: deliver now and skip the outbox.
  if (!stopped_) target->deliver(std::make_shared<const std::string>(std::move(m)));
  return true;
}

void Hub::on_disconnect(Client& c, json& msg, Outbox& out) {
  static const char* kType = "disconnect";
  const std::string* sid_p = get_string(msg, "session_id");
  if (!sid_p) {
    refuse(c, out, kType, "bad_message", "disconnect needs a string session_id.");
    return;
  }
  const std::string sid = *sid_p;
  std::unique_lock lock(mu_);
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) {
    lock.unlock();
    refuse(c, out, kType, "unknown_session", "No such session.");
    return;
  }
  if (it->second.viewer.get() != &c && it->second.host.get() != &c) {
    lock.unlock();
    refuse(c, out, kType, "not_in_session", "You are not a party of this session.");
    return;
  }
  std::shared_ptr<Client> other = it->second.viewer.get() == &c ? it->second.host : it->second.viewer;
  erase_session_locked(it);
  lock.unlock();
  json j{{"type", "peer_disconnected"}, {"session_id", sid}};
  const std::string* r = get_string(msg, "reason");
  if (r && !r->empty()) j["reason"] = truncate_utf8(*r, cfg_.max_reason);
  push(out, other, make_text(j));
  out.logs.push_back("ended session=" + short_id(sid) + " by=" + c.desk_str_);
}

void Hub::detach(Client& c) {
  Outbox out;
  {
    std::unique_lock lock(mu_);
    if (!c.attached_) return;
    c.attached_ = false;
    auto self = clients_.find(c.desk_);
    std::shared_ptr<Client> keep;  // keep `c` alive while we erase its sessions
    if (self != clients_.end() && self->second.get() == &c) {
      keep = self->second;
      clients_.erase(self);
    }
    for (const auto& sid : std::vector<std::string>(c.sessions_)) {
      auto it = sessions_.find(sid);
      if (it == sessions_.end()) continue;
      std::shared_ptr<Client> other = it->second.viewer.get() == &c ? it->second.host : it->second.viewer;
      erase_session_locked(it);
      push(out, other,
           make_text(
               json{{"type", "peer_disconnected"}, {"session_id", sid}, {"reason", "Peer connection lost"}}));
      out.logs.push_back("ended session=" + short_id(sid) + " by=" + c.desk_str_ + " (dropped)");
    }
    c.sessions_.clear();
    c.outgoing_.clear();
  }
  flush(out);
}

}  // namespace mirrant
