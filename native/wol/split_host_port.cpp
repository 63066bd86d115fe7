/*
 * Splits a destination text into host and port by syntax alone, without resolving the host.
 */
#include "wol/udp_datagram.h"

#include <algorithm>

namespace mirrant {

std::optional<HostPort> split_host_port(std::string_view destination) {
  std::size_t colon = destination.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = destination.substr(0, colon);
  std::string_view port = destination.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // a bare IPv6 address is ambiguous
  }
  // The length check comes before std::stoi, so at most 99999 is converted and it cannot throw;
  // 65536 is then rejected by value.
  if (host.empty() || port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(std::string(port)) > 65535) {
    return std::nullopt;
  }
  return HostPort{std::string(host), std::string(port)};
}

}  // namespace mirrant
