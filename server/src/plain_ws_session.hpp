// A WebSocket connection on plain TCP with our own framing (ws_frame.hpp):
// no buffer of its own while idle, reads parsed in its worker's shared buffer.
#pragma once

#include <cstdint>
#include <string>

#include "net.hpp"
#include "worker.hpp"

namespace mirrant {

// Takes over an upgraded HTTP connection and answers its upgrade `request`;
// `leftover` is what the client sent behind the request.
void run_plain_ws_session(Worker& worker, tcp::socket&& socket, std::uint64_t id, const tcp::endpoint& remote,
                          const HttpRequest& request, std::string leftover);

}  // namespace mirrant
