/*
 * Compares wavetable, spectrum and sample specs by the bit patterns of their floats instead of
 * with ==. A spec holding NaN can therefore equal its own copy, while 0.0 and -0.0 count as
 * different.
 */
#include "synth-core/synth/modular/patch/asset_bank_bits.hpp"

#include <algorithm>
#include <vector>

#include "base/float_bits.hpp"

namespace velloran::synth {
namespace {

// Passing both end iterators makes lists of different length unequal, where the three-iterator
// form would read past the shorter one.
bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](float x, float y) { return base::same_bits(x, y); });
}

bool same_partials(const std::vector<SpectralPartial>& a, const std::vector<SpectralPartial>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SpectralPartial& x, const SpectralPartial& y) {
    return base::same_bits(x.ratio, y.ratio) && base::same_bits(x.level, y.level) &&
           base::same_bits(x.phase, y.phase);
  });
}

}  // namespace

bool eq_wavetable_spec_bits(const WavetableSpec& a, const WavetableSpec& b) {
  return a.id == b.id && std::equal(a.frames.begin(), a.frames.end(), b.frames.begin(), b.frames.end(), same_floats);
}

bool eq_spectrum_spec_bits(const SpectrumSpec& a, const SpectrumSpec& b) {
  return a.id == b.id &&
         std::equal(a.frames.begin(), a.frames.end(), b.frames.begin(), b.frames.end(), same_partials);
}

// The PCM data is compared last, so a difference in any other field is found without walking the
// samples.
bool eq_sample_spec_bits(const SampleSpec& a, const SampleSpec& b) {
  return a.id == b.id && a.sample_rate == b.sample_rate && base::same_bits(a.root_frequency, b.root_frequency) &&
         a.channels == b.channels && a.edge == b.edge && a.reduction == b.reduction && same_floats(a.pcm, b.pcm);
}

}  // namespace velloran::synth
