/*
 * Keeps one Redis connection alive on an Asio event loop, with hiredis used only to format
 * commands and parse replies. Public calls post to a strand, where all connection state lives.
 * connect() resolves, connects, sends AUTH if there is a password and then SELECT; once that is
 * answered, user commands are let through. send() queues a callback and bytes, do_write() sends
 * them, and do_read() hands each reply to dispatch(), which pairs it with the oldest callback.
 * Failures go through lose(), which fails the waiting callbacks and schedules the next connect().
 */
#include "redis_client.hpp"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <deque>

#include "log.hpp"

namespace mirrant {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Makes a deep copy, nested arrays included, so the hiredis reply can be freed before any callback
// runs. Strings are copied by length and may hold zero bytes. A type without a case of its own
// becomes nil.
RedisReply convert(const redisReply* r) {
  RedisReply out;
  switch (r->type) {
    case REDIS_REPLY_STRING:
      out.type = RedisReply::Type::string;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = RedisReply::Type::status;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = RedisReply::Type::error;
      out.str.assign(r->str, r->len);
      break;
    case REDIS_REPLY_INTEGER:
      out.type = RedisReply::Type::integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_ARRAY:
      out.type = RedisReply::Type::array;
      out.elements.reserve(r->elements);
      for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(convert(r->element[i]));
      break;
    default:
      out.type = RedisReply::Type::nil;
      break;
  }
  return out;
}

// hiredis formats the command (RESP, binary-safe arguments).
std::string format_command(const std::vector<std::string>& args) {
  // These arrays only point into `args`, which has to stay unchanged until the command is
  // formatted.
  std::vector<const char*> argv;
  std::vector<std::size_t> lens;
  argv.reserve(args.size());
  lens.reserve(args.size());
  for (const auto& a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  char* cmd = nullptr;
  int n = redisFormatCommandArgv(&cmd, static_cast<int>(args.size()), argv.data(), lens.data());
  // A formatted command is never empty, so send() can take an empty string as failure.
  if (n < 0 || !cmd) return {};
  std::string s(cmd, static_cast<std::size_t>(n));
  redisFreeCommand(cmd);
  return s;
}

struct ReaderDeleter {
  void operator()(redisReader* r) const { redisReaderFree(r); }
};

}  // namespace

bool parse_redis_url(std::string_view url, RedisAddress& out, std::string& error) {
  constexpr std::string_view kScheme = "redis://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    error = "must start with redis://";
    return false;
  }
  std::string_view rest = url.substr(kScheme.size());
  std::string user, password;
  // The last '@' ends the credentials, so a password may contain one: ":a@b@host" gives password
  // "a@b" and host "host". Nothing is percent-decoded.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view credentials = rest.substr(0, at);
    rest = rest.substr(at + 1);
    auto colon = credentials.find(':');
    if (colon == std::string_view::npos || colon + 1 == credentials.size()) {
      error = "credentials must be [USER]:PASSWORD@";
      return false;
    }
    user = std::string(credentials.substr(0, colon));
    password = std::string(credentials.substr(colon + 1));
  }
  std::string_view hostport = rest, db;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    hostport = rest.substr(0, slash);
    db = rest.substr(slash + 1);
  }
  RedisAddress a;
  std::string_view port;
  // For "[::1]:6380" the bracket closes at index 4, so the host is the 3 characters "::1" and
  // ":6380" is left for the port.
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) {
      error = "unterminated [IPv6] address";
      return false;
    }
    a.host = std::string(hostport.substr(1, close - 1));
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        error = "expected :PORT after the address";
        return false;
      }
      port = after.substr(1);
      if (port.empty()) {
        error = "empty port";
        return false;
      }
    }
  } else {
    auto colon = hostport.rfind(':');
    if (colon != std::string_view::npos) {
      a.host = std::string(hostport.substr(0, colon));
      port = hostport.substr(colon + 1);
      if (port.empty()) {
        error = "empty port";
        return false;
      }
    } else {
      a.host = std::string(hostport);
    }
  }
  if (a.host.empty()) {
    error = "missing host";
    return false;
  }
  if (!port.empty()) {
    // Comparing `p` with the end rejects trailing text such as "80x", which from_chars alone would
    // accept as 80. Without a port in the URL, the default of RedisAddress stands.
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (ec != std::errc() || p != port.data() + port.size() || v == 0 || v > 65535) {
      error = "port must be 1-65535";
      return false;
    }
    a.port = static_cast<std::uint16_t>(v);
  }
  if (!db.empty()) {
    int v = -1;
    auto [p, ec] = std::from_chars(db.data(), db.data() + db.size(), v);
    if (ec != std::errc() || p != db.data() + db.size() || v < 0 || v > 1000000) {
      error = "database must be a number";
      return false;
    }
    a.db = v;
  }
  a.user = std::move(user);
  a.password = std::move(password);
  out = std::move(a);
  return true;
}

// Members are touched only on the strand, except `ready_flag`, which connected() reads from other
// threads. Socket and timer handlers hold a shared pointer, so the object lives at least as long
// as an operation in flight.
struct RedisClient::Impl : std::enable_shared_from_this<Impl> {
  Impl(net::any_io_executor ex, RedisAddress a, Options o)
      : strand(net::make_strand(ex)),
        address(std::move(a)),
        options(o),
        socket(strand),
        resolver(strand),
        retry(strand),
        watchdog(strand) {}

  net::strand<net::any_io_executor> strand;
  RedisAddress address;
  Options options;
  tcp::socket socket;
  tcp::resolver resolver;
  net::steady_timer retry;
  net::steady_timer watchdog;
  std::unique_ptr<redisReader, ReaderDeleter> reader;
  // One entry for each command sent and not yet answered, oldest first. Redis answers in order, so
  // the front belongs to the next reply; an empty callback is queued too, or the pairing would
  // shift.
  std::deque<Callback> pending;
  std::string out;   // formatted commands not yet handed to the socket
  // Kept apart from `out` because async_write needs its buffer unchanged until it completes, while
  // new commands may be appended at any time.
  std::string wbuf;  // the bytes of the write in flight
  char rbuf[16 * 1024];
  bool writing = false;
  bool ready = false;  // connected and selected: user commands go out
  bool subscribed = false;
  bool stopped = false;
  bool started = false;
  // connect() bumps it as well. Handlers capture the value they started under and do nothing once
  // it has moved on, so a late completion cannot disturb a newer connection.
  std::uint64_t generation = 0;  // bumped on every connection loss
  // Zero until a connection fails, and again after each success.
  int backoff_ms = 0;
  std::atomic<bool> ready_flag{false};
  StateHandler on_state;
  MessageHandler on_message;

  void connect() {
    if (stopped) return;
    const std::uint64_t gen = ++generation;
    // A new reader drops any half-parsed reply of the previous connection.
    reader.reset(redisReaderCreate());
    subscribed = false;
    arm_watchdog(gen);
    resolver.async_resolve(
        address.host, std::to_string(address.port),
        [self = shared_from_this(), gen](error_code ec, tcp::resolver::results_type results) {
          if (gen != self->generation || self->stopped) return;
          if (ec) return self->lose(gen, "resolve: " + ec.message());
          net::async_connect(self->socket, results, [self, gen](error_code ec2, const tcp::endpoint&) {
            if (gen != self->generation || self->stopped) return;
            if (ec2) return self->lose(gen, "connect: " + ec2.message());
            error_code ig;
            self->socket.set_option(tcp::no_delay(true), ig);
            self->do_read(gen);
            // These callbacks wait in `pending`, which this object owns, and
            // run only from its own handlers: they hold it by plain pointer,
            // since a shared one would keep it alive for good when the event
            // loop stops before they run.
            Impl* impl = self.get();
            // AUTH and SELECT use send() directly, as command() refuses everything until `ready`
            // is set. Both are queued without waiting in between; if AUTH is refused, lose() calls
            // the SELECT callback with ok false, and it just returns.
            if (!impl->address.password.empty()) {
              std::vector<std::string> auth = {"AUTH"};
              if (!impl->address.user.empty()) auth.push_back(impl->address.user);
              auth.push_back(impl->address.password);
              impl->send(auth, [impl, gen](bool ok, const RedisReply& r) {
                // The server's text names no secret; ours is never logged.
                if (ok && !r.is_ok()) impl->lose(gen, "AUTH refused: " + r.str);
              });
            }
            // Ready once the server has answered (SELECT also proves it is alive).
            impl->send({"SELECT", std::to_string(impl->address.db)},
                       [impl, gen](bool ok, const RedisReply& r) {
                         if (!ok) return;
                         if (!r.is_ok()) return impl->lose(gen, "SELECT refused: " + r.str);
                         impl->became_ready(gen);
                       });
          });
        });
  }

  // Flags are set before on_state(true), so the handler already sees the client connected. The
  // backoff is reset here and not on TCP connect: a server that accepts but refuses SELECT is
  // still retried at growing intervals.
  void became_ready(std::uint64_t gen) {
    if (gen != generation) return;
    ready = true;
    ready_flag = true;
    backoff_ms = 0;
    watchdog.cancel();
    if (on_state) on_state(true);
  }

  void arm_watchdog(std::uint64_t gen) {
    // Setting a new expiry cancels the wait before it, whose handler then gets an error and
    // returns.
    watchdog.expires_after(std::chrono::milliseconds(options.timeout_ms));
    watchdog.async_wait([self = shared_from_this(), gen](error_code ec) {
      if (ec || gen != self->generation) return;
      self->lose(gen, "timed out");
    });
  }

  // Runs on the strand. The callback gets the reply from dispatch(), or ok false: at once if
  // formatting fails, later if the connection is lost.
  void send(const std::vector<std::string>& args, Callback cb) {
    std::string cmd = format_command(args);
    if (cmd.empty()) {
      if (cb) cb(false, RedisReply{});
      return;
    }
    if (!args.empty()) {
      std::string name = args[0];
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
      // From here on dispatch() looks for pushed messages; the flag holds until the next
      // connect().
      if (name == "SUBSCRIBE" || name == "PSUBSCRIBE") subscribed = true;
    }
    // Armed only when nothing was waiting; dispatch() re-arms it after each answer. A steady
    // stream of commands therefore cannot keep postponing the timeout of a silent server.
    if (pending.empty()) arm_watchdog(generation);
    pending.push_back(std::move(cb));
    out += cmd;
    // During a write, commands gather in `out` and leave together in the next one.
    if (!writing) do_write(generation);
  }

  void do_write(std::uint64_t gen) {
    if (out.empty()) return;
    writing = true;
    wbuf.swap(out);
    out.clear();
    net::async_write(socket, net::buffer(wbuf), [self = shared_from_this(), gen](error_code ec, std::size_t) {
      // Returns before touching `writing`, which may by now describe a newer connection's write.
      if (gen != self->generation) return;
      self->writing = false;
      self->wbuf.clear();
      if (ec) return self->lose(gen, "write: " + ec.message());
      self->do_write(gen);
    });
  }

  void do_read(std::uint64_t gen) {
    socket.async_read_some(net::buffer(rbuf), [self = shared_from_this(), gen](error_code ec, std::size_t n) {
      if (gen != self->generation) return;
      if (ec) return self->lose(gen, ec == net::error::eof ? std::string("closed by server") : ec.message());
      if (redisReaderFeed(self->reader.get(), self->rbuf, n) != REDIS_OK)
        return self->lose(gen, "bad reply stream");
      // One read may bring several replies or part of one. A null reply means the rest has yet to
      // arrive; the reader keeps the fragment for the next feed.
      for (;;) {
        void* raw = nullptr;
        if (redisReaderGetReply(self->reader.get(), &raw) != REDIS_OK)
          return self->lose(gen, std::string("bad reply: ") + self->reader->errstr);
        if (!raw) break;
        RedisReply reply = convert(static_cast<redisReply*>(raw));
        freeReplyObject(raw);
        self->dispatch(reply);
        if (gen != self->generation) return;  // a callback stopped or lost the connection
      }
      self->do_read(gen);
    });
  }

  void dispatch(const RedisReply& reply) {
    // A pushed message answers no command and must not use up a callback: ["message", "ch", "hi"]
    // becomes on_message("ch", "hi"). A subscribe confirmation starts with another word and goes
    // to the front callback below.
    if (subscribed && reply.type == RedisReply::Type::array && reply.elements.size() == 3 &&
        reply.elements[0].str == "message") {
      if (on_message) on_message(reply.elements[1].str, reply.elements[2].str);
      return;
    }
    if (pending.empty()) return;
    // Taken off the queue before it is called, so that if it loses the connection, lose() does not
    // call it a second time.
    Callback cb = std::move(pending.front());
    pending.pop_front();
    if (pending.empty())
      watchdog.cancel();
    else
      arm_watchdog(generation);
    if (cb) cb(true, reply);
  }

  // The one way down for a connection. When a read and a write both fail, the second call finds
  // the generation moved on and does nothing.
  void lose(std::uint64_t gen, const std::string& why) {
    if (gen != generation) return;
    ++generation;
    const bool was_ready = ready;
    ready = false;
    ready_flag = false;
    writing = false;
    out.clear();
    wbuf.clear();
    error_code ig;
    socket.close(ig);
    resolver.cancel();
    watchdog.cancel();
    // Swapped out first, so the loop walks a list that no callback can change.
    std::deque<Callback> failed;
    failed.swap(pending);
    // Logs the first failure of an outage; later retries that fail stay quiet, as `backoff_ms` is
    // no longer zero.
    if (!stopped && (was_ready || backoff_ms == 0))
      log::line("redis " + address.host + ":" + std::to_string(address.port) + " lost: " + why);
    for (auto& cb : failed)
      if (cb) cb(false, RedisReply{});
    // Reported only if on_state(true) came before it, so failed retries do not repeat it.
    if (was_ready && on_state) on_state(false);
    if (stopped) return;
    // With a minimum of 100 and a maximum of 1000, the waits are 100, 200, 400, 800 and then 1000
    // ms.
    backoff_ms = backoff_ms == 0 ? options.retry_min_ms : std::min(backoff_ms * 2, options.retry_max_ms);
    retry.expires_after(std::chrono::milliseconds(backoff_ms));
    retry.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->connect();
    });
  }
};

RedisClient::RedisClient(net::any_io_executor ex, RedisAddress address, Options options)
    : impl_(std::make_shared<Impl>(std::move(ex), std::move(address), options)) {
}

RedisClient::RedisClient(net::any_io_executor ex, RedisAddress address)
    : RedisClient(std::move(ex), std::move(address), Options{}) {
}

RedisClient::~RedisClient() {
  // stop() only posts, and the posted work holds `impl_`. Callbacks still waiting may thus run
  // with ok false after the destructor has returned, so what they capture has to outlive it.
  stop();
}

void RedisClient::set_state_handler(StateHandler h) {
  // Posted work runs in order on the strand, so a handler set before start() is in place before
  // the first connect().
  net::post(impl_->strand, [impl = impl_, h = std::move(h)]() mutable { impl->on_state = std::move(h); });
}

void RedisClient::set_message_handler(MessageHandler h) {
  net::post(impl_->strand, [impl = impl_, h = std::move(h)]() mutable { impl->on_message = std::move(h); });
}

void RedisClient::start() {
  net::post(impl_->strand, [impl = impl_] {
    // Later calls do nothing, and a stopped client cannot be started again.
    if (impl->started || impl->stopped) return;
    impl->started = true;
    impl->connect();
  });
}

void RedisClient::stop() {
  net::post(impl_->strand, [impl = impl_] {
    if (impl->stopped) return;
    // Set before lose(), which then fails the waiting callbacks but schedules no retry. The state
    // handler is cleared first too, so a deliberate stop is not reported as a lost link.
    impl->stopped = true;
    impl->retry.cancel();
    impl->on_state = nullptr;
    impl->lose(impl->generation, "stopped");
    impl->on_message = nullptr;
  });
}

void RedisClient::command(std::vector<std::string> args, Callback cb) {
  net::post(impl_->strand, [impl = impl_, args = std::move(args), cb = std::move(cb)]() mutable {
    // Commands are not held over an outage: the callback hears ok false at once, and retrying is
    // up to the caller.
    if (!impl->ready) {
      if (cb) cb(false, RedisReply{});
      return;
    }
    impl->send(args, std::move(cb));
  });
}

bool RedisClient::connected() const {
  // A momentary view: the link may drop before a command posted next gets to run, so callers still
  // have to handle ok false.
  return impl_->ready_flag.load();
}

}  // namespace mirrant
