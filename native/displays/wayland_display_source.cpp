#include "displays/wayland_display_source.h"

#include "wayland/wayland_connection.h"

#include <optional>
#include <string>

namespace mirrant {
namespace {

class WaylandDisplaySource : public DisplaySource {
 public:
  explicit WaylandDisplaySource(const char* display_name)
      : display_name_(display_name ? std::optional<std::string>(display_name) : std::nullopt) {}

  // A connection per listing, so outputs plugged in since are seen.
  std::variant<std::vector<AdapterOutputs>, CaptureError> adapters() override {
    auto connection = WaylandConnection::open(display_name_ ? display_name_->c_str() : nullptr);
    if (!connection) return CaptureError::Os("cannot connect to the Wayland compositor");
    AdapterOutputs outputs;
    for (const WaylandOutput& output : connection->outputs()) {
      outputs.push_back(OutputDescription{
          output.name, {output.x, output.y, output.x + output.width, output.y + output.height}});
    }
    return std::vector<AdapterOutputs>{std::move(outputs)};
  }

 private:
  std::optional<std::string> display_name_;
};

}  // namespace

std::unique_ptr<DisplaySource> create_wayland_display_source(const char* display_name) {
  return std::make_unique<WaylandDisplaySource>(display_name);
}

}  // namespace mirrant
