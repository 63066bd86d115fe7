// The HTTP answers of the server as a pure request -> response function:
// `/api/turn/credentials`, `/healthz`, `/metrics`, the WebSocket path without
// an upgrade, and static files. No sockets; the HTTP session sends what this
// returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <variant>

#include "metrics.hpp"
#include "net.hpp"
#include "turn.hpp"

namespace mirrant {

using StringResponse = http::response<http::string_body>;
using FileResponse = http::response<http::file_body>;
using HttpResponse = std::variant<StringResponse, FileResponse>;

struct RouteContext {
  const IceSettings& ice;
  std::filesystem::path static_root;  // canonical; empty when no static files are served
  std::int64_t now_unix = 0;          // wall-clock time for TURN credentials
  // Whether the caller may have TURN credentials for `desk_id`: a Desk ID
  // registered right now, and the caller's address within its rate. Asked
  // only when TURN is configured; otherwise the answer holds STUN only, so a
  // browser viewer still works.
  std::function<bool(std::string_view desk_id)> turn_allowed;
  // `GET /metrics`: the text of one scrape; none = not served here (it may
  // have a port of its own).
  std::function<std::string()> metrics = {};
  // `GET /healthz`; none = always healthy.
  std::function<Health()> health = {};
  // The metrics port answers /metrics and /healthz only.
  bool metrics_port = false;
};

// "/ws" or "/ws/": where WebSocket upgrades are taken.
bool is_ws_path(std::string_view path);

// The answer to one request (anything but a WebSocket upgrade of the
// WebSocket path). For HEAD the body is still filled in: the session sends
// only the headers, with the body's length.
HttpResponse route_http(const HttpRequest& request, const RouteContext& context);

}  // namespace mirrant
