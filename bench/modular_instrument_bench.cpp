// The modular instrument beside what it drives, at 48 kHz in 256-frame
// blocks, as multiples of real time (the "audio_seconds" rate):
// - 16 held voices of a factory preset through the instrument beside the
//   same Program's bare voice bank (the instrument should add at most 2 %);
// - a checked Program (a moment-law wavetable, 1 and 4 voices) through the
//   staged render with its per-frame checkpoints, beside the frame render of
//   the same voices without them (the staged render should cost at most 2x).

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "block_render.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/host/instrument/modular_instrument.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"

namespace {

using namespace velloran::synth;

using velloran::bench::kBlock;
using velloran::bench::kRate;
using velloran::bench::report_real_time;
using velloran::bench::run_blocks;

SharedProgram compile_or_skip(benchmark::State& state, const Patch& patch) {
  auto program = compile_patch(patch);
  if (!program) {
    state.SkipWithError(program.error().display().c_str());
    return nullptr;
  }
  return *program;
}

// The bank as the instrument builds it, without the instrument around it.
VoiceBank bare_bank(const SharedProgram& program, std::size_t voices, bool staged) {
  auto bank = build_voice_bank(program->voice.play_mode, voices, VoiceBankContext{voice_program(program), kRate, staged});
  if (!bank) velloran::base::panic("benchmark bank");
  return std::move(*bank);
}

void hold_notes(auto&& note_on, std::size_t voices) {
  for (std::size_t v = 0; v < voices; ++v) note_on(static_cast<std::uint8_t>(48 + v));
}

// Arg: 0 the bare bank, 1 the instrument.
void BM_SixteenVoices(benchmark::State& state) {
  const SharedProgram program = compile_or_skip(state, build_modular_warm_poly());
  if (!program) return;
  if (state.range(0) == 0) {
    VoiceBank bank = bare_bank(program, 16, false);
    hold_notes([&](std::uint8_t k) { note_on_voice_bank(bank, k, 0.0f, 0.8f); }, 16);
    run_blocks(state, [&](std::span<float> l, std::span<float> r) { render_voice_bank(bank, l, r); });
    return;
  }
  auto in = build_modular_instrument(program, 16, kRate);
  if (!in) velloran::base::panic("benchmark instrument");
  hold_notes([&](std::uint8_t k) { note_on_modular_instrument(*in, k, 0.0f, 0.8f); }, 16);
  run_blocks(state, [&](std::span<float> l, std::span<float> r) { render_modular_instrument(*in, l, r); });
}
BENCHMARK(BM_SixteenVoices)->Arg(0)->Arg(1);

Patch checked_patch() {
  Patch patch;
  patch.schema_version = 46;
  patch.name = "checked";
  patch.voice.envelope = AdsrConfig{5.0f, 100.0f, 0.7f, 200.0f};
  patch.voice.velocity_amount = 0.5f;
  patch.voice.gain = 1.0f;
  std::vector<float> frame(256);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const double x = 6.283185307179586 * static_cast<double>(i) / 256.0;
    frame[i] = static_cast<float>(0.5 * std::sin(x) + 0.25 * std::cos(3 * x));
  }
  patch.wavetables = {WavetableSpec{7, {frame}}};
  NodeSpec output;
  output.id = 1;
  output.kind = NodeKind::unit(NodeKindCode::Output);
  NodeSpec moment;
  moment.id = 2;
  moment.kind = NodeKind::wavetable(7);
  moment.phase_source_law = PhaseSourceLaw::Moment20;
  patch.nodes = {output, moment};
  patch.output = 1;
  for (std::uint8_t port : {0, 1}) {
    patch.cables.push_back(Cable{{2, 0}, {1, port}, MappingValue::binary32(1.0f), MappingValue::binary32(0.0f)});
  }
  return patch;
}

// Args: 0 the frame render without checkpoints, 1 the staged render; voices.
void BM_CheckedProgram(benchmark::State& state) {
  const SharedProgram program = compile_or_skip(state, checked_patch());
  if (!program) return;
  const auto voices = static_cast<std::size_t>(state.range(1));
  if (state.range(0) == 0) {
    VoiceBank bank = bare_bank(program, voices, true);
    hold_notes([&](std::uint8_t k) { note_on_voice_bank(bank, k, 0.0f, 0.8f); }, voices);
    StagedFrame frame;
    run_blocks(state, [&](std::span<float> l, std::span<float> r) {
      for (std::size_t i = 0; i < l.size(); ++i) {
        frame.left = 0.0f;
        frame.right = 0.0f;
        if (render_voice_bank_staged_frame(bank, frame)) velloran::base::panic("benchmark frame");
        l[i] += frame.left;
        r[i] += frame.right;
      }
    });
    return;
  }
  auto in = build_modular_instrument(program, voices, kRate);
  if (!in) velloran::base::panic("benchmark instrument");
  hold_notes([&](std::uint8_t k) { note_on_modular_instrument(*in, k, 0.0f, 0.8f); }, voices);
  run_blocks(state, [&](std::span<float> l, std::span<float> r) {
    if (render_modular_instrument(*in, l, r)) velloran::base::panic("benchmark block");
  });
}
BENCHMARK(BM_CheckedProgram)->ArgsProduct({{0, 1}, {1, 4}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
