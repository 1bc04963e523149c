/*
 * Assigns each drum hit to one of four limbs so that no limb strikes again before its recovery has
 * passed, and checks a given assignment against the same rule. Limbs 0 and 1 are the hands and 2
 * and 3 the feet; a witness holds one limb number per event, in the caller's event order. Both
 * entry points go through one preparation step, which validates the input, turns milliseconds into
 * ticks and yields the indices in start order. They then walk that order, one choosing limbs and
 * the other replaying the supplied ones.
 */
#include "arranger-core/accompaniment/playability/drum_recovery_witness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <tuple>

#include "arranger-core/accompaniment/playability/playability_limits.hpp"

namespace velloran::arranger {

namespace {

bool played_by_feet(const DrumEvent& event) {
  return event.voice == drum_voice::kKick || event.voice == drum_voice::kHiHatPedal;
}

base::Unexpected<GenerationError> options_error(std::string text) {
  return base::unexpected(GenerationError::options(std::move(text)));
}

}  // namespace

base::Result<DrumRecoveryInput, GenerationError> prepare_drum_recovery(
    std::uint16_t hand_recovery_ms, std::uint16_t foot_recovery_ms, const sequencer::Song& song,
    std::span<const DrumEvent> events, float tempo_ceiling) {
  if (auto valid = sequencer::validate_song(song); !valid) {
    return base::unexpected(GenerationError::from_song(valid.error()));
  }
  VL_TRY(check_playability_ceiling(song, tempo_ceiling));
  const auto bounded = [](std::uint16_t ms) { return ms >= 1 && ms <= 1000; };
  if (!bounded(hand_recovery_ms) || !bounded(foot_recovery_ms) ||
      events.size() > kMaxDrumRecoveryEvents) {
    return options_error("invalid bounded drum recovery input");
  }
  for (const DrumEvent& event : events) {
    // The third test keeps start + duration from wrapping before the sum is compared with the song
    // length. An event may end exactly on length_ticks, but one of zero length is refused.
    const bool inside = event.duration != 0 && event.start < song.length_ticks &&
                        event.start <= std::numeric_limits<std::uint64_t>::max() - event.duration &&
                        event.start + event.duration <= song.length_ticks;
    if (!inside) return options_error("drum recovery event is outside the actual clock");
  }

  DrumRecoveryInput input;
  input.hand_recovery_ticks =
      recovery_ticks(hand_recovery_ms, tempo_ceiling, song.ticks_per_quarter);
  input.foot_recovery_ticks =
      recovery_ticks(foot_recovery_ms, tempo_ceiling, song.ticks_per_quarter);
  input.order.resize(events.size());
  std::iota(input.order.begin(), input.order.end(), std::size_t{0});
  // The index as last key makes the order total, so events equal in start and voice come out the
  // same way although the sort is not stable.
  std::ranges::sort(input.order, [&](std::size_t a, std::size_t b) {
    return std::tuple(events[a].start, events[a].voice, a) <
           std::tuple(events[b].start, events[b].voice, b);
  });
  return input;
}

base::Result<std::vector<std::uint8_t>, GenerationError> check_drum_recovery_witness(
    std::uint16_t hand_recovery_ms, std::uint16_t foot_recovery_ms, const sequencer::Song& song,
    std::span<const DrumEvent> events, float tempo_ceiling) {
  const DrumRecoveryInput input = VL_TRY(
      prepare_drum_recovery(hand_recovery_ms, foot_recovery_ms, song, events, tempo_ceiling));
  std::array<std::uint64_t, 4> next_free{};
  std::vector<std::uint8_t> witness(events.size(), 0);
  for (const std::size_t index : input.order) {
    const DrumEvent& event = events[index];
    const bool feet = played_by_feet(event);
    const std::size_t first = feet ? 2 : 0;
    const std::uint64_t s = event.start;
    // Both limbs of a pair share one recovery, so taking a free one greedily loses nothing: when
    // both are busy, this hit and two earlier ones lie within one recovery and need a third limb.
    // With a recovery of 10, hand hits at 0, 4 and 10 get limbs 0, 1 and 0, while hits at 0, 4 and
    // 8 fail.
    if (s < next_free[first] && s < next_free[first + 1]) {
      return options_error(fmt::format("drum recovery needs more than two {} at tick {} (event {})",
                                       feet ? "feet" : "hands", s, index));
    }
    const std::size_t limb = s >= next_free[first] ? first : first + 1;
    const std::uint64_t recovery = feet ? input.foot_recovery_ticks : input.hand_recovery_ticks;
    if (s > std::numeric_limits<std::uint64_t>::max() - recovery) {
      return options_error("drum recovery clock overflow");
    }
    next_free[limb] = s + recovery;
    witness[index] = static_cast<std::uint8_t>(limb);
  }
  return witness;
}

base::Result<void, GenerationError> verify_drum_recovery_witness(
    std::uint16_t hand_recovery_ms, std::uint16_t foot_recovery_ms, const sequencer::Song& song,
    std::span<const DrumEvent> events, float tempo_ceiling, std::span<const std::uint8_t> witness) {
  const DrumRecoveryInput input = VL_TRY(
      prepare_drum_recovery(hand_recovery_ms, foot_recovery_ms, song, events, tempo_ceiling));
  if (witness.size() != events.size())
    return options_error("drum recovery witness coverage differs");

  std::array<bool, 4> played{};
  std::array<std::uint64_t, 4> last_start{};
  for (const std::size_t index : input.order) {
    const DrumEvent& event = events[index];
    const bool feet = played_by_feet(event);
    const std::uint8_t limb = witness[index];
    // The range test has to come before limb indexes the two arrays below.
    if (limb > 3 || (limb >= 2) != feet) {
      return options_error("drum recovery witness uses the wrong limb family");
    }
    const std::uint64_t s = event.start;
    const std::uint64_t recovery = feet ? input.foot_recovery_ticks : input.hand_recovery_ticks;
    // A zero in last_start is meaningful once the limb has played, hence the separate flag; a
    // first hit at tick 0 must not be measured against it.
    if (played[limb]) {
      const std::uint64_t gap = s > last_start[limb] ? s - last_start[limb] : 0;
      if (gap < recovery)
        return options_error("drum recovery witness violates the declared minimum");
    }
    played[limb] = true;
    last_start[limb] = s;
  }
  return {};
}

}  // namespace velloran::arranger
