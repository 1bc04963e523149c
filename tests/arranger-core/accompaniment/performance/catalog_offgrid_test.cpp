/*
 * Checks, case by case, when a drum hit counts as an off-pulse neighbour of a reference stroke in
 * the same lane. The reference stays fixed while grid, tick, voice and pickup flag vary.
 */
#include "arranger-core/accompaniment/performance/catalog_offgrid.hpp"

#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

struct OffgridCase {
  const char* name;
  CatalogGrid grid;
  std::uint64_t tick;
  std::uint8_t voice;
  bool pickup;
  bool near;

  // Without this GoogleTest would print the raw bytes of the parameter instead of its name.
  friend void PrintTo(const OffgridCase& c, std::ostream* os) { *os << c.name; }
};

class CatalogOffgridNear : public ::testing::TestWithParam<OffgridCase> {};

// A pickup of the snare at 1200, in a bar starting at 3840 with a 960-tick pulse.
TEST_P(CatalogOffgridNear, FindsOrdinaryOffPulseStrokesOfTheLaneWithinAQuarterPulse) {
  const OffgridCase& c = GetParam();
  const CatalogHitWord word = catalog_hit_word(c.voice, 0, c.pickup, false);
  EXPECT_EQ(catalog_offgrid_near(c.grid, 3840 + 1200, 1, CatalogHitKey{c.tick, c.voice}, word), c.near);
}

// A bar start and a pulse step; a quarter of the step is 240 ticks.
constexpr CatalogGrid kBar{3840, 960};

// Reach is inclusive: 1440 lies 240 from 1200 and counts, 1441 does not. 960 is equally close but
// sits on the pulse. A zero step leaves no reach, so one tick away already fails.
INSTANTIATE_TEST_SUITE_P(
    Hits, CatalogOffgridNear,
    ::testing::Values(OffgridCase{"just beyond a quarter pulse", kBar, 3840 + 1441, 1, false, false},
                      OffgridCase{"off the pulse, within a quarter pulse", kBar, 3840 + 1320, 1, false, true},
                      OffgridCase{"exactly a quarter pulse away", kBar, 3840 + 1440, 1, false, true},
                      OffgridCase{"on the pulse", kBar, 3840 + 960, 1, false, false},
                      OffgridCase{"another lane", kBar, 3840 + 1320, 2, false, false},
                      OffgridCase{"another pickup", kBar, 3840 + 1320, 1, true, false},
                      OffgridCase{"the reference itself", kBar, 3840 + 1200, 1, false, true},
                      OffgridCase{"a zero step reaches only the reference", {3840, 0}, 3840 + 1201, 1, false,
                                  false},
                      OffgridCase{"a hit of the bar before", kBar, 3840 - 100, 1, false, false}));

}  // namespace
}  // namespace velloran::arranger
