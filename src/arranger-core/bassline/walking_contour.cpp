/*
 * Fits a written bass line into a pitch range by finding the cheapest path through it, one layer
 * of candidate pitches per note. Each layer adds the cost of straying from the written pitch and
 * of the move from the note before, while recording which predecessor was best. The path is then
 * read backwards from the cheapest final pitch. Bad input and a layer no path can reach give the
 * same no_bass_position error.
 */
#include "arranger-core/bassline/walking_contour.hpp"

#include <cstdlib>
#include <limits>

namespace velloran::arranger {
namespace {

// Marks a pitch no path reaches. It is skipped before any sum, as adding to it would wrap round to
// a small cost.
constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();

bool valid_request(std::span<const std::uint8_t> written, std::span<const std::uint16_t> allowed,
                   const std::vector<bool>& approach, std::uint8_t low, std::uint8_t high) {
  // The limit of 36 semitones bounds the work per note and lets predecessor offsets fit in one
  // byte.
  if (low > high || high > 127 || high - low > 36) return false;
  if (written.size() > kMaxWalkingContourNotes) return false;
  if (allowed.size() != written.size() || approach.size() != written.size()) return false;
  for (std::size_t j = 0; j < written.size(); ++j) {
    if (written[j] > 127) return false;
    // An empty mask is refused even for approach notes, whose mask may be ignored later.
    if (allowed[j] == 0 || (allowed[j] & ~kAllPitchClasses) != 0) return false;
  }
  return true;
}

}  // namespace

base::Result<std::vector<std::uint8_t>, BassError> walking_contour(
    std::span<const std::uint8_t> written, std::span<const std::uint16_t> allowed,
    const std::vector<bool>& approach, std::uint8_t low, std::uint8_t high) {
  if (!valid_request(written, allowed, approach, low, high)) {
    return base::unexpected(BassError::no_bass_position());
  }
  const std::size_t n = written.size();
  if (n == 0) return std::vector<std::uint8_t>{};

  // Candidate k of a layer is the pitch low + k; width is at most 37.
  const std::size_t width = static_cast<std::size_t>(high - low) + 1;
  std::vector<std::uint64_t> previous(width, kUnreached);
  std::vector<std::uint64_t> current(width, kUnreached);
  // Predecessor offset of every reached candidate, layer by layer.
  std::vector<std::uint8_t> predecessor(n * width, 0);

  for (std::size_t j = 0; j < n; ++j) {
    // An approach note may take any pitch class, but only when a note follows it to resolve to; a
    // final note marked as approach still obeys its mask.
    const bool free_class = approach[j] && j + 1 < n;
    const bool resolving = j > 0 && approach[j - 1];
    const int target = written[j];
    bool reached = false;
    for (std::size_t k = 0; k < width; ++k) {
      current[k] = kUnreached;
      const int pitch = low + static_cast<int>(k);
      const auto pitch_class = static_cast<std::uint8_t>(pitch % 12);
      if (!free_class && (allowed[j] & pitch_class_mask(pitch_class)) == 0) continue;
      // The wrong class costs 24, the same as an octave's distance. For a target of 60, pitch 72
      // costs 24 but 61 costs 2 + 24 = 26, so moving by an octave beats a wrong neighbour.
      const std::uint64_t node = 2 * static_cast<std::uint64_t>(std::abs(pitch - target)) +
                                 (pitch % 12 != target % 12 ? 24 : 0);
      if (j == 0) {
        current[k] = node;
        reached = true;
        continue;
      }
      std::uint64_t best = kUnreached;
      std::size_t best_from = 0;
      for (std::size_t p = 0; p < width; ++p) {
        if (previous[p] == kUnreached) continue;
        const int step = std::abs(static_cast<int>(k) - static_cast<int>(p));
        // Leaps over a fifth are barred outright, not just made costly.
        if (step > 7) continue;
        // The note after an approach must move by one or two semitones, so it can neither repeat
        // nor leap.
        if (resolving && (step < 1 || step > 2)) continue;
        const std::uint64_t total =
            previous[p] + 4 * static_cast<std::uint64_t>(step) + (step == 0 ? 5 : 0) + node;
        // Ascending predecessors: ties keep the lower pitch.
        if (total < best) {
          best = total;
          best_from = p;
        }
      }
      if (best == kUnreached) continue;
      current[k] = best;
      predecessor[j * width + k] = static_cast<std::uint8_t>(best_from);
      reached = true;
    }
    // Once a layer is empty no later note can be reached. This check also guarantees that the
    // final scan finds a real pitch.
    if (!reached) return base::unexpected(BassError::no_bass_position());
    previous.swap(current);
  }

  std::size_t at = 0;
  for (std::size_t k = 0; k < width; ++k) {
    // The strict comparison gives the lowest pitch on equal totals.
    if (previous[k] < previous[at]) at = k;
  }
  std::vector<std::uint8_t> pitches(n);
  for (std::size_t j = n; j-- > 0;) {
    pitches[j] = static_cast<std::uint8_t>(low + at);
    // The offset stored for this note names the pitch of the one before it. At the first note the
    // stored zero is read but no longer used.
    at = predecessor[j * width + at];
  }
  return pitches;
}

}  // namespace velloran::arranger
