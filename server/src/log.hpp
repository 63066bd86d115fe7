// One-line, thread-safe logging to stderr. Never pass secrets or SDP bodies.
#pragma once

#include <string>
#include <string_view>

namespace mirrant::log {

void set_enabled(bool on);
bool enabled();

// Queues "<UTC timestamp> <text>\n" for stderr; a writer thread sends lines
// out in order, whole. Never blocks on stderr.
void line(std::string_view text);
// Writes out every line queued so far (before exiting without atexit).
void flush();

// Makes a client-controlled string safe for a log line: printable ASCII only,
// at most `max` characters.
std::string sanitize(std::string_view s, std::size_t max = 48);

}  // namespace mirrant::log
