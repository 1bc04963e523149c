// Cost of one certified phase-mixture integration (one output sample: 32
// sub-intervals of eight moments) along an affine phase, which the affine
// carrier may take whole, and along a curved phase, which the panel
// partition refines, with a mixture read as 1 and as 4 components.
// "realtime_multiple" is the 48 kHz sample period over the time of one call
// (above 1: faster than real time); the certified path has no CPU budget.
// The "Shared" lines hand the integration an instrument's kernel tables
// (built once) beside the per-call path that builds its own every sample.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth-core/synth/phase_reconstruction/integration/mixture/integrator/phase_mixture_integrator.hpp"
#include "synth-core/synth/phase_reconstruction/integration/moment_kernel_tables.hpp"
#include "synth-core/synth/phase_reconstruction/integration/reader/affine_reader.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"
#include "test-support/harmonic_mixture.hpp"

namespace {

using namespace velloran::synth;
namespace dsp = velloran::dsp;

// Two frames (a sine; two harmonics) on levels of 3 and 1 harmonics.
struct Mixture {
  velloran::test::HarmonicMixture data;
  PhaseMixtureSourceEntry entry;

  Mixture() : data(std::move(*velloran::test::prepare_harmonic_mixture(
                  {3, 1}, {{{1, 0.0, -0.5}}, {{1, 0.1, -0.3}, {2, 0.2, 0.05}}}))) {
    entry.plan = &data.plan;
    entry.components = data.components;
  }

  // A frequency inside the crossfade of levels 0 and 1: two levels read.
  double crossfade_frequency() const { return data.plan.bands[0].start + 0.5 * data.plan.bands[0].width; }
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

// Built once, as an instrument builds them (filling again is a no-op).
const MomentKernelTables& kernel_tables() {
  static const MomentKernelTables tables;
  fill_moment_kernel_tables(tables);
  return tables;
}

// At the 1e-6 tolerance the affine carrier refuses this mixture and the
// sample takes the partition like a curved one; a loose tolerance is what
// the carrier admits, so the admitted cases time that route.
void integrate(benchmark::State& state, bool affine, bool four, bool shared = false, double tolerance = 1e-6) {
  Mixture& m = mixture();
  const double frequency = four ? m.crossfade_frequency() : 440.0;
  const double position = four ? 0.4 : 0.0;
  const NodeChannels5 trajectory = nodes(affine, position, frequency);
  SourceRequest request;
  request.limits = {tolerance, 0.25, 200000, 200000, 16, 24};
  PhaseMixtureSourceEntry entry = m.entry;
  if (shared) entry.kernel_tables = &kernel_tables();
  const std::array<PhaseMixtureSourceEntry, 1> source{entry};
  const auto classification =
      classify_mixture(m.data.plan, true, true, {position, position}, {frequency, frequency}, {frequency, frequency},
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
  const auto admitted = work.affine_admitted_intervals + work.reader_affine_admitted_intervals;
  state.counters["carrier_admitted"] = admitted;
  if (affine) state.SetLabel(admitted > 0 ? "affine carrier admitted" : "affine carrier refused: partition route");
  if (affine && tolerance > 1e-6 && admitted == 0) state.SkipWithError("the affine carrier did not admit the sample");
  state.counters["realtime_multiple"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0, benchmark::Counter::kIsRate);
}

void BM_PhaseMixtureAffineOneComponent(benchmark::State& s) { integrate(s, true, false); }
void BM_PhaseMixtureAffineFourComponents(benchmark::State& s) { integrate(s, true, true); }
void BM_PhaseMixtureCurvedOneComponent(benchmark::State& s) { integrate(s, false, false); }
void BM_PhaseMixtureCurvedFourComponents(benchmark::State& s) { integrate(s, false, true); }
void BM_PhaseMixtureAffineOneComponentShared(benchmark::State& s) { integrate(s, true, false, true); }
void BM_PhaseMixtureAffineFourComponentsShared(benchmark::State& s) { integrate(s, true, true, true); }
void BM_PhaseMixtureAffineAdmittedOneComponent(benchmark::State& s) { integrate(s, true, false, false, 1.0); }
void BM_PhaseMixtureAffineAdmittedFourComponents(benchmark::State& s) { integrate(s, true, true, false, 1.0); }
void BM_PhaseMixtureAffineAdmittedOneComponentShared(benchmark::State& s) { integrate(s, true, false, true, 1.0); }
void BM_PhaseMixtureCurvedOneComponentShared(benchmark::State& s) { integrate(s, false, false, true); }
void BM_PhaseMixtureCurvedFourComponentsShared(benchmark::State& s) { integrate(s, false, true, true); }

// What the per-call path spends on its own tables when a sample needs both.
void BM_MomentKernelTablesBuild(benchmark::State& state) {
  for (auto _ : state) {
    const MomentKernelTables tables;
    fill_moment_kernel_tables(tables);
    benchmark::DoNotOptimize(&tables);
  }
}

BENCHMARK(BM_PhaseMixtureAffineOneComponent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureAffineFourComponents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureCurvedOneComponent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureCurvedFourComponents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureAffineOneComponentShared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureAffineFourComponentsShared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureCurvedOneComponentShared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureAffineAdmittedOneComponent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureAffineAdmittedFourComponents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureAffineAdmittedOneComponentShared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseMixtureCurvedFourComponentsShared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MomentKernelTablesBuild)->Unit(benchmark::kMicrosecond);

// The affine cell reader alone over one sample's 32 sub-intervals, both
// frames of the 3-harmonic level: as a certified run (cell by cell, fast form
// first) and sub-interval by sub-interval with the tree blocks, the route an
// uncertifiable run takes (forced here with copies the mixture plan does not
// hold). Side by side, the two times are the routes' cost ratio.
void read_cells(benchmark::State& state, bool run) {
  Mixture& m = mixture();
  const HarmonicComponent& first = mixture_component(*m.data.plan.mixture, 0, 0);
  const HarmonicComponent& second = mixture_component(*m.data.plan.mixture, 0, 1);
  const HarmonicComponent first_copy = first;
  const HarmonicComponent second_copy = second;
  const std::array<CarrierComponent, 2> components{
      CarrierComponent{run ? &first : &first_copy, {0.48, 0.48}},
      CarrierComponent{run ? &second : &second_copy, {0.32, 0.32}}};
  AffineCarrierContext context;
  context.plan = &m.data.plan;
  context.limits.tolerance = 1e-6;
  // The argument is the table cells (of 128) each sub-interval sweeps.
  const AffineCarrierData carrier{{0.1, 0.1}, static_cast<double>(state.range(0)) * 0.25, 0.8};
  PhaseMixtureWork work;
  bool ok = true;
  for (auto _ : state) {
    const CarrierOutcome o = integrate_affine_reader_cells(0.0, context, carrier, components, 0, 32, work);
    ok = ok && o.kind == CarrierOutcomeKind::Admitted;
    benchmark::DoNotOptimize(o);
  }
  if (!ok) state.SkipWithError("the reader did not admit the sample");
  // Per call: 1 when the run was certified; the tree blocks the reading took.
  state.counters["certified"] =
      benchmark::Counter(static_cast<double>(work.affine_admitted_intervals) / 32.0, benchmark::Counter::kAvgIterations);
  state.counters["tree_blocks"] =
      benchmark::Counter(static_cast<double>(work.reader_moment_blocks), benchmark::Counter::kAvgIterations);
  state.counters["realtime_multiple"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0, benchmark::Counter::kIsRate);
}

void BM_AffineReaderCertifiedRun(benchmark::State& s) { read_cells(s, true); }
void BM_AffineReaderSingleSubIntervals(benchmark::State& s) { read_cells(s, false); }

BENCHMARK(BM_AffineReaderCertifiedRun)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AffineReaderSingleSubIntervals)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
