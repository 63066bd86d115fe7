// Server settings from command-line flags and environment variables
// (a flag wins over its environment variable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "hub.hpp"
#include "redis_client.hpp"
#include "turn.hpp"

namespace mirrant {

struct Settings {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8787;
  std::string static_dir;  // empty: no static files
  // "host:port" of the metrics listener; empty: /metrics on the main listener.
  std::string metrics_listen;
  unsigned threads = 0;  // 0: hardware concurrency (min 1)
  IceSettings ice;
  std::string tls_cert;  // PEM certificate chain; with tls_key enables TLS (https/wss)
  std::string tls_key;   // PEM private key
  std::size_t max_frame = 64 * 1024;
  double idle_timeout_s = 60;
  double handshake_timeout_s = 10;
  std::size_t send_queue_max = 256;            // frames
  std::size_t send_queue_bytes = 1024 * 1024;  // bytes
  std::size_t max_connections = 100000;
  // TURN credential answers per minute per client address (then STUN only); 0 = unlimited.
  double turn_rate_per_minute = 30;
  bool log = true;
  HubConfig hub;
  // Fleet mode: several servers share Desk IDs and routing through one Redis.
  bool fleet = false;
  RedisAddress redis;
  int redis_ttl_s = 30;  // lifetime of Desk ID claims, session records and the server's heartbeat
};

using EnvLookup = std::function<const char*(const char*)>;

enum class ParseResult { ok, help, error };

// Fills `out` from argv and the environment. On error `message` says why.
ParseResult parse_settings(int argc, const char* const* argv, const EnvLookup& env, Settings& out,
                           std::string& message);

std::string usage_text();

// Splits "host:port" or "[v6]:port".
bool parse_listen(const std::string& s, std::string& host, std::uint16_t& port);

}  // namespace mirrant
