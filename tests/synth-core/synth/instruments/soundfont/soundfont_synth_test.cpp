// The SoundFont synthesiser over the installed General MIDI bank: settings
// the library refuses, the overwrite-and-zero render, dropped note events,
// the two stops and the library's block granularity.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "support/soundfont_banks.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_synth.hpp"

namespace velloran::synth {
namespace {

// Plays notes through synthesisers built over one installed bank, which is loaded on first use and
// then shared by the tests through its handle. The fixture stops a test early when that bank is
// absent, and make_synth gives each test fresh synthesisers, so no notes or programs carry over.
// Most tests start notes, render some frames and then judge the samples, the active voice count or
// the channel program. Several play the same note on a second synthesiser and use its output as
// the expected result.
SoundFontBankHandle installed_bank() {
  static const SoundFontBankHandle bank = [] {
    auto loaded = load_soundfont_bank(test::read_installed_bank());
    return loaded ? *loaded : SoundFontBankHandle{};
  }();
  return bank;
}

// Failure to build is recorded but not fatal, because a function that returns a value cannot use
// ASSERT; the caller then gets a default-constructed synthesiser.
SoundFontSynth make_synth(std::int32_t polyphony = 24) {
  auto synth = new_soundfont_synthesizer(installed_bank(), 48000, polyphony);
  if (!synth) ADD_FAILURE() << synth.error().display();
  return synth ? std::move(*synth) : SoundFontSynth{};
}

// Returns the vector's size when every sample is zero, which is what all_zero relies on; an empty
// vector therefore counts as all zero.
std::size_t first_nonzero(const std::vector<float>& v) {
  return static_cast<std::size_t>(std::find_if(v.begin(), v.end(), [](float x) { return x != 0.0f; }) - v.begin());
}

bool all_zero(const std::vector<float>& v) { return first_nonzero(v) == v.size(); }

class SoundFontSynthTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies can use the bank
  // handle without checking it.
  void SetUp() override { ASSERT_TRUE(installed_bank()) << "the installed bank " << test::kInstalledBankPath; }
};

struct SettingsCase {
  const char* name;
  std::int32_t rate;
  std::int32_t polyphony;
  std::string text;  // empty: accepted
};

// Takes the parameter interface beside the fixture, since TestWithParam would bring in a second
// ::testing::Test base.
class SoundFontSettings : public SoundFontSynthTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SoundFontSettings, AreRefusedWithTheLibrarysOwnText) {
  auto synth = new_soundfont_synthesizer(installed_bank(), GetParam().rate, GetParam().polyphony);
  if (GetParam().text.empty()) {
    ASSERT_TRUE(synth) << synth.error().display();
    // The accepted values must come back unchanged, which would catch a rate or polyphony that was
    // silently clamped.
    EXPECT_EQ(synth->sample_rate, GetParam().rate);
    EXPECT_EQ(synth->polyphony, GetParam().polyphony);
    return;
  }
  ASSERT_FALSE(synth);
  const auto* invalid = std::get_if<AudioError::InvalidInput>(&synth.error().value);
  ASSERT_NE(invalid, nullptr) << synth.error().display();
  EXPECT_EQ(invalid->text, GetParam().text);
}

const std::string kRateRange = "requested set value for 'synth.sample-rate' out of range";

INSTANTIATE_TEST_SUITE_P(
    Settings, SoundFontSettings,
    ::testing::Values(SettingsCase{"player_rate", 48000, 12, ""}, SettingsCase{"drum_kit", 44100, 16, ""},
                      SettingsCase{"highest_rate", 96000, 48, ""},
                      SettingsCase{"rate_192000", 192000, 12, kRateRange},
                      SettingsCase{"rate_below_range", 4000, 12, kRateRange},
                      SettingsCase{"negative_rate", -48000, 12, kRateRange},
                      SettingsCase{"no_polyphony", 48000, 0, "requested set value for setting 'synth.polyphony' out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SliceCase {
  const char* name;
  std::size_t left;
  std::size_t right;
};

class SoundFontRenderSlices : public SoundFontSynthTest, public ::testing::WithParamInterface<SliceCase> {};

TEST_P(SoundFontRenderSlices, OverwriteTheShorterLengthAndZeroTheRest) {
  // Only the shorter length is rendered: slices of 101 and 333 frames give 101 rendered frames and
  // 232 zeroed ones at the end of the right slice.
  const std::size_t n = std::min(GetParam().left, GetParam().right);
  SoundFontSynth synth = make_synth();
  // A second synthesiser with the same note renders into zeroed buffers of exactly the shared
  // length, and so supplies the expected samples.
  SoundFontSynth clean = make_synth();
  start_soundfont_note(synth, 0, 0, 60, 110);
  start_soundfont_note(clean, 0, 0, 60, 110);
  // Whatever the slices held must not show through: the render overwrites.
  std::vector<float> left(GetParam().left, 7.0f);
  std::vector<float> right(GetParam().right, -7.0f);
  render_soundfont_synthesizer(synth, left, right);
  std::vector<float> clean_left(n, 0.0f);
  std::vector<float> clean_right(n, 0.0f);
  render_soundfont_synthesizer(clean, clean_left, clean_right);

  EXPECT_FALSE(all_zero(clean_left)) << "the note sounds within the rendered frames";
  EXPECT_TRUE(std::equal(clean_left.begin(), clean_left.end(), left.begin()));
  EXPECT_TRUE(std::equal(clean_right.begin(), clean_right.end(), right.begin()));
  // With equal lengths the range is empty and the check holds trivially; with 64 and 48 it covers
  // the last 16 frames of the left slice.
  EXPECT_TRUE(std::all_of(left.begin() + static_cast<std::ptrdiff_t>(n), left.end(), [](float x) { return x == 0.0f; }));
  EXPECT_TRUE(
      std::all_of(right.begin() + static_cast<std::ptrdiff_t>(n), right.end(), [](float x) { return x == 0.0f; }));
}

INSTANTIATE_TEST_SUITE_P(Slices, SoundFontRenderSlices,
                         ::testing::Values(SliceCase{"left_64_right_48", 64, 48}, SliceCase{"left_48_right_64", 48, 64},
                                           SliceCase{"equal_256", 256, 256}, SliceCase{"odd_lengths", 101, 333}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundFontSynthTest, AnEmptySliceZeroesTheOtherAndRendersNothing) {
  SoundFontSynth synth = make_synth();
  SoundFontSynth fresh = make_synth();
  start_soundfont_note(synth, 0, 0, 60, 110);
  start_soundfont_note(fresh, 0, 0, 60, 110);
  std::vector<float> left(32, 3.0f);
  std::vector<float> none;
  render_soundfont_synthesizer(synth, left, none);
  EXPECT_TRUE(all_zero(left));
  // No frame was consumed: both synthesisers still start from frame 0.
  std::vector<float> a(64), b(64), scratch(64);
  render_soundfont_synthesizer(synth, a, scratch);
  // Had the call with the empty slice advanced the first synthesiser, its samples would be shifted
  // against those of the fresh one.
  render_soundfont_synthesizer(fresh, b, scratch);
  EXPECT_FALSE(all_zero(a));
  EXPECT_EQ(a, b);
}

// Each case that must stay silent has a single value out of range, so a failure points at one
// check.
struct NoteCase {
  const char* name;
  std::uint8_t channel;
  std::uint8_t program;
  std::uint8_t key;
  std::uint8_t velocity;
  bool sounds;
};

class SoundFontNoteEvents : public SoundFontSynthTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(SoundFontNoteEvents, OutOfRangeValuesDropTheWholeEvent) {
  const NoteCase& c = GetParam();
  SoundFontSynth synth = make_synth();
  std::vector<std::uint8_t> programs_before;
  // 255 stands for a channel without a program; it cannot be mistaken for a real one, as those end
  // at 127.
  for (std::uint8_t ch = 0; ch < 16; ++ch) programs_before.push_back(soundfont_channel_program(synth, ch).value_or(255));
  start_soundfont_note(synth, c.channel, c.program, c.key, c.velocity);
  std::vector<float> left(512), right(512);
  render_soundfont_synthesizer(synth, left, right);
  if (c.sounds) {
    EXPECT_GT(soundfont_active_voice_count(synth), 0u);
    EXPECT_FALSE(all_zero(left));
    EXPECT_EQ(soundfont_channel_program(synth, c.channel), c.program);
    return;
  }
  EXPECT_EQ(soundfont_active_voice_count(synth), 0u);
  EXPECT_TRUE(all_zero(left) && all_zero(right));
  // A dropped event must not leave half its work behind: with key 128 and program 40, the note is
  // refused and channel 3 must not have moved to program 40 either.
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    EXPECT_EQ(soundfont_channel_program(synth, ch).value_or(255), programs_before[ch]) << "channel " << int(ch);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Events, SoundFontNoteEvents,
    ::testing::Values(NoteCase{"in_range", 3, 40, 60, 100, true}, NoteCase{"last_channel_program_and_velocity", 15, 127, 108, 127, true},
                      NoteCase{"channel_16", 16, 40, 60, 100, false}, NoteCase{"key_128", 3, 40, 128, 100, false},
                      NoteCase{"program_128", 3, 128, 60, 100, false},
                      NoteCase{"velocity_128", 3, 40, 60, 128, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundFontSynthTest, VelocityZeroSelectsTheProgramAndReleasesTheKey) {
  SoundFontSynth synth = make_synth();
  start_soundfont_note(synth, 2, 19, 60, 100);  // church organ: holds while the key is down
  std::vector<float> left(4800), right(4800);
  render_soundfont_synthesizer(synth, left, right);
  ASSERT_GT(soundfont_active_voice_count(synth), 0u);
  start_soundfont_note(synth, 2, 19, 60, 0);
  // Forty renders of 4800 frames are four seconds at 48000 Hz, time for the release to run out.
  // The buffers are overwritten on each pass, so the check for silence below sees the last tenth
  // of a second.
  for (int i = 0; i < 40; ++i) render_soundfont_synthesizer(synth, left, right);
  EXPECT_EQ(soundfont_active_voice_count(synth), 0u);
  EXPECT_TRUE(all_zero(left));
}

TEST_F(SoundFontSynthTest, ReleasingStopLetsVoicesFadeAndImmediateStopResets) {
  SoundFontSynth synth = make_synth();
  for (std::uint8_t key : {60, 64, 67}) start_soundfont_note(synth, 1, 19, key, 100);
  std::vector<float> left(4800), right(4800);
  render_soundfont_synthesizer(synth, left, right);
  // The count is taken from the synthesiser and not assumed to be three, because one key can start
  // more than one voice.
  const std::size_t sounding = soundfont_active_voice_count(synth);
  ASSERT_GT(sounding, 0u);
  EXPECT_EQ(soundfont_channel_program(synth, 1), 19);

  stop_soundfont_notes(synth, false);
  // One block of 64 frames is short enough to catch the voices in their release; a longer render
  // could let some of them finish and change the count.
  std::vector<float> short_left(64), short_right(64);
  render_soundfont_synthesizer(synth, short_left, short_right);
  EXPECT_EQ(soundfont_active_voice_count(synth), sounding) << "releasing voices still play";
  EXPECT_FALSE(all_zero(short_left));

  // The library's own reset leaves voices sounding; the stop cuts them, and
  // the very next frame is silent.
  stop_soundfont_notes(synth, true);
  // This render checks the cut from its first sample: any tail left from the fading voices would
  // show in the 4800 frames.
  render_soundfont_synthesizer(synth, left, right);
  EXPECT_TRUE(all_zero(left) && all_zero(right));
  EXPECT_EQ(soundfont_active_voice_count(synth), 0u);
  EXPECT_EQ(soundfont_channel_program(synth, 1), 0) << "channels return to their initial program";
}

// The library renders whole blocks and keeps what the caller did not take:
// a note sent after 48 frames sounds from frame 64, the next block.
TEST_F(SoundFontSynthTest, ANoteSentBetweenRendersStartsAtTheNextLibraryBlock) {
  SoundFontSynth synth = make_synth();
  // Taking 48 frames of a 64-frame block leaves 16 already rendered, and these are handed out
  // before anything the next note can affect.
  std::vector<float> left(48), right(48);
  render_soundfont_synthesizer(synth, left, right);
  start_soundfont_note(synth, 0, 0, 60, 110);
  std::vector<float> later_left(256), later_right(256);
  render_soundfont_synthesizer(synth, later_left, later_right);

  SoundFontSynth aligned = make_synth();
  start_soundfont_note(aligned, 0, 0, 60, 110);
  std::vector<float> aligned_left(256), aligned_right(256);
  render_soundfont_synthesizer(aligned, aligned_left, aligned_right);

  const std::size_t onset = first_nonzero(aligned_left);
  // The note has to sound within its first block here, so that the shift measured next comes from
  // the leftover frames alone.
  ASSERT_LT(onset, 64u);
  // With a 64-frame block this is 16 plus the onset: a note that first sounds at frame 5 when
  // aligned would appear at frame 21.
  EXPECT_EQ(first_nonzero(later_left), kSoundFontLibraryBlockFrames - 48 + onset);
  // Past the 16 leftover frames the remaining 240 must equal the start of the aligned render
  // exactly, so the note is delayed but otherwise unchanged.
  EXPECT_TRUE(std::equal(later_left.begin() + 16, later_left.end(), aligned_left.begin()));
}

}  // namespace
}  // namespace velloran::synth
