#include "wol/wake_on_lan.h"

#include "wol/udp_datagram.h"

#include <algorithm>

namespace mirrant {
namespace {

// What the error text promises; other accepted forms stay unadvertised.
constexpr std::string_view kExpectedForms = "(expected AA:BB:CC:DD:EE:FF or AA-BB-CC-DD-EE-FF)";

bool is_separator(unsigned char c) {
  return c == ':' || c == '-' || c == '.' || c == ' ' || (c >= '\t' && c <= '\r');
}

// Length in bytes of a Unicode white-space character encoded at `text[i]`
// beyond ASCII (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000), or 0.
std::size_t unicode_space_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  unsigned b0 = byte(i), b1 = byte(i + 1), b2 = byte(i + 2);
  if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) return 2;
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
  return 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string strip_separators(std::string_view text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size();) {
    if (is_separator(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (std::size_t length = unicode_space_length(text, i)) {
      i += length;
    } else {
      digits += text[i++];
    }
  }
  return digits;
}

}  // namespace

std::string WolError::text() const {
  if (kind == Kind::kInvalidMac) {
    return "invalid MAC address '" + detail + "' " + std::string(kExpectedForms);
  }
  return "UDP broadcast error: " + detail;
}

std::variant<MacAddress, WolError> parse_mac_address(std::string_view text) {
  std::string digits = strip_separators(text);
  if (digits.size() != 12 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return hex_value(c) >= 0; })) {
    return WolError::InvalidMac(std::string(text));
  }
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    mac[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
  }
  return mac;
}

MagicPacket build_magic_packet(const MacAddress& mac) {
  MagicPacket packet{};
  std::fill_n(packet.begin(), 6, 0xFF);
  for (std::size_t repeat = 0; repeat < 16; ++repeat) {
    std::copy(mac.begin(), mac.end(), packet.begin() + 6 + repeat * mac.size());
  }
  return packet;
}

std::optional<WolError> send_magic_packet(std::string_view mac_text,
                                          std::optional<std::string_view> destination) {
  auto parsed = parse_mac_address(mac_text);
  if (auto* error = std::get_if<WolError>(&parsed)) return *error;
  MagicPacket packet = build_magic_packet(std::get<MacAddress>(parsed));
  auto failure = send_broadcast_datagram(packet, destination.value_or(kDefaultWolDestination));
  if (failure) return WolError::Io(std::move(*failure));
  return std::nullopt;
}

}  // namespace mirrant
