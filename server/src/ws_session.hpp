// A WebSocket connection over TLS on Beast's WebSocket stream: reads frames
// into the hub and writes what the hub delivers, bounded per connection (a
// reader that falls behind is dropped). Plain TCP has framing of our own
// (plain_ws_session.hpp).
#pragma once

#include <cstdint>

#include "net.hpp"
#include "worker.hpp"

namespace mirrant {

// Takes over an upgraded HTTP connection and answers its upgrade `request`.
void run_ws_session(Worker& worker, TlsStream&& stream, std::uint64_t id, const tcp::endpoint& remote,
                    HttpRequest&& request);

}  // namespace mirrant
