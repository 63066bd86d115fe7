#include "commands/session_permissions.h"

#include <array>
#include <utility>

namespace mirrant {

std::variant<SessionPermissions, std::string> decode_session_permissions(const nlohmann::json& value) {
  if (!value.is_object()) {
    return std::string("invalid type: expected an object");
  }
  SessionPermissions permissions;
  const std::array<std::pair<const char*, bool*>, 4> members{{
      {"allow_control", &permissions.allow_control},
      {"allow_clipboard", &permissions.allow_clipboard},
      {"allow_file_transfer", &permissions.allow_file_transfer},
      {"allow_audio", &permissions.allow_audio},
  }};
  for (const auto& [name, target] : members) {
    auto it = value.find(name);
    if (it == value.end()) return std::string("missing field `") + name + "`";
    if (!it->is_boolean()) {
      return std::string("invalid type for field `") + name + "`: expected a boolean";
    }
    *target = it->get<bool>();
  }
  return permissions;
}

}  // namespace mirrant
