// The signaling messages on the WebSocket: decoding what a client sends and
// encoding what the server sends. Member names and types live here only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "json_scan.hpp"

namespace mirrant {

// One encoded text frame, shared by every connection it goes to.
using Text = std::shared_ptr<const std::string>;

namespace signal_protocol {

// Nine ASCII digits.
bool is_desk_id(std::string_view s);

enum class MessageType {
  ping,
  sdp_offer,
  sdp_answer,
  ice_candidate,
  connect_request,
  connect_response,
  disconnect,
  resume,
  unknown,
};

MessageType message_type(std::string_view type);
// The wire name of a known type ("unknown" for MessageType::unknown).
std::string_view type_name(MessageType type);
bool is_relay(MessageType type);

// Why a frame is refused: the `error` code and message it is answered with.
struct Refusal {
  const char* code;
  const char* message;
};

// Parses one text frame into `body` (a JSON object with a string `type`).
// False when it is not one; `refusal` says why.
bool decode_frame(std::string_view frame, nlohmann::json& body, MessageType& type, Refusal& refusal);

// ------------------------------------------------------------------ relays

// A relayed message as it is forwarded: the session it names, and each
// forwarded member as JSON text. Only `type`, `session_id` and `sdp`, or
// `candidate`, `sdp_mid` and `sdp_mline_index` (JSON null when absent), go on.
struct Relay {
  MessageType type = MessageType::unknown;
  std::string_view session_id;       // decoded, for routing
  std::string_view session_id_json;  // as JSON text
  std::string_view sdp;
  std::string_view candidate;
  std::string_view sdp_mid;
  std::string_view sdp_mline_index;
};

// The kinds of a relay's members, as json_scan names them ('s' string, 'n'
// number, 'l' null, ...; 0 when absent).
struct RelayShape {
  char session_id = 0;
  char sdp = 0;
  char candidate = 0;
  char sdp_mid = 0;
  char sdp_mline_index = 0;
};

// The one rule for what may be relayed, for the scanned and the parsed path:
// nullptr when a `type` message of this shape may be forwarded, otherwise the
// message of the `bad_message` error.
const char* relay_problem(MessageType type, const RelayShape& shape);

// A relay from scanned spans, without a JSON tree (the relay hot path). False
// when the frame should go to the full parser instead: an escaped session id,
// or a shape `relay_problem` refuses (the full path then answers the error).
bool decode_relay(const jscan::Object& message, MessageType type, Relay& out);

// Owns the re-encoded members of a relay decoded from a JSON tree.
struct RelayStorage {
  std::string session_id_json;
  std::string sdp;
  std::string candidate;
  std::string sdp_mid;
  std::string sdp_mline_index;
};

// A relay from a parsed message; `out` points into `message` and `storage`.
// Returns nullptr, or the `bad_message` text when it may not be relayed.
const char* decode_relay(const nlohmann::json& message, MessageType type, Relay& out, RelayStorage& storage);

std::string encode_relay(const Relay& relay);

// ------------------------------------------------------- requests, sessions

struct ConnectRequest {
  std::string target_id;  // empty when missing or not a string
  bool view_only = false;
};
ConnectRequest decode_connect_request(const nlohmann::json& message);

// Missing or non-boolean permissions are false; other members are ignored.
struct Permissions {
  bool allow_control = false;
  bool allow_clipboard = false;
  bool allow_file_transfer = false;
  bool allow_audio = false;
};

struct ConnectResponse {
  std::string session_id;
  bool accepted = false;
  Permissions permissions;
  std::string reason;  // empty when missing
};
// Returns nullptr, or the `bad_message` text.
const char* decode_connect_response(const nlohmann::json& message, ConnectResponse& out);

struct Disconnect {
  std::string session_id;
  std::string reason;  // empty when missing
};
// Returns nullptr, or the `bad_message` text.
const char* decode_disconnect(const nlohmann::json& message, Disconnect& out);

// A client that lost its socket asks for its Desk ID back on a new one.
// `session_id` is the session it still holds (empty: none).
struct Resume {
  std::string device_id;
  std::string resume_token;
  std::string session_id;
};
const char* decode_resume(const nlohmann::json& message, Resume& out);

// ------------------------------------------------------------ server frames

// `resume_token` is left out when empty; `received` (the frames the server read
// from the desk's previous socket) only answers a resume.
Text encode_registered(std::string_view desk_id, std::string_view resume_token = {},
                       std::optional<std::uint64_t> received = std::nullopt);
// The answer to a ping; `timestamp_json` is the ping's own value as JSON text
// (left out when empty), so the client can pair them.
Text encode_pong(std::string_view timestamp_json);
Text encode_error(std::string_view code, std::string_view message);
// `session_id` is left out when empty (the request never got one).
Text encode_session_rejected(std::string_view session_id, std::string_view message, std::string_view reason);
Text encode_incoming_connection(std::string_view session_id, std::string_view from_id, bool view_only);
// `role` is the receiver's: "host" or "viewer".
Text encode_session_established(std::string_view session_id, std::string_view peer_id, std::string_view role,
                                const Permissions& permissions);
// `reason` is left out when empty.
Text encode_peer_disconnected(std::string_view session_id, std::string_view reason);

}  // namespace signal_protocol
}  // namespace mirrant
