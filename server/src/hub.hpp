// The socket-free core of the signaling server: Desk IDs, sessions, routing
// and per-connection limits. Connections talk to it through `Peer` (outgoing
// frames) and a `Client` handle (their registration).
//
// Threading: every Hub method is thread-safe. `handle`, `handle_binary` and
// `detach` for one Client must not run concurrently with each other (each
// connection calls them from its own strand/thread). Deliveries happen after
// the Hub's lock is released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "fleet_link.hpp"
#include "metrics.hpp"
#include "signal_protocol.hpp"
#include "token_bucket.hpp"

namespace mirrant {

// One connection's outgoing side.
class Peer {
 public:
  virtual ~Peer() = default;
  // Queues one text frame. Thread-safe and non-blocking.
  virtual void deliver(Text frame) = 0;
};

struct HubConfig {
  // Messages per second per connection (sustained) and burst; rate 0 = unlimited.
  double msg_rate = 200;
  double msg_burst = 400;
  // connect_request: at most `request_limit` per `request_window_s` seconds; 0 = unlimited.
  double request_limit = 5;
  double request_window_s = 10;
  // Longest reason text relayed from a client (bytes).
  std::size_t max_reason = 256;
  // Test hook: source of candidate Desk IDs (100000000..999999999). Default: CSPRNG.
  std::function<std::uint32_t()> desk_id_source;
  // Log one line per refused message.
  bool log_refusals = true;
  // Where relays and refusals are counted; none when null.
  Metrics* metrics = nullptr;
  // How long a desk whose socket dropped without a goodbye keeps its Desk ID
  // and sessions, holding what is sent to it, for its client to resume on a
  // new socket (seconds; 0 = a drop ends everything at once). Longer than a
  // break of the network a session rides out, plus the idle timeout that
  // may pass before the server even sees the drop.
  double resume_grace_s = 180;
  // Frames held for one parked desk; later ones are dropped.
  std::size_t max_held = 512;
};

// The close code a client sends when it gives up a socket it thinks dead but
// means to come back: the server parks the desk as for a drop.
inline constexpr std::uint16_t kCloseResumeLater = 4001;

class Hub;

// A registered connection. Owned by the connection (and the Hub while attached).
class Client {
 public:
  const std::string& desk_id() const { return desk_str_; }
  std::uint32_t desk_number() const { return desk_; }

 private:
  friend class Hub;
  // Guarded by Hub::mu_. Set once the Desk ID is final (in a fleet: claimed);
  // only then can others reach the desk.
  bool registered_ = false;
  // A desk on another server, standing in as a party of a cross-server
  // session: no peer, frames for it become events to `server_`. Guarded by Hub::mu_.
  std::string server_;
  bool remote_ = false;
  // The refusal log lines of the current second (of the clock, mod 2^16);
  // only the owning connection's calls touch them. They fill what would be
  // padding: an idle desk costs no more for them.
  std::uint8_t logged_this_second_ = 0;
  std::uint16_t log_second_ = 0;
  std::weak_ptr<Peer> peer_;
  std::uint32_t desk_ = 0;
  std::uint32_t unlogged_ = 0;  // refusals left out of the log since the last line (owner only)
  std::string desk_str_;
  // Only touched by the owning connection's calls (no lock needed).
  TokenBucket msg_bucket_;
  TokenBucket req_bucket_;
  // The last relay's established session and the other party, valid while
  // Hub::epoch_ is unchanged (any session end bumps it): a steady stream of
  // relays needs neither the lock nor a map lookup.
  std::string relay_sid_;
  std::weak_ptr<Peer> relay_peer_;
  std::uint64_t relay_epoch_ = 0;
  // Guarded by Hub::mu_.
  bool attached_ = false;
  std::string outgoing_;               // own pending request as viewer ("" = none)
  std::vector<std::string> sessions_;  // every session (pending or established) it is part of
  // Guarded by Hub::mu_. The secret a resume must show; the last ends the
  // desk was told of while its socket may have been dead (session, reason).
  std::string resume_token_;
  std::vector<std::pair<std::string, std::string>> ended_;
  Clock::time_point parked_until_{};
  // Pushes reach a client outside Hub::mu_, so parking has its own lock.
  // Parked: the socket is gone and frames wait in `held_`. Moved: a resume
  // carried the desk to another connection; late frames follow it there.
  std::mutex hold_mu_;
  bool parked_ = false;
  std::size_t held_cap_ = 0;
  std::vector<Text> held_;
  std::weak_ptr<Client> moved_to_;
  // Frames read for this desk, over the sockets it was resumed on (a resume
  // not counted), so that a resume can tell the client which of its messages
  // the server never saw. Written by the owning connection's calls, read by
  // the resuming one's.
  std::atomic<std::uint64_t> received_{0};
};

class Hub {
 public:
  explicit Hub(HubConfig config = {});

  // Registers a connection, assigns a free Desk ID and delivers `registered`.
  std::shared_ptr<Client> attach(const std::shared_ptr<Peer>& peer);
  // One text frame from the client.
  void handle(Client& client, std::string_view frame, Clock::time_point now = Clock::now());
  // One binary frame from the client (answered with `error`).
  void handle_binary(Client& client, Clock::time_point now = Clock::now());
  // The connection is gone: ends its sessions and requests, frees its Desk ID. Idempotent.
  // `resumable` (a drop, not a goodbye): the desk is parked instead, for its
  // client to resume within the grace period.
  void detach(Client& client, bool resumable = false, Clock::time_point now = Clock::now());
  // Ends the desks whose grace period has passed. Called by a periodic sweep.
  void expire_parked(Clock::time_point now = Clock::now());
  // The server is going away (a restart): like detach, but sessions in
  // progress are left to go on peer to peer, unannounced, while requests
  // still waiting end on both sides with a message. Idempotent.
  void depart(Client& client);
  // What a departed desk's connection answers to a frame it still sends
  // before the close: a request is rejected (a viewer would otherwise wait
  // for it forever); anything else needs no answer (null).
  static Text answer_after_departure(std::string_view frame);
  // Stops every delivery (server shutdown).
  void shutdown();

  // Fleet mode: Desk IDs are claimed through `fleet`, and sessions may have a
  // party on another server. Set before the first attach; without it the hub
  // works alone.
  void set_fleet(FleetLink* fleet) { fleet_ = fleet; }
  // One event from another server's hub.
  void on_fleet_event(std::string_view payload);
  // Another server is gone (empty: every other server is out of reach): its
  // desks' sessions end with "Peer connection lost".
  void on_server_lost(const std::string& server);
  std::vector<std::string> local_desk_ids() const;
  std::vector<std::string> remote_servers() const;
  std::vector<std::string> remote_session_ids() const;

  std::size_t client_count() const;
  std::size_t session_count() const;
  struct SessionCounts {
    std::size_t established = 0;
    std::size_t pending = 0;
  };
  SessionCounts session_counts() const;
  // Whether `desk_id` is connected here or, in a fleet, to any server.
  bool is_connected(std::string_view desk_id) const;

  static std::string make_session_id();  // 128 CSPRNG bits as 32 hex digits

 private:
  struct Session {
    std::shared_ptr<Client> viewer;
    std::shared_ptr<Client> host;
    bool established = false;
    bool view_only = false;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using SessionMap = std::unordered_map<std::string, Session, StringHash, std::equal_to<>>;
  struct Delivery {
    std::shared_ptr<Peer> peer;
    Text frame;
  };
  struct Event {
    std::string server;
    std::string payload;
  };
  struct Outbox {
    std::vector<Delivery> frames;
    std::vector<Event> events;                 // to other servers, sent after the lock is released
    std::vector<std::function<void()>> after;  // fleet calls made once the lock is released
    std::vector<std::string> logs;             // written after the lock is released
  };

  void handle_parsed(Client& client, std::string_view frame, Outbox& out, Clock::time_point now);
  void on_connect_request(Client& client, const signal_protocol::ConnectRequest& request, Outbox& out,
                          Clock::time_point now);
  void on_connect_response(Client& client, const signal_protocol::ConnectResponse& response, Outbox& out);
  void on_disconnect(Client& client, const signal_protocol::Disconnect& request, Outbox& out);
  void on_resume(Client& client, const signal_protocol::Resume& request, Outbox& out);
  // Moves desk `old` (same token) onto `fresh`'s connection. Caller holds mu_.
  void take_over_locked(const std::shared_ptr<Client>& fresh, const std::shared_ptr<Client>& old,
                        std::vector<Text>& held);
  void park_locked(Client& client, Clock::time_point now);
  void end_desk(Client& client);
  // Tells `other` its session ended, and remembers it in case its socket is dead.
  void notify_end_locked(Outbox& out, const std::shared_ptr<Client>& other, const std::string& session_id,
                         const std::string& reason);
  // Ping and relays straight from the scanned frame, without a JSON tree;
  // false = the full parser handles the frame.
  bool fast_path(Client& client, std::string_view frame, Outbox& out);
  // Sends a checked relay on to the other party of its session, or refuses it.
  // Both paths end here.
  void forward_relay(Client& client, const signal_protocol::Relay& relay, Outbox& out);
  void count_relay(signal_protocol::MessageType type);
  // Who a relay from `client` naming `session_id` goes to, or why it is refused.
  // Caller holds mu_.
  struct RelayTarget {
    const std::shared_ptr<Client>* other = nullptr;
    const char* code = nullptr;
    const char* text = nullptr;
  };
  RelayTarget relay_target(const Client& client, std::string_view session_id) const;

  // `from_client`: called for the client's own message (on its connection's
  // thread), so its log budget may be used.
  void refuse(Client& client, Outbox& out, std::string_view type, const char* code, const char* message,
              bool from_client = true);
  static void reject(Client& client, Outbox& out, std::string_view session_id, std::string_view message,
                     std::string_view reason);
  static void push(Outbox& out, const std::shared_ptr<Client>& to, Text frame);
  static void push(Outbox& out, Client& to, Text frame);
  void flush(Outbox& out);
  // Requires mu_ held exclusively. Removes the session from both parties.
  void erase_session_locked(SessionMap::iterator it, Outbox& out);
  // Ends every pending request waiting at `host` (a newer one replaces them).
  void supersede_locked(Client& host, Outbox& out);
  bool is_established_locked(const Client& client) const;
  // The session named `session_id`, or end() after refusing `type` with
  // unknown_session. Caller holds mu_.
  SessionMap::iterator find_session_locked(Client& client, Outbox& out, std::string_view type,
                                           std::string_view session_id);
  std::uint32_t next_desk_candidate();
  // Picks a Desk ID free here and claims it in the fleet (when there is one).
  void assign_desk_id(const std::shared_ptr<Client>& client);

  // Fleet mode.
  std::shared_ptr<Client> remote_locked(std::uint32_t desk, const std::string& server);
  void send_event(Outbox& out, const Client& to, std::string payload);
  void on_located(const std::string& session_id, bool ok, const std::string& server);
  void on_remote_request(const nlohmann::json& event, Outbox& out);
  void on_remote_answer(const nlohmann::json& event, bool accepted, Outbox& out);
  void on_remote_relay(const nlohmann::json& event);
  void on_remote_end(const nlohmann::json& event, Outbox& out);
  // The session `session_id` whose other party is a desk of `server`, and its local party.
  SessionMap::iterator find_remote_session_locked(std::string_view session_id, const std::string& server,
                                                  std::shared_ptr<Client>& local);
  void record_locked(Outbox& out, const std::string& session_id, const Session& session);

  HubConfig cfg_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::uint32_t, std::shared_ptr<Client>> clients_;
  std::unordered_map<std::uint32_t, std::shared_ptr<Client>>
      remotes_;                                  // desks of other servers in sessions here
  std::vector<std::shared_ptr<Client>> parked_;  // desks waiting for a resume
  SessionMap sessions_;
  FleetLink* fleet_ = nullptr;
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> epoch_{1};  // bumped under mu_ whenever a session ends
};

}  // namespace mirrant
