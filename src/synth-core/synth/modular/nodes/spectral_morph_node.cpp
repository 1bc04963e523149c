#include "synth-core/synth/modular/nodes/spectral_morph_node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "base/result.hpp"
#include "dsp-core/numeric/sine.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Four partials to a vector: at this width every level's comparisons give
// lane masks directly (AVX-512F alone would take its 8-lane masks apart
// lane by lane). The helpers that return vectors are always
// inlined, so no call ever passes one and the calling convention GCC warns
// about for them (which differs between the levels' clones) never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
constexpr std::size_t kLanes = 4;
using Lane = double __attribute__((vector_size(32)));
using LaneBits = long long __attribute__((vector_size(32)));

inline __attribute__((always_inline)) Lane load(const double* p) {
  Lane v;
  __builtin_memcpy(&v, p, sizeof(Lane));
  return v;
}
inline __attribute__((always_inline)) void store(double* p, const Lane& v) { __builtin_memcpy(p, &v, sizeof(Lane)); }
inline __attribute__((always_inline)) Lane select(const LaneBits& m, const Lane& x, const Lane& y) {
  return (Lane)(((LaneBits)x & m) | ((LaneBits)y & ~m));
}
inline __attribute__((always_inline)) bool any(const LaneBits& m) {
  long long r = 0;
  for (std::size_t j = 0; j < kLanes; ++j) r |= m[j];
  return r != 0;
}

// One sample's per-partial operands and results, partial-major; the
// partials past the count up to a whole vector hold zeros.
struct MorphWork {
  std::size_t partials = 0;
  std::size_t vectors = 0;
  double hz = 0.0;
  double sample_rate = 0.0;
  double pm = 0.0;
  bool increments_fresh = false;
  std::array<double, kMaxPartials> multiplier;
  std::array<double, kMaxPartials> level_multiplier;
  std::array<double, kMaxPartials> offset;
  std::array<double, kMaxPartials> phase;       // before the step
  std::array<double, kMaxPartials> new_phase;   // after it, where regular
  std::array<double, kMaxPartials> irregular;   // all ones where not
  std::array<double, kMaxPartials> argument;
  std::array<double, kMaxPartials> weight_a;    // polar: amplitude; cartesian: cosine weight
  std::array<double, kMaxPartials> weight_b;    // cartesian: sine weight
  std::array<double, kMaxPartials> sounding;    // all ones where the partial sounds
  bool any_irregular = false;
  bool all_sounding = false;
};

// The blend of the two frames at fraction u: the lower frame at 0, the
// upper at 1, u * upper + (1 - u) * lower between; polar phases along the
// step towards the upper frame.
template <bool kPolar>
inline __attribute__((always_inline)) void blend_body(SpectralMorphLanes& l, double u, std::size_t vectors) {
  const double w = 1.0 - u;
  for (std::size_t i = 0; i < vectors * kLanes; i += kLanes) {
    if (u == 0.0) {
      store(&l.ratio[i], load(&l.ratio_lower[i]));
      store(&l.a[i], load(&l.a_lower[i]));
      store(&l.b[i], load(&l.b_lower[i]));
    } else if (u == 1.0) {
      store(&l.ratio[i], load(&l.ratio_upper[i]));
      store(&l.a[i], load(&l.a_upper[i]));
      store(&l.b[i], load(&l.b_upper[i]));
    } else {
      store(&l.ratio[i], u * load(&l.ratio_upper[i]) + w * load(&l.ratio_lower[i]));
      store(&l.a[i], u * load(&l.a_upper[i]) + w * load(&l.a_lower[i]));
      if constexpr (kPolar) {
        store(&l.b[i], load(&l.b_lower[i]) + u * load(&l.delta[i]));
      } else {
        store(&l.b[i], u * load(&l.b_upper[i]) + w * load(&l.b_lower[i]));
      }
    }
  }
}

// The partials' ratios, increments (when their operands moved), phase
// steps, arguments and weights.
template <bool kPolar>
inline __attribute__((always_inline)) void partial_body(SpectralMorphLanes& l, MorphWork& w) {
  const std::size_t end = w.vectors * kLanes;
  bool ratios_kept = l.increments_known;
  for (std::size_t i = 0; i < end; i += kLanes) {
    const Lane r = load(&w.multiplier[i]) * load(&l.ratio[i]);
    const LaneBits kept = (LaneBits)r == (LaneBits)load(&l.scaled_ratio[i]);
    ratios_kept = ratios_kept && !any(~kept);
    store(&l.scaled_ratio[i], r);
  }
  if (!(ratios_kept && w.increments_fresh)) {
    for (std::size_t i = 0; i < end; i += kLanes) {
      const Lane increment = w.hz * load(&l.scaled_ratio[i]) / w.sample_rate;
      // 1 up to 0.4 cycles per sample, 0 from 0.45, a smoothstep between
      // (whose division runs only where a lane needs it).
      const Lane f = (Lane)((LaneBits)increment & 0x7fffffffffffffffLL);
      const LaneBits low = (LaneBits)(f <= 0.4);
      const LaneBits below = (LaneBits)(f < 0.45);
      const Lane zero = {};
      const Lane one = zero + 1.0;
      Lane fade = select(low, one, zero);
      if (any(below & ~low)) {
        const Lane x = (0.45 - f) / 0.05;
        const Lane smooth = x * x * (3.0 - 2.0 * x);
        fade = select(low, one, select(below, smooth, zero));
      }
      store(&l.increment[i], increment);
      store(&l.fade[i], fade);
    }
    l.increments_known = true;
  }
  LaneBits irregular_any = {};
  LaneBits silent_any = {};
  for (std::size_t i = 0; i < end; i += kLanes) {
    const Lane p = load(&w.phase[i]);
    const Lane x = p + load(&l.increment[i]);
    // The wrap of a step: kept in [0, 1), once from [1, 2) or (-1, 0); the
    // rest (never a held note's) is left to the scalar remainder.
    const LaneBits kept = (LaneBits)(x >= 0.0) & (LaneBits)(x < 1.0);
    const LaneBits down = (LaneBits)(x >= 1.0) & (LaneBits)(x < 2.0);
    const LaneBits up = (LaneBits)(x > -1.0) & (LaneBits)(x < 0.0);
    const LaneBits irregular = ~(kept | down | up);
    store(&w.new_phase[i], select(down, x - 1.0, select(up, x + 1.0, x)));
    store(&w.irregular[i], (Lane)irregular);
    irregular_any |= irregular;
    const Lane r = load(&l.scaled_ratio[i]);
    const Lane lm = load(&w.level_multiplier[i]);
    const LaneBits fades = (LaneBits)(load(&l.fade[i]) != 0.0);
    LaneBits sounds;
    if constexpr (kPolar) {
      const Lane amplitude = load(&l.a[i]) * lm;
      store(&w.argument[i], w.pm * r + ((p + load(&l.b[i])) + load(&w.offset[i])) * kTwoPi);
      store(&w.weight_a[i], amplitude);
      sounds = fades & (LaneBits)(amplitude != 0.0);
    } else {
      const Lane sw = load(&l.a[i]) * lm;
      const Lane cw = load(&l.b[i]) * lm;
      store(&w.argument[i], w.pm * r + (p + load(&w.offset[i])) * kTwoPi);
      store(&w.weight_a[i], cw);
      store(&w.weight_b[i], sw);
      sounds = fades & ~((LaneBits)(sw == 0.0) & (LaneBits)(cw == 0.0));
    }
    store(&w.sounding[i], (Lane)sounds);
    // Only the partials below the count decide whether all sound.
    const LaneBits index = LaneBits{0, 1, 2, 3} + static_cast<long long>(i);
    silent_any |= (LaneBits)(index < static_cast<long long>(w.partials)) & ~sounds;
  }
  w.any_irregular = any(irregular_any);
  w.all_sounding = !any(silent_any);
}

using BlendKernel = void (*)(SpectralMorphLanes&, double, std::size_t);
using PartialKernel = void (*)(SpectralMorphLanes&, MorphWork&);

void blend_polar_sse2(SpectralMorphLanes& l, double u, std::size_t v) { blend_body<true>(l, u, v); }
void blend_cartesian_sse2(SpectralMorphLanes& l, double u, std::size_t v) { blend_body<false>(l, u, v); }
void partials_polar_sse2(SpectralMorphLanes& l, MorphWork& w) { partial_body<true>(l, w); }
void partials_cartesian_sse2(SpectralMorphLanes& l, MorphWork& w) { partial_body<false>(l, w); }
__attribute__((target("avx2"))) void blend_polar_avx2(SpectralMorphLanes& l, double u, std::size_t v) {
  blend_body<true>(l, u, v);
}
__attribute__((target("avx2"))) void blend_cartesian_avx2(SpectralMorphLanes& l, double u, std::size_t v) {
  blend_body<false>(l, u, v);
}
__attribute__((target("avx2"))) void partials_polar_avx2(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<true>(l, w);
}
__attribute__((target("avx2"))) void partials_cartesian_avx2(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<false>(l, w);
}
__attribute__((target("avx512f"))) void blend_polar_avx512(SpectralMorphLanes& l, double u, std::size_t v) {
  blend_body<true>(l, u, v);
}
__attribute__((target("avx512f"))) void blend_cartesian_avx512(SpectralMorphLanes& l, double u, std::size_t v) {
  blend_body<false>(l, u, v);
}
__attribute__((target("avx512f"))) void partials_polar_avx512(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<true>(l, w);
}
__attribute__((target("avx512f"))) void partials_cartesian_avx512(SpectralMorphLanes& l, MorphWork& w) {
  partial_body<false>(l, w);
}

// AVX gains nothing over SSE2 for the lane masks, so it shares its body.
BlendKernel blend_kernel(dsp::KernelLevel level, bool polar) {
  switch (level) {
    case dsp::KernelLevel::Avx512f: return polar ? blend_polar_avx512 : blend_cartesian_avx512;
    case dsp::KernelLevel::Avx2: return polar ? blend_polar_avx2 : blend_cartesian_avx2;
    case dsp::KernelLevel::Avx:
    case dsp::KernelLevel::Sse2: break;
  }
  return polar ? blend_polar_sse2 : blend_cartesian_sse2;
}

PartialKernel partial_kernel(dsp::KernelLevel level, bool polar) {
  switch (level) {
    case dsp::KernelLevel::Avx512f: return polar ? partials_polar_avx512 : partials_cartesian_avx512;
    case dsp::KernelLevel::Avx2: return polar ? partials_polar_avx2 : partials_cartesian_avx2;
    case dsp::KernelLevel::Avx:
    case dsp::KernelLevel::Sse2: break;
  }
  return polar ? partials_polar_sse2 : partials_cartesian_sse2;
}

// The two frames as doubles, zero past the spectrum's partials.
void widen_frames(SpectralMorphLanes& l, const PreparedSpectrum& spectrum, const SpectrumFrameSelection& frames,
                  SpectralInterpolation interpolation) {
  const bool polar = interpolation == SpectralInterpolation::Polar;
  const std::size_t count = std::min({frames.lower.size(), frames.upper.size(), kMaxPartials});
  for (std::size_t k = 0; k < kMaxPartials; ++k) {
    const bool here = k < count;
    const PreparedPartial lo = here ? frames.lower[k] : PreparedPartial{};
    const PreparedPartial hi = here ? frames.upper[k] : PreparedPartial{};
    l.ratio_lower[k] = lo.ratio;
    l.ratio_upper[k] = hi.ratio;
    l.a_lower[k] = polar ? static_cast<double>(lo.level) : lo.y;
    l.a_upper[k] = polar ? static_cast<double>(hi.level) : hi.y;
    l.b_lower[k] = polar ? static_cast<double>(lo.phase) : lo.x;
    l.b_upper[k] = polar ? static_cast<double>(hi.phase) : hi.x;
    l.delta[k] = polar ? lo.delta : 0.0;
  }
  l.frames_known = true;
  l.frames_of = &spectrum;
  l.frames_interpolation = interpolation;
  l.lower_frame = frames.lower_frame;
  l.upper_frame = frames.upper_frame;
}

// The blended frame at scan position `scan`, selected and blended afresh
// only when the position's bits (or the spectrum) changed.
void update_blend(SpectralMorphState& state, double scan, std::size_t vectors) {
  SpectralMorphLanes& l = state.lanes;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(scan);
  const bool same_frames = l.frames_known && l.frames_of == state.spectrum.get() &&
                           l.frames_interpolation == state.interpolation;
  if (same_frames && l.blend_known && l.scan_bits == bits) return;
  const SpectrumFrameSelection frames = select_spectrum_frame(*state.spectrum, scan);
  if (!same_frames || l.lower_frame != frames.lower_frame || l.upper_frame != frames.upper_frame) {
    widen_frames(l, *state.spectrum, frames, state.interpolation);
  }
  blend_kernel(state.level, state.interpolation == SpectralInterpolation::Polar)(l, frames.fraction, vectors);
  l.blend_known = true;
  l.scan_bits = bits;
}

}  // namespace

SpectralMorphState new_spectral_morph(std::size_t partials, bool uses_envelopes, std::span<const float> controls,
                                      std::shared_ptr<const PreparedSpectrum> spectrum,
                                      SpectralInterpolation interpolation, float sample_rate) {
  if (controls.size() < kSpectralMorphGlobalControls) base::panic("spectral morph node needs 11 controls");
  if (!spectrum) base::panic("spectral morph node without its spectrum");
  SpectralMorphState state;
  state.bank = new_partial_bank(partials, uses_envelopes, controls.subspan(kSpectralMorphGlobalControls), sample_rate);
  state.start_phase = controls[5];
  state.spectrum = std::move(spectrum);
  state.interpolation = interpolation;
  return state;
}

float process_spectral_morph(SpectralMorphState& state, std::span<const float> inputs,
                             std::span<const float> controls, bool controls_changed, double sample_rate) {
  return process_spectral_morph(state, inputs, controls, controls_changed ? ~std::uint64_t{0} : 0, sample_rate);
}

float process_spectral_morph(SpectralMorphState& state, std::span<const float> inputs,
                             std::span<const float> controls, std::uint64_t timing_may_move, double sample_rate) {
  if (controls.size() < kSpectralMorphGlobalControls || inputs.size() < kSpectralMorphInputs) {
    base::panic("spectral morph node needs 11 controls and 6 inputs");
  }
  const double t = std::clamp(static_cast<double>(controls[7]) + static_cast<double>(controls[8]) * inputs[5], 0.0, 1.0);
  const double scan = static_cast<double>(controls[10]) * t + static_cast<double>(controls[9]) * (1.0 - t);
  const std::size_t per_partial = (controls.size() - kSpectralMorphGlobalControls) / kPartialControls;
  const std::size_t frame_partials = state.spectrum->frames.empty() ? 0 : state.spectrum->frames.front().size();
  const std::size_t n = std::min(per_partial, state.bank.count);
  if (frame_partials < n || n > kMaxPartials) base::panic("compiled spectral bank matches partial controls");
  const bool polar = state.interpolation == SpectralInterpolation::Polar;
  MorphWork w;
  w.partials = n;
  w.vectors = (n + kLanes - 1) / kLanes;
  update_blend(state, scan, w.vectors);
  SpectralMorphLanes& l = state.lanes;

  if (state.restart_pending) {
    state.restart_pending = false;
    for (std::size_t k = 0; k < n; ++k) {
      const double m = controls[kSpectralMorphGlobalControls + kPartialControls * k];
      state.bank.partials[k].phase = wrap_unit_phase(m * l.ratio[k] * state.start_phase);
    }
  }

  const float frequency = resolve_oscillator_frequency(state.frequency, inputs.first(3), controls.first(3));
  w.hz = frequency;
  w.sample_rate = sample_rate;
  w.pm = static_cast<double>(controls[4]) * static_cast<double>(inputs[3]);
  const std::uint64_t hz_bits = std::bit_cast<std::uint64_t>(w.hz);
  const std::uint64_t rate_bits = std::bit_cast<std::uint64_t>(sample_rate);
  w.increments_fresh = l.hz_bits == hz_bits && l.rate_bits == rate_bits;
  l.hz_bits = hz_bits;
  l.rate_bits = rate_bits;
  for (std::size_t k = 0; k < w.vectors * kLanes; ++k) {
    if (k < n) {
      const float* partial = controls.data() + kSpectralMorphGlobalControls + kPartialControls * k;
      w.multiplier[k] = partial[0];
      w.level_multiplier[k] = partial[1];
      w.offset[k] = partial[2];
      w.phase[k] = state.bank.partials[k].phase;
    } else {
      w.multiplier[k] = 0.0;
      w.level_multiplier[k] = 0.0;
      w.offset[k] = 0.0;
      w.phase[k] = 0.0;
    }
  }
  partial_kernel(state.level, polar)(l, w);

  // Phases and envelopes are every partial's state, sounding or not.
  std::array<double, kMaxPartials> envelope;
  for (std::size_t k = 0; k < n; ++k) {
    double phase = w.new_phase[k];
    if (w.any_irregular && std::bit_cast<std::uint64_t>(w.irregular[k]) != 0) {
      phase = w.phase[k];
      advance_wrapped_phase(phase, l.increment[k]);
    }
    state.bank.partials[k].phase = phase;
    const auto partial = controls.subspan(kSpectralMorphGlobalControls + kPartialControls * k, kPartialControls);
    envelope[k] = step_partial_envelope_inline(state.bank, k, partial, ((timing_may_move >> k) & 1u) != 0, inputs[4]);
  }

  // The sounding partials' arguments go through one batched sine (and
  // cosine); the sum then runs in partial order as one sequential sum.
  const double* argument = w.argument.data();
  const double* weight_a = w.weight_a.data();
  const double* weight_b = w.weight_b.data();
  const double* fade = l.fade.data();
  const double* weight = envelope.data();
  std::size_t sounding = n;
  std::array<double, kMaxPartials> c_argument;
  std::array<double, kMaxPartials> c_weight_a;
  std::array<double, kMaxPartials> c_weight_b;
  std::array<double, kMaxPartials> c_fade;
  std::array<double, kMaxPartials> c_envelope;
  if (!w.all_sounding) {
    sounding = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (std::bit_cast<std::uint64_t>(w.sounding[k]) == 0) continue;
      c_argument[sounding] = w.argument[k];
      c_weight_a[sounding] = w.weight_a[k];
      c_weight_b[sounding] = w.weight_b[k];
      c_fade[sounding] = l.fade[k];
      c_envelope[sounding] = envelope[k];
      ++sounding;
    }
    argument = c_argument.data();
    weight_a = c_weight_a.data();
    weight_b = c_weight_b.data();
    fade = c_fade.data();
    weight = c_envelope.data();
  }
  std::array<double, kMaxPartials> sine;
  double sum = 0.0;
  if (polar) {
    dsp::sine_batch(argument, sine.data(), sounding);
    for (std::size_t j = 0; j < sounding; ++j) sum += weight[j] * (sine[j] * weight_a[j] * fade[j]);
  } else {
    std::array<double, kMaxPartials> cosine;
    dsp::sine_cosine_batch(argument, sine.data(), cosine.data(), sounding);
    for (std::size_t j = 0; j < sounding; ++j) {
      sum += weight[j] * ((weight_a[j] * cosine[j] + weight_b[j] * sine[j]) * fade[j]);
    }
  }
  return static_cast<float>(static_cast<double>(controls[3]) * sum);
}

}  // namespace velloran::synth
