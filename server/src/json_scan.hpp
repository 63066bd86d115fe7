// A strict, allocation-free JSON validator that also reports the top-level
// members of an object as raw spans. Used for the hot relay path; anything
// unusual (non-ASCII bytes, surrogate escapes, escaped top-level keys, deep
// nesting, many members) makes it decline so the caller can fall back to the
// full parser. When it accepts, the text is valid JSON (RFC 8259).
#pragma once

#include <cstddef>
#include <string_view>

namespace mirrant::jscan {

struct Member {
  std::string_view key;  // without quotes; never contains escapes
  std::string_view raw;  // the value's JSON text
  char kind;             // 's' string, 'n' number, 'b' bool, 'l' null, 'o' object, 'a' array
};

constexpr std::size_t kMaxMembers = 16;

struct Object {
  Member members[kMaxMembers];
  std::size_t count = 0;
  // The last member named `key` (JSON parsers keep the last duplicate), or null.
  const Member* find(std::string_view key) const {
    for (std::size_t i = count; i-- > 0;)
      if (members[i].key == key) return &members[i];
    return nullptr;
  }
};

// True when `text` is one JSON object accepted by the fast path.
bool scan_object(std::string_view text, Object& out);

// For a raw string span with no backslash: its contents; otherwise false.
inline bool plain_string(const Member* m, std::string_view& out) {
  if (!m || m->kind != 's') return false;
  std::string_view in = m->raw.substr(1, m->raw.size() - 2);
  if (in.find('\\') != std::string_view::npos) return false;
  out = in;
  return true;
}

}  // namespace mirrant::jscan
