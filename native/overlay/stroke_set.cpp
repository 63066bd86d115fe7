/*
 * Keeps strokes with the time each was added and works out their opacity from the `now` the caller
 * passes in; it reads no clock and sets no timer. visible() leaves out fully faded strokes, but
 * only expire() removes them. The pointers visible() returns lead into strokes_, so they must not
 * be used after add(), clear() or expire().
 */
#include "overlay/stroke_set.h"

#include <algorithm>

namespace mirrant {

double StrokeSet::opacity_of(const Entry& entry, Clock::time_point now) const {
  if (entry.stroke.keep) return 1.0;
  auto faded_for = now - (entry.added + timing_.delay);
  if (faded_for <= Clock::duration::zero()) return 1.0;
  // With no fade time the stroke vanishes right after the delay, and the division below is never
  // by zero.
  if (timing_.duration <= Clock::duration::zero()) return 0.0;
  // 500 ms into a fade of 1000 ms gives 0.5.
  double fraction = std::chrono::duration<double>(faded_for) / timing_.duration;
  return std::max(0.0, 1.0 - fraction);
}

void StrokeSet::add(OverlayStroke stroke, Clock::time_point now) {
  // Over the limit the oldest stroke goes, even a kept one.
  strokes_.push_back({std::move(stroke), now});
  while (strokes_.size() > kMaxOverlayStrokes) strokes_.pop_front();
}

bool StrokeSet::expire(Clock::time_point now) {
  auto gone = [this, now](const Entry& entry) {
    return !entry.stroke.keep && now >= entry.added + timing_.delay + timing_.duration;
  };
  auto before = strokes_.size();
  std::erase_if(strokes_, gone);
  return strokes_.size() != before;
}

std::vector<VisibleStroke> StrokeSet::visible(Clock::time_point now) const {
  std::vector<VisibleStroke> shown;
  for (const Entry& entry : strokes_) {
    double opacity = opacity_of(entry, now);
    if (opacity > 0) shown.push_back({&entry.stroke, opacity});
  }
  return shown;
}

bool StrokeSet::fading(Clock::time_point now) const {
  return std::ranges::any_of(strokes_, [this, now](const Entry& entry) {
    double opacity = opacity_of(entry, now);
    return opacity > 0 && opacity < 1;
  });
}

std::optional<StrokeSet::Clock::time_point> StrokeSet::next_change(Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point at) {
    // Times already reached are passed over, so part way through a fade its end is considered.
    if (at > now && (!next || at < *next)) next = at;
  };
  for (const Entry& entry : strokes_) {
    if (entry.stroke.keep) continue;
    consider(entry.added + timing_.delay);
    consider(entry.added + timing_.delay + timing_.duration);
  }
  return next;
}

}  // namespace mirrant
