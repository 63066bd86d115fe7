#include "turn.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

namespace mirrant {

std::string base64_encode(std::string_view data) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  if (i + 1 == data.size()) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string hmac_sha1(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string turn_username(std::int64_t expiry_unix, std::string_view desk_id) {
  return std::to_string(expiry_unix) + ":" + std::string(desk_id);
}

std::string turn_credential(std::string_view secret, std::string_view username) {
  return base64_encode(hmac_sha1(secret, username));
}

bool turn_configured(const IceSettings& s) {
  return !s.turn_uris.empty() && !s.turn_secret.empty();
}

nlohmann::json ice_servers_response(const IceSettings& s, std::string_view desk_id, std::int64_t now_unix,
                                    bool with_turn) {
  nlohmann::json list = nlohmann::json::array();
  if (!s.stun_urls.empty()) list.push_back({{"urls", s.stun_urls}});
  if (with_turn && turn_configured(s)) {
    std::string user = turn_username(now_unix + s.turn_ttl_s, desk_id);
    list.push_back(
        {{"urls", s.turn_uris}, {"username", user}, {"credential", turn_credential(s.turn_secret, user)}});
  }
  return nlohmann::json{{"ice_servers", list}};
}

}  // namespace mirrant
