/*
 * Checks the stroke limit, the fade curve, and expiry together with the next change time. The
 * tests pass made-up time points instead of waiting, so the fade's ten seconds cost nothing and
 * the moments are exact.
 */
#include "overlay/stroke_set.h"

#include <gtest/gtest.h>

namespace mirrant {
namespace {

using Clock = StrokeSet::Clock;
using std::chrono::milliseconds;

// The red value serves as a label by which a test can tell strokes apart.
OverlayStroke stroke(bool keep = false, std::uint8_t red = 0) {
  return OverlayStroke{{red, 0, 0}, 3.5, {{0, 0}, {1, 1}}, keep};
}

TEST(StrokeSet, KeepsOnlyTheMostRecentStrokes) {
  StrokeSet set;
  Clock::time_point now{};
  // Of the 150 strokes numbered 0 to 149, the last 101 remain, so the oldest one shown is 49.
  for (int i = 0; i < 150; ++i) set.add(stroke(false, static_cast<std::uint8_t>(i)), now);
  auto shown = set.visible(now);
  ASSERT_EQ(shown.size(), kMaxOverlayStrokes);
  EXPECT_EQ(shown.front().stroke->color.red, 150 - kMaxOverlayStrokes);
  EXPECT_EQ(shown.back().stroke->color.red, 149);
}

TEST(StrokeSet, FadesAfterTheDelayUnlessKept) {
  StrokeSet set;
  Clock::time_point start{};
  set.add(stroke(false), start);
  set.add(stroke(true), start);
  struct Moment {
    milliseconds after;
    double fading_opacity;  // of the stroke that was not kept; 0: gone
  };
  const Moment moments[] = {
      {milliseconds(0), 1.0},
      {kStrokeFadeDelay, 1.0},
      {kStrokeFadeDelay + kStrokeFadeDuration / 2, 0.5},
      {kStrokeFadeDelay + kStrokeFadeDuration, 0.0},
      {milliseconds(3'600'000), 0.0},
  };
  for (const Moment& moment : moments) {
    auto shown = set.visible(start + moment.after);
    // The kept stroke was added last, so it is at the back both while the other fades and once
    // that one is left out.
    double kept_opacity = shown.back().opacity;
    EXPECT_DOUBLE_EQ(kept_opacity, 1.0) << moment.after.count();
    if (moment.fading_opacity == 0) {
      EXPECT_EQ(shown.size(), 1u) << moment.after.count();
    } else {
      ASSERT_EQ(shown.size(), 2u) << moment.after.count();
      EXPECT_NEAR(shown.front().opacity, moment.fading_opacity, 1e-9) << moment.after.count();
    }
  }
}

TEST(StrokeSet, ExpiresFadedStrokesAndTellsWhenTheNextChangeIs) {
  StrokeSet set;
  Clock::time_point start{};
  set.add(stroke(false), start);
  set.add(stroke(false), start + milliseconds(500));
  set.add(stroke(true), start);

  EXPECT_EQ(set.next_change(start), start + kStrokeFadeDelay);
  // At the very end of the delay the opacity is still 1, so the fade counts as begun only after
  // it.
  EXPECT_FALSE(set.fading(start + kStrokeFadeDelay));
  EXPECT_TRUE(set.fading(start + kStrokeFadeDelay + milliseconds(1)));
  // Mid-fade of the first stroke, the next change is the second's fade start.
  EXPECT_EQ(set.next_change(start + kStrokeFadeDelay + milliseconds(1)),
            start + milliseconds(500) + kStrokeFadeDelay);

  auto first_gone = start + kStrokeFadeDelay + kStrokeFadeDuration;
  // The first stroke ends at 11,000 ms. One millisecond earlier it must stay, and at exactly that
  // time it must go.
  EXPECT_FALSE(set.expire(first_gone - milliseconds(1)));
  EXPECT_TRUE(set.expire(first_gone));
  EXPECT_EQ(set.size(), 2u);
  // The second stroke was added 500 ms later and so ends at 11,500 ms.
  EXPECT_TRUE(set.expire(first_gone + milliseconds(500)));
  EXPECT_EQ(set.size(), 1u);
  // Only a kept stroke is left: nothing changes by itself any more.
  EXPECT_EQ(set.next_change(first_gone + milliseconds(500)), std::nullopt);
  set.clear();
  EXPECT_TRUE(set.empty());
}

}  // namespace
}  // namespace mirrant
