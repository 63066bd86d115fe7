#pragma once

#include "overlay/overlay_stroke.h"

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

namespace mirrant {

// A stroke shows fully for this long, then fades out over kStrokeFadeDuration
// and is gone, unless it was kept. A quick "click here" should not clutter
// the screen of the person being helped.
inline constexpr std::chrono::milliseconds kStrokeFadeDelay{10'000};
inline constexpr std::chrono::milliseconds kStrokeFadeDuration{1'000};

struct FadeTiming {
  std::chrono::milliseconds delay = kStrokeFadeDelay;
  std::chrono::milliseconds duration = kStrokeFadeDuration;
};

struct VisibleStroke {
  const OverlayStroke* stroke;
  // 1 until the fade starts, then down towards 0.
  double opacity;
};

// The strokes on the host's screen, newest last, at most kMaxOverlayStrokes.
class StrokeSet {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StrokeSet(FadeTiming timing = {}) : timing_(timing) {}

  void add(OverlayStroke stroke, Clock::time_point now);
  void clear() { strokes_.clear(); }
  bool empty() const { return strokes_.empty(); }
  std::size_t size() const { return strokes_.size(); }

  // Drops the strokes whose fade has ended; true when any was dropped.
  bool expire(Clock::time_point now);

  // What shows at `now`, oldest first.
  std::vector<VisibleStroke> visible(Clock::time_point now) const;

  // True while some stroke is part way through its fade.
  bool fading(Clock::time_point now) const;

  // When the picture next changes by itself: a fade starting or ending.
  std::optional<Clock::time_point> next_change(Clock::time_point now) const;

 private:
  struct Entry {
    OverlayStroke stroke;
    Clock::time_point added;
  };
  double opacity_of(const Entry& entry, Clock::time_point now) const;

  FadeTiming timing_;
  std::deque<Entry> strokes_;
};

}  // namespace mirrant
