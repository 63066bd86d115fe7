#pragma once

#include <map>
#include <string>
#include <string_view>

namespace mirrant {

// Decides which script contexts may call native commands: only the page
// world of the main frame, and only while it shows our own origin. Frames
// of other origins (an embedded iframe, a page navigated elsewhere) get the
// binding too, because the browser installs it everywhere, so every call
// is checked against the context it came from.
class CallerPolicy {
 public:
  explicit CallerPolicy(std::string origin) : origin_(std::move(origin)) {}

  void set_main_frame(std::string frame_id) { main_frame_ = std::move(frame_id); }
  const std::string& main_frame() const { return main_frame_; }

  void context_created(int id, std::string origin, std::string frame_id, bool is_default);
  void context_destroyed(int id) { contexts_.erase(id); }
  void contexts_cleared() { contexts_.clear(); }

  bool accepts(int context_id) const;

  // The main frame's page context on our origin, or 0 while there is none.
  int main_context() const;

 private:
  struct Context {
    std::string origin;
    std::string frame_id;
    bool is_default = false;
  };

  std::string origin_;
  std::string main_frame_;
  std::map<int, Context> contexts_;
};

// "http://mirrant.localhost/index.html" -> "http://mirrant.localhost".
std::string origin_of(std::string_view url);

}  // namespace mirrant
