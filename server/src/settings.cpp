/*
 * Turns environment variables and command-line arguments into a Settings object. One static table
 * holds each option's flag, variable, help text and setter; parse_settings() and usage_text() both
 * walk it, so a new entry is parsed and documented together. Setters check their text, mostly
 * through the small converters, and return false on bad input, which parse_settings() turns into a
 * message and an error. The environment is applied first and flags second, so a flag wins. After
 * an error `out` may already hold some of the new values, so the result must be checked before
 * using it.
 */
#include "settings.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace mirrant {

namespace {

// Splits at commas, spaces and semicolons. Tabs and line ends do not split; they are only trimmed
// from the ends of a piece.
std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    auto b = cur.find_first_not_of(" \t\r\n");
    auto e = cur.find_last_not_of(" \t\r\n");
    // A blank piece has no such character and is dropped, so "a, b" gives two entries although the
    // comma and the space both flush.
    if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
    cur.clear();
  };
  for (char c : s) {
    if (c == ',' || c == ' ' || c == ';')
      flush();
    else
      cur += c;
  }
  flush();
  // Lets a user empty a list that has a default. The word counts only when it stands alone; in
  // "none,x" it is an ordinary entry.
  if (out.size() == 1 && out[0] == "none") out.clear();
  return out;
}

// Accepts a number that fills the whole string: "10s" fails because `end` stops at the "s", and
// "1e999" fails through errno. The `v >= 0` test refuses negatives and also NaN. `v` is
// overwritten even when the result is false.
bool to_double(const std::string& s, double& v) {
  char* end = nullptr;
  errno = 0;
  v = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0' && errno == 0 && v >= 0;
}

bool to_size(const std::string& s, std::size_t& v) {
  // Checked before strtoull(), which would accept "-1" and wrap it to a huge value, and would skip
  // leading blanks.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  unsigned long long x = std::strtoull(s.c_str(), nullptr, 10);
  // Overflow shows only in errno, hence the reset above: 18446744073709551616 (2 to the 64th) is
  // refused. `v` is left alone on failure.
  if (errno) return false;
  v = static_cast<std::size_t>(x);
  return true;
}

// Matches these lower-case spellings only, so "True" is refused. The comma expressions assign `v`
// and then return true.
bool to_bool(const std::string& s, bool& v) {
  if (s == "1" || s == "true" || s == "yes" || s == "on") return v = true, true;
  if (s == "0" || s == "false" || s == "no" || s == "off") return v = false, true;
  return false;
}

// `env` is null for an option with no variable; the environment pass and the help text then skip
// it. `set` returns false to refuse a value, and may have stored it by then.
struct Option {
  const char* flag;
  const char* env;
  const char* help;
  std::function<bool(Settings&, const std::string&)> set;
  bool is_switch = false;  // takes no value on the command line
};

// Built on the first call and never changed, so pointers to its entries stay valid. Order matters
// for the environment pass: with both TURN secret variables set, the file's entry comes later and
// wins. On the command line the last flag given wins.
const std::vector<Option>& options() {
  static const std::vector<Option> opts = {
      {"--listen", "MIRRANT_LISTEN",
       "host:port to listen on (default 127.0.0.1:8787; port 0 = any free port)",
       [](Settings& s, const std::string& v) { return parse_listen(v, s.listen_host, s.listen_port); }},
      {"--metrics-listen", "MIRRANT_METRICS_LISTEN",
       "host:port of a separate listener for GET /metrics and /healthz; /metrics is then not served on "
       "--listen (default: none, /metrics on --listen)",
       [](Settings& s, const std::string& v) {
         // Parsed into throwaway variables just to refuse bad text early; the setting keeps the
         // string, and the server splits it again when it binds.
         std::string host;
         std::uint16_t port = 0;
         if (!parse_listen(v, host, port)) return false;
         s.metrics_listen = v;
         return true;
       }},
      {"--static-dir", "MIRRANT_STATIC_DIR",
       "directory of the built front end served over HTTP (default: none)",
       [](Settings& s, const std::string& v) { return s.static_dir = v, true; }},
      {"--threads", "MIRRANT_THREADS", "worker threads (default: hardware concurrency, min 1)",
       [](Settings& s, const std::string& v) {
         std::size_t n;
         // 0 is allowed and makes the server use the hardware concurrency.
         if (!to_size(v, n) || n > 1024) return false;
         s.threads = static_cast<unsigned>(n);
         return true;
       }},
      {"--stun-urls", "MIRRANT_STUN_URLS",
       "comma-separated STUN URLs (default stun:stun.l.google.com:19302,stun:stun1.l.google.com:19302; "
       "\"none\" = empty)",
       [](Settings& s, const std::string& v) { return s.ice.stun_urls = split_list(v), true; }},
      {"--turn-uris", "MIRRANT_TURN_URIS", "comma-separated TURN URIs (default: none)",
       [](Settings& s, const std::string& v) { return s.ice.turn_uris = split_list(v), true; }},
      {"--turn-secret", "MIRRANT_TURN_SECRET",
       "TURN REST shared secret (coturn static-auth-secret); prefer the env or a file",
       [](Settings& s, const std::string& v) { return s.ice.turn_secret = v, true; }},
      {"--turn-secret-file", "MIRRANT_TURN_SECRET_FILE", "file whose first line is the TURN shared secret",
       [](Settings& s, const std::string& v) {
         std::ifstream f(v);
         if (!f) return false;
         std::string line;
         // Only the first line counts. A carriage return and spaces at its end are stripped, since
         // they would otherwise become part of the secret; a line left empty is refused.
         std::getline(f, line);
         while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
         s.ice.turn_secret = line;
         return !line.empty();
       }},
      {"--turn-ttl", "MIRRANT_TURN_TTL", "lifetime of TURN credentials in seconds (default 86400)",
       [](Settings& s, const std::string& v) {
         std::size_t n;
         if (!to_size(v, n) || n == 0) return false;
         s.ice.turn_ttl_s = static_cast<std::int64_t>(n);
         return true;
       }},
      {"--turn-rate", "MIRRANT_TURN_RATE",
       "TURN credential answers per minute per client address, then STUN only (default 30; 0 = unlimited)",
       [](Settings& s, const std::string& v) { return to_double(v, s.turn_rate_per_minute); }},
      {"--tls-cert", "MIRRANT_TLS_CERT",
       "PEM certificate chain; with --tls-key serves https:// and wss:// only",
       [](Settings& s, const std::string& v) { return s.tls_cert = v, true; }},
      {"--tls-key", "MIRRANT_TLS_KEY", "PEM private key for --tls-cert",
       [](Settings& s, const std::string& v) { return s.tls_key = v, true; }},
      {"--max-frame", "MIRRANT_MAX_FRAME", "largest accepted WebSocket message in bytes (default 65536)",
       [](Settings& s, const std::string& v) { return to_size(v, s.max_frame) && s.max_frame >= 256; }},
      {"--idle-timeout", "MIRRANT_IDLE_TIMEOUT",
       "seconds without a frame before a socket is closed (default 60; 0 = never)",
       [](Settings& s, const std::string& v) { return to_double(v, s.idle_timeout_s); }},
      {"--resume-grace", "MIRRANT_RESUME_GRACE",
       "seconds a dropped desk keeps its Desk ID and sessions for its client to resume (default 180; 0 = "
       "none)",
       [](Settings& s, const std::string& v) {
         return to_double(v, s.hub.resume_grace_s) && s.hub.resume_grace_s >= 0;
       }},
      {"--handshake-timeout", "MIRRANT_HANDSHAKE_TIMEOUT",
       "seconds allowed for TLS/HTTP/WebSocket handshakes and HTTP requests (default 10)",
       [](Settings& s, const std::string& v) {
         // to_double() lets 0 through, but here 0 does not mean "no limit", so it is refused.
         return to_double(v, s.handshake_timeout_s) && s.handshake_timeout_s > 0;
       }},
      {"--msg-rate", "MIRRANT_MSG_RATE",
       "messages per second per connection, sustained (default 200; 0 = unlimited)",
       [](Settings& s, const std::string& v) { return to_double(v, s.hub.msg_rate); }},
      {"--msg-burst", "MIRRANT_MSG_BURST", "message burst per connection (default 400)",
       [](Settings& s, const std::string& v) { return to_double(v, s.hub.msg_burst); }},
      {"--request-limit", "MIRRANT_REQUEST_LIMIT",
       "connect_request messages per window per connection (default 5; 0 = unlimited)",
       [](Settings& s, const std::string& v) { return to_double(v, s.hub.request_limit); }},
      {"--request-window", "MIRRANT_REQUEST_WINDOW", "window of --request-limit in seconds (default 10)",
       [](Settings& s, const std::string& v) {
         return to_double(v, s.hub.request_window_s) && s.hub.request_window_s > 0;
       }},
      {"--send-queue-max", "MIRRANT_SEND_QUEUE_MAX",
       "frames queued for one slow reader before it is disconnected (default 256)",
       [](Settings& s, const std::string& v) {
         return to_size(v, s.send_queue_max) && s.send_queue_max > 0;
       }},
      {"--send-queue-bytes", "MIRRANT_SEND_QUEUE_BYTES",
       "bytes queued for one slow reader before it is disconnected (default 1048576)",
       [](Settings& s, const std::string& v) {
         return to_size(v, s.send_queue_bytes) && s.send_queue_bytes > 0;
       }},
      {"--max-connections", "MIRRANT_MAX_CONNECTIONS", "simultaneous connections (default 100000)",
       [](Settings& s, const std::string& v) {
         return to_size(v, s.max_connections) && s.max_connections > 0;
       }},
      {"--redis", "MIRRANT_REDIS",
       "redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]: join a fleet of servers sharing Desk IDs and routing "
       "(default: alone); prefer the environment for a password",
       [](Settings& s, const std::string& v) {
         std::string error;
         // The parser's own explanation in `error` is dropped; the user sees only which option was
         // invalid. `fleet` is switched on after the address has parsed, so a bad URL never
         // enables it.
         if (!parse_redis_url(v, s.redis, error)) return false;
         return s.fleet = true, true;
       }},
      {"--redis-ttl", "MIRRANT_REDIS_TTL",
       "seconds a Desk ID claim or session record outlives a lost server (default 30)",
       [](Settings& s, const std::string& v) {
         std::size_t n;
         // The upper bound, one day, also keeps the cast to int below in range.
         if (!to_size(v, n) || n == 0 || n > 86400) return false;
         s.redis_ttl_s = static_cast<int>(n);
         return true;
       }},
      {"--log", "MIRRANT_LOG", "1/0: log one line per connection event and refused message (default 1)",
       [](Settings& s, const std::string& v) { return to_bool(v, s.log); }},
      {"--quiet", nullptr, "same as --log 0",
       [](Settings& s, const std::string&) { return s.log = false, true; }, true},
  };
  return opts;
}

}  // namespace

// Splits "host:port" and writes `host` and `port` only on success. The host is not checked beyond
// being non-empty; a name that is no address fails later, when the server binds.
bool parse_listen(const std::string& s, std::string& host, std::uint16_t& port) {
  std::string h, p;
  if (!s.empty() && s[0] == '[') {
    auto close = s.find(']');
    if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    // For "[::1]:8787" the bracket closes at index 4, so the host is the 3 characters from index
    // 1, "::1", and the port starts at index 6. The brackets are not kept.
    h = s.substr(1, close - 1);
    p = s.substr(close + 2);
  } else {
    // Searching from the right puts the split before the port even when an IPv6 host comes without
    // brackets: "::1:8787" gives "::1" and "8787".
    auto colon = s.rfind(':');
    if (colon == std::string::npos) return false;
    h = s.substr(0, colon);
    p = s.substr(colon + 1);
  }
  std::size_t n;
  // An empty port fails in to_size(), and the range test keeps the cast to 16 bits from cutting
  // the number: 65536 would become 0.
  if (h.empty() || !to_size(p, n) || n > 65535) return false;
  host = h;
  port = static_cast<std::uint16_t>(n);
  return true;
}

std::string usage_text() {
  std::ostringstream o;
  o << "Usage: mirrant-signal [options]\n\nEvery option can also be set by the environment variable "
       "shown.\n\n";
  for (const auto& opt : options()) {
    o << "  " << opt.flag << (opt.is_switch ? "" : " VALUE");
    if (opt.env) o << "  (" << opt.env << ")";
    o << "\n      " << opt.help << "\n";
  }
  o << "  --help\n      show this text\n";
  return o.str();
}

// Environment values are checked before any argument is read, so a bad variable is reported even
// when --help is given.
ParseResult parse_settings(int argc, const char* const* argv, const EnvLookup& env, Settings& out,
                           std::string& message) {
  out.ice.stun_urls = {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302"};
  // Environment first, then flags override.
  for (const auto& opt : options()) {
    if (!opt.env || !env) continue;
    const char* v = env(opt.env);
    // An unset variable keeps the default, but one set to an empty string still reaches the
    // setter, and a numeric option refuses it.
    if (!v) continue;
    if (!opt.set(out, v)) {
      message = std::string("invalid value for ") + opt.env;  // value not echoed: may be a secret
      return ParseResult::error;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return ParseResult::help;
    std::string name = arg, value;
    bool has_value = false;
    auto eq = arg.find('=');
    // Splits at the first "=", so "--turn-secret=ab=c" gives the value "ab=c". `has_value` tells
    // "--static-dir=", an empty value, from a flag whose value is the next argument.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    const Option* found = nullptr;
    for (const auto& opt : options())
      if (name == opt.flag) found = &opt;
    if (!found) {
      // `name` was cut at the "=", so a secret after a mistyped long flag does not end up in the
      // message.
      message = "unknown option " + name;
      return ParseResult::error;
    }
    if (!found->is_switch && !has_value) {
      if (i + 1 >= argc) {
        message = "missing value for " + name;
        return ParseResult::error;
      }
      // The next argument is taken whatever it looks like, even if it starts with "--". The
      // increment keeps the loop from reading it again as an option.
      value = argv[++i];
    }
    if (!found->set(out, value)) {
      message = "invalid value for " + name;
      return ParseResult::error;
    }
  }
  // Tested after both passes, so the certificate may come from the environment and the key from a
  // flag.
  if (out.tls_cert.empty() != out.tls_key.empty()) {
    message = "--tls-cert and --tls-key must be given together";
    return ParseResult::error;
  }
  return ParseResult::ok;
}

}  // namespace mirrant
