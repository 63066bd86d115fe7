// DXGI enumeration for real, under Wine on the Xvfb screen the test script
// starts; it names that screen's size in MIRRANT_TEST_SCREEN (WIDTHxHEIGHT).
#include "displays/display_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace mirrant {
namespace {

TEST(DxgiDisplaySource, ListsTheScreenItRunsOn) {
  const char* screen = std::getenv("MIRRANT_TEST_SCREEN");
  if (screen == nullptr) GTEST_SKIP() << "MIRRANT_TEST_SCREEN names no screen to expect";
  unsigned width = 0;
  unsigned height = 0;
  ASSERT_EQ(std::sscanf(screen, "%ux%u", &width, &height), 2) << screen;

  auto source = DisplaySource::create();
  auto listed = enumerate_displays(*source);
  if (auto* error = std::get_if<CaptureError>(&listed)) FAIL() << error->text();
  const auto& displays = std::get<std::vector<DisplayInfo>>(listed);
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0], (DisplayInfo{0, "\\\\.\\DISPLAY1", width, height, 0, 0, true}));
}

}  // namespace
}  // namespace mirrant
