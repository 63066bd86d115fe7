#include "displays/display_source.h"

namespace mirrant {
namespace {

class UnavailableDisplaySource : public DisplaySource {
 public:
  std::variant<std::vector<AdapterOutputs>, CaptureError> adapters() override {
    return CaptureError::Unsupported("no display backend was built for this platform");
  }
};

}  // namespace

std::unique_ptr<DisplaySource> DisplaySource::create() {
  return std::make_unique<UnavailableDisplaySource>();
}

}  // namespace mirrant
