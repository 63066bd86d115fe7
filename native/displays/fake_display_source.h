#pragma once

#include "displays/display_source.h"

namespace mirrant {

// Test source: reports exactly what it was given.
class FakeDisplaySource : public DisplaySource {
 public:
  using Report = std::variant<std::vector<AdapterOutputs>, CaptureError>;
  explicit FakeDisplaySource(Report report) : report_(std::move(report)) {}
  Report adapters() override { return report_; }

 private:
  Report report_;
};

}  // namespace mirrant
