/*
 * Splits a stereo sample into three bands, gives each band its own compressor gain and sums the
 * bands again. Per sample the split comes first, then gain, floor, mix and solo weight for each
 * band. One flat array of values drives the settings, and the last applied copy is kept so that an
 * update touches just what differs.
 */
#include "fx-core/multiband/multiband_compressor.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"

namespace velloran::fx {
namespace {

constexpr std::size_t kLowCrossover = 0;
constexpr std::size_t kHighCrossover = 1;
constexpr std::size_t kMix = 2;
constexpr std::size_t kStereoLink = 3;
constexpr std::size_t kListenBand = 4;
constexpr std::size_t kFirstBand = 5;

// Offsets inside a band's nine values.
constexpr std::size_t kThreshold = 0;
constexpr std::size_t kRatio = 1;
constexpr std::size_t kAttack = 2;
constexpr std::size_t kRelease = 3;
constexpr std::size_t kKnee = 4;
constexpr std::size_t kRange = 5;
constexpr std::size_t kMakeup = 6;
constexpr std::size_t kRmsBlend = 7;
constexpr std::size_t kDetector = 8;

constexpr double kSoloMs = 4.0;

using Values = std::array<float, kMultibandValues>;

Values narrowed(std::span<const double> values) {
  // Extra values are ignored; a short span panics.
  if (values.size() < kMultibandValues) base::panic("a multiband compressor takes 32 values");
  Values out{};
  for (std::size_t i = 0; i < kMultibandValues; ++i) out[i] = static_cast<float>(values[i]);
  return out;
}

// Bands follow the five shared values back to back: with nine values each, band 1 starts at 14 and
// three bands end at 32.
const float* band_values(const Values& v, std::size_t band) { return v.data() + kFirstBand + band * kMultibandBandValues; }

bool band_changed(const Values& a, const Values& b, std::size_t band) {
  const float* x = band_values(a, band);
  const float* y = band_values(b, band);
  return !std::equal(x, x + kMultibandBandValues, y);
}

// The whole part of the value, 0..3; 0 hears every band.
std::uint32_t listen_band_of(float value) {
  // Written as a negated test so that NaN also gives 0; 2.7 gives 2.
  if (!(value >= 1.0f)) return 0;
  return static_cast<std::uint32_t>(std::min(value, 3.0f));
}

double solo_weight(std::uint32_t listen_band, std::size_t band) {
  return listen_band == 0 || listen_band == band + 1 ? 1.0 : 0.0;
}

void apply_band_settings(CompressorBand& band, const float* v, float stereo_link) {
  const float range = v[kRange];
  // Without a cap the band only applies its makeup.
  const float ratio = range == 0.0f ? 1.0f : v[kRatio];
  update_band_computers(band.core, {v[kThreshold], ratio, v[kAttack], v[kRelease], v[kKnee], v[kMakeup]});
  update_stereo_compressor(band.core, {0, 0, v[kDetector], v[kRmsBlend], range, 0, 0, stereo_link, false});
  if (!band.updates || range != band.range_db || v[kMakeup] != band.makeup_db) {
    band.range_db = range;
    band.makeup_db = v[kMakeup];
    // The lowest gain the band may reach, makeup included: 6 dB makeup and a 12 dB range give -6
    // dB, about 0.5. The power is recomputed only when range or makeup moved, or when the update
    // count is still zero.
    band.floor = std::pow(10.0f, (v[kMakeup] - range) / 20.0f);
  }
  ++band.updates;
}

void clear_section(filter::SvfFilter& section) {
  section.ic1eq = 0.0;
  section.ic2eq = 0.0;
}

void clear_splitter(ThreeBandSplitter& s) {
  for (filter::SvfFilter* section : {&s.low.first, &s.low.second, &s.high.first, &s.high.second, &s.compensation}) {
    clear_section(*section);
  }
}

// Whether the values, narrowed, are the last applied ones; this runs every
// frame, so it stops at the first difference.
bool unchanged(const MultibandCompressor& c, std::span<const double> values) {
  // A short span counts as changed so that narrowed gets to panic on it.
  if (values.size() < kMultibandValues) return false;
  for (std::size_t i = 0; i < kMultibandValues; ++i) {
    if (static_cast<float>(values[i]) != c.values[i]) return false;
  }
  return true;
}

}  // namespace

MultibandCompressor new_multiband_compressor(std::span<const double> values, float sample_rate) {
  MultibandCompressor c;
  c.values = narrowed(values);
  c.rate = sample_rate;
  c.crossover = clamp_crossover_pair(sample_rate, c.values[kLowCrossover], c.values[kHighCrossover]);
  for (ThreeBandSplitter& s : c.splitters) s = new_three_band_splitter(c.crossover, sample_rate);
  for (std::size_t b = 0; b < c.bands.size(); ++b) {
    CompressorBand& band = c.bands[b];
    band.core = new_stereo_compressor(CompressorSettings{}, sample_rate);
    apply_band_settings(band, band_values(c.values, b), c.values[kStereoLink]);
    // Restarting the count makes the next apply recompute the floor even if range and makeup are
    // the same.
    band.updates = 0;
  }
  c.listen_band = listen_band_of(c.values[kListenBand]);
  for (std::size_t b = 0; b < c.solo.size(); ++b) {
    c.solo[b] = new_one_pole_smoother(solo_weight(c.listen_band, b), kSoloMs, static_cast<double>(sample_rate));
  }
  c.mix = c.values[kMix];
  return c;
}

void update_multiband_compressor(MultibandCompressor& c, std::span<const double> values) {
  if (unchanged(c, values)) return;
  const Values now = narrowed(values);
  if (now[kLowCrossover] != c.values[kLowCrossover] || now[kHighCrossover] != c.values[kHighCrossover]) {
    const CrossoverPair pair = clamp_crossover_pair(c.rate, now[kLowCrossover], now[kHighCrossover]);
    // Compares the clamped pairs: a request beyond the limits can differ from the last one and
    // still land on the same frequencies, and then the filters are left alone.
    if (pair.low_hz != c.crossover.low_hz || pair.high_hz != c.crossover.high_hz) {
      c.crossover = pair;
      for (ThreeBandSplitter& s : c.splitters) set_three_band_splitter(s, pair);
    }
  }
  c.mix = now[kMix];
  if (now[kListenBand] != c.values[kListenBand]) {
    c.listen_band = listen_band_of(now[kListenBand]);
    // Only the targets move; the fade itself happens in the process call.
    for (std::size_t b = 0; b < c.solo.size(); ++b) c.solo[b].target = solo_weight(c.listen_band, b);
  }
  // Stereo link is shared, so a change has to reach the three bands even where their own values
  // stand still.
  const bool link_changed = now[kStereoLink] != c.values[kStereoLink];
  for (std::size_t b = 0; b < c.bands.size(); ++b) {
    if (!link_changed && !band_changed(now, c.values, b)) continue;
    apply_band_settings(c.bands[b], band_values(now, b), now[kStereoLink]);
  }
  // Stored last, since the comparisons above need the previous values.
  c.values = now;
}

std::pair<float, float> process_multiband_compressor(MultibandCompressor& c, float left, float right) {
  const auto [l, r] =
      split_three_bands_pair(c.splitters[0], c.splitters[1], static_cast<double>(left), static_cast<double>(right));
  const std::array<std::pair<double, double>, 3> split = {{{l.low, r.low}, {l.mid, r.mid}, {l.high, r.high}}};
  double out_left = 0.0;
  double out_right = 0.0;
  for (std::size_t b = 0; b < c.bands.size(); ++b) {
    CompressorBand& band = c.bands[b];
    const auto [x, y] = split[b];
    // Runs for a silenced band too, so its compressor keeps following the signal and is up to date
    // when the band fades back in.
    const StereoCompressorGain g =
        compute_stereo_compressor_gain(band.core, static_cast<float>(x), static_cast<float>(y));
    // A weight at its target stays there; only a fading one takes the step.
    ParameterSmoother& solo = c.solo[b];
    const double weight = solo.current == solo.target ? solo.current : step_smoother(std::span<ParameterSmoother>(c.solo), b);
    // Mix pulls the gain toward 1 instead of adding the unsplit input: a gain of 0.5 at mix 0.5
    // becomes 0.75. At mix 0 the output is the plain sum of the weighted bands.
    const float gain_left = (std::max(g.gain.first, band.floor) - 1.0f) * c.mix + 1.0f;
    const float gain_right = (std::max(g.gain.second, band.floor) - 1.0f) * c.mix + 1.0f;
    out_left += x * static_cast<double>(gain_left) * weight;
    out_right += y * static_cast<double>(gain_right) * weight;
  }
  return {static_cast<float>(out_left), static_cast<float>(out_right)};
}

void reset_multiband_compressor(MultibandCompressor& c) {
  // Settings stay; the filter memories and compressors are reset and a running solo fade is
  // finished at once.
  for (ThreeBandSplitter& s : c.splitters) clear_splitter(s);
  for (CompressorBand& band : c.bands) reset_stereo_compressor(band.core);
  for (ParameterSmoother& s : c.solo) s.current = s.target;
}

}  // namespace velloran::fx
