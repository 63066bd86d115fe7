// Fuzzes the identity file reader with any bytes as the file's content. A
// file it accepts must write back to text that reads as the same identity,
// and a refusal must say why.
#include "identity/device_identity.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = mirrant::parse_device_identity(text);
  if (auto* error = std::get_if<mirrant::IdentityError>(&parsed)) {
    if (error->text().empty()) std::abort();
    return 0;
  }
  const auto& identity = std::get<mirrant::DeviceIdentity>(parsed);
  const std::string written = mirrant::serialize_device_identity(identity);
  auto reread = mirrant::parse_device_identity(written);
  const auto* same = std::get_if<mirrant::DeviceIdentity>(&reread);
  if (same == nullptr || !(*same == identity)) std::abort();
  return 0;
}
