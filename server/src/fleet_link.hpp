// What the Hub needs from the fleet (other servers sharing one Redis): Desk
// ID claims, finding the server that holds a desk, and events to another
// server. Implemented over Redis by `Fleet`; tests link hubs directly.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mirrant {

// A session between parties on two servers, as other servers can read it.
struct SessionRecord {
  std::string viewer;
  std::string viewer_server;
  std::string host;
  std::string host_server;
  bool established = false;
};

class FleetLink {
 public:
  enum class Claim { ok, taken, unavailable };
  using Located = std::function<void(bool ok, const std::string& server)>;

  virtual ~FleetLink() = default;
  virtual const std::string& server_id() const = 0;
  // Whether other servers can be reached now.
  virtual bool available() const = 0;
  // Claims a Desk ID for this server; waits a short, bounded time.
  virtual Claim claim(const std::string& desk_id) = 0;
  virtual void release(const std::string& desk_id) = 0;
  // Whether some server of the fleet holds `desk_id` now; waits a short, bounded time.
  virtual bool holds(const std::string& desk_id) = 0;
  // The server holding `desk_id` (empty: nobody); ok=false when the fleet
  // could not be asked. `done` may run on any thread, never inside this call.
  virtual void locate(const std::string& desk_id, Located done) = 0;
  // One event (a JSON object) to another server's hub (`Hub::on_fleet_event`
  // there), which reads this server's id from the event's `from_server`.
  virtual void publish(const std::string& server, std::string event) = 0;
  virtual void record_session(const std::string& session_id, const SessionRecord& record) = 0;
  virtual void forget_session(const std::string& session_id) = 0;
};

// `event` (a JSON object's text) with `"from_server":"<server>"` as its first member.
inline std::string event_from(std::string_view event, std::string_view server) {
  std::string out;
  out.reserve(event.size() + server.size() + 18);
  out += "{\"from_server\":\"";
  out += server;  // hex digits: nothing to escape
  out += '"';
  if (event.size() > 2) out += ',';
  out += event.substr(event.empty() ? 0 : 1);
  return out;
}

}  // namespace mirrant
