#include "window_size_hints.h"

namespace mirrant {
namespace {

// Windows and displays without X11: the browser's own window stays as it
// is and the shell's resize-back is the only guard.
class NoWindowSizeHints final : public WindowSizeHints {
 public:
  void apply_minimum(long, int, int) override {}
};

}  // namespace

std::unique_ptr<WindowSizeHints> WindowSizeHints::create() {
  return std::make_unique<NoWindowSizeHints>();
}

}  // namespace mirrant
