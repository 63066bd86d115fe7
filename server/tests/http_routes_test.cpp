// The HTTP answers without sockets: API, the WebSocket path, methods and
// static files from a temporary directory.
#include "http_routes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "token_bucket.hpp"

using namespace mirrant;
namespace fs = std::filesystem;

namespace {

// The 11 is how Beast writes HTTP/1.1, a version whose requests must carry a Host header, so one
// is set for every request built here.
HttpRequest make_request(http::verb method, std::string target) {
  HttpRequest request{method, target, 11};
  request.set(http::field::host, "x");
  return request;
}

// Throws std::bad_variant_access when the answer is a file. The reference points into the
// response, which must stay alive while it is read.
const StringResponse& text(const HttpResponse& response) {
  return std::get<StringResponse>(response);
}

// GoogleTest builds a new fixture for each test, so the directory, the rate limiter and the clock
// start afresh and no test sees tokens spent by another.
class HttpRoutes : public ::testing::Test {
 protected:
  HttpRoutes() {
    ice_.stun_urls = {"stun:stun.example.org:3478"};
    ice_.turn_uris = {"turn:turn.example.org:3478"};
    ice_.turn_secret = "s3cret";
    ice_.turn_ttl_s = 600;
    // The process id keeps test processes running at the same time out of each other's
    // directories. Tests within one process reuse the name, after the destructor has removed the
    // tree.
    dir_ = fs::temp_directory_path() / ("mirrant-routes-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "www" / "assets");
    // The lengths matter: StaticFiles expects 15 bytes for this page and 14 for the script below.
    // Change the contents and those numbers together.
    write(dir_ / "www" / "index.html", "<!doctype html>");
    write(dir_ / "www" / "assets" / "app.js", "console.log(1)");
    write(dir_ / "secret.txt", "top secret");
    // By its name the link lies inside the root, while its target is outside. Only resolving the
    // link tells the two apart, which no check of the request path alone can do.
    fs::create_symlink(dir_ / "secret.txt", dir_ / "www" / "link.txt");
    // The temporary directory may itself be reached through a symlink, so the root is kept in
    // resolved form. canonical throws for a missing path, so this has to follow
    // create_directories.
    root_ = fs::canonical(dir_ / "www");
  }
  ~HttpRoutes() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the contents are on disk before a
  // request reads them.
  static void write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }

  HttpResponse get(std::string target, http::verb method = http::verb::get) {
    // As the HTTP session asks: the caller's address within its rate, the Desk ID registered now.
    auto turn_allowed = [this](std::string_view desk_id) {
      // The token is taken before the Desk ID is looked up, so asking for an unregistered desk
      // also uses up the caller's rate. The counts in TurnCredentials depend on this order.
      return limiter_.take(address_, now_) && registered_.count(std::string(desk_id)) != 0;
    };
    // The time is fixed, which makes the user name of the credentials predictable: 1700000000 plus
    // the 600 seconds of turn_ttl_s is 1700000600.
    return route_http(make_request(method, std::move(target)),
                      RouteContext{ice_, root_, 1'700'000'000, turn_allowed});
  }
  // The ICE servers answered for `desk_id`, checked to be a 200 JSON answer.
  nlohmann::json ice_servers(const std::string& desk_id) {
    auto response = get("/api/turn/credentials?device_id=" + desk_id);
    EXPECT_EQ(text(response).result(), http::status::ok);
    return nlohmann::json::parse(text(response).body())["ice_servers"];
  }

  IceSettings ice_;
  fs::path dir_, root_;
  std::set<std::string> registered_{"123456789"};
  // 3.0 / 60 is 0.05 tokens a second with room for three, so 20 seconds bring back exactly one.
  KeyedRateLimiter limiter_{3.0 / 60, 3};  // three answers a minute per address
  std::string address_ = "192.0.2.1";
  // Read once and then moved by hand, so the tests can let time pass without sleeping.
  Clock::time_point now_ = Clock::now();
};

// The requests share one limiter, so their order is part of the test: adding or moving one shifts
// every later count.
TEST_F(HttpRoutes, TurnCredentials) {
  auto response = get("/api/turn/credentials?device_id=123456789");
  const auto& r = text(response);
  EXPECT_EQ(r.result(), http::status::ok);
  EXPECT_EQ(r[http::field::access_control_allow_origin], "*");
  EXPECT_EQ(r[http::field::cache_control], "no-store");
  auto body = nlohmann::json::parse(r.body());
  // Stops the test on a wrong size, because the lines below index the second entry.
  ASSERT_EQ(body["ice_servers"].size(), 2u);
  EXPECT_EQ(body["ice_servers"][1]["username"], "1700000600:123456789");
  EXPECT_EQ(body["ice_servers"][1]["credential"], turn_credential("s3cret", "1700000600:123456789"));

  // A Desk ID nobody holds right now, or a caller over its rate: STUN only.
  EXPECT_EQ(ice_servers("987654321"), nlohmann::json::parse(R"([{"urls":["stun:stun.example.org:3478"]}])"));
  // The first request and the one for the unknown desk took two of the three tokens. This takes
  // the last, so the next answer has STUN alone.
  EXPECT_EQ(ice_servers("123456789").size(), 2u);  // the third answer to this address
  EXPECT_EQ(ice_servers("123456789").size(), 1u);
  // Another address has a bucket of its own, still full, although the first one is empty.
  address_ = "192.0.2.2";
  EXPECT_EQ(ice_servers("123456789").size(), 2u);
  address_ = "192.0.2.1";
  now_ += std::chrono::seconds(20);  // one answer back
  EXPECT_EQ(ice_servers("123456789").size(), 2u);
  EXPECT_EQ(ice_servers("123456789").size(), 1u);

  // Without TURN configured there is nothing to limit: STUN for everyone.
  ice_.turn_secret.clear();
  EXPECT_EQ(ice_servers("987654321").size(), 1u);

  // In turn: no Desk ID, eight digits instead of nine, a letter in the last place and a broken
  // escape. The refusals carry the CORS header too, as a browser would otherwise hide the answer
  // from a page of another origin.
  for (const char* bad :
       {"/api/turn/credentials", "/api/turn/credentials?device_id=12345678",
        "/api/turn/credentials?device_id=12345678x", "/api/turn/credentials?device_id=%zz"}) {
    auto refused = get(bad);
    EXPECT_EQ(text(refused).result(), http::status::bad_request) << bad;
    EXPECT_EQ(text(refused)[http::field::access_control_allow_origin], "*") << bad;
  }
}

TEST_F(HttpRoutes, StatusByPathAndMethod) {
  struct Case {
    http::verb method;
    const char* target;
    http::status status;
  };
  // A wrong method gets 404 under /api but 405 on a page. An escape that cannot be decoded is 400,
  // while a path that decodes to a climb out of the root is 403: %2e is a dot and %5c a backslash.
  const Case cases[] = {
      {http::verb::options, "/api/turn/credentials", http::status::no_content},
      {http::verb::get, "/api/nothing", http::status::not_found},
      {http::verb::post, "/api/turn/credentials?device_id=123456789", http::status::not_found},
      {http::verb::get, "/ws", http::status::upgrade_required},
      {http::verb::get, "/ws/", http::status::upgrade_required},
      {http::verb::post, "/index.html", http::status::method_not_allowed},
      {http::verb::delete_, "/", http::status::method_not_allowed},
      {http::verb::get, "/%zz", http::status::bad_request},
      {http::verb::get, "/../secret.txt", http::status::forbidden},
      {http::verb::get, "/%2e%2e/secret.txt", http::status::forbidden},
      {http::verb::get, "/..%5csecret.txt", http::status::forbidden},
      {http::verb::get, "/link.txt", http::status::forbidden},  // a symlink out of the root
  };
  for (const auto& c : cases) {
    auto response = get(c.target, c.method);
    // Must be fatal, since text() would throw on a file answer.
    ASSERT_TRUE(std::holds_alternative<StringResponse>(response)) << c.target;
    EXPECT_EQ(text(response).result(), c.status) << c.target;
    EXPECT_EQ(text(response).body().find("top secret"), std::string::npos) << c.target;
  }
  // The temporary response lives until the end of the full expression, so the reference from
  // text() is still valid in the comparison.
  EXPECT_EQ(text(get("/ws"))[http::field::upgrade], "websocket");
  EXPECT_EQ(text(get("/index.html", http::verb::post))[http::field::allow], "GET, HEAD");
}

TEST_F(HttpRoutes, StaticFiles) {
  auto js = get("/assets/app.js");
  ASSERT_TRUE(std::holds_alternative<FileResponse>(js));
  const auto& file = std::get<FileResponse>(js);
  EXPECT_EQ(file.result(), http::status::ok);
  EXPECT_EQ(file[http::field::content_type], "text/javascript; charset=utf-8");
  // 31536000 seconds are 365 days. The script gets this lifetime, the page below does not.
  EXPECT_EQ(file[http::field::cache_control], "public, max-age=31536000, immutable");
  EXPECT_EQ(file[http::field::content_length], "14");
  EXPECT_EQ(file["X-Content-Type-Options"], "nosniff");

  // Directories and unknown paths answer index.html, never cached for long.
  for (const char* target : {"/", "/some/client/route", "/assets/missing.js"}) {
    // For the missing script the type and cache header must be those of the page. With the asset's
    // header, a browser could keep HTML under the script's name for a year.
    auto page = get(target);
    ASSERT_TRUE(std::holds_alternative<FileResponse>(page)) << target;
    EXPECT_EQ(std::get<FileResponse>(page)[http::field::content_type], "text/html; charset=utf-8") << target;
    EXPECT_EQ(std::get<FileResponse>(page)[http::field::cache_control], "no-cache") << target;
    EXPECT_EQ(std::get<FileResponse>(page).body().size(), 15u) << target;
  }

  // With an empty root there is no index.html to fall back on, so even "/" is 404.
  auto none = route_http(make_request(http::verb::get, "/"), RouteContext{ice_, {}, 0, nullptr});
  EXPECT_EQ(text(none).result(), http::status::not_found);
}

// Health and metrics on the main port and on a metrics port of its own:
// which paths each answers, with which status, type and body.
TEST_F(HttpRoutes, HealthAndMetricsByPort) {
  Health health;
  RouteContext main{ice_, root_, 0, nullptr};
  // Captures by reference, so the change to health near the end of the test shows through this
  // context and its copies.
  main.health = [&health] { return health; };
  // Each context is a copy of the one before with one thing added, so health must be set before
  // this copy is made.
  RouteContext with_metrics = main;
  with_metrics.metrics = [] { return std::string("mirrant_desks_registered 3\n"); };
  RouteContext metrics_port = with_metrics;
  metrics_port.metrics_port = true;

  struct Case {
    const char* what;
    const RouteContext& context;
    const char* target;
    http::status status;
    const char* body_part;  // empty: no check of the body
  };
  const Case cases[] = {
      {"healthz", main, "/healthz", http::status::ok, R"({"status":"ok"})"},
      {"metrics elsewhere", main, "/metrics", http::status::ok,
       "<!doctype html>"},  // a page route, no metrics
      {"metrics here", with_metrics, "/metrics", http::status::ok, "mirrant_desks_registered 3"},
      {"metrics port", metrics_port, "/metrics", http::status::ok, "mirrant_desks_registered 3"},
      {"health on metrics port", metrics_port, "/healthz", http::status::ok, R"({"status":"ok"})"},
      {"api not on metrics port", metrics_port, "/api/turn/credentials?device_id=123456789",
       http::status::not_found, ""},
      {"files not on metrics port", metrics_port, "/", http::status::not_found, ""},
  };
  for (const auto& c : cases) {
    auto response = route_http(make_request(http::verb::get, c.target), c.context);
    // A file answer is right only for the row that expects the page, so the row's text is compared
    // instead of the file being read.
    if (std::holds_alternative<FileResponse>(response)) {
      EXPECT_EQ(std::string(c.body_part), "<!doctype html>") << c.what;
      continue;
    }
    EXPECT_EQ(text(response).result(), c.status) << c.what;
    // find("") returns 0 for any string, which is how an empty body_part passes without checking
    // anything.
    EXPECT_NE(text(response).body().find(c.body_part), std::string::npos)
        << c.what << ": " << text(response).body();
  }
  auto scrape = route_http(make_request(http::verb::get, "/metrics"), metrics_port);
  EXPECT_EQ(text(scrape)[http::field::content_type], "text/plain; version=0.0.4; charset=utf-8");

  health = {false, "redis unreachable"};
  auto down = route_http(make_request(http::verb::get, "/healthz"), main);
  EXPECT_EQ(text(down).result(), http::status::service_unavailable);
  // Parsed before comparing, so key order and spacing in the body do not matter. The list of pairs
  // becomes a JSON object.
  EXPECT_EQ(nlohmann::json::parse(text(down).body()),
            (nlohmann::json{{"status", "unavailable"}, {"reason", "redis unreachable"}}));
  EXPECT_EQ(text(down)[http::field::cache_control], "no-store");
}

}  // namespace
