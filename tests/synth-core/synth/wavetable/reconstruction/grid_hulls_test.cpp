/*
 * Builds small frame grids out of straight-line cells and checks that collect_grid_hulls gives one
 * value range per requested frame, covering all cells of that frame.
 */
#include <gtest/gtest.h>

#include <vector>

#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"

namespace velloran::synth {
namespace {

dsp::PeriodicCell line(double start, double slope) {
  dsp::PeriodicCell cell;
  cell.c[0] = start;
  cell.c[1] = slope;
  return cell;
}

// Frame 0 spans -0.5 .. 0.75 over two cells, frame 1 is the constant 0.1.
struct GridFixture {
  std::vector<dsp::PeriodicCell> first = {line(0.25, 0.5), line(-0.5, 0.0)};
  std::vector<dsp::PeriodicCell> second = {line(0.1, 0.0)};
  std::vector<dsp::Frame> grid = {first, second};
};

// The hull may be rounded outward but not inward: each end must reach the true value and overshoot
// it by less than 1e-12.
void expect_encloses(const ReaderEntry& hull, double lower, double upper) {
  EXPECT_LE(hull.lower, lower);
  EXPECT_GT(hull.lower, lower - 1e-12);
  EXPECT_GE(hull.upper, upper);
  EXPECT_LT(hull.upper, upper + 1e-12);
}

TEST(GridHulls, EachEntryIsTheHullOfItsFramesCells) {
  const GridFixture f;
  const LevelReaders hulls = collect_grid_hulls(2, f.grid);
  ASSERT_EQ(hulls.size(), 2u);
  expect_encloses(hulls[0], -0.5, 0.75);
  expect_encloses(hulls[1], 0.1, 0.1);
  // Fewer than the grid's frames: only the first ones.
  EXPECT_EQ(collect_grid_hulls(1, f.grid).size(), 1u);
  EXPECT_EQ(collect_grid_hulls(0, f.grid).size(), 0u);
}

TEST(GridHullsDeathTest, AnEntryPastTheGridStopsTheProgram) {
  const GridFixture f;
  // The grid has two frames, so asking for three reads index 2, one past the end.
  EXPECT_DEATH(collect_grid_hulls(3, f.grid), "frame grid index out of range");
}

}  // namespace
}  // namespace velloran::synth
