// The network side: acceptor, worker threads (one io_context each; every
// connection lives on one worker), HTTP sessions and WebSocket sessions.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "settings.hpp"

namespace mirrant {

class Server {
 public:
  explicit Server(Settings settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts the worker threads. Returns "host:port" of the
  // bound socket. Throws std::exception on failure.
  std::string start();
  // "host:port" of the metrics listener; empty without --metrics-listen.
  std::string metrics_address() const;
  // Stops accepting and closes every connection. Thread-safe.
  void stop();
  // Waits for the workers to finish; false if they did not within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mirrant
