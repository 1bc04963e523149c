#include "synth-core/synth/modular/runtime/modular_voice.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <immintrin.h>

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "fx-core/oversample/oversampler.hpp"
#include "fx-core/smoothing/parameter_smoother.hpp"
#include "synth-core/synth/modular/compile/asset_plan.hpp"
#include "synth-core/synth/modular/compile/node_storage_plan.hpp"
#include "synth-core/synth/modular/compile/prepared_sources.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/node_resources.hpp"
#include "synth-core/synth/modular/parameter/node_ports.hpp"
#include "synth-core/synth/modular/runtime/input_gathering.hpp"
#include "synth-core/synth/modular/runtime/instrument_values.hpp"
#include "synth-core/synth/modular/runtime/node_note_events.hpp"
#include "synth-core/synth/modular/runtime/oscillators.hpp"
#include "synth-core/synth/modular/runtime/wide_epoch.hpp"

namespace velloran::synth {
namespace {

constexpr float kFadeFloor = 0.001f;

float step_one_pole(OnePoleF32& s) {
  s.current += (s.target - s.current) * s.coefficient;
  return s.current;
}

float voice_gain_coefficient(float output_rate) {
  const float p = std::max(output_rate, 1.0f) * 0.01f;
  if (!(p > 0x1p-23f)) return 1.0f;
  return 1.0f - std::exp(-1.0f / p);
}

bool any_transposition(const ModularVoice& v) {
  const bool equal = v.program.tuning == nullptr || v.program.tuning->equal_temperament;
  return !(v.transposition == 0.0) || !equal;
}

bool equal_temperament(const ModularVoice& v) { return voice_equal_temperament(v); }

// base x 2^(s / 12) clamped to [1e-6, 1e6], recomputed only when the bits of
// either argument change.
float transpose_frequency(TranspositionCache& cache, double base, double semitones) {
  const auto b = std::bit_cast<std::uint64_t>(base);
  const auto s = std::bit_cast<std::uint64_t>(semitones);
  if (b == cache.base_bits && s == cache.semitone_bits) return cache.result;
  cache.base_bits = b;
  cache.semitone_bits = s;
  const double factor = std::isfinite(semitones) ? std::exp2(semitones / 12.0) : 1.0;
  double f = base * factor;
  f = std::isnan(f) ? 1e-6 : std::clamp(f, 1e-6, 1e6);
  cache.result = static_cast<float>(f);
  return cache.result;
}

float twelve_tone_frequency(ModularVoice& v, float n) {
  const auto bits = std::bit_cast<std::uint32_t>(n);
  if (bits == v.last_note_bits) return v.last_frequency;
  v.last_note_bits = bits;
  const float m = std::isfinite(n) ? std::clamp(n, -150.0f, 150.0f) : 69.0f;
  v.last_frequency = 440.0f * std::exp2((m - 69.0f) / 12.0f);
  return v.last_frequency;
}

float poly_pitch(ModularVoice& v, float bend_slot) {
  double t = 0.0;
  if (v.transposition_active) t = step_transposition_smoother(v.transposition_smoother);
  if (equal_temperament(v)) {
    const float f = twelve_tone_frequency(v, v.note + bend_slot);
    if (!v.transposition_active) return f;
    if (t != 0.0) return transpose_frequency(v.pitch_cache, static_cast<double>(f), t);
    v.transposition_active = !(v.transposition == 0.0);
    return f;
  }
  return transpose_frequency(v.pitch_cache, v.key_frequency,
                             t + static_cast<double>(bend_slot) + v.bend_semitones);
}

float mono_pitch(ModularVoice& v, float bend_slot) {
  if (!v.glide) base::panic("mono topology constructs one glide");
  const double g = evaluate_glide_pitch(*v.glide);
  double t = 0.0;
  if (v.transposition_active) t = step_transposition_smoother(v.transposition_smoother);
  return transpose_frequency(v.pitch_cache, 440.0, g + static_cast<double>(bend_slot) + t);
}

void set_envelope_value(EnvelopeLaw& law, double value) {
  std::visit([&](auto& form) { form.value = static_cast<decltype(form.value)>(value); }, law.form);
  if (auto* accurate = std::get_if<AccurateEnvelope>(&law.form)) accurate->compensation = 0.0;
}

template <bool Timed>
void gather(ModularVoice& v, const CompiledNode& node, std::uint32_t index, const VoicePerformanceContext& context,
            std::span<float> inputs) {
  if constexpr (Timed) {
    const TimingPlan& plan = *v.program.timing;
    if (index >= plan.nodes.size()) base::panic("compiled node timing record");
    gather_node_inputs_timed(*v.history, node.ports, plan.nodes[index].ports, plan.gate_history_base, v.signals,
                             context, inputs);
  } else {
    gather_node_inputs(node.ports, v.signals, context, inputs);
  }
}

// The graph's pass node by node, with history taps when timed and through
// the checked route when given.
template <bool Timed>
std::optional<NodeStepFault> narrow_nodes(ModularVoice& v, const CheckedNodeRoute* route, RenderWork* work,
                                          std::size_t k, const VoicePerformanceContext& context) {
  const std::span<const CompiledNode> nodes = v.program.nodes;
  for (std::uint32_t index : v.program.evaluation_order) {
    const CompiledNode& node = nodes[index];
    NodeRuntime& rt = v.node_runtimes[index];
    const std::span<float> in = std::span<float>(v.inputs).first(std::max(node.ports.size(), rt.input_count));
    gather<Timed>(v, node, index, context, in);
    const bool changed = refresh_node_controls_binary32(rt, node.modulation, v.signals);
    if (node.output_base + node.output_count > v.signals.size()) base::panic("node outputs lie inside the signals");
    const std::span<float> out = std::span<float>(v.signals).subspan(node.output_base, node.output_count);
    NodeStepOutcome failed =
        route != nullptr ? route->narrow(rt, in, changed, context, v.node_rate, node.clock_input_wired, out, work)
                         : render_node_binary32(rt, in, changed, context, v.node_rate, node.clock_input_wired, out);
    if (failed) {
      if (route == nullptr) base::panic("Moment20 uses checked graph rendering");
      return NodeStepFault{NodeStepFaultKind::NodeStep, k, node.identity, std::move(failed->cause)};
    }
    if constexpr (Timed) record_history_taps<float>(*v.history, *v.program.timing, index, v.signals);
  }
  return std::nullopt;
}

// The context a binary32 sub-sample's nodes read: the performance slots
// (stepped unless settled) and the pitch.
template <bool Mono>
[[gnu::always_inline]] inline VoicePerformanceContext narrow_context(ModularVoice& v) {
  std::array<float, kPerformanceSlots> slot{};
  for (std::size_t s = 0; s < kPerformanceSlots; ++s) {
    PerformanceSmoother<float>& lane = v.performance.channels[s].lane_d;
    if (v.performance.active) {
      slot[s] = smooth_performance_signal_single(v.performance, static_cast<PerformanceSlot>(s));
    } else {
      slot[s] = performance_lane_settled(lane) ? lane.current : step_performance_smoother(lane);
    }
  }
  const float pitch = Mono ? mono_pitch(v, slot[0]) : poly_pitch(v, slot[0]);
  return VoicePerformanceContext{&v.transport, pitch,   v.note,  v.gate ? 1.0f : 0.0f,
                                 v.velocity,   slot[1], slot[2], slot[0],
                                 slot[3]};
}

// A poly voice whose context cannot change until the next note event: no
// performance lane moves, no transposition glides and the pitch is the
// equal-tempered note's (cached by its bits). Its context is the same bits
// every sub-sample of the block, and computing it once leaves the voice
// as computing it each time does.
bool constant_poly_context(const ModularVoice& v) {
  if (v.performance.active || v.transposition_active || !equal_temperament(v)) return false;
  for (const PerformanceChannel& c : v.performance.channels) {
    if (!performance_lane_settled(c.lane_d)) return false;
  }
  return true;
}

// The gate history and the unit delays' published values, before the pass.
template <bool Timed>
[[gnu::always_inline]] inline void publish_before_pass(ModularVoice& v, const VoicePerformanceContext& context) {
  const std::span<const CompiledNode> nodes = v.program.nodes;
  if constexpr (Timed) {
    if (!v.history) base::panic("timed loop owns transport");
    if (v.program.timing == nullptr) base::panic("compiled transport");
    if (const auto base = v.program.timing->gate_history_base) {
      if (*base + v.history->position >= v.history->values.size()) base::panic("gate history lies inside the ring");
      v.history->values[*base + v.history->position] = context.gate;
    }
  } else {
    (void)context;
  }
  for (std::uint32_t index : v.program.unit_delays) {
    const CompiledNode& node = nodes[index];
    const NodeRuntime& rt = v.node_runtimes[index];
    if (node.output_count != 0) {
      const auto* held = std::get_if<UnitDelayState>(&rt.state);
      v.signals[node.output_base] = rt.step == NodeStepKind::UnitDelay && held ? held->value : 0.0f;
    }
    if constexpr (Timed) record_history_taps<float>(*v.history, *v.program.timing, index, v.signals);
  }
}

// What a binary32 sub-sample does before the node pass: the context, the
// gate history and the unit delays' published values.
template <bool Mono, bool Timed>
[[gnu::always_inline]] inline VoicePerformanceContext narrow_preamble(ModularVoice& v) {
  const VoicePerformanceContext context = narrow_context<Mono>(v);
  publish_before_pass<Timed>(v, context);
  return context;
}

// What a binary32 sub-sample does after the node pass: the unit delays take
// their inputs, the history and transport move on, and the output pair is
// read.
template <bool Timed>
[[gnu::always_inline]] inline void narrow_postamble(ModularVoice& v, const VoicePerformanceContext& context,
                                                    float& left, float& right) {
  const std::span<const CompiledNode> nodes = v.program.nodes;
  for (std::uint32_t index : v.program.unit_delays) {
    const CompiledNode& node = nodes[index];
    NodeRuntime& rt = v.node_runtimes[index];
    if (node.ports.empty()) base::panic("a unit delay has an input");
    gather<Timed>(v, node, index, context, std::span<float>(v.inputs).first(node.ports.size()));
    if (auto* held = std::get_if<UnitDelayState>(&rt.state); held && rt.step == NodeStepKind::UnitDelay) {
      held->value = filter::sanitize_signal(v.inputs[0]);
    }
  }
  if constexpr (Timed) v.history->position = (v.history->position + 1) & v.history->mask;
  if (v.has_musical_clock && v.transport.running) advance_voice_transport(v.transport);
  const float* pair = v.signals.data() + v.program.walk->output_pair;
  left = pair[0];
  right = pair[1];
}

// One sub-sample of a binary32 graph into (left, right). Without a route
// (and without history) the compiled walk runs the nodes and a failing step
// is a broken invariant.
template <bool Mono, bool Timed>
std::optional<NodeStepFault> narrow_sub_sample(ModularVoice& v, const CheckedNodeRoute* route, RenderWork* work,
                                               std::size_t k, float& left, float& right) {
  const VoicePerformanceContext context = narrow_preamble<Mono, Timed>(v);
  if (!Timed && route == nullptr) {
    render_node_walk_binary32(*v.program.walk, v.node_runtimes, v.program.nodes, v.signals, v.inputs, context,
                              v.node_rate);
  } else if (std::optional<NodeStepFault> fault = narrow_nodes<Timed>(v, route, work, k, context)) {
    return fault;
  }
  narrow_postamble<Timed>(v, context, left, right);
  return std::nullopt;
}

template <bool Timed>
std::optional<NodeStepFault> wide_sub_sample(ModularVoice& v, const CheckedNodeRoute* route, RenderWork* work,
                                             std::size_t k, float& left, float& right) {
  WideEpochResult r = Timed ? render_wide_epoch_timed(v, route, work) : render_wide_epoch(v, route, work);
  if (r.failure) {
    if (route == nullptr) base::panic("ordinary graphs contain no checked source");
    return NodeStepFault{NodeStepFaultKind::WideEpoch, k, r.failure->node, std::move(r.failure->failure.cause)};
  }
  left = r.left;
  right = r.right;
  return std::nullopt;
}

// The frame's tail after its sub-samples: velocity, envelope, gain, the
// output return and the fade.
[[gnu::always_inline]] inline StereoFrame finish_frame(ModularVoice& v, const std::array<float, 4>& sub_left,
                                                       const std::array<float, 4>& sub_right) {
  const float amount = step_one_pole(v.velocity_amount_smoother);
  const float velocity = std::isfinite(v.velocity) ? std::clamp(v.velocity, 0.0f, 1.0f) : 0.0f;
  const float velocity_gain = amount * (velocity * velocity - 1.0f) + 1.0f;
  const float e = step_envelope_law(v.envelope);
  const float g = step_one_pole(v.gain_smoother);
  const StereoFrame frame =
      return_graph_sample(v.output_return, std::span<const float>(sub_left.data(), v.factor),
                          std::span<const float>(sub_right.data(), v.factor), e * g * velocity_gain, v.fade_gain);
  if (v.killed) {
    v.fade_gain *= v.fade_coefficient;
    if (v.fade_gain <= kFadeFloor) silence_modular_voice(v);
  }
  return frame;
}

// A unit delay whose one input port is fed by cables, in a program without
// a musical clock: a lockstep group publishes and takes it directly, with
// the generic gather's sum (its cables in order, the sum sanitised as the
// gather sanitises it) and the same input scratch write.
struct GroupDelay {
  std::uint32_t node = 0;
  std::uint32_t output = 0;
  bool publishes = false;
  std::uint32_t first_cable = 0;
  std::uint32_t cable_count = 0;
};

struct GroupDelayCable {
  std::uint32_t source = 0;
  float scale = 1.0f;
  float offset = 0.0f;
};

constexpr std::size_t kGroupDelays = 4;
constexpr std::size_t kGroupDelayCables = 8;

struct GroupDelays {
  std::array<GroupDelay, kGroupDelays> delays{};
  std::array<GroupDelayCable, kGroupDelayCables> cables{};
  std::size_t count = 0;
};

float cable_scalar(const MappingValue& v) {
  if (const float* f = std::get_if<0>(&v.value)) return *f;
  return static_cast<float>(std::get<1>(v.value));
}

// The unit delays of `voices` as group delays; false when some delay (or
// the program) needs the generic publish and take.
bool group_delays_of(std::span<const ModularVoice> voices, GroupDelays& out) {
  const ModularVoice& first = voices.front();
  if (first.has_musical_clock || first.program.unit_delays.size() > kGroupDelays) return false;
  const std::span<const CompiledNode> nodes = first.program.nodes;
  std::size_t cables = 0;
  out.count = 0;
  for (const std::uint32_t index : first.program.unit_delays) {
    if (index >= nodes.size()) return false;
    const CompiledNode& node = nodes[index];
    if (node.ports.size() != 1 || node.ports[0].cables.empty()) return false;
    if (cables + node.ports[0].cables.size() > kGroupDelayCables) return false;
    GroupDelay d;
    d.node = index;
    d.publishes = node.output_count != 0;
    d.output = static_cast<std::uint32_t>(node.output_base);
    d.first_cable = static_cast<std::uint32_t>(cables);
    d.cable_count = static_cast<std::uint32_t>(node.ports[0].cables.size());
    for (const CableBinding& c : node.ports[0].cables) {
      out.cables[cables++] = {static_cast<std::uint32_t>(c.source), cable_scalar(c.scale), cable_scalar(c.offset)};
    }
    for (const ModularVoice& v : voices) {
      if (v.has_musical_clock || v.program.unit_delays.size() != first.program.unit_delays.size() ||
          index >= v.node_runtimes.size() || v.inputs.empty()) {
        return false;
      }
      const NodeRuntime& rt = v.node_runtimes[index];
      if (rt.step != NodeStepKind::UnitDelay || !std::holds_alternative<UnitDelayState>(rt.state)) return false;
      if (d.publishes && node.output_base >= v.signals.size()) return false;
      for (const CableBinding& c : node.ports[0].cables) {
        if (c.source >= v.signals.size()) return false;
      }
    }
    out.delays[out.count++] = d;
  }
  for (const ModularVoice& v : voices) {
    if (v.program.unit_delays.data() != first.program.unit_delays.data()) return false;
  }
  return true;
}

// The group delays' addresses by place in the group, found when the group
// forms: each voice's held values, where they are published, its signals
// and its input scratch. Past the voices, up to a whole register of four,
// `signals` repeats voice 0's (read and dropped).
struct GroupDelayLanes {
  std::array<std::array<float*, kMaxLockstepVoices>, kGroupDelays> held;
  std::array<std::array<float*, kMaxLockstepVoices>, kGroupDelays> published;
  std::array<const float*, kMaxLockstepVoices> signals;
  std::array<float*, kMaxLockstepVoices> inputs;
};

// In thread storage rather than the render's frame, whose other arrays
// keep their places (measured).
constinit thread_local GroupDelayLanes t_group_delay_lanes{};

void find_group_delay_lanes(const GroupDelays& delays, std::span<ModularVoice* const> group, GroupDelayLanes& out) {
  static_assert(kMaxLockstepVoices % 4 == 0);
  for (std::size_t j = 0; j < group.size(); ++j) {
    ModularVoice& v = *group[j];
    for (std::size_t d = 0; d < delays.count; ++d) {
      const GroupDelay& delay = delays.delays[d];
      out.held[d][j] = &std::get<UnitDelayState>(v.node_runtimes[delay.node].state).value;
      out.published[d][j] = delay.publishes ? v.signals.data() + delay.output : nullptr;
    }
    out.signals[j] = v.signals.data();
    out.inputs[j] = v.inputs.data();
  }
  for (std::size_t j = group.size(); j % 4 != 0; ++j) out.signals[j] = out.signals[0];
}

// Each delay's held value published to its output signal.
void publish_group_delays(const GroupDelays& delays, const GroupDelayLanes& lanes, std::size_t n) {
  for (std::size_t d = 0; d < delays.count; ++d) {
    if (!delays.delays[d].publishes) continue;
    float* const* const held = lanes.held[d].data();
    float* const* const published = lanes.published[d].data();
    for (std::size_t j = 0; j < n; ++j) *published[j] = *held[j];
  }
}

// Each delay takes its cables' sum, four voices a register: every lane adds
// its voice's terms in cable order from -0 as the gather does, and the sum
// is sanitised as the gather sanitises it (silence when not finite, else
// clamped to plus or minus one million: sanitized_sse's bits), which
// sanitising again, as the delay's state takes it, leaves as they are.
// The input scratch is written as the generic take writes it, the last
// delay's sum left in it.
void take_group_delays(const GroupDelays& delays, const GroupDelayLanes& lanes, std::size_t n) {
  for (std::size_t d = 0; d < delays.count; ++d) {
    const GroupDelay& delay = delays.delays[d];
    const GroupDelayCable* const cables = delays.cables.data() + delay.first_cable;
    float* const* const held = lanes.held[d].data();
    for (std::size_t j = 0; j < n; j += 4) {
      const float* const* const s = lanes.signals.data() + j;
      __m128 sum = _mm_set1_ps(-0.0f);
      for (std::uint32_t c = 0; c < delay.cable_count; ++c) {
        const std::uint32_t from = cables[c].source;
        const __m128 x = _mm_setr_ps(s[0][from], s[1][from], s[2][from], s[3][from]);
        sum = _mm_add_ps(sum, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(cables[c].scale), x), _mm_set1_ps(cables[c].offset)));
      }
      alignas(16) std::array<float, 4> taken;
      _mm_store_ps(taken.data(), lanes::sanitized_sse(sum));
      const std::size_t m = std::min<std::size_t>(4, n - j);
      for (std::size_t k = 0; k < m; ++k) {
        lanes.inputs[j + k][0] = taken[k];
        *held[j + k] = taken[k];
      }
    }
  }
}

// Whether a one-pole's next step gives its current bits again: then every
// later step does too, its state being those bits alone.
bool one_pole_holds(const OnePoleF32& s) {
  OnePoleF32 next = s;
  return std::bit_cast<std::uint32_t>(step_one_pole(next)) == std::bit_cast<std::uint32_t>(s.current);
}

// A voice whose frame level (envelope x gain x velocity gain) is a fixed
// point: its smoothers and its legacy envelope's sustain step give their
// own bits back and no fade runs, so until the next note event each frame
// steps them to the bits they have. `level` is then the level every frame
// takes, computed as finish_frame does.
bool held_frame_level(const ModularVoice& v, float& level) {
  if (v.killed || !one_pole_holds(v.velocity_amount_smoother) || !one_pole_holds(v.gain_smoother)) return false;
  const auto* legacy = std::get_if<LegacyEnvelope>(&v.envelope.form);
  if (legacy == nullptr || legacy->stage != EnvelopeStage::Sustain) return false;
  LegacyEnvelope next = *legacy;
  const float e = step_legacy_envelope(next);
  if (next.stage != legacy->stage || std::bit_cast<std::uint32_t>(next.value) != std::bit_cast<std::uint32_t>(legacy->value)) {
    return false;
  }
  const float amount = v.velocity_amount_smoother.current;
  const float velocity = std::isfinite(v.velocity) ? std::clamp(v.velocity, 0.0f, 1.0f) : 0.0f;
  const float velocity_gain = amount * (velocity * velocity - 1.0f) + 1.0f;
  level = e * v.gain_smoother.current * velocity_gain;
  return true;
}

// The level of a voice's frame (envelope x gain x velocity gain), stepping
// its smoothers and envelope, as finish_frame computes it.
[[gnu::always_inline]] inline float step_frame_level(ModularVoice& v) {
  const float amount = step_one_pole(v.velocity_amount_smoother);
  const float velocity = std::isfinite(v.velocity) ? std::clamp(v.velocity, 0.0f, 1.0f) : 0.0f;
  const float velocity_gain = amount * (velocity * velocity - 1.0f) + 1.0f;
  const float e = step_envelope_law(v.envelope);
  const float g = step_one_pole(v.gain_smoother);
  return e * g * velocity_gain;
}

// The oversamplers' FIR inputs kept in lanes for one lockstep block.
class KeptOversamplerScope {
 public:
  KeptOversamplerScope() { fx::open_kept_oversampler_lanes(); }
  ~KeptOversamplerScope() { fx::close_kept_oversampler_lanes(); }
  KeptOversamplerScope(const KeptOversamplerScope&) = delete;
  KeptOversamplerScope& operator=(const KeptOversamplerScope&) = delete;
};

// A voice of a lockstep group silenced inside its block: the kept lanes
// hand their states back first, so that the silence's resets are what the
// voice keeps (the lanes load again when next stepped).
void silence_lockstep_voice(ModularVoice& v) {
  lanes::KeptLaneScope::renew();
  silence_modular_voice(v);
}

// finish_frame for each voice of a lockstep group, with the output returns
// of the whole group run together: the voices' steps are independent, so
// each voice's velocity, envelope and gain, then all returns, then each
// fade give every voice finish_frame's bits.
//
// `gains` (by place in the group) marks the returns that at the node rate
// are their gain alone, which the frame then takes in place; `held` marks
// the voices whose frame level holds (held_frame_level), `levels` holding
// it: their smoothers and envelope are left at the bits a step would give.
void finish_frames_lockstep(std::span<ModularVoice* const> group, std::span<const std::array<float, 4>> sub_left,
                            std::span<const std::array<float, 4>> sub_right, std::span<const bool> gains,
                            std::span<const bool> held, std::span<const float> levels, std::span<StereoFrame> out) {
  // At the node rate there are no engines to share.
  if (!group.empty() && group[0]->factor == 1) {
    for (std::size_t j = 0; j < group.size(); ++j) {
      ModularVoice& v = *group[j];
      const float level = held[j] ? levels[j] : step_frame_level(v);
      if (!gains[j]) {
        out[j] = return_graph_sample(v.output_return, std::span<const float>(sub_left[j].data(), 1),
                                     std::span<const float>(sub_right[j].data(), 1), level, v.fade_gain);
      } else {
        const float gain = level * v.fade_gain;
        out[j] = StereoFrame{sub_left[j][0] * gain, sub_right[j][0] * gain};
      }
      if (v.killed) {
        v.fade_gain *= v.fade_coefficient;
        if (v.fade_gain <= kFadeFloor) silence_lockstep_voice(v);
      }
    }
    return;
  }
  // By chunks of voices: the scratch is built for every frame.
  constexpr std::size_t kChunk = 16;
  std::array<GraphReturnJob, kChunk> jobs;
  for (std::size_t start = 0; start < group.size(); start += kChunk) {
    const std::size_t n = std::min(kChunk, group.size() - start);
    for (std::size_t j = 0; j < n; ++j) {
      ModularVoice& v = *group[start + j];
      const float level = held[start + j] ? levels[start + j] : step_frame_level(v);
      jobs[j] = GraphReturnJob{&v.output_return, &sub_left[start + j], &sub_right[start + j], level, v.fade_gain};
    }
    return_graph_samples(std::span<const GraphReturnJob>(jobs.data(), n), out.subspan(start, n));
    for (std::size_t j = 0; j < n; ++j) {
      ModularVoice& v = *group[start + j];
      if (v.killed) {
        v.fade_gain *= v.fade_coefficient;
        if (v.fade_gain <= kFadeFloor) silence_lockstep_voice(v);
      }
    }
  }
}

// One output frame: every sub-sample of the graph, then envelope, gain,
// velocity, the output return and the fade.
template <bool Mono, bool Timed>
std::optional<NodeStepFault> render_frame(ModularVoice& v, const CheckedNodeRoute* route, RenderWork* work,
                                          StereoFrame& frame) {
  std::array<float, 4> sub_left{};
  std::array<float, 4> sub_right{};
  for (std::size_t k = 0; k < v.factor; ++k) {
    std::optional<NodeStepFault> fault =
        v.wide_carrier ? wide_sub_sample<Timed>(v, route, work, k, sub_left[k], sub_right[k])
                       : narrow_sub_sample<Mono, Timed>(v, route, work, k, sub_left[k], sub_right[k]);
    if (fault) return fault;
  }
  frame = finish_frame(v, sub_left, sub_right);
  return std::nullopt;
}

template <bool Mono, bool Timed>
void render_frames(ModularVoice& v, std::span<float> left, std::span<float> right) {
  const std::size_t frames = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    if (!is_sounding(v)) return;
    StereoFrame frame;
    render_frame<Mono, Timed>(v, nullptr, nullptr, frame);
    left[i] += frame.left;
    right[i] += frame.right;
  }
}

bool timed(const ModularVoice& v) { return v.history.has_value() || (v.wide_carrier && v.wide_carrier->history); }

void snap_voice_smoothers(ModularVoice& v) {
  if (std::isfinite(v.transposition)) {
    v.transposition_smoother.current = v.transposition;
    v.transposition_smoother.target = v.transposition;
  }
  if (std::isfinite(v.gain)) v.gain_smoother.current = v.gain_smoother.target = v.gain;
  if (std::isfinite(v.velocity_amount)) {
    v.velocity_amount_smoother.current = v.velocity_amount_smoother.target = v.velocity_amount;
  }
}

double mapped_key_frequency(const ModularVoice& v, unsigned key) {
  const double f = v.program.tuning != nullptr ? v.program.tuning->frequencies_hz[key]
                                               : 440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0);
  if (!(f > 0.0)) base::panic("host accepts only mapped keys");
  return f;
}

float clamped_cents(float bend) {
  return std::isfinite(bend) ? std::clamp(bend, -9600.0f, 9600.0f) : 0.0f;
}

float clamped_velocity(float velocity) {
  return std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
}

void advance_note_generation(ModularVoice& v) {
  v.note_generation += 1;
  if (v.note_generation == 0) v.note_generation_valid = false;
}

// What one node's construction receives of the Program's prepared banks
// and the instrument's node resources.
struct NodeAssets {
  std::shared_ptr<const PreparedSpectrum> spectrum;
  std::shared_ptr<const WavetableBank> wavetable;
  std::optional<SampledNodeResources> sampled;
  const CombHistoryLayout* comb_layout = nullptr;
  std::optional<MomentNodeResources> moment;
};

// A moment-law wavetable node reads the instrument's tables and its bank's
// mixture bound at the instrument's rate.
MomentNodeResources moment_resources(const PreparedNodeResources& resources, std::uint32_t bank,
                                     std::shared_ptr<const PhaseSourceTables> tables) {
  MomentNodeResources r;
  r.kind = resources.backing ? 1 : 0;
  r.reconstruction = tables ? std::move(tables) : resources.reconstruction;
  std::shared_ptr<const WavetableMixturePlan> plan;
  if (bank < resources.mixtures.size() && resources.mixtures[bank].mixture) {
    const auto& slot = resources.mixtures[bank].mixture;
    plan = std::shared_ptr<const WavetableMixturePlan>(slot, &slot->plan);
  }
  r.data = bind_moment_data(resources.moment, std::move(plan));
  return r;
}

template <class T>
const T& prepared_entry(const std::vector<T>& list, std::uint32_t index) {
  // The compiler resolves every asset index against the same banks the
  // sources were prepared from.
  if (index >= list.size()) base::panic("compiled asset index lies inside the prepared sources");
  return list[index];
}

NodeAssets node_assets(const VoiceProgram& p, const CompiledNode& node, std::size_t position) {
  NodeAssets assets;
  if (node.kind.code() == NodeKindCode::CombResonator && p.node_resources != nullptr &&
      position < p.node_resources->comb_layouts.size() && p.node_resources->comb_layouts[position]) {
    assets.comb_layout = &*p.node_resources->comb_layouts[position];
  }
  if (p.sources == nullptr || !node.has_asset) return assets;
  const PreparedSources& sources = *p.sources;
  const std::uint32_t index = node.laws.asset_index;
  switch (node.kind.code()) {
    case NodeKindCode::Wavetable:
      assets.wavetable = prepared_entry(sources.wavetables, index);
      if (node.phase_source_law == 2 && p.node_resources != nullptr) {
        assets.moment = moment_resources(*p.node_resources, index, p.phase_tables);
      }
      break;
    case NodeKindCode::SpectralMorph:
      assets.spectrum = prepared_entry(sources.spectra, index);
      break;
    case NodeKindCode::SamplePlayer:
    case NodeKindCode::Granular: {
      const PreparedSampleBank& bank = prepared_entry(sources.samples, index);
      SampledNodeResources sampled{{bank.sample, static_cast<double>(bank.root_frequency)}, {}};
      if (node.kind.code() == NodeKindCode::Granular && p.node_resources != nullptr &&
          position < p.node_resources->windows.size()) {
        sampled.window = p.node_resources->windows[position];
      }
      assets.sampled = std::move(sampled);
      break;
    }
    default:
      break;
  }
  return assets;
}

std::shared_ptr<const NodeWalk> program_node_walk(const VoiceProgram& p) {
  std::vector<std::size_t> input_counts;
  input_counts.reserve(p.nodes.size());
  for (const CompiledNode& node : p.nodes) input_counts.push_back(list_input_ports(node.kind).size());
  return compile_node_walk(p.nodes, p.evaluation_order, input_counts, p.output_node, p.signal_count, p.input_count);
}

}  // namespace

VoiceProgram voice_program(const SharedProgram& program, std::shared_ptr<const GeneratorReturnPlan> return_plan,
                           std::size_t amplitude_delay) {
  if (!program) base::panic("a voice plays a compiled program");
  VoiceProgram v;
  v.owner = program;
  v.nodes = program->nodes;
  v.evaluation_order = program->evaluation_order;
  v.unit_delays = program->unit_delays;
  v.output_node = program->output_node;
  v.signal_count = program->signal_count;
  v.input_count = program->input_count;
  v.quality = program->voice.quality;
  v.voice = program->document.voice;
  v.envelope_law = program->voice.envelope_law;
  v.mono = program->voice.play_mode.mono;
  v.tuning = &program->tuning;
  v.transposition = voice_transposition(program->document.tuning_controls, program->tuning);
  v.return_plan = std::move(return_plan);
  v.amplitude_delay = amplitude_delay;
  v.sources = &program->prepared_assets;
  v.timing = program->timing ? &*program->timing : nullptr;
  v.macros = program->macros;
  v.binary64_mapping = macro_context(*program).binary64_mapping;
  v.wide = program->flags.wide;
  v.precise_signal = program->flags.precise_signal;
  if (std::any_of(v.nodes.begin(), v.nodes.end(), [](const CompiledNode& n) { return n.phase_source_law == 1; })) {
    v.phase_tables = build_phase_source_tables();
  }
  if (!v.wide) v.walk = program_node_walk(v);
  return v;
}

double voice_transposition(const TuningControls& controls, const TuningTable& table) {
  double t = static_cast<double>(controls.transpose_semitones) + static_cast<double>(controls.fine_cents) / 100.0;
  if (controls.reference_hz) t += 12.0 * std::log2(*controls.reference_hz / table.reference_hz);
  return t;
}

MacroContext voice_macro_context(const VoiceProgram& program) {
  return {program.macros, program.nodes, program.binary64_mapping};
}

ModularVoice new_modular_voice(VoiceProgram program, std::size_t voice_index, float node_rate, float output_rate) {
  const MacroValueStore macros = initial_macro_values(program.macros, program.binary64_mapping);
  const NodeValueMatrix values = build_program_value_matrix(program, macros, node_rate);
  return new_modular_voice(std::move(program), voice_index, values, node_rate, output_rate);
}

ModularVoice new_modular_voice(VoiceProgram program, std::size_t voice_index,
                               std::span<const StoredValueList> node_values, float node_rate, float output_rate) {
  ModularVoice v;
  v.program = std::move(program);
  const VoiceProgram& p = v.program;
  v.factor = render_quality_factor(p.quality);
  const bool accurate = p.envelope_law == VoiceEnvelopeLaw::Accurate;
  const float envelope_rate =
      accurate ? (std::isfinite(output_rate) ? std::max(output_rate, 8000.0f) : 48000.0f) : output_rate;
  v.envelope = build_envelope_law(p.voice.envelope, accurate, envelope_rate);
  if (!p.control_shapes.empty() && p.control_shapes.size() != p.nodes.size()) {
    base::panic("assertion failed: the program's node count equals the storage plan's");
  }
  if (node_values.size() != p.nodes.size()) {
    base::panic("assertion failed: the instrument's value matrix holds one list per compiled node");
  }
  v.node_runtimes.reserve(p.nodes.size());
  if (!p.phase_tables && p.node_resources) v.program.phase_tables = p.node_resources->reconstruction;
  std::vector<float> controls;
  for (std::size_t i = 0; i < p.nodes.size(); ++i) {
    const CompiledNode& node = p.nodes[i];
    controls.clear();
    if (node_values[i].size() < node.controls.size()) base::panic("compiled matrix row covers the node's controls");
    for (std::size_t c = 0; c < node.controls.size(); ++c) {
      controls.push_back(static_cast<float>(read_stored_mapping_value(node_values[i], c).widened()));
    }
    ControlStorageShape shape;
    if (!p.control_shapes.empty()) {
      shape = p.control_shapes[i];
    } else {
      shape.smoother_count = controls.size();
    }
    NodeAssets assets = node_assets(p, node, i);
    const std::uint32_t seed = node_seed(static_cast<std::uint32_t>(voice_index), node.seed_identity);
    if (p.wide) {
      v.node_runtimes.push_back(construct_wide_node_state(node, controls, shape, seed, node_rate,
                                                          std::move(assets.spectrum),
                                                          assets.sampled ? &*assets.sampled : nullptr,
                                                          std::move(assets.wavetable), p.phase_tables,
                                                          assets.moment ? &*assets.moment : nullptr));
      continue;
    }
    const std::optional<NodeStepKind> step = binary32_step_kind(node);
    if (!step) base::panic("the binary32 voice builds a step for every compiled node");
    v.node_runtimes.push_back(construct_node_state(node, controls, shape, seed, node_rate, *step,
                                                   std::move(assets.spectrum),
                                                   assets.sampled ? &*assets.sampled : nullptr,
                                                   std::move(assets.wavetable), p.phase_tables,
                                                   assets.moment ? &*assets.moment : nullptr,
                                                   assets.comb_layout));
  }
  const std::uint64_t history_values = p.timing != nullptr ? p.timing->recorded_values : 0;
  const std::uint64_t ring_length = p.timing != nullptr ? p.timing->ring_length : 0;
  if (p.wide) {
    std::uint64_t widest = 0;
    for (const CompiledNode& node : p.nodes) widest = std::max(widest, node.output_count);
    const WideCarrierShape carrier{p.signal_count, p.input_count, widest, history_values, ring_length};
    v.wide_carrier = std::make_unique<WideCarrier>(create_wide_carrier(p, carrier, node_rate));
  } else {
    v.signals.assign(p.signal_count, 0.0f);
    v.inputs.assign(p.input_count, 0.0f);
    if (p.timing != nullptr) v.history = create_signal_history<float>(*p.timing, history_values, ring_length);
    if (!p.walk) v.program.walk = program_node_walk(p);
    check_node_walk(*p.walk, v.node_runtimes, p.nodes, v.signals.size(), v.inputs.size());
  }
  const bool wide = p.return_plan != nullptr;
  v.output_return = new_graph_return(static_cast<std::uint8_t>(p.quality), p.return_plan,
                                     ReturnLaw{wide, wide ? p.amplitude_delay : kLegacyReturnFilterLength});
  v.transposition = p.transposition;
  // A binary64 voice glides inside its carrier's pitch.
  if (p.mono && !p.wide) v.glide = std::make_unique<GlideState>(new_glide_state(*p.mono, node_rate));
  v.performance = new_performance_signals(node_rate);
  v.transport = InstrumentTransport{};
  const double rate = std::isfinite(output_rate)
                          ? std::round(std::clamp(static_cast<double>(output_rate), 8000.0, 384000.0))
                          : 48000.0;
  v.transport.sample_rate = rate * static_cast<double>(v.factor);
  v.transport.tempo_bpm = 120.0;
  v.transport.running = true;
  v.has_musical_clock = std::any_of(p.nodes.begin(), p.nodes.end(),
                                    [](const CompiledNode& n) { return n.kind.code() == NodeKindCode::MusicalClock; });
  const fx::ParameterSmoother t = fx::new_one_pole_smoother(v.transposition, 5.0, static_cast<double>(node_rate));
  v.transposition_smoother = {t.current, t.target, t.coefficient};
  v.settings = p.voice.envelope;
  v.gain = p.voice.gain;
  v.velocity_amount = p.voice.velocity_amount;
  v.output_rate = output_rate;
  v.node_rate = node_rate;
  const float coefficient = voice_gain_coefficient(output_rate);
  v.gain_smoother = {v.gain, v.gain, coefficient};
  v.velocity_amount_smoother = {v.velocity_amount, v.velocity_amount, coefficient};
  v.fade_coefficient = std::exp(-6.9077554f / (0.003f * output_rate));
  v.fade_gain = 1.0f;
  v.transposition_active = any_transposition(v);
  return v;
}

bool performance_lane_settled(const PerformanceSmoother<float>& m) {
  return std::bit_cast<std::uint32_t>(m.current) == std::bit_cast<std::uint32_t>(m.target) &&
         std::isfinite(m.current) && std::isfinite(m.coefficient) &&
         std::bit_cast<std::uint32_t>(m.current) != 0x80000000u;
}

double step_transposition_smoother(OnePoleF64& s) {
  fx::ParameterSmoother p{s.current, s.target, s.coefficient};
  s.current = fx::step_smoother(std::span<fx::ParameterSmoother>(&p, 1), 0);
  return s.current;
}

bool voice_equal_temperament(const ModularVoice& v) {
  return v.program.tuning == nullptr || v.program.tuning->equal_temperament;
}

const CompiledNode& voice_output_node(const ModularVoice& v) {
  const std::span<const CompiledNode> nodes = v.program.nodes;
  if (v.program.output_node >= nodes.size()) base::panic("the output node lies inside the program");
  const CompiledNode& output = nodes[v.program.output_node];
  if (output.output_count < 2) base::panic("the output node has a stereo pair");
  return output;
}

void advance_voice_transport(InstrumentTransport& t) {
  if (t.frame == std::numeric_limits<unsigned __int128>::max()) {
    // 2^128 frames in beats at the current tempo and rate.
    t.beat_position += t.tempo_bpm * 0x1p128 / (t.sample_rate * 60.0);
    t.frame = 1;
    return;
  }
  t.frame += 1;
}

bool is_sounding(const ModularVoice& v) {
  return v.envelope.stage() != EnvelopeStage::Idle || graph_return_tail(v.output_return) != 0;
}

void render_modular_voice_block(ModularVoice& v, std::span<float> left, std::span<float> right) {
  const bool t = timed(v);
  if (v.glide) {
    t ? render_frames<true, true>(v, left, right) : render_frames<true, false>(v, left, right);
  } else {
    t ? render_frames<false, true>(v, left, right) : render_frames<false, false>(v, left, right);
  }
}

bool lockstep_voices(std::span<const ModularVoice> voices) {
  if (voices.empty() || voices.size() > kMaxLockstepVoices) return false;
  const ModularVoice& first = voices.front();
  if (!first.program.walk) return false;
  for (const ModularVoice& v : voices) {
    if (v.program.wide || v.wide_carrier || v.history || v.glide || v.program.walk != first.program.walk ||
        v.program.nodes.data() != first.program.nodes.data() || v.program.nodes.size() != first.program.nodes.size() ||
        v.factor != first.factor || v.factor > 4 || v.node_rate != first.node_rate) {
      return false;
    }
  }
  return true;
}

void render_modular_voices_lockstep(std::span<ModularVoice> voices, std::span<float> left, std::span<float> right) {
  if (!lockstep_voices(voices)) base::panic("lockstep voices share one binary32 walk");
  // Within the block only the group's steps reach its nodes; the scope's
  // end writes the kernels' kept states back.
  const lanes::KeptLaneScope kept_lanes;
  const KeptOversamplerScope kept_oversamplers;
  const std::size_t frames = std::min(left.size(), right.size());
  const NodeWalk& walk = *voices.front().program.walk;
  const std::span<const CompiledNode> compiled = voices.front().program.nodes;
  const std::size_t factor = voices.front().factor;
  const float node_rate = voices.front().node_rate;
  // By voice index: the context (its pass reads it through the walker) and
  // whether it holds for the whole block.
  std::array<VoicePerformanceContext, kMaxLockstepVoices> contexts{};
  std::array<bool, kMaxLockstepVoices> constant{};
  std::array<bool, kMaxLockstepVoices> known{};
  for (std::size_t i = 0; i < voices.size(); ++i) constant[i] = is_sounding(voices[i]) && constant_poly_context(voices[i]);
  // Voices with no unit delay have nothing to publish before the pass nor
  // to take after it but the output pair and, with a musical clock, their
  // transport's next frame.
  bool plain = true;
  bool clocked = false;
  for (const ModularVoice& v : voices) {
    plain = plain && v.program.unit_delays.empty();
    clocked = clocked || v.has_musical_clock;
  }
  GroupDelays delays;
  const bool direct_delays = !plain && group_delays_of(voices, delays);
  // Found for the group before any sub-sample reads it.
  GroupDelayLanes& delay_lanes = t_group_delay_lanes;
  // By place in the group, rebuilt when the group forms or loses a voice.
  std::array<ModularVoice*, kMaxLockstepVoices> group{};
  std::array<std::size_t, kMaxLockstepVoices> index{};
  std::array<LockstepWalkVoice, kMaxLockstepVoices> walkers{};
  std::array<const float*, kMaxLockstepVoices> pairs{};
  std::array<bool, kMaxLockstepVoices> gains{};
  std::array<bool, kMaxLockstepVoices> held{};
  std::array<float, kMaxLockstepVoices> levels{};
  std::array<LockstepVoiceStep, kMaxLockstepVoices> scratch{};
  std::array<std::array<float, 4>, kMaxLockstepVoices> sub_left{};
  std::array<std::array<float, 4>, kMaxLockstepVoices> sub_right{};
  std::array<StereoFrame, kMaxLockstepVoices> out{};
  // Each voice's input regions (by voice index) when the walk takes them:
  // their row values outlive a sub-sample, so they are written once per
  // block, and the pitch and gate rows again only when the context moves.
  // Left uninitialised: a region is written before it is read.
  std::array<float, kLockstepRegionFloats> regions;
  const bool take_regions = lockstep_walk_takes_regions(walk, voices.size());
  std::array<bool, kMaxLockstepVoices> rows_fresh;
  rows_fresh.fill(true);
  // The group's step table, when the walk's steps for every voice fit it.
  std::array<LockstepVoiceStep, kLockstepTableEntries> table;
  const bool take_table = lockstep_walk_takes_table(walk, voices.size());
  // The steps no voice of the group smooths a control of, for this block.
  std::array<bool, 256> quiet{};
  // Channels in separate memory sum each in a register.
  const bool apart = frames == 0 || left.data() + frames <= right.data() || right.data() + frames <= left.data();
  std::size_t n = 0;
  bool formed = false;
  // Whether the walkers' flags hold for every later sub-sample of the group,
  // and then (with a table) what the walk reads of them, gathered once.
  bool settled = false;
  LockstepWalkGroup settled_group;
  // Whether every voice of the group holds its frame level: then each stays
  // sounding, in its envelope's sustain, to the block's end.
  bool all_held = false;
  for (std::size_t f = 0; f < frames; ++f) {
    // A voice that stopped sounding leaves the group; none joins within a
    // block, so the group stays in voice order and shrinks in place.
    bool moved = !formed;
    if (!all_held) {
      std::size_t m = 0;
      for (std::size_t i = 0; i < voices.size(); ++i) {
        if (!is_sounding(voices[i])) continue;
        if (m >= n || index[m] != i) {
          moved = true;
          index[m] = i;
        }
        ++m;
      }
      if (m == 0) return;
      if (m != n) moved = true;
      n = m;
    }
    if (moved) {
      all_held = true;
      for (std::size_t j = 0; j < n; ++j) {
        const std::size_t i = index[j];
        ModularVoice& v = voices[i];
        group[j] = &v;
        walkers[j] = LockstepWalkVoice{v.node_runtimes.data(), v.signals, v.inputs.data(), &contexts[i]};
        if (take_regions) walkers[j].region = regions.data() + i * walk.region_size;
        pairs[j] = v.signals.data() + walk.output_pair;
        gains[j] = graph_return_is_gain(v.output_return);
        // No note event lands inside a block, so a level that holds when
        // the group forms holds to the block's end.
        held[j] = held_frame_level(v, levels[j]);
        all_held = all_held && held[j];
      }
      settled = false;
      if (direct_delays) find_group_delay_lanes(delays, std::span<ModularVoice* const>(group.data(), n), delay_lanes);
      if (take_table) {
        build_lockstep_walk_table(walk, std::span<const LockstepWalkVoice>(walkers.data(), n), table);
      }
      formed = true;
    }
    for (std::size_t k = 0; k < factor; ++k) {
      if (!settled) {
        for (std::size_t j = 0; j < n; ++j) {
          ModularVoice& v = *group[j];
          const std::size_t i = index[j];
          const bool held = constant[i] && known[i];
          if (!held) {
            contexts[i] = narrow_context<false>(v);
            known[i] = true;
          }
          walkers[j].rows_fresh = rows_fresh[i];
          walkers[j].context_held = held;
          if (!plain && !direct_delays) publish_before_pass<false>(v, contexts[i]);
        }
      }
      if (direct_delays) publish_group_delays(delays, delay_lanes, n);
      const std::span<const LockstepWalkVoice> walking(walkers.data(), n);
      if (take_table && settled) {
        render_node_walk_lockstep_table_binary32(walk, compiled, walking, settled_group, table, node_rate, quiet);
      } else if (take_table) {
        render_node_walk_lockstep_table_binary32(walk, compiled, walking, table, node_rate, quiet);
      } else {
        render_node_walk_lockstep_binary32(walk, compiled, walking, scratch, node_rate, quiet);
      }
      if (!settled) {
        for (std::size_t j = 0; j < n; ++j) rows_fresh[index[j]] = false;
        // Once every voice's context holds and nothing is published (or
        // only unit delays, published directly above), each
        // later sub-sample of the group would set the same walker flags
        // and no context: set them once.
        bool all = plain || direct_delays;
        for (std::size_t j = 0; j < n && all; ++j) all = constant[index[j]];
        if (all) {
          for (std::size_t j = 0; j < n; ++j) {
            walkers[j].rows_fresh = false;
            walkers[j].context_held = true;
          }
          settled = true;
          if (take_table) prepare_lockstep_walk_group(walk, walking, settled_group);
        }
      }
      if (direct_delays) take_group_delays(delays, delay_lanes, n);
      if (plain || direct_delays) {
        for (std::size_t j = 0; j < n; ++j) {
          sub_left[j][k] = pairs[j][0];
          sub_right[j][k] = pairs[j][1];
        }
        // Group delays are never formed with a clock (group_delays_of).
        if (clocked) {
          for (std::size_t j = 0; j < n; ++j) {
            ModularVoice& v = *group[j];
            if (v.has_musical_clock && v.transport.running) advance_voice_transport(v.transport);
          }
        }
      } else {
        for (std::size_t j = 0; j < n; ++j) {
          narrow_postamble<false>(*group[j], contexts[index[j]], sub_left[j][k], sub_right[j][k]);
        }
      }
    }
    finish_frames_lockstep(std::span<ModularVoice* const>(group.data(), n), sub_left, sub_right,
                           std::span<const bool>(gains.data(), n), std::span<const bool>(held.data(), n),
                           std::span<const float>(levels.data(), n), out);
    // In voice order, as the voices' frames are added one after another.
    if (apart) {
      float l = left[f];
      float r = right[f];
      for (std::size_t j = 0; j < n; ++j) {
        l += out[j].left;
        r += out[j].right;
      }
      left[f] = l;
      right[f] = r;
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        left[f] += out[j].left;
        right[f] += out[j].right;
      }
    }
  }
}

FrameRender render_modular_voice_frame(ModularVoice& v, float& left, float& right, const CheckedNodeRoute& route) {
  FrameRender result;
  if (!is_sounding(v)) return result;
  StereoFrame frame;
  const bool t = timed(v);
  RenderWork* work = &result.work;
  if (v.glide) {
    result.fault =
        t ? render_frame<true, true>(v, &route, work, frame) : render_frame<true, false>(v, &route, work, frame);
  } else {
    result.fault =
        t ? render_frame<false, true>(v, &route, work, frame) : render_frame<false, false>(v, &route, work, frame);
  }
  if (result.fault) return result;
  left = frame.left;
  right = frame.right;
  result.rendered = true;
  return result;
}

void start_modular_note(ModularVoice& v, std::uint8_t key,
                        const std::optional<std::array<float, kPerformanceSlots>>& performance, float bend_cents,
                        float velocity) {
  advance_note_generation(v);
  // Note events carry no per-note values in this system; a sounding voice
  // keeps its smoothed performance values.
  (void)performance;
  if (v.envelope.stage() != EnvelopeStage::Idle || graph_return_tail(v.output_return) != 0) {
    start_performance_signals(v.performance, true);
  } else {
    start_performance_signals(v.performance, false);
    snap_voice_smoothers(v);
    v.transposition_active =
        !(v.transposition_smoother.current == 0.0) || !(v.transposition == 0.0) || !equal_temperament(v);
    for (NodeRuntime& rt : v.node_runtimes) snap_node_controls(rt.controls);
  }
  const float cents = clamped_cents(bend_cents);
  const unsigned k = std::min<unsigned>(key, 127u);
  v.note = cents / 100.0f + static_cast<float>(k);
  v.bend_semitones = static_cast<double>(cents / 100.0f);
  v.key_frequency = mapped_key_frequency(v, k);
  v.velocity = clamped_velocity(velocity);
  v.gate = true;
  v.killed = false;
  v.fade_gain = 1.0f;
  v.envelope.set_stage(EnvelopeStage::Attack);
  const std::size_t n = std::min(v.node_runtimes.size(), v.program.nodes.size());
  for (std::size_t i = 0; i < n; ++i) start_node_note(v.node_runtimes[i], v.program.nodes[i]);
}

void start_pool_modular_voice(ModularVoice& v, std::uint8_t key, float bend_cents, float velocity) {
  start_modular_note(v, key, std::nullopt, bend_cents, velocity);
  if (v.wide_carrier) {
    set_voice_pitch(v.wide_carrier->pitch, std::min<unsigned>(key, 127u), false, v.key_frequency, v.bend_semitones);
  }
}

void play_mono_modular_note(ModularVoice& v, const NoteStart& note, std::uint32_t flags) {
  if ((flags & kMonoLegatoChange) == 0) {
    start_modular_note(v, note.key, note.performance, note.bend, note.velocity);
  } else {
    advance_note_generation(v);
    start_performance_signals(v.performance, true);
    const float cents = clamped_cents(note.bend);
    const unsigned k = std::min<unsigned>(note.key, 127u);
    v.note = cents / 100.0f + static_cast<float>(k);
    v.bend_semitones = static_cast<double>(cents / 100.0f);
    v.key_frequency = mapped_key_frequency(v, k);
    if ((flags & kMonoKeepVelocity) == 0) v.velocity = clamped_velocity(note.velocity);
  }
  const bool overlap = (flags & kMonoOverlap) != 0;
  if (v.glide) set_glide_target_pitch(*v.glide, overlap, v.key_frequency, v.bend_semitones);
  if (v.wide_carrier) {
    set_voice_pitch(v.wide_carrier->pitch, std::min<unsigned>(note.key, 127u), overlap, v.key_frequency,
                    v.bend_semitones);
  }
}

void configure_modular_voice_glide(ModularVoice& v, const MonoConfig& config) {
  if (v.wide_carrier) configure_voice_pitch_glide(v.wide_carrier->pitch, config);
  if (v.glide) configure_glide(*v.glide, config);
}

void release_modular_voice(ModularVoice& v) {
  if (!v.gate || v.killed) return;
  v.gate = false;
  if (v.envelope.stage() != EnvelopeStage::Idle) v.envelope.set_stage(EnvelopeStage::Release);
}

void fade_out_modular_voice(ModularVoice& v) {
  v.gate = false;
  v.killed = true;
}

void silence_modular_voice(ModularVoice& v) {
  const std::size_t n = std::min(v.node_runtimes.size(), v.program.nodes.size());
  for (std::size_t i = 0; i < n; ++i) silence_node(v.node_runtimes[i], v.program.nodes[i]);
  std::fill(v.signals.begin(), v.signals.end(), 0.0f);
  if (v.wide_carrier) reset_wide_carrier(*v.wide_carrier);
  if (v.history) clear_signal_history(*v.history);
  reset_graph_return(v.output_return);
  v.envelope.set_stage(EnvelopeStage::Idle);
  set_envelope_value(v.envelope, 0.0);
  if (v.glide) settle_glide(*v.glide);
  v.gate = false;
  v.killed = false;
  v.fade_gain = 1.0f;
  snap_voice_smoothers(v);
  start_performance_signals(v.performance, false);
  v.transposition_active = any_transposition(v);
}

void sync_voice_transport(ModularVoice& v, const InstrumentTransport& t) {
  const auto factor = static_cast<unsigned __int128>(v.factor);
  const unsigned __int128 limit = std::numeric_limits<unsigned __int128>::max() / factor;
  const double rate = t.sample_rate * static_cast<double>(v.factor);
  v.transport.beat_position = t.beat_position;
  if (t.frame > limit) {
    // The scaled count does not fit: it restarts at 0 and its beats move
    // into the beat position.
    const double frames = static_cast<double>(t.frame) * static_cast<double>(v.factor);
    v.transport.frame = 0;
    v.transport.beat_position += frames * t.tempo_bpm / (60.0 * rate);
  } else {
    v.transport.frame = t.frame * factor;
  }
  v.transport.tempo_bpm = t.tempo_bpm;
  v.transport.sample_rate = rate;
  v.transport.running = t.running;
}

}  // namespace velloran::synth
