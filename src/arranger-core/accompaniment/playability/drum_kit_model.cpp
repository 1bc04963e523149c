/*
 * Models what one drummer's limbs can do by turning each drum event into timed claims on a hand, a
 * foot or the hi-hat pedal state, then deciding whether the claims of two strokes can coexist.
 * prepare_drum_kit_input comes first: it checks setup, song and events and marks which events may
 * be dropped. For a stroke, hi_hat_duty then works out the pedal timing, drum_limb_choices lists
 * the limbs, stroke_claims builds the claims and claims_compatible compares them pair by pair.
 * Limits in milliseconds become ticks at the tempo ceiling, rounded up. A work counter owned by
 * the caller runs through the comparisons and ends them with an error once it passes the budget.
 */
#include "arranger-core/accompaniment/playability/drum_kit_model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "arranger-core/accompaniment/playability/playability_limits.hpp"
#include "base/saturating.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

namespace {

constexpr std::uint64_t kMaxWorkBudget = 64'000'000;
constexpr std::uint64_t kMaxTick = std::numeric_limits<std::uint64_t>::max();

using base::saturating_add;

bool in_range(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return value >= low && value <= high;
}

bool is_choke(const DrumEvent& event) { return event.articulation == drum_articulation::kChoke; }

// Later code leans on these bounds instead of checking again: nonzero recovery times keep two
// simultaneous strokes off one limb, and the cap of 64 on guard_velocity means a louder stroke
// can't be marked optional whatever the setup says.
base::Result<void, DrumKitError> check_setup(const DrummerSetup& setup) {
  const bool bounded =
      in_range(setup.hand_recovery_ms, 55, 1000) && in_range(setup.foot_recovery_ms, 70, 1000) &&
      in_range(setup.foot_travel_ms, 1, 500) && in_range(setup.hi_hat_lead_ms, 1, 500) &&
      in_range(setup.hi_hat_hold_ms, 1, 1000) && in_range(setup.choke_ms, 1, 1000) &&
      in_range(setup.guard_velocity, 1, 64) && in_range(setup.work_budget, 1, kMaxWorkBudget);
  if (!bounded)
    return base::unexpected(DrumKitError::invalid_setup("guard, travel, gesture or work bounds"));
  for (std::size_t i = 0; i < kDrumKitPositions; ++i) {
    for (std::size_t j = 0; j < kDrumKitPositions; ++j) {
      const std::uint16_t entry = setup.travel_ms[i][j];
      // Zero is allowed on the diagonal and nowhere else, so each move between two different
      // positions costs at least 1 ms. Symmetry lets claims_compatible look up [earlier][later]
      // without caring about the direction of the move.
      const bool diagonal_ok = (i == j) == (entry == 0);
      if (entry > 500 || !diagonal_ok || entry != setup.travel_ms[j][i]) {
        return base::unexpected(
            DrumKitError::invalid_setup("symmetric travel matrix with zero diagonal required"));
      }
    }
  }
  return {};
}

}  // namespace

bool DrumLimbChoices::contains(std::uint8_t limb) const {
  return std::ranges::find(view(), limb) != view().end();
}

// The order is a preference: the planner and the required-stroke solver both try the first limb
// before the second. The trailing number says how many slots are real, so the 0 in a one-limb
// entry is padding. The solver rejects more than two choices, which limits what can be added here.
DrumLimbChoices drum_limb_choices(const DrummerSetup& setup, std::uint8_t voice) {
  switch (voice) {
    case drum_voice::kKick:
      if (setup.double_pedal) return {{drum_limb::kKickFoot, drum_limb::kHiHatFoot}, 2};
      return {{drum_limb::kKickFoot, 0}, 1};
    case drum_voice::kSnare:
      return {{drum_limb::kFirstHand, drum_limb::kSecondHand}, 2};
    case drum_voice::kHiHatPedal:
      return {{drum_limb::kHiHatFoot, 0}, 1};
    default:
      return {{drum_limb::kSecondHand, drum_limb::kFirstHand}, 2};
  }
}

// The result indexes travel_ms and must keep the same order as kKitPoints in
// default_drummer_setup. Closed and open hi-hat fall to position 0, so alternating between them
// costs a hand no travel.
std::uint8_t drum_kit_position(std::uint8_t voice) {
  switch (voice) {
    case drum_voice::kSnare:
      return 1;
    case drum_voice::kRide:
      return 5;
    case drum_voice::kCrash:
      return 6;
    case drum_voice::kLowTom:
      return 4;
    case drum_voice::kMidTom:
      return 3;
    case drum_voice::kHighTom:
      return 2;
    default:
      return 0;
  }
}

// Foot positions form their own numbering, separate from the hand positions: 1 is the kick pedal
// and 0 the hi-hat pedal. Two different values cost foot_travel_ms.
std::uint8_t drum_foot_position(std::uint8_t voice) { return voice == drum_voice::kKick ? 1 : 0; }

// Compares just the fields that carry meaning for the kind. Open has no closing instant, so its
// start is ignored, and kinds that put no demand on the pedal match without looking at times.
bool hi_hat_duties_match(const HiHatDuty& a, const HiHatDuty& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case HiHatDutyKind::Closed:
    case HiHatDutyKind::Pedal:
      return a.from == b.from && a.start == b.start && a.end == b.end;
    case HiHatDutyKind::Open:
      return a.from == b.from && a.end == b.end;
    default:
      return true;
  }
}

// std::visit needs an overload for each alternative of the error, so a new error kind without one
// here fails to compile.
std::string DrumKitError::display() const {
  struct Visitor {
    std::string operator()(const InvalidSetup& e) const {
      return fmt::format("invalid drummer setup: {}", e.message);
    }
    std::string operator()(const InvalidTimeline& e) const {
      return fmt::format("invalid drum timeline: {}", e.message);
    }
    std::string operator()(const TooManyEvents&) const {
      return fmt::format("drum kit event count exceeds {}", kMaxDrumKitEvents);
    }
    std::string operator()(const UndeclaredHiHat& e) const {
      return fmt::format("event {} needs hi-hat hardware/state not declared by this setup",
                         e.event);
    }
    std::string operator()(const UnsupportedChoke& e) const {
      return fmt::format("event {} uses an unsupported physical choke gesture", e.event);
    }
    std::string operator()(const NoWitness& e) const {
      return fmt::format(
          "required score has no witness under the declared kit constraints (event {})", e.event);
    }
    std::string operator()(const WorkBudgetExceeded&) const {
      return "drum search/verification exceeded its explicit work budget";
    }
    std::string operator()(const InvalidWitness& e) const {
      return fmt::format("invalid drum witness: {}", e.message);
    }
    std::string operator()(const NoPlayableStrokes&) const {
      return "no playable strokes remain; an empty result is not successful simplification";
    }
  };
  return std::visit(Visitor{}, value);
}

// Rounds up so that a gap of the returned length is never shorter than the requested time. For
// example, 55 ms at tempo 120 with 480 ticks per quarter gives 55 * 120 * 480 / 60000 = 52.8, so
// 53 ticks.
std::uint64_t drum_kit_ticks(double milliseconds, float tempo_ceiling,
                             std::uint16_t ticks_per_quarter) {
  const double ticks = std::ceil(milliseconds * static_cast<double>(tempo_ceiling) *
                                 static_cast<double>(ticks_per_quarter) / 60000.0);
  // Converting a double of 2^64 or more, or NaN, to a 64-bit integer is undefined, so both become
  // kMaxTick, the strictest gap. NaN needs its own test because comparisons with it are false.
  if (std::isnan(ticks) || ticks >= 18446744073709551616.0) return kMaxTick;
  if (ticks <= 0.0) return 0;
  return static_cast<std::uint64_t>(ticks);
}

// Counts first and compares afterwards, so a budget of 3 allows three steps and fails on the
// fourth. The saturating add keeps a huge count from wrapping back under the budget.
base::Result<void, DrumKitError> count_drum_work(const DrummerSetup& setup, std::uint64_t& work) {
  work = saturating_add(work, 1);
  if (work > setup.work_budget)
    return base::unexpected(DrumKitError{DrumKitError::WorkBudgetExceeded{}});
  return {};
}

// Returns one flag per event, at the same index, where true means the planner may omit that event.
// Planner and verifier both call this, so they agree on which events are required. Problems with
// the song, the tempo ceiling or the meter clock all come back as an invalid timeline carrying the
// inner message.
base::Result<std::vector<bool>, DrumKitError> prepare_drum_kit_input(
    const DrummerSetup& setup, const sequencer::Song& song, std::span<const DrumEvent> events,
    float tempo_ceiling) {
  VL_TRY(check_setup(setup));
  if (events.size() > kMaxDrumKitEvents)
    return base::unexpected(DrumKitError{DrumKitError::TooManyEvents{}});

  if (auto valid = sequencer::validate_song(song); !valid) {
    return base::unexpected(DrumKitError::invalid_timeline(valid.error().display()));
  }
  if (auto ceiling = check_playability_ceiling(song, tempo_ceiling); !ceiling) {
    return base::unexpected(DrumKitError::invalid_timeline(ceiling.error().display()));
  }
  auto clock = sequencer::build_meter_clock(song.time_signature, song.ticks_per_quarter,
                                            song.length_ticks, song.meter_points, 0);
  if (!clock) return base::unexpected(DrumKitError::invalid_timeline(clock.error().display()));

  std::vector<bool> optional(events.size(), false);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const DrumEvent& event = events[i];
    const bool velocity_ok = event.velocity <= 127 && (event.velocity != 0 || is_choke(event));
    // The tests run in this order so that start + duration can't wrap: the sum is formed only once
    // start is known to be at most kMaxTick - duration. An event may end exactly at the song's
    // length.
    const bool bounded = event.duration != 0 && event.start <= kMaxTick - event.duration &&
                         event.start + event.duration <= song.length_ticks;
    if (!velocity_ok || !bounded) {
      return base::unexpected(DrumKitError::invalid_timeline(
          fmt::format("event {} must be nonempty and in bounds; zero velocity is only valid for a "
                      "choke control",
                      i)));
    }
    // The offset within the located position separates downbeats from the rest. With a guard of
    // 64, an unaccented ghost note of velocity 40 off the downbeat is optional, while the same
    // note at offset 0 or at velocity 65 is required.
    auto position = sequencer::locate_clock_position(clock.value(), event.start);
    if (!position)
      return base::unexpected(DrumKitError::invalid_timeline(position.error().display()));
    // A downbeat, an accent or a loud stroke carries the groove; only soft
    // decoration between them may be thinned.
    optional[i] = !is_choke(event) && !event.accent && position->offset_ticks != 0 &&
                  event.velocity <= setup.guard_velocity &&
                  (event.fill || event.articulation == drum_articulation::kGhost);
  }
  return optional;
}

// Computes when the pedal must be open or closed for one event. Voices other than the hi-hat ones
// get a default duty, but the choke check runs before that exit, so a choke on a snare is an error
// and not an empty duty.
base::Result<HiHatDuty, DrumKitError> hi_hat_duty(const DrummerSetup& setup,
                                                  const sequencer::Song& song, float tempo_ceiling,
                                                  const DrumEvent& event, std::size_t event_index) {
  if (is_choke(event) && event.voice != drum_voice::kRide && event.voice != drum_voice::kCrash) {
    return base::unexpected(DrumKitError{DrumKitError::UnsupportedChoke{event_index}});
  }
  if (event.voice != drum_voice::kClosedHiHat && event.voice != drum_voice::kOpenHiHat &&
      event.voice != drum_voice::kHiHatPedal) {
    return HiHatDuty{};
  }
  const std::uint64_t q = song.ticks_per_quarter;
  const std::uint64_t lead =
      drum_kit_ticks(setup.hi_hat_lead_ms, tempo_ceiling, static_cast<std::uint16_t>(q));
  const std::uint64_t hold =
      drum_kit_ticks(setup.hi_hat_hold_ms, tempo_ceiling, static_cast<std::uint16_t>(q));
  const std::uint64_t s = event.start;
  // Guards the plain s + hold further down. The duration is added with saturation instead, so it
  // needs no check of its own.
  if (s > kMaxTick - hold)
    return base::unexpected(DrumKitError::invalid_timeline("hi-hat interval overflow"));
  // The foot needs lead time before the stroke, cut off at the start of the song. With 20 ticks of
  // lead and hold, a stroke at 480 lasting 10 ticks gives from 460 and end max(490, 500) = 500; a
  // stroke at tick 10 gives from 0.
  const std::uint64_t from = s > lead ? s - lead : 0;
  const std::uint64_t end = std::max(saturating_add(s, event.duration), s + hold);

  switch (event.voice) {
    case drum_voice::kClosedHiHat:
      // A fixed hi-hat is closed without a foot, so its times are zero and stroke_claims adds no
      // foot or pedal claim for it.
      if (setup.fixed_hi_hat) return HiHatDuty{HiHatDutyKind::FixedClosed, 0, 0, 0};
      return HiHatDuty{HiHatDutyKind::Closed, from, s, end};
    case drum_voice::kOpenHiHat:
      if (setup.fixed_hi_hat)
        return base::unexpected(DrumKitError{DrumKitError::UndeclaredHiHat{event_index}});
      return HiHatDuty{HiHatDutyKind::Open, from, 0, end};
    default:
      if (setup.fixed_hi_hat)
        return base::unexpected(DrumKitError{DrumKitError::UndeclaredHiHat{event_index}});
      return HiHatDuty{HiHatDutyKind::Pedal, from, s, end};
  }
}

// Slot 0 holds the striking limb and the other two hold what the hi-hat demands of the left-over
// foot or the pedal state. Slots that stay at their initial value are passed over in
// claims_compatible when they report empty.
base::Result<DrumClaims, DrumKitError> stroke_claims(const DrummerSetup& setup,
                                                     const sequencer::Song& song,
                                                     float tempo_ceiling, const DrumEvent& event,
                                                     const LimbCandidate& candidate) {
  const std::uint64_t s = event.start;
  const HiHatDuty& duty = candidate.duty;
  DrumClaims claims{};

  DrumClaim& own = claims[0];
  own.resource =
      candidate.limb < 2 ? drum_kit_position(event.voice) : drum_foot_position(event.voice);
  // An ordinary stroke is a single instant. Only a choke or a pedal stroke stretches the claim and
  // keeps the limb busy until its end.
  own.from = s;
  own.to = s;
  if (is_choke(event)) {
    // The hand stays on the cymbal until it is silent.
    const std::uint64_t choke =
        drum_kit_ticks(setup.choke_ms, tempo_ceiling, song.ticks_per_quarter);
    if (s > kMaxTick - choke)
      return base::unexpected(DrumKitError::invalid_timeline("choke interval overflow"));
    own.to = std::max(saturating_add(s, event.duration), s + choke);
  } else if (duty.kind == HiHatDutyKind::Pedal) {
    own.to = duty.end;
  }
  own.kind = candidate.limb;
  own.stroke = true;
  own.state = 0;

  switch (duty.kind) {
    case HiHatDutyKind::Closed:
      // The foot is busy from the lead time on, but the pedal counts as closed only from the
      // stroke itself. An open note may therefore ring until the closing stroke. The foot claim
      // isn't a stroke, so overlapping closed notes can share one held pedal.
      claims[1] = DrumClaim{0, duty.from, duty.end, drum_limb::kHiHatFoot, false, 0};
      claims[2] = DrumClaim{0, duty.start, duty.end, kPedalStateClaim, false, kPedalClosed};
      break;
    case HiHatDutyKind::Open:
      // An open hi-hat claims the pedal state but no foot, so with a double pedal that foot can
      // still play the kick meanwhile.
      claims[1] = DrumClaim{0, duty.from, duty.end, kPedalStateClaim, false, kPedalOpen};
      break;
    case HiHatDutyKind::Pedal:
      // The pedal must be open during the lead before it can close audibly, so an earlier closed
      // note has to end by duty.from.
      claims[1] = DrumClaim{0, duty.from, duty.start, kPedalStateClaim, false, kPedalOpen};
      claims[2] = DrumClaim{0, duty.start, duty.end, kPedalStateClaim, false, kPedalClosed};
      break;
    case HiHatDutyKind::None:
    case HiHatDutyKind::FixedClosed:
      break;
  }
  return claims;
}

// Returns false at the first clash and an error only when the budget runs out. Each pair of
// nonempty claims costs one unit of work, whether or not the two share a limb.
base::Result<bool, DrumKitError> claims_compatible(const DrummerSetup& setup,
                                                   const sequencer::Song& song, float tempo_ceiling,
                                                   const DrumClaims& a, const DrumClaims& b,
                                                   std::uint64_t& work) {
  const std::uint16_t q = song.ticks_per_quarter;
  for (const DrumClaim& x : a) {
    if (x.empty()) continue;
    for (const DrumClaim& y : b) {
      if (y.empty()) continue;
      VL_TRY(count_drum_work(setup, work));
      if (x.kind == kPedalStateClaim && y.kind == kPedalStateClaim) {
        // Intervals are half-open here: an open state ending at 500 and a closed one starting at
        // 500 do not clash. Equal states may overlap freely.
        if (x.state != y.state && x.from < y.to && y.from < x.to) return false;
        continue;
      }
      if (x.kind != y.kind || x.kind >= kPedalStateClaim) continue;

      // On equal start times x counts as the earlier one. Either way later.from is at least
      // earlier.from, which keeps the last subtraction below from wrapping.
      const DrumClaim& earlier = y.from < x.from ? y : x;
      const DrumClaim& later = y.from < x.from ? x : y;
      std::uint32_t travel_ms = 0;
      std::uint32_t recovery_ms = 0;
      if (x.kind < drum_limb::kHiHatFoot) {
        if (earlier.resource >= kDrumKitPositions || later.resource >= kDrumKitPositions) {
          base::panic("hand claims name one of the seven kit positions");
        }
        travel_ms = setup.travel_ms[earlier.resource][later.resource];
        recovery_ms = setup.hand_recovery_ms;
      } else {
        if (earlier.resource == later.resource) {
          // A foot holding its own pedal is not a second stroke.
          if (!earlier.stroke || !later.stroke) continue;
          travel_ms = 0;
        } else {
          travel_ms = setup.foot_travel_ms;
        }
        // Leaving a held pedal costs travel but no recovery, since the foot made no stroke there.
        recovery_ms = earlier.stroke ? setup.foot_recovery_ms : 0;
      }
      // The first test must come first, as it keeps later.from - earlier.to from wrapping. Travel
      // counts from the end of the earlier claim, recovery plus travel from its start. With the
      // default setup, one hand going from snare to ride needs 55 + 48 = 103 ms, which is 99 ticks
      // at tempo 120 and 480 ticks per quarter.
      const bool fits =
          later.from >= earlier.to &&
          later.from - earlier.to >= drum_kit_ticks(travel_ms, tempo_ceiling, q) &&
          later.from - earlier.from >= drum_kit_ticks(recovery_ms + travel_ms, tempo_ceiling, q);
      if (!fits) return false;
    }
  }
  return true;
}

// Tests one candidate against each stroke placed so far, rebuilding their claims on every call.
// False means a physical conflict, while an error means a bad index, an overflowing interval or a
// spent budget. With nothing assigned yet the candidate fits.
base::Result<bool, DrumKitError> fits_assigned_strokes(
    const DrummerSetup& setup, const sequencer::Song& song, float tempo_ceiling,
    std::span<const DrumEvent> events, std::span<const LimbCandidate> assigned,
    const LimbCandidate& candidate, std::uint64_t& work) {
  if (candidate.event_index >= events.size())
    return base::unexpected(DrumKitError::invalid_witness("event index"));
  const DrumClaims own =
      VL_TRY(stroke_claims(setup, song, tempo_ceiling, events[candidate.event_index], candidate));
  for (const LimbCandidate& other : assigned) {
    if (other.event_index >= events.size())
      return base::unexpected(DrumKitError::invalid_witness("event index"));
    const DrumClaims theirs =
        VL_TRY(stroke_claims(setup, song, tempo_ceiling, events[other.event_index], other));
    if (!VL_TRY(claims_compatible(setup, song, tempo_ceiling, own, theirs, work))) return false;
  }
  return true;
}

// Charges 12 ms per unit of horizontal plus vertical distance. Points (1, 0) and (3, 2) are 2 + 2
// = 4 units apart, so 48 ms. Distances are taken in 64 bits and clamped before narrowing to 16.
std::array<std::uint16_t, kDrumKitPositions> drum_travel_row(
    const std::array<KitPoint, kDrumKitPositions>& points, std::size_t row) {
  if (row >= kDrumKitPositions) base::panic("drum travel row names one of the seven kit positions");
  std::array<std::uint16_t, kDrumKitPositions> travel{};
  for (std::size_t j = 0; j < kDrumKitPositions; ++j) {
    const std::int64_t distance = std::abs(std::int64_t{points[row].x} - points[j].x) +
                                  std::abs(std::int64_t{points[row].y} - points[j].y);
    travel[j] = static_cast<std::uint16_t>(std::min<std::int64_t>(12 * distance, 65535));
  }
  return travel;
}

DrummerSetup default_drummer_setup() {
  // The points must stay distinct, because two equal ones would give a zero off the diagonal and
  // check_setup would refuse the matrix.
  static constexpr std::array<KitPoint, kDrumKitPositions> kKitPoints{
      {{0, 1}, {1, 0}, {1, 1}, {2, 1}, {3, 0}, {3, 2}, {2, 3}}};
  DrummerSetup setup;
  setup.work_budget = 4'000'000;
  setup.hand_recovery_ms = 55;
  setup.foot_recovery_ms = 70;
  for (std::size_t row = 0; row < kDrumKitPositions; ++row) {
    setup.travel_ms[row] = drum_travel_row(kKitPoints, row);
  }
  setup.foot_travel_ms = 35;
  setup.hi_hat_lead_ms = 20;
  setup.hi_hat_hold_ms = 20;
  setup.choke_ms = 50;
  setup.guard_velocity = 64;
  setup.double_pedal = false;
  setup.fixed_hi_hat = false;
  return setup;
}

}  // namespace velloran::arranger
