// The voice bank: 1, 16 and 64 sounding voices of 6-, 32- and 128-node
// programs in 256-frame blocks at 48 kHz, reported as multiples of real time
// (the "audio_seconds" rate). Beside them the three dense modulation kernels
// on one plan of twelve consecutive targets, and one voice's binary64 epochs
// beside its binary32 loop.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "block_render.hpp"
#include "dsp-core/cpu/cpu_features.hpp"
#include "synth-core/synth/modular/nodes/modulation/effective_overlay.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"

namespace {

using namespace velloran::synth;

using velloran::bench::kBlock;
using velloran::bench::kRate;
using velloran::bench::report_real_time;
using velloran::bench::run_blocks;

// A program of `count` nodes: chains of LFO -> oscillator -> filter mixed
// into one VCA shaped by an envelope, then the output.
struct BenchProgram {
  std::vector<CompiledNode> nodes;
  std::vector<std::uint32_t> order;
  // Nothing in this benchmark fills it, so view() hands over an empty list of unit delays.
  std::vector<std::uint32_t> delays;
  TuningTable tuning;
  // Running total of outputs over the nodes added so far, which is also the output_base the next
  // node gets.
  std::size_t signals = 0;
  // The largest port count of a single node, not a sum.
  std::size_t inputs = 0;

  // Appends a node with its catalogue defaults and returns its index, the handle connect() takes.
  // Insertion order doubles as evaluation order.
  std::uint32_t add(NodeKind kind) {
    CompiledNode n;
    // Identities count from 1 while indices count from 0: the node at index 0 has identity 1.
    n.identity = static_cast<std::uint32_t>(nodes.size() + 1);
    n.seed_identity = n.identity;
    n.kind = kind;
    std::vector<float> controls;
    for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
    n.controls.values = controls;
    for (const PortDescriptor& p : list_input_ports(kind)) {
      // Each port starts without cables but with its descriptor's fallback, so an input that is
      // never connected still has a defined source.
      n.ports.push_back(InputPort{{}, static_cast<std::uint8_t>(p.fallback), p.fallback_input});
    }
    // Outputs are packed end to end: after a node with base 0 and two outputs, the next one starts
    // at 2.
    n.output_base = signals;
    n.output_count = list_output_ports(kind).size();
    signals += n.output_count;
    inputs = std::max(inputs, n.ports.size());
    // The port count above has to be read before this move empties n.
    nodes.push_back(std::move(n));
    const auto index = static_cast<std::uint32_t>(nodes.size() - 1);
    order.push_back(index);
    return index;
  }
  // Taps only the first output of `from`. Cables accumulate, so several sources can feed one port;
  // both nodes must already be added.
  void connect(std::uint32_t from, std::uint32_t to, std::size_t port, float scale) {
    nodes[to].ports[port].cables.push_back(
        {MappingValue::binary32(scale), MappingValue::binary32(0.0f), nodes[from].output_base});
  }
};

std::shared_ptr<BenchProgram> make_program(std::size_t count) {
  auto p = std::make_shared<BenchProgram>();
  // Key 69 gives 440 Hz and key 57 gives 220 Hz. Subtracting the double 69.0 keeps keys below 69
  // from wrapping around in unsigned arithmetic.
  for (std::size_t k = 0; k < kTuningKeys; ++k) p->tuning.frequencies_hz[k] = 440.0 * std::exp2((k - 69.0) / 12.0);
  p->tuning.equal_temperament = true;
  const auto env = p->add(NodeKind::unit(NodeKindCode::Envelope));
  const auto mixer = p->add(NodeKind::unit(NodeKindCode::Mixer));
  // Four nodes are fixed (envelope, mixer, VCA, output), so a count below 4 would wrap here. A
  // count of 32 gives 28 / 3 = 9 chains, 29 nodes with the first two, and the loop below adds one
  // Constant to reach 30. A count of 6 gives no chain and two Constants.
  const std::size_t chains = (count - 4) / 3;
  for (std::size_t c = 0; c < chains; ++c) {
    const auto lfo = p->add(NodeKind::lfo(LfoShape::Sine));
    const auto osc = p->add(NodeKind::oscillator(c % 2 ? Waveform::Pulse : Waveform::Saw));
    const auto filter = p->add(NodeKind::filter(FilterMode::Lowpass));
    p->connect(lfo, osc, 0, 0.01f);
    p->connect(osc, filter, 0, 1.0f);
    // Chains take the four mixer ports in turn: with nine chains, port 0 gets chains 0, 4 and 8
    // and the other ports two each.
    p->connect(filter, mixer, c % 4, 0.25f);
  }
  while (p->nodes.size() < count - 2) p->add(NodeKind::unit(NodeKindCode::Constant));
  const auto vca = p->add(NodeKind::unit(NodeKindCode::Vca));
  // Must stay the last node added, because view() takes the last index as the output node.
  const auto out = p->add(NodeKind::unit(NodeKindCode::Output));
  p->connect(mixer, vca, 0, 1.0f);
  p->connect(env, vca, 1, 1.0f);
  p->connect(vca, out, 0, 1.0f);
  return p;
}

// Call it only on a finished program: the signal, input and node counts are read here once.
VoiceProgram view(const std::shared_ptr<BenchProgram>& p) {
  VoiceProgram v;
  v.owner = p;
  v.nodes = p->nodes;
  v.evaluation_order = p->order;
  v.unit_delays = p->delays;
  v.output_node = static_cast<std::uint32_t>(p->nodes.size() - 1);
  v.signal_count = p->signals;
  v.input_count = p->inputs;
  v.voice.envelope = AdsrConfig{5.0f, 150.0f, 0.8f, 250.0f};
  v.voice.gain = 0.5f;
  v.voice.velocity_amount = 0.5f;
  // Points into the BenchProgram, which therefore has to outlive the view.
  v.tuning = &p->tuning;
  return v;
}

// Args: voices sounding, nodes per program.
void BM_VoiceBankBlock(benchmark::State& state) {
  const auto voices = static_cast<std::size_t>(state.range(0));
  const auto program = make_program(static_cast<std::size_t>(state.range(1)));
  VoiceBank bank = *build_voice_bank(PlayMode::polyphonic(), voices, VoiceBankContext{view(program), kRate});
  // One distinct key per voice, started before timing and never released; 64 voices use keys 36 to
  // 99.
  for (std::size_t v = 0; v < voices; ++v) note_on_voice_bank(bank, static_cast<std::uint8_t>(36 + v), 0.0f, 0.8f);
  run_blocks(state, [&](std::span<float> l, std::span<float> r) { render_voice_bank(bank, l, r); });
}
BENCHMARK(BM_VoiceBankBlock)->ArgsProduct({{1, 16, 64}, {6, 32, 128}});

// Arg: kernel variant (0 portable, 1 four lanes, 2 eight lanes) on one plan
// of twelve band-level targets of a filter bank.
void BM_DenseModulationKernel(benchmark::State& state) {
  const auto variant = static_cast<std::uint8_t>(state.range(0));
  // Indexed by the kernel variant, so the order must match the argument's numbering.
  const velloran::dsp::KernelLevel needs[] = {velloran::dsp::KernelLevel::Sse2, velloran::dsp::KernelLevel::Avx2,
                                              velloran::dsp::KernelLevel::Avx512f};
  // Checked before the variant is forced below, since running instructions the processor lacks
  // would end the whole process.
  if (!velloran::dsp::cpu_supports(needs[variant])) {
    state.SkipWithError("this processor lacks the kernel's instructions");
    return;
  }
  const NodeKind kind = NodeKind::unit(NodeKindCode::FilterBank);
  ModulationPlan plan;
  DenseTargetRun run;
  // Twelve targets from 8 to 19 share six expressions: targets 8 and 14 both use expression 0.
  run.first = 8;
  for (std::uint64_t i = 0; i < 12; ++i) run.expression_indices.push_back(i % 6);
  plan.runs.push_back(run);
  for (std::uint64_t e = 0; e < 6; ++e) plan.expressions.push_back(ModulationTerm{MappingValue::binary32(0.5f), MappingValue::binary32(0.0f), e});
  const auto descriptors = list_node_parameters(kind);
  ControlOverlay overlay = *new_control_overlay(plan, descriptors, plan_modulation_storage(plan, false), kRate);
  // Replaces the overlay's own setting, so that each run measures the requested kernel.
  overlay.kernel_level = variant;
  std::vector<float> controls;
  for (const ParameterDescriptor& d : descriptors) controls.push_back(d.default_value);
  // One signal for each of the six expressions; they stay constant, so every iteration gets the
  // same input.
  std::vector<float> signals{0.1f, -0.2f, 0.3f, 0.0f, 0.5f, -0.6f};
  for (auto _ : state) {
    // Both calls are inside the timed loop, so the result is the cost of the pair and not of the
    // kernel alone.
    apply_pending_control_writes(overlay, controls, plan);
    apply_modulation_offsets(overlay, controls, plan, signals);
    benchmark::DoNotOptimize(controls.data());
  }
}
BENCHMARK(BM_DenseModulationKernel)->Arg(0)->Arg(1)->Arg(2);

// One voice of a program of Arg(1) nodes, block by block through the
// binary32 loop (Arg(0) = 0) or one binary64 epoch per sample (Arg(0) = 1),
// as multiples of real time.
void BM_WideEpochBesideBinary32(benchmark::State& state) {
  const bool wide = state.range(0) == 1;
  const auto program = make_program(static_cast<std::size_t>(state.range(1)));
  VoiceProgram p = view(program);
  // The flag is set on this copy of the view before the voice is built from it; the node graph is
  // the same for both paths.
  p.wide = wide;
  ModularVoice voice = new_modular_voice(p, 0, kRate, kRate);
  start_pool_modular_voice(voice, 48, 0.0f, 0.8f);
  run_blocks(state, [&](std::span<float> l, std::span<float> r) { render_modular_voice_block(voice, l, r); });
}
// The first argument varies fastest, so the binary32 and binary64 runs of one program size follow
// each other and are easy to compare.
BENCHMARK(BM_WideEpochBesideBinary32)->ArgsProduct({{0, 1}, {6, 32, 128}});

}  // namespace

BENCHMARK_MAIN();
