/*
 * Keeps one server's place in a group that shares Redis: claims on desks, a heartbeat key, session
 * records and messages between servers. Two connections, one for commands and one for the
 * subscription, share an event loop run by a single thread. A timer on that loop renews the keys
 * about every third of their lifetime, so what a dead server leaves behind expires by itself.
 * Callers queue commands from outside; claim() and holds() also block for the answer.
 */
#include "fleet.hpp"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <optional>
#include <thread>

#include "hub.hpp"
#include "log.hpp"

namespace mirrant {

namespace net = boost::asio;

namespace {

// Renews a Desk ID this server holds, or takes it again if it expired
// meanwhile (Redis was away); 0 when another server holds it now.
const char* kRenewScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v == ARGV[1] then return redis.call('EXPIRE', KEYS[1], ARGV[2]) end "
    "if not v then redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[2]) return 1 end "
    "return 0";
// Deletes a Desk ID only while this server holds it.
const char* kReleaseScript =
    "if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end return 0";

// The server holding a Desk ID, if that server is still alive (a killed
// server's claims outlive its heartbeat by up to one renewal round).
const char* kLocateScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and redis.call('EXISTS', 'server:' .. v) == 1 then return v end return false";

constexpr auto kClaimWait = std::chrono::milliseconds(1000);
// The heartbeat's deletion at stop: short, as a stopping server has an exit to make.
constexpr auto kGoodbyeWait = std::chrono::milliseconds(300);

}  // namespace

// Declaration order matters: ttl is built from settings, and both clients and the timer are built
// on ioc, so each must stay below what it uses.
struct Fleet::Impl {
  Impl(Hub& h, FleetSettings s)
      : hub(h),
        settings(std::move(s)),
        id(Hub::make_session_id().substr(0, 16)),
        ttl(std::to_string(settings.ttl_s)),
        commands(ioc.get_executor(), settings.redis),
        subscriber(ioc.get_executor(), settings.redis),
        tick(ioc) {}

  Hub& hub;
  FleetSettings settings;
  const std::string id;
  const std::string ttl;
  net::io_context ioc{1};
  // Keeps ioc.run() from returning while nothing is queued; stop() resets it so that the thread
  // can end.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard{ioc.get_executor()};
  RedisClient commands;
  RedisClient subscriber;
  net::steady_timer tick;
  std::thread thread;
  std::atomic<bool> subscribed{false};
  std::atomic<bool> beating{false};  // our heartbeat key is set: others can find our desks
  std::atomic<bool> stopped{false};
  std::atomic<std::uint64_t> links{0};  // times the command link came up
  // Only on the fleet thread.
  std::optional<std::chrono::steady_clock::time_point> down_since;
  // Makes an outage end the sessions once, not again in each later round.
  bool ended_all = false;

  std::string channel() const { return "server:" + id; }

  // A third of the lifetime, so that one failed round does not cost a key: ttl_s 30 gives 10000
  // ms, ttl_s 1 gives 333 ms.
  std::chrono::milliseconds interval() const {
    return std::max(std::chrono::milliseconds(200), std::chrono::milliseconds(settings.ttl_s * 1000 / 3));
  }

  // The timer fires once, so each round arms the next. Cancelling shows up in ec; stopped covers a
  // wait that had already completed when stop() cancelled it.
  void schedule() {
    tick.expires_after(interval());
    tick.async_wait([this](boost::system::error_code ec) {
      if (ec || stopped) return;
      round();
      schedule();
    });
  }

  // One renewal round: heartbeat, Desk IDs, session records; and a look at
  // the servers our sessions reach.
  void heartbeat() {
    commands.command({"SET", "server:" + id, "1", "EX", ttl},
                     [this](bool ok, const RedisReply& r) { beating = ok && r.is_ok(); });
  }

  void round() {
    // The heartbeat needs only the command link, so it goes on while the subscription is down; the
    // renewals below need both.
    if (commands.connected()) heartbeat();
    const bool up = commands.connected() && subscribed;
    if (!up) {
      auto now = std::chrono::steady_clock::now();
      // Counted from the first round that finds a link down, not from the loss itself. With ttl_s
      // 30 and only timer rounds, 10 s apart, the third round after that one ends the sessions.
      if (!down_since) down_since = now;
      // Other servers end our sessions once our heartbeat expires; do the same.
      if (!ended_all && now - *down_since >= std::chrono::seconds(settings.ttl_s)) {
        ended_all = true;
        log::line("fleet: Redis away for " + ttl + " s; ending sessions with other servers");
        hub.on_server_lost("");
      }
      return;
    }
    down_since.reset();
    ended_all = false;
    for (const auto& desk : hub.local_desk_ids()) {
      commands.command({"EVAL", kRenewScript, "1", "desk:" + desk, id, ttl},
                       [desk](bool ok, const RedisReply& r) {
                         if (ok && r.type == RedisReply::Type::integer && r.integer == 0)
                           log::line("fleet: Desk ID " + desk + " is held by another server");
                       });
    }
    // EXPIRE does nothing on a missing key, so a record already deleted is not brought back.
    for (const auto& session_id : hub.remote_session_ids())
      commands.command({"EXPIRE", "session:" + session_id, ttl});
    for (const auto& server : hub.remote_servers()) {
      commands.command({"EXISTS", "server:" + server}, [this, server](bool ok, const RedisReply& r) {
        // Only a definite 0 counts as gone; a failed command or an error reply leaves the sessions
        // alone.
        if (!ok || r.type != RedisReply::Type::integer || r.integer != 0) return;
        log::line("fleet: server " + server.substr(0, 8) + " is gone");
        hub.on_server_lost(server);
      });
    }
  }
};

Fleet::Fleet(Hub& hub, FleetSettings settings) : impl_(std::make_unique<Impl>(hub, std::move(settings))) {
}

Fleet::~Fleet() {
  // Destroying a thread that is still joinable would terminate the process; after an explicit
  // stop() this call returns at once.
  stop();
}

// Handlers are set before the clients start, so no state change is missed, and the timer is armed
// before the thread that runs it exists.
void Fleet::start() {
  Impl& im = *impl_;
  im.subscriber.set_message_handler(
      [&im](const std::string&, const std::string& payload) { im.hub.on_fleet_event(payload); });
  im.subscriber.set_state_handler([&im](bool up) {
    if (!up) {
      im.subscribed = false;
      return;
    }
    // A Redis subscription ends with its connection, so it is requested again each time the link
    // comes up.
    im.subscriber.command({"SUBSCRIBE", im.channel()}, [&im](bool ok, const RedisReply& r) {
      im.subscribed = ok && r.type == RedisReply::Type::array;
      if (im.subscribed) net::post(im.ioc, [&im] { im.round(); });
    });
  });
  im.commands.set_state_handler([&im](bool up) {
    if (!up) {
      // Makes available() false until a new heartbeat has been answered.
      im.beating = false;
      return;
    }
    im.links.fetch_add(1, std::memory_order_relaxed);
    log::line("fleet: Redis " + im.settings.redis.host + ":" + std::to_string(im.settings.redis.port) +
              " ready; server " + im.id.substr(0, 8));
    // Claims made while Redis was away, and the heartbeat, right away.
    net::post(im.ioc, [&im] { im.round(); });
  });
  im.commands.start();
  im.subscriber.start();
  im.schedule();
  im.thread = std::thread([&im] { im.ioc.run(); });
}

void Fleet::stop() {
  Impl& im = *impl_;
  if (im.stopped.exchange(true)) return;
  if (im.commands.connected()) {
    // Our last word, after everything queued before it (one connection, in order).
    auto done = std::make_shared<std::promise<void>>();
    // The promise is shared because the reply may come after the wait below has given up.
    im.commands.command({"DEL", "server:" + im.id}, [done](bool, const RedisReply&) { done->set_value(); });
    done->get_future().wait_for(kGoodbyeWait);
  }
  im.commands.stop();
  im.subscriber.stop();
  // Posted, so that the timer is cancelled on the thread that runs it.
  net::post(im.ioc, [&im] { im.tick.cancel(); });
  im.guard.reset();
  if (im.thread.joinable()) {
    // The clients' last handlers run, then the loop has nothing left.
    im.thread.join();
  }
}

std::uint64_t Fleet::reconnects() const {
  // The first connection is not a reconnect: 0 or 1 links give 0, 3 give 2.
  std::uint64_t links = impl_->links.load(std::memory_order_relaxed);
  return links > 0 ? links - 1 : 0;
}

const std::string& Fleet::server_id() const {
  return impl_->id;
}

bool Fleet::available() const {
  return impl_->commands.connected() && impl_->subscribed && impl_->beating;
}

// Blocks the caller for up to kClaimWait. NX refuses an existing key whoever holds it, so a desk
// this server already claimed also comes back as taken.
FleetLink::Claim Fleet::claim(const std::string& desk_id) {
  Impl& im = *impl_;
  if (!im.commands.connected()) return Claim::unavailable;
  auto result = std::make_shared<std::promise<Claim>>();
  auto future = result->get_future();
  im.commands.command({"SET", "desk:" + desk_id, im.id, "NX", "EX", im.ttl},
                      [result](bool ok, const RedisReply& r) {
                        // A refused NX is a null reply, neither an error nor OK, and so ends up as
                        // taken.
                        if (!ok || r.is_error())
                          result->set_value(Claim::unavailable);
                        else
                          result->set_value(r.is_ok() ? Claim::ok : Claim::taken);
                      });
  if (future.wait_for(kClaimWait) != std::future_status::ready) return Claim::unavailable;
  return future.get();
}

void Fleet::release(const std::string& desk_id) {
  impl_->commands.command({"EVAL", kReleaseScript, "1", "desk:" + desk_id, impl_->id});
}

// True when any server has claimed the desk: the key's value is not compared with our id. No
// answer in time counts as false.
bool Fleet::holds(const std::string& desk_id) {
  if (!available()) return false;
  auto result = std::make_shared<std::promise<bool>>();
  auto future = result->get_future();
  impl_->commands.command({"EXISTS", "desk:" + desk_id}, [result](bool ok, const RedisReply& r) {
    result->set_value(ok && r.type == RedisReply::Type::integer && r.integer == 1);
  });
  return future.wait_for(kClaimWait) == std::future_status::ready && future.get();
}

// Does not wait. done gets false if the lookup failed, and true with an empty string if no live
// server holds the desk, as Lua's false arrives as a null reply.
void Fleet::locate(const std::string& desk_id, Located done) {
  impl_->commands.command({"EVAL", kLocateScript, "1", "desk:" + desk_id},
                          [done = std::move(done)](bool ok, const RedisReply& r) {
                            if (!ok || r.is_error()) return done(false, std::string());
                            done(true, r.type == RedisReply::Type::string ? r.str : std::string());
                          });
}

void Fleet::publish(const std::string& server, std::string event) {
  impl_->commands.command({"PUBLISH", "server:" + server, event_from(event, impl_->id)});
}

void Fleet::record_session(const std::string& session_id, const SessionRecord& record) {
  const std::string key = "session:" + session_id;
  impl_->commands.command({"HSET", key, "viewer", record.viewer, "viewer_server", record.viewer_server,
                           "host", record.host, "host_server", record.host_server, "state",
                           record.established ? "established" : "pending"});
  // HSET sets no lifetime, so a separate EXPIRE follows; round() then extends it for as long as
  // the hub lists the session.
  impl_->commands.command({"EXPIRE", key, impl_->ttl});
}

void Fleet::forget_session(const std::string& session_id) {
  impl_->commands.command({"DEL", "session:" + session_id});
}

}  // namespace mirrant
