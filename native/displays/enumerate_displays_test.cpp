#include "displays/display_source.h"

#include "displays/fake_display_source.h"

#include <gtest/gtest.h>

#include <string>

namespace mirrant {
namespace {

using Displays = std::vector<DisplayInfo>;

OutputDescription output(std::string name, OutputRect rect) {
  return {std::move(name), rect};
}

Displays enumerate(std::vector<AdapterOutputs> adapters) {
  FakeDisplaySource source(std::move(adapters));
  auto listed = enumerate_displays(source);
  if (auto* error = std::get_if<CaptureError>(&listed)) {
    ADD_FAILURE() << error->text();
    return {};
  }
  return std::get<Displays>(listed);
}

TEST(EnumerateDisplays, SecondMonitorLeftOfThePrimaryHasNegativeLeft) {
  Displays displays = enumerate({{
      output("\\\\.\\DISPLAY1", {0, 0, 2560, 1440}),
      output("\\\\.\\DISPLAY2", {-1920, 120, 0, 1200}),
  }});
  EXPECT_EQ(displays, (Displays{{0, "\\\\.\\DISPLAY1", 2560, 1440, 0, 0, true},
                                {1, "\\\\.\\DISPLAY2", 1920, 1080, -1920, 120, false}}));
}

TEST(EnumerateDisplays, EmptyOrInvertedRectanglesClampToZero) {
  Displays displays = enumerate({{
      output("detached", {0, 0, 0, 0}),
      output("inverted", {100, 50, 10, 20}),
      output("extreme", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}),
  }});
  EXPECT_EQ(displays, (Displays{{0, "detached", 0, 0, 0, 0, true},
                                {1, "inverted", 0, 0, 100, 50, false},
                                {2, "extreme", UINT32_MAX, UINT32_MAX, INT32_MIN, INT32_MIN, false}}));
}

TEST(EnumerateDisplays, IndexRunsOverAdaptersAndSkipsUnreadableOutputs) {
  Displays displays = enumerate({
      {output("a0", {0, 0, 10, 10}), std::nullopt},
      {},
      {std::nullopt, output("b0", {10, 0, 20, 10}), output("b1", {20, 0, 30, 10})},
  });
  ASSERT_EQ(displays.size(), 3u);
  for (std::uint32_t i = 0; i < displays.size(); ++i) {
    EXPECT_EQ(displays[i].index, i);
  }
  EXPECT_EQ(displays[1].name, "b0");
  EXPECT_EQ(displays[2].name, "b1");
}

TEST(EnumerateDisplays, NoOutputsIsAnEmptyListNotAnError) {
  EXPECT_TRUE(enumerate({}).empty());
  EXPECT_TRUE(enumerate({{}, {std::nullopt}}).empty());
}

TEST(EnumerateDisplays, SourceFailureIsReturnedWithItsText) {
  FakeDisplaySource failing(CaptureError::Os("CreateDXGIFactory1: denied"));
  auto listed = enumerate_displays(failing);
  ASSERT_TRUE(std::holds_alternative<CaptureError>(listed));
  EXPECT_EQ(std::get<CaptureError>(listed).text(), "OS capture API error: CreateDXGIFactory1: denied");
  EXPECT_EQ(CaptureError::Unsupported("no X11 display").text(),
            "platform capture is unavailable on this OS: no X11 display");
}

TEST(device_name_to_utf8, StopsAtNulAndReplacesUnpairedSurrogates) {
  struct Case {
    std::u16string units;
    std::string utf8;
  };
  const Case cases[] = {
      {u"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY1"},
      {std::u16string(u"AB\0CD", 5), "AB"},
      {u"\u00e9\u4e2d", "\xC3\xA9\xE4\xB8\xAD"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string{u'a', char16_t(0xD800), u'b'},
       "a\xEF\xBF\xBD"
       "b"},
      {std::u16string{char16_t(0xDC00), char16_t(0xD83D)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_name_to_utf8(c.units.data(), c.units.size()), c.utf8);
  }
}

TEST(device_name_to_utf8, UsesAllUnitsWithoutANul) {
  std::u16string full(32, u'x');
  EXPECT_EQ(device_name_to_utf8(full.data(), full.size()), std::string(32, 'x'));
}

}  // namespace
}  // namespace mirrant
