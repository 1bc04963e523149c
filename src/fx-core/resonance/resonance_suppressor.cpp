/*
 * Finds resonances in a stereo signal and turns them down with four moving band filters per
 * channel. Each frame goes to the analyzer, which keeps a history and spreads windowing and FFT
 * over many calls; when a spectrum is ready, its peaks are matched to bands. Peaks only set
 * targets for bands already in use, and the per-frame loop moves depth and frequency towards them.
 * Both channels share the bands' targets and depths but have their own filter state.
 */
#include "fx-core/resonance/resonance_suppressor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "fx-core/resonance/butterworth_cascade.hpp"
#include "fx-core/graph/effect_numeric.hpp"

namespace velloran::fx {
namespace {

// Positions in the caller's values and in the stored params, so the order here is part of the
// interface.
enum Slot : std::size_t {
  kLow = 0,
  kHigh = 1,
  kRange = 2,
  kProminence = 3,
  kThreshold = 4,
  kQ = 5,
  kPersistence = 6,
  kAttack = 7,
  kRelease = 8,
  kMix = 9,
  kDifference = 10,
};

// Work per analysis frame. For n = 2048 the copy takes 64 frames, and 992 swaps plus 11264
// butterflies take 96, which fits well inside the hop of 512. A new hop restarts the copy, so a
// slower analysis would never finish.
constexpr std::uint64_t kCopyChunk = 32;
constexpr std::uint64_t kFftBudget = 128;

// Per-frame coefficient of a one-pole smoother that covers about 63 percent of the distance in the
// given milliseconds; 7 ms at 48 kHz gives about 0.00297. expm1 keeps precision for such small
// results.
double k_of(double ms, float rate) {
  return static_cast<double>(static_cast<float>(-std::expm1(-1000.0 / (ms * static_cast<double>(rate)))));
}

// A stored NaN counts as changed, which makes the first update compute both coefficients.
bool changed(double stored, double value) { return !(stored == value); }

ResonanceBand empty_band(float rate) {
  ResonanceBand band;
  for (filter::SvfFilter& s : band.sections) s = filter::new_svf_filter(rate);
  return band;
}

// Share of the band to subtract: a 6 dB cut gives about 0.5. Stays 0 until the peak has lasted for
// the persistence time.
double peak_depth(double cut_db, double persistence_ms, double age_ms) {
  return persistence_ms <= age_ms ? 1.0 - std::pow(10.0, -cut_db / 20.0) : 0.0;
}

// Matches existing bands to the new peaks first, then places the remaining peaks in free bands. A
// peak serves one band at most, and earlier bands choose first.
void take_peaks(ResonanceSuppressor& s, const std::array<ResonancePeak, 4>& peaks) {
  const double analysis_rate = s.analyzer.layout.analysis_rate;
  const double n = static_cast<double>(s.analyzer.layout.n);
  // Time between analyses, a quarter of the window: 2048 points at 48 kHz give 10.7 ms.
  const double hop_ms = 250.0 * n / analysis_rate;
  const double tolerance_hz = 1.4 * analysis_rate / n;
  std::array<bool, 4> served{};
  std::array<bool, 4> used{};
  for (std::size_t b = 0; b < 4; ++b) {
    ResonanceBand& band = s.bands[b];
    // A target of 0 Hz marks a band without a peak.
    if (band.target_hz == 0.0) continue;
    const double window = std::max(band.target_hz / (2.0 * s.peaks.q), tolerance_hz);
    std::size_t nearest = 4;
    double distance = 0.0;
    for (std::size_t p = 0; p < 4; ++p) {
      if (used[p] || !(peaks[p].cut_db > 0.0)) continue;
      const double d = std::fabs(peaks[p].frequency_hz - band.target_hz);
      if (d > window) continue;
      if (nearest == 4 || d < distance) {
        nearest = p;
        distance = d;
      }
    }
    if (nearest < 4) {
      // Age counts from the first match. With hops of 10.7 ms and a persistence of 20 ms, the cut
      // opens on the third analysis in a row.
      band.age_ms = band.matched ? std::min(band.age_ms + hop_ms, 500.0) : 0.0;
      band.matched = true;
      band.releasing = false;
      band.target_hz = peaks[nearest].frequency_hz;
      band.target_depth = peak_depth(peaks[nearest].cut_db, s.persistence_ms, band.age_ms);
      used[nearest] = true;
      served[b] = true;
    } else {
      band.target_depth = 0.0;
      band.age_ms = 0.0;
      band.matched = false;
      // The frequency is kept while the band fades, so the filter stays in place and a returning
      // peak can pick it up again.
      if (band.depth == 0.0) band.target_hz = 0.0;
    }
  }

  // Largest cut first, ties in slot order (an insertion sort: stable and
  // free of the buffer std::stable_sort may allocate).
  std::array<std::size_t, 4> order = {0, 1, 2, 3};
  for (std::size_t i = 1; i < 4; ++i) {
    for (std::size_t j = i; j > 0 && peaks[order[j]].cut_db > peaks[order[j - 1]].cut_db; --j) {
      std::swap(order[j], order[j - 1]);
    }
  }
  for (const std::size_t p : order) {
    if (used[p] || !(peaks[p].cut_db > 0.0)) continue;
    std::size_t free = 4;
    for (std::size_t b = 0; b < 4 && free == 4; ++b) {
      // Below this depth a band takes away less than 0.002 dB, so it can jump to another frequency
      // without waiting for the end of its fade.
      if (!served[b] && s.bands[b].depth < 2e-4) free = b;
    }
    if (free < 4) {
      ResonanceBand& band = s.bands[free];
      band.current_hz = peaks[p].frequency_hz;
      band.target_hz = peaks[p].frequency_hz;
      band.depth = 0.0;
      for (filter::SvfFilter& section : band.sections) {
        // Set the coefficients now, as the regular refresh may be up to seven frames away, and
        // clear state that belongs to the old frequency.
        filter::update_svf_coefficients(section, band.current_hz, s.peaks.q);
        section.ic1eq = 0.0;
        section.ic2eq = 0.0;
      }
      band.age_ms = 0.0;
      band.matched = true;
      band.releasing = false;
      band.target_depth = peak_depth(peaks[p].cut_db, s.persistence_ms, 0.0);
      served[free] = true;
      continue;
    }
    // No room: the quietest band that is neither matched nor releasing
    // fades fast, so a later analysis can place this peak.
    std::size_t quietest = 4;
    for (std::size_t b = 0; b < 4; ++b) {
      const ResonanceBand& band = s.bands[b];
      if (band.matched || band.releasing) continue;
      if (quietest == 4 || band.depth < s.bands[quietest].depth) quietest = b;
    }
    if (quietest < 4) s.bands[quietest].releasing = true;
  }
}

}  // namespace

// Decimates only as far as the analysis rate stays at 36 kHz or more, then picks the smallest
// power of two with bins no wider than 38 Hz. At 96 kHz this gives decimation 2, a rate of 48 kHz
// and n = 2048.
ResonanceLayout plan_resonance_layout(float sample_rate) {
  ResonanceLayout layout;
  layout.rate = sample_rate;
  const double rate = static_cast<double>(sample_rate);
  const double d = std::trunc(rate / 36000.0);
  layout.decimation = d >= 1.0 ? static_cast<std::uint64_t>(d) : 1;
  layout.analysis_rate = rate / static_cast<double>(layout.decimation);
  const auto least = static_cast<std::uint64_t>(std::ceil(layout.analysis_rate / 38.0));
  layout.n = 2;
  while (layout.n < least) layout.n *= 2;
  return layout;
}

dsp::StorageSize resonance_storage(const ResonanceLayout& layout) {
  const std::uint64_t n = layout.n;
  const std::uint64_t swaps = fft_size_record(n).swap_count;
  // Must agree with the buffer sizes in new_resonance_analyzer; change both together.
  const std::uint64_t bytes = sizeof(ResonanceSuppressor) + 2 * n * sizeof(std::array<float, 2>) +
                              3 * n * sizeof(float) + (n / 2 + 1) * sizeof(double) + (n / 2 + 2) * sizeof(double) +
                              2 * (n - 1) * sizeof(float) + swaps * sizeof(fft::SwapPair);
  // History, window, both transform buffers, spectrum, prefix sums and the
  // plan's cosines, sines and swaps.
  return {bytes, 9};
}

ResonanceAnalyzer new_resonance_analyzer(const ResonanceLayout& layout) {
  ResonanceAnalyzer a;
  a.layout = layout;
  const std::uint64_t n = layout.n;
  // The prefilter runs before decimation, so it is designed for the full rate while its cutoff
  // follows the analysis rate: 18.7 kHz for 96 kHz input.
  for (auto& channel : a.prefilter) channel = new_butterworth_72(0.39 * layout.analysis_rate, layout.rate);
  a.history.assign(2 * n, {0.0f, 0.0f});
  a.window = hann_window_values(n);
  a.re.assign(n, 0.0f);
  a.im.assign(n, 0.0f);
  a.spectrum.assign(n / 2 + 1, 0.0);
  a.prefix.assign(n / 2 + 2, 0.0);
  a.fft = fft::prepare_fft<float>(n);
  // The first analysis waits for a full window of input; later ones come every n / 4 frames.
  a.hop_countdown = n;
  return a;
}

// Clears signal state in place and keeps the window, FFT plan and filter coefficients, so the
// buffers are not allocated again.
void reset_resonance_analyzer(ResonanceAnalyzer& a) {
  for (auto& channel : a.prefilter) {
    for (filter::SvfFilter& section : channel.sections) {
      section.ic1eq = 0.0;
      section.ic2eq = 0.0;
    }
  }
  a.decimation_count = 0;
  std::fill(a.history.begin(), a.history.end(), std::array<float, 2>{0.0f, 0.0f});
  a.write_index = 0;
  std::fill(a.re.begin(), a.re.end(), 0.0f);
  std::fill(a.im.begin(), a.im.end(), 0.0f);
  std::fill(a.spectrum.begin(), a.spectrum.end(), 0.0);
  std::fill(a.prefix.begin(), a.prefix.end(), 0.0);
  a.cursor = {};
  a.phase = 0;
  a.copy_start = 0;
  a.copy_pos = 0;
  a.hop_countdown = a.layout.n;
}

// Takes one input frame and does at most one slice of analysis. Phase 0 is idle, 1 copies the
// windowed history, 2 runs the FFT; the result is fresh only on the frame that completes the
// transform.
ResonanceAnalysis analyze_resonance_frame(ResonanceAnalyzer& a, float left, float right,
                                          const ResonanceSettings& settings) {
  const std::uint64_t n = a.layout.n;
  const std::uint64_t mask = 2 * n - 1;
  if (a.layout.decimation > 1) {
    // The filters must see every frame, including those that decimation then discards.
    left = static_cast<float>(step_butterworth_low(a.prefilter[0], static_cast<double>(left)));
    right = static_cast<float>(step_butterworth_low(a.prefilter[1], static_cast<double>(right)));
    a.decimation_count += 1;
    if (a.decimation_count < a.layout.decimation) return {};
    a.decimation_count = 0;
  }
  a.history[a.write_index] = {left, right};
  a.write_index = (a.write_index + 1) & mask;
  a.hop_countdown -= 1;
  if (a.hop_countdown == 0) {
    a.hop_countdown = n / 4;
    a.phase = 1;
    // The window starts n entries behind the write position. The ring holds 2n, so frames arriving
    // during the copy land in the other half and leave the window intact.
    a.copy_start = (a.write_index + n) & mask;
    a.copy_pos = 0;
  }
  if (a.phase == 1) {
    const std::uint64_t end = std::min(a.copy_pos + kCopyChunk, n);
    for (std::uint64_t i = a.copy_pos; i < end; ++i) {
      const std::array<float, 2>& pair = a.history[(a.copy_start + i) & mask];
      // Left goes in as the real part and right as the imaginary part, so one transform serves
      // both channels.
      a.re[i] = pair[0] * a.window[i];
      a.im[i] = pair[1] * a.window[i];
    }
    const bool done = a.copy_pos + kCopyChunk >= n;
    a.copy_pos = end;
    if (done) {
      a.phase = 2;
      a.cursor = {};
    }
    return {};
  }
  if (a.phase != 2) return {};
  if (!advance_fft(a.fft, a.re, a.im, a.cursor, kFftBudget)) return {};
  a.phase = 0;
  // With a Hann window this scale makes a sine of amplitude 1, centred on a bin, read as power 1,
  // or 0 dB.
  const double scale = (2.0 / static_cast<double>(n)) * (2.0 / static_cast<double>(n));
  a.prefix[0] = 0.0;
  for (std::uint64_t k = 0; k <= n / 2; ++k) {
    // Bins k and n - k together separate the two real signals again; the mask maps k = 0 to
    // itself.
    const std::uint64_t m = (n - k) & (n - 1);
    const double rk = a.re[k], rm = a.re[m], ik = a.im[k], im = a.im[m];
    const double left_power = (rk + rm) * (rk + rm) + (ik - im) * (ik - im);
    const double right_power = (rk - rm) * (rk - rm) + (ik + im) * (ik + im);
    // Taking the louder channel keeps a resonance on one side from being diluted by the other.
    a.spectrum[k] = scale * std::max(left_power, right_power);
    a.prefix[k + 1] = a.prefix[k] + a.spectrum[k];
  }
  return {true, find_resonance_peaks(a.spectrum, a.prefix, settings, a.layout.analysis_rate / static_cast<double>(n))};
}

ResonanceSuppressor new_resonance_suppressor(const ResonanceLayout& layout, std::span<const double> values) {
  if (values.size() < kResonanceValues) base::panic("resonance suppressor with too few values");
  ResonanceSuppressor s;
  s.rate = layout.rate;
  s.analyzer = new_resonance_analyzer(layout);
  for (ResonanceBand& band : s.bands) band = empty_band(layout.rate);
  s.fast_release_coef = k_of(2.5, layout.rate);
  s.glide_coef = k_of(7.0, layout.rate);
  s.listen = new_one_pole_smoother(values[kDifference], 4.0, static_cast<double>(layout.rate));
  // NaN equals nothing, so the update below cannot take its early return and fills in all
  // settings.
  s.params.fill(std::numeric_limits<double>::quiet_NaN());
  update_resonance_suppressor(s, values);
  return s;
}

// Cheap to call often: equal values return at once, and the exponentials are computed only for a
// changed attack or release.
void update_resonance_suppressor(ResonanceSuppressor& s, std::span<const double> v) {
  if (v.size() < kResonanceValues) base::panic("resonance suppressor with too few values");
  bool same = true;
  for (std::size_t i = 0; i < kResonanceValues; ++i) same = same && s.params[i] == v[i];
  if (same) return;
  const double rate = static_cast<double>(s.rate);
  // The high limit comes first because the low limit depends on it. With high at 1000 Hz, a
  // requested low of 2000 Hz becomes about 944 Hz.
  s.peaks.high_hz = std::clamp(v[kHigh], 300.0, std::min(0.42 * rate, 12500.0));
  s.peaks.low_hz = std::clamp(v[kLow], 90.0, std::min(s.peaks.high_hz / 1.059463094359, 10000.0));
  s.peaks.prominence_db = v[kProminence];
  s.peaks.threshold_db = v[kThreshold];
  s.peaks.range_db = v[kRange];
  s.peaks.q = v[kQ];
  s.mix = v[kMix];
  s.persistence_ms = v[kPersistence];
  if (std::isfinite(v[kDifference])) s.listen.target = v[kDifference];
  if (changed(s.params[kAttack], v[kAttack])) s.attack_coef = k_of(v[kAttack], s.rate);
  if (changed(s.params[kRelease], v[kRelease])) s.release_coef = k_of(v[kRelease], s.rate);
  // Store last, as the comparisons above need the previous values.
  std::copy_n(v.begin(), kResonanceValues, s.params.begin());
}

// Drops all signal history and band assignments but keeps the settings; the listen blend jumps to
// its target instead of gliding.
void reset_resonance_suppressor(ResonanceSuppressor& s) {
  reset_resonance_analyzer(s.analyzer);
  for (ResonanceBand& band : s.bands) band = empty_band(s.rate);
  s.listen.current = s.listen.target;
  s.frame_counter = 0;
}

// Handles one frame. New peaks are taken before the bands run, so they count from this same frame.
std::pair<float, float> process_resonance_frame(ResonanceSuppressor& s, float left, float right) {
  const ResonanceAnalysis analysis = analyze_resonance_frame(s.analyzer, left, right, s.peaks);
  if (analysis.fresh) take_peaks(s, analysis.peaks);
  const std::uint64_t c = s.frame_counter;
  s.frame_counter = (s.frame_counter + 1) % 8;

  std::array<double, 2> y = {static_cast<double>(left), static_cast<double>(right)};
  for (ResonanceBand& band : s.bands) {
    double d = band.depth;
    const double t = band.target_depth;
    if (d == 0.0 && t == 0.0) continue;
    double k = d < t ? s.attack_coef : s.release_coef;
    // A band told to make room fades with the faster of the two releases, unless its depth is
    // rising.
    if (band.releasing && !(d < t)) k = std::max(s.release_coef, s.fast_release_coef);
    d = d + (t - d) * k;
    // The exponential fade is ended by hand. An exact zero lets the loop skip this band and lets
    // take_peaks clear its target.
    if (d < 1e-7 && t == 0.0) {
      band.depth = 0.0;
      for (filter::SvfFilter& section : band.sections) {
        section.ic1eq = 0.0;
        section.ic2eq = 0.0;
      }
      continue;
    }
    band.depth = d;
    band.current_hz += (band.target_hz - band.current_hz) * s.glide_coef;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      filter::SvfFilter& section = band.sections[ch];
      // Frequency glides every frame, but the costlier coefficients follow only every eighth.
      if (c == 0) filter::update_svf_coefficients(section, band.current_hz, s.peaks.q);
      const filter::SvfOutputs<double> out = filter::step_svf_flushed(section, y[ch]);
      // Subtracting the scaled band output leaves about 1 - d of the signal at the centre. The
      // bands run in series, each working on what the previous one left.
      y[ch] = y[ch] - section.k * out.band * d;
    }
  }

  // Step the smoother before the early return, so it keeps moving while the mix is 0.
  const double w = step_smoother(std::span<ParameterSmoother>(&s.listen, 1), 0);
  if (w == 0.0 && s.mix == 0.0) return {left, right};
  const std::array<double, 2> x = {static_cast<double>(left), static_cast<double>(right)};
  std::array<float, 2> out{};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    // For x = 1, y = 0.6 and mix 0.5, removed is 0.2 and kept 0.8; w fades the output from kept at
    // 0 to removed at 1.
    const double removed = (x[ch] - y[ch]) * s.mix;
    const double kept = x[ch] - removed;
    out[ch] = static_cast<float>(kept + (removed - kept) * w);
  }
  return {out[0], out[1]};
}

}  // namespace velloran::fx
