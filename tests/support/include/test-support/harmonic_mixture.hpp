#pragma once

// Hand-made wavetable mixtures for the phase-mixture tests and benchmarks:
// levels of few harmonics (so their harmonic data is clean), every frame a
// sum of given harmonics band-limited to its level, prepared and bound to
// 48 kHz x 32 like a real bank; and stand-alone harmonic components built
// from amplitude pairs with magnitude bounds of their Taylor coefficients.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/periodic/derivative_table.hpp"
#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_components.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"

namespace velloran::test {

// A component owning its harmonic data.
struct OwnedHarmonicComponent {
  std::vector<dsp::HarmonicPair> pairs;
  std::vector<dsp::DerivativeEntry> series;
  synth::HarmonicComponent component;

  explicit OwnedHarmonicComponent(std::vector<dsp::HarmonicPair> p) : pairs(std::move(p)) {
    series = dsp::build_taylor_derivative_table(pairs.size(), dsp::two_pi_enclosure());
    component.harmonics = pairs;
    component.series = series;
    // |f^(i) / i!| <= sum over k of 2 |a_k + i b_k| (2 pi k)^i / i!.
    for (std::size_t i = 0; i < 25; ++i) {
      long double bound = 0.0L;
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        long double term = 2.0L * std::hypot(static_cast<long double>(pairs[k].a), pairs[k].b);
        const long double w = 2.0L * 3.14159265358979323846L * static_cast<long double>(k + 1);
        for (std::size_t j = 1; j <= i; ++j) term = term * w / static_cast<long double>(j);
        bound += term;
      }
      component.bounds[i] = static_cast<double>(bound * 1.001L);
    }
    // |e^(i 2 pi u) - e^(i 2 pi v)| in the sum of both parts: at most 4 pi |u - v|.
    component.cell_values = {4.0 * 3.1416, 4.0 * 3.1416};
  }
  OwnedHarmonicComponent(const OwnedHarmonicComponent&) = delete;
  OwnedHarmonicComponent& operator=(const OwnedHarmonicComponent&) = delete;
};

// 2 (a cos 2 pi k x - b sin 2 pi k x).
struct Harmonic {
  std::uint64_t k = 1;
  double a = 0.0;
  double b = 0.0;
};
using FrameShape = std::vector<Harmonic>;

// Levels of the given harmonic counts, richest first, each holding every
// frame; none when the mixture cannot be prepared.
inline std::shared_ptr<const synth::ReconstructionStorage> harmonic_storage(const std::vector<std::uint64_t>& counts,
                                                                            const std::vector<FrameShape>& frames) {
  auto storage = std::make_shared<synth::ReconstructionStorage>();
  storage->level_list = dsp::ExactArray<synth::ReconstructionLevel>(counts.size());
  for (std::size_t l = 0; l < counts.size(); ++l) {
    const std::size_t t = 32 * (counts[l] + 1);
    synth::ReconstructionLevel& level = storage->level_list[l];
    level.harmonic_count = counts[l];
    level.frames = dsp::ExactArray<synth::ReconstructionFrameTable>(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
      std::vector<double> samples(t, 0.0);
      for (std::size_t i = 0; i < t; ++i) {
        for (const Harmonic& h : frames[f]) {
          if (h.k > counts[l]) continue;
          const double x = 6.283185307179586 * static_cast<double>(h.k * i) / static_cast<double>(t);
          samples[i] += 2.0 * (h.a * std::cos(x) - h.b * std::sin(x));
        }
      }
      const std::vector<synth::SpanPolynomial> cells = dsp::build_periodic_entry_table(t, samples);
      level.frames[f].cells = dsp::ExactArray<synth::SpanPolynomial>(t);
      std::copy(cells.begin(), cells.end(), level.frames[f].cells.begin());
    }
  }
  return storage;
}

// The storage prepared and bound; its components are those the prepared
// mixture carries, one per level and frame, level after level.
struct HarmonicMixture {
  std::shared_ptr<const synth::ReconstructionStorage> storage;
  synth::WavetableMixturePlan plan;
  // A copy of the mixture's components, for a source entry a test may spoil.
  std::vector<synth::HarmonicComponent> components;

  // The harmonic pairs of level l, frame f, as the mixture holds them.
  std::span<const dsp::HarmonicPair> pairs(std::size_t l, std::size_t f) const {
    const synth::MixtureComponentTable& table = *plan.mixture->components;
    return table.components[table.level_starts[l] + f].harmonics;
  }
};

inline std::optional<HarmonicMixture> prepare_harmonic_mixture(const std::vector<std::uint64_t>& counts,
                                                               const std::vector<FrameShape>& frames) {
  HarmonicMixture m;
  m.storage = harmonic_storage(counts, frames);
  auto mixture = synth::prepare_wavetable_mixture(m.storage);
  if (!mixture) return std::nullopt;
  auto geometry = synth::bind_mixture_rate(*mixture, 48000.0 * 32);
  if (!geometry) return std::nullopt;
  auto plan = synth::plan_wavetable_mixture(*geometry, std::nullopt);
  if (!plan || !(*plan).mixture->components) return std::nullopt;
  m.plan = std::move(*plan);
  m.components = m.plan.mixture->components->components;
  return m;
}

}  // namespace velloran::test
