// What the server counts for its operators, and the Prometheus text format
// (0.0.4) it answers `GET /metrics` with. Counters are bumped from any
// thread; a scrape reads them and a snapshot of the gauges the server
// gathers at that moment.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirrant {

// A counter that many threads bump at high rates: one cache line per shard,
// so relays on different workers never fight over a line.
class ShardedCounter {
 public:
  void add(std::uint64_t n = 1) noexcept { shards_[shard()].value.fetch_add(n, std::memory_order_relaxed); }
  std::uint64_t total() const noexcept {
    std::uint64_t sum = 0;
    for (const auto& s : shards_) sum += s.value.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  static constexpr std::size_t kShards = 16;
  static std::size_t shard() noexcept;
  struct alignas(64) Shard {
    std::atomic<std::uint64_t> value{0};
  };
  std::array<Shard, kShards> shards_{};
};

struct Metrics {
  // Why a connection was dropped by the server.
  enum class Drop : std::uint8_t {
    frame_size,         // a message over --max-frame
    slow_reader,        // its send queue passed --send-queue-bytes
    protocol_error,     // a WebSocket framing violation
    idle_timeout,       // no bytes for --idle-timeout
    handshake_timeout,  // TLS or HTTP request not finished within --handshake-timeout
    count_
  };
  static constexpr std::array<std::string_view, 5> kDropNames = {
      "frame_size", "slow_reader", "protocol_error", "idle_timeout", "handshake_timeout"};
  // Refused messages by the code of the `error` answer. Refusals never drop
  // a connection: the client is told and may go on.
  static constexpr std::array<std::string_view, 7> kRefusalCodes = {
      "rate_limited", "bad_json", "bad_message", "bad_frame", "unknown_type", "unknown_session", "other"};
  static constexpr std::array<std::string_view, 3> kRelayTypes = {"sdp_offer", "sdp_answer", "ice_candidate"};

  void dropped(Drop why) noexcept {
    drops[static_cast<std::size_t>(why)].fetch_add(1, std::memory_order_relaxed);
  }
  void refused(std::string_view code) noexcept;
  // `type` is one of kRelayTypes' index.
  void relayed(std::size_t type) noexcept {
    if (type < relays.size()) relays[type].add();
  }

  std::array<ShardedCounter, kRelayTypes.size()> relays{};
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Drop::count_)> drops{};
  std::array<std::atomic<std::uint64_t>, kRefusalCodes.size()> refusals{};
  std::atomic<std::uint64_t> turn_issued{0};
  std::atomic<std::uint64_t> turn_refused{0};
};

// The gauges of one scrape, read from the hub, the fleet and the workers.
struct MetricsSnapshot {
  std::size_t connections = 0;
  std::size_t desks = 0;
  std::size_t sessions = 0;  // established
  std::size_t pending = 0;   // requests waiting for the host's answer
  bool fleet = false;
  bool redis_up = false;
  std::uint64_t redis_reconnects = 0;
  struct WorkerGauges {
    std::size_t connections = 0;
    std::size_t queued_frames = 0;  // frames from other threads not yet taken
  };
  std::vector<WorkerGauges> workers;
};

// Whether the server serves now; `reason` (a short fixed text) says why not.
struct Health {
  bool ok = true;
  std::string reason;
};

// The text of one scrape.
std::string render_metrics(const Metrics& counters, const MetricsSnapshot& snapshot);

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace mirrant
