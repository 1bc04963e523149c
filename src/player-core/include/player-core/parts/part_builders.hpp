#pragma once

// The builders of the four parts: each reads its part from the composed
// plan and appends score notes (the keys part also pedal and stop entries).
// Beyond the bare composition they decide the bass strings and frets, the
// lengths of short articulations, drum chokes, and which sample variation
// every note uses, so that one sample is not heard twice in a row, drawn
// deterministically from the take's seeds.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "arranger-core/accompaniment/accompaniment.hpp"
#include "arranger-core/accompaniment/player_summary.hpp"
#include "base/result.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "sequencer-core/model/performance.hpp"

namespace velloran::player {

// Four ASCII letters, the first in the highest byte.
inline constexpr std::uint32_t kTagBass = 0x42415353;  // BASS
inline constexpr std::uint32_t kTagTake = 0x54414B45;  // TAKE
inline constexpr std::uint32_t kTagPick = 0x5049434B;  // PICK
inline constexpr std::uint32_t kTagString = 0x53545247;  // STRG
inline constexpr std::uint32_t kTagLift = 0x4C494654;  // LIFT

// A value in [0, 1) through the SplitMix64 finaliser.
double seeded_draw(std::uint32_t tag, std::uint64_t index, std::uint64_t seed, std::uint64_t tick);
// Candidate min(floor(u * count), count - 1).
std::size_t seeded_choice(double u, std::size_t count);

std::uint8_t drum_key_of(std::uint8_t piece, std::uint8_t articulation);
std::uint8_t drum_articulation_group(std::uint8_t articulation);
std::uint16_t drum_sample(std::uint8_t key, std::uint8_t velocity, std::uint8_t choice);

inline constexpr std::uint8_t kNoValue = 0xFF;
inline constexpr std::uint16_t kNoSample = 0xFFFF;

// Last variation per bass pitch zone within one region.
struct BassZoneState {
  std::array<std::uint8_t, 10> last{};
  void reset() { last.fill(kNoValue); }
};

struct DrumTakeState {
  std::array<std::uint16_t, 128 * 6> last_sample{};
  std::array<std::uint16_t, 128> key_last_sample{};
  std::array<std::uint8_t, 128> key_last_choice{};
  void reset() {
    last_sample.fill(kNoSample);
    key_last_sample.fill(kNoSample);
    key_last_choice.fill(kNoValue);
  }
};

struct DrumHit {
  std::uint64_t start = 0;
  std::uint8_t key = 0;
  std::uint8_t articulation = 0;
  std::uint8_t velocity = 0;
};

std::uint8_t bass_take_variation(BassZoneState& state, std::uint64_t seed, std::uint64_t tick,
                                 std::size_t zone, std::size_t count);
std::uint8_t drum_take_variation(DrumTakeState& state, const DrumHit& hit, std::uint64_t seed);

// The region whose span holds the tick, or none.
const arranger::AccompanimentRegion* region_at(std::span<const arranger::AccompanimentRegion> regions,
                                               std::uint64_t tick);

// Ticks of `ms` milliseconds at the tempo, at least 1.
std::uint64_t ticks_of_ms(std::uint16_t ticks_per_quarter, float tempo, double ms);

void build_bass_part(const sequencer::Performance* performance, const arranger::Accompaniment& plan,
                     std::vector<ScoreNote>& notes, bool strict);
void build_drum_part(const arranger::Accompaniment& plan, std::vector<ScoreNote>& notes);
base::Result<void, std::string> build_keys_part(const arranger::Accompaniment& plan, PreparedScore& score);
base::Result<void, std::string> build_guitar_part(const arranger::Accompaniment& plan, PreparedScore& score);

}  // namespace velloran::player
