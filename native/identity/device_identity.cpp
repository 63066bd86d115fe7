#include "identity/device_identity.h"

#include "identity/sha256.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace mirrant {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDeviceIdSpan = 900000000;
constexpr std::uint64_t kDeviceIdFloor = 100000000;

std::uint32_t process_id() {
#ifdef _WIN32
  return static_cast<std::uint32_t>(GetCurrentProcessId());
#else
  return static_cast<std::uint32_t>(getpid());
#endif
}

std::string errno_text(int error) {
  if (error == 0) return "unknown error";
  return std::generic_category().message(error);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const fs::path& path, bool for_writing) {
#ifdef _WIN32
  return File(_wfopen(path.c_str(), for_writing ? L"wb" : L"rb"));
#else
  return File(std::fopen(path.c_str(), for_writing ? "wb" : "rb"));
#endif
}

std::variant<std::string, IdentityError> read_whole_file(const fs::path& path) {
  // Windows opens a directory as a file "denied", which would send the user
  // looking for a permissions problem; both platforms name the real cause.
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) return IdentityError::Io(errno_text(EISDIR));
  errno = 0;
  File file = open_file(path, false);
  if (!file) return IdentityError::Io(errno_text(errno));
  std::string text;
  char buffer[4096];
  while (std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get())) {
    text.append(buffer, count);
  }
  if (std::ferror(file.get())) return IdentityError::Io(errno_text(errno));
  return text;
}

std::optional<IdentityError> write_whole_file(const fs::path& path, const std::string& text) {
  errno = 0;
  File file = open_file(path, true);
  if (!file) return IdentityError::Io(errno_text(errno));
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
    return IdentityError::Io(errno_text(errno));
  }
  if (std::fclose(file.release()) != 0) {
    return IdentityError::Io(errno_text(errno));
  }
  return std::nullopt;
}

// The record appears complete or not at all: a half-written file would read
// back as damaged, and a damaged file is never replaced.
std::optional<IdentityError> write_atomically(const fs::path& path, const std::string& text) {
  fs::path temporary = path;
  temporary += ".tmp-" + std::to_string(process_id());
  if (auto error = write_whole_file(temporary, text)) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return error;
  }
  std::error_code renamed;
  fs::rename(temporary, path, renamed);
  if (renamed) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return IdentityError::Io(renamed.message());
  }
  return std::nullopt;
}

std::uint64_t milliseconds_since_epoch(std::chrono::system_clock::time_point at) {
  auto since = at.time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void append_big_endian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::variant<DeviceIdentity, IdentityError> generate(const IdentityClock& now) {
  std::uint64_t created_at_ms = milliseconds_since_epoch(now());
  std::vector<std::uint8_t> seed;
  seed.reserve(20);
  append_big_endian(seed, created_at_ms, 8);
  append_big_endian(seed, process_id(), 4);
  // Differs from run to run with address-space randomisation; together with
  // the time and process id it keeps two installations apart.
  append_big_endian(seed, reinterpret_cast<std::uintptr_t>(&seed), 8);

  auto h1 = sha256(seed);
  auto h2 = h1 ? sha256(*h1) : std::nullopt;
  auto h3 = h2 ? sha256(*h2) : std::nullopt;
  if (!h3) return IdentityError::Io("SHA-256 is unavailable");

  std::uint64_t leading = 0;
  for (int i = 0; i < 8; ++i) leading = (leading << 8) | (*h3)[i];
  return DeviceIdentity{
      .device_id = std::to_string(leading % kDeviceIdSpan + kDeviceIdFloor),
      .key_id_hex = hex(*h1),
      .public_fingerprint_hex = hex(std::span(*h2).first(16)),
      .created_at_ms = created_at_ms,
      .dpapi_protected = true,
  };
}

}  // namespace

std::string IdentityError::text() const {
  if (kind == Kind::kIo) return "identity I/O error: " + detail;
  return "invalid identity JSON: " + detail;
}

fs::path default_identity_path() {
  std::error_code error;
  fs::path base = fs::current_path(error);
  if (error) base.clear();
  return base / "data" / "identity.json";
}

std::variant<DeviceIdentity, IdentityError> load_or_create_identity(const fs::path& path,
                                                                    const IdentityClock& now) {
  std::error_code metadata_error;
  if (fs::exists(fs::status(path, metadata_error))) {
    auto text = read_whole_file(path);
    if (auto* error = std::get_if<IdentityError>(&text)) return *error;
    return parse_device_identity(std::get<std::string>(text));
  }

  auto generated = generate(now);
  if (std::holds_alternative<IdentityError>(generated)) return generated;
  const DeviceIdentity& identity = std::get<DeviceIdentity>(generated);

  if (path.has_parent_path()) {
    std::error_code created;
    fs::create_directories(path.parent_path(), created);
    if (created) return IdentityError::Io(created.message());
  }
  if (auto error = write_atomically(path, serialize_device_identity(identity))) {
    return *error;
  }
  return identity;
}

}  // namespace mirrant
