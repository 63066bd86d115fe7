// Accepts connections and hands each to a worker, round robin, as an HTTP
// session; past --max-connections a new connection is closed at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "net.hpp"
#include "worker.hpp"

namespace mirrant {

class Listener {
 public:
  // Accepts on the first worker's thread. The metrics listener's connections
  // answer /metrics and /healthz only, and are taken even past --max-connections.
  Listener(ServerContext& context, std::vector<std::unique_ptr<Worker>>& workers, bool metrics_port = false);
  // Binds and listens; returns "host:port" of the bound socket. Throws on failure.
  std::string listen(const tcp::endpoint& endpoint);
  void start();
  // Posted to the accepting worker; thread-safe.
  void stop();

 private:
  void do_accept();
  void on_accept(beast::error_code ec, tcp::socket socket, Worker& worker);

  ServerContext& context_;
  std::vector<std::unique_ptr<Worker>>& workers_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  std::size_t next_worker_ = 0;
  bool metrics_port_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace mirrant
