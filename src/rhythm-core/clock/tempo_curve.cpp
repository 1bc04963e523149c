#include "rhythm-core/clock/tempo_curve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velloran::rhythm {

std::optional<TempoCurve> new_tempo_curve(bool constant, std::span<const float> beat_times, double bpm,
                                          double offset_seconds) {
  TempoCurve curve;
  if (constant) {
    if (!(std::isfinite(bpm) && bpm > 0.0) || !std::isfinite(offset_seconds)) return std::nullopt;
    curve.kind_ = TempoCurveKind::Constant;
    curve.bpm_ = bpm;
    curve.offset_seconds_ = offset_seconds;
    return curve;
  }
  if (beat_times.size() < kMinBeatTimes || beat_times.size() > kMaxBeatTimes) return std::nullopt;
  for (std::size_t i = 0; i < beat_times.size(); ++i) {
    if (!std::isfinite(beat_times[i])) return std::nullopt;
    if (i > 0) {
      // Segment lengths are taken in single precision, where two finite
      // times far apart can differ by infinity.
      const float difference = beat_times[i] - beat_times[i - 1];
      if (!(beat_times[i] > beat_times[i - 1]) || !std::isfinite(difference)) return std::nullopt;
    }
  }
  curve.kind_ = TempoCurveKind::Table;
  curve.beat_times_ = beat_times;
  return curve;
}

std::optional<double> seconds_to_beat(const TempoCurve& curve, float seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  double beat = 0.0;
  if (curve.kind() == TempoCurveKind::Constant) {
    beat = (static_cast<double>(seconds) - curve.offset_seconds()) * curve.bpm() / 60.0;
  } else {
    const std::span<const float> times = curve.beat_times();
    // The last entry <= seconds, kept on a segment so that times outside the
    // table extrapolate the first or last one.
    const auto after = std::upper_bound(times.begin(), times.end(), seconds);
    std::size_t i = after == times.begin() ? 0 : static_cast<std::size_t>(after - times.begin()) - 1;
    i = std::min(i, times.size() - 2);
    const float length = times[i + 1] - times[i];
    beat = static_cast<double>(i) +
           (static_cast<double>(seconds) - static_cast<double>(times[i])) / static_cast<double>(length);
  }
  if (!std::isfinite(beat)) return std::nullopt;
  return beat;
}

std::optional<float> beat_to_seconds(const TempoCurve& curve, double beat) {
  if (!std::isfinite(beat)) return std::nullopt;
  double seconds = 0.0;
  if (curve.kind() == TempoCurveKind::Constant) {
    seconds = beat * 60.0 / curve.bpm() + curve.offset_seconds();
  } else {
    const std::span<const float> times = curve.beat_times();
    const double last_segment = static_cast<double>(times.size() - 2);
    // Clamped as a double first: a huge beat must not overflow the index.
    const double segment = std::clamp(std::floor(beat), 0.0, last_segment);
    const auto i = static_cast<std::size_t>(segment);
    const float length = times[i + 1] - times[i];
    seconds = static_cast<double>(times[i]) + static_cast<double>(length) * (beat - segment);
  }
  // Beyond the float range the narrowing itself would be undefined.
  if (!std::isfinite(seconds) || std::fabs(seconds) > std::numeric_limits<float>::max()) {
    return std::nullopt;
  }
  return static_cast<float>(seconds);
}

}  // namespace velloran::rhythm
