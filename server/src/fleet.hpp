// Fleet mode over Redis: this server's Desk ID claims (`desk:<id>`, renewed
// while the desk is connected), its heartbeat (`server:<id>`), records of
// cross-server sessions (`session:<id>` hashes), and events to other servers
// over pub/sub (channel `server:<id>`). Runs on its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fleet_link.hpp"
#include "redis_client.hpp"

namespace mirrant {

class Hub;

struct FleetSettings {
  RedisAddress redis;
  int ttl_s = 30;
};

class Fleet final : public FleetLink {
 public:
  Fleet(Hub& hub, FleetSettings settings);
  ~Fleet() override;
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Connects (and keeps reconnecting) and starts the renewal rounds.
  void start();
  // Releases this server's heartbeat and stops. Desk IDs are released by the
  // hub as their connections close.
  void stop();

  // Times the Redis link came back after it was lost.
  std::uint64_t reconnects() const;
  const std::string& server_id() const override;
  bool available() const override;
  Claim claim(const std::string& desk_id) override;
  void release(const std::string& desk_id) override;
  bool holds(const std::string& desk_id) override;
  void locate(const std::string& desk_id, Located done) override;
  void publish(const std::string& server, std::string event) override;
  void record_session(const std::string& session_id, const SessionRecord& record) override;
  void forget_session(const std::string& session_id) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirrant
