/*
 * Turns raw drum hits into something one drummer could play. voice_style_fills moves fills onto
 * the voices the style's recipe calls for and then normalises the list, since the move can leave
 * several hits of one voice on a tick. normalise_drum_events first drops closed hi-hats that an
 * open one covers, then sorts and keeps at most one hit per voice and two hand hits per tick.
 * compose_catalog_drums stands apart: it builds the clock and passes it to the score composer.
 */
#include "arranger-core/accompaniment/performance/drum_finishing.hpp"

#include <algorithm>
#include <bitset>
#include <cstddef>
#include <tuple>
#include <utility>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_drum_score.hpp"
#include "arranger-core/accompaniment/catalog_composition/catalog_recipe.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"

namespace velloran::arranger {
namespace {

constexpr std::size_t kMaxHandHitsPerTick = 2;

// Kick and hi-hat pedal are played by the feet, so they do not count against the two-hand limit.
bool is_hand_voice(std::uint8_t voice) {
  return voice != drum_voice::kKick && voice != drum_voice::kHiHatPedal;
}

// True when the open hi-hat `open` at the same tick makes `closed` redundant.
bool open_covers_closed(const DrumEvent& closed, const DrumEvent& open) {
  if (closed.articulation == drum_articulation::kChoke || open.articulation == drum_articulation::kChoke ||
      open.velocity == 0) {
    return false;
  }
  // An unaccented closed hat gives way to an open one that sounds, however short or soft that is.
  if (!closed.accent && closed.articulation != drum_articulation::kAccent) return true;
  // An accented closed hat merges only into an open one that carries the
  // same stroke at least as long, as loud and as accented.
  return closed.articulation == open.articulation && open.duration >= closed.duration &&
         open.velocity >= closed.velocity && (open.accent || !closed.accent) &&
         (open.accent || closed.articulation != drum_articulation::kAccent);
}

// 0 for the hits that shape the groove, 1 for fills and plain timekeeping.
int timekeeping_rank(const DrumEvent& hit) {
  // Tested before the accent, so even an accented fill ranks behind the hits of the groove.
  if (hit.fill) return 1;
  if (hit.accent || hit.articulation == drum_articulation::kAccent ||
      hit.articulation == drum_articulation::kChoke) {
    return 0;
  }
  const bool cymbal = hit.voice == drum_voice::kClosedHiHat || hit.voice == drum_voice::kOpenHiHat ||
                      hit.voice == drum_voice::kRide;
  return cymbal ? 1 : 0;
}

void resolve_hi_hats(std::vector<DrumEvent>& events) {
  // Open hi-hats by tick, for the lookup of each closed one.
  std::vector<std::pair<std::uint64_t, std::size_t>> open;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].voice == drum_voice::kOpenHiHat) open.emplace_back(events[i].start, i);
  }
  if (open.empty()) return;
  std::sort(open.begin(), open.end());

  const auto covered = [&](const DrumEvent& closed) {
    if (closed.voice != drum_voice::kClosedHiHat) return false;
    // Index 0 is the smallest second value, so the search lands on the first open hat of that
    // tick.
    auto it = std::lower_bound(open.begin(), open.end(), std::make_pair(closed.start, std::size_t{0}));
    for (; it != open.end() && it->first == closed.start; ++it) {
      if (open_covers_closed(closed, events[it->second])) return true;
    }
    return false;
  };
  // Decide every hit against the list as it stands before removing any.
  std::vector<bool> drop(events.size(), false);
  // The open list stores positions in events, so nothing may be moved until every decision has
  // been made.
  for (std::size_t i = 0; i < events.size(); ++i) drop[i] = covered(events[i]);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!drop[i]) {
      if (kept != i) events[kept] = std::move(events[i]);
      ++kept;
    }
  }
  events.resize(kept);
}

}  // namespace

void voice_style_fills(std::uint8_t style_code, std::vector<DrumEvent>& events) {
  const CatalogRecipe recipe = catalog_recipe_for_style(style_code);
  const bool bluegrass = style_code == static_cast<std::uint8_t>(BuiltinStyle::Bluegrass);
  for (DrumEvent& hit : events) {
    if (!hit.fill) continue;
    if (recipe.tom_fills != 0) {
      // Bluegrass sends every fill to the pedal; other tom styles keep mid and high toms and turn
      // the rest into low toms.
      if (bluegrass) {
        hit.voice = drum_voice::kHiHatPedal;
      } else if (hit.voice != drum_voice::kMidTom && hit.voice != drum_voice::kHighTom) {
        hit.voice = drum_voice::kLowTom;
      }
      // Softer on toms; a velocity of 1 stays audible.
      hit.velocity = static_cast<std::uint8_t>(3 * hit.velocity / 4 + (hit.velocity < 2 ? 1 : 0));
      hit.articulation = drum_articulation::kPlain;
    } else if (recipe.snare_articulation == drum_articulation::kSideStick &&
               hit.voice == drum_voice::kSnare) {
      hit.articulation = drum_articulation::kSideStick;
    }
  }
  normalise_drum_events(events);
}

void normalise_drum_events(std::vector<DrumEvent>& events) {
  resolve_hi_hats(events);

  // At one tick the order is groove hits, then fills, then plain cymbals; inside each group ghosts
  // come last and lower voice numbers first. The order decides who survives below, as the first
  // hit of a voice and the first two hand hits win.
  const auto key = [](const DrumEvent& hit) {
    return std::make_tuple(hit.start, timekeeping_rank(hit), hit.fill ? 0 : 1,
                           hit.articulation == drum_articulation::kGhost ? 1 : 0, hit.voice);
  };
  std::stable_sort(events.begin(), events.end(),
                   [&](const DrumEvent& a, const DrumEvent& b) { return key(a) < key(b); });

  std::size_t kept = 0;
  std::uint64_t tick = 0;
  // One bit for each value a voice byte can hold, so the test below cannot go out of range.
  std::bitset<256> voices;
  std::size_t hands = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const DrumEvent& hit = events[i];
    if (i == 0 || hit.start != tick) {
      tick = hit.start;
      voices.reset();
      hands = 0;
    }
    if (voices.test(hit.voice)) continue;
    const bool hand = is_hand_voice(hit.voice);
    // Only this hit is skipped, as a foot voice may still follow at the same tick. With kick,
    // snare, closed hat and ride together, kick and snare stay, and of the two cymbals the one
    // with the lower voice number.
    if (hand && hands >= kMaxHandHitsPerTick) continue;
    voices.set(hit.voice);
    if (hand) ++hands;
    // The move comes after the last use of hit, which refers to the slot being emptied.
    if (kept != i) events[kept] = std::move(events[i]);
    ++kept;
  }
  events.resize(kept);
}

base::Result<std::vector<DrumEvent>, GenerationError> compose_catalog_drums(
    const sequencer::Song& song, const StyleEngineSettings& engine,
    std::optional<BuiltinStyle> catalog_recipe, const GenerationOptions& controls) {
  const CatalogClock clock = VL_TRY(build_catalog_clock(song));
  return compose_catalog_drum_score(song, engine, catalog_recipe, controls, clock);
}

}  // namespace velloran::arranger
