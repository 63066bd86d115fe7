// One-line, thread-safe logging to stderr. Never pass secrets or SDP bodies.
#pragma once

#include <string>
#include <string_view>

namespace mirrant::log {

void set_enabled(bool on);
bool enabled();

// Writes "<UTC timestamp> <text>\n" to stderr in one write.
void line(std::string_view text);

// Makes a client-controlled string safe for a log line: printable ASCII only,
// at most `max` characters.
std::string sanitize(std::string_view s, std::size_t max = 48);

}  // namespace mirrant::log
