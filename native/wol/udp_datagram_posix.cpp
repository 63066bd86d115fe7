/*
 * Sends one datagram over IPv4 and reports failure as text. The socket is opened, bound and
 * allowed to broadcast before the destination is parsed and resolved, so a socket error is
 * reported ahead of a bad address.
 */
#include "wol/udp_datagram.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace mirrant {
namespace {

std::string last_error() {
  // Must run before another call changes errno. Callers build the returned text before Socket's
  // destructor closes the descriptor.
  return std::system_category().message(errno);
}

// Owns the descriptor, so each early return below closes it.
class Socket {
 public:
  Socket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

std::optional<std::string> send_broadcast_datagram(std::span<const std::uint8_t> payload,
                                                   std::string_view destination) {
  Socket udp;
  if (udp.fd() < 0) return last_error();
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (bind(udp.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    return last_error();
  }
  int on = 1;
  if (setsockopt(udp.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return last_error();
  }

  auto target = split_host_port(destination);
  if (!target) return kInvalidSocketAddress;
  // The socket is IPv4 (broadcast exists only there), so only IPv4 answers
  // are useful; an IPv6 first answer would make every send fail.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* raw = nullptr;
  int resolved = getaddrinfo(target->host.c_str(), target->port.c_str(), &hints, &raw);
  if (resolved != 0) {
    // getaddrinfo returns its own error codes; errno holds the reason only for EAI_SYSTEM.
    return resolved == EAI_SYSTEM ? last_error() : gai_strerror(resolved);
  }
  std::unique_ptr<addrinfo, AddressListDeleter> addresses(raw);
  if (!addresses) return kNoAddresses;

  // Only the first address is used, and the list must outlive this call, which reads from it.
  if (sendto(udp.fd(), payload.data(), payload.size(), 0, addresses->ai_addr, addresses->ai_addrlen) < 0) {
    return last_error();
  }
  return std::nullopt;
}

}  // namespace mirrant
