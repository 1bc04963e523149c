#pragma once

// Strum figures: the rhythmic and string pattern a guitar plays over one bar
// of four pulses, the figure family of a style, the seeded choice of a
// figure per bar, the membership test of a struck string set, and what a
// change of chord shape costs the fretting hand.

#include <cstdint>
#include <span>
#include <vector>

#include "arranger-core/strum/planner/guitar_options.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "fret-core/octave/physical_voicing.hpp"

namespace velloran::arranger {

// One cell of a figure at sixteenth `position` (pulse index x 4 +
// sixteenth). The same six bytes are the layout of a stroke template.
struct ExpandedCell {
  std::uint8_t up_flag = 0;
  std::uint8_t accent = 0;
  std::uint8_t strong = 0;
  std::uint8_t stroke_code = 0;
  std::uint8_t string_code = 0;
  std::uint8_t position = 0;

  friend bool operator==(const ExpandedCell&, const ExpandedCell&) = default;
};

using StrumFigure = std::vector<ExpandedCell>;

// The playing mode as the figures read it: 6 and 7 behave as 4 and 5, and
// every value from 8 up is no playing mode.
std::uint8_t figure_playing_mode(std::uint8_t playing_mode);

// 4..=7: the modes that draw bar and turnaround figures.
bool is_strong_playing_mode(std::uint8_t playing_mode);

// Figure family 0..=15 of the context's genre, else of its pattern code.
std::uint8_t figure_family_of(const VoicingContext& context);

// The table figure of the family, variant 1 or 2; picked tables in odd
// playing modes.
StrumFigure figure_cells(const VoicingContext& context, std::uint8_t variant, bool turnaround);

// The figure a context plays when no bar figure is drawn.
StrumFigure default_figure(const VoicingContext& context);

// The figure of bar counter `bar`: an authored override first (modes 6 and
// 7), else the seeded choice among the default figure and the two variants.
StrumFigure draw_bar_figure(const VoicingContext& context, std::uint64_t bar);

StrumFigure draw_turnaround_figure(const VoicingContext& context, std::uint64_t bar);

// Whether a gesture that struck `gesture_strings` (struck order) realises a
// figure cell that expects `expected`, under the context's strong playing
// mode; false outside strong modes.
bool figure_admits_strings(const VoicingContext& context, const HarmonicSpan& span,
                           std::span<const std::uint8_t> gesture_strings,
                           std::span<const std::uint8_t> expected);

struct HandPreparationCost {
  std::uint16_t milliseconds = 0;
  std::uint8_t fret_shift = 0;
  std::uint8_t finger_changes = 0;

  friend bool operator==(const HandPreparationCost&, const HandPreparationCost&) = default;
};

// The time the fretting hand needs from one shape to the next: nothing for
// identical fretted strings, else shift, finger changes and the base time.
HandPreparationCost hand_preparation_cost(const GuitarPlannerOptions& options,
                                          const fret::StringStates& current,
                                          const fret::StringStates& next);

}  // namespace velloran::arranger
