/*
 * Chooses the strum or picking figure for a bar or turnaround and estimates the hand movement
 * between two fret shapes. Constant tables hold figures by family, variant and genre; the playing
 * mode decides whether the strummed or the picked form is used, and style or pattern code decides
 * the family. Compact cells are expanded into one common cell form before they leave, so callers
 * need not know which table they came from. The draw depends only on the context and the bar
 * number, so the same input gives the same figure. Another check decides whether a gesture's
 * strings suit the current mode and family.
 */
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <optional>

#include "arranger-core/accompaniment/section_arrangement/section_helpers.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/pattern_overrides.hpp"
#include "arranger-core/strum/planner/catalog/roles/authored.hpp"
#include "arranger-core/strum/planner/catalog/roles/style_picking.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/catalog/score/seeded_draw.hpp"

namespace velloran::arranger {
namespace {

// A stored strummed cell: sixteenth position, stroke code, string code.
struct StrummedCell {
  // Counted from the start of the bar or turnaround in sixteenths, so 4 lies one quarter note in.
  std::uint8_t position;
  // Code 1 is the one that expand_strummed turns into an upstroke; the code itself is passed on
  // unchanged.
  std::uint8_t stroke;
  std::uint8_t string;
};

// In each pair, index 0 holds variant 1 and index 1 holds variant 2. Full figures use positions 0
// to 15, turnarounds only 0 to 7.
struct FamilyFigures {
  std::array<std::span<const StrummedCell>, 2> strummed;
  std::array<std::span<const FigureCell>, 2> picked;
  std::array<std::span<const StrummedCell>, 2> strummed_turnaround;
  std::array<std::span<const FigureCell>, 2> picked_turnaround;
};

// clang-format off
constexpr StrummedCell kStrummed0_1[] = {{0, 0, 0}, {4, 0, 0}, {6, 1, 0}, {10, 1, 0}, {12, 0, 0}, {14, 1, 0}};
// The first number in a table name is the family, the second the variant that figure_cells
// receives. Cells are listed in ascending position. Here positions 0 and 8 expand as strong and
// the rest as weak; variant 1 has no cell at 8, so only its opening is strong.
constexpr StrummedCell kStrummed0_2[] = {{0, 0, 0}, {2, 1, 0}, {6, 1, 0}, {8, 0, 0}, {12, 0, 0}, {14, 1, 0}};
// Picked cells give only two numbers. Stroke, accent and string code come out of figure_cell_codes
// and are unpacked in expand_picked.
constexpr FigureCell kPicked0_1[] = {{0, 0}, {2, 2}, {4, 4}, {6, 3}, {8, 6}, {10, 3}, {12, 5}, {14, 4}};
constexpr FigureCell kPicked0_2[] = {{0, 0}, {3, 3}, {6, 5}, {8, 6}, {10, 4}, {12, 2}, {14, 3}};
// In a turnaround position 4 counts as strong too, so this one expands with strong cells at 0 and
// 4. The same position in a full bar of this family stays weak.
constexpr StrummedCell kStrummedTurnaround0_1[] = {{0, 0, 0}, {2, 1, 0}, {4, 2, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround0_2[] = {{0, 0, 0}, {3, 1, 0}, {6, 2, 0}};
constexpr FigureCell kPickedTurnaround0_1[] = {{0, 6}, {2, 5}, {4, 3}, {6, 2}};
constexpr FigureCell kPickedTurnaround0_2[] = {{0, 6}, {2, 2}, {4, 4}, {6, 5}};
// Family 1 serves pattern code 5 and the Americana and FolkRock styles. Stroke codes 3 and 4 sit
// on positions 0 and 8, the two strong places of the bar.
constexpr StrummedCell kStrummed1_1[] = {{0, 3, 0}, {4, 1, 0}, {6, 1, 0}, {8, 4, 0}, {12, 0, 0}, {14, 1, 0}};
constexpr StrummedCell kStrummed1_2[] = {{0, 3, 0}, {3, 1, 0}, {4, 2, 0}, {8, 4, 0}, {10, 1, 0}, {12, 0, 0}};
constexpr FigureCell kPicked1_1[] = {{0, 0}, {2, 3}, {4, 6}, {6, 5}, {8, 0}, {10, 2}, {12, 6}, {14, 4}};
constexpr FigureCell kPicked1_2[] = {{0, 0}, {2, 2}, {4, 6}, {6, 4}, {8, 0}, {10, 5}, {12, 6}, {14, 3}};
constexpr StrummedCell kStrummedTurnaround1_1[] = {{0, 4, 0}, {2, 1, 0}, {4, 2, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround1_2[] = {{0, 4, 0}, {4, 1, 0}, {6, 2, 0}};
constexpr FigureCell kPickedTurnaround1_1[] = {{0, 6}, {2, 5}, {4, 3}, {6, 2}};
constexpr FigureCell kPickedTurnaround1_2[] = {{0, 6}, {2, 2}, {4, 4}, {6, 5}};
// Family 2 serves pattern code 2 and the BluesRock style.
constexpr StrummedCell kStrummed2_1[] = {{0, 3, 0}, {2, 1, 0}, {4, 2, 0}, {8, 4, 0}, {10, 1, 0}, {12, 2, 0}};
constexpr StrummedCell kStrummed2_2[] = {{0, 3, 0}, {4, 2, 0}, {6, 1, 0}, {8, 4, 0}, {12, 2, 0}, {14, 1, 0}};
constexpr FigureCell kPicked2_1[] = {{0, 0}, {2, 4}, {4, 6}, {6, 3}, {8, 0}, {10, 5}, {12, 6}, {14, 2}};
constexpr FigureCell kPicked2_2[] = {{0, 0}, {2, 2}, {4, 6}, {8, 0}, {10, 4}, {12, 6}, {14, 5}};
// The strummed turnarounds of family 2 hold the same cells as those of family 1 but are arrays of
// their own, so a change to one family leaves the other as it is.
constexpr StrummedCell kStrummedTurnaround2_1[] = {{0, 4, 0}, {2, 1, 0}, {4, 2, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround2_2[] = {{0, 4, 0}, {4, 1, 0}, {6, 2, 0}};
constexpr FigureCell kPickedTurnaround2_1[] = {{0, 6}, {2, 4}, {4, 3}, {6, 2}};
constexpr FigureCell kPickedTurnaround2_2[] = {{0, 0}, {2, 2}, {4, 4}, {6, 3}};
// Family 3 follows the offbeat rule of expand_strummed: positions 2, 6, 10 and 14 are all strong
// here. In variant 2 the cell at 5 is weak, because 5 % 4 is 1.
constexpr StrummedCell kStrummed3_1[] = {{2, 2, 0}, {6, 1, 0}, {10, 2, 0}, {14, 1, 0}};
constexpr StrummedCell kStrummed3_2[] = {{2, 1, 0}, {5, 2, 0}, {10, 1, 0}, {14, 2, 0}};
constexpr FigureCell kPicked3_1[] = {{2, 2}, {6, 4}, {10, 3}, {14, 5}};
constexpr FigureCell kPicked3_2[] = {{2, 5}, {5, 3}, {10, 4}, {14, 2}};
constexpr StrummedCell kStrummedTurnaround3_1[] = {{2, 1, 0}, {4, 2, 0}, {6, 1, 0}};
// The opening cell at 0 is weak in this family, since 0 % 4 is not 2; the cells at 2 and 6 carry
// the accent.
constexpr StrummedCell kStrummedTurnaround3_2[] = {{0, 2, 0}, {2, 1, 0}, {6, 2, 0}};
constexpr FigureCell kPickedTurnaround3_1[] = {{2, 4}, {6, 2}};
constexpr FigureCell kPickedTurnaround3_2[] = {{2, 2}, {6, 5}};
// The offbeat rule covers families 3 and 5 only. Family 4 keeps the general one, so this variant,
// with no cell at 0 or 8, expands without a strong cell, while variant 2 gets one at 0.
constexpr StrummedCell kStrummed4_1[] = {{2, 2, 0}, {6, 1, 0}, {10, 2, 0}, {13, 1, 0}};
constexpr StrummedCell kStrummed4_2[] = {{0, 2, 0}, {5, 1, 0}, {10, 2, 0}, {14, 1, 0}};
constexpr FigureCell kPicked4_1[] = {{2, 2}, {6, 4}, {10, 3}, {13, 5}};
constexpr FigureCell kPicked4_2[] = {{0, 0}, {5, 3}, {10, 5}, {14, 2}};
constexpr StrummedCell kStrummedTurnaround4_1[] = {{0, 2, 0}, {3, 1, 0}, {6, 2, 0}};
constexpr StrummedCell kStrummedTurnaround4_2[] = {{2, 1, 0}, {4, 2, 0}, {6, 1, 0}};
constexpr FigureCell kPickedTurnaround4_1[] = {{0, 3}, {3, 5}, {6, 2}};
constexpr FigureCell kPickedTurnaround4_2[] = {{2, 5}, {4, 3}, {6, 2}};
// Family 5 serves pattern codes 6 and 10. Both of its full variants use only positions 2, 6, 10
// and 14, so each strummed cell expands as strong.
constexpr StrummedCell kStrummed5_1[] = {{2, 2, 0}, {6, 1, 0}, {10, 2, 0}, {14, 1, 0}};
constexpr StrummedCell kStrummed5_2[] = {{2, 1, 0}, {6, 2, 0}, {10, 1, 0}, {14, 2, 0}};
constexpr FigureCell kPicked5_1[] = {{2, 2}, {6, 5}, {10, 3}, {14, 4}};
constexpr FigureCell kPicked5_2[] = {{2, 5}, {6, 3}, {10, 4}, {14, 2}};
constexpr StrummedCell kStrummedTurnaround5_1[] = {{2, 1, 0}, {6, 2, 0}};
constexpr StrummedCell kStrummedTurnaround5_2[] = {{2, 2, 0}, {6, 1, 0}};
constexpr FigureCell kPickedTurnaround5_1[] = {{2, 4}, {6, 2}};
constexpr FigureCell kPickedTurnaround5_2[] = {{2, 2}, {6, 5}};
// Family 6 serves pattern codes 7, 22 and 26. The second half repeats the spacing of the first: 0,
// 3, 6 and then 8, 11, 14.
constexpr StrummedCell kStrummed6_1[] = {{0, 3, 0}, {3, 2, 0}, {6, 1, 0}, {8, 4, 0}, {11, 1, 0}, {14, 2, 0}};
constexpr StrummedCell kStrummed6_2[] = {{0, 3, 0}, {2, 1, 0}, {6, 2, 0}, {8, 4, 0}, {10, 2, 0}, {14, 1, 0}};
constexpr FigureCell kPicked6_1[] = {{0, 0}, {3, 3}, {6, 5}, {8, 6}, {11, 2}, {14, 4}};
constexpr FigureCell kPicked6_2[] = {{0, 0}, {2, 4}, {6, 2}, {8, 6}, {10, 3}, {14, 5}};
constexpr StrummedCell kStrummedTurnaround6_1[] = {{0, 4, 0}, {3, 2, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround6_2[] = {{0, 4, 0}, {2, 1, 0}, {6, 2, 0}};
constexpr FigureCell kPickedTurnaround6_1[] = {{0, 6}, {3, 5}, {6, 3}};
constexpr FigureCell kPickedTurnaround6_2[] = {{0, 6}, {2, 3}, {6, 5}};
constexpr StrummedCell kStrummed7_1[] = {{0, 2, 0}, {4, 1, 0}, {6, 2, 0}, {10, 1, 0}, {12, 2, 0}};
// Direction and strength are independent: the cell at 0 has stroke code 1 and expands as an
// upstroke that is also strong.
constexpr StrummedCell kStrummed7_2[] = {{0, 1, 0}, {2, 2, 0}, {6, 1, 0}, {8, 2, 0}, {12, 1, 0}, {14, 2, 0}};
constexpr FigureCell kPicked7_1[] = {{0, 2}, {4, 5}, {6, 3}, {10, 4}, {12, 2}};
constexpr FigureCell kPicked7_2[] = {{0, 3}, {2, 5}, {6, 2}, {8, 4}, {12, 3}, {14, 5}};
constexpr StrummedCell kStrummedTurnaround7_1[] = {{0, 2, 0}, {2, 1, 0}, {6, 2, 0}};
constexpr StrummedCell kStrummedTurnaround7_2[] = {{0, 1, 0}, {4, 2, 0}, {6, 1, 0}};
constexpr FigureCell kPickedTurnaround7_1[] = {{0, 3}, {2, 5}, {6, 2}};
constexpr FigureCell kPickedTurnaround7_2[] = {{0, 2}, {4, 5}, {6, 3}};
// Family 8 serves pattern codes 9 and 11 and the DrumAndBass style. This variant has a cell on
// every second sixteenth, while variant 2 moves the cells between the quarters one sixteenth
// later, to 3, 7, 11 and 15.
constexpr StrummedCell kStrummed8_1[] = {{0, 2, 0}, {2, 1, 0}, {4, 2, 0}, {6, 1, 0}, {8, 2, 0}, {10, 1, 0}, {12, 2, 0}, {14, 1, 0}};
constexpr StrummedCell kStrummed8_2[] = {{0, 3, 0}, {3, 1, 0}, {4, 2, 0}, {7, 1, 0}, {8, 3, 0}, {11, 1, 0}, {12, 2, 0}, {15, 1, 0}};
constexpr FigureCell kPicked8_1[] = {{0, 0}, {2, 3}, {4, 5}, {6, 3}, {8, 6}, {10, 2}, {12, 4}, {14, 2}};
constexpr FigureCell kPicked8_2[] = {{0, 0}, {3, 5}, {4, 2}, {7, 4}, {8, 6}, {11, 3}, {12, 5}, {15, 3}};
constexpr StrummedCell kStrummedTurnaround8_1[] = {{0, 3, 0}, {2, 1, 0}, {4, 2, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround8_2[] = {{0, 2, 0}, {3, 1, 0}, {4, 3, 0}, {7, 1, 0}};
constexpr FigureCell kPickedTurnaround8_1[] = {{0, 0}, {2, 4}, {4, 3}, {6, 5}};
constexpr FigureCell kPickedTurnaround8_2[] = {{0, 0}, {3, 5}, {4, 2}, {7, 3}};
// Family 9 serves pattern codes 14 and 15 and the GarageRock style.
constexpr StrummedCell kStrummed9_1[] = {{0, 0, 0}, {2, 3, 0}, {4, 0, 0}, {6, 1, 0}, {8, 0, 0}, {10, 3, 0}, {12, 0, 0}, {14, 1, 0}};
constexpr StrummedCell kStrummed9_2[] = {{0, 0, 0}, {3, 3, 0}, {4, 2, 0}, {6, 1, 0}, {8, 0, 0}, {10, 3, 0}, {12, 2, 0}, {14, 1, 0}};
constexpr FigureCell kPicked9_1[] = {{0, 0}, {2, 0}, {4, 3}, {6, 0}, {8, 6}, {10, 0}, {12, 4}, {14, 0}};
constexpr FigureCell kPicked9_2[] = {{0, 0}, {3, 2}, {4, 0}, {6, 4}, {8, 6}, {10, 0}, {12, 3}, {14, 5}};
constexpr StrummedCell kStrummedTurnaround9_1[] = {{0, 3, 0}, {2, 2, 0}, {4, 0, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround9_2[] = {{0, 0, 0}, {3, 1, 0}, {4, 3, 0}, {6, 2, 0}};
constexpr FigureCell kPickedTurnaround9_1[] = {{0, 0}, {2, 3}, {4, 0}, {6, 5}};
constexpr FigureCell kPickedTurnaround9_2[] = {{0, 0}, {3, 4}, {4, 0}, {6, 2}};
// Only pattern code 16 leads to family 10. Its twelve cells make this the densest strummed table,
// yet just the cells at 0 and 8 are strong.
constexpr StrummedCell kStrummed10_1[] = {{0, 3, 0}, {2, 3, 0}, {3, 3, 0}, {4, 0, 0}, {6, 3, 0}, {7, 3, 0}, {8, 0, 0}, {10, 3, 0}, {11, 3, 0}, {12, 2, 0}, {14, 3, 0}, {15, 3, 0}};
constexpr StrummedCell kStrummed10_2[] = {{0, 0, 0}, {2, 3, 0}, {3, 3, 0}, {4, 2, 0}, {6, 3, 0}, {8, 0, 0}, {10, 3, 0}, {11, 3, 0}, {12, 2, 0}, {14, 3, 0}};
constexpr FigureCell kPicked10_1[] = {{0, 0}, {2, 0}, {3, 3}, {4, 0}, {6, 0}, {7, 4}, {8, 6}, {10, 0}, {11, 3}, {12, 0}, {14, 0}, {15, 5}};
constexpr FigureCell kPicked10_2[] = {{0, 0}, {2, 0}, {3, 2}, {4, 0}, {6, 3}, {8, 6}, {10, 0}, {11, 5}, {12, 0}, {14, 2}};
// All four turnarounds of family 10 repeat the cells of family 9. They are separate arrays, so an
// edit meant for both has to be made twice.
constexpr StrummedCell kStrummedTurnaround10_1[] = {{0, 3, 0}, {2, 2, 0}, {4, 0, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround10_2[] = {{0, 0, 0}, {3, 1, 0}, {4, 3, 0}, {6, 2, 0}};
constexpr FigureCell kPickedTurnaround10_1[] = {{0, 0}, {2, 3}, {4, 0}, {6, 5}};
constexpr FigureCell kPickedTurnaround10_2[] = {{0, 0}, {3, 4}, {4, 0}, {6, 2}};
// Family 11 serves pattern codes 12, 17 and 18.
constexpr StrummedCell kStrummed11_1[] = {{0, 3, 0}, {3, 2, 0}, {6, 0, 0}, {8, 3, 0}, {11, 1, 0}, {14, 2, 0}};
constexpr StrummedCell kStrummed11_2[] = {{0, 0, 0}, {2, 3, 0}, {5, 2, 0}, {8, 0, 0}, {10, 3, 0}, {13, 1, 0}};
constexpr FigureCell kPicked11_1[] = {{0, 0}, {3, 3}, {6, 0}, {8, 6}, {11, 5}, {14, 2}};
constexpr FigureCell kPicked11_2[] = {{0, 0}, {2, 4}, {5, 2}, {8, 6}, {10, 3}, {13, 5}};
constexpr StrummedCell kStrummedTurnaround11_1[] = {{0, 3, 0}, {3, 2, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround11_2[] = {{0, 0, 0}, {2, 2, 0}, {5, 1, 0}};
constexpr FigureCell kPickedTurnaround11_1[] = {{0, 0}, {3, 4}, {6, 2}};
constexpr FigureCell kPickedTurnaround11_2[] = {{0, 0}, {2, 3}, {5, 5}};
// Family 12 serves pattern code 24 and the Ballad style. The strummed form has six cells and the
// picked one eight; they need not line up, because figure_cells returns one or the other, never a
// mix.
constexpr StrummedCell kStrummed12_1[] = {{0, 3, 0}, {4, 2, 0}, {6, 1, 0}, {8, 4, 0}, {12, 2, 0}, {14, 1, 0}};
constexpr StrummedCell kStrummed12_2[] = {{0, 3, 0}, {2, 1, 0}, {6, 2, 0}, {8, 4, 0}, {10, 2, 0}, {14, 1, 0}};
constexpr FigureCell kPicked12_1[] = {{0, 0}, {2, 2}, {4, 3}, {6, 5}, {8, 6}, {10, 5}, {12, 3}, {14, 2}};
constexpr FigureCell kPicked12_2[] = {{0, 0}, {2, 5}, {4, 3}, {6, 4}, {8, 6}, {10, 2}, {12, 4}, {14, 3}};
constexpr StrummedCell kStrummedTurnaround12_1[] = {{0, 4, 0}, {2, 1, 0}, {4, 2, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround12_2[] = {{0, 4, 0}, {2, 2, 0}, {4, 1, 0}, {6, 2, 0}};
constexpr FigureCell kPickedTurnaround12_1[] = {{0, 6}, {2, 5}, {4, 4}, {6, 2}};
constexpr FigureCell kPickedTurnaround12_2[] = {{0, 6}, {2, 2}, {4, 3}, {6, 5}};
// Family 13 is reached through pattern code 21 alone. Strength follows position and not stroke
// code: the cell at 8 is strong with stroke 1, while strokes 3 at 6 and 4 at 12 stay weak.
constexpr StrummedCell kStrummed13_1[] = {{0, 3, 0}, {2, 1, 0}, {4, 2, 0}, {6, 3, 0}, {8, 1, 0}, {10, 2, 0}, {12, 4, 0}, {14, 1, 0}};
constexpr StrummedCell kStrummed13_2[] = {{0, 3, 0}, {2, 2, 0}, {4, 1, 0}, {6, 3, 0}, {8, 2, 0}, {10, 1, 0}, {12, 4, 0}, {14, 2, 0}};
constexpr FigureCell kPicked13_1[] = {{0, 0}, {2, 2}, {4, 5}, {6, 0}, {8, 3}, {10, 5}, {12, 6}, {14, 4}};
constexpr FigureCell kPicked13_2[] = {{0, 0}, {2, 4}, {4, 5}, {6, 0}, {8, 2}, {10, 5}, {12, 6}, {14, 3}};
constexpr StrummedCell kStrummedTurnaround13_1[] = {{0, 4, 0}, {2, 1, 0}, {4, 2, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround13_2[] = {{0, 4, 0}, {2, 2, 0}, {4, 1, 0}, {6, 2, 0}};
constexpr FigureCell kPickedTurnaround13_1[] = {{0, 6}, {2, 4}, {4, 5}, {6, 3}};
constexpr FigureCell kPickedTurnaround13_2[] = {{0, 6}, {2, 5}, {4, 3}, {6, 2}};
// Family 14 serves pattern codes 8, 13, 20 and 25. Neither strummed variant has a cell at 8, so
// only the opening cell is strong.
constexpr StrummedCell kStrummed14_1[] = {{0, 2, 0}, {6, 1, 0}, {12, 3, 0}};
constexpr StrummedCell kStrummed14_2[] = {{0, 0, 0}, {4, 1, 0}, {10, 2, 0}};
constexpr FigureCell kPicked14_1[] = {{0, 0}, {6, 4}, {12, 2}};
constexpr FigureCell kPicked14_2[] = {{0, 0}, {4, 5}, {10, 3}};
constexpr StrummedCell kStrummedTurnaround14_1[] = {{0, 2, 0}, {6, 1, 0}};
constexpr StrummedCell kStrummedTurnaround14_2[] = {{0, 1, 0}, {4, 2, 0}};
constexpr FigureCell kPickedTurnaround14_1[] = {{0, 3}, {6, 5}};
constexpr FigureCell kPickedTurnaround14_2[] = {{0, 5}, {4, 2}};
// No pattern code maps to family 15; it is reached only through the styles that figure_family_of
// sends there by name.
constexpr StrummedCell kStrummed15_1[] = {{0, 2, 0}, {3, 1, 0}, {6, 2, 0}, {10, 1, 0}, {14, 2, 0}};
constexpr StrummedCell kStrummed15_2[] = {{0, 1, 0}, {6, 2, 0}, {8, 3, 0}, {11, 1, 0}, {14, 2, 0}};
constexpr FigureCell kPicked15_1[] = {{0, 0}, {3, 4}, {6, 2}, {10, 5}, {14, 3}};
constexpr FigureCell kPicked15_2[] = {{0, 0}, {6, 5}, {8, 6}, {11, 3}, {14, 4}};
constexpr StrummedCell kStrummedTurnaround15_1[] = {{0, 2, 0}, {3, 1, 0}, {6, 2, 0}};
constexpr StrummedCell kStrummedTurnaround15_2[] = {{0, 1, 0}, {2, 2, 0}, {6, 1, 0}};
constexpr FigureCell kPickedTurnaround15_1[] = {{0, 3}, {3, 5}, {6, 2}};
constexpr FigureCell kPickedTurnaround15_2[] = {{0, 5}, {2, 3}, {6, 4}};
// The row number is the family, and the tables in a row share types pairwise, so a swapped row or
// variant would still compile and simply play the wrong figure. The spans refer to the constant
// arrays above, which live as long as the program.
constexpr std::array<FamilyFigures, 16> kFamilyFigures = {{
    {{kStrummed0_1, kStrummed0_2}, {kPicked0_1, kPicked0_2}, {kStrummedTurnaround0_1, kStrummedTurnaround0_2}, {kPickedTurnaround0_1, kPickedTurnaround0_2}},
    {{kStrummed1_1, kStrummed1_2}, {kPicked1_1, kPicked1_2}, {kStrummedTurnaround1_1, kStrummedTurnaround1_2}, {kPickedTurnaround1_1, kPickedTurnaround1_2}},
    {{kStrummed2_1, kStrummed2_2}, {kPicked2_1, kPicked2_2}, {kStrummedTurnaround2_1, kStrummedTurnaround2_2}, {kPickedTurnaround2_1, kPickedTurnaround2_2}},
    {{kStrummed3_1, kStrummed3_2}, {kPicked3_1, kPicked3_2}, {kStrummedTurnaround3_1, kStrummedTurnaround3_2}, {kPickedTurnaround3_1, kPickedTurnaround3_2}},
    {{kStrummed4_1, kStrummed4_2}, {kPicked4_1, kPicked4_2}, {kStrummedTurnaround4_1, kStrummedTurnaround4_2}, {kPickedTurnaround4_1, kPickedTurnaround4_2}},
    {{kStrummed5_1, kStrummed5_2}, {kPicked5_1, kPicked5_2}, {kStrummedTurnaround5_1, kStrummedTurnaround5_2}, {kPickedTurnaround5_1, kPickedTurnaround5_2}},
    {{kStrummed6_1, kStrummed6_2}, {kPicked6_1, kPicked6_2}, {kStrummedTurnaround6_1, kStrummedTurnaround6_2}, {kPickedTurnaround6_1, kPickedTurnaround6_2}},
    {{kStrummed7_1, kStrummed7_2}, {kPicked7_1, kPicked7_2}, {kStrummedTurnaround7_1, kStrummedTurnaround7_2}, {kPickedTurnaround7_1, kPickedTurnaround7_2}},
    {{kStrummed8_1, kStrummed8_2}, {kPicked8_1, kPicked8_2}, {kStrummedTurnaround8_1, kStrummedTurnaround8_2}, {kPickedTurnaround8_1, kPickedTurnaround8_2}},
    {{kStrummed9_1, kStrummed9_2}, {kPicked9_1, kPicked9_2}, {kStrummedTurnaround9_1, kStrummedTurnaround9_2}, {kPickedTurnaround9_1, kPickedTurnaround9_2}},
    {{kStrummed10_1, kStrummed10_2}, {kPicked10_1, kPicked10_2}, {kStrummedTurnaround10_1, kStrummedTurnaround10_2}, {kPickedTurnaround10_1, kPickedTurnaround10_2}},
    {{kStrummed11_1, kStrummed11_2}, {kPicked11_1, kPicked11_2}, {kStrummedTurnaround11_1, kStrummedTurnaround11_2}, {kPickedTurnaround11_1, kPickedTurnaround11_2}},
    {{kStrummed12_1, kStrummed12_2}, {kPicked12_1, kPicked12_2}, {kStrummedTurnaround12_1, kStrummedTurnaround12_2}, {kPickedTurnaround12_1, kPickedTurnaround12_2}},
    {{kStrummed13_1, kStrummed13_2}, {kPicked13_1, kPicked13_2}, {kStrummedTurnaround13_1, kStrummedTurnaround13_2}, {kPickedTurnaround13_1, kPickedTurnaround13_2}},
    {{kStrummed14_1, kStrummed14_2}, {kPicked14_1, kPicked14_2}, {kStrummedTurnaround14_1, kStrummedTurnaround14_2}, {kPickedTurnaround14_1, kPickedTurnaround14_2}},
    {{kStrummed15_1, kStrummed15_2}, {kPicked15_1, kPicked15_2}, {kStrummedTurnaround15_1, kStrummedTurnaround15_2}, {kPickedTurnaround15_1, kPickedTurnaround15_2}},
}};
// The six numbers are up flag, accent, strong, stroke code, string code and position. {1, 0, 0, 1,
// 0, 3} is thus a weak upstroke on position 3. Throughout the genre tables the up flag is set
// exactly where the stroke code is 1, and accent equals strong; hand edits must keep these in
// step, since nothing derives them here.
constexpr ExpandedCell kGenre0[] = {{0, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 3}, {0, 0, 0, 0, 0, 4}, {0, 1, 1, 0, 0, 8}, {1, 0, 0, 1, 0, 10}, {1, 0, 0, 1, 0, 14}};  // pop
constexpr ExpandedCell kGenre1[] = {{0, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 4}, {1, 0, 0, 1, 0, 6}, {0, 1, 1, 0, 0, 8}, {0, 0, 0, 0, 0, 12}, {1, 0, 0, 1, 0, 14}};  // pop-rock
// In the genre tables a string code other than 0 appears only together with stroke code 3.
constexpr ExpandedCell kGenre2[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 5, 1}, {0, 0, 0, 3, 3, 3}, {0, 0, 0, 3, 5, 4}, {0, 0, 0, 3, 0, 6}, {0, 0, 0, 3, 3, 7}, {0, 1, 1, 3, 5, 8}, {0, 0, 0, 3, 3, 10}, {0, 0, 0, 3, 0, 11}, {0, 0, 0, 3, 3, 12}, {0, 0, 0, 3, 5, 14}};  // synth-pop
constexpr ExpandedCell kGenre3[] = {{1, 1, 1, 1, 0, 2}, {0, 0, 0, 3, 0, 4}, {0, 1, 1, 0, 0, 8}, {1, 0, 0, 1, 0, 11}, {0, 0, 0, 3, 5, 14}};  // indie-pop
constexpr ExpandedCell kGenre4[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 3, 4}, {0, 1, 1, 3, 5, 8}, {1, 0, 0, 1, 0, 12}};  // pop-ballad
constexpr ExpandedCell kGenre5[] = {{0, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 4}, {0, 1, 1, 0, 0, 8}, {1, 0, 0, 1, 0, 12}};  // rock
constexpr ExpandedCell kGenre6[] = {{0, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 4}, {0, 1, 1, 0, 0, 8}, {1, 0, 0, 1, 0, 14}};  // alternative
constexpr ExpandedCell kGenre7[] = {{0, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 3}, {0, 1, 1, 0, 0, 8}, {1, 0, 0, 1, 0, 11}};  // indie
constexpr ExpandedCell kGenre8[] = {{0, 1, 1, 0, 0, 0}, {0, 0, 0, 3, 0, 2}, {0, 0, 0, 0, 0, 4}, {0, 1, 1, 0, 0, 8}, {0, 0, 0, 3, 0, 10}, {1, 0, 0, 1, 0, 12}};  // hard-rock
constexpr ExpandedCell kGenre9[] = {{0, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 2}, {0, 0, 0, 0, 0, 4}, {1, 0, 0, 1, 0, 6}, {0, 1, 1, 0, 0, 8}, {0, 0, 0, 0, 0, 10}, {0, 0, 0, 0, 0, 12}, {1, 0, 0, 1, 0, 14}};  // punk
constexpr ExpandedCell kGenre10[] = {{0, 1, 1, 0, 0, 0}, {0, 0, 0, 3, 0, 2}, {0, 0, 0, 0, 0, 4}, {0, 1, 1, 0, 0, 8}, {0, 0, 0, 0, 0, 12}, {1, 0, 0, 1, 0, 14}};  // garage-rock
constexpr ExpandedCell kGenre11[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 0, 2}, {0, 0, 0, 3, 0, 3}, {0, 0, 0, 3, 0, 4}, {0, 0, 0, 3, 0, 6}, {0, 0, 0, 3, 0, 7}, {0, 1, 1, 0, 0, 8}, {0, 0, 0, 3, 0, 10}, {0, 0, 0, 3, 0, 11}, {0, 0, 0, 3, 0, 12}, {0, 0, 0, 3, 0, 14}, {0, 0, 0, 3, 0, 15}};  // metal
constexpr ExpandedCell kGenre12[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 0, 1}, {0, 0, 0, 3, 0, 2}, {1, 1, 1, 1, 0, 4}, {0, 0, 0, 3, 0, 5}, {0, 0, 0, 3, 0, 6}, {0, 1, 1, 0, 0, 8}, {0, 0, 0, 3, 0, 9}, {0, 0, 0, 3, 0, 10}, {1, 1, 1, 1, 0, 12}, {0, 0, 0, 3, 0, 13}, {0, 0, 0, 3, 0, 14}};  // thrash-metal
constexpr ExpandedCell kGenre13[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 3}, {0, 1, 1, 0, 0, 6}, {0, 0, 0, 3, 0, 8}, {1, 0, 0, 1, 0, 10}, {0, 1, 1, 0, 0, 12}};  // groove-metal
constexpr ExpandedCell kGenre14[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 2}, {0, 1, 1, 0, 0, 6}, {0, 0, 0, 3, 0, 8}, {1, 0, 0, 1, 0, 11}, {0, 1, 1, 0, 0, 14}};  // alternative-metal
constexpr ExpandedCell kGenre15[] = {{0, 1, 1, 0, 0, 0}, {0, 0, 0, 3, 0, 3}, {1, 1, 1, 1, 0, 6}, {0, 0, 0, 3, 0, 8}, {0, 1, 1, 0, 0, 10}, {1, 0, 0, 1, 0, 13}};  // progressive-metal
constexpr ExpandedCell kGenre16[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 2}, {0, 0, 0, 0, 0, 4}, {0, 1, 1, 3, 0, 8}, {1, 0, 0, 1, 0, 10}, {0, 0, 0, 0, 0, 12}};  // blues
constexpr ExpandedCell kGenre17[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 0, 0, 2}, {1, 0, 0, 1, 0, 4}, {0, 1, 1, 0, 0, 8}, {1, 0, 0, 1, 0, 10}, {0, 0, 0, 3, 0, 12}};  // blues-rock
// Accents are written out per cell and need not follow the position rule of the family figures:
// here the cells at 2 and 8 are strong, the second one an upstroke.
constexpr ExpandedCell kGenre18[] = {{0, 1, 1, 0, 0, 2}, {1, 1, 1, 1, 0, 8}};  // soul
constexpr ExpandedCell kGenre19[] = {{1, 1, 1, 1, 0, 2}, {1, 0, 0, 1, 0, 6}, {1, 1, 1, 1, 0, 10}, {1, 0, 0, 1, 0, 14}};  // funk
constexpr ExpandedCell kGenre20[] = {{0, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 4}, {0, 1, 1, 3, 0, 8}, {1, 0, 0, 1, 0, 12}};  // motown
constexpr ExpandedCell kGenre21[] = {{0, 1, 1, 0, 0, 2}, {1, 0, 0, 1, 0, 7}, {0, 1, 1, 0, 0, 10}, {1, 0, 0, 1, 0, 14}};  // jazz
constexpr ExpandedCell kGenre22[] = {{0, 1, 1, 0, 0, 2}, {1, 0, 0, 1, 0, 5}, {0, 1, 1, 0, 0, 10}, {1, 0, 0, 1, 0, 13}, {1, 0, 0, 1, 0, 15}};  // bebop
constexpr ExpandedCell kGenre23[] = {{0, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 7}, {0, 1, 1, 0, 0, 10}};  // cool-jazz
constexpr ExpandedCell kGenre24[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 3}, {0, 0, 0, 3, 5, 6}, {0, 1, 1, 0, 0, 10}, {0, 0, 0, 3, 5, 14}};  // jazz-fusion
constexpr ExpandedCell kGenre25[] = {{0, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 6}, {0, 1, 1, 0, 0, 10}, {1, 0, 0, 1, 0, 14}};  // smooth-jazz
constexpr ExpandedCell kGenre26[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 3}, {0, 0, 0, 0, 0, 6}, {0, 1, 1, 3, 0, 8}, {1, 0, 0, 1, 0, 11}, {1, 0, 0, 1, 0, 14}};  // latin-jazz
constexpr ExpandedCell kGenre27[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 6}, {0, 1, 1, 0, 0, 10}};  // boom-bap
constexpr ExpandedCell kGenre28[] = {{0, 1, 1, 3, 5, 0}, {0, 0, 0, 3, 3, 6}, {0, 0, 0, 3, 0, 11}, {0, 0, 0, 3, 5, 14}};  // trap
constexpr ExpandedCell kGenre29[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 5, 7}, {1, 1, 1, 1, 0, 12}};  // modern-hip-hop
constexpr ExpandedCell kGenre30[] = {{0, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 6}, {1, 1, 1, 1, 0, 10}, {0, 0, 0, 3, 5, 14}};  // contemporary-rnb
constexpr ExpandedCell kGenre31[] = {{1, 1, 1, 1, 0, 0}, {0, 0, 0, 3, 3, 3}, {0, 0, 0, 3, 5, 6}, {0, 1, 1, 0, 0, 10}};  // neo-soul
constexpr ExpandedCell kGenre32[] = {{1, 1, 1, 1, 0, 2}, {1, 1, 1, 1, 0, 6}, {1, 1, 1, 1, 0, 10}, {1, 1, 1, 1, 0, 14}};  // house
constexpr ExpandedCell kGenre33[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 0, 4}, {0, 1, 1, 3, 0, 8}, {0, 0, 0, 3, 0, 12}};  // techno
constexpr ExpandedCell kGenre34[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 5, 2}, {0, 0, 0, 3, 3, 4}, {0, 0, 0, 3, 5, 6}, {0, 1, 1, 3, 0, 8}, {0, 0, 0, 3, 3, 10}, {0, 0, 0, 3, 5, 12}, {0, 0, 0, 3, 3, 14}};  // trance
constexpr ExpandedCell kGenre35[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 3}, {0, 1, 1, 3, 5, 6}, {1, 0, 0, 1, 0, 8}, {0, 0, 0, 3, 0, 11}, {1, 1, 1, 1, 0, 14}};  // drum-and-bass
constexpr ExpandedCell kGenre36[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 3, 5}, {0, 0, 0, 3, 5, 10}};  // downtempo
constexpr ExpandedCell kGenre37[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 5, 3}, {0, 0, 0, 3, 3, 4}, {0, 0, 0, 3, 5, 7}, {0, 1, 1, 3, 0, 8}, {0, 0, 0, 3, 3, 11}, {0, 0, 0, 3, 5, 12}, {0, 0, 0, 3, 5, 15}};  // synthwave
// In modes 2 and 4 default_figure rewrites the cell at 8, so {0, 1, 1, 0, 0, 8} is delivered as
// {0, 1, 1, 3, 0, 8}.
constexpr ExpandedCell kGenre38[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 4}, {0, 1, 1, 0, 0, 8}, {1, 0, 0, 1, 0, 12}, {0, 0, 0, 3, 5, 14}};  // folk
constexpr ExpandedCell kGenre39[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 4}, {0, 1, 1, 3, 0, 8}, {0, 0, 0, 0, 0, 12}};  // country
constexpr ExpandedCell kGenre40[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 3, 2}, {0, 0, 0, 3, 5, 4}, {0, 0, 0, 3, 0, 6}, {0, 1, 1, 3, 3, 8}, {0, 0, 0, 3, 5, 10}, {0, 0, 0, 3, 0, 12}, {0, 0, 0, 3, 3, 14}};  // bluegrass
constexpr ExpandedCell kGenre41[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 5, 3}, {1, 1, 1, 1, 0, 8}, {0, 0, 0, 0, 0, 12}};  // americana
constexpr ExpandedCell kGenre42[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 4}, {0, 1, 1, 0, 0, 8}, {1, 0, 0, 1, 0, 12}};  // folk-rock
constexpr ExpandedCell kGenre43[] = {{1, 1, 1, 1, 0, 2}, {1, 1, 1, 1, 0, 6}, {1, 1, 1, 1, 0, 10}, {1, 1, 1, 1, 0, 14}};  // reggae
constexpr ExpandedCell kGenre44[] = {{1, 1, 1, 1, 0, 2}, {0, 1, 1, 0, 0, 6}, {1, 1, 1, 1, 0, 10}, {0, 1, 1, 0, 0, 14}};  // ska
constexpr ExpandedCell kGenre45[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 3}, {1, 0, 0, 1, 0, 6}, {0, 1, 1, 3, 0, 8}, {1, 0, 0, 1, 0, 11}, {1, 0, 0, 1, 0, 14}};  // bossa-nova
constexpr ExpandedCell kGenre46[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 2}, {1, 0, 0, 1, 0, 6}, {0, 1, 1, 3, 0, 8}, {1, 0, 0, 1, 0, 12}, {1, 0, 0, 1, 0, 14}};  // samba
constexpr ExpandedCell kGenre47[] = {{1, 1, 1, 1, 0, 0}, {1, 0, 0, 1, 0, 4}, {1, 0, 0, 1, 0, 6}, {1, 1, 1, 1, 0, 10}, {1, 0, 0, 1, 0, 12}};  // salsa
constexpr ExpandedCell kGenre48[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 3}, {0, 0, 0, 0, 0, 6}, {0, 1, 1, 3, 0, 8}, {1, 0, 0, 1, 0, 11}, {0, 0, 0, 0, 0, 14}};  // latin-pop
// Holds the same cells as kGenre34, in its own array.
constexpr ExpandedCell kGenre49[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 5, 2}, {0, 0, 0, 3, 3, 4}, {0, 0, 0, 3, 5, 6}, {0, 1, 1, 3, 0, 8}, {0, 0, 0, 3, 3, 10}, {0, 0, 0, 3, 5, 12}, {0, 0, 0, 3, 3, 14}};  // classical
constexpr ExpandedCell kGenre50[] = {{0, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 8}};  // orchestral
constexpr ExpandedCell kGenre51[] = {{0, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 12}};  // cinematic
constexpr ExpandedCell kGenre52[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 3, 6}, {0, 0, 0, 3, 5, 10}};  // ambient
constexpr ExpandedCell kGenre53[] = {{0, 1, 1, 3, 0, 0}, {1, 0, 0, 1, 0, 3}, {0, 1, 1, 3, 3, 6}, {0, 0, 0, 3, 0, 8}, {1, 0, 0, 1, 0, 11}, {0, 1, 1, 3, 5, 12}};  // world
// Indexed by the numeric value of BuiltinStyle, so the order here has to match the enumeration.
// Too many entries would fail to compile, but a missing one would leave an empty span at the end
// and shift the genres after the gap.
constexpr std::array<std::span<const ExpandedCell>, kBuiltinStyleCount> kGenreCells = {
    kGenre0, kGenre1, kGenre2, kGenre3, kGenre4, kGenre5, kGenre6, kGenre7, kGenre8, kGenre9, kGenre10, kGenre11, kGenre12, kGenre13, kGenre14, kGenre15, kGenre16, kGenre17, kGenre18, kGenre19, kGenre20, kGenre21, kGenre22, kGenre23, kGenre24, kGenre25, kGenre26, kGenre27, kGenre28, kGenre29, kGenre30, kGenre31, kGenre32, kGenre33, kGenre34, kGenre35, kGenre36, kGenre37, kGenre38, kGenre39, kGenre40, kGenre41, kGenre42, kGenre43, kGenre44, kGenre45, kGenre46, kGenre47, kGenre48, kGenre49, kGenre50, kGenre51, kGenre52, kGenre53,
};
// The genre whose default cells a pattern code borrows.
constexpr std::array<std::uint8_t, 27> kPatternCodeGenre = {0, 5, 16, 19, 21, 39, 43, 45, 51, 2, 32, 33, 35, 52, 8, 9, 11, 13, 15, 22, 28, 40, 46, 47, 49, 50, 53};
// clang-format on

constexpr std::uint8_t kHighestPatternCode = 26;
// Gives the family for each code from 0 to 26; code 5, for example, leads to family 1. The values
// must stay below 16, the number of rows in kFamilyFigures.
constexpr std::array<std::uint8_t, kHighestPatternCode + 1> kPatternCodeFamily = {
    0, 0, 2, 3, 4, 1, 5, 6, 14, 8, 5, 8, 11, 14, 9, 9, 10, 11, 11, 4, 14, 13, 6, 7, 12, 14, 6};

// Combined with the seed before each figure draw. Another value would change which figures an
// existing seed yields.
constexpr std::uint64_t kFigureDrawKey = 0x23ab19a8000000ULL;

// Codes above 26 fall back to 0, which keeps lookups in both 27-entry tables within bounds: 26
// stays 26, 27 becomes 0.
std::uint8_t bounded_pattern_code(std::uint8_t code) {
  return code <= kHighestPatternCode ? code : 0;
}

// Derives accent and strength from position alone. In family 0 a cell at 8 is strong in a full bar
// and one at 4 only in a turnaround; in families 3 and 5 the cells at 2, 6, 10 and 14 are strong
// and the turnaround flag has no effect.
ExpandedCell expand_strummed(const StrummedCell& cell, std::uint8_t family, bool turnaround) {
  const bool strong = (family == 3 || family == 5)
                          ? cell.position % 4 == 2
                          : (cell.position % 8 == 0 || (cell.position == 4 && turnaround));
  return ExpandedCell{
      .up_flag = cell.stroke == 1 ? std::uint8_t{1} : std::uint8_t{0},
      .accent = strong ? std::uint8_t{1} : std::uint8_t{0},
      .strong = strong ? std::uint8_t{1} : std::uint8_t{0},
      .stroke_code = cell.stroke,
      .string_code = cell.string,
      .position = cell.position,
  };
}

// Each code packs the cell into two numbers. Marks 0x03010100 read from the low byte up give up
// flag 0, accent 1, strong 1 and stroke code 3; placement 0x0805 gives string code 5 in the low
// byte and position 8 above it.
StrumFigure expand_picked(std::span<const FigureCell> cells) {
  StrumFigure figure;
  for (const FigureCellCode& code : figure_cell_codes(cells)) {
    figure.push_back(ExpandedCell{
        .up_flag = static_cast<std::uint8_t>(code.marks & 0xff),
        .accent = static_cast<std::uint8_t>((code.marks >> 8) & 0xff),
        .strong = static_cast<std::uint8_t>((code.marks >> 16) & 0xff),
        .stroke_code = static_cast<std::uint8_t>(code.marks >> 24),
        .string_code = static_cast<std::uint8_t>(code.placement & 0xff),
        .position = static_cast<std::uint8_t>(code.placement >> 8),
    });
  }
  return figure;
}

// The genre's default cells; a genre of its own borrows its pattern code's.
StrumFigure genre_cells(const VoicingContext& context, const GuitarGenre& genre) {
  // A builtin genre indexes the table directly. Otherwise the pattern code is bounded first and
  // then translated, so code 1 borrows kGenre5.
  const std::size_t index = genre.builtin.has_value()
                                ? static_cast<std::size_t>(*genre.builtin)
                                : kPatternCodeGenre[bounded_pattern_code(context.pattern_code)];
  const std::span<const ExpandedCell> cells = kGenreCells[index];
  // Returns a copy, which lets default_figure change cells without touching the constant tables.
  return StrumFigure(cells.begin(), cells.end());
}

// Dividing the bar by 4 gives bars 0 to 3 the same draw, bars 4 to 7 the next, and so on. A
// uniform value below 1 becomes 0, 1 or 2; 0.5 gives 1.
std::uint64_t figure_draw(const VoicingContext& context, std::uint64_t bar) {
  const double u = catalog_uniform(context.options.seed ^ kFigureDrawKey, bar / 4);
  return static_cast<std::uint64_t>(u * 3.0);
}

// The strings of the span that sound, in string order.
std::vector<std::uint8_t> sounding_strings(const HarmonicSpan& span) {
  std::vector<std::uint8_t> strings;
  for (std::uint8_t s = 0; s < kGuitarStringCount; ++s) {
    if (!span.frets[s].is_muted()) strings.push_back(s);
  }
  return strings;
}

// Order and adjacency both count: in {1, 2, 3, 4} the run {2, 3} is found, while {2, 4} and {3, 2}
// are not.
bool contiguous_run(std::span<const std::uint8_t> haystack, std::span<const std::uint8_t> run) {
  return std::search(haystack.begin(), haystack.end(), run.begin(), run.end()) != haystack.end();
}

// Open and muted strings do not count, so a shape without a fretted string has no lowest fret.
std::optional<std::uint8_t> lowest_fretted(const fret::StringStates& states) {
  std::optional<std::uint8_t> lowest;
  for (const fret::StringState& state : states) {
    if (state.is_fretted() && (!lowest.has_value() || state.fret < *lowest)) lowest = state.fret;
  }
  return lowest;
}

}  // namespace

// Folds modes 6 and 7 onto 4 and 5, so they use the same tables. Parity survives the fold, which
// matters because an odd mode selects the picked form. Values from kNoPlayingMode upward collapse
// into that one marker.
std::uint8_t figure_playing_mode(std::uint8_t playing_mode) {
  if (playing_mode >= kNoPlayingMode) return kNoPlayingMode;
  if (playing_mode == 6 || playing_mode == 7) return static_cast<std::uint8_t>(playing_mode - 2);
  return playing_mode;
}

// Gives the same answer for a raw mode and for one folded by figure_playing_mode, as 6 and 7
// become 4 and 5.
bool is_strong_playing_mode(std::uint8_t playing_mode) {
  return playing_mode >= 4 && playing_mode <= 7;
}

// Named styles override the pattern code; other builtin styles and genres without a builtin take
// the family from the bounded code. A Ballad gets family 12 even if its pattern code is 0, which
// alone would give family 0.
std::uint8_t figure_family_of(const VoicingContext& context) {
  const GuitarGenre genre = guitar_genre_of(context.style_manifest);
  if (genre.builtin.has_value()) {
    switch (*genre.builtin) {
      case BuiltinStyle::Ballad: return 12;
      case BuiltinStyle::GarageRock: return 9;
      case BuiltinStyle::BluesRock: return 2;
      case BuiltinStyle::Soul:
      case BuiltinStyle::Motown:
      case BuiltinStyle::ContemporaryRnB:
      case BuiltinStyle::NeoSoul: return 15;
      case BuiltinStyle::Americana:
      case BuiltinStyle::FolkRock: return 1;
      case BuiltinStyle::DrumAndBass: return 8;
      default: break;
    }
  }
  return kPatternCodeFamily[bounded_pattern_code(context.pattern_code)];
}

StrumFigure figure_cells(const VoicingContext& context, std::uint8_t variant, bool turnaround) {
  // The variant less one indexes arrays of two, so a value of 0 or 3 would read outside them.
  if (variant != 1 && variant != 2) base::panic("strum figure variants are 1 and 2");
  const std::uint8_t family = figure_family_of(context);
  const FamilyFigures& figures = kFamilyFigures[family];
  const std::uint8_t mode = figure_playing_mode(context.options.playing_mode);
  const std::size_t v = variant - 1u;
  // The marker for no mode is excluded before the parity test, so its numeric value can never
  // select the picked form.
  if (mode != kNoPlayingMode && mode % 2 == 1) {
    return expand_picked(turnaround ? figures.picked_turnaround[v] : figures.picked[v]);
  }
  StrumFigure figure;
  for (const StrummedCell& cell : turnaround ? figures.strummed_turnaround[v] : figures.strummed[v]) {
    figure.push_back(expand_strummed(cell, family, turnaround));
  }
  return figure;
}

// The figure used when the draw picks neither stored variant. Mode 1 uses the arpeggio of the
// pattern code, modes 3 and 5 lay the picking order over the genre's cells, and other modes keep
// those cells, apart from the folk change under modes 2 and 4.
StrumFigure default_figure(const VoicingContext& context) {
  const GuitarGenre genre = guitar_genre_of(context.style_manifest);
  switch (figure_playing_mode(context.options.playing_mode)) {
    case 1: return picked_arpeggio(context.pattern_code);
    case 2:
    case 4: {
      StrumFigure figure = genre_cells(context, genre);
      if (genre.is(BuiltinStyle::Folk) || genre.is(BuiltinStyle::Americana) ||
          genre.is(BuiltinStyle::FolkRock)) {
        // Only the stroke and string codes change; direction, accent and strength stay as the
        // genre table gives them.
        for (ExpandedCell& cell : figure) {
          if (cell.position == 8) {
            cell.stroke_code = 3;
            cell.string_code = 0;
          }
        }
      }
      return figure;
    }
    case 3:
    case 5: return apply_picking_overlay(genre_cells(context, genre), picking_string_order(context));
    default: return genre_cells(context, genre);
  }
}

StrumFigure draw_bar_figure(const VoicingContext& context, std::uint64_t bar) {
  const std::uint8_t mode = context.options.playing_mode;
  // Tests the raw mode, since folding would make 6 and 7 look like 4 and 5, which never take an
  // authored pattern. If no override exists for the bar, the ordinary draw follows.
  if (mode == 6 || mode == 7) {
    if (std::optional<StrumFigure> authored = authored_pattern_override(context, bar)) {
      return *std::move(authored);
    }
  }
  // Adding the bar's parity makes two figures alternate within a four-bar group. A draw of 1 gives
  // 1, 2, 1, 2, a draw of 2 gives 2, 0, 2, 0, and 0 stands for the default figure.
  const std::uint64_t choice = (bar % 2 + figure_draw(context, bar)) % 3;
  if (choice == 0) return default_figure(context);
  return figure_cells(context, static_cast<std::uint8_t>(choice), false);
}

StrumFigure draw_turnaround_figure(const VoicingContext& context, std::uint64_t bar) {
  // There is no default turnaround, so remainder 0 joins variant 1. With a draw of 2 an even bar
  // gives 2 and takes variant 2, while an odd bar gives 3, remainder 0, and takes variant 1.
  const std::uint64_t choice = bar % 2 + figure_draw(context, bar);
  return figure_cells(context, choice % 3 <= 1 ? 1 : 2, true);
}

// Answers no unless the mode is 4 to 7, strings are expected and each of them belongs to the
// gesture. Odd modes then accept exactly one string. Even modes accept several strings only as an
// unbroken run, and a single one only under the family and bass rules further down.
bool figure_admits_strings(const VoicingContext& context, const HarmonicSpan& span,
                           std::span<const std::uint8_t> gesture_strings,
                           std::span<const std::uint8_t> expected) {
  const std::uint8_t mode = context.options.playing_mode;
  if (!is_strong_playing_mode(mode) || expected.empty()) return false;
  for (std::uint8_t s : expected) {
    if (std::find(gesture_strings.begin(), gesture_strings.end(), s) == gesture_strings.end()) {
      return false;
    }
  }
  if (mode % 2 == 1) return expected.size() == 1;
  if (expected.size() > 1) return contiguous_run(gesture_strings, expected);

  // A single string in an even mode is considered only for these families. They are the ones whose
  // two full strummed variants both contain stroke code 3 or 4, so a change to those tables may
  // call for a change here.
  switch (figure_family_of(context)) {
    case 1:
    case 2:
    case 6:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13: break;
    default: return false;
  }
  const std::uint8_t string = expected.front();
  // The gesture cannot be empty at this point, because the expected string was found in it above.
  if (string == gesture_strings.front()) return true;
  const std::vector<std::uint8_t> sounding = sounding_strings(span);
  if (sounding.empty()) return false;
  // Dropping the first element needs a nonempty list, which the check before it ensures. The first
  // sounding string stands in when no authored bass string is found.
  const std::span<const std::uint8_t> others = std::span(sounding).subspan(1);
  const std::uint8_t bass =
      authored_bass_string(span, sounding.front(), others).value_or(sounding.front());
  return string == bass;
}

// Counts 2 for a string that moves between different frets and 1 for a finger added or lifted;
// open to muted costs nothing. Going from 3 2 0 0 0 3 to x 3 2 0 1 0 counts 1 + 2 + 1 + 0 + 1 + 1
// = 6, with a shift of 1 because the lowest fret moves from 2 to 1.
HandPreparationCost hand_preparation_cost(const GuitarPlannerOptions& options,
                                          const fret::StringStates& current,
                                          const fret::StringStates& next) {
  unsigned changes = 0;
  for (std::size_t s = 0; s < kGuitarStringCount; ++s) {
    const bool from = current[s].is_fretted();
    const bool to = next[s].is_fretted();
    if (from && to) {
      if (current[s].fret != next[s].fret) changes += 2;
    } else if (from != to) {
      changes += 1;
    }
  }
  // Leaves before the base preparation time is added, so an unchanged shape costs zero
  // milliseconds.
  if (changes == 0) return {};
  const std::optional<std::uint8_t> from_low = lowest_fretted(current);
  const std::optional<std::uint8_t> to_low = lowest_fretted(next);
  unsigned shift = 0;
  // A shape with no fretted string has no hand position to measure from, so the shift stays 0 and
  // only finger changes and the base time count.
  if (from_low.has_value() && to_low.has_value()) {
    shift = static_cast<unsigned>(std::abs(int{*to_low} - int{*from_low}));
  }
  // The sum is formed in 64 bits so that large option values do not wrap, and it is then capped at
  // 65535 to fit the result field.
  const std::uint64_t ms = std::uint64_t{options.hand_shift_per_fret} * shift +
                           std::uint64_t{options.finger_change} * changes +
                           options.base_preparation;
  return HandPreparationCost{
      .milliseconds = static_cast<std::uint16_t>(
          std::min<std::uint64_t>(ms, std::numeric_limits<std::uint16_t>::max())),
      .fret_shift = static_cast<std::uint8_t>(shift),
      .finger_changes = static_cast<std::uint8_t>(changes),
  };
}

}  // namespace velloran::arranger
