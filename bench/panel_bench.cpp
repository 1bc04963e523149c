// Cost of one panel completion candidate with 1 and 4 mixture components,
// the derivative-anchor route beside the plain route, and of the panel
// preflight tables. "budget_share" is the time of one call over the 48 kHz
// sample period (1.0 = the whole period); the path has no budget of its own,
// an output sample runs it for many panels.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/periodic/derivative_table.hpp"
#include "synth-core/synth/phase_reconstruction/integration/mixture/completion/candidates/panel_candidates.hpp"
#include "synth-core/synth/phase_reconstruction/integration/panels/sub_interval_context.hpp"
#include "synth-core/synth/phase_reconstruction/integration/taylor/projection/rows/panel_preflight.hpp"

namespace {

using namespace velloran::synth;
namespace dsp = velloran::dsp;

// Google Benchmark divides the counter by the measured seconds and then inverts it, so the result
// is the time of one iteration multiplied by 48000. A call that takes 100 us gives 4.8, nearly
// five sample periods.
void add_budget_share(benchmark::State& state) {
  state.counters["budget_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Keeps the harmonic pairs and derivative table together with the HarmonicComponent filled from
// them. The table is sized by the number of pairs, so the two must be built from the same set.
struct Component {
  std::vector<dsp::HarmonicPair> pairs;
  std::vector<dsp::DerivativeEntry> series;
  HarmonicComponent component;
  explicit Component(std::vector<dsp::HarmonicPair> p) : pairs(std::move(p)) {
    series = dsp::build_taylor_derivative_table(pairs.size(), dsp::two_pi_enclosure());
    component.harmonics = pairs;
    component.series = series;
    // bounds[i] sums 2*|pair|*(2*pi*(k+1))^i / i! over the harmonics, an upper bound on the i-th
    // Taylor coefficient of the series. The pair {0, 0.25} at k = 1 starts at 0.5 and contributes
    // 0.5 * 6.2832 * 2 = 6.2832 for i = 1. The constant 6.2832 lies just above 2*pi.
    for (std::size_t i = 0; i < 25; ++i) {
      double bound = 0.0;
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        double term = 2.0 * std::hypot(pairs[k].a, pairs[k].b);
        for (std::size_t j = 1; j <= i; ++j) term = term * 6.2832 * double(k + 1) / double(j);
        bound += term;
      }
      // The extra 0.1 % outweighs the rounding of the plain double sums above, so the value stays
      // an upper bound.
      component.bounds[i] = bound * 1.001;
    }
    component.cell_values = {12.57, 12.57};
  }
};

// Inputs shared by both benchmarks. partition stores the address of the member shared, so a Setup
// must stay where it was constructed. Moving it would leave that pointer aimed at the old object.
struct Setup {
  std::array<ChannelCoefficients20, 4> coefficients{};
  std::array<ChannelProductTable, 4> tables;
  SharedProjectionTable shared;
  PartitionContext partition;
  std::vector<std::unique_ptr<Component>> owned;
  std::vector<const HarmonicComponent*> components;
  std::unique_ptr<SubIntervalContext> context;
  std::vector<PanelComponentRecord> records;
  PanelRadii radii{};
  MomentTolerances tolerances{};
  CompletionCache cache;

  // The order matters: the context is prepared from the finished partition, and each record needs
  // that context and its first local series. count may be at most 4, because sets has four entries
  // and is indexed without a check.
  Setup(std::size_t count, double begin, double end) {
    coefficients[0][0] = {0.1, 0.1};
    coefficients[0][1] = {0.02, 0.02};
    coefficients[1][0] = {0.8, 0.8};
    coefficients[2][0] = {1.0, 1.0};
    // Channel 0 is linear, matching its two coefficients 0.1 and 0.02. The other channels have
    // degree 0 and use their first coefficient alone.
    const std::array<std::uint64_t, 4> degrees{1, 0, 0, 0};
    for (std::size_t t = 0; t < 4; ++t) {
      partition.head.channels[t] = full_channel_view(coefficients[t], tables[t], degrees[t]);
    }
    partition.shared_table = &shared;
    const std::vector<std::vector<dsp::HarmonicPair>> sets{
        {{0.5, 0.0}, {0.0, 0.25}, {0.125, 0.0}, {0.0, 0.0625}},
        {{0.0, 0.5}, {0.25, 0.0}},
        {{0.25, 0.25}, {0.125, 0.0}, {0.0, 0.0625}},
        {{-0.5, 0.125}}};
    for (std::size_t j = 0; j < count; ++j) {
      // Each Component has its own heap allocation, so the pointers in components stay valid when
      // owned grows.
      owned.push_back(std::make_unique<Component>(sets[j]));
      components.push_back(&owned.back()->component);
    }
    MomentVector factors;
    factors.fill({0.125, 0.125});
    // std::get throws if the preparation returned another alternative, so a refused setup never
    // reaches the timed loop.
    context = std::make_unique<SubIntervalContext>(
        std::get<SubIntervalContext>(prepare_panel_context(partition, 11, factors, begin, end)));
    for (const HarmonicComponent* c : components) {
      const std::array<AffineSeriesFactor, 1> weight{AffineSeriesFactor{{0, 0}, {0.25, 0.25}, 0}};
      records.push_back(std::get<PanelComponentRecord>(
          prepare_panel_component(partition, *context, *c, weight, {}, context->local_series[0])));
      // radii starts at zero and adds up the eight radii of each record, so with four components
      // radii[k] is the sum of four values.
      for (std::size_t k = 0; k < 8; ++k) radii[k] += records.back().radii[k];
    }
    tolerances.fill(1e-6);
    new_completion_cache(partition, cache);
  }
};

void BM_complete_panel_candidate(benchmark::State& state) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const bool anchored = state.range(1) != 0;
  Setup s(count, 0.0, 1.0);
  PhaseMixtureWork work;
  for (auto _ : state) {
    // Set again before each call, so that a change the previous call made to the flag cannot
    // switch the route being timed.
    s.cache.valid = anchored;
    const PanelCompletion got = complete_panel_candidate(s.partition, s.context.get(), s.records, s.components,
                                                         s.radii, s.tolerances, s.cache, work);
    benchmark::DoNotOptimize(got);
    // A panel that ends in any other kind did not do the work being measured, so its time must not
    // be reported as a completion.
    if (got.kind != PanelCompletion::Kind::Completed) state.SkipWithError("panel not completed");
    // Clears the work totals, so each call starts from the same state whatever the iteration
    // count.
    work = PhaseMixtureWork{};
  }
  state.SetLabel(anchored ? "anchor route" : "plain route");
  add_budget_share(state);
}
BENCHMARK(BM_complete_panel_candidate)
    ->ArgNames({"components", "anchored"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({4, 1})
    ->Args({4, 0});

// The span chooses the route: 0 to 1 is the case labelled as the shared table, 0 to 0.5 the one
// labelled as its own table. The slot lives outside the loop and is reused by each call.
void BM_prepare_panel_preflight(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  Setup s(1, 0.0, whole ? 1.0 : 0.5);
  PanelPreflightSlot slot;
  for (auto _ : state) {
    const auto got = prepare_panel_preflight(*s.context, slot);
    benchmark::DoNotOptimize(got);
  }
  state.SetLabel(whole ? "shared table" : "own table");
  add_budget_share(state);
}
BENCHMARK(BM_prepare_panel_preflight)->ArgName("whole_span")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
