// ICE server list for GET /api/turn/credentials, with coturn REST-style
// (use-auth-secret) time-limited TURN credentials.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace mirrant {

struct IceSettings {
  std::vector<std::string> stun_urls;
  std::vector<std::string> turn_uris;
  std::string turn_secret;  // never logged
  std::int64_t turn_ttl_s = 86400;
};

std::string base64_encode(std::string_view data);
// Raw HMAC-SHA1 digest (20 bytes).
std::string hmac_sha1(std::string_view key, std::string_view data);
// coturn REST form: username "<expiry unix time>:<desk id>", credential base64(HMAC-SHA1(secret, username)).
std::string turn_username(std::int64_t expiry_unix, std::string_view desk_id);
std::string turn_credential(std::string_view secret, std::string_view username);

// True when TURN URIs and the secret are both set.
bool turn_configured(const IceSettings& s);

// {"ice_servers":[...]} for one desk at wall-clock time `now_unix`; the TURN
// entry only when configured and `with_turn`.
nlohmann::json ice_servers_response(const IceSettings& s, std::string_view desk_id, std::int64_t now_unix,
                                    bool with_turn = true);

}  // namespace mirrant
