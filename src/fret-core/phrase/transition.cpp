/*
 * Prices and explains the move from one guitar voicing to another. voicing_profile condenses a
 * voicing into sorted notes, fret figures and a cost of its own. For a pair of profiles, the
 * unchanged strings are found first, then the notes are aligned at the lowest cost, and the
 * alignment and the hand features become eight weighted terms. transition_cost only adds the terms
 * up, while explain_transition also rebuilds the individual note moves; both use the same
 * alignment and terms, so they agree on the cost.
 */
#include "fret-core/phrase/transition.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/result.hpp"
#include "fret-core/octave/fingering.hpp"

namespace velloran::fret {
namespace {

std::uint64_t absolute(int value) { return static_cast<std::uint64_t>(value < 0 ? -value : value); }

}  // namespace

VoicingProfile voicing_profile(const PhysicalVoicing& voicing, const CostWeights& weights) {
  VoicingProfile profile;
  // The profile borrows the voicing, which must outlive it; the pairwise functions below read the
  // strings through this pointer.
  profile.voicing = &voicing;
  for (std::size_t i = 0; i < kGuitarStrings; ++i) {
    if (voicing.notes[i].sounding) {
      profile.notes.push_back({static_cast<std::uint8_t>(i), voicing.notes[i].pitch});
    }
  }
  // Alignment needs both note lists in ascending pitch. The stable sort keeps notes of equal pitch
  // in string order, so unisons line up the same way in every voicing.
  std::stable_sort(profile.notes.begin(), profile.notes.end(),
                   [](const StringNote& a, const StringNote& b) { return a.pitch < b.pitch; });

  // -1 means that no fretted string has been seen yet. Frets 3, 5 and 3 give a low of 3, a high of
  // 5 and a span of 2; strings that are not fretted have no influence.
  int low = -1;
  int high = -1;
  for (const StringState state : voicing.states) {
    if (!state.is_fretted()) continue;
    ++profile.fretted_count;
    low = low < 0 ? state.fret : std::min<int>(low, state.fret);
    high = std::max<int>(high, state.fret);
  }
  profile.any_fretted = low >= 0;
  profile.lowest_fret = profile.any_fretted ? static_cast<std::uint8_t>(low) : 0;
  profile.fret_span = profile.any_fretted ? static_cast<std::uint8_t>(high - low) : 0;

  const std::optional<Fingering> fingering = assign_fingers(voicing.states, true);
  profile.playable = fingering.has_value();
  profile.fingers_used = profile.playable ? fingering->fingers_used : 0;
  // 0 stands for a fingering without a barre, 1 for one with a barre, and 2 for no fingering at
  // all.
  profile.barre = !profile.playable ? 2 : fingering->barre ? 1 : 0;

  // Without a fingering, the number of fretted strings takes the place of the finger count, and no
  // barre cost is added. With weights of 2 for span, 3 for fingers and 5 for a barre, a span of 2
  // held by three fingers with a barre costs 4 + 9 + 5 = 18.
  profile.own_cost =
      std::uint64_t{weights.span_weight} * profile.fret_span +
      std::uint64_t{weights.finger_weight} *
          (profile.playable ? profile.fingers_used : profile.fretted_count) +
      (profile.barre == 1 ? std::uint64_t{weights.barre_weight} : 0);
  return profile;
}

// A string is retained if it sounds the same pitch in both voicings and is played in the same way.
// The fret is compared only for fretted strings, since it does not matter for the others.
RetainedStrings retained_strings(const PhysicalVoicing& first, const PhysicalVoicing& second) {
  RetainedStrings retained{};
  for (std::size_t i = 0; i < kGuitarStrings; ++i) {
    const SoundingNote a = first.notes[i];
    const SoundingNote b = second.notes[i];
    const StringState sa = first.states[i];
    const StringState sb = second.states[i];
    retained[i] = a.sounding && b.sounding && a.pitch == b.pitch && sa.tag == sb.tag &&
                  (!sa.is_fretted() || sa.fret == sb.fret);
  }
  return retained;
}

NoteAlignment AlignmentTable::alignment() const {
  const AlignmentCell& cell = final_cell();
  return {cell.cost, cell.movement, cell.added, cell.dropped};
}

AlignmentTable align_notes(std::span<const StringNote> first, std::span<const StringNote> second,
                           const RetainedStrings& retained, const CostWeights& weights) {
  // The table is sized for one note per string, so longer lists would index past its end.
  if (first.size() > kGuitarStrings || second.size() > kGuitarStrings) {
    base::panic("a six-string voicing sounds at most six notes");
  }
  AlignmentTable table;
  table.rows = static_cast<std::uint8_t>(first.size());
  table.columns = static_cast<std::uint8_t>(second.size());

  // Retained notes may only pair with each other: a cell is reachable only
  // where both prefixes hold equally many of them.
  std::array<int, kGuitarStrings + 1> kept_first{};
  std::array<int, kGuitarStrings + 1> kept_second{};
  for (std::size_t i = 0; i < first.size(); ++i) {
    kept_first[i + 1] = kept_first[i] + (retained[first[i].string_index] ? 1 : 0);
  }
  for (std::size_t j = 0; j < second.size(); ++j) {
    kept_second[j + 1] = kept_second[j] + (retained[second[j].string_index] ? 1 : 0);
  }

  auto& cells = table.cells;
  // Cell i, j holds the cheapest way to match the first i notes with the first j. Take pitches 40,
  // 47 moving to 40, 48, 52, a movement weight of 1, an unmatched weight of 3 and nothing
  // retained. Pairing 40 with 40 costs 0, pairing 47 with 48 costs 1 and adding 52 costs 3, so the
  // last cell holds 4.
  cells[0][0].cost = 0;
  for (std::size_t i = 0; i <= first.size(); ++i) {
    for (std::size_t j = 0; j <= second.size(); ++j) {
      if (i == 0 && j == 0) continue;
      // Dropping a retained note, or pairing it with one that is not retained, would make the two
      // counts differ, so no path can do either. As both lists are sorted alike, each retained
      // note meets the note of its own string.
      if (kept_first[i] != kept_second[j]) continue;
      AlignmentCell& cell = cells[i][j];
      if (i > 0 && j > 0 && cells[i - 1][j - 1].cost != kUnreachableCost) {
        const AlignmentCell& from = cells[i - 1][j - 1];
        const std::uint64_t distance = absolute(int{second[j - 1].pitch} - int{first[i - 1].pitch});
        // Copying the predecessor carries its running totals along, so that only the changed ones
        // need updating.
        cell = from;
        cell.cost = from.cost + std::uint64_t{weights.movement_weight} * distance;
        cell.movement = from.movement + distance;
        cell.step = AlignmentStep::Pair;
      }
      if (i > 0 && cells[i - 1][j].cost != kUnreachableCost) {
        const AlignmentCell& from = cells[i - 1][j];
        const std::uint64_t cost = from.cost + weights.unmatched_weight;
        // A drop replaces a pair only if it is strictly cheaper, and an add must likewise beat
        // both, so ties resolve in the order pair, drop, add.
        if (cost < cell.cost) {
          cell = from;
          cell.cost = cost;
          cell.dropped = static_cast<std::uint8_t>(from.dropped + 1);
          cell.step = AlignmentStep::Drop;
        }
      }
      if (j > 0 && cells[i][j - 1].cost != kUnreachableCost) {
        const AlignmentCell& from = cells[i][j - 1];
        const std::uint64_t cost = from.cost + weights.unmatched_weight;
        if (cost < cell.cost) {
          cell = from;
          cell.cost = cost;
          cell.added = static_cast<std::uint8_t>(from.added + 1);
          cell.step = AlignmentStep::Add;
        }
      }
    }
  }
  return table;
}

TransitionFeatures transition_features(const VoicingProfile& first, const VoicingProfile& second) {
  TransitionFeatures features;
  // The bass and top steps stay unset if either voicing is silent, and the hand shift stays unset
  // if either has no fretted string.
  if (!first.notes.empty() && !second.notes.empty()) {
    // The notes are sorted by pitch, so the front is the bass and the back is the top note.
    features.bass_step = static_cast<std::int16_t>(second.notes.front().pitch - first.notes.front().pitch);
    features.top_step = static_cast<std::int16_t>(second.notes.back().pitch - first.notes.back().pitch);
  }
  if (first.any_fretted && second.any_fretted) {
    features.hand_shift = static_cast<std::int16_t>(second.lowest_fret - first.lowest_fret);
  }
  const PhysicalVoicing& a = *first.voicing;
  const PhysicalVoicing& b = *second.voicing;
  for (std::size_t i = 0; i < kGuitarStrings; ++i) {
    const StringState sa = a.states[i];
    const StringState sb = b.states[i];
    const bool both_fretted = sa.is_fretted() && sb.is_fretted();
    // A finger counts as held only on the same string at the same fret. Going from fret 3 to fret
    // 5 on one string adds a travel of 2, one release, one placement and one changed string.
    const bool held = both_fretted && sa.fret == sb.fret;
    if (both_fretted) {
      features.finger_travel = static_cast<std::uint16_t>(features.finger_travel +
                                                          absolute(sa.fret - sb.fret));
    }
    if (held) ++features.held_fingers;
    if (sa.is_fretted() && !held) ++features.released_fingers;
    if (sb.is_fretted() && !held) ++features.placed_fingers;
    const SoundingNote na = a.notes[i];
    const SoundingNote nb = b.notes[i];
    // However many of these conditions hold, a string counts as changed once.
    const bool changed = sa.tag != sb.tag || (both_fretted && sa.fret != sb.fret) ||
                         na.sounding != nb.sounding ||
                         (na.sounding && nb.sounding && na.pitch != nb.pitch);
    if (changed) ++features.changed_strings;
  }
  return features;
}

TransitionTerms transition_terms(const NoteAlignment& alignment, const TransitionFeatures& features,
                                 const CostWeights& weights) {
  auto magnitude = [](const std::optional<std::int16_t>& step) {
    // A step that could not be measured adds no cost.
    return step ? absolute(*step) : std::uint64_t{0};
  };
  // The terms are identified by position. Each weight is widened to 64 bits before it is
  // multiplied, so the product is not computed in a narrower type.
  return {
      std::uint64_t{weights.movement_weight} * alignment.movement,
      std::uint64_t{weights.unmatched_weight} * (std::uint64_t{alignment.added} + alignment.dropped),
      std::uint64_t{weights.bass_weight} * magnitude(features.bass_step),
      std::uint64_t{weights.top_weight} * magnitude(features.top_step),
      std::uint64_t{weights.hand_shift_weight} * magnitude(features.hand_shift),
      std::uint64_t{weights.finger_travel_weight} * features.finger_travel,
      std::uint64_t{weights.finger_change_weight} *
          (std::uint64_t{features.released_fingers} + features.placed_fingers),
      std::uint64_t{weights.string_change_weight} * features.changed_strings,
  };
}

// The search calls this for every permitted pair of candidates, so it leaves out the lists that
// explain_transition collects.
std::uint64_t transition_cost(const VoicingProfile& first, const VoicingProfile& second,
                              const CostWeights& weights) {
  const RetainedStrings retained = retained_strings(*first.voicing, *second.voicing);
  const NoteAlignment alignment = align_notes(first.notes, second.notes, retained, weights).alignment();
  const TransitionTerms terms =
      transition_terms(alignment, transition_features(first, second), weights);
  std::uint64_t total = 0;
  for (std::uint64_t term : terms) total += term;
  return total;
}

TransitionExplanation explain_transition(const VoicingProfile& first, const VoicingProfile& second,
                                         const CostWeights& weights) {
  TransitionExplanation explanation;
  const RetainedStrings retained = retained_strings(*first.voicing, *second.voicing);
  const AlignmentTable table = align_notes(first.notes, second.notes, retained, weights);

  // Walks back from the last cell to the first by undoing the step recorded in each cell. The
  // moves therefore come out highest note first and are reversed afterwards.
  std::size_t i = table.rows;
  std::size_t j = table.columns;
  // In row 0 only an add can be recorded, and in column 0 only a drop, so neither index goes below
  // zero.
  while (i > 0 || j > 0) {
    const AlignmentCell& cell = table.cells[i][j];
    switch (cell.step) {
      case AlignmentStep::Pair: {
        const StringNote from = first.notes[i - 1];
        const StringNote to = second.notes[j - 1];
        explanation.moves.push_back(
            {from, to, static_cast<std::int16_t>(int{to.pitch} - int{from.pitch})});
        --i;
        --j;
        break;
      }
      case AlignmentStep::Drop:
        explanation.moves.push_back({first.notes[i - 1], std::nullopt, std::nullopt});
        --i;
        break;
      case AlignmentStep::Add:
        explanation.moves.push_back({std::nullopt, second.notes[j - 1], std::nullopt});
        --j;
        break;
      case AlignmentStep::None:
        base::panic("every cell on the alignment path records its step");
    }
  }
  std::reverse(explanation.moves.begin(), explanation.moves.end());

  for (std::size_t s = 0; s < kGuitarStrings; ++s) {
    if (retained[s]) explanation.retained_strings.push_back(static_cast<std::uint8_t>(s));
  }
  for (const StringNote& note : first.notes) {
    const bool shared = std::any_of(second.notes.begin(), second.notes.end(),
                                    [&](const StringNote& other) { return other.pitch == note.pitch; });
    // The first voicing's notes are sorted, so equal pitches are neighbours, and comparing with
    // the last entry is enough to list each pitch once. Notes 40, 40, 47 that are all shared give
    // 40, 47.
    if (shared && (explanation.common_pitches.empty() ||
                   explanation.common_pitches.back() != note.pitch)) {
      explanation.common_pitches.push_back(note.pitch);
    }
  }

  const NoteAlignment alignment = table.alignment();
  explanation.features = transition_features(first, second);
  explanation.movement = alignment.movement;
  explanation.added = alignment.added;
  explanation.dropped = alignment.dropped;
  explanation.terms = transition_terms(alignment, explanation.features, weights);
  return explanation;
}

}  // namespace velloran::fret
