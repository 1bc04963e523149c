// Part instruments: the drive and soft clip (against mpmath), the MIDI
// channels of every kind, what a built instrument plays, the build's
// refusals, and the audio-thread operations without allocation or lock.

#include "player-core/stream/voice/part_instrument.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "player-core/library/packed/packed_library.hpp"
#include "player-core/stream/voice/instrument_set.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/native_call_counter.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::player {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string kind_name(InstrumentKind kind) { return std::string(instrument_kind_name(kind)); }

// On a failed build the failure is recorded and an unbuilt instrument returned, which renders
// silence, so the calling test runs on without reading an empty result.
PartInstrument built(InstrumentKind kind, std::uint32_t rate = 48000, const Sound& sound = {}) {
  auto instrument = build_part_instrument(kind, rate, sound);
  if (!instrument) {
    ADD_FAILURE() << instrument.error();
    return {};
  }
  return std::move(*instrument);
}

// The release noise and its program keep their ScoreNote defaults; tests that need them set them
// afterwards.
ScoreNote note_of(std::uint8_t key, std::uint8_t velocity, std::uint8_t string = 0, std::uint8_t variation = 0) {
  ScoreNote note;
  note.key = key;
  note.velocity = velocity;
  note.string = string;
  note.variation = variation;
  return note;
}

// finite is tracked apart from peak because a NaN sample never compares greater and would pass
// through std::max unseen.
struct Rendered {
  float peak = 0.0f;
  bool finite = true;
};

// Renders whole blocks of 512, so the count is rounded up: 64 frames become 512, and 48000 become
// 94 blocks or 48128 frames.
Rendered render_frames(PartInstrument& instrument, std::size_t frames) {
  std::vector<float> left(512), right(512);
  Rendered out;
  for (std::size_t done = 0; done < frames; done += 512) {
    // A keys part shapes whatever the slices already hold, so without clearing them the previous
    // block would be driven and clipped again.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    render_part_instrument(instrument, left, right);
    for (std::size_t i = 0; i < 512; ++i) {
      out.finite = out.finite && std::isfinite(left[i]) && std::isfinite(right[i]);
      out.peak = std::max({out.peak, std::fabs(left[i]), std::fabs(right[i])});
    }
  }
  return out;
}

// ---- drive and soft clip ----

struct ClipCase {
  std::string name;
  InstrumentKind kind;
  float input;
  float expected;
  // Zero asks for the exact float.
  float tolerance;
};

class SoftClipOfAPart : public ::testing::TestWithParam<ClipCase> {};

TEST_P(SoftClipOfAPart, ShapesOneSample) {
  const ClipCase& c = GetParam();
  const float out = soft_clip_sample(c.input, part_drive(c.kind, false));
  if (c.tolerance == 0.0f) {
    EXPECT_EQ(out, c.expected);
  } else {
    EXPECT_NEAR(out, c.expected, c.tolerance);
  }
}

// Guitar: 0.5 × 1.8 = 0.9 lies above the knee at 0.82, giving 0.82 + 0.16·tanh(0.5) ≈ 0.8939.
// Keys: 0.5 × 1.48 = 0.74 stays below it and is only multiplied. −1e30 × 6 is still a finite float
// and ends at the ceiling, but 3e38 × 6.5 exceeds the largest float and gives 0, as NaN and
// infinity do.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoftClipOfAPart,
    ::testing::Values(ClipCase{"GuitarHalfIsAboveTheKnee", InstrumentKind::Guitar, 0.5f, 0.8939f, 5e-5f},
                      ClipCase{"GuitarNegativeHalfMirrors", InstrumentKind::Guitar, -0.5f, -0.8939f, 5e-5f},
                      ClipCase{"BassFullScaleReachesTheCeiling", InstrumentKind::Bass, 1.0f, 0.98f, 1e-7f},
                      ClipCase{"DrumsHugeStaysBelowTheCeiling", InstrumentKind::Drums, -1e30f, -0.98f, 1e-7f},
                      ClipCase{"KeysBelowTheKneeIsOnlyDriven", InstrumentKind::Keys, 0.5f, 0.5f * 1.48f, 0.0f},
                      ClipCase{"NaNBecomesZero", InstrumentKind::Bass, kNaN, 0.0f, 0.0f},
                      ClipCase{"InfinityBecomesZero", InstrumentKind::Guitar, kInf, 0.0f, 0.0f},
                      ClipCase{"OverflowOfTheDriveBecomesZero", InstrumentKind::Bass, 3e38f, 0.0f, 0.0f}),
    [](const auto& info) { return info.param.name; });

TEST(PartDrive, ByKindAndLayer) {
  EXPECT_EQ(part_drive(InstrumentKind::Keys, false), 1.48f);
  EXPECT_EQ(part_drive(InstrumentKind::Keys, true), 1.0f);
  EXPECT_EQ(part_drive(InstrumentKind::Bass, false), 6.5f);
  EXPECT_EQ(part_drive(InstrumentKind::Drums, false), 6.0f);
  EXPECT_EQ(part_drive(InstrumentKind::Guitar, false), 1.8f);
}

// The law y = x·d, then 0.82 + 0.16·tanh((|y| − 0.82)/0.16) above the knee,
// evaluated by mpmath on a sweep through the knee for every drive.
TEST(PartSoftClip, MatchesMpmathOnASweep) {
  std::vector<std::pair<float, float>> cases;
  // These are the five values part_drive returns in the test above. 81 inputs from −1.5 to 1.5 for
  // each make 405 cases, and even at drive 1 the sweep passes the knee, between 0.7875 and 0.825.
  for (const float drive : {1.0f, 1.48f, 1.8f, 6.0f, 6.5f}) {
    for (int i = -40; i <= 40; ++i) cases.push_back({static_cast<float>(i) * 0.0375f, drive});
  }
  std::string input;
  // Nine significant digits identify a float uniquely, so the script works on the very inputs that
  // soft_clip_sample gets.
  for (const auto& [x, d] : cases) input += fmt::format("{:.9g} {:.9g}\n", x, d);
  const std::string script =
      "import sys, mpmath\n"
      "mpmath.mp.dps = 30\n"
      "for line in sys.stdin:\n"
      "    x, d = (mpmath.mpf(float(v)) for v in line.split())\n"
      "    y = mpmath.mpf(float(mpmath.mpf(x) * d))\n"  // the product as the part forms it, in f64
      "    m = abs(y)\n"
      "    r = y if m <= mpmath.mpf('0.82') else mpmath.sign(y) * (mpmath.mpf('0.82') + mpmath.mpf('0.16') * mpmath.tanh((m - mpmath.mpf('0.82')) / mpmath.mpf('0.16')))\n"
      "    print(mpmath.nstr(r, 17))\n";
  // The pairs go in on standard input and one result per line comes back. This needs
  // /usr/bin/python3 with mpmath installed; without it the test fails rather than being skipped.
  const test::ProgramRun run =
      test::run_program(fmt::format("/usr/bin/python3 -c {}", test::shell_quote(script)), input);
  ASSERT_TRUE(run.succeeded()) << run.output;
  const std::vector<double> expected = test::parse_numbers(run.output);
  // Fatal, because the loop below indexes expected by case number.
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_NEAR(soft_clip_sample(cases[i].first, cases[i].second), expected[i], 4e-7)
        << cases[i].first << " at drive " << cases[i].second;
  }
}

// With no note sounding the piano adds nothing, so a keys render shapes
// exactly what the slices held.
TEST(PartRender, ShapesTheSlicesAndZeroFillsTheLongerTail) {
  PartInstrument keys = built(InstrumentKind::Keys);
  // The sides differ in length on purpose: the four frames they share are shaped, and the last two
  // on the left have no partner and must be zeroed, not left at 0.9.
  std::vector<float> left{0.5f, kNaN, -1.0f, 0.25f, 0.9f, 0.9f};
  std::vector<float> right{0.1f, 0.2f, -kInf, 0.3f};
  render_part_instrument(keys, left, right);
  EXPECT_EQ(left[0], 0.5f * 1.48f);
  EXPECT_EQ(left[1], 0.0f);
  // −1 × 1.48 is above the knee in size: 0.82 + 0.16·tanh(4.125) ≈ 0.9799, with the sign kept. The
  // infinity in the same frame on the right zeroes that side alone.
  EXPECT_NEAR(left[2], -(0.82f + 0.16f * std::tanh((1.48f - 0.82f) / 0.16f)), 1e-6f);
  EXPECT_EQ(right[2], 0.0f);
  EXPECT_EQ(right[3], 0.3f * 1.48f);
  EXPECT_EQ(left[4], 0.0f);
  EXPECT_EQ(left[5], 0.0f);
}

TEST(PartRender, AnInstrumentNotYetBuiltIsSilent) {
  PartInstrument unbuilt;
  // The slices start at ±0.3 so that a render that merely returned early would show. The note and
  // the stop must be harmless on an instrument without a voice.
  std::vector<float> left(64, 0.3f), right(64, -0.3f);
  render_part_instrument(unbuilt, left, right);
  play_part_note(unbuilt, note_of(60, 100), true);
  stop_part_notes(unbuilt, true);
  for (std::size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(left[i], 0.0f);
    EXPECT_EQ(right[i], 0.0f);
  }
}

// ---- channels ----

TEST(PartChannels, ByKindAndString) {
  // Only the guitar's channel depends on the string here, as string + 1. For string 255 that is
  // 256, which cut to eight bits would be channel 0; the result has to be 16 or more, outside the
  // MIDI channels.
  EXPECT_EQ(part_midi_channel(InstrumentKind::Keys, 3), 7u);
  EXPECT_EQ(part_midi_channel(InstrumentKind::Bass, 3), 0u);
  EXPECT_EQ(part_midi_channel(InstrumentKind::Drums, 42), 9u);
  EXPECT_EQ(part_midi_channel(InstrumentKind::Guitar, 0), 1u);
  EXPECT_EQ(part_midi_channel(InstrumentKind::Guitar, 5), 6u);
  EXPECT_GE(part_midi_channel(InstrumentKind::Guitar, 255), 16u) << "no wrap to channel 0";
  // The noise channels run on from 6 but step over 9, the channel of the drums. Channel 6 is
  // shared: it carries the notes of string 5 and the noise of string 0.
  const unsigned noise[6] = {6, 7, 8, 10, 11, 12};
  for (std::uint8_t s = 0; s < 6; ++s) EXPECT_EQ(release_noise_channel(s), noise[s]);
  EXPECT_GE(release_noise_channel(6), 16u);
}

// std::get throws when the voice is a piano, a kit or not built, so this is for bass and guitar
// parts only.
synth::SoundFontSynth& soundfont_of(PartInstrument& instrument) {
  return std::get<SoundFontVoice>(instrument.voice).synthesizer;
}

TEST(GuitarPart, AStringPlaysOnItsChannelWithTheNotesProgram) {
  PartInstrument guitar = built(InstrumentKind::Guitar);
  ASSERT_EQ(guitar.voice_kind(), PartVoiceKind::SoundFont);
  // String 2 plays on channel 3, and the variation 7 becomes that channel's program. Channel 1,
  // which belongs to string 0, must keep program 0.
  play_part_note(guitar, note_of(52, 90, 2, 7), true);
  EXPECT_EQ(synth::soundfont_channel_program(soundfont_of(guitar), 3), 7);
  EXPECT_EQ(synth::soundfont_channel_program(soundfont_of(guitar), 1), 0);
  EXPECT_GT(render_frames(guitar, 2048).peak, 1e-3f);
}

struct NoiseCase {
  std::string name;
  std::uint8_t string;
  bool flag;
  std::uint8_t noise_channel;  // where the noise's program shows
  bool noise_expected;
};
class GuitarReleaseNoise : public ::testing::TestWithParam<NoiseCase> {};

// The voices are counted just before the note-off and again one block after it. The note's own
// release cannot add voices, so a higher count comes from the noise, and program 5 on the noise
// channel shows where it was played.
TEST_P(GuitarReleaseNoise, PlaysOnTheStringsNoiseChannel) {
  const NoiseCase& c = GetParam();
  PartInstrument guitar = built(InstrumentKind::Guitar);
  ScoreNote note = note_of(55, 100, c.string, 1);
  note.release_noise = c.flag ? 1 : 0;
  note.release_program = 5;
  play_part_note(guitar, note, true);
  render_frames(guitar, 512);
  const std::size_t before = synth::soundfont_active_voice_count(soundfont_of(guitar));
  play_part_note(guitar, note, false);
  // Rounded up to one block of 512 frames, which is short enough for the noise to be sounding
  // still.
  render_frames(guitar, 64);
  EXPECT_EQ(synth::soundfont_channel_program(soundfont_of(guitar), c.noise_channel),
            c.noise_expected ? 5 : 0);
  // The released note still rings; the noise adds voices of its own.
  const std::size_t after = synth::soundfont_active_voice_count(soundfont_of(guitar));
  if (c.noise_expected) {
    EXPECT_GT(after, before);
  } else {
    EXPECT_LE(after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GuitarReleaseNoise,
                         ::testing::Values(NoiseCase{"String3OnChannel10", 3, true, 10, true},
                                           NoiseCase{"String0OnChannel6", 0, true, 6, true},
                                           NoiseCase{"String5OnChannel12", 5, true, 12, true},
                                           NoiseCase{"NoFlagNoNoise", 3, false, 10, false}),
                         [](const auto& info) { return info.param.name; });

// ---- what each kind plays ----

struct KindCase {
  std::string name;
  InstrumentKind kind;
  PartVoiceKind voice;
  ScoreNote note;
};
class EveryKind : public ::testing::TestWithParam<KindCase> {};

// The silent render comes first, so the later peak can only come from the note. The upper bound
// 0.98 is the soft clip's ceiling and holds for any kind, however loud its voice.
TEST_P(EveryKind, PlaysAFiniteAudibleNoteWithinTheCeiling) {
  const KindCase& c = GetParam();
  PartInstrument instrument = built(c.kind);
  EXPECT_EQ(instrument.voice_kind(), c.voice);
  EXPECT_EQ(render_frames(instrument, 2048).peak, 0.0f) << "silent before any note";
  play_part_note(instrument, c.note, true);
  const Rendered sounding = render_frames(instrument, 9600);
  EXPECT_TRUE(sounding.finite);
  EXPECT_GT(sounding.peak, 1e-3f);
  EXPECT_LE(sounding.peak, 0.98f);
}

TEST_P(EveryKind, AnImmediateStopSilencesIt) {
  const KindCase& c = GetParam();
  PartInstrument instrument = built(c.kind);
  play_part_note(instrument, c.note, true);
  // The pedal is down when the stop comes, so the stop has to silence notes that sustain would
  // otherwise hold.
  set_part_sustain(instrument, true);
  render_frames(instrument, 4096);
  stop_part_notes(instrument, true);
  render_frames(instrument, 2048);  // the piano's fast fade
  // Exactly zero is expected, not merely quiet, once the fade has been given its 2048 frames.
  EXPECT_EQ(render_frames(instrument, 2048).peak, 0.0f);
}

TEST_P(EveryKind, AReleasedNoteDiesAway) {
  const KindCase& c = GetParam();
  PartInstrument instrument = built(c.kind);
  play_part_note(instrument, c.note, true);
  render_frames(instrument, 4096);
  play_part_note(instrument, c.note, false);
  // A stop that is not immediate lets the notes fade in their own time, hence four seconds of
  // rendering and a small limit instead of zero.
  stop_part_notes(instrument, false);
  render_frames(instrument, 48000 * 4);
  EXPECT_LT(render_frames(instrument, 4096).peak, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryKind,
    ::testing::Values(KindCase{"Keys", InstrumentKind::Keys, PartVoiceKind::Piano, note_of(60, 100)},
                      KindCase{"Bass", InstrumentKind::Bass, PartVoiceKind::SoundFont, note_of(40, 100, 1, 1)},
                      KindCase{"Drums", InstrumentKind::Drums, PartVoiceKind::Kit, note_of(38, 110, 38, 2)},
                      KindCase{"Guitar", InstrumentKind::Guitar, PartVoiceKind::SoundFont, note_of(64, 100, 4, 3)}),
    [](const auto& info) { return info.param.name; });

// A recorded part's output is its synthesiser's, driven and clipped: the
// same bank played bare gives the reference sample by sample.
struct BareCase {
  std::string name;
  InstrumentKind kind;
  PackedBankKind bank;
  // Handed to the bare synthesiser when it is made. Together with the bank and the channel it has
  // to mirror the part's own setup, since the outputs are compared for equality.
  std::int32_t voices;
  std::uint8_t channel;
  ScoreNote note;
};
class RecordedPartOutput : public ::testing::TestWithParam<BareCase> {};

// Both synthesisers start the same note at frame 0 and render in the same blocks of 512, so each
// sample must match exactly after the drive and clip. For the snare this also shows that gains of
// 1 and the kit's other, silent channels leave the sum unchanged.
TEST_P(RecordedPartOutput, IsTheBareSynthesiserDrivenAndClipped) {
  const BareCase& c = GetParam();
  PartInstrument part = built(c.kind);
  auto bank = packed_bank(c.bank);
  ASSERT_TRUE(bank.has_value()) << bank.error();
  auto bare = synth::new_soundfont_synthesizer(*bank, 48000, c.voices);
  ASSERT_TRUE(bare.has_value());
  play_part_note(part, c.note, true);
  synth::start_soundfont_note(*bare, c.channel, c.note.variation, c.note.key, c.note.velocity);
  std::vector<float> left(512), right(512), bare_left(512), bare_right(512);
  float peak = 0.0f;
  for (int block = 0; block < 12; ++block) {
    // The slices are not cleared between blocks: a recorded part writes over them, where a keys
    // part would shape the old samples.
    render_part_instrument(part, left, right);
    synth::render_soundfont_synthesizer(*bare, bare_left, bare_right);
    const float drive = part_drive(c.kind, false);
    for (std::size_t i = 0; i < 512; ++i) {
      ASSERT_EQ(left[i], soft_clip_sample(bare_left[i], drive)) << block << " " << i;
      ASSERT_EQ(right[i], soft_clip_sample(bare_right[i], drive)) << block << " " << i;
      // Measured on the bare output, so that two silent renders, which are also equal, cannot
      // pass.
      peak = std::max(peak, std::fabs(bare_left[i]));
    }
  }
  EXPECT_GT(peak, 1e-3f) << "the note sounds";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RecordedPartOutput,
    ::testing::Values(BareCase{"Bass", InstrumentKind::Bass, PackedBankKind::Bass, 12, 0, note_of(33, 127, 0, 2)},
                      BareCase{"Guitar", InstrumentKind::Guitar, PackedBankKind::Guitar, 48, 4,
                               note_of(57, 127, 3, 4)},
                      BareCase{"DrumSnare", InstrumentKind::Drums, PackedBankKind::Drums, 16, 9,
                               note_of(38, 127, 38, 1)}),
    [](const auto& info) { return info.param.name; });

// The note-off of a recorded note ends it; a held twin still sounds.
TEST(RecordedPart, ANoteOffReleasesOnlyItsKeyAndChannel) {
  PartInstrument released = built(InstrumentKind::Bass);
  PartInstrument held = built(InstrumentKind::Bass);
  const ScoreNote note = note_of(40, 110, 1, 0);
  // The two basses get the same history up to here; from now on they differ only in the key of the
  // note-off, so that alone explains the difference in voices one second later.
  for (PartInstrument* bass : {&released, &held}) {
    play_part_note(*bass, note, true);
    render_frames(*bass, 2048);
  }
  ScoreNote other_key = note;
  other_key.key = 41;
  play_part_note(held, other_key, false);  // nothing of key 40 ends
  play_part_note(released, note, false);
  render_frames(released, 48000);
  render_frames(held, 48000);
  EXPECT_EQ(synth::soundfont_active_voice_count(soundfont_of(released)), 0u);
  EXPECT_GT(synth::soundfont_active_voice_count(soundfont_of(held)), 0u);
}

// A piano key released under the pedal rings until the pedal lifts.
TEST(KeysPart, ThePedalHoldsAReleasedKey) {
  PartInstrument held = built(InstrumentKind::Keys);
  PartInstrument free = built(InstrumentKind::Keys);
  for (PartInstrument* keys : {&held, &free}) {
    play_part_note(*keys, note_of(72, 100), true);
    render_frames(*keys, 2048);
  }
  // The pedal has to go down before the key is released. The other way round, the damping would
  // already have begun and the two pianos would sound alike.
  set_part_sustain(held, true);
  play_part_note(held, note_of(72, 0), false);
  play_part_note(free, note_of(72, 0), false);
  render_frames(held, 48000);
  render_frames(free, 48000);
  const float held_peak = render_frames(held, 4096).peak;
  // Compared with a piano released without the pedal rather than with a fixed level, as a piano
  // note decays by itself even while held.
  EXPECT_GT(held_peak, 10.0f * render_frames(free, 4096).peak);
  // Lifting the pedal must release the key whose note-off came earlier; no second note-off is
  // sent.
  set_part_sustain(held, false);
  render_frames(held, 48000);
  EXPECT_LT(render_frames(held, 4096).peak, 0.1f * held_peak);
}

// ---- the build ----

struct BuildCase {
  std::string name;
  InstrumentKind kind;
  std::uint32_t rate;
  Sound sound;
  bool accepted;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the bytes of the struct.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

// The rest of the sound stays at its defaults, so a refusal can only come from this one kit
// channel or from the clock.
Sound kit_with(std::size_t channel, Channel value) {
  Sound sound;
  sound.kit.channels[channel] = value;
  return sound;
}
Sound factory(std::string id) {
  Sound sound;
  sound.patch = InstrumentProgramRef::factory(std::move(id));
  sound.bypass = true;  // plays without its program: no companion program needed
  return sound;
}

class PartBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(PartBuild, RefusesAnUnsupportedClockOrSound) {
  const BuildCase& c = GetParam();
  auto instrument = build_part_instrument(c.kind, c.rate, c.sound);
  if (c.accepted) {
    ASSERT_TRUE(instrument.has_value()) << instrument.error();
    EXPECT_EQ(instrument->sample_rate, c.rate);
    EXPECT_EQ(instrument->kind, c.kind);
  } else {
    ASSERT_FALSE(instrument.has_value());
    // A sound that the kind cannot take is refused with this same text, so the message does not
    // tell which of the two checks failed.
    EXPECT_EQ(instrument.error(), "Unsupported audio clock");
  }
}

// Clocks from 16000 to 192000 Hz pass, both ends included, and 15999 and 192001 fail. A kit
// channel changed by just 1 dB is refused for keys; drums take 12 dB but not 13. A factory patch
// is refused for drums although it is bypassed, while the guitar accepts the same sound.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartBuild,
    ::testing::Values(BuildCase{"Keys20000", InstrumentKind::Keys, 20000, {}, true},
                      BuildCase{"Keys15999", InstrumentKind::Keys, 15999, {}, false},
                      BuildCase{"Bass16000", InstrumentKind::Bass, 16000, {}, true},
                      BuildCase{"Guitar96000", InstrumentKind::Guitar, 96000, {}, true},
                      BuildCase{"Keys192000", InstrumentKind::Keys, 192000, {}, true},
                      BuildCase{"Drums192001", InstrumentKind::Drums, 192001, {}, false},
                      BuildCase{"GuitarZero", InstrumentKind::Guitar, 0, {}, false},
                      BuildCase{"KeysWithAKitLevel", InstrumentKind::Keys, 48000, kit_with(2, {1, 0, false, false}),
                                false},
                      BuildCase{"DrumsAt12dB", InstrumentKind::Drums, 48000, kit_with(0, {12, -100, true, true}),
                                true},
                      BuildCase{"DrumsAt13dB", InstrumentKind::Drums, 48000, kit_with(0, {13, 0, false, false}),
                                false},
                      BuildCase{"DrumsWithAFactoryPatch", InstrumentKind::Drums, 48000, factory("Init"), false},
                      BuildCase{"GuitarBypassedFactoryPatch", InstrumentKind::Guitar, 48000, factory("Init"), true}),
    [](const auto& info) { return info.param.name; });

// The SoundFont library plays at most 96000 Hz: above it a recorded part
// fails with the library's own message rather than the clock refusal.
TEST(PartBuild, ARecordedPartAbove96000HzGivesTheLibrarysMessage) {
  // 192000 passes the clock check, as the keys row above shows, so these three kinds get as far as
  // creating a synthesiser. Keys are left out because their voice is a piano that does not use the
  // library.
  for (const InstrumentKind kind : {InstrumentKind::Bass, InstrumentKind::Drums, InstrumentKind::Guitar}) {
    auto instrument = build_part_instrument(kind, 192000, {});
    ASSERT_FALSE(instrument.has_value()) << kind_name(kind);
    EXPECT_EQ(instrument.error(), "invalid input: requested set value for 'synth.sample-rate' out of range");
  }
}

TEST(InstrumentSetBuild, GivesTwoIndependentInstrumentsAndEmptyAuditions) {
  auto set = build_instrument_set(InstrumentKind::Bass, 44100, {});
  ASSERT_TRUE(set.has_value()) << set.error();
  EXPECT_EQ(set->audition_counter, 0u);
  EXPECT_EQ(set->audition_remaining, 0u);
  for (const AuditionSlot& slot : set->audition_slots) {
    EXPECT_TRUE(slot.empty());
    EXPECT_EQ(slot.remaining, 0u);
  }
  EXPECT_EQ(set->part.sample_rate, 44100u);
  EXPECT_EQ(set->audition.kind, InstrumentKind::Bass);
  // A note on the part does not sound on the audition.
  play_part_note(set->part, note_of(40, 100, 0, 0), true);
  // The part is rendered first to prove that the note sounds; only then does silence from the
  // audition show that the two share no voice.
  EXPECT_GT(render_frames(set->part, 2048).peak, 1e-3f);
  EXPECT_EQ(render_frames(set->audition, 2048).peak, 0.0f);
  // The set passes on the refusal of the part build unchanged.
  EXPECT_EQ(build_instrument_set(InstrumentKind::Bass, 15999, {}).error(), "Unsupported audio clock");
}

// ---- the audio thread ----

class RealTimeKind : public ::testing::TestWithParam<InstrumentKind> {};

TEST_P(RealTimeKind, NotesSustainRenderAndStopAllocateAndLockNothing) {
  PartInstrument instrument = built(GetParam());
  // Everything that allocates, the buffers and the instrument included, is made before the
  // counting scopes open, so that only the audio operations are counted.
  std::vector<float> left(512), right(512), longer(700);
  KitMix quieter;
  quieter.channels[1].db = -12;
  quieter.channels[4].mute = true;
  test::AllocationScope news;
  test::NativeCallScope native;
  // Keys run from 36 to 75 and velocities from 40 to 79, over strings 0 to 5 and three programs.
  // Only every third note is released, so sounding notes pile up and the voices come under
  // pressure, while the pedal changes in between.
  for (int i = 0; i < 40; ++i) {
    ScoreNote note = note_of(static_cast<std::uint8_t>(36 + i), static_cast<std::uint8_t>(40 + i),
                             static_cast<std::uint8_t>(i % 6), static_cast<std::uint8_t>(i % 3));
    note.release_noise = 1;
    note.release_program = static_cast<std::uint8_t>(3 + i % 4);
    play_part_note(instrument, note, true);
    render_part_instrument(instrument, left, right);
    if (i % 3 == 0) play_part_note(instrument, note, false);
    set_part_sustain(instrument, i % 5 == 0);
  }
  // Called for every kind, though only drums have kit gains to move. For drums the next render
  // then runs through a whole ramp, 240 frames at 48000 Hz.
  retarget_kit_channel_gains(instrument, quieter);
  // 700 frames against 512 takes the path that zero-fills the longer side; the last render does
  // the same with the sides swapped.
  render_part_instrument(instrument, longer, right);
  stop_part_notes(instrument, false);
  render_part_instrument(instrument, left, right);
  stop_part_notes(instrument, true);
  render_part_instrument(instrument, left, longer);
  // Read only after the last render, so the zeros cover both kinds of stop as well.
  EXPECT_EQ(news.allocations(), 0u);
  EXPECT_EQ(native.allocations(), 0u);
  EXPECT_EQ(native.locks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RealTimeKind,
                         ::testing::Values(InstrumentKind::Keys, InstrumentKind::Bass, InstrumentKind::Drums,
                                           InstrumentKind::Guitar),
                         [](const auto& info) { return kind_name(info.param); });

}  // namespace
}  // namespace velloran::player
