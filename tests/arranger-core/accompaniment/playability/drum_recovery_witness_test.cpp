/*
 * Pins down how the strokes of a drum part are shared between two hands (limbs 0 and 1) and two
 * feet (limbs 2 and 3). The builder takes the strokes by start, voice and index and returns one
 * limb per event in the order of the input, or an error naming the stroke that found no free limb.
 * The verifier takes such a list and tests it against the same limits, whoever made it. Both are
 * driven by tables of small parts, and a seeded random run at the end feeds what the builder
 * returns to the verifier.
 */
#include "arranger-core/accompaniment/playability/drum_recovery_witness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "accompaniment/playability/drum_kit_fixture.hpp"

namespace velloran::arranger {

// GoogleTest finds this overload by argument-dependent lookup, which does not search the unnamed
// namespace below, so it has to stand outside it. With it a failed comparison of errors prints
// their text instead of raw bytes.
inline void PrintTo(const GenerationError& e, std::ostream* os) { *os << e.display(); }

namespace {

using namespace drum_fixture;
namespace voice = drum_voice;

// The band's limits: 55 ms (110 ticks) for hands, 70 ms (140 ticks) for feet.
constexpr std::uint16_t kHand = 55;
constexpr std::uint16_t kFoot = 70;

// Folds both outcomes into one string so that a table can hold either: one digit per event on
// success, the error text otherwise. An empty part succeeds with an empty string.
std::string witness_text(const std::vector<DrumEvent>& events) {
  auto witness = check_drum_recovery_witness(kHand, kFoot, song(), events, kCeiling);
  if (!witness) return witness.error().display();
  std::string text;
  for (const std::uint8_t limb : *witness) text += static_cast<char>('0' + limb);
  return text;
}

std::string verify_text(std::uint16_t hand, const std::vector<DrumEvent>& events,
                        const std::vector<std::uint8_t>& witness) {
  auto result = verify_drum_recovery_witness(hand, kFoot, song(), events, kCeiling, witness);
  return result ? "ok" : result.error().display();
}

TEST(DrumRecoveryWitness, GivesEachStrokeAFreeLimbOfItsFamily) {
  struct Case {
    const char* name;
    std::vector<DrumEvent> events;
    std::string expected;  // one digit per event, or the error text
  };
  // The last case traced: the stroke at 1000 comes first and takes hand 0, busy until 1110; 1050
  // must use hand 1; at 1120 hand 0 is free again. Written back in input order (1050, 1000, 1120)
  // that gives "100". The number in an error text is likewise the event's index in the input.
  const std::vector<Case> cases = {
      {"empty part", {}, ""},
      {"two snares on one tick", {hit(voice::kSnare, 960), hit(voice::kSnare, 960)}, "01"},
      {"third snare on that tick",
       {hit(voice::kSnare, 960), hit(voice::kSnare, 960), hit(voice::kSnare, 960)},
       "invalid generation options: drum recovery needs more than two hands at tick 960 (event 2)"},
      // Voice order first: the kick (0) takes foot 2 before the pedal (4).
      {"pedal and kick on one tick", {hit(voice::kHiHatPedal, 960), hit(voice::kKick, 960)}, "32"},
      {"third foot",
       {hit(voice::kHiHatPedal, 960), hit(voice::kKick, 960), hit(voice::kKick, 1000)},
       "invalid generation options: drum recovery needs more than two feet at tick 1000 (event 2)"},
      {"hand recovered exactly", {hit(voice::kSnare, 1000), hit(voice::kRide, 1110)}, "00"},
      {"hand one tick short", {hit(voice::kSnare, 1000), hit(voice::kRide, 1109)}, "01"},
      {"foot recovered exactly", {hit(voice::kKick, 1000), hit(voice::kKick, 1140)}, "22"},
      // Hands and feet never share.
      {"four limbs on one tick",
       {hit(voice::kSnare, 0), hit(voice::kKick, 0), hit(voice::kCrash, 0),
        hit(voice::kHiHatPedal, 0)},
       "0213"},
      // Input order does not matter, only start, voice and index.
      {"unsorted input",
       {hit(voice::kSnare, 1050), hit(voice::kSnare, 1000), hit(voice::kSnare, 1120)},
       "100"},
  };
  for (const Case& c : cases) EXPECT_EQ(witness_text(c.events), c.expected) << c.name;
}

// The limits are inclusive at 1 and 1000 ms, and an event must have a length and end no later than
// the song. The invalid song is also too fast for the ceiling, yet its own error is the one
// reported, so the song is checked before the ceiling.
TEST(DrumRecoveryWitness, RefusesBadLimitsEventsAndSongs) {
  sequencer::Song bad_tempo = song();
  bad_tempo.tempo_bpm = 400.0f;
  const std::vector<DrumEvent> ok = {hit(voice::kSnare, 0)};
  const std::string bounded = "invalid generation options: invalid bounded drum recovery input";
  const std::string outside =
      "invalid generation options: drum recovery event is outside the actual clock";
  struct Case {
    const char* name;
    std::uint16_t hand;
    std::uint16_t foot;
    sequencer::Song song;
    std::vector<DrumEvent> events;
    float ceiling;
    std::string expected;
  };
  // For the overflow case, the largest 64-bit start plus 1 wraps to 0, which a plain comparison of
  // the end with the song length would let through.
  const std::vector<Case> cases = {
      {"hand 0", 0, kFoot, song(), ok, kCeiling, bounded},
      {"hand 1", 1, kFoot, song(), ok, kCeiling, "0"},
      {"foot 1000", kHand, 1000, song(), ok, kCeiling, "0"},
      {"foot 1001", kHand, 1001, song(), ok, kCeiling, bounded},
      {"zero duration", kHand, kFoot, song(), {hit(voice::kSnare, 0, 0)}, kCeiling, outside},
      {"ends at the song end",
       kHand,
       kFoot,
       song(),
       {hit(voice::kSnare, 4 * kBar - 5, 5)},
       kCeiling,
       "0"},
      {"ends after the song end",
       kHand,
       kFoot,
       song(),
       {hit(voice::kSnare, 4 * kBar - 5, 6)},
       kCeiling,
       outside},
      {"starts at the song end",
       kHand,
       kFoot,
       song(),
       {hit(voice::kSnare, 4 * kBar, 1)},
       kCeiling,
       outside},
      {"end overflows",
       kHand,
       kFoot,
       song(),
       {hit(voice::kSnare, std::numeric_limits<std::uint64_t>::max(), 1)},
       kCeiling,
       outside},
      {"ceiling above 320", kHand, kFoot, song(), ok, 320.5f,
       "invalid generation options: playability tempo ceiling must cover the song tempo and be at "
       "most 320 BPM"},
      {"invalid song", kHand, kFoot, bad_tempo, ok, kCeiling,
       "invalid song model: tempo 400 must be finite and in 20..=320 BPM"},
  };
  for (const Case& c : cases) {
    auto witness = check_drum_recovery_witness(c.hand, c.foot, c.song, c.events, c.ceiling);
    // On success only the number of limbs is compared: the zeros stand for the size, not for the
    // limbs chosen.
    std::string got = witness ? std::string(witness->size(), '0') : witness.error().display();
    EXPECT_EQ(got, c.expected) << c.name;
  }

  // Song errors keep their own variant.
  auto song_error = prepare_drum_recovery(kHand, kFoot, bad_tempo, ok, kCeiling);
  ASSERT_FALSE(song_error.has_value());
  EXPECT_EQ(song_error.error(),
            GenerationError::from_song(sequencer::validate_song(bad_tempo).error()));

  // One event more than the maximum. The part could not be played by two hands either, but the
  // expected text is the one for bounded input, so the count is what refuses it.
  const std::vector<DrumEvent> too_many(kMaxDrumRecoveryEvents + 1, hit(voice::kSnare, 0));
  auto crowded = prepare_drum_recovery(kHand, kFoot, song(), too_many, kCeiling);
  ASSERT_FALSE(crowded.has_value());
  EXPECT_EQ(crowded.error().display(), bounded);
}

TEST(DrumRecoveryWitness, PreparesRecoveryTicksAndStrokeOrder) {
  // The order lists indexes into the events, which stay where they are: the ride at 10 (index 2)
  // comes first, then at 500 the kick (1) before the snare (0), because its voice is lower.
  const std::vector<DrumEvent> events = {hit(voice::kSnare, 500), hit(voice::kKick, 500),
                                         hit(voice::kRide, 10)};
  auto input = prepare_drum_recovery(kHand, kFoot, song(), events, kCeiling);
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->hand_recovery_ticks, 110u);
  EXPECT_EQ(input->foot_recovery_ticks, 140u);
  EXPECT_EQ(input->order, (std::vector<std::size_t>{2, 1, 0}));
  // 55 ms at 20 BPM and 24 ticks per quarter is 0.44 ticks, at least one.
  sequencer::Song coarse = song();
  coarse.tempo_bpm = 20.0f;
  coarse.ticks_per_quarter = 24;
  coarse.length_ticks = 96;
  auto slow = prepare_drum_recovery(kHand, kFoot, coarse, {}, 20.0f);
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(slow->hand_recovery_ticks, 1u);
}

TEST(VerifyDrumRecoveryWitness, RefusesWitnessesThatBreakTheLimits) {
  // With 110 ticks for a hand, the snares at 1000 and 1100 need different hands. The kick's foot
  // is free again at 1140, so the pedal at 1200 may use either foot.
  const std::vector<DrumEvent> events = {hit(voice::kSnare, 1000), hit(voice::kKick, 1000),
                                         hit(voice::kSnare, 1100), hit(voice::kHiHatPedal, 1200)};
  const std::string family =
      "invalid generation options: drum recovery witness uses the wrong limb family";
  const std::string minimum =
      "invalid generation options: drum recovery witness violates the declared minimum";
  struct Case {
    const char* name;
    std::vector<std::uint8_t> witness;
    std::string expected;
  };
  // The verifier asks only that a list keeps the limits, not that it is the one the builder would
  // choose, so three different lists pass. Limb 4 is refused as a wrong family, and the list must
  // have exactly one byte per event.
  const std::vector<Case> cases = {
      // The pedal at 1200 is 200 ticks after the kick: enough for one foot.
      {"built witness", {0, 2, 1, 2}, "ok"},
      {"kick and pedal on two feet", {0, 2, 1, 3}, "ok"},
      {"other hands and feet", {1, 3, 0, 2}, "ok"},
      {"kick on a hand", {0, 1, 1, 3}, family},
      {"snare on a foot", {2, 2, 1, 3}, family},
      {"no such limb", {0, 2, 4, 3}, family},
      {"one hand too soon", {0, 2, 0, 3}, minimum},
      {"one byte short",
       {0, 2, 1},
       "invalid generation options: drum recovery witness coverage differs"},
      {"one byte long",
       {0, 2, 1, 3, 0},
       "invalid generation options: drum recovery witness coverage differs"},
  };
  EXPECT_EQ(check_drum_recovery_witness(kHand, kFoot, song(), events, kCeiling).value(),
            cases[0].witness);
  for (const Case& c : cases)
    EXPECT_EQ(verify_text(kHand, events, c.witness), c.expected) << c.name;
  // A limb may strike again exactly one recovery later.
  const std::vector<std::uint8_t> same_hand = {0, 0};
  const std::vector<DrumEvent> recovered = {hit(voice::kSnare, 1000), hit(voice::kRide, 1110)};
  const std::vector<DrumEvent> hurried = {hit(voice::kSnare, 1000), hit(voice::kRide, 1109)};
  EXPECT_EQ(verify_text(kHand, recovered, same_hand), "ok");
  EXPECT_EQ(verify_text(kHand, hurried, same_hand), minimum);
  // Events and witness are good here, so only the hand limit of 0 can cause the refusal: the
  // verifier checks its limits itself.
  EXPECT_EQ(verify_text(0, events, cases[0].witness),
            "invalid generation options: invalid bounded drum recovery input");
}

TEST(VerifyDrumRecoveryWitness, AcceptsEveryBuiltWitness) {
  // A fixed seed, so the round number in a failure message leads back to the same part when the
  // same binary runs again.
  std::mt19937_64 rng(0xBEA7ull);
  std::size_t built = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<DrumEvent> events;
    const std::size_t count = 1 + rng() % 24;
    for (std::size_t i = 0; i < count; ++i) {
      events.push_back(
          hit(static_cast<std::uint8_t>(rng() % 11), 40 * (rng() % 60), 1 + rng() % 100));
    }
    auto witness = check_drum_recovery_witness(kHand, kFoot, song(), events, kCeiling);
    // Crowded parts rightly have no witness. They say nothing about the verifier and are passed
    // over.
    if (!witness) continue;
    ++built;
    auto verified = verify_drum_recovery_witness(kHand, kFoot, song(), events, kCeiling, *witness);
    EXPECT_TRUE(verified.has_value()) << "round " << round << ": " << verified.error().display();
  }
  // Without this count the test would also pass if the builder refused every part and the verifier
  // never ran.
  EXPECT_GT(built, 50u);
}

}  // namespace
}  // namespace velloran::arranger
