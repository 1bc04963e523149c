#pragma once

// The additive oscillator: 1..=64 sine partials, each with its own ratio,
// signed level, phase offset and contour envelope of set depth, faded out
// smoothly as they approach the Nyquist limit. The partial bank is shared
// with the spectral morph node.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "synth-core/synth/envelope/contour.hpp"
#include "synth-core/synth/modular/nodes/frequency_law.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxPartials = 64;
// The partials the leader search takes as leaders at most.
inline constexpr std::size_t kMostPartialLeaders = 8;
inline constexpr std::size_t kAdditiveGlobalControls = 7;
inline constexpr std::size_t kPartialControls = 14;
// frequency, transpose, linear_fm, phase_modulation, envelope_gate.
inline constexpr std::size_t kAdditiveInputs = 5;

// What a partial's last step saw, so that a held note does not redo work
// whose inputs have not moved.
struct PartialStepMemo {
  // The raw timing controls the contour plan was last brought up to date
  // with; while they keep their bits the plan needs no comparison.
  std::array<std::uint32_t, kContourControlCount> timing{};
  bool timing_known = false;
  // The increment and Nyquist fade of the last (frequency, ratio, rate).
  bool increment_known = false;
  float frequency = 0.0f;
  double ratio = 0.0;
  double sample_rate = 0.0;
  double increment = 0.0;
  double fade = 0.0;
};

struct PartialRecord {
  double phase = 0.0;
  ContourState contour;
  bool gate = false;
  PartialStepMemo seen;
};

// A bank's partials in lanes: their phases (the additive node's and the
// spectral morph's alike; a record's phase is only what a reset set) and
// what one sample of a partial needs that only moves when its controls,
// the frequency or the rate move. Any write to a record's contour or gate
// outside the functions below must clear the partial's `still` bit.
struct PartialLanes {
  alignas(64) std::array<double, kMaxPartials> phase{};
  alignas(64) std::array<double, kMaxPartials> increment{};
  alignas(64) std::array<double, kMaxPartials> fade{};
  alignas(64) std::array<double, kMaxPartials> ratio{};
  alignas(64) std::array<double, kMaxPartials> offset{};
  alignas(64) std::array<double, kMaxPartials> level{};
  // level x fade, the additive node's margin's factor beside the weight.
  alignas(64) std::array<double, kMaxPartials> gain{};
  // The envelope weight of the partial's last step.
  alignas(64) std::array<double, kMaxPartials> weight{};
  // The partial controls the constants were taken from, bit for bit.
  std::array<float, kPartialControls * kMaxPartials> controls{};
  // How many partials `controls` holds; 0 until the first sample.
  std::uint32_t partials = 0;
  std::uint32_t frequency_bits = 0;
  std::uint64_t rate_bits = 0;
  // Bit k: partial k is heard (level and fade both nonzero).
  std::uint64_t sounding = 0;
  // Bit k: partial k's envelope depth is 0, so its envelope weight is 1.
  std::uint64_t flat = 0;
  // Bit k: partial k is flat and `weight[k]` holds its weight, 1; cleared
  // with the flat bit.
  std::uint64_t unit = 0;
  // Bit k: contour k is idle or sustained, its gate is bit k of `gates` and
  // `weight[k]` is its weight under the present depth: a step with an
  // unchanged gate and timing changes nothing and gives `weight[k]`.
  std::uint64_t still = 0;
  std::uint64_t gates = 0;
  // Bits 4g..4g+3 all set: partials 4g..4g+3 took their last steps together
  // inside ramped stages (attack, decay, release), each from its own record
  // with its gate at its bit of `gates`, and each can take at least
  // `ramp_runs[g]` more steps inside its stage (elapsed + 1 < length before
  // each). Four such partials that stay plain and keep their gate take their
  // next step together without reading their records. The spectral morph
  // node's alone; cleared with `still`.
  std::uint64_t ramping = 0;
  std::array<std::uint32_t, kMaxPartials / 4> ramp_runs{};
  // Bit k: the record's timing memo holds partial k's timing in `controls`,
  // so comparing the timing again would find it unmoved.
  std::uint64_t noted = 0;
  // leader[k]: the first partial found whose envelope is partial k's (same
  // timing and retrigger bits, same state), so that the leader's step,
  // taken with the same timing comparison, is partial k's step too.
  // Bit k of `followers`: leader[k] != k. Found again after any change.
  std::array<std::uint8_t, kMaxPartials> leader{};
  std::uint64_t followers = 0;
  bool leaders_known = false;
  // The partials found leading or standing alone (the first few), in order,
  // and for each the followers whose leader it is.
  std::uint32_t head_count = 0;
  std::array<std::uint8_t, kMostPartialLeaders> heads{};
  std::array<std::uint64_t, kMostPartialLeaders> troops{};
  // Bit k: follower k took its leader's steps and its record was not
  // written: its envelope (contour, gate and timing memo) is the record of
  // leader[k]. settle_partial_records writes such records back; everything
  // that reads or writes a record apart from its leader's steps does so
  // first (the leader search, a note start, a step of the follower alone),
  // and a checkpoint copy takes these bits along with the records.
  std::uint64_t lagging = 0;
  // Bit k: partial k's controls had moved at the last look. Only a guess of
  // where to look: those are compared one by one, the partials between them
  // in runs a whole vector at a time; any guess finds the same partials.
  std::uint64_t moving = 0;
  // Bit k: partial k's increment is not known to lie in [-0.5, 0.5] (larger
  // or not a number). The additive node's alone.
  std::uint64_t wide = 0;
  // Every phase of the first `partials` partials lies in [0, 1], as every
  // step whose sums all fell inside (-1, 2) leaves them. While it holds, a
  // step with no wide increment has every sum in [-0.5, 1.5] and needs no
  // range check; it leaves the phases in [0, 1] again. The spectral morph
  // node keeps it too, for its own steps.
  bool unit_phases = false;
};

struct PartialBank {
  std::array<PartialRecord, kMaxPartials> partials{};
  PartialLanes lanes;
  std::size_t count = 1;
  bool has_memo = false;
  ContourMemo memo;
  // Bit k: modulation may move partial k's timing controls from sample to
  // sample. Fixed by the compiled node.
  std::uint64_t modulated_timing = 0;
  // Bit k: modulation may move any of partial k's controls. Fixed by the
  // compiled node; every partial until it says otherwise.
  std::uint64_t modulated_controls = ~std::uint64_t{0};
};

struct AdditiveState {
  PartialBank bank;
  FrequencyCacheF32 frequency;
};

// The fade of a partial advancing `increment` cycles per sample: 1 up to
// 0.4, 0 from 0.45, a smoothstep between. Inline and without branches, so
// a loop over partials vectorises.
inline double partial_nyquist_weight(double increment) {
  const double f = std::fabs(increment);
  const double x = (0.45 - f) / 0.05;
  const double smooth = x * x * (3.0 - 2.0 * x);
  return f <= 0.4 ? 1.0 : (f < 0.45 ? smooth : 0.0);
}

struct PartialIncrement {
  double increment = 0.0;
  double fade = 0.0;
};
// frequency x ratio / sample_rate and its fade, taken from the record's
// memo while the three inputs keep their bits.
inline PartialIncrement partial_increment(PartialRecord& record, float frequency, double ratio, double sample_rate) {
  PartialStepMemo& m = record.seen;
  if (m.increment_known && std::bit_cast<std::uint32_t>(m.frequency) == std::bit_cast<std::uint32_t>(frequency) &&
      std::bit_cast<std::uint64_t>(m.ratio) == std::bit_cast<std::uint64_t>(ratio) &&
      std::bit_cast<std::uint64_t>(m.sample_rate) == std::bit_cast<std::uint64_t>(sample_rate)) {
    return {m.increment, m.fade};
  }
  const double increment = static_cast<double>(frequency) * ratio / sample_rate;
  m.increment_known = true;
  m.frequency = frequency;
  m.ratio = ratio;
  m.sample_rate = sample_rate;
  m.increment = increment;
  m.fade = partial_nyquist_weight(increment);
  return {m.increment, m.fade};
}

// `partial_controls` holds 14 controls per partial.
PartialBank new_partial_bank(std::size_t count, bool uses_envelopes, std::span<const float> partial_controls,
                             float sample_rate);
AdditiveState new_additive(std::size_t count, bool uses_envelopes, std::span<const float> controls,
                           float sample_rate);
// Partial k starts where its ratio puts it when the fundamental is at `start_phase`.
void reset_partial_phases(PartialBank& bank, std::span<const float> controls, float start_phase);
void start_partial_envelopes(PartialBank& bank, std::span<const float> partial_controls);
// Writes back the records of the followers `which` of those lagging.
void settle_partial_records(PartialBank& bank, std::uint64_t which = ~std::uint64_t{0});
// The record holding partial k's envelope: its own, or its leader's while
// it lags behind (the phase and increment memo are then the leader's).
inline const PartialRecord& partial_envelope_record(const PartialBank& bank, std::size_t k) {
  const bool lags = ((bank.lanes.lagging >> k) & 1u) != 0;
  return bank.partials[lags ? bank.lanes.leader[k] : k];
}
// One sample of partial k's envelope; returns its weight.
double step_partial_envelope(PartialBank& bank, std::size_t k, std::span<const float> partial, bool controls_changed,
                             float gate);
// Partial k's weight from its envelope's level and the partial's depth.
inline double partial_envelope_weight(const PartialRecord& record, std::span<const float> partial) {
  const double amount = partial[3];
  if (amount == 0.0) return 1.0;
  return static_cast<double>(static_cast<float>(record.contour.value)) * amount + (1.0 - amount);
}
// The same step as step_partial_envelope, taken here for a partial whose
// timing cannot have moved and whose gate stays: a held or idle contour
// changes nothing, one inside a stage under way takes only the contour's
// own step (what step_partial_envelope does then, with no timing to compare
// and no gate edge); the rest goes the whole way.
inline double step_partial_envelope_inline(PartialBank& bank, std::size_t k, std::span<const float> partial,
                                           bool controls_changed, float gate) {
  if (((bank.lanes.lagging >> k) & 1u) != 0) settle_partial_records(bank, std::uint64_t{1} << k);
  PartialRecord& record = bank.partials[k];
  if (!controls_changed && (gate >= 0.5f) == record.gate) {
    const ContourStage stage = record.contour.stage;
    if (stage == ContourStage::Idle || stage == ContourStage::Sustain || step_contour_inside_stage(record.contour)) {
      return partial_envelope_weight(record, partial);
    }
  }
  return step_partial_envelope(bank, k, partial, controls_changed, gate);
}
void copy_partial_bank(PartialBank& target, const PartialBank& source);

struct ControlStorage;
// Which partial timings a step compares. Between two refreshes a partial's
// timing controls move only by a smoother, by modulation of their own, or by
// a base write or checkpoint copy; so unless a smoother stepped or a write
// came, only the modulated timings can differ from the plans. A write is
// taken note of once.
std::uint64_t partial_timings_to_compare(ControlStorage& c, const PartialBank& bank, bool controls_changed);

struct ModulationPlan;
// The partials one of whose controls the plan's modulation targets, when
// the partial controls start at `first_partial_control`.
std::uint64_t modulated_partials(const ModulationPlan& plan, std::size_t first_partial_control);

// The bit of the partial whose timing control is node control `control`
// when the partial controls start at `first_partial_control`; 0 when it is
// no partial's timing control.
std::uint64_t partial_timing_bit(std::uint64_t control, std::size_t first_partial_control);

float process_additive(AdditiveState& state, std::span<const float> inputs, std::span<const float> controls,
                       bool controls_changed, double sample_rate);
// The same, comparing the timing of partial k only when bit k of
// `timing_may_move` is set.
float process_additive(AdditiveState& state, std::span<const float> inputs, std::span<const float> controls,
                       std::uint64_t timing_may_move, double sample_rate);

struct LockstepVoiceStep;
// One step of the additive nodes of several voices of one program, each as
// the walk steps it alone.
bool step_additive_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                 std::uint32_t output_count, float sample_rate);

}  // namespace velloran::synth
