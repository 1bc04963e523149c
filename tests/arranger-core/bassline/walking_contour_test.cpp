/*
 * Checks the contour search, which moves written bass notes into a register at the lowest total
 * cost, against a second implementation that tries each possible path. path_cost holds the rules
 * and prices, best_cost runs it over the whole register, and the random test requires both sides
 * to agree on the cost or on failure. The prices here must match those of the search, so they have
 * to change together. Fixed cases cover the tie rule, empty input and malformed requests.
 */
#include "arranger-core/bassline/walking_contour.hpp"

#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

struct Line {
  std::vector<std::uint8_t> written;
  std::vector<std::uint16_t> allowed;
  std::vector<bool> approach;
};

// An approach note may take any pitch, since its step into the next note is what binds it. A mark
// on the last note has no next note, so there the allowed set applies again.
bool allows(const Line& line, std::size_t j, int pitch) {
  if (line.approach[j] && j + 1 < line.written.size()) return true;
  return (line.allowed[j] & pitch_class_mask(static_cast<std::uint8_t>(pitch % 12))) != 0;
}

// Cost of a whole path under the contour's rules; none when a rule fails.
std::optional<std::uint64_t> path_cost(const Line& line, const std::vector<int>& path) {
  std::uint64_t total = 0;
  for (std::size_t j = 0; j < path.size(); ++j) {
    if (!allows(line, j, path[j])) return std::nullopt;
    // Two points per semitone moved and 24 for changing the pitch class: 46 played as 40 costs 2 *
    // 6 + 24 = 36.
    total += 2 * std::abs(path[j] - line.written[j]) + (path[j] % 12 != line.written[j] % 12 ? 24 : 0);
    if (j == 0) continue;
    const int step = std::abs(path[j] - path[j - 1]);
    if (step > 7) return std::nullopt;
    // The mark sits on the earlier note but limits the step that leaves it, which is why j - 1 is
    // read.
    if (line.approach[j - 1] && (step < 1 || step > 2)) return std::nullopt;
    // A repeated pitch costs 5, more than a semitone at 4 and less than a whole tone at 8, so
    // standing still is discouraged but possible.
    total += 4 * step + (step == 0 ? 5 : 0);
  }
  return total;
}

// Every path through the register, by brute force.
std::optional<std::uint64_t> best_cost(const Line& line, int low, int high) {
  std::optional<std::uint64_t> best;
  std::vector<int> path(line.written.size(), low);
  while (true) {
    if (auto cost = path_cost(line, path); cost && (!best || *cost < *best)) best = cost;
    // Counts like an odometer: positions already at high go back to low and the next one moves up;
    // once all have wrapped, each path was visited. Thirteen pitches and at most four notes keep
    // this to 13 * 13 * 13 * 13 = 28561 paths.
    std::size_t j = 0;
    while (j < path.size() && path[j] == high) path[j++] = low;
    if (j == path.size()) break;
    ++path[j];
  }
  return best;
}

TEST(WalkingContour, MatchesExhaustiveSearchOnSmallLines) {
  std::mt19937 random(20240613);
  const int low = 30;
  const int high = 42;
  std::size_t solved = 0;
  std::size_t unsolvable = 0;
  for (int round = 0; round < 400; ++round) {
    Line line;
    const std::size_t n = 1 + random() % 4;
    for (std::size_t j = 0; j < n; ++j) {
      line.written.push_back(static_cast<std::uint8_t>(24 + random() % 30));
      std::uint16_t mask = 0;
      const int classes = 1 + static_cast<int>(random() % 3);
      for (int c = 0; c < classes; ++c) mask |= pitch_class_mask(static_cast<std::uint8_t>(random() % 12));
      line.allowed.push_back(mask);
      line.approach.push_back(random() % 4 == 0);
    }
    const auto expected = best_cost(line, low, high);
    auto result = walking_contour(line.written, line.allowed, line.approach, low, high);
    if (!expected) {
      // The register from 30 to 42 contains each pitch class, so a failure here comes from the
      // step limits and not from a missing class.
      ASSERT_FALSE(result.has_value()) << "round " << round;
      EXPECT_EQ(result.error(), BassError::no_bass_position());
      ++unsolvable;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << "round " << round;
    const std::vector<int> path(result->begin(), result->end());
    for (int pitch : path) {
      EXPECT_GE(pitch, low);
      EXPECT_LE(pitch, high);
    }
    // Compares costs and not pitches, because different paths may share the lowest cost; a path
    // that broke a rule would have no cost and fail too.
    EXPECT_EQ(path_cost(line, path), expected) << "round " << round;
    ++solved;
  }
  // Both outcomes occur, so both paths above were exercised.
  EXPECT_GT(solved, 100u);
  EXPECT_GT(unsolvable, 0u);
}

TEST(WalkingContour, SmallCases) {
  // One note whose own class is allowed keeps its written pitch.
  auto single = walking_contour(std::vector<std::uint8_t>{40}, std::vector<std::uint16_t>{pitch_class_mask(4)},
                                {false}, 28, 55);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(*single, (std::vector<std::uint8_t>{40}));

  // An approach may leave its allowed set but must then step by a semitone
  // or two: written C (36) as an approach into E (40) becomes 38 or 39 or 41.
  auto approach = walking_contour(std::vector<std::uint8_t>{36, 40},
                                  std::vector<std::uint16_t>{pitch_class_mask(0), pitch_class_mask(4)},
                                  {true, false}, 28, 55);
  ASSERT_TRUE(approach.has_value());
  EXPECT_EQ((*approach)[1], 40);
  const int step = std::abs(int((*approach)[1]) - int((*approach)[0]));
  EXPECT_TRUE(step == 1 || step == 2);

  // Ties go to the lower pitch: E written as 46 sits six semitones from
  // both 40 and 52.
  auto tie = walking_contour(std::vector<std::uint8_t>{46}, std::vector<std::uint16_t>{pitch_class_mask(4)},
                             {false}, 28, 55);
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(*tie, (std::vector<std::uint8_t>{40}));

  auto empty = walking_contour({}, {}, {}, 28, 55);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(WalkingContour, MalformedRequestsFindNoPosition) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> written;
    std::vector<std::uint16_t> allowed;
    std::vector<bool> approach;
    std::uint8_t low;
    std::uint8_t high;
  };
  // In these rows 57 - 20 = 37 exceeds three octaves of 36, 0x1010 sets bit 12, and the register
  // from 40 to 44 holds classes 4 to 8 and so no class 1. In the last row each note has one
  // possible pitch, and 28 to 36 is a step of 8 where 7 is the limit.
  const std::vector<Case> cases = {
      {"register wider than three octaves", {40}, {0x10}, {false}, 20, 57},
      {"low above high", {40}, {0x10}, {false}, 50, 40},
      {"high above 127", {120}, {0x10}, {false}, 100, 128},
      {"list lengths differ", {40, 41}, {0x10}, {false, false}, 28, 55},
      {"approach marks missing", {40}, {0x10}, {}, 28, 55},
      {"written pitch above 127", {128}, {0x10}, {false}, 28, 55},
      {"empty allowed set", {40}, {0}, {false}, 28, 55},
      {"class bits beyond twelve", {40}, {0x1010}, {false}, 28, 55},
      {"allowed class outside the register", {40}, {pitch_class_mask(1)}, {false}, 40, 44},
      {"leap beyond a fifth", {28, 36}, {pitch_class_mask(4), pitch_class_mask(0)}, {false, false}, 28, 36},
  };
  for (const Case& c : cases) {
    auto result = walking_contour(c.written, c.allowed, c.approach, c.low, c.high);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), BassError::no_bass_position()) << c.name;
  }
  const std::vector<std::uint8_t> too_many(kMaxWalkingContourNotes + 1, 40);
  // Masks and marks match the notes in length, which leaves the number of notes as the reason for
  // the refusal.
  const std::vector<std::uint16_t> masks(too_many.size(), pitch_class_mask(4));
  EXPECT_FALSE(walking_contour(too_many, masks, std::vector<bool>(too_many.size(), false), 28, 55).has_value());
}

}  // namespace
}  // namespace velloran::arranger
