// DXGI enumeration for real, under Wine on the monitor layout the test
// script sets up; it names that layout in MIRRANT_TEST_MONITORS as
// WIDTHxHEIGHT+LEFT+TOP entries separated by commas, in Wine's order.
#include "displays/display_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace mirrant {
namespace {

std::vector<DisplayInfo> expected_monitors(const std::string& layout) {
  std::vector<DisplayInfo> monitors;
  std::istringstream entries(layout);
  for (std::string entry; std::getline(entries, entry, ',');) {
    DisplayInfo monitor;
    if (std::sscanf(entry.c_str(), "%ux%u+%d+%d", &monitor.width, &monitor.height, &monitor.left,
                    &monitor.top) != 4) {
      ADD_FAILURE() << "not WIDTHxHEIGHT+LEFT+TOP: " << entry;
      return {};
    }
    monitor.index = static_cast<std::uint32_t>(monitors.size());
    monitor.name = "\\\\.\\DISPLAY" + std::to_string(monitors.size() + 1);
    monitor.is_primary = monitor.left == 0 && monitor.top == 0;
    monitors.push_back(monitor);
  }
  return monitors;
}

TEST(DxgiDisplaySource, ListsTheMonitorsItRunsOn) {
  const char* layout = std::getenv("MIRRANT_TEST_MONITORS");
  if (layout == nullptr) GTEST_SKIP() << "MIRRANT_TEST_MONITORS names no layout to expect";
  const std::vector<DisplayInfo> expected = expected_monitors(layout);
  ASSERT_FALSE(expected.empty());

  auto source = DisplaySource::create();
  auto listed = enumerate_displays(*source);
  if (auto* error = std::get_if<CaptureError>(&listed)) FAIL() << error->text();
  EXPECT_EQ(std::get<std::vector<DisplayInfo>>(listed), expected);
}

}  // namespace
}  // namespace mirrant
