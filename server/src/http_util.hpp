// Small, socket-free HTTP helpers: target parsing, percent-decoding, safe
// static-file path resolution and content types.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirrant::http_util {

// Percent-decodes `s`; '+' becomes ' ' when `plus_is_space`. Fails on a bad
// escape or a decoded NUL.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space);

// Splits a request target into path and query (without the '?').
void split_target(std::string_view target, std::string_view& path, std::string_view& query);

// Value of `key` in a query string (decoded), if present.
std::optional<std::string> query_param(std::string_view query, std::string_view key);

enum class Resolve { ok, forbidden, bad_request };

// Maps a request path (still percent-encoded) to a path relative to the
// static root. Refuses ".." segments, backslashes and NUL bytes, in raw or
// decoded form. An empty result means the root itself.
Resolve relative_static_path(std::string_view raw_path, std::string& rel_out);

// True when `p` (canonical) lies inside `root` (canonical).
bool is_within(const std::filesystem::path& root, const std::filesystem::path& p);

// Content type by file extension (case-insensitive).
std::string_view mime_type(std::string_view path);

}  // namespace mirrant::http_util
