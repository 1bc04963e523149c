// Cost of one certified phase-mixture integration (one output sample: 32
// sub-intervals of eight moments) along an affine phase, which the affine
// carrier may take whole, and along a curved phase, which the panel
// partition refines, with a mixture read as 1 and as 4 components.
// "realtime_multiple" is the 48 kHz sample period over the time of one call
// (above 1: faster than real time); the certified path has no CPU budget.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/periodic/derivative_table.hpp"
#include "synth-core/synth/phase_reconstruction/integration/mixture/integrator/phase_mixture_integrator.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"

namespace {

using namespace velloran::synth;
namespace dsp = velloran::dsp;

struct OwnedComponent {
  std::vector<dsp::HarmonicPair> pairs;
  std::vector<dsp::DerivativeEntry> series;
  HarmonicComponent component;
  explicit OwnedComponent(std::vector<dsp::HarmonicPair> p) : pairs(std::move(p)) {
    series = dsp::build_taylor_derivative_table(pairs.size(), dsp::two_pi_enclosure());
    component.harmonics = pairs;
    component.series = series;
    // Sum over k of 2 |a_k + i b_k| (2 pi k)^i / i!, with a margin.
    for (std::size_t i = 0; i < 25; ++i) {
      double bound = 0.0;
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        double term = 2.0 * std::hypot(pairs[k].a, pairs[k].b);
        for (std::size_t j = 1; j <= i; ++j) term = term * 6.2832 * double(k + 1) / double(j);
        bound += term;
      }
      component.bounds[i] = bound * 1.001;
    }
    component.cell_values = {12.57, 12.57};
  }
};

// Two frames (a sine; two harmonics) on levels of 3 and 1 harmonics.
struct Mixture {
  WavetableMixturePlan plan;
  std::vector<std::unique_ptr<OwnedComponent>> owned;
  std::vector<HarmonicComponent> components;
  PhaseMixtureSourceEntry entry;

  Mixture() {
    const std::vector<std::uint64_t> counts{3, 1};
    const std::vector<std::vector<std::array<double, 3>>> frames{{{1, 0.0, -0.5}}, {{1, 0.1, -0.3}, {2, 0.2, 0.05}}};
    auto storage = std::make_shared<ReconstructionStorage>();
    storage->level_list = dsp::ExactArray<ReconstructionLevel>(counts.size());
    for (std::size_t l = 0; l < counts.size(); ++l) {
      const std::size_t t = 32 * (counts[l] + 1);
      ReconstructionLevel& level = storage->level_list[l];
      level.harmonic_count = counts[l];
      level.frames = dsp::ExactArray<ReconstructionFrameTable>(frames.size());
      for (std::size_t f = 0; f < frames.size(); ++f) {
        std::vector<double> samples(t, 0.0);
        for (std::size_t i = 0; i < t; ++i) {
          for (const auto& [k, a, b] : frames[f]) {
            if (k > static_cast<double>(counts[l])) continue;
            const double x = 6.283185307179586 * k * static_cast<double>(i) / static_cast<double>(t);
            samples[i] += 2.0 * (a * std::cos(x) - b * std::sin(x));
          }
        }
        const auto cells = dsp::build_periodic_entry_table(t, samples);
        level.frames[f].cells = dsp::ExactArray<SpanPolynomial>(t);
        std::copy(cells.begin(), cells.end(), level.frames[f].cells.begin());
      }
    }
    std::shared_ptr<const ReconstructionStorage> shared = storage;
    auto mixture = prepare_wavetable_mixture(shared);
    auto geometry = bind_mixture_rate(*mixture, 48000.0 * 32);
    plan = std::move(*plan_wavetable_mixture(*geometry, std::nullopt));
    for (const LevelFrameRecords& level : *collect_level_frame_records(shared->levels())) {
      for (const FrameRecord& frame : level.frames) {
        owned.push_back(std::make_unique<OwnedComponent>(frame.coefficients));
        components.push_back(owned.back()->component);
      }
    }
    entry = {&plan, components, frames.size()};
  }

  // A frequency inside the crossfade of levels 0 and 1: two levels read.
  double crossfade_frequency() const { return plan.bands[0].start + 0.5 * plan.bands[0].width; }
};

Mixture& mixture() {
  static Mixture m;
  return m;
}

NodeChannels5 nodes(bool affine, double position, double frequency) {
  NodeChannels5 t;
  const double slope = 0.25;
  t.linear_phase = affine ? 1 : 0;
  t.phase_slope = slope;
  for (std::size_t r = 0; r < 20; ++r) {
    const double o = static_cast<double>(r) - 9.0;
    t.values[5 * r + 0] = 0.1 + slope * o + (affine ? 0.0 : 0.01 * o * o);
    t.values[5 * r + 2] = 0.8;
    t.values[5 * r + 3] = position;
    t.values[5 * r + 4] = frequency;
  }
  return t;
}

void integrate(benchmark::State& state, bool affine, bool four) {
  Mixture& m = mixture();
  const double frequency = four ? m.crossfade_frequency() : 440.0;
  const double position = four ? 0.4 : 0.0;
  const NodeChannels5 trajectory = nodes(affine, position, frequency);
  SourceRequest request;
  request.limits = {1e-6, 0.25, 200000, 200000, 16, 24};
  const std::array<PhaseMixtureSourceEntry, 1> source{m.entry};
  const auto classification =
      classify_mixture(m.plan, true, true, {position, position}, {frequency, frequency}, {frequency, frequency},
                       position, frequency);
  PhaseMixtureWork work;
  bool ok = true;
  for (auto _ : state) {
    const PartitionOutcome r = integrate_phase_mixture(request, trajectory, source, work);
    ok = ok && r.has_value();
    benchmark::DoNotOptimize(r);
  }
  if (!ok) state.SkipWithError("the integration failed");
  state.counters["components"] = classification ? classification->count : 0;
  state.counters["candidate_panels"] = work.candidate_panels;
  state.counters["affine_admitted"] = work.affine_admitted_intervals;
  state.counters["realtime_multiple"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0, benchmark::Counter::kIsRate);
}

void BM_PhaseMixtureAffineOneComponent(benchmark::State& s) { integrate(s, true, false); }
void BM_PhaseMixtureAffineFourComponents(benchmark::State& s) { integrate(s, true, true); }
void BM_PhaseMixtureCurvedOneComponent(benchmark::State& s) { integrate(s, false, false); }
void BM_PhaseMixtureCurvedFourComponents(benchmark::State& s) { integrate(s, false, true); }

BENCHMARK(BM_PhaseMixtureAffineOneComponent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureAffineFourComponents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureCurvedOneComponent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureCurvedFourComponents)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
