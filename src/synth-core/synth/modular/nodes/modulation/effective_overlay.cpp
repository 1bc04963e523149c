/*
 * Adds modulation offsets to a node's binary32 controls for one step and puts the unmodulated
 * values back before the next. An overlay is built once from the plan by new_control_overlay.
 * Applying offsets then saves each target's base in the snapshot, writes the clamped sum to the
 * control and sets `applied`; apply_pending_control_writes copies the bases back and clears the
 * flag. The restore has to come between two applies, or the second would take a modulated value as
 * its base. Snapshot and clamps are parallel arrays indexed by target slot. The last part runs the
 * same cycle across a group of voices that share one plan.
 */
#include "synth-core/synth/modular/nodes/modulation/effective_overlay.hpp"

#include <algorithm>
#include <cmath>

#include "base/result.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/modulation_kernel_level.hpp"

namespace velloran::synth {
namespace {

// Scale and offset act as binary32 on every binary32-control path. Taken
// through get_if: every sample of a modulated node comes here, and the
// alternative is one of the two.
inline __attribute__((always_inline)) double narrowed(const MappingValue& v) {
  // A stored binary64 scale of 0.1 becomes the nearest binary32 value, about 0.10000000149, and is
  // then widened again, so the product is taken in binary64 but from a binary32 factor.
  if (const auto* wide = std::get_if<double>(&v.value)) return static_cast<double>(static_cast<float>(*wide));
  return static_cast<double>(*std::get_if<float>(&v.value));
}

// Scale times signal plus offset, in binary64: scale 0.5, signal 0.25 and offset 1 give 1.125.
// Signal may be float or double; a float widens without loss.
template <class Signal>
inline __attribute__((always_inline)) double term_value(const ModulationTerm& term, std::span<const Signal> signals) {
  if (term.source >= signals.size()) base::panic("modulation source lies inside the voice's signals");
  const double product = narrowed(term.scale) * static_cast<double>(signals[term.source]);
  return product + narrowed(term.offset);
}

template <class Signal>
inline __attribute__((always_inline)) double expression_value(const ModulationExpression& e,
                                                              std::span<const Signal> signals) {
  if (const auto* term = std::get_if<ModulationTerm>(&e)) return term_value(*term, signals);
  // Negative zero is the true neutral start of a sum: -0.0 + -0.0 stays -0.0, while starting from
  // 0.0 would lose the sign. An empty term list returns -0.0, which compares equal to 0.0 and so
  // counts as no offset in update_target.
  double sum = -0.0;
  for (const ModulationTerm& t : *std::get_if<std::vector<ModulationTerm>>(&e)) sum += term_value(t, signals);
  return sum;
}

// Stores the base in the snapshot and the effective value in the control.
inline __attribute__((always_inline)) void update_target(float& control, float& snapshot, const ClampPair& clamp,
                                                         double x) {
  const float base_value = control;
  // Saved before the zero test, because the later restore copies back all slots, including those
  // whose offset was zero this step.
  snapshot = base_value;
  // A zero offset also skips the clamp, so a base that lies outside the pair is left exactly as it
  // was.
  if (x == 0.0) return;
  // The sum and the clamp are done in binary64 and rounded to binary32 once, at the store. Base
  // 0.8 with offset 0.5 and a clamp of 0 to 1 gives 1.3, then 1.0, while the snapshot keeps 0.8. A
  // NaN sum fails both comparisons and reaches the control.
  double y = static_cast<double>(base_value) + x;
  if (y < static_cast<double>(clamp.min)) y = clamp.min;
  if (y > static_cast<double>(clamp.max)) y = clamp.max;
  control = static_cast<float>(y);
}

// Guards the write itself: target indices come from the plan, and the control array is handed in
// separately, so their sizes are not tied together here.
inline __attribute__((always_inline)) float& control_at(std::span<float> controls, std::uint64_t index) {
  if (index >= controls.size()) base::panic("modulation target lies inside the control array");
  return controls[index];
}

// Reads the bases straight from `controls`, so the previous step's overlay must already have been
// restored. The offsets come from one of three routes: shared slots filled first, dense runs
// evaluated in place, or scattered targets evaluated in place. If the plan has runs, the scattered
// list is not walked.
template <class Signal>
void apply_offsets(ControlOverlay& o, std::span<float> controls, const ModulationPlan& plan,
                   std::span<const Signal> signals, const char* slot_message) {
  // Pair slots hold the high and low parts used by exact binary64 mapping, and this binary32 route
  // has no use for them.
  if (std::holds_alternative<std::vector<std::pair<double, double>>>(o.slots)) {
    base::panic("compiled legacy offset owner");
  }
  if (auto* slots = std::get_if<std::vector<double>>(&o.slots)) {
    // Slot e belongs to expression e, so the sizes must agree exactly. Each expression is
    // evaluated once here, however many targets refer to it.
    if (slots->size() != plan.expressions.size()) base::panic(slot_message);
    for (std::size_t e = 0; e < slots->size(); ++e) (*slots)[e] = expression_value(plan.expressions[e], signals);
    if (!plan.runs.empty()) {
      // The kernel level was chosen from the runs when the overlay was built; this call passes the
      // finished slot values, so the kernel needs neither the expressions nor the signals.
      dispatch_modulation_kernel(o.kernel_level, std::span<float>(o.snapshot), std::span<const ClampPair>(o.clamps),
                                 std::span<const DenseTargetRun>(plan.runs), controls,
                                 std::span<const double>(*slots));
    } else {
      apply_cached_offsets(o.snapshot, o.clamps, plan, controls, *slots);
    }
  } else if (!plan.runs.empty()) {
    // j is the first overlay slot of the current run. Runs of 3 and 2 targets use slots 0 to 2 and
    // then 3 to 4, while the controls they write start at each run's own `first`.
    std::size_t j = 0;
    for (const DenseTargetRun& run : plan.runs) {
      const std::size_t n = run.expression_indices.size();
      if (j + n > o.snapshot.size() || j + n > o.clamps.size()) base::panic("dense run fits the overlay");
      for (std::size_t k = 0; k < n; ++k) {
        const double x = expression_value(plan.expressions[run.expression_indices[k]], signals);
        update_target(control_at(controls, run.first + k), o.snapshot[j + k], o.clamps[j + k], x);
      }
      j += n;
    }
  } else {
    // Taking the shortest of the three lengths keeps index i valid in all of them; targets beyond
    // it are left untouched.
    const std::size_t n = std::min({plan.scattered.size(), o.clamps.size(), o.snapshot.size()});
    for (std::size_t i = 0; i < n; ++i) {
      const ScatteredTarget& t = plan.scattered[i];
      const double x = expression_value(plan.expressions[t.expression], signals);
      update_target(control_at(controls, t.parameter), o.snapshot[i], o.clamps[i], x);
    }
  }
  // Set even when all offsets were zero, since the snapshot now holds valid bases and writing them
  // back changes nothing.
  o.applied = true;
}

}  // namespace

// Counts targets, not distinct parameters: two scattered targets and runs of 3 and 4 give 9, and a
// parameter named twice counts twice. This is the number of snapshot and clamp slots an overlay
// needs.
std::size_t modulation_target_count(const ModulationPlan& plan) {
  std::size_t t = plan.scattered.size();
  for (const DenseTargetRun& run : plan.runs) t += run.expression_indices.size();
  return t;
}

// Works out the sizes without allocating. new_control_overlay derives the same counts from the
// plan and panics if the shape disagrees, so a change to the rules here has to be made there too.
ModulationStorageShape plan_modulation_storage(const ModulationPlan& plan, bool binary64_parameters) {
  const std::size_t t = modulation_target_count(plan);
  ModulationStorageShape shape;
  if (t == 0) return shape;
  shape.kind = binary64_parameters ? ModulationStorageKind::Binary64Parameters
                                   : ModulationStorageKind::Binary32Parameters;
  if (binary64_parameters) {
    shape.binary64_base_count = t;
  } else {
    shape.binary32_base_count = t;
  }
  // Only the exact binary64 law carries a low part beside each value; the other combinations store
  // a single double per slot.
  shape.exact_pairs = binary64_parameters && plan.exact_mapping;
  // Slots are worth having when targets share expressions. 3 expressions for 8 targets give 3
  // slots; 8 for 8 give none, and each target then evaluates its own expression directly.
  shape.expression_slot_count = plan.expressions.size() < t ? plan.expressions.size() : 0;
  shape.clamp_pair_count = t;
  return shape;
}

// Returns nullopt for a plan with no targets. Otherwise the shape is checked against the plan
// before any buffer is sized from it, and the returned overlay starts unapplied with zeroed
// snapshots.
std::optional<ControlOverlay> new_control_overlay(const ModulationPlan& plan,
                                                  std::span<const ParameterDescriptor> descriptors,
                                                  const ModulationStorageShape& shape, float sample_rate) {
  const bool no_targets = plan.scattered.empty() && plan.runs.empty();
  if (no_targets != (shape.kind == ModulationStorageKind::None)) base::panic("modulation storage topology");
  if (no_targets) return std::nullopt;
  const bool wide = shape.kind == ModulationStorageKind::Binary64Parameters;
  const std::size_t t = modulation_target_count(plan);
  if (t != (wide ? shape.binary64_base_count : shape.binary32_base_count)) base::panic("modulation target count");
  const std::size_t e = plan.expressions.size();
  if (shape.expression_slot_count != (e < t ? e : 0)) base::panic("modulation expression count");
  // Lists the parameter behind each slot, scattered targets first and then the runs in order, so
  // that clamp j below can be looked up for target j.
  std::vector<std::uint64_t> parameters;
  parameters.reserve(t);
  for (const ScatteredTarget& s : plan.scattered) {
    // Checking the indices at construction is what lets apply_offsets index plan.expressions
    // without a test on each sample, provided it is given the same plan.
    if (s.expression >= e) base::panic("modulation expression index lies inside the plan");
    parameters.push_back(s.parameter);
  }
  for (const DenseTargetRun& run : plan.runs) {
    for (std::size_t k = 0; k < run.expression_indices.size(); ++k) {
      if (run.expression_indices[k] >= e) base::panic("modulation expression index lies inside the plan");
      parameters.push_back(run.first + k);
    }
  }
  ControlOverlay o;
  o.snapshot.assign(shape.binary32_base_count, 0.0f);
  // The presence of this vector marks the overlay as binary64: copy_control_overlay compares it,
  // and the binary64 apply function panics without it.
  if (wide) o.wide_snapshot = std::vector<double>(shape.binary64_base_count, 0.0);
  // Upper limit for frequency targets, 0.45 of the sample rate after the rate is held to 8000 to
  // 384000. A rate of 48000 gives 21600, 44100 gives 19845, and 4000 is treated as 8000 and gives
  // 3600. A NaN or infinite rate falls back to 21600.
  const float cap = std::isfinite(sample_rate) ? 0.45f * std::clamp(sample_rate, 8000.0f, 384000.0f) : 21600.0f;
  o.clamps.reserve(shape.clamp_pair_count);
  for (std::size_t j = 0; j < shape.clamp_pair_count; ++j) {
    if (j >= parameters.size()) base::panic("planned modulation target");
    if (parameters[j] >= descriptors.size()) base::panic("modulation target lies inside the catalogue");
    const ParameterDescriptor& d = descriptors[parameters[j]];
    float max = d.maximum;
    // The NaN test is needed because std::min(max, cap) returns its first argument when the
    // comparison is false, which would keep a NaN maximum. A maximum of 20000 becomes 19845 at
    // 44100 but stays 20000 at 48000.
    if (d.unit == ParameterUnit::Hertz) max = std::isnan(max) ? cap : std::min(max, cap);
    o.clamps.push_back({d.minimum, max});
  }
  if (shape.expression_slot_count > 0) {
    if (shape.exact_pairs) {
      o.slots = std::vector<std::pair<double, double>>(shape.expression_slot_count, {0.0, 0.0});
    } else {
      o.slots = std::vector<double>(shape.expression_slot_count, 0.0);
    }
  }
  // Chosen once here because the runs are fixed by the plan; apply_offsets reuses the stored level
  // at each step.
  o.kernel_level = select_modulation_kernel(plan.runs);
  o.applied = false;
  return o;
}

void apply_pending_control_writes(ControlOverlay& o, std::span<float> controls, const ModulationPlan& plan) {
  // Without this test, a call before the first apply would overwrite the controls with the zeros
  // the snapshot was created with, and a repeated call would undo control changes made since the
  // last restore.
  if (!o.applied) return;
  if (!plan.runs.empty()) {
    std::size_t j = 0;
    for (const DenseTargetRun& run : plan.runs) {
      const std::size_t n = run.expression_indices.size();
      if (j + n > o.snapshot.size()) base::panic("dense run fits the overlay");
      // The slot walk mirrors the one in apply_offsets, so each base returns to the control it was
      // read from. The two loops must change together.
      for (std::size_t k = 0; k < n; ++k) control_at(controls, run.first + k) = o.snapshot[j + k];
      j += n;
    }
  } else {
    const std::size_t n = std::min(plan.scattered.size(), o.snapshot.size());
    for (std::size_t i = 0; i < n; ++i) control_at(controls, plan.scattered[i].parameter) = o.snapshot[i];
  }
  o.applied = false;
}

void apply_modulation_offsets(ControlOverlay& o, std::span<float> controls, const ModulationPlan& plan,
                              std::span<const float> signals) {
  apply_offsets(o, controls, plan, signals, "voice expression table must match its plan");
}

// Takes binary64 signals while the controls stay binary32: terms are formed from the unrounded
// signals, and rounding waits until update_target stores the result.
void apply_modulation_offsets_wide_signals(ControlOverlay& o, std::span<float> controls, const ModulationPlan& plan,
                                           std::span<const double> signals) {
  apply_offsets(o, controls, plan, signals, "compiled expression table");
}

// Applies offsets that were already evaluated, one value per expression. It neither reads nor sets
// an overlay's `applied` flag, so the caller has to keep that in step; apply_offsets does so after
// calling it.
void apply_cached_offsets(std::span<float> snapshot, std::span<const ClampPair> clamps, const ModulationPlan& plan,
                          std::span<float> controls, std::span<const double> values) {
  if (!plan.runs.empty()) {
    apply_dense_offsets_portable(snapshot, clamps, plan.runs, controls, values);
    return;
  }
  const std::size_t n = std::min({plan.scattered.size(), clamps.size(), snapshot.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const ScatteredTarget& t = plan.scattered[i];
    // Checked here because `values` is supplied by the caller, and its length is not covered by
    // the plan checks made at construction.
    if (t.expression >= values.size()) base::panic("modulation expression index lies inside the slots");
    update_target(control_at(controls, t.parameter), snapshot[i], clamps[i], values[t.expression]);
  }
}

double evaluate_expression_wide_signals(const ModulationExpression& expression, std::span<const double> signals) {
  return expression_value(expression, signals);
}

// Overwrites the contents of one overlay with those of another of the same shape, reusing the
// destination's buffers rather than resizing them. Differing sizes, parameter widths or slot kinds
// panic.
void copy_control_overlay(ControlOverlay& d, const ControlOverlay& s) {
  if (d.snapshot.size() != s.snapshot.size()) base::panic("checkpoint construction shape");
  if (d.wide_snapshot.has_value() != s.wide_snapshot.has_value()) {
    base::panic("checkpoint modulation parameter domain");
  }
  if (d.clamps.size() != s.clamps.size()) base::panic("checkpoint construction shape");
  const bool d_none = std::holds_alternative<std::monostate>(d.slots);
  const bool s_none = std::holds_alternative<std::monostate>(s.slots);
  if (d_none != s_none) base::panic("checkpoint construction shape");
  if (!d_none && d.slots.index() != s.slots.index()) base::panic("checkpoint offset law");
  std::copy(s.snapshot.begin(), s.snapshot.end(), d.snapshot.begin());
  if (d.wide_snapshot) {
    if (d.wide_snapshot->size() != s.wide_snapshot->size()) base::panic("checkpoint construction shape");
    std::copy(s.wide_snapshot->begin(), s.wide_snapshot->end(), d.wide_snapshot->begin());
  }
  std::copy(s.clamps.begin(), s.clamps.end(), d.clamps.begin());
  // Has to travel with the snapshot: it says whether those bases are still due to be written back
  // to the controls.
  d.applied = s.applied;
  // The variant indices were compared above, so std::get finds the same alternative in the source
  // as the visitor sees in the destination.
  std::visit(
      [&](auto& dst) {
        using T = std::decay_t<decltype(dst)>;
        if constexpr (!std::is_same_v<T, std::monostate>) {
          const T& src = std::get<T>(s.slots);
          if (dst.size() != src.size()) base::panic("checkpoint construction shape");
          std::copy(src.begin(), src.end(), dst.begin());
        }
      },
      d.slots);
  d.kernel_level = s.kernel_level;
}

namespace {

// One overlay of a group stepped together; left uninitialised in the
// group's array, only the lanes in use being written.
struct OverlayLane {
  ControlOverlay* overlay;
  ControlStorage* storage;
  // Points into the node's own control vector, so a lane is valid only while that vector is not
  // resized. Lanes are built and used within one refresh call.
  float* controls;
  std::size_t control_count;
  const float* signals;
  std::size_t signal_count;
};

// The value of `e` for each of `count` voices, into x, voice v's signals
// given by signals_of(v): a single term's scale and offset are narrowed
// once for all of them, each voice taking the same product and sum as
// term_value.
template <class SignalsOf>
inline __attribute__((always_inline)) void expression_values(const ModulationExpression& e, std::size_t count,
                                                             const SignalsOf& signals_of, double* x) {
  if (const auto* term = std::get_if<ModulationTerm>(&e)) {
    const double scale = narrowed(term->scale);
    const double offset = narrowed(term->offset);
    const std::size_t source = term->source;
    for (std::size_t v = 0; v < count; ++v) {
      const auto signals = signals_of(v);
      // Tested for each voice, since each brings its own signal span and the lengths may differ.
      if (source >= signals.size()) base::panic("modulation source lies inside the voice's signals");
      x[v] = scale * static_cast<double>(signals[source]) + offset;
    }
    return;
  }
  // A sum of terms is evaluated whole for one voice after another, so its scales and offsets are
  // narrowed again each time.
  for (std::size_t v = 0; v < count; ++v) x[v] = expression_value(e, signals_of(v));
}

inline __attribute__((always_inline)) void expression_values(const ModulationExpression& e,
                                                             std::span<const OverlayLane> lanes, double* x) {
  expression_values(
      e, lanes.size(),
      [&](std::size_t v) { return std::span<const float>(lanes[v].signals, lanes[v].signal_count); }, x);
}

inline __attribute__((always_inline)) float& lane_control(const OverlayLane& lane, std::uint64_t index) {
  if (index >= lane.control_count) base::panic("modulation target lies inside the control array");
  return lane.controls[index];
}

// apply_offsets' plain law (no shared slots) for every lane, target by
// target. Every lane's snapshot and clamps hold one entry per target.
void apply_offsets_across(std::span<const OverlayLane> lanes, const ModulationPlan& plan) {
  // Left uninitialised: expression_values fills one entry per lane before any is read. The caller
  // has already limited the group to kMaxLockstepVoices.
  std::array<double, kMaxLockstepVoices> x;
  if (!plan.runs.empty()) {
    std::size_t j = 0;
    for (const DenseTargetRun& run : plan.runs) {
      const std::size_t n = run.expression_indices.size();
      for (std::size_t k = 0; k < n; ++k) {
        expression_values(plan.expressions[run.expression_indices[k]], lanes, x.data());
        for (std::size_t v = 0; v < lanes.size(); ++v) {
          ControlOverlay& o = *lanes[v].overlay;
          update_target(lane_control(lanes[v], run.first + k), o.snapshot[j + k], o.clamps[j + k], x[v]);
        }
      }
      j += n;
    }
  } else {
    for (std::size_t i = 0; i < plan.scattered.size(); ++i) {
      const ScatteredTarget& t = plan.scattered[i];
      expression_values(plan.expressions[t.expression], lanes, x.data());
      for (std::size_t v = 0; v < lanes.size(); ++v) {
        ControlOverlay& o = *lanes[v].overlay;
        update_target(lane_control(lanes[v], t.parameter), o.snapshot[i], o.clamps[i], x[v]);
      }
    }
  }
  for (const OverlayLane& lane : lanes) lane.overlay->applied = true;
}

// apply_pending_control_writes for every lane, target by target.
void restore_bases_across(std::span<const OverlayLane> lanes, const ModulationPlan& plan) {
  // The old flags are kept aside because the loops below go target by target and need each voice's
  // flag again for each target, after the overlay's own flag has been cleared.
  std::array<bool, kMaxLockstepVoices> applied;
  bool any = false;
  for (std::size_t v = 0; v < lanes.size(); ++v) {
    applied[v] = lanes[v].overlay->applied;
    any = any || applied[v];
    lanes[v].overlay->applied = false;
  }
  // Taken when no lane has an overlay in force, such as on the first step, where the snapshots
  // hold no bases to return.
  if (!any) return;
  if (!plan.runs.empty()) {
    std::size_t j = 0;
    for (const DenseTargetRun& run : plan.runs) {
      const std::size_t n = run.expression_indices.size();
      for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t v = 0; v < lanes.size(); ++v) {
          if (applied[v]) lane_control(lanes[v], run.first + k) = lanes[v].overlay->snapshot[j + k];
        }
      }
      j += n;
    }
    return;
  }
  for (std::size_t i = 0; i < plan.scattered.size(); ++i) {
    const std::uint64_t parameter = plan.scattered[i].parameter;
    for (std::size_t v = 0; v < lanes.size(); ++v) {
      if (applied[v]) lane_control(lanes[v], parameter) = lanes[v].overlay->snapshot[i];
    }
  }
}

// Borrowed views of the arrays built in refresh_plain_across, entry i describing scattered target
// i. Scale and offset are unset where the source is kSumOfTerms, so the source has to be tested
// first.
struct PlainTargets {
  const std::uint64_t* parameter;
  // kSumOfTerms for a sum of terms, taken as expression_value takes it.
  const std::uint64_t* source;
  const double* scale;
  const double* offset;
};
// The largest 64-bit value, which cannot be mistaken for a usable source because a source must be
// below the number of signals.
constexpr std::uint64_t kSumOfTerms = ~std::uint64_t{0};

// refresh_plain_across's writes, voice by voice; Count targets, or
// `targets` when Count is 0.
template <std::size_t Count>
inline __attribute__((always_inline)) void refresh_plain_voices(std::span<NodeRuntime* const> nodes,
                                                                const ModulationPlan& plan,
                                                                std::span<const LockstepWalkVoice> voices,
                                                                bool* changed, const PlainTargets& p,
                                                                std::size_t targets) {
  // A nonzero Count fixes the loop length at compile time. Zero takes the length from `targets`,
  // which covers no targets as well as 4 to 8.
  const std::size_t count = Count != 0 ? Count : targets;
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    NodeRuntime& node = *nodes[j];
    ControlOverlay& o = *node.modulation;
    float* const controls = node.controls.controls.data();
    const std::size_t control_count = node.controls.controls.size();
    const float* const signals = voices[j].signals.data();
    const std::size_t signal_count = voices[j].signals.size();
    float* const snapshot = o.snapshot.data();
    const ClampPair* const clamps = o.clamps.data();
    // Read once before the loop and set after it, so all targets of a voice choose their base by
    // the state left from the previous step.
    const bool applied = o.applied;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < count; ++i) {
      double x;
      if (p.source[i] != kSumOfTerms) {
        if (p.source[i] >= signal_count) base::panic("modulation source lies inside the voice's signals");
        x = p.scale[i] * static_cast<double>(signals[p.source[i]]) + p.offset[i];
      } else {
        x = expression_value(plan.expressions[plan.scattered[i].expression],
                             std::span<const float>(signals, signal_count));
      }
      if (p.parameter[i] >= control_count) base::panic("modulation target lies inside the control array");
      // The restore and update_target in one: the base is the snapshot
      // where the overlay was applied, and a zero offset leaves it.
      float& control = controls[p.parameter[i]];
      const float base_value = applied ? snapshot[i] : control;
      snapshot[i] = base_value;
      float value = base_value;
      if (x != 0.0) {
        double y = static_cast<double>(base_value) + x;
        if (y < static_cast<double>(clamps[i].min)) y = clamps[i].min;
        if (y > static_cast<double>(clamps[i].max)) y = clamps[i].max;
        value = static_cast<float>(y);
      }
      // Stored even for a zero offset, unlike in update_target, because the control may still hold
      // the last step's result. Base 0.8 with offset 0.5 and maximum 1 leaves 1.0; if the next
      // offset is 0, the base comes from the snapshot and 0.8 is written back.
      control = value;
    }
    o.applied = true;
    node.controls.smoothed = false;
    changed[j] = true;
  }
}

// The refresh below voice by voice, when every voice's overlay has the
// plain law and the plan's shape, no voice's smoother is active (the
// smoothers' step between the bases and the offsets does nothing), and the
// targets are distinct: the bases' restore writes target i's control from
// the snapshot only where the overlay was applied, and the offsets read it
// back as the base, so each target alone gives the same controls, and each
// voice alone (a voice's targets read only its own signals and controls).
// A single term's scale and offset are narrowed once for every voice. False,
// having written nothing, for any other shape.
bool refresh_plain_across(std::span<NodeRuntime* const> nodes, const ModulationPlan& plan,
                          std::span<const LockstepWalkVoice> voices, bool* changed) {
  constexpr std::size_t kMost = 8;
  const std::size_t targets = plan.scattered.size();
  if (!plan.runs.empty() || targets > kMost) return false;
  // Per target: its control, and its term's source, scale and offset (a
  // sum of terms has no source and is taken as expression_value takes it).
  std::array<std::uint64_t, kMost> parameter;
  std::array<std::uint64_t, kMost> source;
  std::array<double, kMost> scale;
  std::array<double, kMost> offset;
  for (std::size_t i = 0; i < targets; ++i) {
    const ScatteredTarget& t = plan.scattered[i];
    for (std::size_t j = 0; j < i; ++j) {
      // With a repeated parameter, the general path lets the second target start from the first
      // one's result. The merged loop would take its base from the old snapshot instead, so such
      // plans are turned away.
      if (parameter[j] == t.parameter) return false;
    }
    parameter[i] = t.parameter;
    const ModulationExpression& e = plan.expressions[t.expression];
    if (const auto* term = std::get_if<ModulationTerm>(&e)) {
      source[i] = term->source;
      scale[i] = narrowed(term->scale);
      offset[i] = narrowed(term->offset);
    } else {
      source[i] = kSumOfTerms;
    }
  }
  // All voices are examined before any is written, which is what allows the caller to start over
  // with the general path after a false return.
  for (const NodeRuntime* node : nodes) {
    const std::optional<ControlOverlay>& o = node->modulation;
    if (!o || !std::holds_alternative<std::monostate>(o->slots) || o->snapshot.size() != targets ||
        o->clamps.size() != targets || node->controls.any_active()) {
      return false;
    }
  }
  const PlainTargets p{parameter.data(), source.data(), scale.data(), offset.data()};
  // The usual few targets each with a loop of their own count, unrolled.
  switch (targets) {
    case 1: refresh_plain_voices<1>(nodes, plan, voices, changed, p, targets); break;
    case 2: refresh_plain_voices<2>(nodes, plan, voices, changed, p, targets); break;
    case 3: refresh_plain_voices<3>(nodes, plan, voices, changed, p, targets); break;
    default: refresh_plain_voices<0>(nodes, plan, voices, changed, p, targets); break;
  }
  return true;
}

}  // namespace

// Runs one step of restore, smoothing and offsets for a group of nodes under one plan, and records
// in changed[j] whether node j's controls were refreshed. The merged path is tried first;
// otherwise suitable voices are gathered into lanes and the rest are refreshed singly.
void refresh_modulated_controls_across_voices(std::span<NodeRuntime* const> nodes, const ModulationPlan& plan,
                                              std::span<const LockstepWalkVoice> voices, bool* changed) {
  if (nodes.size() > kMaxLockstepVoices || voices.size() < nodes.size()) base::panic("lockstep group fits its lanes");
  if (refresh_plain_across(nodes, plan, voices, changed)) return;
  const std::size_t targets = modulation_target_count(plan);
  std::array<OverlayLane, kMaxLockstepVoices> lanes;
  std::size_t count = 0;
  for (std::size_t j = 0; j < nodes.size(); ++j) {
    NodeRuntime& node = *nodes[j];
    // Shared slots, and any shape the lanes do not expect, take the voice's
    // own refresh.
    if (!node.modulation || !std::holds_alternative<std::monostate>(node.modulation->slots) ||
        node.modulation->snapshot.size() != targets || node.modulation->clamps.size() != targets) {
      changed[j] = refresh_node_controls_binary32(node, plan, voices[j].signals);
      continue;
    }
    ControlStorage& c = node.controls;
    const std::span<const float> signals = voices[j].signals;
    // Lanes are packed without gaps, so a lane number is not a voice number: if voice 1 takes its
    // own refresh, voices 0, 2 and 3 become lanes 0, 1 and 2.
    lanes[count++] = {&*node.modulation, &c, c.controls.data(), c.controls.size(), signals.data(), signals.size()};
    changed[j] = true;
  }
  if (count == 0) return;
  const std::span<const OverlayLane> group(lanes.data(), count);
  // Each voice's steps keep their order (bases, smoothers, overlay); the
  // voices are apart from each other, so each of the three goes across
  // them in turn.
  restore_bases_across(group, plan);
  // Smoothers must move the bases, not the modulated values. Run before the restore, their results
  // would be overwritten by the snapshot; run after the offsets, they would act on controls that
  // already include modulation.
  for (const OverlayLane& lane : group) {
    ControlStorage& c = *lane.storage;
    // Recorded before the smoothers advance, so the flag tells whether any was active at the start
    // of this step.
    c.smoothed = c.any_active();
    if (c.smoothed) advance_control_smoothers(c);
  }
  apply_offsets_across(group, plan);
}

}  // namespace velloran::synth
