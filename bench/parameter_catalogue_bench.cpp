// find_parameter_slot on the longest parameter list (spectral_morph with 64
// partials, 907 entries) beside a linear search of the same list.

#include <benchmark/benchmark.h>

#include <vector>

#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace {

using namespace velloran::synth;

const NodeKind kShape = NodeKind::spectral_morph(64, 1, SpectralInterpolation::Polar);

// Every identity of the list, in list order, and one the list lacks.
std::vector<ParameterId> probes() {
  std::vector<ParameterId> ids;
  for (const ParameterDescriptor& d : list_node_parameters(kShape)) ids.push_back(d.identity);
  ids.push_back(FixedParameter::Cutoff);
  return ids;
}

void BM_FindParameterSlot(benchmark::State& state) {
  const auto ids = probes();
  for (auto _ : state) {
    for (const ParameterId id : ids) benchmark::DoNotOptimize(find_parameter_slot(kShape, id));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids.size()));
}
BENCHMARK(BM_FindParameterSlot);

void BM_LinearSearch(benchmark::State& state) {
  const auto ids = probes();
  for (auto _ : state) {
    for (const ParameterId id : ids) {
      const auto list = list_node_parameters(kShape);
      std::size_t slot = list.size();
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].identity == id) {
          slot = i;
          break;
        }
      }
      benchmark::DoNotOptimize(slot);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids.size()));
}
BENCHMARK(BM_LinearSearch);

}  // namespace

BENCHMARK_MAIN();
