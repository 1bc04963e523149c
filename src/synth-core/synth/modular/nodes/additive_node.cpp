#include "synth-core/synth/modular/nodes/additive_node.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/result.hpp"
#include "dsp-core/numeric/sine.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::span<const float> envelope_controls(std::span<const float> partial) {
  return partial.subspan(4, kContourControlCount);
}

ContourMemo* memo_of(PartialBank& bank) { return bank.has_memo ? &bank.memo : nullptr; }

std::size_t partials_in(std::span<const float> controls, std::size_t count) {
  if (controls.size() < kAdditiveGlobalControls) return 0;
  return std::min((controls.size() - kAdditiveGlobalControls) / kPartialControls, count);
}

std::array<std::uint32_t, kContourControlCount> timing_bits(std::span<const float> timing) {
  std::array<std::uint32_t, kContourControlCount> bits;
  std::memcpy(bits.data(), timing.data(), sizeof bits);
  return bits;
}

// Records that the plan has just been brought up to date with `timing`.
void note_timing(PartialRecord& record, std::span<const float> timing) {
  record.seen.timing = timing_bits(timing);
  record.seen.timing_known = true;
}

// The plan is brought up to date with a timing only here and at the
// envelope start, and both note the timing they used; bringing it up to
// date again with the same bits leaves the plan as it is (the shared memo
// is a cache of pure functions of its keys), so it may be skipped.
bool timing_moved(const PartialRecord& record, std::span<const float> timing) {
  return !record.seen.timing_known || timing_bits(timing) != record.seen.timing;
}

bool contour_is_counted(const ContourState& contour) {
  return contour.stage != ContourStage::Idle && contour.stage != ContourStage::Sustain;
}

}  // namespace

PartialBank new_partial_bank(std::size_t count, bool uses_envelopes, std::span<const float> partial_controls,
                             float sample_rate) {
  if (count < 1 || count > kMaxPartials) base::panic("additive partial count outside 1..=64");
  if (partial_controls.size() < kPartialControls * count) {
    base::panic("compiled partial controls match storage layout");
  }
  PartialBank bank;
  bank.count = count;
  bank.has_memo = uses_envelopes;
  for (std::size_t k = 0; k < count; ++k) {
    const auto partial = partial_controls.subspan(kPartialControls * k, kPartialControls);
    bank.partials[k].contour = new_contour_state(envelope_controls(partial), sample_rate);
  }
  return bank;
}

AdditiveState new_additive(std::size_t count, bool uses_envelopes, std::span<const float> controls,
                           float sample_rate) {
  if (controls.size() < kAdditiveGlobalControls) base::panic("additive node needs 7 global controls");
  AdditiveState state;
  state.bank = new_partial_bank(count, uses_envelopes, controls.subspan(kAdditiveGlobalControls), sample_rate);
  reset_partial_phases(state.bank, controls, controls[5]);
  return state;
}

void reset_partial_phases(PartialBank& bank, std::span<const float> controls, float start_phase) {
  const std::size_t n = partials_in(controls, bank.count);
  for (std::size_t k = 0; k < n; ++k) {
    const double x = static_cast<double>(controls[kAdditiveGlobalControls + kPartialControls * k]) * start_phase;
    bank.partials[k].phase = wrap_unit_phase(x);
  }
}

void start_partial_envelopes(PartialBank& bank, std::span<const float> partial_controls) {
  const std::size_t n = std::min(partial_controls.size() / kPartialControls, bank.count);
  ContourMemo* memo = memo_of(bank);
  for (std::size_t k = 0; k < n; ++k) {
    const auto partial = partial_controls.subspan(kPartialControls * k, kPartialControls);
    ContourState& contour = bank.partials[k].contour;
    if (contour_controls_differ(contour.controls, envelope_controls(partial))) {
      refresh_contour_plan_memo(contour, memo, envelope_controls(partial));
    }
    note_timing(bank.partials[k], envelope_controls(partial));
    start_contour_delay(contour, partial[13] >= 0.5f, memo);
    bank.partials[k].gate = true;
  }
}

double step_partial_envelope(PartialBank& bank, std::size_t k, std::span<const float> partial, bool controls_changed,
                             float gate) {
  PartialRecord& record = bank.partials[k];
  ContourMemo* memo = memo_of(bank);
  const auto timing = envelope_controls(partial);
  if (controls_changed && timing_moved(record, timing)) {
    if (contour_controls_differ(record.contour.controls, timing)) refresh_contour_plan_memo(record.contour, memo, timing);
    note_timing(record, timing);
  }
  const bool high = gate >= 0.5f;
  if (high && !record.gate) {
    start_contour_delay(record.contour, partial[13] >= 0.5f, memo);
  } else if (!high && record.gate) {
    release_contour(record.contour, memo);
  }
  record.gate = high;
  // Held and idle stages step nothing.
  if (contour_is_counted(record.contour)) step_contour(record.contour, memo);
  return partial_envelope_weight(record, partial);
}

void copy_partial_bank(PartialBank& target, const PartialBank& source) {
  if (target.count != source.count) base::panic("checkpoint construction shape");
  if (target.has_memo != source.has_memo) base::panic("partial bank memo copied across shapes");
  for (std::size_t k = 0; k < source.count; ++k) target.partials[k] = source.partials[k];
  if (source.has_memo) target.memo = source.memo;
}

std::uint64_t partial_timing_bit(std::uint64_t control, std::size_t first_partial_control) {
  if (control < first_partial_control) return 0;
  const std::uint64_t k = (control - first_partial_control) / kPartialControls;
  const std::uint64_t slot = (control - first_partial_control) % kPartialControls;
  if (k >= kMaxPartials || slot < 4 || slot >= 4 + kContourControlCount) return 0;
  return std::uint64_t{1} << k;
}

float process_additive(AdditiveState& state, std::span<const float> inputs, std::span<const float> controls,
                       bool controls_changed, double sample_rate) {
  return process_additive(state, inputs, controls, controls_changed ? ~std::uint64_t{0} : 0, sample_rate);
}

float process_additive(AdditiveState& state, std::span<const float> inputs, std::span<const float> controls,
                       std::uint64_t timing_may_move, double sample_rate) {
  if (controls.size() < kAdditiveGlobalControls || inputs.size() < kAdditiveInputs) {
    base::panic("additive node needs 7 controls and 5 inputs");
  }
  const float frequency = resolve_oscillator_frequency(state.frequency, inputs.first(3), controls.first(3));
  const double pm = static_cast<double>(controls[4]) * static_cast<double>(inputs[3]);
  const std::size_t n = partials_in(controls, state.bank.count);
  // The sounding partials' arguments go through one batched sine; the sum
  // then runs in partial order as one sequential binary64 sum.
  std::array<double, kMaxPartials> argument;
  std::array<double, kMaxPartials> envelope;
  std::array<double, kMaxPartials> level;
  std::array<double, kMaxPartials> fade;
  std::size_t sounding = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto partial = controls.subspan(kAdditiveGlobalControls + kPartialControls * k, kPartialControls);
    const double ratio = partial[0];
    const double partial_level = partial[1];
    const double offset = partial[2];
    const auto [increment, partial_fade] = partial_increment(state.bank.partials[k], frequency, ratio, sample_rate);
    const double phase = advance_wrapped_phase(state.bank.partials[k].phase, increment).old_phase;
    const double weight =
        step_partial_envelope_inline(state.bank, k, partial, ((timing_may_move >> k) & 1u) != 0, inputs[4]);
    if (partial_level == 0.0 || partial_fade == 0.0) continue;
    argument[sounding] = pm * ratio + (phase + offset) * kTwoPi;
    envelope[sounding] = weight;
    level[sounding] = partial_level;
    fade[sounding] = partial_fade;
    ++sounding;
  }
  dsp::sine_batch(argument.data(), argument.data(), sounding);
  double sum = 0.0;
  for (std::size_t j = 0; j < sounding; ++j) sum += envelope[j] * (argument[j] * level[j] * fade[j]);
  return static_cast<float>(static_cast<double>(controls[3]) * sum);
}

}  // namespace velloran::synth
