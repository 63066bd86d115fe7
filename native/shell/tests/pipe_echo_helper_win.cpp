// Stands in for the browser in the pipe and launch tests: takes the two
// handles named by --remote-debugging-io-pipes=READ,WRITE, reports its
// arguments as the first messages, then echoes every NUL-terminated message
// back. "exit:N" sends a last message "bye N" and ends it with exit code N;
// the end of its input ends it with code 0.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool send_message(HANDLE handle, std::string_view message) {
  return write_all(handle, message) && write_all(handle, std::string_view("\0", 1));
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return 10;
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);

  constexpr std::string_view kFlag = "--remote-debugging-io-pipes=";
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  for (const std::string& arg : args) {
    if (arg.rfind(kFlag, 0) != 0) continue;
    const std::string values = arg.substr(kFlag.size());
    const std::size_t comma = values.find(',');
    if (comma == std::string::npos) return 11;
    in = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(values.c_str(), nullptr, 10)));
    out = reinterpret_cast<HANDLE>(
        static_cast<std::uintptr_t>(std::strtoull(values.c_str() + comma + 1, nullptr, 10)));
  }
  if (in == nullptr || out == nullptr) return 12;

  if (!send_message(out, "argc=" + std::to_string(args.size()))) return 13;
  for (const std::string& arg : args) {
    if (!send_message(out, arg)) return 13;
  }

  std::string pending;
  char buffer[16 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, nullptr) || got == 0) return 0;
    pending.append(buffer, got);
    for (std::size_t end; (end = pending.find('\0')) != std::string::npos;) {
      const std::string message = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (message.rfind("exit:", 0) == 0) {
        const int code = std::atoi(message.c_str() + 5);
        send_message(out, "bye " + std::to_string(code));
        return code;
      }
      if (!send_message(out, message)) return 14;
    }
  }
}
