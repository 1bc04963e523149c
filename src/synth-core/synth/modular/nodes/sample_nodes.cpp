/*
 * Runs sample playback and granular clouds as synth nodes: flat input and control spans become
 * settings, the engine kept in the node state is stepped, and its result is scaled into the
 * outputs. Playback speed follows the resolved oscillator frequency over the sample's root
 * frequency. Granular nodes can be stepped singly or as a batch across voices, and both paths fill
 * their controls through the same helper. Note marks only set flags for a later step, and window
 * planning works from the controls alone.
 */
#include "synth-core/synth/modular/nodes/sample_nodes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"

namespace velloran::synth {
namespace {

bool high(float v) { return v >= 0.5f; }

// Clamped to 0..=255 and truncated; NaN gives 0.
std::uint8_t byte_setting(float v) {
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(v, 255.0f));
}

// The bound is 2 to the power 32, because float cannot hold 4294967295 and casting anything from
// the bound up would be undefined. Negative values and NaN give 0.
std::uint32_t seed_setting(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

double grain_rate(float sample_rate) {
  if (!std::isfinite(sample_rate)) return 48000.0;
  return std::clamp(static_cast<double>(sample_rate), 8000.0, 1536000.0);
}

}  // namespace

SamplePlayerNodeState new_sample_player_node(const SampleHandle& handle, float engine_rate) {
  SamplePlayerNodeState s;
  s.root_frequency = handle.root_frequency;
  s.player = new_sample_player(handle.sample, engine_rate);
  return s;
}

// The spans are indexed directly, so callers must supply at least 10 inputs, 15 controls and 4
// outputs.
void process_sample_player_node(SamplePlayerNodeState& s, std::span<const float> in, std::span<const float> c,
                                std::span<float> out) {
  SamplePlayerSettings settings;
  settings.region_start = c[5];
  settings.region_end = c[6];
  settings.note_start = c[7];
  settings.overlap_ms = c[9] + in[7];
  settings.overlap_curve = c[10];
  settings.loop_mode = byte_setting(c[8]);
  settings.restart_on_note = high(c[11]);
  settings.freeze = high(c[12]) || high(in[9]);
  const float f = resolve_oscillator_frequency(s.tuning, in, c);
  // Speed is limited to 4 either way before the pitch ratio applies, so the rate itself can go
  // further: speed 4 at 440 Hz over a 220 Hz root gives 8. A negative speed gives a negative rate.
  const double rate = static_cast<double>(std::clamp(c[4] + in[3], -4.0f, 4.0f)) * static_cast<double>(f) /
                      s.root_frequency;
  const float displacement = in[4] * c[14] + c[13];
  const SamplePlayerStep step = step_sample_player(s.player, settings, high(in[5]), high(in[6]), rate, displacement);
  const float gain = c[3] * in[8];
  out[0] = step.left * gain;
  out[1] = step.right * gain;
  const std::size_t frames = s.player.sample->source->frames();
  // Position is the cursor over the last frame index, so cursor 50 of 101 frames gives 0.5. With
  // one frame or none the divisor is 1, which avoids a division by zero and an unsigned wrap.
  const double last = frames > 1 ? static_cast<double>(frames - 1) : 1.0;
  out[2] = static_cast<float>(std::clamp(step.cursor / last, 0.0, 1.0));
  out[3] = step.finished ? 1.0f : 0.0f;
}

namespace {

// read_granular_controls written in place: a record handed back and copied
// is reloaded in wider pieces than it was stored in, which stalls.
[[gnu::always_inline]] inline void fill_granular_controls(GrainControls& g, std::span<const float> in,
                                                          std::span<const float> c) {
  g.region_start = c[6];
  g.region_end = c[7];
  // The input is scaled by its depth control before it shifts the base: 0.25 with input 0.5 and
  // depth 0.2 gives 0.35.
  g.scan_position = c[5] + in[4] * c[26];
  g.scan_rate = c[21];
  g.density = c[8] + in[5];
  g.timing_spread = c[16];
  g.grain_size_ms = c[9] + in[6];
  g.size_spread = c[15];
  g.position_spread = c[10];
  g.pitch_spread_cents = c[11];
  g.reverse_chance = c[17];
  g.pan = c[12] + in[9];
  g.pan_spread = c[13];
  g.gain_spread_db = c[14];
  g.window_width = c[19];
  g.window_skew = c[20];
  g.seed = seed_setting(c[25]);
  // Shapes past 3 collapse to 3, while the boundary mode below passes through up to 255.
  g.window_shape = std::min<std::uint8_t>(byte_setting(c[18]), 3);
  g.boundary_mode = byte_setting(c[24]);
  g.restart_on_trigger = high(c[22]);
  g.freeze = high(c[23]) || high(in[10]);
}

}  // namespace

GrainControls read_granular_controls(std::span<const float> in, std::span<const float> c) {
  GrainControls g;
  fill_granular_controls(g, in, c);
  return g;
}

GranularNodeState new_granular_node(const GrainBankLayout& bank, std::vector<GrainRecord> slots,
                                    const SampleHandle& handle, std::uint32_t identity,
                                    PreparedWindowSelector selector, std::shared_ptr<const PreparedGrainWindow> window,
                                    float engine_rate) {
  GranularNodeState s;
  s.cloud = build_grain_cloud(handle.sample, bank, std::move(slots), identity, selector, std::move(window), engine_rate);
  s.root_frequency = handle.root_frequency;
  return s;
}

// Steps one voice and leaves its outputs unsanitised, unlike the batched path. It needs at least
// 12 inputs, 27 controls and 5 outputs.
void process_granular_node(GranularNodeState& s, std::span<const float> in, std::span<const float> c,
                           std::span<float> out) {
  const GrainControls record = read_granular_controls(in, c);
  const float f = resolve_oscillator_frequency(s.tuning, in, c);
  const double speed = static_cast<double>(std::clamp(c[4] + in[3], -4.0f, 4.0f)) * static_cast<double>(f) /
                       s.root_frequency;
  const GrainCloudSample r = process_grain_cloud_sample(s.cloud, record, high(in[7]), high(in[8]), speed);
  const float gain = c[3] * in[11];
  out[0] = r.left * gain;
  out[1] = r.right * gain;
  out[2] = static_cast<float>(r.active_grains);
  out[3] = r.birth_refused ? 1.0f : 0.0f;
  out[4] = static_cast<float>(r.position);
}

bool step_granular_nodes_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                       std::uint32_t output_count) {
  // The clouds of a group read their grains through shared batches; each
  // voice's cloud, outputs and bits are those of its own step.
  // Every field of a step is written before it is read: a default-built
  // array would run each step's initialisers per sample.
  union UnsetSteps {
    // A field added to the step or its controls must also be filled in the first loop below, or it
    // would be read uninitialised.
    GrainCloudStep items[kMostSteppedClouds];
    UnsetSteps() {}
  } unset;
  const std::span<GrainCloudStep, kMostSteppedClouds> steps(unset.items);
  std::array<float, kMostSteppedClouds> gains;
  for (std::size_t base = 0; base < voices.size(); base += kMostSteppedClouds) {
    // Voices go in chunks of at most the array size; a limit of 8 would split 20 voices into 8, 8
    // and 4.
    const std::size_t count = std::min(kMostSteppedClouds, voices.size() - base);
    for (std::size_t v = 0; v < count; ++v) {
      const LockstepVoiceStep& e = voices[base + v];
      GranularNodeState& s = *std::get<Boxed<GranularNodeState>>(e.node->state);
      const std::span<const float> in(e.inputs, input_span);
      const std::span<const float> c = e.node->controls.controls;
      clear_step_outputs(e, output_count);
      const float f = resolve_oscillator_frequency(s.tuning, in, c);
      GrainCloudStep& step = steps[v];
      step.cloud = &s.cloud;
      fill_granular_controls(step.controls, in, c);
      step.gate = high(in[7]);
      step.launch = high(in[8]);
      step.speed =
          static_cast<double>(std::clamp(c[4] + in[3], -4.0f, 4.0f)) * static_cast<double>(f) / s.root_frequency;
      // The gain waits under its step's index, since the sample it scales exists only after the
      // batch call.
      gains[v] = c[3] * in[11];
    }
    process_grain_cloud_samples(steps.first(count));
    for (std::size_t v = 0; v < count; ++v) {
      const LockstepVoiceStep& e = voices[base + v];
      const GrainCloudSample& r = steps[v].result;
      float* out = e.outputs;
      out[0] = filter::sanitize_signal(r.left * gains[v]);
      out[1] = filter::sanitize_signal(r.right * gains[v]);
      out[2] = filter::sanitize_signal(static_cast<float>(r.active_grains));
      out[3] = filter::sanitize_signal(r.birth_refused ? 1.0f : 0.0f);
      out[4] = filter::sanitize_signal(static_cast<float>(r.position));
      // The lines above write the node's own ports; any further ones still hold what was there
      // after clear_step_outputs and are just sanitised.
      for (std::uint32_t k = kGranularOutputs; k < output_count; ++k) out[k] = filter::sanitize_signal(out[k]);
    }
  }
  return true;
}

// Only raises a flag for a later step, so a reset made before that step discards the note.
void mark_sample_player_note(SamplePlayerNodeState& state) { state.player.note_pending = true; }

void mark_granular_note(GranularNodeState& state) { state.cloud.pending_trigger = true; }

// Rewinds to the region start held in the player state, not to frame 0, and drops any pending
// note. Sample, tuning and root frequency are kept.
void reset_sample_player_node(SamplePlayerNodeState& state) {
  SamplePlayerState& p = state.player;
  p.cursor = static_cast<double>(p.region_start);
  p.loop_phase = 0.0;
  p.started = false;
  p.finished = false;
  p.note_pending = false;
  p.gate_latch = false;
  p.trigger_latch = false;
}

void copy_sample_player_node(SamplePlayerNodeState& d, const SamplePlayerNodeState& s) {
  d.root_frequency = s.root_frequency;
  d.tuning = s.tuning;
  copy_sample_player(d.player, s.player);
}

// Root frequency and tuning go along with the cloud, since the next speed is computed from them.
void copy_granular_node(GranularNodeState& d, const GranularNodeState& s) {
  copy_grain_cloud_checkpoint(d.cloud, s.cloud);
  d.root_frequency = s.root_frequency;
  d.tuning = s.tuning;
}

std::optional<GrainWindowSpec> plan_grain_window_table(const GrainControls& raw, float sample_rate) {
  const GrainControls c = sanitize_grain_controls(raw);
  // One table fits one grain length, so grains whose sizes are spread get none, and neither does
  // shape 1.
  if (c.window_shape == 1 || c.size_spread != 0.0f) return std::nullopt;
  // Rounds up to whole samples: 12.5 ms at 44100 Hz is 551.25, so 552. The spec never asks for
  // fewer than 2.
  const double length = std::ceil(grain_rate(sample_rate) * static_cast<double>(c.grain_size_ms) / 1000.0);
  return make_grain_window_spec(std::max<std::uint64_t>(2, static_cast<std::uint64_t>(length)), c.window_width,
                                c.window_skew, c.window_shape);
}

std::optional<GrainWindowSpec> plan_granular_node_resources(std::span<const float> controls, std::size_t grains,
                                                            float sample_rate) {
  if (controls.size() < kGranularControls) base::panic("granular node controls");
  // Inputs count as zero here, so a density or grain size that an input shifts at run time is not
  // reflected in the plan.
  const std::array<float, kGranularInputs> inputs{};
  const GrainControls record = read_granular_controls(inputs, controls);
  // Every launch of such a node finds its window in the value memo.
  if (grain_capacity_covers_density(grains, record, sample_rate).covers) return std::nullopt;
  return plan_grain_window_table(record, sample_rate);
}

}  // namespace velloran::synth
