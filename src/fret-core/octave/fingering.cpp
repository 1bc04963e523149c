/*
 * Assigns fingers 1 to 4 to the fretted strings of a shape, or returns nothing when four do not
 * suffice. The notes are ordered by fret, find_barre() may lay finger 1 across the lowest fret,
 * and each remaining note takes the next finger. Strings are numbered 6 down to 1 here, while the
 * state array runs from index 0 to 5.
 */
#include "fret-core/octave/fingering.hpp"

#include <algorithm>
#include <array>

namespace velloran::fret {
namespace {

struct FrettedString {
  std::uint8_t string_number;
  std::uint8_t fret;
};

constexpr std::size_t index_of(std::uint8_t string_number) { return kGuitarStrings - string_number; }

// Needs at least one fretted string, because it reads the first entry.
std::optional<Barre> find_barre(const StringStates& states,
                                const std::vector<FrettedString>& fretted) {
  const std::uint8_t barre_fret = fretted.front().fret;  // sorted by fret
  std::vector<std::uint8_t> at_fret;
  for (const auto& note : fretted) {
    if (note.fret == barre_fret) at_fret.push_back(note.string_number);
  }
  // With descending numbers, the first string of each pair below is the higher-numbered one.
  std::sort(at_fret.begin(), at_fret.end(), std::greater<>());

  std::optional<Barre> best;
  int best_span = -1;
  for (std::size_t a = 0; a < at_fret.size(); ++a) {
    for (std::size_t b = a + 1; b < at_fret.size(); ++b) {
      const int high = at_fret[a];
      const int low = at_fret[b];
      int covered = 0;
      bool open_inside = false;
      for (int number = low; number <= high; ++number) {
        const StringState state = states[index_of(static_cast<std::uint8_t>(number))];
        if (state.is_open()) open_inside = true;
        if (state.is_fretted() && state.fret == barre_fret) ++covered;
      }
      // Two close notes are two fingertips, not a barre.
      if (covered == 2 && high - low < 4) continue;
      // A finger laid across an open string would stop it from ringing open. Muted strings and
      // higher frets in between do not prevent a barre.
      if (open_inside) continue;
      // The strict comparison keeps the first of equally wide barres.
      if (high - low > best_span) {
        best_span = high - low;
        best = Barre{barre_fret, static_cast<std::uint8_t>(high), static_cast<std::uint8_t>(low)};
      }
    }
  }
  return best;
}

}  // namespace

std::optional<Fingering> assign_fingers(const StringStates& states, bool barre_allowed) {
  std::vector<FrettedString> fretted;
  for (std::size_t i = 0; i < kGuitarStrings; ++i) {
    if (states[i].is_fretted()) {
      fretted.push_back({static_cast<std::uint8_t>(kGuitarStrings - i), states[i].fret});
    }
  }
  Fingering fingering;
  // Nothing fretted is a valid result with no fingers used, unlike the empty optional for an
  // unplayable shape.
  if (fretted.empty()) return fingering;

  // Collected from string 6 down, so a stable sort by fret leaves equal
  // frets with the lower-pitched string first.
  std::stable_sort(fretted.begin(), fretted.end(),
                   [](const FrettedString& a, const FrettedString& b) { return a.fret < b.fret; });

  if (barre_allowed && fretted.size() >= 2) fingering.barre = find_barre(states, fretted);

  std::uint8_t next_finger = 1;
  if (fingering.barre) {
    const Barre& barre = *fingering.barre;
    for (const auto& note : fretted) {
      if (note.fret == barre.fret && note.string_number <= barre.from_string &&
          note.string_number >= barre.to_string) {
        fingering.placements.push_back({note.string_number, note.fret, 1});
      }
    }
    next_finger = 2;
  }
  // For frets 1, 3, 3, 2, 1, 1 the barre covers strings 6, 2 and 1. String 3 gets finger 2, and
  // strings 5 and 4 get 3 and 4. Without the barre, six notes would run out of fingers.
  for (const auto& note : fretted) {
    const bool on_barre = fingering.barre && note.fret == fingering.barre->fret &&
                          note.string_number <= fingering.barre->from_string &&
                          note.string_number >= fingering.barre->to_string;
    if (on_barre) continue;
    if (next_finger > 4) return std::nullopt;
    fingering.placements.push_back({note.string_number, note.fret, next_finger++});
  }

  std::stable_sort(fingering.placements.begin(), fingering.placements.end(),
                   [](const FingerPlacement& a, const FingerPlacement& b) {
                     return a.string_number > b.string_number;
                   });
  for (const auto& placement : fingering.placements) {
    fingering.fingers_used = std::max(fingering.fingers_used, placement.finger);
  }
  if (fingering.fingers_used >= 5) return std::nullopt;
  return fingering;
}

}  // namespace velloran::fret
