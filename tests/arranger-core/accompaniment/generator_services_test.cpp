/*
 * Checks the small helpers that accompaniment generation relies on: touch scaling, nearest-pitch
 * choice, dropping ended notes, preservation notices, the cost of changing a bass event, clock
 * matching between plan and song, and error text. The helpers are tested independently, mostly
 * through tables of inputs and expected results. Comparisons are exact, floats included, so a
 * change in rounding or wording fails a test.
 */
#include "arranger-core/accompaniment/generator_services.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/accompaniment/generation_error.hpp"

namespace velloran::arranger {
namespace {

TEST(ScaleIntensityByTouch, FollowsTouchThenEnergyMode) {
  struct Case {
    // With no touch value the energy mode decides the scaling.
    std::optional<std::uint8_t> touch;
    std::uint8_t mode;
    float intensity;
    float expected;
  };
  // Below 128 the factor climbs from 0.14: touch 64 gives about 0.57, and 0.82 * 0.57 is about
  // 0.467. Touch 200 is 72 above neutral, so 0.82 gains 72/127 of 0.94 * 0.18 and reaches about
  // 0.916. Without touch, mode 0 takes 0.5 down to 0.29, mode 1 leaves it alone, and modes 2 and 7
  // both add 0.58 of the headroom.
  const std::vector<Case> cases = {
      // A touch of 128 is neutral whatever the mode says.
      {128, 0, 0.82f, 0.82f},
      {128, 2, 0.3f, 0.3f},
      {0, 1, 0.82f, 0.82f * 0.14f},
      {64, 1, 0.82f, 0x1.de9e1ap-2f},
      // Above 128 the touch moves toward 1: 127/127 of 0.94 of the headroom.
      {255, 1, 0.0f, 127.0f * 0.94f / 127.0f},
      {200, 1, 0.82f, 0x1.d4f40cp-1f},
      // Products in the order intensity + v' * ((1 - x) * 0.94) / 127.
      {131, 1, 0.03f, 0x1.a6343ep-5f},
      {std::nullopt, 0, 0.5f, 0.29f},
      {std::nullopt, 1, 0.5f, 0.5f},
      {std::nullopt, 2, 0.5f, 0.5f + 0.5f * 0.58f},
      {std::nullopt, 7, 0.0f, 0.58f},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ allows no tolerance, so regrouping the float products in the helper can break a
    // row even when the formula is mathematically the same. The hex literals pin exact values.
    EXPECT_EQ(scale_intensity_by_touch(c.touch, c.mode, c.intensity), c.expected)
        << "touch " << (c.touch ? int(*c.touch) : -1) << " mode " << int(c.mode) << " x "
        << c.intensity;
  }
}

TEST(NearestCandidateValue, StrictlyNearerReplacesAndTiesKeepTheEarlier) {
  using Candidates = std::array<std::optional<std::uint8_t>, 2>;
  struct Case {
    Candidates candidates;
    // Index of the first candidate to look at; 2, the array size, looks at none.
    std::size_t start;
    std::uint8_t reference;
    // The result to beat, as distance then value. It comes back unchanged when no candidate is
    // strictly nearer, so {255, 0} serves as a starting point that a close candidate replaces.
    NearestPitch best;
    NearestPitch expected;
  };
  // In the second row 39 is 3 away from 42 and is taken first, then 41 at 1 away replaces it. An
  // empty candidate is skipped, so reference 5 with only 1 present gives {4, 1}.
  const std::vector<Case> cases = {
      // Root 40 gives neighbours 39 and 41; both are one away, so the first stays.
      {{39, 41}, 1, 40, {1, 39}, {1, 39}},
      {{39, 41}, 0, 42, {255, 0}, {1, 41}},
      {{std::nullopt, 1}, 0, 5, {255, 0}, {4, 1}},
      {{std::nullopt, std::nullopt}, 0, 5, {9, 60}, {9, 60}},
      // The start position skips earlier candidates even when they are nearer.
      {{50, 60}, 1, 50, {20, 70}, {10, 60}},
      {{50, 60}, 2, 50, {20, 70}, {20, 70}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_candidate_value(c.candidates, c.start, c.reference, c.best), c.expected);
  }
}

struct HeldNote {
  std::uint64_t start;
  std::uint64_t end;
};

TEST(RetainAfterPosition, DropsNotesEndedByTheStartAndKeepsOrder) {
  const HeldNote a{0, 100}, b{0, 480}, c{10, 481}, d{20, 479};
  // The list holds pointers, so dropping a note removes only its entry, and the notes must outlive
  // the list.
  std::vector<const HeldNote*> sounding = {&b, &a, &c, &d};
  // Only the new note's start, 480, matters against the ends 100, 480, 481 and 479. A note
  // survives when its end is strictly later, which leaves c.
  retain_after_position(sounding, HeldNote{480, 960});
  // b ends exactly where the new note starts: it no longer sounds.
  EXPECT_EQ(sounding, (std::vector<const HeldNote*>{&c}));
}

TEST(BassSourcePreservationNotices, OneNoticePerSourceInAscendingOrder) {
  // The names go in unsorted, and the notices come out in alphabetical order.
  const auto notices = bass_source_preservation_notices({"verse", "chorus", "bridge"});
  const std::string tail =
      ": legacy/locked internal performance is preserved; the new maximum-tempo proof covers "
      "new notes and their immediate fixed seam attacks only.";
  EXPECT_EQ(notices, (std::vector<std::string>{"Bass source bridge" + tail,
                                               "Bass source chorus" + tail,
                                               "Bass source verse" + tail}));
  EXPECT_TRUE(bass_source_preservation_notices({}).empty());
}

BassEvent bass(std::uint8_t pitch, std::uint64_t duration, std::uint8_t velocity = 90,
               bool pitched = true) {
  BassEvent e;
  e.pitch = pitch;
  e.pitched = pitched;
  e.duration = duration;
  e.velocity = velocity;
  return e;
}

TEST(BassEventChangeCost, PricesLostNotesPitchAndShortening) {
  struct Case {
    const char* name;
    std::uint64_t total;
    BassEvent planned;
    std::optional<BassEvent> counterpart;
    std::uint64_t expected;
  };
  // A lost note costs 100000 plus 9000 at velocity 90. A kept note costs 1000 per semitone of
  // difference plus the ticks it lost, capped at 999 so that shortening stays below one semitone.
  // An unpitched counterpart counts as pitch 0, so its 33 is ignored and 40 semitones cost 40000.
  // The charge is added to the running total, which stops at the maximum instead of wrapping to a
  // small, attractive cost.
  const std::vector<Case> cases = {
      {"lost note", 5, bass(40, 480, 90), std::nullopt, 5 + 100000 + 9000},
      {"identical", 0, bass(40, 480), bass(40, 480), 0},
      {"octave down", 0, bass(52, 480), bass(40, 480), 12000},
      {"unpitched counts as 0", 0, bass(40, 480), bass(33, 480, 90, false), 40000},
      {"shortened", 7, bass(40, 480), bass(40, 100), 7 + 380},
      {"shortening capped", 0, bass(40, 4800), bass(40, 1), 999},
      {"longer counterpart is free", 0, bass(40, 100), bass(41, 480), 1000},
      {"saturates", std::numeric_limits<std::uint64_t>::max() - 1, bass(40, 480), std::nullopt,
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bass_event_change_cost(c.total, c.planned, c.counterpart), c.expected) << c.name;
  }
}

TEST(PlanMatchesContext, NeedsTheExactClock) {
  sequencer::Song song;
  song.tempo_bpm = 120.0f;
  song.time_signature = {3, 4};
  song.ticks_per_quarter = 480;
  song.length_ticks = 5760;
  Accompaniment plan;
  plan.tempo_bpm = 120.0f;
  plan.time_signature = {3, 4};
  plan.ticks_per_quarter = 480;
  plan.length_ticks = 5760;
  EXPECT_TRUE(plan_matches_context(song, plan));

  // Each edit works on a fresh copy of the plan, so a mismatch comes from that edit alone and not
  // from an earlier one.
  auto changed = [&](auto edit) {
    Accompaniment p = plan;
    edit(p);
    return plan_matches_context(song, p);
  };
  // nextafter moves the tempo by the smallest float step, so even a tiny tolerance in the
  // comparison would fail here.
  EXPECT_FALSE(changed([](Accompaniment& p) { p.tempo_bpm = std::nextafter(120.0f, 200.0f); }));
  EXPECT_FALSE(changed([](Accompaniment& p) { p.time_signature = {6, 8}; }));
  // Only the lower number differs from 3/4, so comparing beats per bar is not enough.
  EXPECT_FALSE(changed([](Accompaniment& p) { p.time_signature = {3, 8}; }));
  EXPECT_FALSE(changed([](Accompaniment& p) { p.ticks_per_quarter = 960; }));
  EXPECT_FALSE(changed([](Accompaniment& p) { p.length_ticks = 5761; }));

  // Bit-identical: a NaN tempo matches only the same NaN, and -0 is not +0.
  song.tempo_bpm = std::numeric_limits<float>::quiet_NaN();
  // Copying the song's value keeps the same NaN bits. A plain == would reject this pair and accept
  // the 0.0 and -0.0 pair below, the reverse of what is expected.
  plan.tempo_bpm = song.tempo_bpm;
  EXPECT_TRUE(plan_matches_context(song, plan));
  song.tempo_bpm = 0.0f;
  plan.tempo_bpm = -0.0f;
  EXPECT_FALSE(plan_matches_context(song, plan));
}

TEST(GenerationErrorText, EveryVariantDisplaysItsText) {
  struct Case {
    GenerationError error;
    std::string text;
  };
  // Song, chord, option and lock errors put a fixed prefix before their detail. The bass and drum
  // rows wrap another error and show its text with no outer prefix.
  const std::vector<Case> cases = {
      {GenerationError::song_model("x"), "invalid song model: x"},
      {GenerationError::invalid_chord("H7"), "invalid chord: H7"},
      {GenerationError::options("fill_level must be finite and in 0..=1"),
       "invalid generation options: fill_level must be finite and in 0..=1"},
      {GenerationError::locked_accompaniment("tempo, meter, resolution, and length must match "
                                             "the song"),
       "locked accompaniment is incompatible: tempo, meter, resolution, and length must match "
       "the song"},
      {GenerationError::bass_line(BassError::no_bass_position()), "no bass position found"},
      {GenerationError::drum(DrumGenerationError::invalid_timing()), "invalid drum timing"},
      {GenerationError::drum(DrumGenerationError::no_events()), "no drum events generated"},
      {GenerationError::drum(DrumGenerationError::invalid_input("empty section")),
       "invalid drum input: empty section"},
  };
  for (const auto& c : cases) {
    // The member and the free function must give the same text.
    EXPECT_EQ(c.error.display(), c.text);
    EXPECT_EQ(fmt_generation_error(c.error), c.text);
  }
}

TEST(GenerationErrorText, SongErrorsKeepTheirVariant) {
  const auto model = GenerationError::from_song(sequencer::SongError::model("length is 0"));
  // The variant is checked as well as the text, since callers can branch on the type.
  EXPECT_TRUE(model.is<GenerationError::SongModel>());
  EXPECT_EQ(model.display(), "invalid song model: length is 0");
  const auto chord = GenerationError::from_song(sequencer::SongError::chord("H"));
  EXPECT_TRUE(chord.is<GenerationError::InvalidChord>());
  EXPECT_EQ(chord.display(), "invalid chord: H");
}

}  // namespace
}  // namespace velloran::arranger
