/*
 * Decides which string each picked cell sounds, using fixed tables keyed by style or by pattern
 * code. picking_string_order selects a table and apply_picking_overlay writes it cyclically over
 * the cells of an existing figure, while picked_arpeggio returns a complete figure from one of
 * five cell lists. The tables are constexpr and no state is kept between calls, so the only order
 * needed is to choose a string order before laying it over a figure.
 */
#include "arranger-core/strum/planner/catalog/roles/style_picking.hpp"

#include <array>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"

namespace velloran::arranger {
namespace {

// clang-format off
constexpr std::uint8_t kOrder0[] = {0, 3, 2, 1, 5, 3};  // pop
constexpr std::uint8_t kOrder1[] = {0, 2, 4, 1, 3, 5};  // pop-rock
constexpr std::uint8_t kOrder2[] = {0, 5, 3, 5, 0, 3, 5, 3, 0, 3, 5};  // synth-pop
constexpr std::uint8_t kOrder3[] = {0, 2, 4, 3, 5};  // indie-pop
constexpr std::uint8_t kOrder4[] = {0, 2, 4, 5};  // pop-ballad
constexpr std::uint8_t kOrder5[] = {0, 2, 4, 3};  // rock
constexpr std::uint8_t kOrder6[] = {0, 4, 2, 5};  // alternative
constexpr std::uint8_t kOrder7[] = {0, 3, 5, 2};  // indie
constexpr std::uint8_t kOrder8[] = {0, 0, 3, 1, 0, 4};  // hard-rock
constexpr std::uint8_t kOrder9[] = {0, 2, 4, 5, 1, 2, 4, 5};  // punk
constexpr std::uint8_t kOrder10[] = {0, 1, 3, 0, 4, 5};  // garage-rock
constexpr std::uint8_t kOrder11[] = {0, 0, 3, 0, 0, 4, 1, 1, 3, 1, 1, 5};  // metal
constexpr std::uint8_t kOrder12[] = {0, 2, 4, 1, 3, 5, 0, 2, 4, 1, 3, 5};  // thrash-metal
constexpr std::uint8_t kOrder13[] = {0, 0, 3, 1, 4, 2};  // groove-metal
constexpr std::uint8_t kOrder14[] = {0, 3, 2, 0, 5, 4};  // alternative-metal
constexpr std::uint8_t kOrder15[] = {0, 2, 5, 1, 3, 4};  // progressive-metal
constexpr std::uint8_t kOrder16[] = {0, 3, 5, 1, 2, 4};  // blues
constexpr std::uint8_t kOrder17[] = {0, 2, 5, 1, 3, 0};  // blues-rock
constexpr std::uint8_t kOrder18[] = {0, 4};  // soul
constexpr std::uint8_t kOrder19[] = {0, 4, 2, 5};  // funk
constexpr std::uint8_t kOrder20[] = {0, 3, 1, 5};  // motown
constexpr std::uint8_t kOrder21[] = {0, 3, 2, 5};  // jazz
constexpr std::uint8_t kOrder22[] = {0, 3, 1, 5, 2};  // bebop
constexpr std::uint8_t kOrder23[] = {0, 2, 5};  // cool-jazz
constexpr std::uint8_t kOrder24[] = {0, 2, 5, 3, 4};  // jazz-fusion
constexpr std::uint8_t kOrder25[] = {0, 3, 4, 5};  // smooth-jazz
constexpr std::uint8_t kOrder26[] = {0, 2, 4, 1, 3, 5};  // latin-jazz
constexpr std::uint8_t kOrder27[] = {0, 4, 2};  // boom-bap
constexpr std::uint8_t kOrder28[] = {0, 3, 1, 5};  // trap
constexpr std::uint8_t kOrder29[] = {0, 5, 3};  // modern-hip-hop
constexpr std::uint8_t kOrder30[] = {0, 2, 4, 5};  // contemporary-rnb
constexpr std::uint8_t kOrder31[] = {0, 3, 5, 2};  // neo-soul
constexpr std::uint8_t kOrder32[] = {0, 2, 4, 5};  // house
constexpr std::uint8_t kOrder33[] = {0, 2, 4, 2};  // techno
constexpr std::uint8_t kOrder34[] = {0, 2, 3, 5, 1, 3, 4, 5};  // trance
constexpr std::uint8_t kOrder35[] = {0, 3, 5, 2, 1, 4};  // drum-and-bass
constexpr std::uint8_t kOrder36[] = {0, 3, 5};  // downtempo
constexpr std::uint8_t kOrder37[] = {0, 5, 3, 5, 1, 3, 4, 5};  // synthwave
constexpr std::uint8_t kOrder38[] = {0, 2, 4, 3, 5};  // folk
constexpr std::uint8_t kOrder39[] = {0, 3, 1, 5};  // country
constexpr std::uint8_t kOrder40[] = {0, 3, 5, 0, 3, 5, 1, 4};  // bluegrass
constexpr std::uint8_t kOrder41[] = {0, 5, 2, 4};  // americana
constexpr std::uint8_t kOrder42[] = {0, 2, 4, 5};  // folk-rock
constexpr std::uint8_t kOrder43[] = {0, 5, 3, 4};  // reggae
constexpr std::uint8_t kOrder44[] = {0, 4, 2, 5};  // ska
constexpr std::uint8_t kOrder45[] = {0, 2, 5, 1, 3, 4};  // bossa-nova
constexpr std::uint8_t kOrder46[] = {0, 3, 5, 1, 4, 2};  // samba
constexpr std::uint8_t kOrder47[] = {0, 3, 5, 2, 4};  // salsa
constexpr std::uint8_t kOrder48[] = {0, 3, 4, 1, 2, 5};  // latin-pop
constexpr std::uint8_t kOrder49[] = {0, 2, 3, 5, 1, 2, 3, 5};  // classical
constexpr std::uint8_t kOrder50[] = {0, 4};  // orchestral
constexpr std::uint8_t kOrder51[] = {0, 5};  // cinematic
constexpr std::uint8_t kOrder52[] = {0, 3, 5};  // ambient
constexpr std::uint8_t kOrder53[] = {0, 2, 4, 1, 3, 5};  // world
// Entry i belongs to the built-in style whose enum value is i, so this list and the enum must keep
// the same order. Too many entries fail to compile, but too few would leave empty spans at the
// end, which apply_picking_overlay treats as no overlay.
constexpr std::array<std::span<const std::uint8_t>, kBuiltinStyleCount> kGenreOrders = {
    kOrder0, kOrder1, kOrder2, kOrder3, kOrder4, kOrder5, kOrder6, kOrder7, kOrder8, kOrder9, kOrder10, kOrder11, kOrder12, kOrder13, kOrder14, kOrder15, kOrder16, kOrder17, kOrder18, kOrder19, kOrder20, kOrder21, kOrder22, kOrder23, kOrder24, kOrder25, kOrder26, kOrder27, kOrder28, kOrder29, kOrder30, kOrder31, kOrder32, kOrder33, kOrder34, kOrder35, kOrder36, kOrder37, kOrder38, kOrder39, kOrder40, kOrder41, kOrder42, kOrder43, kOrder44, kOrder45, kOrder46, kOrder47, kOrder48, kOrder49, kOrder50, kOrder51, kOrder52, kOrder53,
};
// These orders serve styles without a built-in recipe. One order may stand for several pattern
// codes: kCodeOrder5 is used by codes 7, 17, 18, 22, 23 and 26.
constexpr std::uint8_t kCodeOrder0[] = {0, 2, 4, 3, 1, 5};
constexpr std::uint8_t kCodeOrder1[] = {0, 3, 5, 1, 2, 4};
constexpr std::uint8_t kCodeOrder2[] = {0, 3, 2, 5};
constexpr std::uint8_t kCodeOrder3[] = {0, 3, 1, 5};
constexpr std::uint8_t kCodeOrder4[] = {0, 5, 3, 4};
constexpr std::uint8_t kCodeOrder5[] = {0, 2, 5, 1, 3, 4};
constexpr std::uint8_t kCodeOrder6[] = {0, 3, 5};
constexpr std::uint8_t kCodeOrder7[] = {0, 5, 3, 5, 1, 3, 4, 5};
constexpr std::uint8_t kCodeOrder8[] = {0, 2, 4, 2};
constexpr std::uint8_t kCodeOrder9[] = {0, 3, 5, 2, 1, 4};
constexpr std::uint8_t kCodeOrder10[] = {0, 2, 4, 5, 1, 2, 4, 5};
constexpr std::uint8_t kCodeOrder11[] = {0, 0, 3, 0, 0, 4, 1, 1, 3, 1, 1, 5};
constexpr std::uint8_t kCodeOrder12[] = {0, 3, 5, 0, 3, 5, 1, 4};
constexpr std::uint8_t kCodeOrder13[] = {0, 2, 3, 5, 1, 2, 3, 5};
// The position is the pattern code, so code 4 gives kCodeOrder2, {0, 3, 2, 5}. A new code needs
// both an entry here and a higher kHighestPatternCode; otherwise it falls back to entry 0.
constexpr std::array<std::span<const std::uint8_t>, 27> kPatternCodeOrders = {
    kCodeOrder0, kCodeOrder0, kCodeOrder1, kCodeOrder2, kCodeOrder2, kCodeOrder3, kCodeOrder4, kCodeOrder5, kCodeOrder6, kCodeOrder7, kCodeOrder4, kCodeOrder8, kCodeOrder9, kCodeOrder6, kCodeOrder10, kCodeOrder10, kCodeOrder11, kCodeOrder5, kCodeOrder5, kCodeOrder2, kCodeOrder3, kCodeOrder12, kCodeOrder5, kCodeOrder5, kCodeOrder13, kCodeOrder6, kCodeOrder5,
};
// In each of the five lists the last value climbs from cell to cell, here from 0 to 14 in steps of
// 2. Lists A and C have eight cells, the others six.
constexpr ExpandedCell kArpeggioA[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 2, 2}, {0, 0, 0, 3, 3, 4}, {0, 0, 0, 3, 5, 6}, {0, 1, 1, 3, 4, 8}, {0, 0, 0, 3, 3, 10}, {0, 0, 0, 3, 2, 12}, {0, 0, 0, 3, 1, 14}};
constexpr ExpandedCell kArpeggioB[] = {{0, 1, 1, 3, 0, 2}, {0, 0, 0, 3, 2, 4}, {0, 0, 0, 3, 5, 6}, {0, 1, 1, 3, 3, 10}, {0, 0, 0, 3, 4, 12}, {0, 0, 0, 3, 1, 14}};
constexpr ExpandedCell kArpeggioC[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 3, 2}, {0, 0, 0, 3, 5, 4}, {0, 0, 0, 3, 1, 6}, {0, 1, 1, 3, 4, 8}, {0, 0, 0, 3, 2, 10}, {0, 0, 0, 3, 5, 12}, {0, 0, 0, 3, 3, 14}};
constexpr ExpandedCell kArpeggioD[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 2, 3}, {0, 0, 0, 3, 5, 6}, {0, 1, 1, 3, 3, 8}, {0, 0, 0, 3, 4, 11}, {0, 0, 0, 3, 1, 14}};
constexpr ExpandedCell kArpeggioE[] = {{0, 1, 1, 3, 0, 0}, {0, 0, 0, 3, 1, 2}, {0, 0, 0, 3, 2, 4}, {0, 1, 1, 3, 3, 8}, {0, 0, 0, 3, 4, 10}, {0, 0, 0, 3, 5, 12}};
// clang-format on

constexpr std::uint8_t kHighestPatternCode = 26;

}  // namespace

// A built-in style wins over the pattern code, which is read only when the manifest has no catalog
// recipe. The returned span points into a table with static storage, so it stays valid after the
// context is gone.
std::span<const std::uint8_t> picking_string_order(const VoicingContext& context) {
  const GuitarGenre genre = guitar_genre_of(context.style_manifest);
  if (genre.builtin.has_value()) return kGenreOrders[static_cast<std::size_t>(*genre.builtin)];
  // Codes above 26 use entry 0 instead of reading past the table: 30 gives {0, 2, 4, 3, 1, 5}.
  const std::uint8_t code = context.pattern_code <= kHighestPatternCode ? context.pattern_code : 0;
  return kPatternCodeOrders[code];
}

// Changes only the stroke and string codes; the number of cells and their other fields stay as
// they came in.
StrumFigure apply_picking_overlay(StrumFigure figure, std::span<const std::uint8_t> order) {
  // An empty order leaves the figure as it is, and must return here because the loop takes a
  // remainder by the order's size.
  if (order.empty()) return figure;
  for (std::size_t i = 0; i < figure.size(); ++i) {
    figure[i].stroke_code = 3;
    // A short order repeats and a long one is cut off: {0, 3, 5} over five cells gives 0, 3, 5, 0,
    // 3. The count starts again at the first entry for each figure.
    figure[i].string_code = order[i % order.size()];
  }
  return figure;
}

// Maps the pattern code straight to a cell list, without looking at the style, so built-in styles
// that share a code get the same figure.
StrumFigure picked_arpeggio(std::uint8_t pattern_code) {
  std::span<const ExpandedCell> cells;
  switch (pattern_code) {
    case 3:
    case 4:
    case 6:
    case 10:
    case 19: cells = kArpeggioB; break;
    case 5:
    case 21: cells = kArpeggioC; break;
    case 7:
    case 22:
    case 23:
    case 26: cells = kArpeggioD; break;
    case 8:
    case 13:
    case 25: cells = kArpeggioE; break;
    // Takes codes 0, 1, 2, 9, 11, 12, 14 to 18, 20 and 24 and every value above 26, so no code
    // fails or yields an empty figure.
    default: cells = kArpeggioA; break;
  }
  // Copies the constant cells, so the caller may edit its figure without touching the list.
  return StrumFigure(cells.begin(), cells.end());
}

}  // namespace velloran::arranger
