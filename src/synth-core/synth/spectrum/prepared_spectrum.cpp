/*
 * Validates spectral frames, plans their memory and converts them into a form ready for
 * interpolation between neighbouring frames. Planning validates first and computes sizes with
 * overflow checks; building then follows the plan. At playback, a position from 0 to 1 selects two
 * adjacent frames and the fraction between them.
 */
#include "synth-core/synth/spectrum/prepared_spectrum.hpp"

#include <algorithm>
#include <cmath>

namespace velloran::synth {
namespace {

// Returns true when the product fits and out is exact.
bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace

base::Result<void, SpectrumFrameError> validate_spectrum_frames(
    std::span<const std::vector<SpectralPartial>> frames) {
  if (frames.empty() || frames.size() > kMaxSpectralFrames) {
    return base::unexpected(SpectrumFrameError::shape(SpectrumFrameError::kFrameCount));
  }
  // The first frame sets the partial count that the others must match; the check above ensures
  // that it exists.
  const std::size_t partials = frames.front().size();
  const bool equal = std::all_of(frames.begin(), frames.end(),
                                 [&](const auto& frame) { return frame.size() == partials; });
  if (partials == 0 || partials > kMaxSpectralPartials || !equal) {
    return base::unexpected(SpectrumFrameError::shape(SpectrumFrameError::kPartialCount));
  }
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::size_t k = 0; k < partials; ++k) {
      const SpectralPartial& p = frames[f][k];
      // A ratio of either zero passes; NaNs fail every comparison.
      const bool ratio_ok = p.ratio == 0.0f || (p.ratio > 0.0f && p.ratio <= 64.0f);
      if (!ratio_ok) return base::unexpected(SpectrumFrameError::invalid_value(SpectralField::Ratio, f, k));
      if (!(std::fabs(p.level) <= 4.0f)) {
        return base::unexpected(SpectrumFrameError::invalid_value(SpectralField::Level, f, k));
      }
      if (!(std::fabs(p.phase) <= 1.0f)) {
        return base::unexpected(SpectrumFrameError::invalid_value(SpectralField::Phase, f, k));
      }
    }
  }
  return {};
}

// Stores each partial with its phase step to the same partial in the next frame, so that
// interpolation needs no wrapping of its own.
std::vector<std::vector<PreparedPartial>> prepare_spectrum_frames(
    std::span<const std::vector<SpectralPartial>> frames, std::size_t partials) {
  const std::size_t count = frames.size();
  std::vector<std::vector<PreparedPartial>> out;
  out.reserve(count);
  for (std::size_t g = 0; g < count; ++g) {
    const std::vector<SpectralPartial>& here = frames[g];
    // The last frame is paired with itself, which makes its phase steps 0.
    const std::vector<SpectralPartial>& next = frames[std::min(g + 1, count - 1)];
    if (here.size() < partials || next.size() < partials) {
      base::panic("spectral frames hold the spectrum's partial count");
    }
    std::vector<PreparedPartial> prepared(partials);
    for (std::size_t k = 0; k < partials; ++k) {
      const SpectralPartial& cur = here[k];
      const double phase = cur.phase;
      const double next_phase = next[k].phase;
      // Drops whole turns and keeps the sign, leaving a phase between -1 and 1 in turns.
      const double phi = phase - std::trunc(phase);
      double d = (next_phase - std::trunc(next_phase)) - phi;
      // Two such phases differ by less than 2 turns, so one truncation and one correction give the
      // shortest way round. From 0.9 to 0.1 the difference is -0.8, which becomes a forward step
      // of 0.2.
      d = d - std::trunc(d);
      if (d >= 0.5) {
        d -= 1.0;
      } else if (d < -0.5) {
        d += 1.0;
      }
      double s = 0.0;
      double c = 0.0;
      ::sincos(phi * 6.283185307179586, &s, &c);
      const double level = cur.level;
      prepared[k] = {level * c, level * s, phi, d, cur.ratio, cur.level, cur.phase};
    }
    out.push_back(std::move(prepared));
  }
  return out;
}

base::Result<SpectrumPlan, SpectrumPlanError> plan_spectrum(const SpectrumSpec& spec) {
  if (!validate_spectrum_frames(spec.frames)) return base::unexpected(SpectrumPlanError::Invalid);
  SpectrumPlan plan;
  // The plan keeps a pointer to the spec, so the spec must outlive the plan and stay unchanged
  // until build_spectrum has run.
  plan.spec = &spec;
  plan.frame_count = spec.frames.size();
  plan.partial_count = spec.frames.front().size();
  std::uint64_t payload = 0;
  std::uint64_t table = 0;
  // Counts 48 bytes per partial plus one vector header per frame. For 100 partials and 4 frames
  // the payload is 4800 * 4 = 19200 bytes, and a product or sum that leaves 64 bits ends the plan.
  if (!checked_mul(48, plan.partial_count, plan.frame_payload_bytes) ||
      !checked_mul(plan.frame_payload_bytes, plan.frame_count, payload) ||
      !checked_mul(sizeof(std::vector<PreparedPartial>), plan.frame_count, table) || __builtin_add_overflow(payload, table, &plan.total_bytes)) {
    return base::unexpected(SpectrumPlanError::SizeOverflow);
  }
  plan.frame_table_bytes = table;
  // One allocation per frame and one for the outer vector, so 8 frames take 9.
  plan.allocations = plan.partial_count > 0 ? plan.frame_count + 1 : 1;
  return plan;
}

std::shared_ptr<const PreparedSpectrum> build_spectrum(const SpectrumPlan& plan) {
  auto spectrum = std::make_shared<PreparedSpectrum>();
  spectrum->id = plan.spec->id;
  spectrum->frames = prepare_spectrum_frames(plan.spec->frames, plan.partial_count);
  return spectrum;
}

// For specs known to be valid: a failed plan is not returned as an error but ends in expect.
std::shared_ptr<const PreparedSpectrum> prepare_spectrum(const SpectrumSpec& spec) {
  return build_spectrum(plan_spectrum(spec).expect("validated spectral construction shape"));
}

SpectrumFrameSelection select_spectrum_frame(const PreparedSpectrum& spectrum, double position) {
  const std::size_t count = spectrum.frames.size();
  if (count == 0) base::panic("a prepared spectrum holds at least one frame");
  // A non-finite position selects the first frame.
  const double p = std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0.0;
  const double s = p * static_cast<double>(count - 1);
  // s lies in 0..=count-1, so the conversion cannot saturate.
  const auto a = static_cast<std::size_t>(std::floor(s));
  const std::size_t b = std::min(a + 1, count - 1);
  // With 5 frames, position 0.6 gives s = 2.4: frames 2 and 3 at fraction 0.4. Position 1 gives
  // the last frame twice at fraction 0.
  return {spectrum.frames[a], spectrum.frames[b], s - static_cast<double>(a), a, b};
}

}  // namespace velloran::synth
