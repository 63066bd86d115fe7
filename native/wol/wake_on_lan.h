#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mirrant {

struct WolError {
  enum class Kind { kInvalidMac, kIo };
  Kind kind;
  std::string detail;  // the MAC text as received, or the system's message

  static WolError InvalidMac(std::string input) { return {Kind::kInvalidMac, std::move(input)}; }
  static WolError Io(std::string message) { return {Kind::kIo, std::move(message)}; }

  // The text the page receives as the command's error string.
  std::string text() const;
};

using MacAddress = std::array<std::uint8_t, 6>;
inline constexpr std::size_t kMagicPacketSize = 102;
using MagicPacket = std::array<std::uint8_t, kMagicPacketSize>;
inline constexpr std::string_view kDefaultWolDestination = "255.255.255.255:9";

// Accepts the twelve hex digits with any mix of ':', '-', '.' and white space
// between them, in either letter case.
std::variant<MacAddress, WolError> parse_mac_address(std::string_view text);

// Six 0xFF bytes, then the address sixteen times.
MagicPacket build_magic_packet(const MacAddress& mac);

// Sends one magic packet from an IPv4 UDP socket with broadcast permission to
// `destination` ("host-or-address:port"), or to the limited broadcast
// address on port 9 when none is given.
std::optional<WolError> send_magic_packet(std::string_view mac_text,
                                          std::optional<std::string_view> destination = std::nullopt);

}  // namespace mirrant
