/*
 * Assigns limbs to a drum part and can check such an assignment independently. Planning first
 * solves all required strokes together, then adds optional ones greedily, one at a time, where
 * they fit around what is already placed; those that don't fit are listed as omitted. Verification
 * prepares the input again, recomputes each hi-hat duty and conflict, and accepts a plan only if
 * every event is either assigned or legitimately omitted.
 */
#include "arranger-core/accompaniment/playability/drum_kit_plan.hpp"

#include <algorithm>
#include <tuple>

#include "arranger-core/accompaniment/playability/drum_limb_solver.hpp"

namespace velloran::arranger {

namespace {

base::Unexpected<DrumKitError> invalid_witness(const char* text) {
  return base::unexpected(DrumKitError::invalid_witness(text));
}

}  // namespace

// Required strokes are settled before any decoration, so an optional event can't push one out. If
// they can't all be played, the solver's error is returned and there is no partial plan. One work
// counter covers both phases.
base::Result<DrumKitPlan, DrumKitError> plan_drum_kit(const DrummerSetup& setup,
                                                      const sequencer::Song& song,
                                                      std::span<const DrumEvent> events,
                                                      float tempo_ceiling) {
  const std::vector<bool> optional =
      VL_TRY(prepare_drum_kit_input(setup, song, events, tempo_ceiling));
  std::uint64_t work = 0;

  std::vector<std::size_t> required;
  std::vector<std::size_t> extras;
  for (std::size_t i = 0; i < events.size(); ++i) (optional[i] ? extras : required).push_back(i);
  // The index as last key makes the order total, so equal start and voice still give the same plan
  // on every run. The solver favours earlier entries when it hands out first choices.
  std::ranges::sort(required, [&](std::size_t a, std::size_t b) {
    return std::tuple(events[a].start, events[a].voice, a) <
           std::tuple(events[b].start, events[b].voice, b);
  });

  DrumKitPlan plan;
  plan.required_count = required.size();
  const std::vector<LimbCandidate> chosen =
      VL_TRY(solve_required_drum_limbs(setup, song, tempo_ceiling, events, required, work));
  for (const LimbCandidate& candidate : chosen) {
    VL_TRY(count_drum_work(setup, work));
    plan.assignments.push_back(candidate);
  }

  // The loudest decoration is the most audible loss, so it is placed first.
  std::ranges::sort(extras, [&](std::size_t a, std::size_t b) {
    // Velocity is widened to int before negation so that louder sorts first: velocity 50 at tick
    // 900 comes before velocity 40 at tick 100.
    return std::tuple(-int{events[a].velocity}, events[a].start, a) <
           std::tuple(-int{events[b].velocity}, events[b].start, b);
  });
  for (const std::size_t index : extras) {
    const DrumEvent& event = events[index];
    auto duty = hi_hat_duty(setup, song, tempo_ceiling, event, index);
    if (!duty) {
      const DrumKitError& error = duty.error();
      // These two errors mean the kit can't produce this one sound, which for an optional event is
      // just a reason to leave it out. Other errors end the planning.
      if (error.is<DrumKitError::UndeclaredHiHat>() || error.is<DrumKitError::UnsupportedChoke>()) {
        plan.omitted.push_back(index);
        continue;
      }
      return base::unexpected(error);
    }
    bool placed = false;
    const DrumLimbChoices choices = drum_limb_choices(setup, event.voice);
    for (const std::uint8_t limb : choices.view()) {
      VL_TRY(count_drum_work(setup, work));
      const LimbCandidate candidate{duty.value(), index, limb};
      // Placement is greedy: the first limb that fits is kept, and earlier assignments aren't
      // moved to make room.
      if (VL_TRY(fits_assigned_strokes(setup, song, tempo_ceiling, events, plan.assignments,
                                       candidate, work))) {
        plan.assignments.push_back(candidate);
        placed = true;
        break;
      }
    }
    if (!placed) plan.omitted.push_back(index);
  }

  // The first decoration has nothing to clash with, so this is reached only when no stroke is
  // required and each optional one was refused its duty, such as a part of soft open hi-hat fills
  // on a fixed hi-hat.
  if (!events.empty() && plan.assignments.empty()) {
    return base::unexpected(DrumKitError{DrumKitError::NoPlayableStrokes{}});
  }
  std::ranges::sort(plan.assignments, [&](const LimbAssignment& a, const LimbAssignment& b) {
    return std::tuple(events[a.event_index].start, a.event_index) <
           std::tuple(events[b.event_index].start, b.event_index);
  });
  std::ranges::sort(plan.omitted);
  plan.work_used = work;
  plan.simplified = !plan.omitted.empty();
  return plan;
}

// Takes nothing from the plan on trust except work_used, which is merely compared with the budget.
// Its own counting starts at zero against the same budget, so it can also fail with an exceeded
// budget.
base::Result<void, DrumKitError> verify_drum_kit_plan(const DrummerSetup& setup,
                                                      const sequencer::Song& song,
                                                      std::span<const DrumEvent> events,
                                                      const DrumKitPlan& plan,
                                                      float tempo_ceiling) {
  const std::vector<bool> optional =
      VL_TRY(prepare_drum_kit_input(setup, song, events, tempo_ceiling));
  std::vector<bool> covered(events.size(), false);
  std::uint64_t work = 0;

  std::vector<LimbAssignment> verified;
  verified.reserve(plan.assignments.size());
  for (const LimbAssignment& assignment : plan.assignments) {
    const std::size_t index = assignment.event_index;
    if (index >= events.size()) return invalid_witness("event index");
    const DrumEvent& event = events[index];
    if (covered[index] || !drum_limb_choices(setup, event.voice).contains(assignment.limb)) {
      return invalid_witness("duplicate, limb, or hi-hat duty");
    }
    const HiHatDuty duty = VL_TRY(hi_hat_duty(setup, song, tempo_ceiling, event, index));
    if (!hi_hat_duties_match(duty, assignment.duty))
      return invalid_witness("duplicate, limb, or hi-hat duty");
    // Each assignment is compared with those accepted before it, so each pair is tested once: four
    // assignments make six pairs.
    if (!VL_TRY(fits_assigned_strokes(setup, song, tempo_ceiling, events, verified, assignment,
                                      work))) {
      return invalid_witness("recovery, travel, or hi-hat conflict");
    }
    covered[index] = true;
    verified.push_back(assignment);
  }

  // An event may be omitted only if it is optional, has no assignment and hasn't been listed as
  // omitted already.
  for (const std::size_t index : plan.omitted) {
    if (index >= events.size() || covered[index] || !optional[index]) {
      return invalid_witness("omitted required or duplicate event");
    }
    covered[index] = true;
  }

  const std::size_t required_count =
      static_cast<std::size_t>(std::count(optional.begin(), optional.end(), false));
  // Catches events that are neither assigned nor omitted, as well as summary fields that disagree
  // with the lists.
  const bool complete =
      std::ranges::all_of(covered, [](bool c) { return c; }) &&
      plan.work_used <= setup.work_budget && plan.required_count == required_count &&
      plan.simplified == !plan.omitted.empty() && (events.empty() || !plan.assignments.empty());
  if (!complete) return invalid_witness("score coverage");
  return {};
}

}  // namespace velloran::arranger
