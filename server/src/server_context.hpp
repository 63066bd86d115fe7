// What every connection of one server shares: settings, the hub, TLS and the
// static directory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "hub.hpp"
#include "net.hpp"
#include "settings.hpp"

namespace mirrant {

struct ServerContext {
  explicit ServerContext(Settings s)
      : settings(std::move(s)),
        hub(settings.hub),
        turn_limiter(settings.turn_rate_per_minute / 60, settings.turn_rate_per_minute) {}

  // The static directory now: canonical, or empty when none is configured or
  // a directory missing at start still does not exist.
  std::filesystem::path static_root_now() const {
    if (!static_root.empty() || static_pending.empty()) return static_root;
    std::error_code ec;
    std::filesystem::path root = std::filesystem::canonical(static_pending, ec);
    if (ec || !std::filesystem::is_directory(root, ec)) return {};
    return root;
  }

  Settings settings;
  Hub hub;
  KeyedRateLimiter turn_limiter;  // per client address
  std::optional<ssl::context> tls;
  std::filesystem::path static_root;     // canonical; empty when not serving files
  std::filesystem::path static_pending;  // configured but missing at start: resolved per request
  std::atomic<std::size_t> connections{0};
  std::atomic<std::uint64_t> next_id{1};
};

}  // namespace mirrant
