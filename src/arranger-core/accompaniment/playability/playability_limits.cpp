/*
 * Thins bass and drum events until a player with limited recovery time could perform them at the
 * tempo ceiling. Limits in milliseconds become tick distances, events are ranked by importance,
 * and each is kept if no kept start on the same line or limb is too close. Survivors return to
 * time order and replace the caller's vector; the bass also has wide leaps refolded by octaves and
 * overlaps cut. Validation precedes the first change to the vector, so a failed call leaves the
 * events as they were.
 */
#include "arranger-core/accompaniment/playability/playability_limits.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <tuple>

namespace velloran::arranger {

namespace {

constexpr std::uint64_t kMaxTicks = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint8_t kLowestPitch = 28;
constexpr std::uint8_t kHighestPitch = 55;

base::Unexpected<GenerationError> options_error(std::string text) {
  return base::unexpected(GenerationError::options(std::move(text)));
}

base::Result<void, GenerationError> check_song_and_ceiling(const sequencer::Song& song,
                                                           float tempo_ceiling) {
  if (auto valid = sequencer::validate_song(song); !valid) {
    return base::unexpected(GenerationError::from_song(valid.error()));
  }
  return check_playability_ceiling(song, tempo_ceiling);
}

// True when some tick of `ticks` lies within `recovery - 1` of `tick`.
bool occupied(const std::set<std::uint64_t>& ticks, std::uint64_t tick, std::uint64_t recovery) {
  // Needs recovery of at least 1, which recovery_ticks guarantees; zero would wrap. With a
  // recovery of 96 and tick 200 the window is 105..295, so kept starts at 104 and 296 do not
  // block.
  const std::uint64_t reach = recovery - 1;
  const std::uint64_t from = tick > reach ? tick - reach : 0;
  const std::uint64_t to = tick > kMaxTicks - reach ? kMaxTicks : tick + reach;
  // The first kept tick at or after the window's start decides the answer: if that one lies beyond
  // the window, so do the later ones.
  const auto near = ticks.lower_bound(from);
  return near != ticks.end() && *near <= to;
}

int distance(int a, int b) { return a > b ? a - b : b - a; }

// The pitch of `written`'s pitch class in the bass range within `max_leap`
// of `previous` that lies nearest to `written`, the lower one on a tie.
std::uint8_t nearest_reachable(std::uint8_t written, std::uint8_t previous, std::uint8_t max_leap) {
  std::optional<std::uint8_t> best;
  // Scanning upward with a strict comparison is what leaves the lower pitch on a tie. With written
  // 52, previous 28 and a leap of 12, the candidates of that class are 28 and 40, and 40 wins as
  // the nearer to 52. A previous pitch inside the range and a leap of at least 12 ensure that a
  // candidate exists.
  for (int pitch = kLowestPitch; pitch <= kHighestPitch; ++pitch) {
    if (pitch % 12 != written % 12 || distance(pitch, previous) > max_leap) continue;
    if (!best || distance(pitch, written) < distance(*best, written)) best = std::uint8_t(pitch);
  }
  if (!best) base::panic("two-octave bass range always contains a nearby pitch class");
  return *best;
}

bool is_foot_voice(std::uint8_t voice) {
  return voice == drum_voice::kKick || voice == drum_voice::kHiHatPedal;
}

}  // namespace

base::Result<void, GenerationError> check_playability_ceiling(const sequencer::Song& song,
                                                              float tempo_ceiling) {
  if (!std::isfinite(tempo_ceiling) || tempo_ceiling > 320.0f || tempo_ceiling < song.tempo_bpm) {
    return options_error(
        "playability tempo ceiling must cover the song tempo and be at most 320 BPM");
  }
  return {};
}

std::uint64_t recovery_ticks(std::uint16_t ms, float tempo_ceiling,
                             std::uint16_t ticks_per_quarter) {
  // Rounds up so that the tick distance never lasts less than the requested time at the ceiling;
  // slower playing only lengthens it. For example, 100 ms at 120 BPM and 480 ticks per quarter
  // gives 96, and 1 ms at 320 BPM gives 2.56, rounded to 3.
  const double ticks = std::ceil(double(ms) * double(tempo_ceiling) * double(ticks_per_quarter) /
                                 60000.0);
  if (!(ticks > 1.0)) return 1;
  // Converting a double of 2^64 or more to a 64-bit integer is undefined, so the result is capped
  // first.
  if (ticks >= 18446744073709551616.0) return kMaxTicks;
  return static_cast<std::uint64_t>(ticks);
}

base::Result<BassAdmission, GenerationError> admit_bass_recovery_limits(
    std::uint16_t recovery_ms, std::uint8_t max_leap, const sequencer::Song& song,
    std::vector<BassEvent>& events, float tempo_ceiling) {
  if (recovery_ms < 1 || recovery_ms > 1000 || max_leap < 12 || max_leap > 24) {
    return options_error("bass recovery must be 1..=1000 ms and maximum leap 12..=24 semitones");
  }
  VL_TRY(check_song_and_ceiling(song, tempo_ceiling));
  for (const auto& event : events) {
    if (event.pitched && (event.pitch < kLowestPitch || event.pitch > kHighestPitch)) {
      return options_error("bass playability requires pitched notes in MIDI range 28..=55");
    }
  }
  const std::uint64_t recovery = recovery_ticks(recovery_ms, tempo_ceiling, song.ticks_per_quarter);

  BassAdmission admission;
  // Required events claim their places before optional ones, whatever their start. A required
  // event can still be dropped when an earlier required one is too close.
  std::stable_sort(events.begin(), events.end(), [](const BassEvent& a, const BassEvent& b) {
    return std::make_tuple(!a.required, a.start) < std::make_tuple(!b.required, b.start);
  });
  std::set<std::uint64_t> kept_starts;
  std::vector<BassEvent> kept;
  kept.reserve(events.size());
  for (auto& event : events) {
    if (occupied(kept_starts, event.start, recovery)) {
      ++admission.dropped;
      continue;
    }
    kept_starts.insert(event.start);
    kept.push_back(std::move(event));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const BassEvent& a, const BassEvent& b) { return a.start < b.start; });

  std::optional<std::uint8_t> previous;
  // Each pitch is compared with the previous one as already moved, so one change can cause another
  // further on. Unpitched events are passed over and do not reset the reference.
  for (auto& event : kept) {
    if (!event.pitched) continue;
    if (previous && distance(event.pitch, *previous) > max_leap) {
      event.pitch = nearest_reachable(event.pitch, *previous, max_leap);
      event.pitched = true;
      ++admission.repitched;
    }
    previous = event.pitch;
  }
  // Kept starts are distinct, because a recovery of even one tick blocks an equal start, so this
  // cut cannot bring a nonzero duration to zero. A note of 200 ticks at 0 followed by one at 120
  // becomes 120 long.
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    kept[i].duration = std::min(kept[i].duration, kept[i + 1].start - kept[i].start);
  }
  events = std::move(kept);
  return admission;
}

base::Result<DrummerAdmission, GenerationError> admit_drummer_recovery(
    std::uint16_t hand_recovery_ms, std::uint16_t foot_recovery_ms, const sequencer::Song& song,
    std::vector<DrumEvent>& events, float tempo_ceiling) {
  if (hand_recovery_ms < 1 || hand_recovery_ms > 1000 || foot_recovery_ms < 1 ||
      foot_recovery_ms > 1000) {
    return options_error("drummer recovery must be between 1 and 1000 milliseconds");
  }
  VL_TRY(check_song_and_ceiling(song, tempo_ceiling));
  const std::uint64_t hand = recovery_ticks(hand_recovery_ms, tempo_ceiling, song.ticks_per_quarter);
  const std::uint64_t foot = recovery_ticks(foot_recovery_ms, tempo_ceiling, song.ticks_per_quarter);

  // Grooves before fills, full strokes before ghosts, accents first.
  std::stable_sort(events.begin(), events.end(), [](const DrumEvent& a, const DrumEvent& b) {
    // Start is only the fourth key, so strokes are placed out of time order. That is why occupied
    // has to look both before and after a tick.
    const auto key = [](const DrumEvent& e) {
      return std::make_tuple(e.fill, e.articulation == drum_articulation::kGhost, !e.accent,
                             e.start, e.voice);
    };
    return key(a) < key(b);
  });

  DrummerAdmission admission;
  std::array<std::set<std::uint64_t>, 2> hands, feet;
  std::vector<DrumEvent> kept;
  kept.reserve(events.size());
  for (auto& event : events) {
    const bool on_foot = is_foot_voice(event.voice);
    auto& limbs = on_foot ? feet : hands;
    const std::uint64_t recovery = on_foot ? foot : hand;
    std::set<std::uint64_t>* chosen = nullptr;
    for (auto& limb : limbs) {
      if (occupied(limb, event.start, recovery)) continue;
      // Of the free limbs the one with fewer strokes is taken, the first on a tie. With a hand
      // recovery of 96, equally ranked hits at 0 and 50 go to different hands and one at 80 is
      // dropped.
      if (chosen == nullptr || limb.size() < chosen->size()) chosen = &limb;
    }
    if (chosen == nullptr) {
      ++(on_foot ? admission.dropped_foot_strokes : admission.dropped_hand_strokes);
      continue;
    }
    chosen->insert(event.start);
    kept.push_back(std::move(event));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const DrumEvent& a, const DrumEvent& b) {
    return std::make_tuple(a.start, a.voice) < std::make_tuple(b.start, b.voice);
  });
  events = std::move(kept);
  return admission;
}

}  // namespace velloran::arranger
