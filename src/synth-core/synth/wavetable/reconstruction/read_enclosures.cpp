/*
 * Bounds the values a wavetable read can take when phase, morph position and frequency are known
 * only as intervals. A table read walks the frame cells the morph interval touches, crossfades the
 * bounds of neighbouring frames and joins the results into one hull. A mip read does the same
 * across the levels the frequency interval touches, calling the table read for each level and its
 * successor. Both rely on the readers and storage of a prepared mixture, and return nothing when
 * no bound can be given.
 */
#include "synth-core/synth/wavetable/reconstruction/read_enclosures.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "base/result.hpp"
#include "dsp-core/periodic/entry.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;

// A NaN end stays NaN, so an unusable position shows up as unordered.
double clamp_unit_keep_nan(double x) {
  // Without this test std::max(0.0, x) would return 0 for NaN and turn an unknown position into
  // frame 0.
  if (x != x) return x;
  return std::min(1.0, std::max(0.0, x));
}

// min / max that take the other operand when one is NaN.
double min_number(double a, double b) { return std::fmin(a, b); }

Enclosure frame_bound(const ReconstructionLevel& level, const LevelReaders& readers, std::size_t frame,
                      const Enclosure& phase) {
  const ReaderEntry& stored = readers[frame];
  // An infinite phase has no place in the period: only the range over the
  // whole period bounds it (the frame query would read one sample there).
  if (!std::isfinite(phase.lo) || !std::isfinite(phase.hi)) return {stored.lower, stored.upper};
  // The view of this one frame forms a grid of its own, hence index 0. The whole-period hull goes
  // along with the query.
  const dsp::Frame cells = level.frame_tables()[frame].spans();
  return dsp::query_frame_grid_bound(dsp::FrameGrid(&cells, 1), 0, phase.lo, phase.hi,
                                     F64Interval{stored.lower, stored.upper});
}

// A true weight lies between 0 and 1, so cutting off what outward rounding added loses nothing:
// [-1e-17, 0.5] becomes [0, 0.5].
Enclosure clamp_weight(Enclosure w) {
  return {std::min(1.0, std::max(0.0, w.lo)), std::min(1.0, std::max(0.0, w.hi))};
}

// The start value enters twice, so the result can be wider than both inputs. With all three
// intervals equal to [0, 1], the difference is [-1, 1] and the result [-1, 2]. It still contains
// every true blend.
Enclosure crossfade(const Enclosure& from, const Enclosure& to, const Enclosure& weight) {
  return dsp::add_intervals(from, dsp::multiply_intervals(weight, dsp::subtract_intervals(to, from)));
}

}  // namespace

std::optional<Enclosure> enclose_table_read(const PreparedWavetableMixture& mixture, std::size_t level,
                                            const Enclosure& phase, const Enclosure& morph) {
  if (!mixture.storage || level >= mixture.storage->level_count() || level >= mixture.readers.size()) {
    base::panic("wavetable read level out of range");
  }
  const ReconstructionLevel& geometry = mixture.storage->levels()[level];
  const LevelReaders& readers = mixture.readers[level];
  const std::uint64_t frames = geometry.frame_count();
  if (frames == 0) return std::nullopt;
  if (readers.size() < frames) base::panic("wavetable reader shorter than its level");

  // Morph 0 to 1 maps to positions 0 to frames - 1. With 5 frames and morph 0.3 the position is
  // 1.2, so only cell 1 is read, with a weight near 0.2.
  const double last = static_cast<double>(frames - 1);
  const double a = clamp_unit_keep_nan(morph.lo) * last;
  const double b = clamp_unit_keep_nan(morph.hi) * last;
  double x_lo = -dsp::kInfinity;
  double x_hi = dsp::kInfinity;
  // False only when an end is NaN. The range then stays infinite, and the clamping below widens it
  // to all frames. Otherwise one step outward covers the rounding of the product.
  if (a <= b || b < a) {
    x_lo = dsp::next_down(std::min(a, b));
    x_hi = dsp::next_up(std::max(a, b));
  }
  const double t = std::min(last, std::max(0.0, x_lo));
  const double u = std::min(last, std::max(0.0, x_hi));

  bool any = false;
  Enclosure hull{dsp::kInfinity, -dsp::kInfinity};
  for (std::uint64_t i = 0; i < frames; ++i) {
    const double cell = static_cast<double>(i);
    const double lo = std::max(t, cell);
    if (!std::isfinite(lo)) continue;
    const double hi = min_number(min_number(cell + 1.0, last), u);
    if (!std::isfinite(hi) || !(lo <= hi)) continue;
    const Enclosure here = frame_bound(geometry, readers, i, phase);
    Enclosure value = here;
    // The last frame has no successor and is taken alone. This is also the path for a level with a
    // single frame.
    if (i + 1 < frames) {
      const Enclosure next = frame_bound(geometry, readers, i + 1, phase);
      const Enclosure w = clamp_weight(dsp::subtract_intervals({lo, hi}, {cell, cell}));
      value = crossfade(here, next, w);
    }
    hull.lo = std::min(hull.lo, value.lo);
    hull.hi = std::max(hull.hi, value.hi);
    // A NaN end of a cell value leaves the hull unusable.
    if (value.lo != value.lo || value.hi != value.hi) hull = dsp::kWholeLine;
    any = true;
  }
  if (!any) return std::nullopt;
  return hull;
}

std::optional<Enclosure> enclose_mip_read(const PreparedWavetableMixture& mixture, const Enclosure& phase,
                                          const Enclosure& morph, const Enclosure& frequency, double sample_rate) {
  const auto finite = [](const Enclosure& e) { return std::isfinite(e.lo) && std::isfinite(e.hi); };
  if (!finite(phase) || !finite(morph) || !finite(frequency)) return std::nullopt;
  if (!std::isfinite(sample_rate) || !(sample_rate > 0.0)) return std::nullopt;
  if (!mixture.storage) return std::nullopt;
  const std::size_t levels = std::min(mixture.storage->level_count(), mixture.readers.size());
  if (levels == 0) return std::nullopt;

  // The levels depend on the size of the frequency, not its sign. [-300, -100] becomes [100, 300],
  // and [-50, 200] becomes [0, 200] because it contains zero.
  Enclosure h = frequency;
  if (frequency.lo >= 0.0) {
  } else if (frequency.hi <= 0.0) {
    h = {-frequency.hi, -frequency.lo};
  } else {
    h = {0.0, std::max(-frequency.lo, frequency.hi)};
  }
  const double top = 0.45 * sample_rate;
  const auto harmonics = [&](std::size_t l) {
    return static_cast<double>(mixture.storage->levels()[l].harmonic_count);
  };

  bool used = false;
  Enclosure hull{dsp::kInfinity, -dsp::kInfinity};
  // Level l covers frequencies from top / harmonics(l - 1) to top / harmonics(l); the first has no
  // lower edge and the last no upper one. At a sample rate of 48000, top is 21600. With harmonics
  // 8 and 4 the edge is 2700, so [1000, 3000] splits into [1000, 2700] for level 0 and [2700,
  // 3000] for level 1.
  for (std::size_t l = 0; l < levels; ++l) {
    const bool last = l + 1 == levels;
    if (!last && harmonics(l) * h.lo > top) continue;
    double lo = h.lo;
    if (l > 0) {
      const double previous = harmonics(l - 1);
      if (top >= h.hi * previous) continue;
      // The lower edge is rounded down here and the upper edge up below, so neighbouring bands
      // overlap slightly instead of leaving a gap.
      lo = std::max(h.lo, dsp::divide_intervals({top, top}, {previous, previous}).lo);
    }
    double hi = h.hi;
    if (!last) hi = std::min(h.hi, dsp::divide_intervals({top, top}, {harmonics(l), harmonics(l)}).hi);
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo <= hi)) continue;

    const std::optional<Enclosure> here = enclose_table_read(mixture, l, phase, morph);
    if (!here) return std::nullopt;
    Enclosure value = *here;
    if (!last) {
      const double upper_band = top / harmonics(l);
      // Same band edges as in plan_mixture_levels: level 0 starts its fade at half its upper edge.
      // In the example above that is 1350, so the weight is 0 up to there and reaches 1 at 2700.
      const double lower_band = l == 0 ? upper_band * 0.5 : top / harmonics(l - 1);
      Enclosure w{0.0, 0.0};
      // A band without positive width keeps weight 0, which leaves the level's own value and
      // avoids the division.
      if (upper_band - lower_band > 0.0) {
        const double width = upper_band - lower_band;
        w = clamp_weight(dsp::divide_intervals(dsp::subtract_intervals({lo, hi}, {lower_band, lower_band}),
                                               {width, width}));
      }
      const std::optional<Enclosure> next = enclose_table_read(mixture, l + 1, phase, morph);
      if (!next) return std::nullopt;
      value = crossfade(*here, *next, w);
    }
    hull.lo = std::min(hull.lo, value.lo);
    hull.hi = std::max(hull.hi, value.hi);
    // std::min and std::max keep the hull's own end when the value is NaN, so NaN needs its own
    // test. The unbounded hull is then turned into an empty result at the end.
    if (value.lo != value.lo || value.hi != value.hi) hull = dsp::kWholeLine;
    used = true;
  }
  if (!used || !std::isfinite(hull.lo) || !std::isfinite(hull.hi)) return std::nullopt;
  return hull;
}

}  // namespace velloran::synth
