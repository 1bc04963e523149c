/*
 * Fills a spec with fixed values and passes it to prepare_spectrum on each call, keeping nothing
 * between calls.
 */
#include "support/spectra.hpp"

namespace velloran::test {

std::shared_ptr<const synth::PreparedSpectrum> two_frame_spectrum() {
  synth::SpectrumSpec spec;
  spec.id = 1;
  spec.frames = {{{1.0f, 0.5f, 0.0f}, {2.0f, 0.25f, 0.1f}}, {{1.0f, 0.2f, 0.3f}, {3.0f, 0.4f, 0.0f}}};
  return synth::prepare_spectrum(spec);
}

}  // namespace velloran::test
