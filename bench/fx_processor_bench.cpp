// Cost of one effect kind per stereo frame at 48 kHz: a document of input
// -> kind -> output run through process_effect_frame (one frame per
// iteration, so "Time" is nanoseconds per frame), beside the 20.8 us a
// frame lasts. "budget" is the share of one core, printed as a time:
// budget=20m means 0.02 (2 %, 0.42 us per frame), the most a kind may take.
// The mixer row is the graph's own cost.

#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "fx-core/loudness/true_peak_reconstruction.hpp"
#include "fx-core/octave/pitch_detector.hpp"

namespace {

using namespace velloran;

fx::EffectRuntime runtime_of_document(const std::string& json) {
  auto document = fx::parse_effect_document(json);
  if (!document) base::panic(document.error().display());
  auto compiled = fx::compile_effect_graph(*document, 48000.0f);
  if (!compiled) base::panic(compiled.error().display());
  return fx::instantiate_effect_runtime(std::move(*compiled));
}

// Input -> kind -> output.
std::string single_kind_document(const std::string& kind) {
  return fmt::format(
      R"({{"schema_version":18,"nodes":[{{"id":0,"kind":"input"}},)"
      R"({{"id":1,"kind":{},"inputs":[{{"source":0,"gain":1}}]}}],"output":1}})",
      kind);
}

void run_document(benchmark::State& state, const std::string& json) {
  fx::EffectRuntime runtime = runtime_of_document(json);
  // Noise-like music stand-in, computed beforehand so that only the graph is timed.
  std::vector<float> input(4096);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto t = static_cast<float>(i);
    input[i] = 0.4f * std::sin(0.031f * t) + 0.2f * std::sin(0.57f * t + 0.3f * std::sin(0.002f * t));
  }
  std::size_t n = 0;
  for (auto _ : state) {
    const float x = input[n++ & 4095];
    benchmark::DoNotOptimize(fx::process_effect_frame(runtime, {x, -0.5f * x}));
  }
  state.counters["budget"] = benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run_kind(benchmark::State& state, const std::string& kind) { run_document(state, single_kind_document(kind)); }

#define KIND_BENCH(name, json)                                        \
  void BM_##name(benchmark::State& state) { run_kind(state, json); } \
  BENCHMARK(BM_##name)

KIND_BENCH(Mixer, R"("mixer")");

KIND_BENCH(DeEsser, R"("de_esser")");
KIND_BENCH(TransientShaper, R"("transient_shaper")");
KIND_BENCH(StereoTremolo, R"("stereo_tremolo")");
KIND_BENCH(AutoPan, R"("auto_pan")");
KIND_BENCH(DynamicEqualizer, R"("dynamic_equalizer")");
KIND_BENCH(ExpanderLong, R"({"expander":{"lookahead":"long"}})");
// Its budget is 5 %: 128 transform steps a frame.
KIND_BENCH(ResonanceSuppressor, R"("resonance_suppressor")");
KIND_BENCH(HarmonicTremolo, R"("harmonic_tremolo")");
KIND_BENCH(EnvelopeFilter, R"("envelope_filter")");
KIND_BENCH(Saturation, R"("saturation")");
// Its budget is 5 %: six oversampled band steps a frame.
KIND_BENCH(HarmonicDrive, R"("harmonic_drive")");
KIND_BENCH(PatternDelay, R"("pattern_delay")");
KIND_BENCH(StereoChorus, R"("stereo_chorus")");
KIND_BENCH(OctaveSynth, R"("octave_synth")");
// Its budget is 5 %: fed at its ceiling, the exact 8-phase sums run.
// The 4 dB trim lifts the stand-in's peaks past the -1 dBTP ceiling.
KIND_BENCH(TruePeakLimiterAtCeiling, R"("true_peak_limiter","parameters":{"input_trim_db":4})");

// The octave synth's pitch tracker alone, per input frame.
void BM_DetectPitch(benchmark::State& state) {
  fx::PitchDetector detector = fx::new_pitch_detector(48000.0f);
  std::size_t n = 0;
  for (auto _ : state) {
    const double x = 0.5 * std::sin(0.0144 * static_cast<double>(n++));
    benchmark::DoNotOptimize(fx::detect_pitch(detector, x, -x, 350.0));
  }
  state.counters["budget"] = benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DetectPitch);

// One reconstructor push per frame; range(0) 1 forces the exact phase sums
// (ceiling below every peak), 0 leaves the cheap bound to clear the frame.
void BM_PushTruePeakFrame(benchmark::State& state) {
  fx::TruePeakReconstructor reconstructor = fx::new_true_peak_reconstructor();
  const float ceiling = state.range(0) != 0 ? 1e-3f : 4.0f;
  std::size_t n = 0;
  for (auto _ : state) {
    const auto x = static_cast<float>(0.5 * std::sin(0.031 * static_cast<double>(n)));
    const std::uint64_t position = n++ & 127;
    benchmark::DoNotOptimize(
        fx::push_true_peak_frame(reconstructor, {x, -x, 0.25f * x, -0.25f * x}, 128 - position, ceiling));
  }
  state.counters["budget"] = benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PushTruePeakFrame)->Arg(0)->Arg(1);
KIND_BENCH(StereoWidth, R"("stereo_width")");
KIND_BENCH(StereoWidthBassMono, R"("stereo_width","parameters":{"image_bass_hz":120,"side_shelf_db":3})");
KIND_BENCH(SoftClipper, R"({"soft_clipper":{"mode":"tanh"}})");
KIND_BENCH(Chorus, R"("chorus")");
KIND_BENCH(Phaser12, R"({"phaser":{"stages":12}})");
KIND_BENCH(StereoDelay, R"("stereo_delay")");
KIND_BENCH(Flanger, R"("flanger")");
KIND_BENCH(RoomReverb, R"("room_reverb")");
KIND_BENCH(AcousticRoom, R"("acoustic_room")");
KIND_BENCH(StereoDetune, R"("stereo_detune")");
KIND_BENCH(RotarySpeaker, R"("rotary_speaker")");
KIND_BENCH(StereoPhaser, R"("stereo_phaser")");
KIND_BENCH(Echo, R"({"echo":{"maximum_delay_ms":1000}})");
KIND_BENCH(EchoPingPongFiltered, R"({"echo":{"maximum_delay_ms":1000}},"parameters":{"ping_pong":1,"stereo_offset_ms":5,"low_cut_hz":200,"high_cut_hz":8000,"width":1.5})");
KIND_BENCH(Reverb, R"("reverb")");
KIND_BENCH(LinkedBusDynamics, R"("linked_bus_dynamics","parameters":{"compressor_enabled":1})");
KIND_BENCH(Compressor, R"("compressor")");
// Unlinked, with the key filters, RMS blend, hold and program release on:
// the three computers and both filter stages run every frame.
KIND_BENCH(CompressorUnlinkedFiltered, R"("compressor","parameters":{"stereo_link":0.5,"low_cut_hz":120,"high_cut_hz":8000,"rms_blend":0.5,"hold_ms":20,"program_release":0.5,"mix":0.7})");

KIND_BENCH(MultibandCompressor, R"("multiband_compressor")");
KIND_BENCH(MultibandCompressorSoloUnlinked, R"("multiband_compressor","parameters":{"stereo_link":0.5,"listen_band":2,"mix":0.6})");

// A mastering-style chain; its budget is 8 %.
void BM_EchoReverbCompressorBusChain(benchmark::State& state) {
  run_document(
      state,
      R"({"schema_version":18,"nodes":[{"id":0,"kind":"input"},)"
      R"({"id":1,"kind":{"echo":{"maximum_delay_ms":1000}},"inputs":[{"source":0,"gain":1}]},)"
      R"({"id":2,"kind":"reverb","inputs":[{"source":1,"gain":1}]},)"
      R"({"id":3,"kind":"compressor","inputs":[{"source":2,"gain":1}]},)"
      R"({"id":4,"kind":"linked_bus_dynamics","parameters":{"compressor_enabled":1},)"
      R"("inputs":[{"source":3,"gain":1}]}],"output":4})");
}
BENCHMARK(BM_EchoReverbCompressorBusChain);

// One node of every kind in series, at default settings; "realtime" is
// seconds of stereo audio per second of work.
void BM_EveryKindChain(benchmark::State& state) {
  const char* kinds[] = {R"("gain")", R"("mixer")", R"({"equalizer":{"mode":"peak"}})",
                         R"({"echo":{"maximum_delay_ms":800}})", R"("reverb")", R"("stereo_width")",
                         R"("linked_bus_dynamics")", R"("compressor")", R"({"soft_clipper":{"mode":"tanh"}})",
                         R"("chorus")", R"({"phaser":{"stages":6}})", R"("stereo_delay")", R"("room_reverb")",
                         R"("de_esser")", R"("transient_shaper")", R"("stereo_tremolo")", R"("auto_pan")",
                         R"("flanger")", R"("saturation")", R"("stereo_chorus")", R"("true_peak_limiter")",
                         R"("dynamic_equalizer")", R"("multiband_compressor")",
                         R"({"expander":{"lookahead":"off"}})", R"("rotary_speaker")", R"("stereo_phaser")",
                         R"("acoustic_room")", R"("pattern_delay")", R"("harmonic_drive")",
                         R"("resonance_suppressor")", R"("octave_synth")", R"("stereo_detune")",
                         R"("harmonic_tremolo")", R"("envelope_filter")"};
  std::string nodes = R"({"id":0,"kind":"input"})";
  std::uint32_t id = 0;
  for (const char* kind : kinds) {
    ++id;
    nodes += fmt::format(R"(,{{"id":{},"kind":{},"inputs":[{{"source":{},"gain":1}}]}})", id, kind, id - 1);
  }
  if (id + 1 != fx::kEffectKindCount) return state.SkipWithError("the chain misses a kind");
  run_document(state, fmt::format(R"({{"schema_version":18,"nodes":[{}],"output":{}}})", nodes, id));
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EveryKindChain);

}  // namespace

BENCHMARK_MAIN();
