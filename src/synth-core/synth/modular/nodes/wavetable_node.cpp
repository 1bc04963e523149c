#include "synth-core/synth/modular/nodes/wavetable_node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/result.hpp"
#include "filter-core/sanitize.hpp"
#include "synth-core/synth/modular/nodes/fm_operator_node.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_classification.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_plan.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;

float clamp_to_rate(float frequency, float sample_rate) {
  const float limit = 0.45f * sample_rate;
  if (!(-limit <= limit)) base::panic(fmt::format("min > max, or either was NaN. min = {}, max = {}", -limit, limit));
  return std::min(limit, std::max(-limit, frequency));
}

void require_ports(std::span<const float> in, std::span<const float> c) {
  if (in.size() < kWavetableInputs || c.size() < kWavetableControls) base::panic("wavetable spans cover its ports");
}

float clamped_frequency(WavetableNodeState& s, std::span<const float> in, std::span<const float> c,
                        float sample_rate) {
  require_ports(in, c);
  return clamp_to_rate(resolve_oscillator_frequency(s.tuning, in, c), sample_rate);
}

// The pitch cache for this sample's resolved frequency. Inline: the
// kernel across voices takes it per voice and sub-sample.
[[gnu::always_inline]] inline const WavetablePitchCache& held_pitch(WavetableNodeState& s, std::span<const float> in,
                                                                    std::span<const float> c, float sample_rate) {
  require_ports(in, c);
  const float resolved = resolve_oscillator_frequency(s.tuning, in, c);
  WavetablePitchCache& p = s.pitch;
  const std::uint32_t frequency_bits = std::bit_cast<std::uint32_t>(resolved);
  const std::uint32_t rate_bits = std::bit_cast<std::uint32_t>(sample_rate);
  if (p.valid && p.frequency_bits == frequency_bits && p.rate_bits == rate_bits) return p;
  const float f = clamp_to_rate(resolved, sample_rate);
  p.frequency_bits = frequency_bits;
  p.rate_bits = rate_bits;
  p.frequency = f;
  p.increment = static_cast<double>(f) / static_cast<double>(sample_rate);
  p.readable = std::isfinite(sample_rate) && sample_rate > 0.0f;
  p.level = 0;
  p.blend = 0.0f;
  if (s.bank && p.readable) {
    const WavetableLevelChoice choice = choose_wavetable_level(s.bank->levels, f, sample_rate);
    p.level = choice.level;
    p.blend = choice.blend;
  }
  p.valid = true;
  return p;
}

// One voice's sample up to the table reads: places `point` and returns
// whether the node's level scales what it reads.
[[gnu::always_inline]] inline bool locate_point(WavetablePoint& point, WavetableNodeState& s, std::span<const float> in,
                                                std::span<const float> c, float sample_rate) {
  held_pitch(s, in, c, sample_rate);
  WavetablePitchCache& pitch = s.pitch;
  const double phi = advance_source_phase(s.phase, pitch.increment);
  point.tables[0] = nullptr;
  point.value = 0.0f;
  if (!s.bank) return false;
  // Zero over 2 pi is that zero, sign and all: the division is skipped.
  const double modulation = static_cast<double>(c[7]) * static_cast<double>(in[3]);
  const double read = phi + (modulation == 0.0 ? modulation : modulation / kTwoPi);
  if (!pitch.readable) return true;
  locate_wavetable_point(point, pitch.read, s.bank->levels, read, c[4] + in[4], {pitch.level, pitch.blend});
  return true;
}

// locate_point and the reading, as a request (a null plan, reading
// silence, where nothing is read); returns whether the level scales it.
[[gnu::always_inline]] inline bool request_point(WavetablePointRequest& request, WavetableNodeState& s,
                                                 std::span<const float> in, std::span<const float> c,
                                                 float sample_rate) {
  held_pitch(s, in, c, sample_rate);
  WavetablePitchCache& pitch = s.pitch;
  const double phi = advance_source_phase(s.phase, pitch.increment);
  request.plan = nullptr;
  if (!s.bank) return false;
  const double modulation = static_cast<double>(c[7]) * static_cast<double>(in[3]);
  const double read = phi + (modulation == 0.0 ? modulation : modulation / kTwoPi);
  if (!pitch.readable) return true;
  request.plan = &pitch.read;
  request.levels = s.bank->levels.data();
  request.level_count = s.bank->levels.size();
  request.phase = read;
  request.position = c[4] + in[4];
  request.level = pitch.level;
  request.blend = pitch.blend;
  return true;
}

float read_point(WavetableNodeState& s, std::span<const float> in, std::span<const float> c, float sample_rate) {
  WavetablePoint point;
  const bool scaled = locate_point(point, s, in, c, sample_rate);
  const float v = read_wavetable_point(point);
  return scaled ? v * c[3] : v;
}

// One voice's step the plain way: request_point and its reading.
void step_wavetable_voice(const LockstepVoiceStep& e, std::uint32_t input_span, float sample_rate,
                          std::uint8_t level) {
  WavetablePointRequest request;
  const bool scaled = request_point(request, std::get<WavetableNodeState>(e.node->state),
                                    std::span<const float>(e.inputs, input_span), e.node->controls.controls,
                                    sample_rate);
  float read = 0.0f;
  read_wavetable_requests(&request, 1, level, &read);
  e.outputs[0] = filter::sanitize_signal(scaled ? read * e.node->controls.controls[3] : read);
}

// Sixteen voices' whole samples in lanes: each voice's held pitch and
// plan gathered (the bit-keyed caches move only as the plain step would
// move them, and give it the same values when it reads them again), the
// lanes stepped, then the phase and output of each lane that held, and
// the plain step for the rest, whose state the lanes left alone.
void step_wavetable_voices_in_lanes(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                    std::uint32_t output_count, float sample_rate, std::uint8_t level) {
  // Each voice's node and state lie in its own storage: their lines are
  // asked for at once, so the gather does not wait on them one by one.
  for (const LockstepVoiceStep& e : voices) {
    const auto& s = std::get<WavetableNodeState>(e.node->state);
    const char* first = reinterpret_cast<const char*>(&s.tuning);
    const char* last = reinterpret_cast<const char*>(&s.pitch + 1);
    for (const char* a = first; a < last; a += 64) __builtin_prefetch(a);
    __builtin_prefetch(e.node->controls.controls.data());
    __builtin_prefetch(e.inputs);
  }
  WavetableLanes l;
  for (std::size_t base = 0; base < voices.size(); base += kWavetableLanes) {
    const std::size_t count = std::min(kWavetableLanes, voices.size() - base);
    bool any = false;
    for (std::size_t v = 0; v < kWavetableLanes; ++v) {
      if (v >= count) {
        clear_wavetable_lane(l, v);
        continue;
      }
      const LockstepVoiceStep& e = voices[base + v];
      clear_step_outputs(e, output_count);
      auto& s = std::get<WavetableNodeState>(e.node->state);
      const std::span<const float> in(e.inputs, input_span);
      const std::span<const float> c = e.node->controls.controls;
      const WavetablePitchCache& pitch = held_pitch(s, in, c, sample_rate);
      if (!s.bank || !pitch.readable ||
          !fill_wavetable_lane(l, v, pitch.read, s.bank->levels.data(), s.bank->levels.size(), pitch.level,
                               pitch.blend)) {
        clear_wavetable_lane(l, v);
        continue;
      }
      l.phase[v] = s.phase;
      l.increment[v] = pitch.increment;
      l.depth[v] = c[7];
      l.modulation[v] = in[3];
      l.position_control[v] = c[4];
      l.position_input[v] = in[4];
      l.level[v] = c[3];
      any = true;
    }
    if (any) step_wavetable_lanes(l, level);
    for (std::size_t v = 0; v < count; ++v) {
      const LockstepVoiceStep& e = voices[base + v];
      if (any && l.held[v] != 0) {
        std::get<WavetableNodeState>(e.node->state).phase = l.next_phase[v];
        e.outputs[0] = l.out[v];
      } else {
        step_wavetable_voice(e, input_span, sample_rate, level);
      }
    }
  }
}

// The wavetables of a lockstep group, kept across the samples of one lane
// scope (a block of the lockstep render, in which no note event,
// checkpoint copy or single step reaches a grouped voice, and a control
// moves only where the step's control flag says so): each voice's phase in
// lanes with what a held note leaves constant (its increment, plan tables,
// level, depth and position controls, the frequency law's factor and the
// bits the pitch cache was keyed on). A lane is loaded from its voice on
// the first sample its plan fits the lanes; a sample whose frequency or
// controls move, or that the lanes do not hold, writes the phase back
// first and takes the gathering step or the plain one, and the lane is
// loaded again. The scope's end, or a group that changes, writes the
// phases back.
struct WavetableLaneSlot {
  std::array<NodeRuntime*, kWavetableLanes> nodes;
  // 0 when free.
  std::uint32_t count;
  std::uint32_t rate_bits;
  WavetableLanes l;
  // Bit j where lane j holds its voice's phase, and where that phase has
  // moved there since: masks, so a sample's held lanes set theirs at once.
  std::uint32_t loaded;
  std::uint32_t moved;
  // The frequency law's fast form holds for the controls, with the
  // transpose bits and factor it was keyed on and the ratio control; the
  // resolved frequency's bits the pitch cache was keyed on.
  std::array<bool, kWavetableLanes> keyed;
  std::array<std::uint32_t, kWavetableLanes> transpose_bits;
  std::array<float, kWavetableLanes> factor;
  std::array<float, kWavetableLanes> ratio;
  std::array<std::uint32_t, kWavetableLanes> frequency_bits;
  // -1 where the lane is loaded and keyed, so the key check of four lanes
  // is a few vector compares.
  alignas(16) std::array<std::int32_t, kWavetableLanes> keyed_load;
  WalkedGroup walked;
};

constexpr std::size_t kWavetableLaneSlots = 4;

using WavetableLaneStore = lanes::KeptLaneStore<WavetableLaneSlot, kWavetableLaneSlots>;

thread_local WavetableLaneStore t_wavetable_lanes;

void write_back_wavetable_lane(WavetableLaneSlot& slot, std::size_t j) {
  const std::uint32_t bit = 1u << j;
  if ((slot.loaded & slot.moved & bit) != 0) std::get<WavetableNodeState>(slot.nodes[j]->state).phase = slot.l.phase[j];
  slot.loaded &= ~bit;
  slot.moved &= ~bit;
  slot.keyed_load[j] = 0;
  slot.l.live[j] = 0;
}

void write_back_wavetable_slot(WavetableLaneSlot& slot) {
  for (std::size_t j = 0; j < slot.count; ++j) write_back_wavetable_lane(slot, j);
  slot.count = 0;
  slot.walked = WalkedGroup{};
}

// Writes back every slot holding one of these voices.
void release_wavetable_slots_of(std::span<const LockstepVoiceStep> voices) {
  lanes::for_slots_holding(t_wavetable_lanes.slots, voices,
                           [](WavetableLaneSlot& slot) { write_back_wavetable_slot(slot); });
}

// The slot holding exactly this group at this rate, or a free one loaded
// for it (any slot holding one of its voices written back first); none,
// with the group's voices written back, when every slot is taken or a
// voice has the moment form.
WavetableLaneSlot* wavetable_slot_for(std::span<const LockstepVoiceStep> voices, float sample_rate) {
  WavetableLaneStore& store = t_wavetable_lanes;
  const std::uint32_t rate_bits = std::bit_cast<std::uint32_t>(sample_rate);
  const LockstepStepFacts* facts = lockstep_step_facts_for(voices);
  // A slot holding the group at another rate is written back below.
  WavetableLaneSlot* held = lanes::held_slot(store.slots, voices, facts);
  if (held != nullptr && held->rate_bits == rate_bits) return held;
  if (store.declined.holds(voices[0].node)) return nullptr;
  release_wavetable_slots_of(voices);
  bool point = true;
  for (const LockstepVoiceStep& e : voices) point = point && !std::get<WavetableNodeState>(e.node->state).moment;
  if (point) {
    for (WavetableLaneSlot& slot : store.slots) {
      if (slot.count != 0) continue;
      ++store.declined.loads;
      for (std::size_t j = 0; j < kWavetableLanes; ++j) {
        slot.nodes[j] = j < voices.size() ? voices[j].node : nullptr;
        slot.keyed[j] = false;
        slot.transpose_bits[j] = 0;
        slot.factor[j] = 0.0f;
        slot.ratio[j] = 0.0f;
        slot.frequency_bits[j] = 0;
        slot.keyed_load[j] = 0;
        clear_wavetable_lane(slot.l, j);
      }
      slot.loaded = 0;
      slot.moved = 0;
      slot.rate_bits = rate_bits;
      slot.count = static_cast<std::uint32_t>(voices.size());
      note_walked(slot, facts);
      return &slot;
    }
  }
  store.declined.add(voices[0].node);
  return nullptr;
}

// Lane j from its voice, as the gathering step fills it: the pitch cache
// taken (moving only as the plain step would move it), then the plan, the
// phase and the controls; false where the plan does not fit the lanes.
bool load_wavetable_lane(WavetableLaneSlot& slot, std::size_t j, const LockstepVoiceStep& e,
                         std::uint32_t input_span, float sample_rate) {
  auto& s = std::get<WavetableNodeState>(e.node->state);
  const std::span<const float> in(e.inputs, input_span);
  const std::span<const float> c = e.node->controls.controls;
  WavetableLanes& l = slot.l;
  const WavetablePitchCache& pitch = held_pitch(s, in, c, sample_rate);
  if (!s.bank || !pitch.readable ||
      !fill_wavetable_lane(l, j, pitch.read, s.bank->levels.data(), s.bank->levels.size(), pitch.level,
                           pitch.blend)) {
    l.live[j] = 0;
    return false;
  }
  l.phase[j] = s.phase;
  l.increment[j] = pitch.increment;
  l.depth[j] = c[7];
  l.position_control[j] = c[4];
  l.level[j] = c[3];
  const FrequencyCacheF32& tuning = s.tuning;
  slot.keyed[j] = keyed_on_controls(tuning, c);
  slot.transpose_bits[j] = tuning.transpose_bits;
  slot.factor[j] = tuning.factor;
  slot.ratio[j] = c[0];
  slot.frequency_bits[j] = pitch.frequency_bits;
  slot.loaded |= 1u << j;
  slot.moved &= ~(1u << j);
  slot.keyed_load[j] = slot.keyed[j] ? -1 : 0;
  return true;
}

// Bit j set where lane j holds its key this sample: held_pitch's key from
// the kept law (resolve_oscillator_frequency's fast form) with the
// transpose and controls unmoved. The modulation and position inputs go
// to the lanes on the way. Four voices' first four inputs are a load each
// and a transpose; the law's products and sum are the scalar ones lane by
// lane.
std::uint32_t held_keys(WavetableLaneSlot& slot, std::span<const LockstepVoiceStep> voices) {
  WavetableLanes& l = slot.l;
  const std::size_t n = voices.size();
  std::uint32_t held = 0;
  std::size_t j = 0;
#if defined(__x86_64__)
  for (; j + 4 <= n; j += 4) {
    lanes::FloatLanes<4>::Floats r[4] = {_mm_loadu_ps(voices[j].inputs), _mm_loadu_ps(voices[j + 1].inputs),
                                         _mm_loadu_ps(voices[j + 2].inputs), _mm_loadu_ps(voices[j + 3].inputs)};
    lanes::transpose4(r);
    const __m128 frequency = r[0];
    const __m128 transpose = r[1];
    const __m128 linear = r[2];
    _mm_storeu_ps(l.modulation + j, r[3]);
    // One store: stored one by one, each would make GCC load the next
    // voice's input pointer again (the lanes' floats may alias the inputs).
    _mm_storeu_ps(l.position_input + j, _mm_setr_ps(voices[j].inputs[4], voices[j + 1].inputs[4],
                                                    voices[j + 2].inputs[4], voices[j + 3].inputs[4]));
    const __m128 scaled = _mm_mul_ps(frequency, _mm_loadu_ps(slot.ratio.data() + j));
    const __m128 f = _mm_add_ps(linear, _mm_mul_ps(scaled, _mm_loadu_ps(slot.factor.data() + j)));
    const __m128i same_frequency =
        _mm_cmpeq_epi32(_mm_castps_si128(f), _mm_loadu_si128(reinterpret_cast<const __m128i*>(&slot.frequency_bits[j])));
    const __m128i same_transpose = _mm_cmpeq_epi32(
        _mm_castps_si128(transpose), _mm_loadu_si128(reinterpret_cast<const __m128i*>(&slot.transpose_bits[j])));
    const __m128i keyed = _mm_load_si128(reinterpret_cast<const __m128i*>(&slot.keyed_load[j]));
    const __m128i both = _mm_and_si128(keyed, _mm_and_si128(same_frequency, same_transpose));
    const std::uint32_t changed = static_cast<std::uint32_t>(voices[j].controls_changed) |
                                  static_cast<std::uint32_t>(voices[j + 1].controls_changed) << 1 |
                                  static_cast<std::uint32_t>(voices[j + 2].controls_changed) << 2 |
                                  static_cast<std::uint32_t>(voices[j + 3].controls_changed) << 3;
    held |= (static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(both))) & ~changed) << j;
  }
#endif
  for (; j < n; ++j) {
    const float* in = voices[j].inputs;
    const float f = in[2] + (in[0] * slot.ratio[j]) * slot.factor[j];
    const bool same = slot.keyed_load[j] != 0 && std::bit_cast<std::uint32_t>(in[1]) == slot.transpose_bits[j] &&
                      std::bit_cast<std::uint32_t>(f) == slot.frequency_bits[j];
    l.modulation[j] = in[3];
    l.position_input[j] = in[4];
    held |= static_cast<std::uint32_t>(same && !voices[j].controls_changed) << j;
  }
  return held;
}

// Bit i where lane i held.
std::uint32_t held_lanes(const WavetableLanes& l) {
  std::uint32_t held = 0;
#if defined(__x86_64__)
  for (std::size_t h = 0; h < kWavetableLanes; h += 4) {
    const __m128i four = _mm_load_si128(reinterpret_cast<const __m128i*>(l.held + h));
    held |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(four))) << h;
  }
#else
  for (std::size_t i = 0; i < kWavetableLanes; ++i) held |= static_cast<std::uint32_t>(l.held[i] != 0) << i;
#endif
  return held;
}

void step_wavetable_slot(WavetableLaneSlot& slot, std::span<const LockstepVoiceStep> voices,
                         std::uint32_t input_span, std::uint32_t output_count, float sample_rate,
                         std::uint8_t level) {
  WavetableLanes& l = slot.l;
  const std::size_t n = voices.size();
  static_assert(kWavetableLanes < 32);
  const std::uint32_t all = (1u << n) - 1;
  const std::uint32_t held = held_keys(slot, voices);
  bool any = held != 0;
  // A moved key or control loads the lane again.
  for (std::uint32_t moved = all & ~held; moved != 0; moved &= moved - 1) {
    const auto j = static_cast<std::size_t>(std::countr_zero(moved));
    if ((slot.loaded >> j & 1u) != 0) write_back_wavetable_lane(slot, j);
    any = load_wavetable_lane(slot, j, voices[j], input_span, sample_rate) || any;
  }
  std::uint32_t stepped = 0;
  if (any) {
    step_wavetable_lanes(l, level);
    stepped = held_lanes(l) & all;
  }
  // The lanes that did not hold write back the phase they held before the
  // step; then no lane still loaded is one that did not step, and every
  // lane takes its next phase in one copy (an unloaded lane's is never
  // read).
  for (std::uint32_t rest = all & ~stepped; rest != 0; rest &= rest - 1) {
    write_back_wavetable_lane(slot, static_cast<std::size_t>(std::countr_zero(rest)));
  }
  if (stepped != 0) {
    std::memcpy(l.phase, l.next_phase, sizeof(l.phase));
    slot.moved |= stepped;
  }
  // The outputs from a copy: the lanes' floats may alias the outputs, and
  // each store would read the next lane's again.
  alignas(64) float out[kWavetableLanes];
  std::memcpy(out, l.out, sizeof(out));
  if (stepped == all && output_count == 1) {
    // Four at a time: a pointer load and a store each, the loop's count
    // and branch once.
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      voices[j].outputs[0] = out[j];
      voices[j + 1].outputs[0] = out[j + 1];
      voices[j + 2].outputs[0] = out[j + 2];
      voices[j + 3].outputs[0] = out[j + 3];
    }
    for (; j < n; ++j) voices[j].outputs[0] = out[j];
    return;
  }
  for (std::size_t j = 0; j < n; ++j) {
    const LockstepVoiceStep& e = voices[j];
    clear_step_outputs(e, output_count);
    if ((stepped >> j & 1u) != 0) {
      e.outputs[0] = out[j];
    } else {
      step_wavetable_voice(e, input_span, sample_rate, level);
    }
  }
}

void count_checked_work(const CheckedSourceContext& context, const PhaseMixtureWork& work) {
  if (context.work != nullptr) add_render_counters_compact(*context.work, work);
  if (context.frame_work != nullptr) add_render_counters_compact(*context.frame_work, work);
}

}  // namespace

WavetableNodeState new_wavetable_node(std::shared_ptr<const WavetableBank> bank, std::span<const float> controls) {
  if (controls.size() < kWavetableControls) base::panic("wavetable controls cover the catalogue");
  WavetableNodeState s;
  s.bank = std::move(bank);
  s.phase = wrap_restart_phase(static_cast<double>(controls[5]));
  return s;
}

float process_moment_source(WavetableNodeState& s, std::span<const float> in, std::span<const float> c,
                            float sample_rate) {
  if (s.moment) base::panic("internal error: entered unreachable code: Moment20 uses checked graph rendering");
  return read_point(s, in, c, sample_rate);
}

void retrigger_moment_source_phase(WavetableNodeState& s, double phase) {
  s.phase = wrap_restart_phase(phase);
  if (s.moment) restart_moment_phase_source(*s.moment, phase);
}

WavetableNodeState new_moment_wavetable_node(std::shared_ptr<const WavetableBank> bank,
                                             std::span<const float> controls, std::uint8_t kind,
                                             std::shared_ptr<const PhaseSourceTables> tables, MomentSourceData data,
                                             float sample_rate) {
  WavetableNodeState s = new_wavetable_node(std::move(bank), controls);
  s.moment = MomentSourceBox(
      new_moment_phase_source(kind, std::move(tables), std::move(data), sample_rate, static_cast<double>(controls[5])));
  return s;
}

CheckedSourceOutcome process_checked_moment_source(WavetableNodeState& s, std::span<const float> in,
                                                   std::span<const float> c, float sample_rate,
                                                   const CheckedSourceContext& context) {
  using Outcome = SourcePreparationError;
  if (!s.moment) return read_point(s, in, c, sample_rate);
  MomentPhaseSource& source = *s.moment;
  if (!source.data.mixture || source.data.entry.components.empty()) {
    return base::unexpected(Outcome{Outcome::SourceRejected{}});
  }
  const float f = clamped_frequency(s, in, c, sample_rate);
  const double expected = 32.0 * static_cast<double>(sample_rate);
  const double actual = source.data.mixture->rate;
  if (!(actual == expected)) {
    return base::unexpected(Outcome::phase({PhaseReconstructionError::LookupRateMismatch{expected, actual}}));
  }
  if (!default_floating_point_environment()) {
    return base::unexpected(Outcome::phase({PhaseReconstructionError::UnsupportedArithmetic{}}));
  }
  const TrajectoryControls request{static_cast<double>(c[7]) * static_cast<double>(in[3]), f, c[3], c[4] + in[4]};
  // About 12 KB: kept off the node state, never on the heap.
  MomentStepResult step;
  step_moment20(step, source, request, context.plan);
  if (!step.ok) {
    if (const PhaseMixtureWork* done = reconstruction_error_work(step.error)) count_checked_work(context, *done);
    return base::unexpected(Outcome::phase(step.error));
  }
  install_moment_step(source, step);
  count_checked_work(context, step.success.stages.work);
  const double v = step.success.value;
  if (!std::isfinite(v) || std::abs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
    return base::unexpected(Outcome{Outcome::NonfiniteSample{}});
  }
  return static_cast<float>(v);
}

bool step_wavetables_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                   std::uint32_t output_count, float sample_rate) {
  const std::uint8_t level = lanes::lane_level();
  // Only point-form nodes enter a slot.
  if (t_wavetable_lanes.depth != 0 && wavetable_lanes_at(level)) {
    if (voices.size() > kWavetableLanes) {
      release_wavetable_slots_of(voices);
    } else if (WavetableLaneSlot* slot = wavetable_slot_for(voices, sample_rate)) {
      step_wavetable_slot(*slot, voices, input_span, output_count, sample_rate, level);
      return true;
    }
  }
  // The moment form renders through its checked step, voice by voice.
  for (const LockstepVoiceStep& e : voices) {
    if (std::get<WavetableNodeState>(e.node->state).moment) return false;
  }
  if (wavetable_lanes_at(level)) {
    step_wavetable_voices_in_lanes(voices, input_span, output_count, sample_rate, level);
    return true;
  }
  // Every voice's phase and read first, then the points of the group
  // together (in lanes where the plans hold) and the table reads, which
  // no longer wait on each other.
  std::array<WavetablePointRequest, lanes::kGroup> requests;
  std::array<float, lanes::kGroup> read;
  std::array<bool, lanes::kGroup> scaled;
  for (std::size_t base = 0; base < voices.size(); base += lanes::kGroup) {
    const std::size_t count = std::min(lanes::kGroup, voices.size() - base);
    for (std::size_t v = 0; v < count; ++v) {
      const LockstepVoiceStep& e = voices[base + v];
      clear_step_outputs(e, output_count);
      scaled[v] = request_point(requests[v], std::get<WavetableNodeState>(e.node->state),
                                std::span<const float>(e.inputs, input_span), e.node->controls.controls,
                                sample_rate);
    }
    read_wavetable_requests(requests.data(), count, level, read.data());
    for (std::size_t v = 0; v < count; ++v) {
      const LockstepVoiceStep& e = voices[base + v];
      const float r = scaled[v] ? read[v] * e.node->controls.controls[3] : read[v];
      e.outputs[0] = filter::sanitize_signal(r);
    }
  }
  return true;
}

namespace lanes {

void open_kept_wavetable_lanes() { ++t_wavetable_lanes.depth; }

void close_kept_wavetable_lanes() {
  lanes::for_slots_in_use(t_wavetable_lanes.slots, [](WavetableLaneSlot& slot) { write_back_wavetable_slot(slot); });
  t_wavetable_lanes.declined.count = 0;
  --t_wavetable_lanes.depth;
}

}  // namespace lanes

void copy_wavetable_node(WavetableNodeState& d, const WavetableNodeState& s) {
  if (static_cast<bool>(d.moment) != static_cast<bool>(s.moment)) {
    base::panic("internal error: entered unreachable code: checkpoint program binds source law");
  }
  // Twins share the prepared bank; taking it over only moves a count.
  d.bank = s.bank;
  d.phase = s.phase;
  d.tuning = s.tuning;
  d.pitch = s.pitch;
  d.work = s.work;
  if (d.moment) copy_moment_phase_source(*d.moment, *s.moment);
}

}  // namespace velloran::synth
