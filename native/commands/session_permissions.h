#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace mirrant {

// What the host allowed the viewer for the current session. Native code only
// ever reads `allow_control`; the page enforces the other three itself.
struct SessionPermissions {
  bool allow_control = false;
  bool allow_clipboard = false;
  bool allow_file_transfer = false;
  bool allow_audio = false;
  friend bool operator==(const SessionPermissions&, const SessionPermissions&) = default;
};

// All four members are required booleans; other members are ignored. The
// error is the reason only, e.g. "missing field `allow_audio`".
std::variant<SessionPermissions, std::string> decode_session_permissions(const nlohmann::json& value);

}  // namespace mirrant
