/*
 * Checks assign_fingers against a table of hand shapes with and without permission to barre. Each
 * row holds the six string states and either the full expected fingering or nothing, when four
 * fingers cannot hold the shape. One loop runs the rows, and the expected values are put together
 * by the fingering helper.
 */
#include "fret-core/octave/fingering.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::fret {
namespace {

constexpr StringState M = StringState::muted();
constexpr StringState O = StringState::open();
constexpr StringState F(std::uint8_t fret) { return StringState::fretted(fret); }

// States are given from string 6 (index 0) to string 1 (index 5).
struct Case {
  const char* what;
  StringStates states;
  bool barre_allowed;
  // Empty means the shape cannot be fingered. That differs from a fingering with no placements and
  // zero fingers, which open and muted strings give.
  std::optional<Fingering> expected;
};

// A placement is string number, fret, finger, listed from string 6 down, so index i is string 6 -
// i. A barre is fret, lower string, higher string. Notes under a barre share finger 1 and count
// once in used: the F shape has six placements but 1 + 3 = 4 fingers.
Fingering fingering(std::vector<FingerPlacement> placements, std::uint8_t used,
                    std::optional<Barre> barre = std::nullopt) {
  return Fingering{std::move(placements), used, barre};
}

TEST(AssignFingers, FindsTheFingeringOrNone) {
  // Rows come in contrasting pairs. With a barre, finger 1 is taken and three other notes fit; a
  // fourth leaves no fingering. Without one, four separate notes fit and five do not.
  const std::vector<Case> cases = {
      {"open and muted only", {O, O, M, O, O, M}, true, fingering({}, 0)},
      {"open and muted only, no barre", {O, O, M, O, O, M}, false, fingering({}, 0)},
      {"one fretted note", {M, M, M, F(5), M, M}, true, fingering({{3, 5, 1}}, 1)},
      {"F shape with a barre",
       {F(1), F(3), F(3), F(2), F(1), F(1)},
       true,
       fingering({{6, 1, 1}, {5, 3, 3}, {4, 3, 4}, {3, 2, 2}, {2, 1, 1}, {1, 1, 1}}, 4,
                 Barre{1, 6, 1})},
      {"F shape without a barre", {F(1), F(3), F(3), F(2), F(1), F(1)}, false, std::nullopt},
      {"C shape: frets ascending, then the lower string first",
       {M, F(3), F(2), O, F(1), O},
       true,
       fingering({{5, 3, 3}, {4, 2, 2}, {2, 1, 1}}, 3)},
      {"equal frets take the lower string first",
       {M, F(2), F(2), F(2), M, M},
       false,
       fingering({{5, 2, 1}, {4, 2, 2}, {3, 2, 3}}, 3)},
      {"two notes two strings apart are no barre",
       {M, M, M, F(1), M, F(1)},
       true,
       fingering({{3, 1, 1}, {1, 1, 2}}, 2)},
      {"two notes four strings apart make a barre",
       {F(1), M, M, M, F(1), M},
       true,
       fingering({{6, 1, 1}, {2, 1, 1}}, 1, Barre{1, 6, 2})},
      {"a muted string and a higher fret inside the barre",
       {F(3), M, F(5), F(3), F(4), F(3)},
       true,
       fingering({{6, 3, 1}, {4, 5, 3}, {3, 3, 1}, {2, 4, 2}, {1, 3, 1}}, 3, Barre{3, 6, 1})},
      {"an open string splits the barre; the narrower pair stays",
       {F(1), F(1), O, F(1), F(1), F(1)},
       true,
       fingering({{6, 1, 2}, {5, 1, 3}, {3, 1, 1}, {2, 1, 1}, {1, 1, 1}}, 3, Barre{1, 3, 1})},
      {"an open string inside the only pair prevents the barre",
       {F(2), M, O, M, F(2), M},
       true,
       fingering({{6, 2, 1}, {2, 2, 2}}, 2)},
      {"three notes besides a barre",
       {F(1), F(2), F(3), F(4), M, F(1)},
       true,
       fingering({{6, 1, 1}, {5, 2, 2}, {4, 3, 3}, {3, 4, 4}, {1, 1, 1}}, 4, Barre{1, 6, 1})},
      {"four notes besides a barre", {F(1), F(2), F(3), F(4), F(5), F(1)}, true, std::nullopt},
      {"four notes without a barre",
       {M, F(1), F(2), F(3), F(4), M},
       false,
       fingering({{5, 1, 1}, {4, 2, 2}, {3, 3, 3}, {2, 4, 4}}, 4)},
      {"five notes without a barre", {M, F(1), F(2), F(3), F(4), F(5)}, false, std::nullopt},
      {"barre refused keeps four notes fingered one by one",
       {F(1), M, F(1), F(1), F(1), M},
       false,
       fingering({{6, 1, 1}, {4, 1, 2}, {3, 1, 3}, {2, 1, 4}}, 4)},
  };
  for (const auto& c : cases) {
    // A non-fatal check, so a failing row is reported by name and the rest still run.
    EXPECT_EQ(assign_fingers(c.states, c.barre_allowed), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace velloran::fret
