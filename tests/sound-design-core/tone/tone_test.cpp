// The Tone: factory sounds play without an effects stage, presets with
// custom effects run the instrument's mix (over whatever the buffers held)
// through their graph frame by frame, build refusals come back as the
// errors' display texts, resets silence what they should, and nothing
// allocates on the audio side.

#include "sound-design-core/tone/tone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "sound-design-core/factory/factory_sounds.hpp"
#include "synth-core/synth/instruments/patch_entry_points.hpp"
#include "test-support/counting_allocator.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::sound_design {
namespace {

// Builds tones from factory ids or preset JSON, sends them notes and resets, and judges the
// samples they render. Small helpers write the preset text, build the tone and join the rendered
// blocks into one stereo result. Preset tests compare that result sample by sample with an
// instrument and effect graph assembled separately from the same texts, which must get the same
// notes, rate and block size. Other tests set tones against each other or look at the peak of a
// late stretch, where a release or reset should have taken effect. Each test builds its own tones,
// so no voice or echo state passes between tests.
constexpr std::uint32_t kRate = 48000;

// Views the string's bytes without copying them, so the string must outlive the span. Calls that
// pass a temporary rely on the tone not needing the bytes once build_tone has returned.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A failed write is recorded as a test failure and gives an empty string, so the missing result is
// never dereferenced.
std::string patch_text(std::size_t factory_index) {
  auto text = synth::write_patch_json(build_factory_document(factory_index));
  EXPECT_TRUE(text.has_value());
  return text.has_value() ? *text : std::string();
}

// A version-2 preset of `patch` with `effects` (JSON text) embedded; without
// effects it is a version-1 preset.
std::string preset_text(const std::string& patch, std::optional<std::string> effects) {
  const std::string metadata = R"({"title":"Test","description":"","tags":[],"favorite":false})";
  // Doubled braces print as single ones. The patch goes in as an argument, so the braces of its
  // own JSON are not read as format fields.
  if (!effects.has_value()) return fmt::format(R"({{"version":1,"metadata":{},"patch":{}}})", metadata, patch);
  return fmt::format(R"({{"version":2,"metadata":{},"patch":{},"effects":{}}})", metadata, patch, *effects);
}

// An echo after the input: its state makes frame order and block order show.
const std::string kEchoEffects =
    R"({"schema_version":18,"nodes":[{"id":0,"kind":"input","parameters":{},"inputs":[]},)"
    R"({"id":1,"kind":{"echo":{"maximum_delay_ms":800}},"parameters":{"mix":0.5,"feedback":0.4,"delay_ms":30},)"
    R"("inputs":[{"source":0,"gain":0.75}]}],"output":1})";

// The input node is also the output, so this graph changes nothing. The tests expect a tone built
// with it to have no effect runtime at all.
const std::string kDefaultEffects =
    R"({"schema_version":1,"nodes":[{"id":0,"kind":"input","parameters":{},"inputs":[]}],"output":0})";

// Gives null after recording the refusal text, so callers check the pointer before they use the
// tone.
BoxedTone built(std::optional<std::string_view> id, std::optional<std::span<const std::uint8_t>> preset,
                std::uint32_t rate = kRate) {
  auto tone = build_tone(id, preset, rate);
  EXPECT_TRUE(tone.has_value()) << (tone.has_value() ? std::string() : tone.error());
  return tone.has_value() ? std::move(*tone) : nullptr;
}

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

// `blocks` blocks of `block` frames rendered into buffers that start as
// `under` (zeros when empty) each block.
Stereo render_blocks(Tone& tone, std::size_t blocks, std::size_t block = 256, float under = 0.0f) {
  Stereo out;
  std::vector<float> l(block), r(block);
  for (std::size_t b = 0; b < blocks; ++b) {
    // The buffers are filled again for each block because rendering adds to what they hold;
    // otherwise the last block's output would be mixed into the next one. The opposite signs let a
    // swap of left and right show.
    std::fill(l.begin(), l.end(), under);
    std::fill(r.begin(), r.end(), -under);
    render_tone(tone, l, r);
    out.left.insert(out.left.end(), l.begin(), l.end());
    out.right.insert(out.right.end(), r.begin(), r.end());
  }
  return out;
}

// Gives 0 for an empty span. A NaN is passed over, because std::max keeps p when the comparison is
// false, so a peak alone does not prove that the samples are finite.
float peak(std::span<const float> samples) {
  float p = 0.0f;
  for (float s : samples) p = std::max(p, std::fabs(s));
  return p;
}

bool all_finite(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

// ---------------------------------------------------------------------------
// Every factory sound.

class FactoryTone : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FactoryTone, PlaysKeySixtyWithoutEffects) {
  const std::string_view id = factory_sounds()[GetParam()].id;
  BoxedTone tone = built(id, std::nullopt);
  ASSERT_NE(tone, nullptr);
  EXPECT_FALSE(tone->effect_runtime.has_value());
  // A weak pointer does not keep the Program alive, so it can show after the reset whether the
  // tone was the last owner.
  const std::weak_ptr<const synth::Program> program = tone->instrument.program;
  send_tone_note(*tone, 60, 100);
  // 48000 / 256 is 187 in whole numbers; the extra block makes 188 blocks, or 48128 frames, just
  // over one second.
  const Stereo out = render_blocks(*tone, kRate / 256 + 1);
  EXPECT_TRUE(all_finite(out.left));
  EXPECT_TRUE(all_finite(out.right));
  EXPECT_GT(std::max(peak(out.left), peak(out.right)), 0.0005f) << id;
  // Nothing but the tone held the Program.
  tone.reset();
  EXPECT_TRUE(program.expired());
}

INSTANTIATE_TEST_SUITE_P(Sounds, FactoryTone, ::testing::Range<std::size_t>(0, kFactorySoundCount),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "rain-chimes" must become "rain_chimes".
                           std::string name(factory_sounds()[info.param].id);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// ---------------------------------------------------------------------------
// Refusals, each shown as the refusal's display text.

struct RefusalCase {
  const char* name;
  // The id and the preset are held as owned strings because the test passes views of them to
  // build_tone. No value means that the argument is not given, which is a different case from an
  // empty string.
  std::optional<std::string> id;
  std::optional<std::string> preset;
  std::uint32_t rate;
  // The exact error expected. An empty text accepts any nonempty error, for the case whose wording
  // comes from the JSON reader.
  std::string text;
};

// Ids must match exactly, so a capital, a leading space or an empty id is refused. The rates 7999
// and 384001 lie one step outside the allowed range. The last two cases also pass the valid id
// "init", so falling back to the factory sound would show up as a tone where a refusal is due.
std::vector<RefusalCase> refusal_cases() {
  const std::string patch = patch_text(0);
  return {
      {"CapitalisedFactoryId", std::string("Init"), std::nullopt, kRate, "Unknown sound"},
      {"EmptyFactoryId", std::string(""), std::nullopt, kRate, "Unknown sound"},
      {"PaddedFactoryId", std::string(" init"), std::nullopt, kRate, "Unknown sound"},
      {"NoIdNoPreset", std::nullopt, std::nullopt, kRate, "Unknown sound"},
      {"EffectsBelowTheRateRange", std::nullopt, preset_text(patch, kEchoEffects), 7999,
       "effect graph sample rate must be finite8..=384kHz"},
      {"EffectsAboveTheRateRange", std::nullopt, preset_text(patch, kEchoEffects), 384001,
       "effect graph sample rate must be finite8..=384kHz"},
      // A version-2 preset needs effects or a recipe.
      {"PresetVersionRule", std::string("init"),
       fmt::format(R"({{"version":2,"metadata":{{"title":"T","description":"","tags":[],"favorite":false}},"patch":{}}})",
                   patch),
       kRate, "preset: unsupported preset version"},
      {"PresetNotJson", std::string("init"), std::string("{"), kRate, ""},
  };
}

class ToneRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ToneRefusal, GivesTheDisplayText) {
  const RefusalCase& c = GetParam();
  std::optional<std::string_view> id;
  if (c.id.has_value()) id = *c.id;
  std::optional<std::span<const std::uint8_t>> preset;
  if (c.preset.has_value()) preset = bytes_of(*c.preset);
  auto tone = build_tone(id, preset, c.rate);
  ASSERT_FALSE(tone.has_value());
  if (c.text.empty()) {
    // The JSON reader's own text, never silently a factory tone.
    EXPECT_FALSE(tone.error().empty());
  } else {
    EXPECT_EQ(tone.error(), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToneRefusal, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The echo preset is refused at 7999 Hz in the cases above. With the input-only graph there is no
// effect runtime to build, so the effect range must not stop the tone.
TEST(ToneRefusal, RateBelowTheEffectRangeStillBuildsWithoutEffects) {
  const std::string preset = preset_text(patch_text(0), kDefaultEffects);
  BoxedTone tone = built(std::nullopt, bytes_of(preset), 7999);
  ASSERT_NE(tone, nullptr);
  EXPECT_FALSE(tone->effect_runtime.has_value());
}

// ---------------------------------------------------------------------------
// Presets against an instrument and a graph built by hand from the same texts.

struct Reference {
  synth::ModularInstrument instrument;
  // Left empty when the instrument's mix should come out unprocessed.
  std::optional<fx::EffectRuntime> effects;
};

// Builds the expected side without build_tone: it compiles the patch and builds the instrument,
// then parses, compiles and instantiates the graph if there is one. The rate must equal the
// tone's, or the exact comparison fails.
Reference reference_of(const std::string& patch, std::optional<std::string> effects, std::uint32_t rate = kRate) {
  auto program = synth::compile_patch_json(patch);
  EXPECT_TRUE(program.has_value());
  auto instrument = synth::build_modular_instrument(*program, 16, static_cast<float>(rate));
  EXPECT_TRUE(instrument.has_value());
  Reference r{std::move(*instrument), std::nullopt};
  if (effects.has_value()) {
    auto document = fx::parse_effect_document(*effects);
    EXPECT_TRUE(document.has_value());
    auto graph = fx::compile_effect_graph(*document, static_cast<float>(rate));
    EXPECT_TRUE(graph.has_value());
    r.effects.emplace(fx::instantiate_effect_runtime(std::move(*graph)));
  }
  return r;
}

// Renders the instrument on top of the prefilled buffers, then sends the sum through the graph, so
// the effects hear the layer underneath as well as the notes.
Stereo render_reference(Reference& r, std::size_t blocks, std::size_t block, float under) {
  Stereo out;
  std::vector<float> l(block), rr(block);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::fill(l.begin(), l.end(), under);
    std::fill(rr.begin(), rr.end(), -under);
    (void)synth::render_modular_instrument(r.instrument, l, rr);
    if (r.effects.has_value()) {
      for (std::size_t i = 0; i < block; ++i) {
        // Both input samples are read before either is overwritten, as each output may depend on
        // both channels.
        const fx::StereoFrame f = fx::process_effect_frame(*r.effects, {l[i], rr[i]});
        l[i] = f.left;
        rr[i] = f.right;
      }
    }
    out.left.insert(out.left.end(), l.begin(), l.end());
    out.right.insert(out.right.end(), rr.begin(), rr.end());
  }
  return out;
}

struct PresetCase {
  const char* name;
  std::size_t factory_index;
  std::optional<std::string> effects;
  // Whether the tone must have an effect runtime. It is false for the default graph too, although
  // that preset does carry effects text.
  bool custom;
  float under;  // what the buffers hold before each render (right holds its negative)
};

const PresetCase kPresetCases[] = {
    {"NoEffectsOverSilence", 0, std::nullopt, false, 0.0f},
    {"DefaultEffectsOverSilence", 0, kDefaultEffects, false, 0.0f},
    {"DefaultEffectsOverALayer", 28, kDefaultEffects, false, 0.25f},
    {"EchoOverSilence", 0, kEchoEffects, true, 0.0f},
    {"EchoOverALayer", 0, kEchoEffects, true, 0.25f},
    {"EchoOnASessionSound", 35, kEchoEffects, true, -0.125f},
};

class PresetTone : public ::testing::TestWithParam<PresetCase> {};

// The samples must be equal bit for bit, not just close, so both sides get the same key, velocity,
// block size and starting buffers.
TEST_P(PresetTone, RendersThePreviousContentsPlusTheInstrumentThroughItsEffects) {
  const PresetCase& c = GetParam();
  const std::string patch = patch_text(c.factory_index);
  const std::string preset = preset_text(patch, c.effects);
  // The factory id is ignored when preset bytes are given.
  BoxedTone tone = built("no-such-sound", bytes_of(preset));
  ASSERT_NE(tone, nullptr);
  EXPECT_EQ(tone->effect_runtime.has_value(), c.custom);
  const std::weak_ptr<const synth::Program> program = tone->instrument.program;
  // For the default graph the reference gets no effects, so the tone has to match an instrument
  // with no graph behind it.
  Reference reference = reference_of(patch, c.custom ? c.effects : std::nullopt);

  send_tone_note(*tone, 64, 110);
  // The tone takes velocity as a whole number up to 127 and the instrument takes a fraction, so
  // 110 becomes 110 / 127, about 0.866.
  synth::note_on_modular_instrument(reference.instrument, 64, 0.0f, 110.0f / 127.0f);
  const Stereo got = render_blocks(*tone, 40, 200, c.under);
  const Stereo want = render_reference(reference, 40, 200, c.under);
  ASSERT_EQ(got.left.size(), want.left.size());
  for (std::size_t i = 0; i < got.left.size(); ++i) {
    // A fatal check stops at the first frame that differs; otherwise one early error could report
    // most of the 8000 frames.
    ASSERT_EQ(got.left[i], want.left[i]) << "frame " << i;
    ASSERT_EQ(got.right[i], want.right[i]) << "frame " << i;
  }
  // In the cases over silence this rules out two outputs that agree only because both are silent.
  EXPECT_GT(peak(got.left), 0.001f);
  // The loaded preset's reference went with it: dropping the tone frees the Program.
  tone.reset();
  EXPECT_TRUE(program.expired());
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetTone, ::testing::ValuesIn(kPresetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PresetTone, TheEchoChangesTheSoundAndHearsTheLayerUnderneath) {
  const std::string patch = patch_text(0);
  BoxedTone plain = built(std::nullopt, bytes_of(preset_text(patch, std::nullopt)));
  BoxedTone echo = built(std::nullopt, bytes_of(preset_text(patch, kEchoEffects)));
  BoxedTone layered = built(std::nullopt, bytes_of(preset_text(patch, kEchoEffects)));
  ASSERT_TRUE(plain && echo && layered);
  // No notes: only the layer reaches the graph, and it leaves it changed.
  const Stereo silent = render_blocks(*echo, 10);
  EXPECT_EQ(peak(silent.left), 0.0f);
  // Ten blocks are 2560 frames, about 53 ms. That is longer than the echo's 30 ms delay, so the
  // last sample already holds delayed sound and must differ from the 0.25 that went in.
  const Stereo layer = render_blocks(*layered, 10, 256, 0.25f);
  EXPECT_GT(peak(layer.left), 0.0f);
  EXPECT_NE(layer.left.back(), 0.25f);
  send_tone_note(*plain, 60, 100);
  send_tone_note(*echo, 60, 100);
  const Stereo a = render_blocks(*plain, 20);
  const Stereo b = render_blocks(*echo, 20);
  EXPECT_NE(a.left, b.left);
}

// Left has 300 frames and right 200, so only the first 200 may change. The buffers are refilled
// before each render, so the checks after the loop see the last block alone.
TEST(PresetTone, UnequalBuffersTouchOnlyTheShorterLength) {
  const std::string preset = preset_text(patch_text(0), kEchoEffects);
  BoxedTone tone = built(std::nullopt, bytes_of(preset));
  ASSERT_NE(tone, nullptr);
  send_tone_note(*tone, 60, 127);
  std::vector<float> left(300, 0.5f), right(200, 0.5f);
  for (int block = 0; block < 20; ++block) {
    std::fill(left.begin(), left.end(), 0.5f);
    std::fill(right.begin(), right.end(), 0.5f);
    render_tone(*tone, left, right);
  }
  EXPECT_TRUE(std::all_of(left.begin() + 200, left.end(), [](float s) { return s == 0.5f; }));
  // Shows that the shared part really was written; otherwise a render that did nothing would pass
  // the check before it.
  EXPECT_TRUE(std::any_of(left.begin(), left.begin() + 200, [](float s) { return s != 0.5f; }));
}

// ---------------------------------------------------------------------------
// Notes and resets.

TEST(ToneNotes, VelocityZeroAboveTheKeyRangeReleasesKey127) {
  BoxedTone high = built("init", std::nullopt);
  BoxedTone released = built("init", std::nullopt);
  BoxedTone held = built("init", std::nullopt);
  ASSERT_TRUE(high && released && held);
  for (Tone* t : {high.get(), released.get(), held.get()}) send_tone_note(*t, 127, 100);
  render_blocks(*high, 10);
  render_blocks(*released, 10);
  render_blocks(*held, 10);
  // Key 200 is above the top key. Its output must equal that of the tone released with key 127,
  // while the held tone proves that a release changes the sound at all.
  send_tone_note(*high, 200, 0);
  send_tone_note(*released, 127, 0);
  const Stereo a = render_blocks(*high, 100);
  const Stereo b = render_blocks(*released, 100);
  const Stereo c = render_blocks(*held, 100);
  EXPECT_EQ(a.left, b.left);
  EXPECT_NE(a.left, c.left);
  // The last 4800 of 25600 frames are the final 0.1 s, where the released note must have reached
  // exact zero.
  EXPECT_EQ(peak(std::span<const float>(a.left).last(4800)), 0.0f);
}

// Key 61 is not sounding, so its release must leave key 60 alone. That key must still be heard in
// the last 0.1 s of about 1.07 s.
TEST(ToneNotes, VelocityZeroReleasesTheSameKeyOnly) {
  BoxedTone tone = built("init", std::nullopt);
  ASSERT_NE(tone, nullptr);
  send_tone_note(*tone, 60, 100);
  send_tone_note(*tone, 61, 0);
  const Stereo out = render_blocks(*tone, 200);
  EXPECT_GT(peak(std::span<const float>(out.left).last(4800)), 0.0005f);
}

struct ResetCase {
  const char* name;
  bool custom_effects;
  bool sustain;  // pedal down, one key let go under it, before the reset
};

const ResetCase kResetCases[] = {
    {"WithoutEffects", false, false},
    {"WithEcho", true, false},
    {"UnderThePedal", false, true},
    {"WithEchoUnderThePedal", true, true},
};

class ToneReset : public ::testing::TestWithParam<ResetCase> {};

// About 0.2 to 0.4 s after a reset of two sounding keys.
Stereo late_after_reset(const ResetCase& c, bool hard) {
  // A slow release in the patch so the soft reset's tail is long.
  synth::Patch patch = build_factory_document(0);
  patch.voice.envelope.release_ms = 800.0f;
  auto text = synth::write_patch_json(patch);
  EXPECT_TRUE(text.has_value());
  const std::string preset = preset_text(*text, c.custom_effects ? std::optional(kEchoEffects) : std::nullopt);
  BoxedTone tone = built(std::nullopt, bytes_of(preset));
  // A failed build gives empty channels, which the test checks for before it compares any peaks.
  if (!tone) return {};
  if (c.sustain) synth::set_voice_bank_sustain(tone->instrument.voice_bank, true);
  send_tone_note(*tone, 60, 120);
  send_tone_note(*tone, 67, 120);
  // Key 60 now sounds through the pedal alone while key 67 is still held, so the reset meets both
  // kinds of voice.
  if (c.sustain) send_tone_note(*tone, 60, 0);
  render_blocks(*tone, 40);
  reset_tone(*tone, hard);
  const Stereo after = render_blocks(*tone, 100);
  Stereo late;
  // The range needs 19200 frames; 100 blocks of 256 give 25600.
  late.left.assign(after.left.begin() + 9600, after.left.begin() + 19200);
  late.right.assign(after.right.begin() + 9600, after.right.begin() + 19200);
  return late;
}

// Both runs use the same notes and differ only in the reset. The 800 ms release is still sounding
// in the stretch measured, so the soft peak must be audible. With the echo the limit is relative:
// a soft peak of 0.1 allows a hard peak below 0.005.
TEST_P(ToneReset, SoftLeavesTailsHardFallsSilent) {
  const ResetCase& c = GetParam();
  const Stereo soft = late_after_reset(c, false);
  const Stereo hard = late_after_reset(c, true);
  ASSERT_FALSE(soft.left.empty());
  ASSERT_FALSE(hard.left.empty());
  EXPECT_GT(peak(soft.left), 0.0005f);
  if (!c.custom_effects) {
    // Only the fast stop is heard, then nothing.
    EXPECT_EQ(peak(hard.left), 0.0f);
    EXPECT_EQ(peak(hard.right), 0.0f);
  } else {
    // What is left is the echo of the fast stop alone, far below the tail
    // the notes would have left.
    EXPECT_LT(peak(hard.left), peak(soft.left) / 20.0f);
    EXPECT_LT(peak(hard.right), peak(soft.right) / 20.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToneReset, ::testing::ValuesIn(kResetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pedal comes up with either reset: a later note let go is released.
TEST(ToneReset, LiftsThePedal) {
  for (bool hard : {false, true}) {
    BoxedTone tone = built("init", std::nullopt);
    ASSERT_NE(tone, nullptr);
    synth::set_voice_bank_sustain(tone->instrument.voice_bank, true);
    send_tone_note(*tone, 60, 100);
    render_blocks(*tone, 10);
    reset_tone(*tone, hard);
    // These blocks let the first note die away, so that the final measurement depends on key 62
    // alone.
    render_blocks(*tone, 200);
    send_tone_note(*tone, 62, 100);
    render_blocks(*tone, 20);
    // If the pedal were still down, this release would be held back and the last 0.1 s would not
    // be silent.
    send_tone_note(*tone, 62, 0);
    const Stereo out = render_blocks(*tone, 200);
    EXPECT_EQ(peak(std::span<const float>(out.left).last(4800)), 0.0f) << (hard ? "hard" : "soft");
  }
}

TEST(ToneReset, HardResetClearsTheEchoBehindReleasedVoices) {
  const std::string preset = preset_text(patch_text(1), kEchoEffects);
  BoxedTone soft = built(std::nullopt, bytes_of(preset));
  BoxedTone hard = built(std::nullopt, bytes_of(preset));
  ASSERT_TRUE(soft && hard);
  for (Tone* t : {soft.get(), hard.get()}) {
    send_tone_note(*t, 72, 127);
    // The four blocks rendered after the voices stop last about 21 ms, less than the 30 ms delay,
    // so the echo still holds sound from the note when the reset comes.
    render_blocks(*t, 20);
    // All voices stopped outright: what remains afterwards is the echo.
    synth::stop_all_voice_bank(t->instrument.voice_bank);
    render_blocks(*t, 4);
  }
  reset_tone(*soft, false);
  reset_tone(*hard, true);
  const Stereo soft_out = render_blocks(*soft, 4);
  const Stereo hard_out = render_blocks(*hard, 4);
  EXPECT_GT(peak(soft_out.left), 0.0f);
  // Exact zero is possible here because no voice is left to feed the cleared echo, unlike a hard
  // reset of sounding keys, whose fast stop still enters it.
  EXPECT_EQ(peak(hard_out.left), 0.0f);
}

// ---------------------------------------------------------------------------
// The audio side allocates nothing.

TEST(ToneAudioThread, NotesRendersAndResetsAllocateNothing) {
  // Both tones and the buffers are made before the counting starts, so building may allocate and
  // only playing is measured.
  const std::string preset = preset_text(patch_text(35), kEchoEffects);
  BoxedTone effects = built(std::nullopt, bytes_of(preset));
  BoxedTone factory = built("rain-chimes", std::nullopt);
  ASSERT_TRUE(effects && factory);
  std::vector<float> left(256), right(256);
  for (Tone* t : {effects.get(), factory.get()}) {
    test::AllocationScope scope;
    // Later rounds start notes on a tone that has already been reset both ways, so work done only
    // on reuse is counted as well.
    for (int round = 0; round < 3; ++round) {
      for (std::uint8_t key = 48; key < 80; key += 2) send_tone_note(*t, key, 90);
      for (int b = 0; b < 30; ++b) render_tone(*t, left, right);
      // Releases 8 of the 16 keys, every second one, so the soft reset finds both held and
      // released voices.
      for (std::uint8_t key = 48; key < 80; key += 4) send_tone_note(*t, key, 0);
      for (int b = 0; b < 10; ++b) render_tone(*t, left, right);
      reset_tone(*t, false);
      // A render follows each reset so that anything the reset puts off until the next block is
      // counted too.
      render_tone(*t, left, right);
      reset_tone(*t, true);
      render_tone(*t, left, right);
    }
    EXPECT_EQ(scope.allocations(), 0u);
  }
}

// ---------------------------------------------------------------------------
// Pitch, measured by numpy.

TEST(TonePitch, InitKey69IsA440) {
  BoxedTone tone = built("init", std::nullopt);
  ASSERT_NE(tone, nullptr);
  send_tone_note(*tone, 69, 100);
  // Here the division is not rounded up: 187 blocks give 47872 frames, just under one second.
  const Stereo out = render_blocks(*tone, kRate / 256);
  std::vector<float> mono(out.left.size());
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (out.left[i] + out.right[i]);
  // The samples go to the script's input as raw floats in the machine's own byte order, four bytes
  // each, so 47872 samples make 191488 bytes.
  std::string raw(mono.size() * sizeof(float), '\0');
  std::memcpy(raw.data(), mono.data(), raw.size());
  const test::ProgramRun run = test::run_program(
      fmt::format("{} {} peak {}", VELLORAN_SYSTEM_PYTHON, test::shell_quote(VELLORAN_TONE_REFERENCE_SCRIPT), kRate),
      raw);
  ASSERT_TRUE(run.succeeded()) << run.output;
  const std::vector<double> hz = test::parse_numbers(run.output);
  // The script must print exactly one number, and this has to hold before hz[0] is read.
  ASSERT_EQ(hz.size(), 1u) << run.output;
  // The distance is taken in cents, 1200 to the octave. Ten cents at 440 Hz is about 2.5 Hz, so
  // 442 Hz passes at 7.9 cents and 443 Hz fails at 11.8.
  EXPECT_LT(std::fabs(1200.0 * std::log2(hz[0] / 440.0)), 10.0) << hz[0] << " Hz";
}

}  // namespace
}  // namespace velloran::sound_design
