// A Redis client on our own Asio sockets. hiredis formats the commands and
// parses the replies (its reader); this class only moves bytes and keeps the
// callbacks in order. One TCP connection, pipelined; reconnects with back-off.
//
// Threading: every public method may be called from any thread. Callbacks
// and state handlers run on the executor given at construction, one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace mirrant {

// One parsed reply, detached from hiredis's objects.
struct RedisReply {
  enum class Type { string, array, integer, nil, status, error };
  Type type = Type::nil;
  std::string str;  // string, status and error replies
  long long integer = 0;
  std::vector<RedisReply> elements;

  bool is_error() const { return type == Type::error; }
  bool is_nil() const { return type == Type::nil; }
  bool is_ok() const { return type == Type::status && str == "OK"; }
};

// `redis://[[USER]:PASSWORD@]HOST[:PORT][/DB]` (HOST may be `[v6]`; PORT
// defaults to 6379, DB to 0). With a password the client sends AUTH first.
struct RedisAddress {
  std::string host;
  std::uint16_t port = 6379;
  int db = 0;
  std::string user;      // Redis 6 ACL user; empty = the default user
  std::string password;  // never logged
};
bool parse_redis_url(std::string_view url, RedisAddress& out, std::string& error);

class RedisClient {
 public:
  // `ok` is false when the command never got an answer (not connected, or the
  // connection was lost before the reply came); then `reply` is empty.
  using Callback = std::function<void(bool ok, const RedisReply& reply)>;
  // Pub/sub deliveries (`message` pushes) on this connection.
  using MessageHandler = std::function<void(const std::string& channel, const std::string& payload)>;
  // Called with true after each (re)connection is ready (SELECT done), and with
  // false once when it is lost.
  using StateHandler = std::function<void(bool connected)>;

  struct Options {
    // Back-off between connection attempts: doubles from `retry_min_ms` up to `retry_max_ms`.
    int retry_min_ms = 100;
    int retry_max_ms = 5000;
    // A connection attempt or command reply taking longer counts as a lost connection.
    int timeout_ms = 3000;
  };

  RedisClient(boost::asio::any_io_executor ex, RedisAddress address, Options options);
  RedisClient(boost::asio::any_io_executor ex, RedisAddress address);
  ~RedisClient();
  RedisClient(const RedisClient&) = delete;
  RedisClient& operator=(const RedisClient&) = delete;

  void set_state_handler(StateHandler h);
  void set_message_handler(MessageHandler h);
  // Starts connecting (and reconnecting whenever the connection is lost).
  void start();
  // Closes the connection for good; pending callbacks get ok=false.
  void stop();
  // Sends one command. While not connected the callback gets ok=false at once.
  void command(std::vector<std::string> args, Callback cb = {});
  bool connected() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace mirrant
