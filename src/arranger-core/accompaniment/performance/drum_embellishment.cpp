/*
 * Adds quiet extra hits to a drum part, bar by bar. For each bar, bar_candidates picks offsets and
 * voices from the feel, the embellishment setting and a variant drawn from the seed. Each
 * candidate is moved by the groove, dropped if it leaves the bar or song, has no chord or section,
 * or crowds a hit of its own voice, and then scaled from the loudness of that bar. New hits are
 * appended, so the list may no longer be in start order afterwards.
 */
#include "arranger-core/accompaniment/performance/drum_embellishment.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "arranger-core/accompaniment/performance/drum_feel.hpp"
#include "rhythm-core/feel/groove.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

struct Candidate {
  std::uint64_t offset = 0;  // ticks into the bar
  std::uint8_t voice = 0;
};

bool is_feel(std::uint8_t code, DrumFeel feel) { return code == static_cast<std::uint8_t>(feel); }

std::vector<Candidate> bar_candidates(std::uint8_t feel, std::uint8_t embellishment,
                                      std::uint64_t variant, std::uint64_t bar,
                                      std::uint64_t quarter) {
  // This range test relies on the numeric order of DrumFeel; inserting a feel between the two ends
  // changes which feels use voice 1.
  const bool snare_feel = feel >= static_cast<std::uint8_t>(DrumFeel::FunkGhostPocket) &&
                          feel <= static_cast<std::uint8_t>(DrumFeel::JazzSwing);
  std::uint64_t offbeat_offset = 0;
  // At 480 ticks per quarter the offbeat falls at 600 for variant 1, otherwise at 1560 for the
  // funk feel and 1320 for the rest. Offsets ignore the meter, so in a short bar such as 3/4 (1440
  // ticks) the caller discards 1560.
  if (variant == 1) {
    offbeat_offset = 5 * quarter / 4;
  } else if (is_feel(feel, DrumFeel::FunkGhostPocket)) {
    offbeat_offset = 13 * quarter / 4;
  } else {
    offbeat_offset = 11 * quarter / 4;
  }
  const Candidate offbeat{offbeat_offset, static_cast<std::uint8_t>(snare_feel ? 1 : 0)};

  std::vector<Candidate> candidates;
  // These two hits, at 840 and 1800 for a quarter of 480, are the only candidates that variant 0
  // can produce.
  if (is_feel(feel, DrumFeel::CountryTrain) && embellishment == 2) {
    candidates.push_back({7 * quarter / 4, 1});
    candidates.push_back({15 * quarter / 4, 1});
    if (variant != 0) candidates.push_back(offbeat);
  } else if (is_feel(feel, DrumFeel::JazzSwing)) {
    // With embellishment off, the jazz variants alternate bars instead.
    const bool even_bar = bar % 2 == 0;
    if (variant != 0 &&
        (embellishment != 0 || (variant == 1 && even_bar) || (variant == 2 && !even_bar))) {
      candidates.push_back(offbeat);
    }
  } else if (variant != 0 && embellishment != 0) {
    candidates.push_back(offbeat);
  }
  return candidates;
}

// Prefers the loudest hit of the same voice in the bar, ghosts included, then the loudest
// non-ghost hit of any voice. An empty bar, or one with only ghosts of other voices, gives 1.
std::uint8_t reference_velocity(const std::vector<DrumEvent>& events, std::uint64_t bar_start,
                                std::uint64_t bar_end, std::uint8_t voice) {
  std::optional<std::uint8_t> same_voice;
  std::optional<std::uint8_t> any_plain;
  for (const auto& event : events) {
    if (event.start < bar_start || event.start >= bar_end) continue;
    if (event.voice == voice) same_voice = std::max(same_voice.value_or(0), event.velocity);
    if (event.articulation != drum_articulation::kGhost)
      any_plain = std::max(any_plain.value_or(0), event.velocity);
  }
  if (same_voice) return *same_voice;
  if (any_plain) return *any_plain;
  return 1;
}

}  // namespace

void embellish_drum_bars(const sequencer::Song& song, const StyleEngineSettings& engine,
                         const GenerationOptions& options, std::vector<DrumEvent>& events) {
  const std::uint64_t quarter = song.ticks_per_quarter;
  const sequencer::TimeSignature meter = song.time_signature;
  if (meter.denominator == 0) return;
  const std::uint64_t bar = std::uint64_t{meter.numerator} * quarter * 4 / meter.denominator;
  if (bar == 0) return;
  // Rounded up so that a partial last bar is visited too; the limit below keeps its hits inside
  // the song.
  const std::uint64_t bars = (song.length_ticks + bar - 1) / bar;
  // The default seed gives variant 0.
  const std::uint64_t variant = (options.seed - kDefaultGenerationSeed) % 3;
  const std::uint64_t near = quarter / 16;
  const std::uint64_t shortest = std::max<std::uint64_t>(1, quarter / 8);

  for (std::uint64_t index = 0; index < bars; ++index) {
    const std::uint64_t bar_start = index * bar;
    const std::uint64_t bar_end = bar_start + bar;
    const std::uint64_t limit = std::min(song.length_ticks, bar_end);
    for (const Candidate& candidate :
         bar_candidates(engine.drum_feel, options.drum_embellishment, variant, index, quarter)) {
      std::uint64_t tick = bar_start + candidate.offset;
      // The groove comes before the checks below, so they judge the tick where the hit will sound.
      // If the groove fails, the straight tick is kept.
      if (engine.groove_feel.code != rhythm::GrooveFeelCode::None) {
        auto grooved = rhythm::apply_groove_to_tick(engine.groove_feel, tick, quarter, meter);
        if (grooved.has_value()) tick = grooved.value();
      }
      if (tick >= limit) continue;
      const sequencer::SongChord* chord = sequencer::chord_holding(song, tick);
      const sequencer::SongSection* section = sequencer::section_holding(song, tick);
      if (chord == nullptr || section == nullptr) continue;
      const bool crowded = std::any_of(events.begin(), events.end(), [&](const DrumEvent& event) {
        const std::uint64_t distance = event.start > tick ? event.start - tick : tick - event.start;
        return event.voice == candidate.voice && distance <= near;
      });
      if (crowded) continue;

      // Hits added earlier in this bar count too. In a bar with no voice 1 hit and a loudest plain
      // hit of 100, the first voice 1 candidate gets 62 and a second one 38, taken from that 62.
      const std::uint8_t reference =
          reference_velocity(events, bar_start, bar_end, candidate.voice);
      const long velocity = std::lround(0.62f * static_cast<float>(reference));
      DrumEvent hit;
      hit.chord_id = chord->id;
      hit.section_id = section->id;
      hit.start = tick;
      // The hit ends with its chord or section if that comes before an eighth of a quarter has
      // passed.
      hit.duration = std::min({sequencer::chord_end_tick(*chord) - tick, section->end_tick - tick, shortest});
      hit.accent = false;
      hit.fill = false;
      hit.articulation = drum_articulation::kPlain;
      hit.voice = candidate.voice;
      hit.energy = section->energy;
      hit.velocity = static_cast<std::uint8_t>(std::clamp<long>(velocity, 1, 127));
      events.push_back(std::move(hit));
    }
  }
}

}  // namespace velloran::arranger
