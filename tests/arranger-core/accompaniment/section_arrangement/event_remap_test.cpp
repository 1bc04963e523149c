/*
 * Checks how bass and drum events written on the composition's clock are moved to the performed
 * clock. Two performed segments, a chord label map and two sections are shared by the remap tests,
 * which hand over a vector, let the call edit it in place, then compare what is left. Events are
 * moved, shortened, relabelled or dropped. A last test covers stripping the keys from keyed
 * events.
 */
#include "arranger-core/accompaniment/section_arrangement/event_remap.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

// Composition bar 1 (from beat 2) is performed third, bar 2 (from beat 2)
// first; the rest of the composition is not performed.
const std::vector<PerformedClockSegment> kSegments = {
    {960, 3840, 7680},
    {4800, 7680, 0},
};
// "c9" is left out on purpose, so one case can look up a label that has no performed counterpart.
const std::map<std::string, std::string> kChordLabels = {{"c1", "p1"}, {"c2", "p2"}};
// Section ticks are on the performed clock. The first segment is performed from 7680 to 10560, so
// ending the chorus at 9000 leaves a stretch that no section covers.
const std::vector<sequencer::SongSection> kSections = {
    {.id = "verse", .label = "Verse", .start_tick = 0, .end_tick = 7680, .energy = 3},
    {.id = "chorus", .label = "Chorus", .start_tick = 7680, .end_tick = 9000, .energy = 5},
};

BassEvent bass(std::uint64_t start, std::uint64_t duration, std::optional<std::string> chord,
               std::optional<std::string> section = std::nullopt, std::uint8_t energy = 1) {
  BassEvent event;
  event.chord = std::move(chord);
  event.section = std::move(section);
  event.start = start;
  event.duration = duration;
  event.pitch = 40;
  event.velocity = 90;
  event.energy = energy;
  return event;
}

// An event moves by its segment's offset: 1000 - 960 + 7680 = 7720, which falls in the chorus. One
// running from 3000 to 5000 is cut at the segment end 3840, leaving 840 ticks. Segment starts are
// inclusive and ends exclusive, so 4800 is kept and 7680 dropped.
TEST(RemapPerformedEvents, MovesEachEventWithItsSegment) {
  struct Case {
    std::string name;
    BassEvent event;
    std::optional<BassEvent> mapped;  // none: dropped
  };
  const std::vector<Case> cases = {
      {"inside the first segment", bass(1000, 100, "c1", "old"),
       bass(7720, 100, "p1", "chorus", 5)},
      {"running past its segment's end, beyond every section", bass(3000, 2000, "c2"),
       bass(9720, 840, "p2")},
      {"starting at a segment's start", bass(4800, 960, "c1"), bass(0, 960, "p1", "verse", 3)},
      {"label the map does not hold", bass(5000, 960, "c9", "x"), bass(200, 960, std::nullopt, "verse", 3)},
      {"before the first segment", bass(500, 100, "c1"), std::nullopt},
      {"between two segments", bass(4000, 100, "c1"), std::nullopt},
      {"after the last segment", bass(7680, 100, "c1"), std::nullopt},
      {"of length 0", bass(1000, 0, "c1"), std::nullopt},
      {"whose end overflows", bass(1000, std::numeric_limits<std::uint64_t>::max(), "c1"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BassEvent> events = {c.event};
    remap_performed_events(events, kSegments, kChordLabels, kSections);
    if (!c.mapped) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    BassEvent expected = *c.mapped;
    // The table leaves energy at the helper's default of 1, but an event outside every section
    // comes back with 10.
    if (expected.section == std::nullopt) expected.energy = 10;
    EXPECT_EQ(events[0], expected);
  }
}

TEST(RemapPerformedEvents, KeepsTheOrderOfTheEventsItKeeps) {
  std::vector<DrumEvent> drums(4);
  const std::uint64_t starts[] = {1000, 500, 5000, 4000};
  for (std::size_t i = 0; i < drums.size(); ++i) {
    drums[i].start = starts[i];
    drums[i].duration = 120;
    drums[i].section_id = "old";
    // Velocity serves as a tag from 1 to 4, showing which hits survived.
    drums[i].velocity = static_cast<std::uint8_t>(i + 1);
  }
  drums[0].chord_id = "c1";
  remap_performed_events(drums, kSegments, kChordLabels, kSections);
  // Hits 1 and 3 stay in input order although their new starts, 7720 and 200, are descending: the
  // result is not sorted by time.
  ASSERT_EQ(drums.size(), 2u);
  EXPECT_EQ(drums[0].start, 7720u);
  EXPECT_EQ(drums[0].section_id, "chorus");
  EXPECT_EQ(drums[0].chord_id, std::optional<std::string>("p1"));
  EXPECT_EQ(drums[0].velocity, 1);
  EXPECT_EQ(drums[1].start, 200u);
  EXPECT_EQ(drums[1].section_id, "verse");
  EXPECT_EQ(drums[1].energy, 3);
  EXPECT_EQ(drums[1].velocity, 3);

  // A hit that lands in no performed section loses its section.
  std::vector<DrumEvent> late(1);
  late[0].start = 3800;
  late[0].section_id = "old";
  remap_performed_events(late, kSegments, kChordLabels, kSections);
  ASSERT_EQ(late.size(), 1u);
  // 3800 - 960 + 7680 = 10520, past the chorus end at 9000.
  EXPECT_EQ(late[0].start, 10520u);
  EXPECT_EQ(late[0].section_id, "");
  EXPECT_EQ(late[0].energy, 10);
}

TEST(UnwrapKeyedEvents, DropsTheKeysInOrder) {
  // Keys and start ticks both descend, so sorting by either would fail the comparison.
  std::vector<std::pair<std::string, BassEvent>> keyed = {{"b", bass(5, 1, "c1")},
                                                          {"a", bass(3, 1, "c2")}};
  EXPECT_EQ(unwrap_keyed_events(std::move(keyed)),
            (std::vector<BassEvent>{bass(5, 1, "c1"), bass(3, 1, "c2")}));
}

}  // namespace
}  // namespace velloran::arranger
