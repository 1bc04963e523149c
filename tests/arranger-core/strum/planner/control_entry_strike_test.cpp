/*
 * Checks control_entry_recovery and build_control_entry_strike, which sounds a captured chord
 * shape as one strum at a chosen tick. The strike tests capture a small song with catalog_score,
 * hand the score, a span index and a tick to the builder, and compare the gesture and notes with
 * values worked out from that same score. Ticks count 960 to a quarter, so a 4/4 bar is 3840. The
 * last test collects inputs that come back as a GuitarError instead of a strike.
 */
#include "arranger-core/strum/planner/catalog/control_entry/strike.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/catalog/score/notes.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::catalog_score;
using test::chord;
using test::kBar;

sequencer::Song two_chords() {
  return test::song({chord("c1", "C", 0, kBar), chord("a1", "Am", kBar, kBar)}, 2 * kBar);
}

TEST(ControlEntryRecovery, GateAndFiveStepsAtTheCeiling) {
  struct Case {
    float maximum_bpm;
    std::uint8_t pulse_code;
    std::uint64_t ticks;
  };
  // Gate and sweep are milliseconds turned into ticks at the fastest tempo: 320 BPM is 5.12 ticks
  // per ms, so 20 ms gives 102.4 and 2 ms gives 10.24. Each is rounded up before the sum, 103 + 5
  // x 11 = 158. NaN counts as 320, and 400 is cut to 320 before pulse code 2 halves it to 160.
  const Case cases[] = {
      // ceil(102.4) + 5 x ceil(10.24)
      {std::numeric_limits<float>::quiet_NaN(), 0, 103 + 55},
      {320.0f, 0, 103 + 55},
      // Double time: 160 BPM, ceil(51.2) + 5 x ceil(5.12).
      {400.0f, 2, 52 + 30},
  };
  for (const Case& c : cases) {
    VoicingContext context;
    context.style_manifest.tempo.maximum_bpm = c.maximum_bpm;
    context.options.minimum_gate = 20;
    context.options.sweep_per_string = 2;
    context.pulse_code = c.pulse_code;
    EXPECT_EQ(control_entry_recovery(context, 960), c.ticks) << c.maximum_bpm;
  }
}

TEST(ControlEntryStrike, StrikesTheTemplateShapeAtTheTick) {
  const CatalogGuitarScore captured = catalog_score(two_chords());
  ASSERT_EQ(captured.harmonic_spans.size(), 2u);
  const CatalogGuitarScore before = captured;
  const HarmonicSpan& span = captured.harmonic_spans[1];
  const std::uint64_t tick = kBar + 600;

  auto strike = build_control_entry_strike(captured, 1, tick);
  ASSERT_TRUE(strike.has_value()) << strike.error().display();
  EXPECT_EQ(captured, before);

  const GuitarGesture& gesture = strike->gesture;
  EXPECT_EQ(gesture.first_onset, tick);
  EXPECT_EQ(gesture.span_index, 0u);
  EXPECT_EQ(gesture.optional_flag, 0);
  // The expected direction is that of the first gesture listed for span 1; later gestures of the
  // span may move the other way, so the loop stops there.
  std::uint8_t direction = 0;
  for (const GuitarGesture& g : captured.gestures) {
    if (g.span_index == 1) {
      direction = g.direction;
      break;
    }
  }
  EXPECT_EQ(gesture.direction, direction);

  // A full chord: every sounding string of the template once.
  std::size_t sounding = 0;
  for (const auto& pitch : span.pitches) sounding += pitch.has_value() ? 1 : 0;
  ASSERT_EQ(strike->notes.size(), sounding);
  ASSERT_EQ(gesture.note_ids.size(), sounding);
  const std::uint64_t gate = std::uint64_t{stroke_gate_percentage(captured.voicing_contexts[0].pattern_code)} *
                             captured.ticks_per_quarter / 100;
  for (const GuitarNote& note : strike->notes) {
    EXPECT_EQ(note.chord_id, span.chord_id);
    // Pitches are indexed by string and may be empty, so a note on a string the template leaves
    // silent fails here.
    EXPECT_EQ(note.pitch, span.pitches[note.string_index]);
    // Strings may start after the tick as the strum crosses them, so each release is measured from
    // the note's own onset.
    EXPECT_GE(note.onset_tick, tick);
    // A shot on the plain clock sounds its gate share of a quarter.
    EXPECT_EQ(note.release_tick, note.onset_tick + gate);
  }
}

TEST(ControlEntryStrike, StrikesInTheDirectionTheSpanFirstMoved) {
  CatalogGuitarScore captured = catalog_score(two_chords());
  auto first = std::find_if(captured.gestures.begin(), captured.gestures.end(),
                            [](const GuitarGesture& g) { return g.span_index == 1; });
  ASSERT_NE(first, captured.gestures.end());
  for (std::uint8_t direction : {0, 1}) {
    first->direction = direction;
    auto strike = build_control_entry_strike(captured, 1, kBar + 600);
    ASSERT_TRUE(strike.has_value()) << strike.error().display();
    EXPECT_EQ(strike->gesture.direction, direction);
    const std::vector<GuitarNote>& notes = strike->notes;
    // With a single note, front and back would be the same string and an up strike could not be
    // told from a down strike.
    ASSERT_GE(notes.size(), 2u);
    // Up strikes start on the highest string.
    EXPECT_EQ(notes.front().string_index > notes.back().string_index, direction == 1);
  }
}

TEST(ControlEntryStrike, AChartPulseTemplateTakesTheBeatOfItsGroup) {
  // 7/8 on the chart pulse: a quarter beat in the 2/4 group, an eighth in the 3/8 group.
  sequencer::Song seven = test::song({chord("c1", "C", 0, 3360), chord("g1", "G", 3360, 3360)}, 6720);
  seven.time_signature = {7, 8};
  const CatalogGuitarScore captured = catalog_score(seven, {}, 0);
  ASSERT_EQ(captured.guitar_schema, kGuitarSchemaChartPulse);
  const std::uint64_t percent = stroke_gate_percentage(captured.voicing_contexts.at(0).pattern_code);
  struct Case {
    std::uint64_t tick;
    std::uint64_t beat;
  };
  // A 7/8 bar is 7 x 480 = 3360 ticks, with the 2/4 group covering 0 to 1920 and the 3/8 group
  // 1920 to 3360. Tick 100 therefore falls in the first group and tick 2000 in the second.
  for (const Case c : {Case{100, 960}, Case{2000, 480}}) {
    auto strike = build_control_entry_strike(captured, 0, c.tick);
    ASSERT_TRUE(strike.has_value()) << c.tick << ": " << strike.error().display();
    const GuitarNote& first = strike->notes.at(0);
    EXPECT_EQ(first.onset_tick, c.tick);
    // The next pulse bounds the strike's gate.
    EXPECT_EQ(first.release_tick - first.onset_tick, percent * c.beat / 100) << c.tick;
  }
}

TEST(ControlEntryStrike, RefusedTemplatesTicksAndClocks) {
  const CatalogGuitarScore captured = catalog_score(two_chords());
  ASSERT_EQ(captured.harmonic_spans.size(), 2u);
  // The song now ends at 3940 while span 1 is unchanged, so tick 4040 lies inside the fingering
  // and it is the clock that refuses it.
  CatalogGuitarScore short_clock = captured;
  short_clock.song_length = kBar + 100;
  CatalogGuitarScore bad_meter = captured;
  bad_meter.denominator = 3;
  const std::string meter_text =
      sequencer::build_meter_clock({4, 3}, 960, bad_meter.song_length, bad_meter.meter_points, 0)
          .error()
          .display();
  struct Case {
    const char* name;
    const CatalogGuitarScore* score;
    std::size_t span;
    std::uint64_t tick;
    GuitarError error;
  };
  // A span includes its start tick but not its end: 3840 is refused for span 0 and 3839 for span
  // 1. With two spans the last index is 1, so 2 names none.
  const Case cases[] = {
      {"no such span", &captured, 2, kBar, GuitarError::bounded_preparation("captured control voicing index")},
      {"at the span end", &captured, 0, kBar,
       GuitarError::bounded_preparation("captured control attack outside its fingering")},
      {"before the span", &captured, 1, kBar - 1,
       GuitarError::bounded_preparation("captured control attack outside its fingering")},
      {"past the clock", &short_clock, 1, kBar + 200,
       GuitarError::assembly("range 4040..4040 is outside timeline 0..3940")},
      {"meter", &bad_meter, 1, kBar + 200, GuitarError::assembly(meter_text)},
  };
  for (const Case& c : cases) {
    auto strike = build_control_entry_strike(*c.score, c.span, c.tick);
    ASSERT_FALSE(strike.has_value()) << c.name;
    EXPECT_EQ(strike.error(), c.error) << c.name << ": " << strike.error().display();
  }
}

}  // namespace
}  // namespace velloran::arranger
