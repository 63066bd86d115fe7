#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mirrant {

// Sends `payload` once from a fresh IPv4 UDP socket bound to 0.0.0.0:0 with
// SO_BROADCAST on. Returns the system's description of the first failure.
std::optional<std::string> send_broadcast_datagram(std::span<const std::uint8_t> payload,
                                                   std::string_view destination);

// "host:port" or "[v6]:port" split at the last colon; nothing for a text
// without a usable port.
struct HostPort {
  std::string host;
  std::string port;
};
std::optional<HostPort> split_host_port(std::string_view destination);

inline constexpr char kInvalidSocketAddress[] = "invalid socket address";
inline constexpr char kNoAddresses[] = "could not resolve to any addresses";

}  // namespace mirrant
