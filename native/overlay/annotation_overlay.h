#pragma once

#include "overlay/overlay_stroke.h"

#include <memory>
#include <optional>
#include <string>

namespace mirrant {

struct OverlayError {
  enum class Kind { kUnsupported, kOs };
  Kind kind;
  std::string detail;

  static OverlayError Unsupported(std::string reason) { return {Kind::kUnsupported, std::move(reason)}; }
  static OverlayError Os(std::string message) { return {Kind::kOs, std::move(message)}; }

  // The text the page receives as the command's error string.
  std::string text() const {
    if (kind == Kind::kOs) return "OS overlay API error: " + detail;
    return "annotation overlay is unavailable on this OS: " + detail;
  }
};

// The viewer's strokes drawn over the host's real desktop, above every
// window, letting every click and key through to the windows below. There
// is no window while there are no strokes.
class AnnotationOverlay {
 public:
  virtual ~AnnotationOverlay() = default;

  // An X11 overlay on $DISPLAY, a layered window on Windows, otherwise one
  // that refuses every call with `Unsupported`.
  static std::unique_ptr<AnnotationOverlay> create();

  // Adds a stroke; the oldest goes once there are more than
  // kMaxOverlayStrokes. Returns once the stroke is on the screen.
  virtual std::optional<OverlayError> show(OverlayStroke stroke) = 0;
  // Removes every stroke, and with them the window.
  virtual std::optional<OverlayError> clear() = 0;
};

class UnavailableOverlay final : public AnnotationOverlay {
 public:
  explicit UnavailableOverlay(std::string reason) : reason_(std::move(reason)) {}
  std::optional<OverlayError> show(OverlayStroke) override { return OverlayError::Unsupported(reason_); }
  // Nothing is shown, so nothing is left to remove.
  std::optional<OverlayError> clear() override { return std::nullopt; }

 private:
  std::string reason_;
};

}  // namespace mirrant
