#pragma once

#include "overlay/annotation_overlay.h"

#include <memory>
#include <optional>
#include <vector>

namespace mirrant {

// Stands in for the screen: keeps what it was asked to show, and can be
// told to fail.
class RecordingOverlay final : public AnnotationOverlay {
 public:
  struct Log {
    std::vector<OverlayStroke> shown;
    int clears = 0;
    std::optional<OverlayError> failure;
  };

  explicit RecordingOverlay(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  std::optional<OverlayError> show(OverlayStroke stroke) override {
    if (log_->failure) return log_->failure;
    log_->shown.push_back(std::move(stroke));
    return std::nullopt;
  }

  std::optional<OverlayError> clear() override {
    if (log_->failure) return log_->failure;
    ++log_->clears;
    log_->shown.clear();
    return std::nullopt;
  }

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace mirrant
