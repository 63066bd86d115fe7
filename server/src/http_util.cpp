/*
 * Parses request targets and maps URL paths to relative file paths by working on text alone;
 * is_within compares path components and does not read the disk either. query_param and
 * relative_static_path both build on percent_decode and pass its failure on, as "absent" and as
 * bad_request. A static path should go through relative_static_path first and, once links are
 * resolved, through is_within.
 */
#include "http_util.hpp"

#include <algorithm>
#include <cctype>

namespace mirrant::http_util {

namespace {
// Returns -1 for a character that is no hex digit, which percent_decode tests before it combines
// two digits.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must exist: "%41" has size 3 and passes with i = 0, since 2 < 3, while "%4"
      // fails.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexval(s[i + 1]), lo = hexval(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      char d = static_cast<char>(hi * 16 + lo);
      // A NUL would cut the name short in system calls that take C strings, so "%00" fails like a
      // raw NUL.
      if (d == '\0') return std::nullopt;
      out += d;
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      if (c == '\0') return std::nullopt;
      out += c;
    }
  }
  return out;
}

void split_target(std::string_view target, std::string_view& path, std::string_view& query) {
  auto q = target.find('?');
  if (q == std::string_view::npos) {
    path = target;
    query = {};
  } else {
    path = target.substr(0, q);
    query = target.substr(q + 1);
  }
  // A fragment does not belong in a request target; it is cut off so that it can't become part of
  // a file name.
  auto h = path.find('#');
  if (h != std::string_view::npos) path = path.substr(0, h);
}

// The first matching key wins: "a=1&a=2" gives "1" for a. A pair whose key can't be decoded is
// skipped, while a bad value for the matching key gives nullopt. A key without "=" gives an empty
// string.
std::optional<std::string> query_param(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    auto k = percent_decode(pair.substr(0, eq), true);
    if (!k || *k != key) continue;
    if (eq == std::string_view::npos) return std::string();
    return percent_decode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

Resolve relative_static_path(std::string_view raw_path, std::string& rel_out) {
  rel_out.clear();
  // Decoding happens once and before the split, so "%2e%2e" is seen as ".." below. '+' stays a
  // plus, as it has no special meaning in a path.
  auto decoded = percent_decode(raw_path, false);
  if (!decoded) return Resolve::bad_request;
  const std::string& p = *decoded;
  if (p.empty() || p[0] != '/') return Resolve::bad_request;
  if (p.find('\\') != std::string::npos) return Resolve::forbidden;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string_view seg(p.data() + i, j - i);
    i = j;
    // Empty and "." segments vanish: "/a//./b%20c" becomes "a/b c".
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") return Resolve::forbidden;
    if (!rel_out.empty()) rel_out += '/';
    rel_out.append(seg);
  }
  return Resolve::ok;
}

// Compares whole components, so /srv/www2/x is not inside /srv/www, although the text begins the
// same. A path equal to the root counts as inside.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& p) {
  auto r = root.begin(), re = root.end();
  auto q = p.begin(), qe = p.end();
  for (; r != re; ++r, ++q) {
    if (r->empty()) continue;  // trailing separator of the root
    if (q == qe || *r != *q) return false;
  }
  return true;
}

std::string_view mime_type(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory name: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  struct M {
    const char* ext;
    const char* type;
  };
  static const M table[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"webm", "video/webm"},
      {"mp4", "video/mp4"},
  };
  for (const auto& m : table)
    if (ext == m.ext) return m.type;
  return "application/octet-stream";
}

}  // namespace mirrant::http_util
