#include "wol/udp_datagram.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <system_error>

namespace mirrant {
namespace {

std::string last_error() {
  return std::system_category().message(WSAGetLastError());
}

// Winsock must be started by every user; pairing it per call keeps the
// command self-contained.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~WinsockSession() {
    if (started_ == 0) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  int status() const { return started_; }

 private:
  int started_;
};

class Socket {
 public:
  Socket() : handle_(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
  ~Socket() {
    if (handle_ != INVALID_SOCKET) closesocket(handle_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET handle() const { return handle_; }

 private:
  SOCKET handle_;
};

struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

std::optional<std::string> send_broadcast_datagram(std::span<const std::uint8_t> payload,
                                                   std::string_view destination) {
  WinsockSession winsock;
  if (winsock.status() != 0) {
    return std::system_category().message(winsock.status());
  }
  Socket udp;
  if (udp.handle() == INVALID_SOCKET) return last_error();
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (bind(udp.handle(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    return last_error();
  }
  BOOL on = TRUE;
  if (setsockopt(udp.handle(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) !=
      0) {
    return last_error();
  }

  auto target = split_host_port(destination);
  if (!target) return kInvalidSocketAddress;
  // Broadcast exists only for IPv4, which is what the socket speaks.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* raw = nullptr;
  int resolved = getaddrinfo(target->host.c_str(), target->port.c_str(), &hints, &raw);
  if (resolved != 0) return std::system_category().message(resolved);
  std::unique_ptr<addrinfo, AddressListDeleter> addresses(raw);
  if (!addresses) return kNoAddresses;

  if (sendto(udp.handle(), reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()), 0,
             addresses->ai_addr, static_cast<int>(addresses->ai_addrlen)) == SOCKET_ERROR) {
    return last_error();
  }
  return std::nullopt;
}

}  // namespace mirrant
