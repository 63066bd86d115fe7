// What every connection of one server shares: settings, the hub, TLS, the
// static directory and the counters.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "hub.hpp"
#include "metrics.hpp"
#include "net.hpp"
#include "settings.hpp"

namespace mirrant {

struct ServerContext {
  explicit ServerContext(Settings s)
      : settings(std::move(s)),
        hub(counted(settings.hub, metrics)),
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
  Metrics metrics;  // before the hub, which counts into it
  Hub hub;
  // Set by the server before it accepts: the gauges of one scrape, and
  // whether it serves (accepting, and in a fleet its Redis link up).
  std::function<MetricsSnapshot()> metrics_snapshot;
  std::function<Health()> health;
  KeyedRateLimiter turn_limiter;  // per client address
  std::optional<ssl::context> tls;
  std::filesystem::path static_root;     // canonical; empty when not serving files
  std::filesystem::path static_pending;  // configured but missing at start: resolved per request
  std::atomic<std::size_t> connections{0};
  std::atomic<std::uint64_t> next_id{1};

 private:
  static HubConfig counted(HubConfig config, Metrics& metrics) {
    config.metrics = &metrics;
    return config;
  }
};

}  // namespace mirrant
