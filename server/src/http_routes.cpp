/*
 * Builds the finished response for a parsed HTTP request without touching a socket. route_http
 * splits the target and tries its handlers in a fixed order: health, metrics, the cut-off for the
 * metrics port, the API, the WebSocket path, then static files. What the answer depends on beyond
 * the request comes in through RouteContext, partly as callbacks that may be empty. The result is
 * a string response or an open file, and the HTTP session adds the remaining headers and sends it.
 */
#include "http_routes.hpp"

#include <boost/beast/websocket/rfc6455.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "http_util.hpp"
#include "signal_protocol.hpp"

namespace mirrant {

namespace fs = std::filesystem;

namespace {

// Version and keep-alive are copied from the request, so the connection goes on or closes as the
// client asked. Content-Length is not set here; the session's send does that for string bodies.
StringResponse text_response(const HttpRequest& request, http::status status, std::string body,
                             const char* type = "text/plain; charset=utf-8") {
  StringResponse response{status, request.version()};
  response.set(http::field::content_type, type);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  return response;
}

// Set on error answers too, because a browser page from another origin can read neither body nor
// status without these headers.
void allow_cross_origin(StringResponse& response) {
  response.set(http::field::access_control_allow_origin, "*");
  response.set(http::field::access_control_allow_methods, "GET, OPTIONS");
  response.set(http::field::access_control_allow_headers, "Content-Type");
  response.set(http::field::access_control_max_age, "600");
}

StringResponse api_response(const HttpRequest& request, std::string_view path, std::string_view query,
                            const RouteContext& context) {
  const auto method = request.method();
  // A preflight is answered with 204 for whatever API path it names, before the path is looked at.
  if (method == http::verb::options) {
    auto response = text_response(request, http::status::no_content, "");
    allow_cross_origin(response);
    return response;
  }
  if (path == "/api/turn/credentials" && (method == http::verb::get || method == http::verb::head)) {
    auto id = http_util::query_param(query, "device_id");
    nlohmann::json body;
    http::status status = http::status::ok;
    if (!id || !signal_protocol::is_desk_id(*id)) {
      status = http::status::bad_request;
      body = {{"error", "device_id must be a nine-digit Desk ID"}};
    } else {
      // The order of the tests matters: turn_allowed is asked last because the session's callback
      // uses up rate allowance and counts the outcome. An empty callback means no TURN.
      const bool with_turn =
          turn_configured(context.ice) && context.turn_allowed && context.turn_allowed(*id);
      body = ice_servers_response(context.ice, *id, context.now_unix, with_turn);
    }
    auto response = text_response(request, status, body.dump(), "application/json");
    // The credentials depend on the desk and the current time, so no cache may hand them to a
    // later caller.
    response.set(http::field::cache_control, "no-store");
    allow_cross_origin(response);
    return response;
  }
  auto response =
      text_response(request, http::status::not_found, R"({"error":"not found"})", "application/json");
  allow_cross_origin(response);
  return response;
}

// Resolves the path in two stages: by text, where ".." and backslashes are refused, then on disk,
// where links are followed and the result must still lie under the root.
HttpResponse static_response(const HttpRequest& request, std::string_view path, const fs::path& root) {
  if (root.empty())
    return text_response(request, http::status::not_found,
                         "mirrant-signal: no static directory configured\n");
  std::string relative;
  auto resolved = http_util::relative_static_path(path, relative);
  if (resolved == http_util::Resolve::bad_request)
    return text_response(request, http::status::bad_request, "Bad request\n");
  if (resolved == http_util::Resolve::forbidden)
    return text_response(request, http::status::forbidden, "Forbidden\n");

  std::error_code fec;
  fs::path file = root / relative;
  // The path "/" gives an empty relative path, so the file is the root directory itself and
  // becomes its index.html.
  if (fs::is_directory(file, fec)) file /= "index.html";
  bool fallback = false;
  // A path that names no regular file gets the root's index.html with status 200, so a page that
  // routes in the browser can be reloaded at a deep path such as /a/b.
  if (!fs::is_regular_file(file, fec)) {
    file = root / "index.html";
    fallback = true;
  }
  // Following links comes before the containment test; otherwise a link inside the root could lead
  // to a file outside it. The file opened below is this checked path.
  fs::path canonical = fs::weakly_canonical(file, fec);
  if (fec || !http_util::is_within(root, canonical))
    return text_response(request, http::status::forbidden, "Forbidden\n");

  http::file_body::value_type body;
  beast::error_code bec;
  body.open(canonical.c_str(), beast::file_mode::scan, bec);
  if (bec) return text_response(request, http::status::not_found, "Not found\n");
  // Read before the body is moved into the response, since Content-Length is set from it
  // afterwards.
  const auto size = body.size();
  std::string name = canonical.filename().string();
  FileResponse response{std::piecewise_construct, std::make_tuple(std::move(body)),
                        std::make_tuple(http::status::ok, request.version())};
  response.set(http::field::content_type, std::string(http_util::mime_type(name)));
  response.set("X-Content-Type-Options", "nosniff");
  // The fallback is left out on purpose: a missing assets/x.js is answered with index.html, and
  // caching that for a year (31536000 s = 365 days) would hide the real file once it exists.
  bool immutable = !fallback && relative.rfind("assets/", 0) == 0;
  response.set(http::field::cache_control, immutable ? "public, max-age=31536000, immutable" : "no-cache");
  response.content_length(size);
  response.keep_alive(request.keep_alive());
  return response;
}

// For a load balancer's checks: 200 while the server takes connections, 503
// with the reason otherwise. Never cached.
StringResponse health_response(const HttpRequest& request, const RouteContext& context) {
  Health health = context.health ? context.health() : Health{};
  nlohmann::json body = health.ok ? nlohmann::json{{"status", "ok"}}
                                  : nlohmann::json{{"status", "unavailable"}, {"reason", health.reason}};
  auto response = text_response(request, health.ok ? http::status::ok : http::status::service_unavailable,
                                body.dump(), "application/json");
  response.set(http::field::cache_control, "no-store");
  return response;
}

// Needs a non-empty context.metrics, which route_http tests first; calling an empty std::function
// throws.
StringResponse metrics_response(const HttpRequest& request, const RouteContext& context) {
  auto response = text_response(request, http::status::ok, context.metrics(), kMetricsContentType);
  response.set(http::field::cache_control, "no-store");
  return response;
}

}  // namespace

bool is_ws_path(std::string_view path) {
  return path == "/ws" || path == "/ws/";
}

HttpResponse route_http(const HttpRequest& request, const RouteContext& context) {
  std::string_view path, query;
  http_util::split_target(std::string_view(request.target().data(), request.target().size()), path, query);
  // The session takes upgrades of the WebSocket path itself, except on the metrics port, so an
  // upgrade that arrives here has nothing to serve it.
  if (beast::websocket::is_upgrade(request))
    return text_response(request, http::status::not_found, "Not found\n");  // not the WebSocket path
  const auto method = request.method();
  const bool readable = method == http::verb::get || method == http::verb::head;
  if (readable && path == "/healthz") return health_response(request, context);
  if (readable && path == "/metrics" && context.metrics) return metrics_response(request, context);
  // Must stay ahead of the API and static branches: this line is what limits the metrics port to
  // the two paths above.
  if (context.metrics_port) return text_response(request, http::status::not_found, "Not found\n");
  // Comes before the method check below, which would answer a preflight's OPTIONS with 405.
  if (path.substr(0, 5) == "/api/") return api_response(request, path, query, context);
  if (is_ws_path(path)) {
    auto response = text_response(request, http::status::upgrade_required, "WebSocket upgrade required\n");
    response.set(http::field::upgrade, "websocket");
    return response;
  }
  if (method != http::verb::get && method != http::verb::head) {
    auto response = text_response(request, http::status::method_not_allowed, "Method not allowed\n");
    response.set(http::field::allow, "GET, HEAD");
    return response;
  }
  return static_response(request, path, context.static_root);
}

}  // namespace mirrant
