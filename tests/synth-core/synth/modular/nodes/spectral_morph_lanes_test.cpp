// The spectral morph's partials in vector lanes against the same partials
// stepped one at a time: every output and every partial's phase and
// envelope must keep their bits at each kernel level, also on the paths no
// built-in sound reaches (silent partials, partials past Nyquist, phases
// that wrap more than once, a still scan position, held envelopes silenced
// by a note event, a stale copy), all
// without allocating. The same for the nodes of several voices stepped
// together against each voice stepped alone.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/numeric/sine.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/nodes/spectral_morph_node.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/node_note_events.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kRate = 96000.0;

double mix(double u, double a, double b) {
  if (u == 0.0) return a;
  if (u == 1.0) return b;
  return u * b + (1.0 - u) * a;
}

// One partial at a time, each sounding partial's sine taken alone.
float one_at_a_time(SpectralMorphState& state, std::span<const float> inputs, std::span<const float> controls,
                    std::uint64_t timing_may_move, double sample_rate) {
  const double t = std::clamp(static_cast<double>(controls[7]) + static_cast<double>(controls[8]) * inputs[5], 0.0, 1.0);
  const double scan = static_cast<double>(controls[10]) * t + static_cast<double>(controls[9]) * (1.0 - t);
  const SpectrumFrameSelection f = select_spectrum_frame(*state.spectrum, scan);
  const double u = f.fraction;
  const std::size_t n = std::min((controls.size() - kSpectralMorphGlobalControls) / kPartialControls, state.bank.count);
  auto ratio_of = [&](std::size_t k) { return mix(u, f.lower[k].ratio, f.upper[k].ratio); };
  if (state.restart_pending) {
    state.restart_pending = false;
    for (std::size_t k = 0; k < n; ++k) {
      const double m = controls[kSpectralMorphGlobalControls + kPartialControls * k];
      state.bank.partials[k].phase = wrap_unit_phase(m * ratio_of(k) * state.start_phase);
    }
  }
  const double hz = resolve_oscillator_frequency(state.frequency, inputs.first(3), controls.first(3));
  const double pm = static_cast<double>(controls[4]) * static_cast<double>(inputs[3]);
  const bool polar = state.interpolation == SpectralInterpolation::Polar;
  double sum = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto partial = controls.subspan(kSpectralMorphGlobalControls + kPartialControls * k, kPartialControls);
    const double ratio = static_cast<double>(partial[0]) * ratio_of(k);
    const double increment = hz * ratio / sample_rate;
    const double fade = partial_nyquist_weight(increment);
    const double phase = advance_wrapped_phase(state.bank.partials[k].phase, increment).old_phase;
    const double weight =
        step_partial_envelope_inline(state.bank, k, partial, ((timing_may_move >> k) & 1u) != 0, inputs[4]);
    if (fade == 0.0) continue;
    const double lm = partial[1];
    if (polar) {
      const double amplitude = mix(u, f.lower[k].level, f.upper[k].level) * lm;
      if (amplitude == 0.0) continue;
      const double bp = u == 0.0 ? f.lower[k].phase : (u == 1.0 ? f.upper[k].phase : f.lower[k].phase + u * f.lower[k].delta);
      const double s = dsp::sine(pm * ratio + (phase + bp + static_cast<double>(partial[2])) * kTwoPi);
      sum += weight * (s * amplitude * fade);
    } else {
      const double sw = mix(u, f.lower[k].y, f.upper[k].y) * lm;
      const double cw = mix(u, f.lower[k].x, f.upper[k].x) * lm;
      if (sw == 0.0 && cw == 0.0) continue;
      double s = 0.0;
      double c = 0.0;
      const double x = pm * ratio + (phase + static_cast<double>(partial[2])) * kTwoPi;
      dsp::sine_cosine_batch(&x, &s, &c, 1);
      sum += weight * ((cw * c + sw * s) * fade);
    }
  }
  return static_cast<float>(static_cast<double>(controls[3]) * sum);
}

enum class Pitch : std::uint8_t { Held, Sweep, Negative, Huge };
enum class Scan : std::uint8_t { Moving, Still, Ends };

struct LaneCase {
  std::string name;
  SpectralInterpolation interpolation = SpectralInterpolation::Polar;
  std::size_t partials = 32;
  Pitch pitch = Pitch::Held;
  Scan scan = Scan::Moving;
  // Partials 3k + 1 silent in every frame; partial 2's level multiplier
  // off and on again mid-note.
  bool silences = false;
  bool phase_modulation = false;
  // A silencing mid-note (held envelopes back to idle, gates low), then a
  // new note, as the node's note events give them; short decays, so that
  // the envelopes are held when the silencing comes.
  bool note_events = false;
  // Curved attacks, decays and releases, so that every part of a ramp's
  // compensated step (its growth, increment and compensation) shows in
  // its bits; the straight ones leave the growth at zero.
  bool curved = false;
  // Partials 2 and 5's frequency multipliers moved mid-note (1 to 1.5,
  // then to 1.5 with its last bit up), the scan and pitch still: only the
  // ratios' bits tell the kernels that the kept increments are stale.
  bool retuned = false;
};

std::shared_ptr<const PreparedSpectrum> spectrum_for(const LaneCase& c) {
  SpectrumSpec spec;
  spec.id = 1;
  for (int f = 0; f < 4; ++f) {
    std::vector<SpectralPartial> frame;
    for (std::size_t k = 0; k < c.partials; ++k) {
      const float n = static_cast<float>(k + 1);
      const bool silent = c.silences && k % 3 == 1;
      frame.push_back({n * (1.0f - 0.004f * static_cast<float>(f)),
                       silent ? 0.0f : (k % 2 == 0 ? 0.6f : -0.4f) / n * (1.0f + 0.2f * static_cast<float>(f)),
                       0.11f * static_cast<float>((k + static_cast<std::size_t>(f)) % 9) - 0.5f});
    }
    spec.frames.push_back(std::move(frame));
  }
  return prepare_spectrum(spec);
}

std::vector<float> controls_for(const LaneCase& c) {
  std::vector<float> v = {1.0f, 0.0f, 0.0f, 0.5f, c.phase_modulation ? 0.7f : 0.0f, 0.2f, 0.0f, 0.3f, 1.0f,
                          0.0f, 1.0f};
  for (std::size_t k = 0; k < c.partials; ++k) {
    // multiplier, level multiplier, offset, envelope depth, delay, attack,
    // hold, decay, sustain, release, ...
    const std::array<float, kPartialControls> row = {
        1.0f, 1.0f - 0.01f * static_cast<float>(k), 0.03f * static_cast<float>(k % 4), k % 2 == 0 ? 0.8f : 0.0f,
        0.0f, 1.0f + static_cast<float>(k % 5), 0.0f, c.note_events ? 2.0f : 20.0f, 0.6f, 15.0f,
        c.curved ? -2.5f : 0.0f, c.curved ? 3.0f + 0.25f * static_cast<float>(k % 3) : 0.0f,
        c.curved ? -1.5f : 0.0f, 0.0f};
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

std::array<float, kSpectralMorphInputs> inputs_at(const LaneCase& c, int i) {
  float hz = 220.0f;
  switch (c.pitch) {
    case Pitch::Held: break;
    case Pitch::Sweep: hz = 50.0f * std::pow(1.0012f, static_cast<float>(i)); break;  // past Nyquist for the top partials
    case Pitch::Negative: hz = -330.0f; break;
    case Pitch::Huge:  // several cycles a sample, now and then
      hz = i % 500 < 250 ? 220.0f : (i % 1000 < 500 ? 150000.0f : -250000.0f);
      break;
  }
  float morph = 0.0f;
  switch (c.scan) {
    case Scan::Moving: morph = 0.5f * std::sin(static_cast<float>(i) * 0.002f); break;
    case Scan::Still: morph = i < 1200 ? 0.15f : 0.4f; break;
    case Scan::Ends: morph = i % 400 < 200 ? -0.3f : 0.7f; break;  // clamps to the first and last frames
  }
  const float gate = i >= 1500 && i < 2300 ? 0.0f : 1.0f;  // a release, then a new attack
  const float pm = c.phase_modulation ? 0.4f * std::sin(static_cast<float>(i) * 0.05f) : 0.0f;
  return {hz, 0.0f, 0.0f, pm, gate, morph};
}

void change_controls(const LaneCase& c, int i, std::vector<float>& v) {
  if (c.retuned && c.partials > 5) {
    for (const std::size_t k : {std::size_t{2}, std::size_t{5}}) {
      float& multiplier = v[kSpectralMorphGlobalControls + kPartialControls * k];
      if (i == 500) multiplier = 1.5f;
      if (i == 900) multiplier = std::nextafter(1.5f, 2.0f);
    }
  }
  if (!c.silences || c.partials < 3) return;
  const std::size_t level = kSpectralMorphGlobalControls + kPartialControls * 2 + 1;
  if (i == 600) v[level] = 0.0f;
  if (i == 1100) v[level] = 0.9f;
}

std::string describe(std::size_t k) { return "partial " + std::to_string(k); }

void note_event(const LaneCase& c, int i, SpectralMorphState& state, std::span<const float> controls) {
  if (!c.note_events) return;
  if (i == 1000) {
    state.restart_pending = true;
    for (std::size_t k = 0; k < c.partials; ++k) {
      PartialRecord& p = state.bank.partials[k];
      p.contour.value = 0.0;
      p.contour.elapsed = 0;
      p.contour.length = 0;
      p.contour.stage = ContourStage::Idle;
      p.contour.gate_high = false;
      p.gate = false;
    }
  }
  if (i == 1300) {
    state.restart_pending = true;
    start_partial_envelopes(state.bank, controls.subspan(kSpectralMorphGlobalControls));
  }
}

class MorphLanes : public ::testing::TestWithParam<LaneCase> {};

TEST_P(MorphLanes, MatchPartialsSteppedOneAtATime) {
  const LaneCase& c = GetParam();
  const auto bank = spectrum_for(c);
  for (const dsp::KernelLevel level : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(level)) {
      std::printf("[  SKIPPED ] level %s: not on this processor\n", std::string(dsp::kernel_level_name(level)).c_str());
      continue;
    }
    SCOPED_TRACE(std::string(dsp::kernel_level_name(level)));
    auto controls = controls_for(c);
    const dsp::ScopedKernelLevel cap(level);
    SpectralMorphState lanes = new_spectral_morph(c.partials, true, controls, bank, c.interpolation, 96000.0f);
    SpectralMorphState plain = new_spectral_morph(c.partials, true, controls, bank, c.interpolation, 96000.0f);
    start_partial_envelopes(lanes.bank, std::span<const float>(controls).subspan(kSpectralMorphGlobalControls));
    start_partial_envelopes(plain.bank, std::span<const float>(controls).subspan(kSpectralMorphGlobalControls));
    std::size_t sounding = 0;
    test::AllocationScope scope;
    for (int i = 0; i < 3200; ++i) {
      change_controls(c, i, controls);
      note_event(c, i, lanes, controls);
      note_event(c, i, plain, controls);
      const auto in = inputs_at(c, i);
      const std::uint64_t timing = i % 700 == 0 ? ~std::uint64_t{0} : 0;
      const float got = process_spectral_morph(lanes, in, controls, timing, kRate);
      const float want = one_at_a_time(plain, in, controls, timing, kRate);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << "sample " << i;
      if (got != 0.0f) ++sounding;
      // Every written record's stage and place in it, sample by sample: a
      // stage left a sample late can give the same weights for a while.
      for (std::size_t k = 0; k < c.partials; ++k) {
        if (((lanes.bank.lanes.lagging | plain.bank.lanes.lagging) >> k & 1u) != 0) continue;
        const ContourState& a = lanes.bank.partials[k].contour;
        const ContourState& b = plain.bank.partials[k].contour;
        ASSERT_EQ(a.stage, b.stage) << describe(k) << ", sample " << i;
        ASSERT_EQ(a.elapsed, b.elapsed) << describe(k) << ", sample " << i;
      }
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(sounding, 1000u);
    for (std::size_t k = 0; k < c.partials; ++k) {
      const PartialRecord& a = lanes.bank.partials[k];
      const PartialRecord& b = plain.bank.partials[k];
      // The node keeps its phases in the bank's dense lanes.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(lanes.bank.lanes.phase[k]), std::bit_cast<std::uint64_t>(b.phase))
          << describe(k);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.contour.value), std::bit_cast<std::uint64_t>(b.contour.value))
          << describe(k);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.contour.ramp.progress), std::bit_cast<std::uint64_t>(b.contour.ramp.progress))
          << describe(k);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a.contour.ramp.compensation),
                std::bit_cast<std::uint64_t>(b.contour.ramp.compensation))
          << describe(k);
      EXPECT_EQ(a.contour.stage, b.contour.stage) << describe(k);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MorphLanes,
    ::testing::Values(LaneCase{"PolarHeldMovingScan"},
                      LaneCase{"CartesianHeldMovingScan", SpectralInterpolation::Cartesian},
                      LaneCase{"PolarStillScan", SpectralInterpolation::Polar, 13, Pitch::Held, Scan::Still},
                      LaneCase{"CartesianScanEnds", SpectralInterpolation::Cartesian, 9, Pitch::Held, Scan::Ends},
                      LaneCase{"PolarSilentPartials", SpectralInterpolation::Polar, 20, Pitch::Held, Scan::Moving,
                               true},
                      LaneCase{"CartesianSilentPartials", SpectralInterpolation::Cartesian, 20, Pitch::Held,
                               Scan::Still, true},
                      LaneCase{"PolarPastNyquist", SpectralInterpolation::Polar, 64, Pitch::Sweep, Scan::Moving,
                               false, true},
                      LaneCase{"CartesianPastNyquist", SpectralInterpolation::Cartesian, 40, Pitch::Sweep,
                               Scan::Ends, true, true},
                      LaneCase{"PolarNegativeFrequency", SpectralInterpolation::Polar, 7, Pitch::Negative,
                               Scan::Moving},
                      LaneCase{"PolarManyCyclesASample", SpectralInterpolation::Polar, 11, Pitch::Huge,
                               Scan::Still},
                      LaneCase{"CartesianManyCyclesASample", SpectralInterpolation::Cartesian, 3, Pitch::Huge,
                               Scan::Moving, true},
                      LaneCase{"PolarSilencedThenPlayedAgain", SpectralInterpolation::Polar, 24, Pitch::Held,
                               Scan::Moving, true, false, true},
                      LaneCase{"CartesianSilencedThenPlayedAgain", SpectralInterpolation::Cartesian, 9, Pitch::Held,
                               Scan::Still, false, true, true},
                      LaneCase{"PolarCurvedEnvelopes", SpectralInterpolation::Polar, 13, Pitch::Held, Scan::Moving,
                               false, false, false, true},
                      LaneCase{"CartesianCurvedEnvelopesPlayedAgain", SpectralInterpolation::Cartesian, 30,
                               Pitch::Held, Scan::Still, false, false, true, true},
                      LaneCase{"PolarRetunedAtAStillScan", SpectralInterpolation::Polar, 8, Pitch::Held, Scan::Still,
                               false, false, false, false, true},
                      LaneCase{"CartesianRetunedAtAStillScan", SpectralInterpolation::Cartesian, 13, Pitch::Held,
                               Scan::Still, false, false, false, false, true}),
    [](const auto& info) { return info.param.name; });

// A twin takes over another voice's state but not its lanes (the
// checkpoint copy leaves them): its stale lanes must not leak into the
// render.
TEST(MorphLanesCopy, AStaleCopyRendersLikeItsSource) {
  const LaneCase c{"Copy", SpectralInterpolation::Polar, 24, Pitch::Held, Scan::Moving, true};
  const auto bank = spectrum_for(c);
  auto controls = controls_for(c);
  auto other = controls;
  for (std::size_t k = 0; k < c.partials; ++k) other[kSpectralMorphGlobalControls + kPartialControls * k] = 2.0f;
  SpectralMorphState source = new_spectral_morph(c.partials, true, controls, bank, c.interpolation, 96000.0f);
  SpectralMorphState twin = new_spectral_morph(c.partials, true, other, bank, c.interpolation, 96000.0f);
  for (int i = 0; i < 900; ++i) process_spectral_morph(source, inputs_at(c, i), controls, false, kRate);
  for (int i = 0; i < 400; ++i) {
    auto in = inputs_at(c, 3 * i);
    in[0] = 97.0f;
    process_spectral_morph(twin, in, other, false, kRate);
  }
  const SpectralMorphLanes stale = twin.lanes;
  twin = source;
  twin.lanes = stale;
  for (int i = 900; i < 1900; ++i) {
    const auto in = inputs_at(c, i);
    const float a = process_spectral_morph(source, in, controls, false, kRate);
    const float b = process_spectral_morph(twin, in, controls, false, kRate);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b)) << "sample " << i;
  }
}


// One spectral morph node per voice, built as the program builds it.
struct MorphVoice {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<float> inputs;
  float output = 0.0f;

  MorphVoice(const LaneCase& c, std::shared_ptr<const PreparedSpectrum> bank) {
    compiled.kind = NodeKind::spectral_morph(static_cast<std::uint8_t>(c.partials), 1, c.interpolation);
    std::vector<float> controls = controls_for(c);
    controls[6] = 1.0f;  // retrigger: a note start starts the partial envelopes
    if (controls.size() != list_node_parameters(compiled.kind).size()) {
      ADD_FAILURE() << "the morph's controls are laid out as the catalogue lists them";
    }
    compiled.controls.values = controls;
    node = construct_node_state(compiled, controls, ControlStorageShape{}, 1, 48000.0f, NodeStepKind::SpectralMorph,
                                std::move(bank));
    inputs.assign(node.input_count, 0.0f);
    start_node_note(node, compiled);
  }
  const SpectralMorphState& state() const { return *std::get<Boxed<SpectralMorphState>>(node.state); }
};

struct GroupCase {
  std::string name;
  LaneCase lanes;
  // Every voice at one scan position (the voices' blends are shared), but
  // voice 3's position moving alone for a while, voice 6's own morph
  // position control set apart for a while (the same input, another
  // position) and voice 9 taking a checkpoint copy of a voice at another
  // position, then rejoining the others.
  bool shared_scan = false;
};

// What voice v meets at step i: its own pitch and scan, a release for one,
// gates that come and go for another, a late note start, a silencing and a
// new note, and control moves (announced as changes) for some.
void group_moment(std::size_t v, int i, MorphVoice& voice, bool& changed, bool shared_scan = false) {
  const float held = 110.0f * static_cast<float>(v + 1);
  voice.inputs[0] = v % 3 == 0 ? held * (1.0f + 0.001f * static_cast<float>(i % 50)) : held;
  voice.inputs[3] = 0.1f * static_cast<float>(v % 3) * std::sin(0.01f * static_cast<float>(i));
  voice.inputs[4] = 1.0f;
  if (v == 2 && i > 3000) voice.inputs[4] = 0.0f;
  if (v == 5 && (i / 1300) % 2 == 1) voice.inputs[4] = 0.0f;
  if (v == 0 && i >= 2450 && i < 2500) voice.inputs[4] = 0.0f;
  voice.inputs[5] = v % 2 == 0 ? 0.4f * std::sin(0.0007f * static_cast<float>(i * static_cast<int>(v + 1)))
                               : 0.1f * static_cast<float>(v % 5);
  if (shared_scan) {
    voice.inputs[5] = 0.4f * std::sin(0.0007f * static_cast<float>(i));
    if (v == 3 && i >= 1000 && i < 1800) voice.inputs[5] = 0.3f * std::sin(0.003f * static_cast<float>(i));
  }
  if (v == 3 && i == 1500) start_node_note(voice.node, voice.compiled);
  if (v == 4 && i == 2000) silence_node(voice.node, voice.compiled);
  if (v == 4 && i == 2600) start_node_note(voice.node, voice.compiled);
  changed = false;
  std::vector<float>& c = voice.node.controls.controls;
  if (shared_scan && v == 6 && (i == 2200 || i == 3400)) {
    c[7] = i == 2200 ? 0.55f : 0.3f;  // the morph position control, apart and back
    voice.node.controls.rewritten = true;
    changed = true;
  }
  if (v % 4 == 1 && i % 700 == 0) {
    float& level = c[kSpectralMorphGlobalControls + kPartialControls * 1 + 1];
    level = level == 0.0f ? 0.9f : 0.0f;  // a partial silenced and back
    c[kSpectralMorphGlobalControls + 8] = 0.2f + 0.0001f * static_cast<float>(i);  // partial 0's sustain
    // Marked as the program's base writes mark them.
    voice.node.controls.rewritten = true;
    changed = true;
  }
  if (v == 7 && i == 4000) {
    c[kSpectralMorphGlobalControls + kPartialControls * 2 + 3] = 0.25f;  // partial 2's envelope depth
    voice.node.controls.rewritten = true;
    changed = true;
  }
}

class MorphGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(MorphGroups, EveryVoiceStepsAsAloneWithoutAllocating) {
  const GroupCase& c = GetParam();
  constexpr std::size_t kVoices = 19;  // more than one group, the last one short
  const auto bank = spectrum_for(c.lanes);
  for (const dsp::KernelLevel level : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(level)) {
      std::printf("[  SKIPPED ] level %s: not on this processor\n", std::string(dsp::kernel_level_name(level)).c_str());
      continue;
    }
    SCOPED_TRACE(std::string(dsp::kernel_level_name(level)));
    const dsp::ScopedKernelLevel cap(level);
    std::vector<MorphVoice> together, alone;
    together.reserve(kVoices);
    alone.reserve(kVoices);
    for (std::size_t v = 0; v < kVoices; ++v) {
      together.emplace_back(c.lanes, bank);
      alone.emplace_back(c.lanes, bank);
    }
    const VoicePerformanceContext context{};
    std::array<LockstepVoiceStep, kVoices> steps{};
    std::size_t heard = 0;
    test::AllocationScope scope;
    for (int i = 0; i < 6000; ++i) {
      // Voice 0 is releasing when voice 6, held until then, takes its state.
      if (i == 2500) {
        copy_node_checkpoint_state(together[6].node, together[0].node);
        copy_node_checkpoint_state(alone[6].node, alone[0].node);
      }
      // Voice 3 is away from the others' position when voice 9 takes its state.
      if (c.shared_scan && i == 1400) {
        copy_node_checkpoint_state(together[9].node, together[3].node);
        copy_node_checkpoint_state(alone[9].node, alone[3].node);
      }
      for (std::size_t v = 0; v < kVoices; ++v) {
        bool changed_together = false, changed_alone = false;
        group_moment(v, i, together[v], changed_together, c.shared_scan);
        group_moment(v, i, alone[v], changed_alone, c.shared_scan);
        together[v].output = 0.5f;
        steps[v] = {&together[v].node, together[v].inputs.data(), &together[v].output, &context, changed_together};
        ASSERT_FALSE(render_node_binary32(alone[v].node, alone[v].inputs, changed_alone, context, 48000.0f, false,
                                          std::span<float>(&alone[v].output, 1)));
      }
      ASSERT_TRUE(step_nodes_across_voices_binary32(NodeStepKind::SpectralMorph, steps,
                                                    static_cast<std::uint32_t>(together[0].inputs.size()), 1,
                                                    48000.0f, false));
      for (std::size_t v = 0; v < kVoices; ++v) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(together[v].output), std::bit_cast<std::uint32_t>(alone[v].output))
            << "voice " << v << " step " << i;
        if (together[v].output != 0.0f) ++heard;
      }
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(heard, kVoices * 4000);
    for (std::size_t v = 0; v < kVoices; ++v) {
      for (std::size_t k = 0; k < c.lanes.partials; ++k) {
        const PartialRecord& a = together[v].state().bank.partials[k];
        const PartialRecord& b = alone[v].state().bank.partials[k];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(together[v].state().bank.lanes.phase[k]),
                  std::bit_cast<std::uint64_t>(alone[v].state().bank.lanes.phase[k]))
            << "voice " << v << " " << describe(k);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(a.contour.value), std::bit_cast<std::uint64_t>(b.contour.value))
            << "voice " << v << " " << describe(k);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MorphGroups,
    ::testing::Values(GroupCase{"Polar", LaneCase{"", SpectralInterpolation::Polar, 32}},
                      GroupCase{"CartesianSilentPartials",
                                LaneCase{"", SpectralInterpolation::Cartesian, 20, Pitch::Held, Scan::Moving, true}},
                      GroupCase{"PolarEveryPartialWithPhaseModulation",
                                LaneCase{"", SpectralInterpolation::Polar, 64, Pitch::Held, Scan::Moving, true,
                                         true}},
                      GroupCase{"PolarOneScanPosition", LaneCase{"", SpectralInterpolation::Polar, 32}, true},
                      GroupCase{"CartesianOneScanPosition",
                                LaneCase{"", SpectralInterpolation::Cartesian, 23, Pitch::Held, Scan::Moving, true},
                                true}),
    [](const auto& info) { return info.param.name; });

struct TwinCase {
  std::string name;
  SpectralInterpolation interpolation = SpectralInterpolation::Polar;
  std::size_t partials = 32;
  // The source's gate is low when its twin takes its state.
  bool releasing = false;
};

// The source's inputs at step i; the twin plays its own note until it takes
// the source's state.
void twin_inputs(int i, bool releasing, MorphVoice& voice) {
  voice.inputs[0] = 220.0f;
  voice.inputs[3] = 0.05f * std::sin(0.013f * static_cast<float>(i));
  voice.inputs[4] = releasing && i >= 900 && i < 2000 ? 0.0f : 1.0f;
  voice.inputs[5] = 0.45f * std::sin(0.0009f * static_cast<float>(i));
}

// Partial 1 silenced and brought back, written as the program's base writes
// write a control.
bool twin_edit(int i, MorphVoice& voice) {
  if (i != 1800 && i != 2600) return false;
  voice.node.controls.controls[kSpectralMorphGlobalControls + kPartialControls * 1 + 1] = i == 1800 ? 0.0f : 0.9f;
  voice.node.controls.rewritten = true;
  return true;
}

class MorphTwins : public ::testing::TestWithParam<TwinCase> {};

// A twin that takes another voice's state mid-note by the checkpoint copy
// and both played on across voices: the twin renders its source's bits, and
// both the bits of the same note stepped alone, through a partial silenced
// and brought back after the copy.
TEST_P(MorphTwins, ATwinPlaysOnAsItsSource) {
  const TwinCase& c = GetParam();
  const LaneCase lanes{"", c.interpolation, c.partials};
  const auto bank = spectrum_for(lanes);
  for (const dsp::KernelLevel level : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(level)) {
      std::printf("[  SKIPPED ] level %s: not on this processor\n", std::string(dsp::kernel_level_name(level)).c_str());
      continue;
    }
    SCOPED_TRACE(std::string(dsp::kernel_level_name(level)));
    const dsp::ScopedKernelLevel cap(level);
    MorphVoice source(lanes, bank), twin(lanes, bank), plain(lanes, bank);
    const VoicePerformanceContext context{};
    std::size_t heard = 0;
    test::AllocationScope scope;
    for (int i = 0; i < 3600; ++i) {
      twin_inputs(i, c.releasing, source);
      twin_inputs(i, c.releasing, plain);
      if (i < 1200) {
        twin.inputs[0] = 97.0f + 0.01f * static_cast<float>(i);
        twin.inputs[4] = i % 500 < 300 ? 1.0f : 0.0f;
        twin.inputs[5] = 0.8f;
      } else {
        if (i == 1200) copy_node_checkpoint_state(twin.node, source.node);
        twin_inputs(i, c.releasing, twin);
      }
      const bool changed = twin_edit(i, source);
      twin_edit(i, plain);
      if (i >= 1200) twin_edit(i, twin);
      std::array<LockstepVoiceStep, 2> steps{};
      source.output = 0.5f;
      twin.output = 0.5f;
      steps[0] = {&source.node, source.inputs.data(), &source.output, &context, changed};
      steps[1] = {&twin.node, twin.inputs.data(), &twin.output, &context, changed};
      ASSERT_TRUE(step_nodes_across_voices_binary32(NodeStepKind::SpectralMorph, steps,
                                                    static_cast<std::uint32_t>(source.inputs.size()), 1, 48000.0f,
                                                    false));
      ASSERT_FALSE(render_node_binary32(plain.node, plain.inputs, changed, context, 48000.0f, false,
                                        std::span<float>(&plain.output, 1)));
      ASSERT_EQ(std::bit_cast<std::uint32_t>(source.output), std::bit_cast<std::uint32_t>(plain.output))
          << "step " << i;
      if (i >= 1200) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(twin.output), std::bit_cast<std::uint32_t>(source.output))
            << "step " << i;
      }
      if (source.output != 0.0f) ++heard;
    }
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_GT(heard, 3000u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MorphTwins,
    ::testing::Values(TwinCase{"PolarHeld"}, TwinCase{"CartesianHeld", SpectralInterpolation::Cartesian, 20},
                      TwinCase{"PolarReleasing", SpectralInterpolation::Polar, 64, true},
                      TwinCase{"CartesianReleasing", SpectralInterpolation::Cartesian, 9, true}),
    [](const auto& info) { return info.param.name; });

// Sums the cheap sines cannot decide: the node must give today's output
// there, bit for bit, on its own and across voices. Each case holds one
// spectrum frame, every partial's envelope depth at 0 (a weight of exactly
// 1) and its start phase at 0, so the first sample's sum is
// level * sin(2 pi phase) * multiplier summed over the partials.
struct MarginCase {
  std::string name;
  SpectralInterpolation interpolation = SpectralInterpolation::Polar;
  std::vector<SpectralPartial> partials;
  // The partials' level multipliers; NaN where the case asks for one.
  std::vector<float> multipliers;
  // Partial 0's multiplier searched for so that the first sum lies at a
  // binary32 rounding boundary which the cheap sine's sum falls on the
  // other side of.
  bool at_boundary = false;
  // The phase modulation depth, with its input at 1.
  float phase_modulation = 0.0f;
  // The partials' frequency multipliers; 1 where empty.
  std::vector<float> frequency_multipliers = {};
};

std::vector<float> margin_controls(const MarginCase& c) {
  std::vector<float> v = {1.0f, 0.0f, 0.0f, 1.0f, c.phase_modulation, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  for (std::size_t k = 0; k < c.partials.size(); ++k) {
    const float frequency = c.frequency_multipliers.empty() ? 1.0f : c.frequency_multipliers[k];
    const std::array<float, kPartialControls> row = {
        frequency, c.multipliers[k], 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 20.0f, 0.6f, 15.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

// A lone polar partial (phase, level, level multiplier) whose first sum,
// sin(2 pi phase) * level * multiplier (the product of two floats is exact),
// lies so near a binary32 rounding boundary that the cheap sine's sum
// narrows to the other float. The level and the multiplier together place
// the product within about 2^-48 of the boundary.
struct Boundary {
  float phase = 0.0f;
  float level = 0.0f;
  float multiplier = 0.0f;
};

Boundary boundary_partial() {
  for (float phase = 0.137f; phase < 0.2f; phase = std::nextafter(phase, 1.0f)) {
    const double x = static_cast<double>(phase) * kTwoPi;
    const double today = dsp::sine(x);
    double cheap = 0.0;
    dsp::fast_sine_batch(&x, &cheap, 1);
    if (today == cheap) continue;
    const auto near = static_cast<float>(today);
    const double boundary = 0.5 * (static_cast<double>(near) + static_cast<double>(std::nextafter(near, 2.0f)));
    float level = 1.0f;
    for (int i = 0; i < 100'000; ++i, level = std::nextafter(level, 2.0f)) {
      const auto multiplier = static_cast<float>(boundary / (today * static_cast<double>(level)));
      const double a = static_cast<double>(level) * static_cast<double>(multiplier);
      if (std::bit_cast<std::uint32_t>(static_cast<float>(today * a)) !=
          std::bit_cast<std::uint32_t>(static_cast<float>(cheap * a))) {
        return {phase, level, multiplier};
      }
    }
  }
  return {};
}

MarginCase prepared(MarginCase c) {
  if (c.at_boundary) {
    const Boundary b = boundary_partial();
    c.partials[0].phase = b.phase;
    c.partials[0].level = b.level;
    c.multipliers[0] = b.multiplier;
  }
  return c;
}

class MorphMargin : public ::testing::TestWithParam<MarginCase> {};

TEST_P(MorphMargin, UndecidedSumsTakeTodaysPath) {
  const MarginCase c = prepared(GetParam());
  ASSERT_NE(c.multipliers[0], 0.0f) << "a multiplier at a rounding boundary";
  SpectrumSpec spec;
  spec.id = 1;
  spec.frames.push_back(c.partials);
  const auto bank = prepare_spectrum(spec);
  const std::size_t n = c.partials.size();
  for (const dsp::KernelLevel level : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(level)) {
      std::printf("[  SKIPPED ] level %s: not on this processor\n", std::string(dsp::kernel_level_name(level)).c_str());
      continue;
    }
    SCOPED_TRACE(std::string(dsp::kernel_level_name(level)));
    const dsp::ScopedKernelLevel cap(level);
    const std::vector<float> controls = margin_controls(c);
    const std::span<const float> partial_controls = std::span<const float>(controls).subspan(kSpectralMorphGlobalControls);
    // Alone.
    SpectralMorphState node = new_spectral_morph(n, true, controls, bank, c.interpolation, 48000.0f);
    SpectralMorphState today = new_spectral_morph(n, true, controls, bank, c.interpolation, 48000.0f);
    start_partial_envelopes(node.bank, partial_controls);
    start_partial_envelopes(today.bank, partial_controls);
    const std::array<float, kSpectralMorphInputs> in = {220.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f};
    test::AllocationScope alone_scope;
    for (int i = 0; i < 600; ++i) {
      const float got = process_spectral_morph(node, in, controls, i == 0 ? ~std::uint64_t{0} : 0, 48000.0);
      const float want = one_at_a_time(today, in, controls, i == 0 ? ~std::uint64_t{0} : 0, 48000.0);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << "sample " << i;
    }
    EXPECT_EQ(alone_scope.allocations(), 0u);
    // Across voices: the case's voice between two others at other pitches.
    CompiledNode compiled;
    compiled.kind = NodeKind::spectral_morph(static_cast<std::uint8_t>(n), 1, c.interpolation);
    compiled.controls.values = controls;
    std::vector<NodeRuntime> voices;
    std::vector<SpectralMorphState> references;
    for (int v = 0; v < 3; ++v) {
      voices.push_back(construct_node_state(compiled, controls, ControlStorageShape{}, 1, 48000.0f,
                                            NodeStepKind::SpectralMorph, bank));
      start_node_note(voices.back(), compiled);
      references.push_back(*std::get<Boxed<SpectralMorphState>>(voices.back().state));
    }
    const VoicePerformanceContext context{};
    std::vector<std::vector<float>> inputs(3, std::vector<float>(voices[0].input_count, 0.0f));
    std::array<float, 3> outputs{};
    std::array<LockstepVoiceStep, 3> steps{};
    std::size_t lockstep_allocations = 0;
    for (int i = 0; i < 600; ++i) {
      for (std::size_t v = 0; v < 3; ++v) {
        inputs[v][0] = v == 1 ? 220.0f : 97.0f * static_cast<float>(v + 1);
        inputs[v][3] = 1.0f;
        inputs[v][4] = 1.0f;
        outputs[v] = 0.5f;
        steps[v] = {&voices[v], inputs[v].data(), &outputs[v], &context, i == 0};
      }
      {
        test::AllocationScope scope;
        ASSERT_TRUE(step_nodes_across_voices_binary32(NodeStepKind::SpectralMorph, steps,
                                                      static_cast<std::uint32_t>(inputs[0].size()), 1, 48000.0f,
                                                      false));
        lockstep_allocations += scope.allocations();
      }
      for (std::size_t v = 0; v < 3; ++v) {
        const float want = filter::sanitize_signal(
            one_at_a_time(references[v], inputs[v], controls, i == 0 ? ~std::uint64_t{0} : 0, 48000.0));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(outputs[v]), std::bit_cast<std::uint32_t>(want))
            << "voice " << v << " step " << i;
      }
    }
    EXPECT_EQ(lockstep_allocations, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MorphMargin,
    ::testing::Values(
        // Equal levels half a cycle apart: a sum at zero, far below the bound.
        MarginCase{"PolarPartialsCancelling", SpectralInterpolation::Polar, {{3.0f, 0.5f, 0.1234f}, {3.0f, 0.5f, 0.6234f}},
                   {1.0f, 1.0f}},
        MarginCase{"CartesianPartialsCancelling",
                   SpectralInterpolation::Cartesian,
                   {{2.0f, 0.25f, 0.3f}, {1.0f, 0.3f, 0.15f}, {2.0f, 0.25f, 0.8f}},
                   {1.0f, 0.0f, 1.0f}},
        MarginCase{"PolarAtARoundingBoundary", SpectralInterpolation::Polar, {{1.0f, 1.0f, 0.0f}}, {1.0f}, true},
        // The same partial with eight faint ones after it, so that its term
        // and its part of the bound come from a whole vector at every level.
        MarginCase{"PolarAtARoundingBoundaryWithFaintPartials",
                   SpectralInterpolation::Polar,
                   {{1.0f, 1.0f, 0.0f},
                    {2.0f, 1e-30f, 0.25f},
                    {3.0f, 1e-30f, 0.25f},
                    {4.0f, 1e-30f, 0.25f},
                    {5.0f, 1e-30f, 0.25f},
                    {6.0f, 1e-30f, 0.25f},
                    {7.0f, 1e-30f, 0.25f},
                    {8.0f, 1e-30f, 0.25f},
                    {9.0f, 1e-30f, 0.25f}},
                   {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
                   true},
        MarginCase{"PolarNaNCoefficient", SpectralInterpolation::Polar, {{1.0f, 0.5f, 0.1f}, {2.0f, 0.25f, 0.4f}},
                   {1.0f, std::numeric_limits<float>::quiet_NaN()}},
        MarginCase{"CartesianNaNCoefficient", SpectralInterpolation::Cartesian,
                   {{1.0f, 0.5f, 0.1f}, {3.0f, 0.25f, 0.4f}}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}},
        // The NaN on a partial past Nyquist (512 times the pitch: a fade of
        // 0 at every voice's), which is not heard: today's sum leaves it out
        // and stays finite, though the cheap sum takes its NaN term and fails.
        MarginCase{"PolarNaNCoefficientPastNyquist",
                   SpectralInterpolation::Polar,
                   {{1.0f, 0.5f, 0.1f}, {64.0f, 0.25f, 0.4f}, {2.0f, 0.25f, 0.3f}},
                   {1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f},
                   false,
                   0.0f,
                   {1.0f, 8.0f, 1.0f}},
        MarginCase{"CartesianNaNCoefficientPastNyquist",
                   SpectralInterpolation::Cartesian,
                   {{64.0f, 0.5f, 0.1f}, {3.0f, 0.25f, 0.4f}, {1.0f, 0.3f, 0.0f}},
                   {std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f},
                   false,
                   0.0f,
                   {8.0f, 1.0f, 1.0f}},
        // Phase modulation that puts every argument far beyond the cheap
        // sine's range, where its reduction by pi is no longer exact.
        MarginCase{"PolarBeyondTheCheapSinesRange",
                   SpectralInterpolation::Polar,
                   {{1.0f, 0.5f, 0.1f}, {1.5f, 0.25f, 0.4f}, {2.5f, 0.125f, 0.7f}},
                   {1.0f, 1.0f, 1.0f},
                   false,
                   1.0e9f},
        MarginCase{"CartesianBeyondTheCheapSinesRange",
                   SpectralInterpolation::Cartesian,
                   {{1.0f, 0.5f, 0.1f}, {1.5f, 0.25f, 0.4f}, {2.5f, 0.125f, 0.7f}},
                   {1.0f, 1.0f, 1.0f},
                   false,
                   1.0e9f}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
