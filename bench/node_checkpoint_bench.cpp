// The per-node checkpoint copy of a voice's nodes (controls, smoothers and
// runtime state) beside a plain copy of the same bytes, for a patch-sized
// list of nodes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

namespace {

using namespace velloran::synth;

// Starts a node with each control at its catalogue default. `kind` must have a binary32 step,
// because the result of binary32_step_kind is dereferenced without a check.
NodeRuntime build(NodeKind kind, std::uint32_t seed) {
  CompiledNode compiled;
  compiled.kind = kind;
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  compiled.controls.values = controls;
  const ControlStorageShape shape{false, 0, controls.size()};
  return construct_node_state(compiled, controls, shape, seed, 48000.0f, *binary32_step_kind(compiled));
}

// The running seed gives each node its own: voice(1) uses seeds 1 to 8, voice(100) uses 100 to
// 107. Kinds and order stay the same, so two voices match node for node as source and twin of a
// copy.
std::vector<NodeRuntime> voice(std::uint32_t seed) {
  const NodeKind kinds[] = {NodeKind::oscillator(Waveform::Saw), NodeKind::oscillator(Waveform::Pulse),
                            NodeKind::ladder_filter(LadderMode::Lowpass), NodeKind::filter(FilterMode::Bandpass),
                            NodeKind::unit(NodeKindCode::Envelope), NodeKind::lfo(LfoShape::Sine),
                            NodeKind::unit(NodeKindCode::Noise), NodeKind::unit(NodeKindCode::Vca)};
  std::vector<NodeRuntime> nodes;
  for (const NodeKind& kind : kinds) nodes.push_back(build(kind, seed++));
  return nodes;
}

// The bytes a checkpoint moves: every runtime record and its control arrays.
std::size_t checkpoint_bytes(const std::vector<NodeRuntime>& nodes) {
  std::size_t bytes = 0;
  for (const NodeRuntime& n : nodes) {
    bytes += sizeof(NodeStepState) + n.controls.controls.size() * sizeof(float) +
             n.controls.smoother_count() * sizeof(SmootherF32) + 16;
  }
  return bytes;
}

void BM_NodeCheckpointCopy(benchmark::State& state) {
  const std::vector<NodeRuntime> source = voice(1);
  std::vector<NodeRuntime> twin = voice(100);
  for (auto _ : state) {
    // Both lists were built before the loop, so construction is not timed.
    copy_checkpoint_nodes(twin, source);
    // Makes the compiler treat the copied memory as observed, so the copy cannot be dropped as a
    // dead store.
    benchmark::ClobberMemory();
  }
  // Both benchmarks multiply the same per-voice byte count by the iterations, which makes their
  // bytes-per-second figures directly comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * checkpoint_bytes(source)));
}
BENCHMARK(BM_NodeCheckpointCopy);

void BM_PlainCopyOfTheCheckpointBytes(benchmark::State& state) {
  // This voice is built just to be measured and is gone after the statement; what gets copied
  // below is a flat buffer of equal size.
  const std::size_t bytes = checkpoint_bytes(voice(1));
  const std::vector<unsigned char> source(bytes, 7);
  std::vector<unsigned char> twin(bytes);
  for (auto _ : state) {
    std::memcpy(twin.data(), source.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PlainCopyOfTheCheckpointBytes);

}  // namespace

BENCHMARK_MAIN();
