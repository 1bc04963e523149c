#pragma once

// The tempo curve between beat positions (quarter notes) and seconds: a
// constant tempo with an offset, or a table of beat times with linear
// interpolation between them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velloran::rhythm {

inline constexpr std::size_t kMinBeatTimes = 2;
inline constexpr std::size_t kMaxBeatTimes = 131072;

enum class TempoCurveKind : std::uint8_t { Constant, Table };

// Built only by new_tempo_curve, so a curve always holds valid values. A
// table curve borrows its beat times: the caller keeps them alive and
// unchanged while the curve is used.
class TempoCurve {
 public:
  TempoCurveKind kind() const { return kind_; }
  double bpm() const { return bpm_; }
  double offset_seconds() const { return offset_seconds_; }
  std::span<const float> beat_times() const { return beat_times_; }

 private:
  friend std::optional<TempoCurve> new_tempo_curve(bool constant, std::span<const float> beat_times,
                                                   double bpm, double offset_seconds);
  TempoCurve() = default;

  TempoCurveKind kind_ = TempoCurveKind::Constant;
  double bpm_ = 0.0;
  double offset_seconds_ = 0.0;
  std::span<const float> beat_times_;
};

// With `constant` set: bpm positive and finite, offset finite (the table is
// ignored). Otherwise 2..=131072 finite, strictly increasing beat times whose
// differences are finite (bpm and offset are ignored). Anything else: none.
std::optional<TempoCurve> new_tempo_curve(bool constant, std::span<const float> beat_times, double bpm,
                                          double offset_seconds);

// None when the input or the result is not finite. Positions outside a
// table extrapolate its first or last segment.
std::optional<double> seconds_to_beat(const TempoCurve& curve, float seconds);
std::optional<float> beat_to_seconds(const TempoCurve& curve, double beat);

}  // namespace velloran::rhythm
