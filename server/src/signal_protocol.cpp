#include "signal_protocol.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace mirrant::signal_protocol {

using nlohmann::json;

namespace {

Text to_text(const json& j) {
  return std::make_shared<const std::string>(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string to_json_text(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

const json* member(const json& message, const char* key) {
  auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

const std::string* string_member(const json& message, const char* key) {
  const json* m = member(message, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

bool bool_member(const json& message, const char* key) {
  const json* m = member(message, key);
  return m && m->is_boolean() && m->get<bool>();
}

// The json_scan kind of a parsed value (0 when absent).
char kind_of(const json* value) {
  if (!value) return 0;
  switch (value->type()) {
    case json::value_t::string:
      return 's';
    case json::value_t::boolean:
      return 'b';
    case json::value_t::null:
      return 'l';
    case json::value_t::object:
      return 'o';
    case json::value_t::array:
      return 'a';
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return 'n';
    default:
      return '?';
  }
}

char kind_of(const jscan::Member* value) {
  return value ? value->kind : 0;
}

struct TypeName {
  MessageType type;
  std::string_view name;
};
constexpr TypeName kTypeNames[] = {
    {MessageType::ping, "ping"},
    {MessageType::sdp_offer, "sdp_offer"},
    {MessageType::sdp_answer, "sdp_answer"},
    {MessageType::ice_candidate, "ice_candidate"},
    {MessageType::connect_request, "connect_request"},
    {MessageType::connect_response, "connect_response"},
    {MessageType::disconnect, "disconnect"},
    {MessageType::resume, "resume"},
};

}  // namespace

bool is_desk_id(std::string_view s) {
  return s.size() == 9 && std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

MessageType message_type(std::string_view type) {
  for (const auto& t : kTypeNames)
    if (t.name == type) return t.type;
  return MessageType::unknown;
}

std::string_view type_name(MessageType type) {
  for (const auto& t : kTypeNames)
    if (t.type == type) return t.name;
  return "unknown";
}

bool is_relay(MessageType type) {
  return type == MessageType::sdp_offer || type == MessageType::sdp_answer ||
         type == MessageType::ice_candidate;
}

bool decode_frame(std::string_view frame, json& body, MessageType& type, Refusal& refusal) {
  body = json::parse(frame.begin(), frame.end(), nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) {
    refusal = {"bad_json", "Frame is not valid JSON."};
    return false;
  }
  if (!body.is_object()) {
    refusal = {"bad_message", "Frame must be a JSON object."};
    return false;
  }
  const std::string* name = string_member(body, "type");
  if (!name) {
    refusal = {"bad_message", "Message has no string member \"type\"."};
    return false;
  }
  type = message_type(*name);
  return true;
}

// ------------------------------------------------------------------ relays

const char* relay_problem(MessageType type, const RelayShape& shape) {
  if (shape.session_id != 's') return "Relayed messages need a string session_id.";
  if (type == MessageType::ice_candidate) {
    bool ok = shape.candidate == 's' &&
              (shape.sdp_mid == 0 || shape.sdp_mid == 's' || shape.sdp_mid == 'l') &&
              (shape.sdp_mline_index == 0 || shape.sdp_mline_index == 'n' || shape.sdp_mline_index == 'l');
    return ok ? nullptr : "ice_candidate needs a string candidate, sdp_mid and sdp_mline_index.";
  }
  return shape.sdp == 's' ? nullptr : "SDP messages need a string sdp.";
}

bool decode_relay(const jscan::Object& message, MessageType type, Relay& out) {
  const jscan::Member* session_id = message.find("session_id");
  std::string_view session_id_text;
  if (!jscan::plain_string(session_id, session_id_text)) return false;
  const jscan::Member* sdp = message.find("sdp");
  const jscan::Member* candidate = message.find("candidate");
  const jscan::Member* sdp_mid = message.find("sdp_mid");
  const jscan::Member* sdp_mline_index = message.find("sdp_mline_index");
  const RelayShape shape{'s', kind_of(sdp), kind_of(candidate), kind_of(sdp_mid), kind_of(sdp_mline_index)};
  if (relay_problem(type, shape)) return false;
  out = Relay{};
  out.type = type;
  out.session_id = session_id_text;
  out.session_id_json = session_id->raw;
  if (type == MessageType::ice_candidate) {
    out.candidate = candidate->raw;
    out.sdp_mid = sdp_mid ? sdp_mid->raw : std::string_view("null");
    out.sdp_mline_index = sdp_mline_index ? sdp_mline_index->raw : std::string_view("null");
  } else {
    out.sdp = sdp->raw;
  }
  return true;
}

const char* decode_relay(const json& message, MessageType type, Relay& out, RelayStorage& storage) {
  const json* session_id = member(message, "session_id");
  const json* sdp = member(message, "sdp");
  const json* candidate = member(message, "candidate");
  const json* sdp_mid = member(message, "sdp_mid");
  const json* sdp_mline_index = member(message, "sdp_mline_index");
  const RelayShape shape{kind_of(session_id), kind_of(sdp), kind_of(candidate), kind_of(sdp_mid),
                         kind_of(sdp_mline_index)};
  if (const char* problem = relay_problem(type, shape)) return problem;
  out = Relay{};
  out.type = type;
  out.session_id = session_id->get_ref<const std::string&>();
  storage.session_id_json = to_json_text(*session_id);
  out.session_id_json = storage.session_id_json;
  if (type == MessageType::ice_candidate) {
    storage.candidate = to_json_text(*candidate);
    storage.sdp_mid = sdp_mid ? to_json_text(*sdp_mid) : "null";
    storage.sdp_mline_index = sdp_mline_index ? to_json_text(*sdp_mline_index) : "null";
    out.candidate = storage.candidate;
    out.sdp_mid = storage.sdp_mid;
    out.sdp_mline_index = storage.sdp_mline_index;
  } else {
    storage.sdp = to_json_text(*sdp);
    out.sdp = storage.sdp;
  }
  return nullptr;
}

std::string encode_relay(const Relay& relay) {
  const bool ice = relay.type == MessageType::ice_candidate;
  const std::string_view name = type_name(relay.type);
  std::string m;
  m.reserve(64 + name.size() + relay.session_id_json.size() +
            (ice ? relay.candidate.size() + relay.sdp_mid.size() + relay.sdp_mline_index.size()
                 : relay.sdp.size()));
  m += R"({"type":")";
  m += name;
  m += R"(","session_id":)";
  m += relay.session_id_json;
  if (ice) {
    m += R"(,"candidate":)";
    m += relay.candidate;
    m += R"(,"sdp_mid":)";
    m += relay.sdp_mid;
    m += R"(,"sdp_mline_index":)";
    m += relay.sdp_mline_index;
  } else {
    m += R"(,"sdp":)";
    m += relay.sdp;
  }
  m += '}';
  return m;
}

// ------------------------------------------------------- requests, sessions

ConnectRequest decode_connect_request(const json& message) {
  ConnectRequest request;
  if (const std::string* target = string_member(message, "target_id")) request.target_id = *target;
  request.view_only = bool_member(message, "view_only");
  return request;
}

const char* decode_connect_response(const json& message, ConnectResponse& out) {
  const std::string* session_id = string_member(message, "session_id");
  const json* accepted = member(message, "accepted");
  if (!session_id || !accepted || !accepted->is_boolean())
    return "connect_response needs a string session_id and a boolean accepted.";
  out = ConnectResponse{};
  out.session_id = *session_id;
  out.accepted = accepted->get<bool>();
  const json* permissions = member(message, "permissions");
  if (permissions && permissions->is_object()) {
    out.permissions.allow_control = bool_member(*permissions, "allow_control");
    out.permissions.allow_clipboard = bool_member(*permissions, "allow_clipboard");
    out.permissions.allow_file_transfer = bool_member(*permissions, "allow_file_transfer");
    out.permissions.allow_audio = bool_member(*permissions, "allow_audio");
  }
  if (const std::string* reason = string_member(message, "reason")) out.reason = *reason;
  return nullptr;
}

const char* decode_disconnect(const json& message, Disconnect& out) {
  const std::string* session_id = string_member(message, "session_id");
  if (!session_id) return "disconnect needs a string session_id.";
  out = Disconnect{};
  out.session_id = *session_id;
  if (const std::string* reason = string_member(message, "reason")) out.reason = *reason;
  return nullptr;
}

const char* decode_resume(const json& message, Resume& out) {
  const std::string* device_id = string_member(message, "device_id");
  const std::string* token = string_member(message, "resume_token");
  if (!device_id || !token) return "resume needs a string device_id and resume_token.";
  out = Resume{};
  out.device_id = *device_id;
  out.resume_token = *token;
  if (const std::string* session_id = string_member(message, "session_id")) out.session_id = *session_id;
  return nullptr;
}

// ------------------------------------------------------------ server frames

Text encode_registered(std::string_view desk_id, std::string_view resume_token,
                       std::optional<std::uint64_t> received) {
  json j{{"type", "registered"}, {"device_id", desk_id}};
  if (!resume_token.empty()) j["resume_token"] = resume_token;
  if (received) j["received"] = *received;
  return to_text(j);
}

Text encode_pong(std::string_view timestamp_json) {
  if (timestamp_json.empty()) return std::make_shared<const std::string>(R"({"type":"pong"})");
  return std::make_shared<const std::string>(R"({"type":"pong","timestamp_ms":)" +
                                             std::string(timestamp_json) + "}");
}

Text encode_error(std::string_view code, std::string_view message) {
  return to_text(json{{"type", "error"}, {"code", code}, {"message", message}});
}

Text encode_session_rejected(std::string_view session_id, std::string_view message, std::string_view reason) {
  json j{{"type", "session_rejected"}, {"message", message}, {"reason", reason}};
  if (!session_id.empty()) j["session_id"] = session_id;
  return to_text(j);
}

Text encode_incoming_connection(std::string_view session_id, std::string_view from_id, bool view_only) {
  return to_text(json{{"type", "incoming_connection"},
                      {"session_id", session_id},
                      {"from_id", from_id},
                      {"view_only", view_only}});
}

Text encode_session_established(std::string_view session_id, std::string_view peer_id, std::string_view role,
                                const Permissions& permissions) {
  return to_text(json{{"type", "session_established"},
                      {"session_id", session_id},
                      {"peer_id", peer_id},
                      {"role", role},
                      {"permissions",
                       {{"allow_control", permissions.allow_control},
                        {"allow_clipboard", permissions.allow_clipboard},
                        {"allow_file_transfer", permissions.allow_file_transfer},
                        {"allow_audio", permissions.allow_audio}}}});
}

Text encode_peer_disconnected(std::string_view session_id, std::string_view reason) {
  json j{{"type", "peer_disconnected"}, {"session_id", session_id}};
  if (!reason.empty()) j["reason"] = reason;
  return to_text(j);
}

}  // namespace mirrant::signal_protocol
