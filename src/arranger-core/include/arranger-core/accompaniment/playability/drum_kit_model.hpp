#pragma once

// The drummer's kit as timed claims: which limbs may play a stroke, what the
// stroke asks of the hi-hat pedal, and whether two strokes' claims can share
// one drummer. Every duration is converted at the tempo ceiling, so a part
// that fits stays playable at every slower tempo.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/playability/drummer_setup.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline constexpr std::size_t kMaxDrumKitEvents = 4096;

// Limb codes.
namespace drum_limb {
inline constexpr std::uint8_t kFirstHand = 0;
inline constexpr std::uint8_t kSecondHand = 1;
inline constexpr std::uint8_t kHiHatFoot = 2;
inline constexpr std::uint8_t kKickFoot = 3;
}  // namespace drum_limb

// The limbs that may play a voice, in order of preference.
struct DrumLimbChoices {
  std::array<std::uint8_t, 2> limbs{};
  std::uint8_t count = 0;

  std::span<const std::uint8_t> view() const& { return {limbs.data(), count}; }
  // A view of a temporary would dangle inside a range-for.
  std::span<const std::uint8_t> view() const&& = delete;
  bool contains(std::uint8_t limb) const;

  friend bool operator==(const DrumLimbChoices&, const DrumLimbChoices&) = default;
};

DrumLimbChoices drum_limb_choices(const DrummerSetup& setup, std::uint8_t voice);

// Index into `travel_ms` of a hand stroke on this voice.
std::uint8_t drum_kit_position(std::uint8_t voice);
// 1 for the kick pedal, 0 for the hi-hat pedal.
std::uint8_t drum_foot_position(std::uint8_t voice);

enum class HiHatDutyKind : std::uint8_t {
  None = 0,
  Closed = 1,
  Open = 2,
  Pedal = 3,
  FixedClosed = 4,
};

// What a stroke asks of the hi-hat pedal. Closed and pedal duties use all
// three ticks, open duties `from` and `end`, the others none.
struct HiHatDuty {
  HiHatDutyKind kind = HiHatDutyKind::None;
  std::uint64_t from = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const HiHatDuty&, const HiHatDuty&) = default;
};

// Equal kinds and equal ticks where the kind uses them.
bool hi_hat_duties_match(const HiHatDuty& a, const HiHatDuty& b);

// Claim kinds 0..=3 are limbs; this one is the hi-hat pedal's state.
inline constexpr std::uint8_t kPedalStateClaim = 4;
inline constexpr std::uint8_t kPedalClosed = 0;
inline constexpr std::uint8_t kPedalOpen = 1;
inline constexpr std::uint8_t kEmptyClaim = 2;  // `state` of an unused slot

// One timed use of a limb or of the pedal state over [from, to].
struct DrumClaim {
  std::uint8_t resource = 0;  // kit position (hands) or pedal position (feet)
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint8_t kind = 0;
  bool stroke = false;  // the limb's own stroke rather than holding a pedal
  std::uint8_t state = kEmptyClaim;

  bool empty() const { return state == kEmptyClaim; }

  friend bool operator==(const DrumClaim&, const DrumClaim&) = default;
};

using DrumClaims = std::array<DrumClaim, 4>;

// One way to play one stroke.
struct LimbCandidate {
  HiHatDuty duty;
  std::size_t event_index = 0;
  std::uint8_t limb = 0;

  friend bool operator==(const LimbCandidate&, const LimbCandidate&) = default;
};

struct DrumKitError {
  struct InvalidSetup {
    std::string message;
    friend bool operator==(const InvalidSetup&, const InvalidSetup&) = default;
  };
  struct InvalidTimeline {
    std::string message;
    friend bool operator==(const InvalidTimeline&, const InvalidTimeline&) = default;
  };
  struct TooManyEvents {
    friend bool operator==(const TooManyEvents&, const TooManyEvents&) = default;
  };
  struct UndeclaredHiHat {
    std::size_t event = 0;
    friend bool operator==(const UndeclaredHiHat&, const UndeclaredHiHat&) = default;
  };
  struct UnsupportedChoke {
    std::size_t event = 0;
    friend bool operator==(const UnsupportedChoke&, const UnsupportedChoke&) = default;
  };
  struct NoWitness {
    std::size_t event = 0;
    friend bool operator==(const NoWitness&, const NoWitness&) = default;
  };
  struct WorkBudgetExceeded {
    friend bool operator==(const WorkBudgetExceeded&, const WorkBudgetExceeded&) = default;
  };
  struct InvalidWitness {
    std::string message;
    friend bool operator==(const InvalidWitness&, const InvalidWitness&) = default;
  };
  struct NoPlayableStrokes {
    friend bool operator==(const NoPlayableStrokes&, const NoPlayableStrokes&) = default;
  };

  using Value =
      std::variant<InvalidSetup, InvalidTimeline, TooManyEvents, UndeclaredHiHat, UnsupportedChoke,
                   NoWitness, WorkBudgetExceeded, InvalidWitness, NoPlayableStrokes>;
  Value value;

  static DrumKitError invalid_setup(std::string message) {
    return {InvalidSetup{std::move(message)}};
  }
  static DrumKitError invalid_timeline(std::string message) {
    return {InvalidTimeline{std::move(message)}};
  }
  static DrumKitError invalid_witness(std::string message) {
    return {InvalidWitness{std::move(message)}};
  }

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string display() const;

  friend bool operator==(const DrumKitError&, const DrumKitError&) = default;
};

// ceil(ms x ceiling x ticks_per_quarter / 60000) in double precision,
// saturating; a ceiling that is not a number saturates too.
std::uint64_t drum_kit_ticks(double milliseconds, float tempo_ceiling,
                             std::uint16_t ticks_per_quarter);

// Adds one unit to `work`; past the setup's budget the search must stop.
base::Result<void, DrumKitError> count_drum_work(const DrummerSetup& setup, std::uint64_t& work);

// Checks the setup and the part; one flag per event, true for a stroke the
// planner may leave out.
base::Result<std::vector<bool>, DrumKitError> prepare_drum_kit_input(
    const DrummerSetup& setup, const sequencer::Song& song, std::span<const DrumEvent> events,
    float tempo_ceiling);

base::Result<HiHatDuty, DrumKitError> hi_hat_duty(const DrummerSetup& setup,
                                                  const sequencer::Song& song, float tempo_ceiling,
                                                  const DrumEvent& event, std::size_t event_index);

// `event` is the stroke that the candidate names.
base::Result<DrumClaims, DrumKitError> stroke_claims(const DrummerSetup& setup,
                                                     const sequencer::Song& song,
                                                     float tempo_ceiling, const DrumEvent& event,
                                                     const LimbCandidate& candidate);

// Every slot comparison counts one unit of `work`.
base::Result<bool, DrumKitError> claims_compatible(const DrummerSetup& setup,
                                                   const sequencer::Song& song, float tempo_ceiling,
                                                   const DrumClaims& a, const DrumClaims& b,
                                                   std::uint64_t& work);

// False at the first assigned stroke whose claims clash with the candidate's.
base::Result<bool, DrumKitError> fits_assigned_strokes(
    const DrummerSetup& setup, const sequencer::Song& song, float tempo_ceiling,
    std::span<const DrumEvent> events, std::span<const LimbCandidate> assigned,
    const LimbCandidate& candidate, std::uint64_t& work);

struct KitPoint {
  std::int16_t x = 0;
  std::int16_t y = 0;
};

// Travel from kit position `row` to every position: 12 ms per unit of
// Manhattan distance, saturating at the u16 range. `row` is below 7.
std::array<std::uint16_t, kDrumKitPositions> drum_travel_row(
    const std::array<KitPoint, kDrumKitPositions>& points, std::size_t row);

// The band's drummer.
DrummerSetup default_drummer_setup();

}  // namespace velloran::arranger
