#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mirrant {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
// Owns one reference; null for "no value".
using VariantRef = std::unique_ptr<GVariant, VariantUnref>;

// One screen stream of a portal session: the PipeWire node the pointer's
// absolute positions refer to, and where it sits on the desktop in logical
// pixels.
struct PortalStream {
  std::uint32_t node = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const PortalStream&, const PortalStream&) = default;
};

// The answer to one portal request: org.freedesktop.portal.Request's
// Response code (0 granted, 1 cancelled by the user, 2 otherwise ended) and
// its a{sv} results.
struct PortalResponse {
  std::uint32_t code = 2;
  VariantRef results;
};

// Sends portal requests and waits for their answers. A request method
// returns a request object at once and answers later with a Response signal
// on that object, whose path `handle_token` decides.
class PortalRequests {
 public:
  virtual ~PortalRequests() = default;
  // `parameters` is the method's whole argument tuple (floating references
  // are sunk). Returns the response, or a fixed text when the call itself
  // failed or no answer came.
  virtual std::variant<PortalResponse, std::string> request(const std::string& interface,
                                                            const std::string& method, GVariant* parameters,
                                                            const std::string& handle_token) = 0;
  virtual void close_session(const std::string& session_handle) = 0;
};

// RemoteDesktop's device types, as SelectDevices and Start count them.
inline constexpr std::uint32_t kPortalKeyboard = 1;
inline constexpr std::uint32_t kPortalPointer = 2;

struct PortalSession {
  std::string handle;
  std::vector<PortalStream> streams;
};

// One remote-desktop session with the screens' streams in it: a combined
// session, because the portal takes absolute pointer positions only on a
// stream of the same session. `token_prefix` keeps this process's request
// paths apart from others'. Closes what it opened when a step fails.
std::variant<PortalSession, std::string> open_portal_session(PortalRequests& requests,
                                                             const std::string& token_prefix);

// The streams of Start's results ("streams", a(ua{sv})); empty when none.
std::vector<PortalStream> streams_from_results(GVariant* results);

}  // namespace mirrant
