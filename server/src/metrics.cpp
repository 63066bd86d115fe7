/*
 * Chooses the shard a thread counts on, files refusals under their code and renders one scrape as
 * Prometheus text. Counters are bumped with relaxed atomics while a scrape reads them one by one,
 * so the figures of a scrape need not belong to the same instant. The gauges arrive already
 * gathered in the snapshot. Text remembers the current family, so family() has to come before the
 * samples that belong to it.
 */
#include "metrics.hpp"

#include <functional>
#include <thread>

namespace mirrant {

// Hashes the thread id once per thread and keeps the result. Two threads may share a shard; that
// costs some contention but no counts, since each shard is atomic and total() adds them all.
std::size_t ShardedCounter::shard() noexcept {
  static thread_local const std::size_t mine =
      std::hash<std::thread::id>{}(std::this_thread::get_id()) % kShards;
  return mine;
}

void Metrics::refused(std::string_view code) noexcept {
  // The search stops at the last index without comparing it, so an unlisted code is counted there:
  // "other" has to stay last in kRefusalCodes.
  std::size_t i = 0;
  while (i + 1 < kRefusalCodes.size() && kRefusalCodes[i] != code) ++i;
  refusals[i].fetch_add(1, std::memory_order_relaxed);
}

namespace {

class Text {
 public:
  void family(std::string_view name, std::string_view type, std::string_view help) {
    // Only a view is kept, so the name has to outlive the family's samples; the callers pass
    // literals.
    name_ = name;
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }
  // One sample of the current family; `label` is "key" and `value` its value
  // (label values here are fixed words or numbers: nothing to escape).
  void sample(std::uint64_t v, std::string_view label = {}, std::string_view value = {}) {
    out_ += name_;
    if (!label.empty()) {
      out_ += '{';
      out_ += label;
      out_ += "=\"";
      out_ += value;
      out_ += "\"}";
    }
    out_ += ' ';
    out_ += std::to_string(v);
    out_ += '\n';
  }
  // Moves the text out, so this is the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::string_view name_;
};

}  // namespace

std::string render_metrics(const Metrics& m, const MetricsSnapshot& s) {
  Text t;
  t.family("mirrant_connections_open", "gauge", "Open TCP connections (HTTP and WebSocket).");
  t.sample(s.connections);
  t.family("mirrant_desks_registered", "gauge", "Desks registered on this server.");
  t.sample(s.desks);
  t.family("mirrant_sessions_in_progress", "gauge", "Sessions established between a viewer and a host.");
  t.sample(s.sessions);
  t.family("mirrant_requests_pending", "gauge", "Connection requests waiting for the host's answer.");
  t.sample(s.pending);
  t.family("mirrant_messages_relayed_total", "counter", "Messages relayed to the other party of a session.");
  for (std::size_t i = 0; i < Metrics::kRelayTypes.size(); ++i)
    t.sample(m.relays[i].total(), "type", Metrics::kRelayTypes[i]);
  t.family("mirrant_connections_dropped_total", "counter", "Connections the server dropped, by reason.");
  // Counter and label are paired by index alone: kDropNames has to keep the order of the Drop
  // enum.
  for (std::size_t i = 0; i < Metrics::kDropNames.size(); ++i)
    t.sample(m.drops[i].load(std::memory_order_relaxed), "reason", Metrics::kDropNames[i]);
  t.family("mirrant_messages_refused_total", "counter", "Messages answered with an error, by its code.");
  for (std::size_t i = 0; i < Metrics::kRefusalCodes.size(); ++i)
    t.sample(m.refusals[i].load(std::memory_order_relaxed), "code", Metrics::kRefusalCodes[i]);
  t.family("mirrant_turn_credentials_total", "counter",
           "TURN credential answers: issued, or refused (rate or unknown desk; STUN only).");
  t.sample(m.turn_issued.load(std::memory_order_relaxed), "result", "issued");
  t.sample(m.turn_refused.load(std::memory_order_relaxed), "result", "refused");
  // Without a fleet these families are left out altogether, so a lone server does not report a
  // Redis link that is down.
  if (s.fleet) {
    t.family("mirrant_redis_up", "gauge", "1 while the fleet's Redis link is up.");
    t.sample(s.redis_up ? 1 : 0);
    t.family("mirrant_redis_reconnects_total", "counter",
             "Times the Redis link came back after it was lost.");
    t.sample(s.redis_reconnects);
  }
  t.family("mirrant_worker_queue_frames", "gauge",
           "Frames queued for a worker's connections by other threads, not yet taken.");
  // Worker 2 with 5 frames queued gives mirrant_worker_queue_frames{worker="2"} 5. The to_string
  // temporary lives until sample() has copied it.
  for (std::size_t i = 0; i < s.workers.size(); ++i)
    t.sample(s.workers[i].queued_frames, "worker", std::to_string(i));
  t.family("mirrant_worker_connections", "gauge", "Connections each worker holds.");
  for (std::size_t i = 0; i < s.workers.size(); ++i)
    t.sample(s.workers[i].connections, "worker", std::to_string(i));
  return t.take();
}

}  // namespace mirrant
