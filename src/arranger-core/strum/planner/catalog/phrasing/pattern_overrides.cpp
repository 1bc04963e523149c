/*
 * Picks a replacement strum figure for one bar from the playing mode, the built-in style and
 * whether the bar number is even. The entry point at the bottom resolves the genre and the parity,
 * then hands mode 6 to the strummed table and mode 7 to the picked one. Figures come either from
 * the constant cell tables or from default_figure, and an empty optional means that no override
 * applies to the bar.
 */
#include "arranger-core/strum/planner/catalog/phrasing/pattern_overrides.hpp"

#include <span>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"

namespace velloran::arranger {
namespace {

// (up, accent, strong, role, string, sixteenth)
// clang-format off
constexpr ExpandedCell kPatternA[] = {{0,1,1,0,0,0}, {1,0,0,1,0,3}, {0,1,1,2,0,6}, {1,0,0,1,0,10}, {0,1,1,0,0,12}};
// Cells in these tables run in rising sixteenth order within 0 to 15, so a table spans one bar of
// sixteen. Accent and strong agree in each cell, and up cells use role 1: {1,0,0,1,0,6} is an
// unaccented upstroke on sixteenth 6.
constexpr ExpandedCell kPatternB[] = {{0,1,1,0,0,0}, {0,0,0,2,0,2}, {0,1,1,0,0,4}, {1,0,0,1,0,6}, {0,1,1,0,0,8}, {0,1,1,0,0,12}, {1,0,0,1,0,14}};
constexpr ExpandedCell kPatternC[] = {{0,1,1,0,0,0}, {0,1,1,0,0,4}, {0,0,0,2,0,6}, {0,1,1,0,0,8}, {0,0,0,0,0,14}};
constexpr ExpandedCell kPatternD[] = {{0,1,1,0,0,0}, {0,1,1,0,0,4}, {1,0,0,1,0,7}, {0,1,1,0,0,8}, {0,0,0,2,0,12}};
constexpr ExpandedCell kPatternE[] = {{1,1,1,1,0,2}, {0,0,0,2,0,3}, {1,0,0,1,0,5}, {0,1,1,2,0,7}, {1,1,1,1,0,10}, {0,0,0,2,0,13}, {1,0,0,1,0,15}};
constexpr ExpandedCell kPatternF[] = {{0,0,0,2,0,0}, {0,1,1,2,0,4}, {0,0,0,2,0,8}, {0,1,1,2,0,12}};
constexpr ExpandedCell kPatternG[] = {{0,1,1,2,0,2}, {0,0,0,2,0,8}, {1,0,0,1,0,14}};
constexpr ExpandedCell kPatternH[] = {{0,1,1,2,0,2}, {1,0,0,1,0,6}, {0,1,1,2,0,10}, {1,0,0,1,0,11}, {0,1,1,2,0,14}};
constexpr ExpandedCell kPatternI[] = {{0,1,1,3,0,0}, {0,1,1,2,0,4}, {1,0,0,1,0,6}, {0,1,1,4,0,8}, {0,1,1,0,0,12}, {1,0,0,1,0,14}};
constexpr ExpandedCell kPatternJ[] = {{1,1,1,1,0,2}, {0,1,1,2,0,6}, {1,1,1,1,0,10}, {0,1,1,2,0,14}};
constexpr ExpandedCell kPatternK[] = {{1,1,1,1,0,2}, {0,1,1,0,0,6}, {1,1,1,1,0,10}, {0,1,1,0,0,14}};
constexpr ExpandedCell kPatternL[] = {{0,1,1,2,0,2}, {1,0,0,1,0,4}, {0,1,1,2,0,8}, {1,0,0,1,0,10}, {0,1,1,2,0,14}};
// clang-format on

StrumFigure pattern(std::span<const ExpandedCell> cells) {
  // Copies the constant cells, so the caller owns a figure it can change without touching the
  // table.
  return StrumFigure(cells.begin(), cells.end());
}

std::optional<StrumFigure> strummed_override(const VoicingContext& context, const GuitarGenre& genre,
                                             bool even) {
  // A genre without a built-in style has no entry to switch on, so it gets no override.
  if (!genre.builtin.has_value()) return std::nullopt;
  switch (*genre.builtin) {
    // The explicit optional gives both branches of the conditional a common type; a bare figure
    // and nullopt have none.
    case BuiltinStyle::ModernPop: return even ? std::optional(pattern(kPatternA)) : std::nullopt;
    case BuiltinStyle::PopRock: return even ? std::optional(pattern(kPatternB)) : std::nullopt;
    // Alternates two figures, so even and odd bars are both overridden.
    case BuiltinStyle::ClassicRock: return pattern(even ? std::span(kPatternC) : std::span(kPatternD));
    case BuiltinStyle::Funk: return even ? std::optional(pattern(kPatternE)) : std::nullopt;
    case BuiltinStyle::Swing: return even ? std::optional(pattern(kPatternF)) : std::nullopt;
    case BuiltinStyle::CoolJazz: return even ? std::optional(pattern(kPatternG)) : std::nullopt;
    case BuiltinStyle::House: return even ? std::optional(pattern(kPatternH)) : std::nullopt;
    case BuiltinStyle::Country: return even ? std::optional(pattern(kPatternI)) : std::nullopt;
    // Parity is ignored here and for Ska: the same figure repeats in each bar.
    case BuiltinStyle::Reggae: return pattern(kPatternJ);
    case BuiltinStyle::Ska: return pattern(kPatternK);
    // Even bars take the default figure and odd bars the table, so this style is also overridden
    // throughout.
    case BuiltinStyle::Salsa: return even ? default_figure(context) : pattern(kPatternL);
    default: return even ? std::optional(default_figure(context)) : std::nullopt;
  }
}

std::optional<StrumFigure> picked_override(const VoicingContext& context, const GuitarGenre& genre,
                                           bool even) {
  if (!even || !genre.builtin.has_value()) return std::nullopt;
  switch (*genre.builtin) {
    // These styles get no picked override even on even bars; other built-in styles fall through to
    // the default figure.
    case BuiltinStyle::Ballad:
    case BuiltinStyle::Folk:
    case BuiltinStyle::Classical:
    case BuiltinStyle::Orchestral:
    case BuiltinStyle::Ambient: return std::nullopt;
    default: return default_figure(context);
  }
}

}  // namespace

std::optional<StrumFigure> authored_pattern_override(const VoicingContext& context,
                                                     std::uint64_t bar) {
  const GuitarGenre genre = guitar_genre_of(context.style_manifest);
  // Bar 0 counts as even, so a song opens with the even-bar choice.
  const bool even = bar % 2 == 0;
  switch (context.options.playing_mode) {
    case 6: return strummed_override(context, genre, even);
    case 7: return picked_override(context, genre, even);
    default: return std::nullopt;
  }
}

}  // namespace velloran::arranger
