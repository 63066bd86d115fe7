// The host's test window for journeys through the real application: holds
// the keyboard focus on $DISPLAY and writes what each KeyPress types to
// stdout as it arrives, one JSON string per line, so a test can compare it
// exactly. Runs until killed.
#include "input/testing/x_key_reader.h"

#include <cstdio>
#include <string>

namespace {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main() {
  auto reader = mirrant::testing::XKeyReader::open(nullptr);
  if (!reader) {
    std::fprintf(stderr, "cannot open the key reader window on $DISPLAY\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (true) {
    std::string typed = reader->read_for(std::chrono::milliseconds(20));
    if (typed.empty()) continue;
    std::printf("%s\n", json_string(typed).c_str());
    std::fflush(stdout);
  }
}
