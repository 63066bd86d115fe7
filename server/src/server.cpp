/*
 * Builds the shared context, an optional Redis fleet link, the workers and one or two listeners,
 * and tears them down in a fixed order. start() prepares static files and TLS, connects the fleet,
 * binds the sockets and only then starts the workers. stop() merely begins the shutdown: the
 * workers take their desks out of the hub, and the last to finish shuts the hub down and stops the
 * workers. Each worker's exit callback lowers a count under a mutex; wait_for() waits for zero,
 * joins the workers and leaves the fleet.
 */
#include "server.hpp"

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fleet.hpp"
#include "listener.hpp"
#include "log.hpp"
#include "server_context.hpp"
#include "worker.hpp"

namespace mirrant {

namespace fs = std::filesystem;

struct Server::Impl {
  explicit Impl(Settings settings) : context(std::move(settings)) {}

  // Declared first and so destroyed last, after the workers, listeners and fleet that are
  // constructed from it.
  ServerContext context;
  std::vector<std::unique_ptr<Worker>> workers;
  std::optional<Listener> listener;
  std::optional<Listener> metrics_listener;
  std::unique_ptr<Fleet> fleet;

  std::mutex done_mu;
  std::condition_variable done_cv;
  // Workers that have not finished yet, guarded by `done_mu` once they run. It is 0 before
  // start(), so wait_for() succeeds at once then.
  std::size_t running = 0;
  std::atomic<bool> stopping{false};

  std::string metrics_bound;

  MetricsSnapshot snapshot() const;
  Health health() const;
};

Server::Server(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {
}

// Joins before releasing the listeners and the fleet, because the callbacks that stop() and
// start() hand to the workers refer to `impl_`.
Server::~Server() {
  if (!impl_) return;
  stop();
  for (auto& worker : impl_->workers) worker->join();
  impl_->listener.reset();
  impl_->metrics_listener.reset();
  if (impl_->fleet) impl_->fleet->stop();
}

namespace {

void setup_static_dir(ServerContext& context) {
  const std::string& dir = context.settings.static_dir;
  if (dir.empty()) return;
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root)) {
    // Not built yet: keep going (WebSocket and API work) and look again per request.
    log::line("warning: static directory " + dir + " not found; serving it once it exists");
    // absolute() works for a path that does not exist and ties a relative one to today's working
    // directory, so a later change of directory does not move it.
    context.static_pending = fs::absolute(dir, ec);
  } else {
    context.static_root = root;
  }
}

// An engaged `context.tls` is what marks the server as TLS. A certificate or key that cannot be
// loaded throws, and the exception leaves through start().
void setup_tls(ServerContext& context) {
  const Settings& settings = context.settings;
  if (settings.tls_cert.empty()) return;
  auto& tls = context.tls.emplace(ssl::context::tls_server);
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  tls.use_certificate_chain_file(settings.tls_cert);
  tls.use_private_key_file(settings.tls_key, ssl::context::pem);
  // Lets OpenSSL free a connection's read and write buffers while they are empty, which saves
  // memory with many idle sockets.
  SSL_CTX_set_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);
}

// make_address() takes numeric addresses only and throws on other names, so "localhost" is mapped
// to the IPv4 loopback here.
tcp::endpoint listen_endpoint(const std::string& host, std::uint16_t port) {
  return tcp::endpoint(net::ip::make_address(host == "localhost" ? "127.0.0.1" : host), port);
}

}  // namespace

// The values are read one after another, so a scrape is not one consistent instant. The worker
// list is walked without a lock because it is complete before the listeners start.
MetricsSnapshot Server::Impl::snapshot() const {
  MetricsSnapshot s;
  s.connections = context.connections.load(std::memory_order_relaxed);
  s.desks = context.hub.client_count();
  auto counts = context.hub.session_counts();
  s.sessions = counts.established;
  s.pending = counts.pending;
  if (fleet) {
    s.fleet = true;
    s.redis_up = fleet->available();
    s.redis_reconnects = fleet->reconnects();
  }
  for (const auto& worker : workers)
    s.workers.push_back({worker->connection_count(), worker->queued_frames()});
  return s;
}

Health Server::Impl::health() const {
  if (stopping) return {false, "shutting down"};
  if (fleet && !fleet->available()) return {false, "redis unreachable"};
  return {};
}

std::string Server::start() {
  Impl& impl = *impl_;
  const Settings& settings = impl.context.settings;
  setup_static_dir(impl.context);
  setup_tls(impl.context);

  if (settings.fleet) {
    impl.fleet =
        std::make_unique<Fleet>(impl.context.hub, FleetSettings{settings.redis, settings.redis_ttl_s});
    impl.context.hub.set_fleet(impl.fleet.get());
    impl.fleet->start();
    // Give Redis a moment, so the first desks are claimed at once; without it
    // the server starts alone and joins the fleet when Redis answers.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!impl.fleet->available() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!impl.fleet->available())
      log::line("warning: Redis not reachable yet; serving local desks only until it is");
  }

  unsigned threads = settings.threads ? settings.threads : std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) impl.workers.push_back(std::make_unique<Worker>(impl.context));

  impl.context.metrics_snapshot = [&impl] { return impl.snapshot(); };
  impl.context.health = [&impl] { return impl.health(); };
  impl.listener.emplace(impl.context, impl.workers);
  std::string bound = impl.listener->listen(listen_endpoint(settings.listen_host, settings.listen_port));
  std::string metrics_bound;
  if (!settings.metrics_listen.empty()) {
    std::string host;
    std::uint16_t port = 0;
    // The --metrics-listen setter has already put this text through parse_listen(), so the result
    // is not checked again.
    parse_listen(settings.metrics_listen, host, port);
    impl.metrics_listener.emplace(impl.context, impl.workers, true);
    metrics_bound = impl.metrics_listener->listen(listen_endpoint(host, port));
    impl.metrics_bound = metrics_bound;
    impl.metrics_listener->start();
  }
  impl.listener->start();

  // Set before the first worker starts, since an early exit callback would otherwise decrement a
  // count not yet filled in.
  impl.running = threads;
  for (auto& worker : impl.workers) {
    worker->start([&impl] {
      std::lock_guard lock(impl.done_mu);
      --impl.running;
      impl.done_cv.notify_all();
    });
  }
  if (log::enabled())
    log::line("mirrant-signal on " + bound + " threads=" + std::to_string(threads) +
              (impl.context.tls ? " tls" : "") + " static=" +
              (impl.context.static_root.empty() ? std::string("none") : impl.context.static_root.string()) +
              " turn=" + (settings.ice.turn_uris.empty() || settings.ice.turn_secret.empty() ? "off" : "on") +
              (impl.fleet ? " fleet=" + impl.fleet->server_id().substr(0, 8) : std::string()) +
              (metrics_bound.empty() ? std::string() : " metrics=" + metrics_bound));
  return bound;
}

void Server::stop() {
  Impl& impl = *impl_;
  // The exchange lets one caller through; later and concurrent calls return at once, without
  // waiting for the shutdown to finish.
  if (impl.stopping.exchange(true)) return;
  if (impl.workers.empty()) {
    impl.context.hub.shutdown();
    return;
  }
  if (impl.listener) impl.listener->stop();
  if (impl.metrics_listener) impl.metrics_listener->stop();
  // First every desk leaves the hub (requests still waiting are answered, on
  // every worker), then every connection closes with 1001. The answers
  // posted to other workers are queued ahead of their closing.
  auto left = std::make_shared<std::atomic<std::size_t>>(impl.workers.size());
  for (auto& worker : impl.workers) {
    worker->depart_all([&impl, left] {
      // fetch_sub() returns the value before the subtraction: with 4 workers the callbacks see 4,
      // 3, 2 and 1, and the one that sees 1 goes on, when no worker has desks left to remove.
      if (left->fetch_sub(1) != 1) return;
      impl.context.hub.shutdown();
      for (auto& w : impl.workers) w->stop();
    });
  }
}

std::string Server::metrics_address() const {
  return impl_->metrics_bound;
}

bool Server::wait_for(std::chrono::milliseconds timeout) {
  Impl& impl = *impl_;
  std::unique_lock lock(impl.done_mu);
  bool ok = impl.done_cv.wait_for(lock, timeout, [&] { return impl.running == 0; });
  lock.unlock();
  if (ok) {
    // A count of 0 says that the exit callbacks have run; join() waits for the threads themselves.
    // After a timeout nothing is joined and the fleet stays up.
    for (auto& worker : impl.workers) worker->join();
    // The closed connections' claims and session ends went out; then leave the fleet.
    if (impl.fleet) impl.fleet->stop();
  }
  return ok;
}

}  // namespace mirrant
