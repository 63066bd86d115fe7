// An HTTP connection (after TLS, if any): reads requests, answers them from
// `route_http`, and hands a WebSocket upgrade of `/ws` to a WebSocket session.
#pragma once

#include <cstdint>

#include "net.hpp"
#include "worker.hpp"

namespace mirrant {

// Runs on `worker`'s thread. With `tls` the connection starts with a TLS
// handshake. On the metrics port only /metrics and /healthz are answered.
void run_http_session(Worker& worker, tcp::socket&& socket, std::uint64_t id, ssl::context* tls,
                      bool metrics_port = false);

}  // namespace mirrant
