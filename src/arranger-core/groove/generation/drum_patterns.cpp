/*
 * Holds the drum patterns as code: given a feel and a step number, it returns the hits on that
 * step with their voice, lane, velocity and articulation. Patterns repeat after 16 steps, or 12
 * for the triplet ride feel, and nothing is remembered between calls. drum_pattern_hits gives the
 * full kit, which suits equal slots, while timekeeping_hit gives the hat or ride alone, for a
 * caller that strips those voices from the pattern and plays them on a grid of its own. Velocities
 * of the timekeeping voices therefore appear in both functions and need to be changed together.
 */
#include "arranger-core/groove/generation/drum_patterns.hpp"

#include <algorithm>
#include <initializer_list>

#include "arranger-core/accompaniment/performance/drum_feel.hpp"

namespace velloran::arranger {
namespace {

// These numbers are compared with the voices listed in the profile, and the jazz combo clock
// writes the same numbers out as literals, so a change here must be made there too. Number 6 is
// left to the crash, which is not part of a pattern.
constexpr std::uint8_t kKick = 0;
constexpr std::uint8_t kSnare = 1;
constexpr std::uint8_t kClosedHat = 2;
constexpr std::uint8_t kOpenHat = 3;
constexpr std::uint8_t kPedal = 4;
constexpr std::uint8_t kRide = 5;
constexpr std::uint8_t kLowTom = 7;
constexpr std::uint8_t kMidTom = 8;

DrumHitSpec plain(std::uint8_t voice, std::uint8_t lane, float velocity) {
  return {velocity, voice, lane, kGrooveArticulationPlain, 0};
}

DrumHitSpec accented(std::uint8_t voice, std::uint8_t lane, float velocity) {
  return {velocity, voice, lane, kGrooveArticulationAccent, 1};
}

// Ghost hits are marked by articulation: make_drum_hit lowers them by the ghost level, and the
// meter grid may leave them out on a coarse grid.
DrumHitSpec ghost(std::uint8_t voice, std::uint8_t lane, float velocity) {
  return {velocity, voice, lane, kGrooveArticulationGhost, 0};
}

bool one_of(std::uint64_t step, std::initializer_list<std::uint64_t> steps) {
  return std::find(steps.begin(), steps.end(), step) != steps.end();
}

// A code the feel table does not carry plays as the neutral feel.
DrumFeel known_feel(std::uint8_t code) {
  return code <= static_cast<std::uint8_t>(DrumFeel::JazzSwing) ? static_cast<DrumFeel>(code)
                                                                : DrumFeel::Neutral;
}

// A count of 0 is read as 1 to avoid dividing by zero. The result is not capped, so a numerator
// above the denominator gives more than 1.
float build_progress(std::uint64_t numerator, std::uint64_t denominator) {
  return static_cast<float>(numerator) /
         static_cast<float>(std::max<std::uint64_t>(denominator, 1));
}

// The hat opens once the build passes 0.55, or from the start at energy 3 and 4. Velocity climbs
// from 0.46 to 0.64 as progress goes from 0 to 1.
DrumHitSpec build_hat(float progress, std::uint8_t energy) {
  const bool open = progress > 0.55f || energy == 3 || energy == 4;
  return plain(open ? kOpenHat : kClosedHat, 5, 0.18f * progress + 0.46f);
}

}  // namespace

// The pedal hat does not count as timekeeping, so its hits survive when a caller removes these
// voices from a pattern.
bool is_timekeeping_voice(std::uint8_t voice) {
  return voice == kClosedHat || voice == kOpenHat || voice == kRide;
}

// The step picks the place in the bar and the progress sets the loudness, so the same bar grows
// over a section. At progress 0.5 the kick is 0.68 and the snare 0.7.
std::vector<DrumHitSpec> post_rock_build_hits(std::uint64_t step, std::uint64_t progress_numerator,
                                              std::uint64_t progress_denominator,
                                              std::uint8_t energy) {
  const std::uint64_t e = step % 16;
  const float p = build_progress(progress_numerator, progress_denominator);
  std::vector<DrumHitSpec> hits;
  if (e % 2 == 0) hits.push_back(build_hat(p, energy));
  if (one_of(e, {0, 8})) hits.push_back(plain(kKick, 5, 0.2f * p + 0.58f));
  if (one_of(e, {4, 12})) hits.push_back(accented(kSnare, 5, 0.2f * p + 0.6f));
  // Toms join in the late part of the build, under the same threshold that opens the hat, on even
  // steps that have no kick or snare.
  if (p > 0.55f) {
    const float tom = 0.16f * p + 0.5f;
    if (one_of(e, {6, 10})) hits.push_back(plain(kMidTom, 5, tom));
    if (e == 14) hits.push_back(plain(kLowTom, 5, tom));
  }
  return hits;
}

// The index may run past the pattern and wraps. count and energy matter to the post-rock build
// alone; the other feels ignore them.
std::vector<DrumHitSpec> drum_pattern_hits(std::uint8_t feel, std::uint64_t index,
                                           std::uint64_t count, std::uint8_t energy) {
  const std::uint64_t i = index % 16;
  const bool even = i % 2 == 0;
  std::vector<DrumHitSpec> hits;
  switch (known_feel(feel)) {
    case DrumFeel::Neutral:
      hits.push_back(plain(kClosedHat, 7, 0.48f));
      if (one_of(i, {0, 8})) hits.push_back(accented(kKick, 7, 0.7f));
      if (one_of(i, {4, 12})) hits.push_back(accented(kSnare, 0, 0.66f));
      break;
    case DrumFeel::RockBackbeat:
      hits.push_back(plain(kClosedHat, 7, 0.62f));
      if (one_of(i, {0, 8, 14})) hits.push_back(accented(kKick, 0, 0.84f));
      if (one_of(i, {4, 12})) hits.push_back(accented(kSnare, 0, 0.82f));
      break;
    case DrumFeel::FunkGhostPocket:
      hits.push_back(plain(kClosedHat, 7, even ? 0.52f : 0.36f));
      if (one_of(i, {0, 6, 10})) hits.push_back(accented(kKick, 7, 0.78f));
      if (one_of(i, {4, 12})) hits.push_back(accented(kSnare, 0, 0.76f));
      if (one_of(i, {3, 7, 11, 15})) hits.push_back(ghost(kSnare, 1, 0.38f));
      break;
    case DrumFeel::JazzRideSwing: {
      // Taken from the raw index because 16 is not a multiple of 12: index 16 must be triplet step
      // 4, while i is already back at 0.
      const std::uint64_t t = index % 12;
      if (one_of(t, {0, 6})) hits.push_back(plain(kRide, 4, 0.7f));
      // Together with steps 0 and 6 the ride covers all but the middle triplets 1, 4, 7 and 10,
      // which are left to the kick and the ghost snare. timekeeping_hit follows the same rule.
      if (one_of(t, {2, 3, 5, 8, 9, 11})) hits.push_back(plain(kRide, 4, 0.5f));
      if (one_of(t, {0, 7})) hits.push_back(plain(kKick, 7, 0.42f));
      if (one_of(t, {3, 9})) hits.push_back(plain(kPedal, 4, 0.48f));
      if (one_of(t, {4, 10})) hits.push_back(ghost(kSnare, 1, 0.34f));
      break;
    }
    case DrumFeel::MetalDoubleKick:
      if (even) {
        // The kick plays on each step, louder on even ones, while the hat keeps to the even steps.
        hits.push_back(plain(kKick, 3, 0.82f));
        hits.push_back(plain(kClosedHat, 7, 0.55f));
      } else {
        hits.push_back(plain(kKick, 3, 0.66f));
      }
      if (one_of(i, {4, 12})) hits.push_back(accented(kSnare, 0, 0.9f));
      break;
    case DrumFeel::PopFourOnFloor:
      // This feel moves in steps of two, so odd steps return no hits.
      if (!even) break;
      hits.push_back(plain(kClosedHat, 7, 0.48f));
      if (one_of(i, {0, 4, 8, 12})) hits.push_back(accented(kKick, 2, 0.78f));
      if (one_of(i, {4, 12})) hits.push_back(accented(kSnare, 0, 0.72f));
      break;
    case DrumFeel::PostRockBuild:
      // The unwrapped index serves as progress through count steps. With 16 steps, index 10 gives
      // 0.625, which opens the hat and adds a mid tom at 0.6.
      return post_rock_build_hits(i, index, count, energy);
    case DrumFeel::PunkDBeat:
      if (!even) break;
      hits.push_back(plain(kClosedHat, 7, 0.68f));
      if (one_of(i, {0, 6, 10})) hits.push_back(accented(kKick, 7, 0.9f));
      if (one_of(i, {4, 12})) hits.push_back(accented(kSnare, 0, 0.92f));
      break;
    case DrumFeel::CountryTrain:
      if (!even) break;
      if (one_of(i, {0, 8})) hits.push_back(accented(kKick, 7, 0.74f));
      // The ghost snare carries the train rhythm on the even steps other than 4 and 12, where the
      // accented snare and the pedal take over. There is no hat or ride here to keep time.
      if (one_of(i, {0, 2, 6, 8, 10, 14})) hits.push_back(ghost(kSnare, 1, 0.48f));
      if (one_of(i, {4, 12})) {
        hits.push_back(accented(kSnare, 0, 0.82f));
        hits.push_back(plain(kPedal, 7, 0.4f));
      }
      break;
    case DrumFeel::JazzSwing:
      // The jazz combo clock plays this feel.
      break;
  }
  return hits;
}

// Returns the hat or ride for one position, or nothing where the feel leaves a gap. The feels read
// different arguments: funk and metal go by the parity of the grid pulse, the ride feel by the
// triplet step, and the build by progress and energy.
std::optional<DrumHitSpec> timekeeping_hit(std::uint8_t feel, std::uint64_t pulse,
                                           std::uint64_t step, std::uint64_t progress_numerator,
                                           std::uint64_t progress_denominator,
                                           std::uint8_t energy) {
  const bool odd_pulse = pulse % 2 == 1;
  switch (known_feel(feel)) {
    case DrumFeel::Neutral:
    case DrumFeel::PopFourOnFloor:
      return plain(kClosedHat, 7, 0.48f);
    case DrumFeel::RockBackbeat:
      return plain(kClosedHat, 7, 0.62f);
    case DrumFeel::FunkGhostPocket:
      return plain(kClosedHat, 7, odd_pulse ? 0.36f : 0.52f);
    case DrumFeel::JazzRideSwing:
      // The middle triplet of each beat stays open.
      if (step % 3 == 1) return std::nullopt;
      // Step 0 and every sixth step after it are louder, which is every second beat at three steps
      // per beat.
      return plain(kRide, 4, step % 6 == 0 ? 0.7f : 0.5f);
    case DrumFeel::MetalDoubleKick:
      // Every other grid slot stays silent. At four slots per beat this gives the same hats as the
      // even steps of the full pattern.
      if (odd_pulse) return std::nullopt;
      return plain(kClosedHat, 7, 0.55f);
    case DrumFeel::PostRockBuild:
      return build_hat(build_progress(progress_numerator, progress_denominator), energy);
    case DrumFeel::PunkDBeat:
      return plain(kClosedHat, 7, 0.68f);
    // The country train keeps time with its snare pattern, and the jazz combo clock places its own
    // ride, so neither gets a hit from here.
    case DrumFeel::CountryTrain:
    case DrumFeel::JazzSwing:
      break;
  }
  return std::nullopt;
}

}  // namespace velloran::arranger
