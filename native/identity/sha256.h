#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace mirrant {

using Sha256Digest = std::array<std::uint8_t, 32>;

// OpenSSL on Linux, the system's CNG provider on Windows. Empty only when the
// platform's hashing service itself fails.
std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data);

}  // namespace mirrant
