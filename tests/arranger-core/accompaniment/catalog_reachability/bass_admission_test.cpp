/*
 * Tests the gate that decides whether a composed bass line can be played on its instrument. The
 * instrument and the line's articulations first give a hand policy, or none for a synth. With a
 * hand, the tempo ceiling is checked, a reference line must match the written score, and the line
 * is then solved for fingerings, which may move a note by octaves or shorten it. Results carry the
 * events, the kept and repitched indices and the solution; refusals are compared by error type, by
 * text or by both.
 */
#include "arranger-core/accompaniment/catalog_reachability/bass_admission.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bass_fixtures.hpp"

namespace velloran::arranger {
namespace {

using testing::make_song;

// Chord, section and velocity are the same for every note, so a test that changes one field of a
// copy gets a line that differs in that field alone.
BassEvent note(std::uint64_t start, std::uint64_t duration, std::uint8_t pitch,
               BassRole role = BassRole::Root, bool required = true,
               BassArticulation articulation = BassArticulation::Finger) {
  BassEvent event;
  event.chord = "c1";
  event.section = "s1";
  event.start = start;
  event.duration = duration;
  event.pitch = pitch;
  event.role = role;
  event.required = required;
  event.articulation = articulation;
  event.velocity = 96;
  return event;
}

// Quarter notes on C, G, C, E in the low register.
std::vector<BassEvent> quarter_line(BassArticulation articulation = BassArticulation::Finger) {
  // Each note lasts 900 of its 960 ticks, so there is a gap of 60 in which the hand can move or
  // attack again.
  return {note(0, 900, 36, BassRole::Root, true, articulation),
          note(960, 900, 43, BassRole::Fifth, true, articulation),
          note(1920, 900, 36, BassRole::Root, true, articulation),
          note(2880, 900, 40, BassRole::Third, true, articulation)};
}

TEST(CatalogBassError, DisplaysItsTexts) {
  // A fretboard error used as a cause: the last case below wraps it, and its own text must follow
  // the colon of the outer message.
  const FretboardError unreachable{FretboardError::RequiredNoteUnreachable{3, 1440}};
  struct Case {
    CatalogBassError error;
    std::string text;
  };
  const Case cases[] = {
      {{CatalogBassError::MixedAttacks{}},
       "finger bass mixes sampled finger and pick attacks; an explicit technique-change policy "
       "is required"},
      {{CatalogBassError::ReferenceMismatch{7}},
       "maximum-tempo bass reference changes the written score at input event 7"},
      {{CatalogBassError::NoteRemoved{}},
       "active-tempo realization would remove an already selected maximum-tempo note"},
      {{CatalogBassError::Contour{2, 3, std::string(kApproachRule), 5, "not needed"}},
       "catalog bass contour 2->3 must retain an approach resolving within two semitones, "
       "proposed interval is 5; exact-register retry: not needed"},
      {{CatalogBassError::Unreachable{BassTimbreKind::Pick, BassTechnique::AlternatePick,
                                      unreachable}},
       "catalog Pick bass (AlternatePick) is not reachable: required bass event 3 at tick 1440 "
       "has no reachable fingering under this policy"},
  };
  for (const Case& c : cases) {
    // The free function and the member must give the same text, so callers may use either.
    EXPECT_EQ(fmt_bass_catalog_error(c.error), c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

TEST(BassHandPolicy, FollowsTheInstrument) {
  const auto picked = quarter_line(BassArticulation::Pick);
  const auto fingered = quarter_line();
  std::vector<BassEvent> mixed = fingered;
  mixed[2].articulation = BassArticulation::Pick;
  const auto& policy = kCatalogBassAdmissionPolicy;

  auto synth = resolve_bass_hand_policy(BassTimbreKind::Synth, mixed, policy);
  ASSERT_TRUE(synth.has_value());
  // Two layers are in play: the outer result says whether the request was refused, the inner
  // optional whether there is a hand at all. A synth succeeds with no hand, so even a line of
  // mixed attacks is fine for it.
  EXPECT_FALSE(synth->has_value());

  struct Case {
    BassTimbreKind instrument;
    const std::vector<BassEvent>* events;
    BassTechnique technique;
    std::uint8_t hand_width;
    std::uint16_t shift_ms;
  };
  // Only the Finger instrument takes its technique from the events. Pick uses the pick even on
  // finger notes, and Acoustic uses fingers even on pick notes, with a narrower hand (3 instead of
  // 4) and a slower shift of 28 ms per fret.
  const Case cases[] = {
      {BassTimbreKind::Finger, &fingered, BassTechnique::Fingerstyle, 4, 18},
      {BassTimbreKind::Finger, &picked, BassTechnique::AlternatePick, 4, 18},
      {BassTimbreKind::Pick, &fingered, BassTechnique::AlternatePick, 4, 18},
      {BassTimbreKind::Acoustic, &picked, BassTechnique::Fingerstyle, 3, 28},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_bass_hand_policy(c.instrument, *c.events, policy);
    ASSERT_TRUE(resolved.has_value()) << bass_timbre_kind_name(c.instrument);
    ASSERT_TRUE(resolved->has_value());
    EXPECT_EQ((*resolved)->technique, c.technique) << bass_timbre_kind_name(c.instrument);
    EXPECT_EQ((*resolved)->hand_width, c.hand_width);
    EXPECT_EQ((*resolved)->shift_ms_per_fret, c.shift_ms);
    EXPECT_TRUE((*resolved)->octave_substitution);
  }

  // One pick note among finger notes is enough for a refusal, because this instrument reads a
  // single technique from the whole line.
  auto refused = resolve_bass_hand_policy(BassTimbreKind::Finger, mixed, policy);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<CatalogBassError::MixedAttacks>());

  BassAdmissionPolicy wide = policy;
  // A policy the fretboard rejects comes back as Unreachable with the cause inside, so the caller
  // sees instrument and technique together with the reason.
  wide.electric.hand_width = 5;
  auto invalid = resolve_bass_hand_policy(BassTimbreKind::Pick, fingered, wide);
  ASSERT_FALSE(invalid.has_value());
  ASSERT_TRUE(invalid.error().is<CatalogBassError::Unreachable>());
  EXPECT_TRUE(std::get<CatalogBassError::Unreachable>(invalid.error().value)
                  .error.is<FretboardError::InvalidOptions>());
}

// The line breaks several rules at once: pitches 12 and 90 lie outside 28 to 55, the first note
// ends at 500 after the second begins at 400, the reference is empty and the ceiling is 900 BPM. A
// synth skips all these checks and gets its events back unchanged.
TEST(CatalogBassAdmission, SynthIsAdmittedWithoutSolving) {
  const auto song = make_song({"C"});
  // Nothing here could be fingered, nor is the ceiling admissible.
  std::vector<BassEvent> line = {note(0, 500, 12), note(400, 500, 90)};
  auto admitted =
      admit_catalog_bass(song, BassTimbreKind::Synth, line, {}, 900.0f, kCatalogBassAdmissionPolicy);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
  EXPECT_FALSE(admitted->physical);
  EXPECT_EQ(admitted->events, line);
  EXPECT_EQ(admitted->kept, (std::vector<std::size_t>{0, 1}));
  EXPECT_FALSE(admitted->policy.has_value());
}

TEST(CatalogBassAdmission, RefusesACeilingBeforeAnySolving) {
  const auto song = make_song({"C"}, {4, 4}, 120.0f);
  // An unfingerable pitch would fail the solver; the ceiling is checked first.
  std::vector<BassEvent> line = {note(0, 900, 12)};
  const std::string text =
      "catalog Finger bass (Fingerstyle) is not reachable: invalid fretboard policy: maximum "
      "planning tempo must cover the active clock and be at most 320 BPM";
  // 320.5 is just over the upper limit and 119 is below the song's own 120 BPM. NaN needs its own
  // case because each ordered comparison with it is false, so a test such as "greater than 320"
  // alone would let it through.
  for (const float ceiling : {320.5f, 119.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()}) {
    auto refused = admit_catalog_bass(song, BassTimbreKind::Finger, line, line, ceiling,
                                      kCatalogBassAdmissionPolicy);
    ASSERT_FALSE(refused.has_value()) << ceiling;
    // The exact text proves the order of the checks, since an unfingerable pitch has a different
    // message.
    EXPECT_EQ(refused.error().display(), text) << ceiling;
  }
}

TEST(CatalogBassAdmission, ReportsWhereTheReferenceLeavesTheWrittenScore) {
  const auto song = make_song({"C"});
  const auto written = quarter_line();
  struct Case {
    const char* name;
    std::vector<BassEvent> reference;
    std::size_t index;
  };
  // When one line is a prefix of the other, the reported index is the length of the shorter one: 3
  // for a reference of three notes, 4 for one of five against the four written.
  std::vector<BassEvent> short_one(written.begin(), written.end() - 1);
  std::vector<BassEvent> longer = written;
  longer.push_back(note(3500, 100, 36));
  std::vector<BassEvent> louder = written;
  louder[1].velocity = 97;
  std::vector<BassEvent> moved = written;
  moved[2].start += 1;
  std::vector<BassEvent> other_section = written;
  other_section[3].section = "s2";
  const Case cases[] = {
      {"one event short", short_one, 3}, {"one event longer", longer, 4},
      {"velocity", louder, 1},           {"start", moved, 2},
      {"section", other_section, 3},
  };
  for (const Case& c : cases) {
    auto refused = admit_catalog_bass(song, BassTimbreKind::Finger, written, c.reference, 200.0f,
                                      kCatalogBassAdmissionPolicy);
    ASSERT_FALSE(refused.has_value()) << c.name;
    EXPECT_EQ(refused.error(), (CatalogBassError{CatalogBassError::ReferenceMismatch{c.index}}))
        << c.name;
    EXPECT_EQ(refused.error().display(),
              fmt::format("maximum-tempo bass reference changes the written score at input event {}",
                          c.index));
  }

  // Durations may differ: the ceiling places its own legato.
  std::vector<BassEvent> shorter = written;
  // Taking 100 from 900 leaves 800, so only the lengths change while starts, pitches and the other
  // fields still match.
  for (BassEvent& event : shorter) event.duration -= 100;
  EXPECT_TRUE(admit_catalog_bass(song, BassTimbreKind::Finger, written, shorter, 200.0f,
                                 kCatalogBassAdmissionPolicy)
                  .has_value());
}

TEST(CatalogBassAdmission, AdmitsAPlayableLineAsWritten) {
  const auto song = make_song({"C"}, {4, 4}, 120.0f);
  const auto written = quarter_line();
  // 320 BPM is itself allowed; the ceiling test above refuses 320.5.
  auto admitted = admit_catalog_bass(song, BassTimbreKind::Finger, written, written, 320.0f,
                                     kCatalogBassAdmissionPolicy);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
  EXPECT_TRUE(admitted->physical);
  EXPECT_EQ(admitted->events, written);
  EXPECT_EQ(admitted->kept, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(admitted->repitched.empty());
  ASSERT_EQ(admitted->solution.fingerings.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Fingerings refer to events by index and come in the order of the line, one for each note
    // here.
    EXPECT_EQ(admitted->solution.fingerings[i].event_index, i);
    EXPECT_EQ(admitted->solution.fingerings[i].pitch, written[i].pitch);
  }
  EXPECT_EQ(admitted->policy->technique, BassTechnique::Fingerstyle);
}

TEST(CatalogBassAdmission, AcousticPlaysPickNotesWithFingersAndKeepsTheirArticulation) {
  const auto song = make_song({"C"});
  const auto written = quarter_line(BassArticulation::Pick);
  // A fingerstyle hand cannot play pick strokes: the conversion is what lets
  // this line through.
  auto admitted = realize_bass_line(song, BassTimbreKind::Acoustic, written,
                                    kCatalogBassAdmissionPolicy, 240.0f);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
  EXPECT_EQ(admitted->policy->technique, BassTechnique::Fingerstyle);
  // The switch to fingers serves the solving alone. The returned events still say Pick, so later
  // stages see the articulation that was written.
  EXPECT_EQ(admitted->events, written);
}

TEST(CatalogBassAdmission, MovesAnUnplayableLeapByAnOctave) {
  const auto song = make_song({"C"});
  // 28 -> 55 leaps past the hand's twelve semitones.
  const std::vector<BassEvent> written = {note(0, 900, 28), note(960, 900, 55)};
  auto admitted = admit_catalog_bass(song, BassTimbreKind::Finger, written, written, 200.0f,
                                     kCatalogBassAdmissionPolicy);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
  ASSERT_EQ(admitted->events.size(), 2u);
  EXPECT_EQ(admitted->events[0].pitch, 28);
  EXPECT_EQ(admitted->events[1].pitch % 12, 55 % 12);
  // The leap is 27 semitones. One octave down gives 43, still 15 away, so the only G that fits
  // both this limit and the range from 28 up is 31, two octaves below the written note.
  EXPECT_LE(admitted->events[1].pitch - 28, 12);
  // The index is that of the changed note in the written line; the first note keeps its pitch and
  // is not listed.
  EXPECT_EQ(admitted->repitched, (std::vector<std::size_t>{1}));
}

TEST(CatalogBassAdmission, ProvesTheLineAtTheCeilingAndAtTheSongTempo) {
  // Repeated required notes 120 ticks apart: 30 ms of attack is 29 ticks at
  // 60 BPM but 154 ticks at 320 BPM.
  const auto song = make_song({"C"}, {4, 4}, 60.0f);
  std::vector<BassEvent> written;
  // Eight notes from tick 0 to 840, all required, so the solver may not drop one to gain time.
  for (std::uint64_t at = 0; at < 960; at += 120) written.push_back(note(at, 100, 36));

  // A ceiling equal to the song tempo is accepted: it has to cover the active tempo, not exceed
  // it.
  auto at_song_tempo = admit_catalog_bass(song, BassTimbreKind::Finger, written, written, 60.0f,
                                          kCatalogBassAdmissionPolicy);
  ASSERT_TRUE(at_song_tempo.has_value()) << at_song_tempo.error().display();
  EXPECT_EQ(at_song_tempo->events.size(), written.size());

  auto at_ceiling = admit_catalog_bass(song, BassTimbreKind::Finger, written, written, 320.0f,
                                       kCatalogBassAdmissionPolicy);
  ASSERT_FALSE(at_ceiling.has_value());
  ASSERT_TRUE(at_ceiling.error().is<CatalogBassError::Unreachable>());
  EXPECT_TRUE(std::get<CatalogBassError::Unreachable>(at_ceiling.error().value)
                  .error.is<FretboardError::RequiredNoteUnreachable>());
}

// The numbers agree with a hand shift of one fret at 18 ms. At 240 BPM there are 3840 ticks a
// second, so 18 ms is 69.12 ticks, rounded up to 70; the gap has 60, so 10 must be released. At 60
// BPM the same shift takes 18 ticks and fits.
TEST(CatalogBassAdmission, PlaysAtTheSongTempoWhatTheCeilingOnlyReachesByReleasing) {
  // D#3 then G3 on the G string: the hand shifts up from fret 8 to fret 12
  // in the 60 ticks between the notes. At 240 BPM it needs the first note
  // released 10 ticks early; at the song's own 60 BPM it has time.
  const std::vector<BassEvent> written = {note(0, 420, 51), note(480, 60, 55)};
  const auto slow = make_song({"C"}, {4, 4}, 60.0f);
  auto admitted = admit_catalog_bass(slow, BassTimbreKind::Finger, written, written, 240.0f,
                                     kCatalogBassAdmissionPolicy);
  ASSERT_TRUE(admitted.has_value()) << admitted.error().display();
  // The ceiling was 240 BPM here too, yet nothing is shortened: the returned durations are those
  // for the song's own tempo.
  EXPECT_EQ(admitted->events, written);
  EXPECT_TRUE(admitted->solution.released.empty());

  const auto fast = make_song({"C"}, {4, 4}, 240.0f);
  auto at_ceiling = admit_catalog_bass(fast, BassTimbreKind::Finger, written, written, 240.0f,
                                       kCatalogBassAdmissionPolicy);
  ASSERT_TRUE(at_ceiling.has_value()) << at_ceiling.error().display();
  ASSERT_EQ(at_ceiling->events.size(), 2u);
  EXPECT_EQ(at_ceiling->events[0].duration, 410u);
  // Each pair holds the event index and the ticks cut from its end, which is why 420 became 410.
  EXPECT_EQ(at_ceiling->solution.released, (std::vector<std::pair<std::size_t, std::uint64_t>>{{0, 10}}));
}

TEST(CatalogBassAdmission, ReportsAnUnfingerablePitch) {
  const auto song = make_song({"C"});
  std::vector<BassEvent> written = quarter_line();
  // 60 is above the top of the range. Octave substitution is on in this policy and 48 would fit,
  // but a written pitch outside the range is refused before any octave is tried.
  written[1].pitch = 60;
  auto refused = admit_catalog_bass(song, BassTimbreKind::Pick, written, written, 200.0f,
                                    kCatalogBassAdmissionPolicy);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "catalog Pick bass (AlternatePick) is not reachable: bass event 1 must be a pitched "
            "note in MIDI range 28..=55");
}

}  // namespace
}  // namespace velloran::arranger
