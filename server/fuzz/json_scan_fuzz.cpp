// Differential fuzzing of the relay fast path's JSON scanner against
// nlohmann-json: whatever the scanner accepts, nlohmann must parse to an
// object with the same members, each member's raw text parsing to the same
// value with the kind the scanner reported. The scanner may decline anything
// (the full parser takes over), but it must never accept what nlohmann
// rejects or read a value differently.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "json_scan.hpp"

namespace {

using nlohmann::json;

// A broken invariant: say which, then crash.
#define check(condition) \
  ((condition) ? (void)0 \
               : (std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition), std::abort()))

char kind_of(const json& j) {
  if (j.is_string()) return 's';
  if (j.is_number()) return 'n';
  if (j.is_boolean()) return 'b';
  if (j.is_null()) return 'l';
  if (j.is_object()) return 'o';
  if (j.is_array()) return 'a';
  return '?';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  mirrant::jscan::Object scanned;
  const bool accepted = mirrant::jscan::scan_object(text, scanned);
  json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!accepted) return 0;
  check(!parsed.is_discarded() && parsed.is_object());
  check(scanned.count <= mirrant::jscan::kMaxMembers);
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < scanned.count; ++i) keys.insert(scanned.members[i].key);
  check(keys.size() == parsed.size());
  for (std::string_view key : keys) {
    const mirrant::jscan::Member* member = scanned.find(key);  // the last duplicate, as nlohmann keeps
    check(member != nullptr);
    auto it = parsed.find(std::string(key));
    check(it != parsed.end());
    check(member->kind == kind_of(*it));
    json value = json::parse(member->raw, nullptr, false);
    check(!value.is_discarded() && value == *it);
    std::string_view plain;
    if (mirrant::jscan::plain_string(member, plain)) check(it->get<std::string>() == plain);
  }
  return 0;
}
