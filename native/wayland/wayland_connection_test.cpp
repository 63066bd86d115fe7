/*
 * Checks layout_box() against a table of layouts, each run as a separately named test, with no
 * compositor needed.
 */
#include "wayland/wayland_connection.h"

#include <gtest/gtest.h>

namespace mirrant {
namespace {

struct Case {
  const char* name;
  std::vector<WaylandOutput> outputs;
  LayoutBox box;
};

class LayoutBoxTest : public testing::TestWithParam<Case> {};

TEST_P(LayoutBoxTest, SpansEveryOutputWithASize) {
  const LayoutBox box = layout_box(GetParam().outputs);
  EXPECT_EQ(box.x, GetParam().box.x);
  EXPECT_EQ(box.y, GetParam().box.y);
  EXPECT_EQ(box.width, GetParam().box.width);
  EXPECT_EQ(box.height, GetParam().box.height);
}

// In left_of_origin the edges run from -1024 to 800 and from -100 to 668, which gives 1824 by 768.
// The sizeless output at x 5000 must not widen its box. The case names become test names, so they
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutBoxTest,
    testing::Values(Case{"none", {}, {0, 0, 0, 0}}, Case{"one", {{"A", 0, 0, 1366, 700}}, {0, 0, 1366, 700}},
                    Case{"side_by_side_unequal",
                         {{"A", 0, 0, 1920, 1080}, {"B", 1920, 200, 1280, 720}},
                         {0, 0, 3200, 1080}},
                    Case{"left_of_origin",
                         {{"A", 0, 0, 800, 600}, {"B", -1024, -100, 1024, 768}},
                         {-1024, -100, 1824, 768}},
                    Case{
                        "sizeless_ignored", {{"A", 0, 0, 800, 600}, {"B", 5000, 0, 0, 0}}, {0, 0, 800, 600}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirrant
