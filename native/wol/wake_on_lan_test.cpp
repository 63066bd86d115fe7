#include "wol/wake_on_lan.h"

#include "wol/udp_datagram.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrant {
namespace {

constexpr MacAddress kMac{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};

TEST(ParseMacAddress, AcceptsEverySeparatorMixAndCase) {
  const char* accepted[] = {
      "01:23:45:67:89:AB",
      "01-23-45-67-89-ab",
      "0123.4567.89aB",
      "0123456789ab",
      "01 23 45 67 89 ab",
      "01:23-45.67 89\tAB",
      " 01:23:45:67:89:AB\n",
      "01\xC2\xA0"
      "23:45:67:89:AB",  // no-break space
      "01\xE3\x80\x80"
      "23:45:67:89:AB",  // ideographic space
      "0:1:2:3:4:5:6:7:8:9:a:b",
  };
  for (const char* text : accepted) {
    auto parsed = parse_mac_address(text);
    ASSERT_TRUE(std::holds_alternative<MacAddress>(parsed)) << text;
    EXPECT_EQ(std::get<MacAddress>(parsed), kMac) << text;
  }
}

TEST(ParseMacAddress, RefusesWithTheInputUnchanged) {
  const char* refused[] = {
      "01:23:45:67:89", "01:23:45:67:89:AB:CD", "01:23:45:67:89:AG", "",
      "::::",           "01_23_45_67_89_AB",    "0x0123456789",      "01:23:45:67:89:\xC3\xA9",
  };
  for (const char* text : refused) {
    auto parsed = parse_mac_address(text);
    ASSERT_TRUE(std::holds_alternative<WolError>(parsed)) << text;
    EXPECT_EQ(std::get<WolError>(parsed).text(), std::string("invalid MAC address '") + text +
                                                     "' (expected AA:BB:CC:DD:EE:FF or AA-BB-CC-DD-EE-FF)");
  }
}

TEST(build_magic_packet, SixFfBytesThenSixteenCopies) {
  MagicPacket packet = build_magic_packet(kMac);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xFF);
  for (std::size_t i = 6; i < kMagicPacketSize; ++i) {
    EXPECT_EQ(packet[i], kMac[(i - 6) % 6]) << i;
  }
}

TEST(split_host_port, NeedsAHostAndANumericPort) {
  struct Case {
    const char* text;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {"255.255.255.255:9", {{"255.255.255.255", "9"}}},
      {"wol.example:7", {{"wol.example", "7"}}},
      {"[::1]:9", {{"::1", "9"}}},
      {"192.168.1.255", std::nullopt},
      {"192.168.1.255:", std::nullopt},
      {":9", std::nullopt},
      {"host:port", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:-1", std::nullopt},
      {"::1:9", std::nullopt},
  };
  for (const Case& c : cases) {
    auto split = split_host_port(c.text);
    ASSERT_EQ(split.has_value(), c.expected.has_value()) << c.text;
    if (split) {
      EXPECT_EQ(split->host, c.expected->first);
      EXPECT_EQ(split->port, c.expected->second);
    }
  }
}

#ifdef _WIN32
using NativeSocket = SOCKET;
using ReceivedCount = int;
int close_socket(SOCKET handle) {
  return closesocket(handle);
}
int wait_readable(SOCKET handle, int timeout_ms) {
  WSAPOLLFD ready{handle, POLLRDNORM, 0};
  return WSAPoll(&ready, 1, timeout_ms);
}
// Winsock needs starting by each user; the sender starts its own.
struct SocketLibrary {
  SocketLibrary() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~SocketLibrary() { WSACleanup(); }
};
#else
using NativeSocket = int;
using ReceivedCount = ssize_t;
int close_socket(int fd) {
  return close(fd);
}
int wait_readable(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  return poll(&ready, 1, timeout_ms);
}
struct SocketLibrary {};
#endif

// A loopback receiver on a port of its own; tests never broadcast.
class Receiver {
 public:
  Receiver() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Receiver() { close_socket(fd_); }

  int port() const { return port_; }

  std::optional<std::vector<std::uint8_t>> receive() {
    if (wait_readable(fd_, 5000) != 1) return std::nullopt;
    std::vector<std::uint8_t> buffer(2048);
    ReceivedCount count =
        recv(fd_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (count < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(count));
    return buffer;
  }

 private:
  [[maybe_unused]] SocketLibrary library_;  // held for its lifetime: sockets need it on Windows
  NativeSocket fd_;
  int port_ = 0;
};

TEST(SendMagicPacket, DeliversExactlyOnePacketOf102Bytes) {
  Receiver receiver;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto error = send_magic_packet("01-23-45-67-89-ab", host + ":" + std::to_string(receiver.port()));
    ASSERT_FALSE(error.has_value()) << error->text();
    auto packet = receiver.receive();
    ASSERT_TRUE(packet.has_value()) << host;
    MagicPacket expected = build_magic_packet(kMac);
    EXPECT_EQ(*packet, std::vector<std::uint8_t>(expected.begin(), expected.end()));
  }
}

TEST(SendMagicPacket, InvalidMacFailsBeforeAnyNetworkUse) {
  Receiver receiver;
  auto error = send_magic_packet("01:23:45:67:89", "127.0.0.1:" + std::to_string(receiver.port()));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind, WolError::Kind::kInvalidMac);
  EXPECT_EQ(error->text(),
            "invalid MAC address '01:23:45:67:89' (expected AA:BB:CC:DD:EE:FF "
            "or AA-BB-CC-DD-EE-FF)");
}

TEST(SendMagicPacket, DestinationWithoutPortIsAnIoError) {
  auto error = send_magic_packet("01:23:45:67:89:AB", "192.168.1.255");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text(), "UDP broadcast error: invalid socket address");
}

}  // namespace
}  // namespace mirrant
