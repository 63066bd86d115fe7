#pragma once

#include "debug_pipe.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mirrant {

struct CdpError {
  int code = 0;
  std::string message;
};

// The answer to one command: its result object, or the protocol's error.
struct CdpReply {
  nlohmann::json result;
  std::optional<CdpError> error;
};

struct CdpEvent {
  std::string method;
  nlohmann::json params;
  std::string session_id;  // empty for browser-level events
};

enum class PumpStatus { kOk, kInterrupted, kClosed };

// A DevTools protocol client over a pipe of NUL-terminated JSON messages.
// Single-threaded: replies and events are delivered from pump(), on the
// caller's thread, in the order they arrived.
class CdpClient {
 public:
  using ReplyHandler = std::function<void(const CdpReply&)>;
  using EventHandler = std::function<void(const CdpEvent&)>;

  explicit CdpClient(DebugPipe& pipe);

  // Sends a command (to a session when `session_id` is not empty) and
  // returns its id. The handler runs once, when the reply arrives; a reply
  // that never comes (the browser exits) leaves it uncalled. Returns 0 when
  // the pipe is closed.
  int send(std::string_view method, nlohmann::json params = nlohmann::json::object(),
           std::string_view session_id = {}, ReplyHandler on_reply = {});

  void set_event_handler(EventHandler handler) { on_event_ = std::move(handler); }

  // Waits up to `timeout` for input and dispatches every complete message.
  PumpStatus pump(std::chrono::milliseconds timeout);

  bool closed() const { return closed_; }
  std::size_t pending_replies() const { return pending_.size(); }

 private:
  void dispatch_complete_messages();
  void dispatch(const nlohmann::json& message);

  DebugPipe& pipe_;
  std::string inbox_;
  int next_id_ = 1;
  bool closed_ = false;
  std::map<int, ReplyHandler> pending_;
  EventHandler on_event_;
};

// nlohmann throws on invalid UTF-8 when writing; text from the page or from
// a command may carry it, so every dump goes through this.
std::string dump_json(const nlohmann::json& value);

}  // namespace mirrant
