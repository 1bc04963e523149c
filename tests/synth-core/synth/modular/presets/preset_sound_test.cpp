// The factory presets as a listener hears them through a voice bank: every
// macro changes the sound, the noise colour follows its macro, every pitched
// preset plays MIDI 60 at its pitch at 48 and 44.1 kHz (numpy measures), and
// presets whose macros start at 0 render bit for bit as they did before the
// macros reached the voices.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "synth-core/synth/instruments/piano/instrument.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::synth {
namespace {

struct Preset {
  const char* id;
  Patch (*build)();
};

const std::vector<Preset>& presets() {
  static const std::vector<Preset> list = {
      {"WarmPoly", build_modular_warm_poly},
      {"PhaseBell", build_modular_phase_bell},
      {"SpectrumPad", build_modular_spectrum_pad},
      {"DrivenLadder", build_modular_driven_ladder},
      {"SpectralVoice", build_modular_spectral_voice},
      {"StateVariableVoice", build_modular_state_variable_voice},
      {"AdditiveGlass", build_modular_additive_glass},
      {"EvolvingContours", build_modular_evolving_additive_contours},
      {"MorphPolar", [] { return build_modular_spectral_morph(SpectralInterpolation::Polar); }},
      {"MorphCartesian", [] { return build_modular_spectral_morph(SpectralInterpolation::Cartesian); }},
      {"StereoSampleLoop", build_modular_stereo_sample_loop},
      {"StereoGrainCloud", build_modular_stereo_grain_cloud},
      {"IndependentUnison", build_modular_independent_unison},
      {"StackedLead", build_monophonic_stacked_lead},
      {"MotionOneShot", [] { return build_modular_multi_segment_motion(FunctionMode::OneShot); }},
      {"MotionGated", [] { return build_modular_multi_segment_motion(FunctionMode::Gated); }},
      {"ColoredNoise", build_modular_colored_noise},
      {"PhysicalNoise", build_modular_physical_hz_noise},
      {"SlewLinear", [] { return build_modular_slew_sequence(SlewMode::Linear); }},
      {"SlewExponential", [] { return build_modular_slew_sequence(SlewMode::Exponential); }},
      {"SequentialPitch", build_sequential_pitch_routing},
      {"ThreeRow", build_three_row_control_sequence},
      {"DelayedPulse", build_delayed_pulse_contours},
      {"ClockedBank", build_clocked_control_bank},
      {"FractionalSync", build_fractional_sync_lead},
      {"WaveBlend", build_shared_phase_wave_blend},
      {"FoldedSine", build_folded_sine_contours},
      {"PartialContours", build_modulated_partial_contours},
      {"ProjectSynced", build_project_synced_sequence},
  };
  return list;
}

const Preset& preset(std::string_view id) {
  for (const Preset& p : presets()) {
    if (id == p.id) return p;
  }
  ADD_FAILURE() << "no preset " << id;
  return presets().front();
}

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
  friend bool operator==(const Stereo&, const Stereo&) = default;
};

SharedProgram compiled(const Patch& patch) {
  auto program = compile_patch(patch);
  EXPECT_TRUE(program.has_value()) << program.error().display();
  return program.has_value() ? *program : nullptr;
}

VoiceBank bank_of(const SharedProgram& program, float rate, std::optional<MacroValueStore> macros = std::nullopt) {
  auto bank = build_voice_bank(program->voice.play_mode, 16,
                               VoiceBankContext{voice_program(program), rate, false, std::move(macros)});
  EXPECT_TRUE(bank.has_value()) << bank.error().display();
  return std::move(*bank);
}

// `blocks` blocks of 10 ms appended to `out`.
void render_into(VoiceBank& bank, float rate, std::size_t blocks, Stereo& out) {
  const auto block = static_cast<std::size_t>(rate) / 100;
  std::vector<float> l(block), r(block);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    render_voice_bank(bank, l, r);
    out.left.insert(out.left.end(), l.begin(), l.end());
    out.right.insert(out.right.end(), r.begin(), r.end());
  }
}

// MIDI 60 at full velocity, held for `blocks` blocks of 10 ms.
Stereo held_note(const SharedProgram& program, float rate, std::size_t blocks,
                 std::optional<MacroValueStore> macros = std::nullopt) {
  VoiceBank bank = bank_of(program, rate, std::move(macros));
  note_on_voice_bank(bank, 60, 0.0f, 1.0f);
  Stereo out;
  render_into(bank, rate, blocks, out);
  return out;
}

MacroValueStore macros_with(const Program& program, std::size_t position, float value) {
  MacroValueStore values = initial_macro_values(program.macros, false);
  store_macro_mapping_value(values, position, MappingValue::binary32(value));
  return values;
}

class TempDir {
 public:
  TempDir() : dir_(std::filesystem::temp_directory_path() / fmt::format("velloran-preset-sound-{}", ::getpid())) {
    std::filesystem::create_directories(dir_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // The left and right channels summed, as raw float32.
  std::string write(const std::string& name, const Stereo& audio) const {
    const auto path = dir_ / (name + ".f32");
    std::ofstream file(path, std::ios::binary);
    for (std::size_t i = 0; i < audio.left.size(); ++i) {
      const float x = audio.left[i] + audio.right[i];
      file.write(reinterpret_cast<const char*>(&x), sizeof x);
    }
    return path.string();
  }

 private:
  std::filesystem::path dir_;
};

std::vector<double> measure(const std::string& command) {
  const auto run = test::run_program(test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " +
                                     test::shell_quote(VELLORAN_PRESET_SOUND_REFERENCE_SCRIPT) + " " + command);
  EXPECT_TRUE(run.succeeded()) << run.output;
  return test::parse_numbers(run.output);
}

// --- Every macro changes the sound -----------------------------------------

struct MacroCase {
  std::string name;
  const Preset* preset = nullptr;
  std::size_t position = 0;
};

std::vector<MacroCase> macro_cases() {
  std::vector<MacroCase> cases;
  for (const Preset& p : presets()) {
    const Patch patch = p.build();
    for (std::size_t m = 0; m < patch.macros.size(); ++m) {
      std::string name = std::string(p.id) + "_";
      for (char c : patch.macros[m].name) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      cases.push_back({name, &p, m});
    }
  }
  return cases;
}

void PrintTo(const MacroCase& c, std::ostream* os) { *os << c.name; }

class PresetMacro : public ::testing::TestWithParam<MacroCase> {};

TEST_P(PresetMacro, ItsRenderAtZeroDiffersFromItsRenderAtOne) {
  const SharedProgram program = compiled(GetParam().preset->build());
  ASSERT_NE(program, nullptr);
  const std::size_t m = GetParam().position;
  // Half a second: the slew sequences rise only from their second step on.
  const Stereo at0 = held_note(program, 48000.0f, 50, macros_with(*program, m, 0.0f));
  const Stereo at1 = held_note(program, 48000.0f, 50, macros_with(*program, m, 1.0f));
  std::size_t differing = 0;
  for (std::size_t i = 0; i < at0.left.size(); ++i) {
    differing += (at0.left[i] != at1.left[i] || at0.right[i] != at1.right[i]) ? 1 : 0;
  }
  EXPECT_GT(differing, 0u) << "macro " << m << " of " << program->document.name;
}

INSTANTIATE_TEST_SUITE_P(EveryBuiltinMacro, PresetMacro, ::testing::ValuesIn(macro_cases()),
                         [](const auto& info) { return info.param.name; });

// --- Noise colour ------------------------------------------------------------

struct SlopeCase {
  const char* name;
  const char* preset;
  // None: the macro's stored value, 0.24914168: -6 + 12 x that = -3.01.
  std::optional<float> colour;
  double slope;
};

void PrintTo(const SlopeCase& c, std::ostream* os) { *os << c.name; }

class NoiseColour : public ::testing::TestWithParam<SlopeCase> {};

TEST_P(NoiseColour, ThirdOctaveSlopeFollowsTheColourMacro) {
  const SlopeCase& c = GetParam();
  const SharedProgram program = compiled(preset(c.preset).build());
  ASSERT_NE(program, nullptr);
  std::optional<MacroValueStore> macros;
  if (c.colour) macros = macros_with(*program, 0, *c.colour);
  const Stereo audio = held_note(program, 48000.0f, 200, macros);
  const TempDir dir;
  const std::vector<double> slope = measure("slope 48000 " + test::shell_quote(dir.write(c.name, audio)));
  ASSERT_EQ(slope.size(), 1u);
  EXPECT_NEAR(slope[0], c.slope, 0.5) << c.preset;
}

INSTANTIATE_TEST_SUITE_P(
    Presets, NoiseColour,
    ::testing::Values(SlopeCase{"ColoredAtItsStoredColour", "ColoredNoise", std::nullopt, -3.01},
                      SlopeCase{"PhysicalAtItsStoredColour", "PhysicalNoise", std::nullopt, -3.01},
                      // The node's own slope, -6: brown noise.
                      SlopeCase{"ColoredAtColourZero", "ColoredNoise", 0.0f, -6.0},
                      SlopeCase{"PhysicalAtColourZero", "PhysicalNoise", 0.0f, -6.0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Every pitched preset plays MIDI 60 at its pitch ---------------------------

struct PitchCase {
  const char* preset;
  // The part of the held second that is measured: past the attack; for a
  // sequenced pitch, the first step, which plays the key itself.
  double start = 0.2;
  double end = 1.0;
  // The design's spread around 261.63 Hz in cents (two oscillators detuned
  // by their fine tune, random grain or held pitch); 10 cents more are
  // allowed on either side.
  double low_cents = 0.0;
  double high_cents = 0.0;
};

// Unpitched and left out: "Modular colored noise" and "Modular physical-Hz
// noise".
const PitchCase kPitched[] = {
    // The warm poly's saws at fine -7 and +7.
    {"WarmPoly", 0.2, 1.0, -7, 7},
    {"PhaseBell"},
    // Wavetables at fine -8 and +8.
    {"SpectrumPad", 0.2, 1.0, -8, 8},
    {"DrivenLadder", 0.2, 1.0, -7, 7},
    {"SpectralVoice", 0.2, 1.0, -7, 7},
    {"StateVariableVoice", 0.2, 1.0, -7, 7},
    // Partial 1 at ratio 1.0003499: +0.6 cents.
    {"AdditiveGlass", 0.2, 1.0, 0.6, 0.6},
    {"EvolvingContours", 0.2, 1.0, 0.6, 0.6},
    {"MorphPolar"},
    {"MorphCartesian"},
    // The sample is a 220 Hz tone with root 220.
    {"StereoSampleLoop"},
    // Grain pitch spread 35 cents.
    {"StereoGrainCloud", 0.2, 1.0, -35, 35},
    {"IndependentUnison"},
    {"StackedLead"},
    {"MotionOneShot", 0.2, 1.0, -7, 7},
    {"MotionGated", 0.2, 1.0, -7, 7},
    // Step 1 (0 semitones) lasts a third of a second.
    {"SlewLinear", 0.02, 0.24, -7, 7},
    {"SlewExponential", 0.02, 0.24, -7, 7},
    // Eight steps a second, the first at 0 semitones.
    {"SequentialPitch", 0.02, 0.12, -7, 7},
    {"ThreeRow", 0.02, 0.12, -7, 7},
    // The first gate pulse is 240 ms long.
    {"DelayedPulse", 0.02, 0.24, -7, 7},
    // Noise held at 7 Hz and scaled by 2 transposes by up to 2 semitones.
    {"ClockedBank", 0.2, 1.0, -207, 207},
    {"FractionalSync"},
    {"WaveBlend"},
    {"FoldedSine"},
    {"PartialContours"},
    // The eight-step sequence moves every 250 ms, starting at 0.
    {"ProjectSynced", 0.02, 0.24, -7, 7},
};

class PresetPitch : public ::testing::TestWithParam<float> {};

TEST_P(PresetPitch, MiddleCHeldForASecondSoundsAt26163Hz) {
  const float rate = GetParam();
  const TempDir dir;
  std::string parts;
  for (const PitchCase& c : kPitched) {
    const SharedProgram program = compiled(preset(c.preset).build());
    ASSERT_NE(program, nullptr);
    parts += fmt::format(" {} {} ", c.start, c.end);
    parts += test::shell_quote(dir.write(c.preset, held_note(program, rate, 100)));
  }
  const std::vector<double> hz = measure(fmt::format("pitch {}", rate) + parts);
  ASSERT_EQ(hz.size(), std::size(kPitched));
  for (std::size_t i = 0; i < hz.size(); ++i) {
    const PitchCase& c = kPitched[i];
    const double cents = 1200.0 * std::log2(hz[i] / 261.6255653005986);
    EXPECT_GE(cents, c.low_cents - 10.0) << c.preset << " at " << rate << ": " << hz[i] << " Hz";
    EXPECT_LE(cents, c.high_cents + 10.0) << c.preset << " at " << rate << ": " << hz[i] << " Hz";
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, PresetPitch, ::testing::Values(48000.0f, 44100.0f),
                         [](const auto& info) { return fmt::format("At{}", static_cast<int>(info.param)); });

TEST(PresetPitch, EveryPresetIsMeasuredOrNamedUnpitched) {
  std::size_t measured = 0;
  for (const Preset& p : presets()) {
    const bool pitched = std::any_of(std::begin(kPitched), std::end(kPitched),
                                     [&](const PitchCase& c) { return std::string_view(c.preset) == p.id; });
    const bool noise = std::string_view(p.id).ends_with("Noise");
    EXPECT_NE(pitched, noise) << p.id;
    measured += pitched ? 1 : 0;
  }
  EXPECT_EQ(measured, presets().size() - 2);
}

// --- Renders that must not change --------------------------------------------

std::uint64_t digest(std::uint64_t h, const std::vector<float>& xs) {
  for (float x : xs) {
    std::uint32_t b = 0;
    std::memcpy(&b, &x, sizeof b);
    for (int i = 0; i < 4; ++i) {
      h ^= (b >> (8 * i)) & 0xffu;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

// Two notes held for half a second, then a quarter second of release, in
// 10 ms blocks; FNV-1a over the bits of every block's left then right.
template <class Render, class On, class Off>
std::uint64_t two_note_digest(float rate, Render&& render, On&& on, Off&& off) {
  const auto block = static_cast<std::size_t>(rate) / 100;
  std::vector<float> l(block), r(block);
  std::uint64_t h = 0xcbf29ce484222325ull;
  on();
  for (int b = 0; b < 75; ++b) {
    if (b == 50) off();
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    render(l, r);
    h = digest(digest(h, l), r);
  }
  return h;
}

std::uint64_t preset_digest(const Patch& patch, float rate) {
  const SharedProgram program = compiled(patch);
  if (program == nullptr) return 0;
  VoiceBank bank = bank_of(program, rate);
  return two_note_digest(
      rate, [&](std::span<float> l, std::span<float> r) { render_voice_bank(bank, l, r); },
      [&] {
        note_on_voice_bank(bank, 60, 0.0f, 0.8f);
        note_on_voice_bank(bank, 64, 0.0f, 0.6f);
      },
      [&] {
        note_off_voice_bank(bank, 60);
        note_off_voice_bank(bank, 64);
      });
}

struct DigestCase {
  const char* preset;
  std::uint64_t at48000;
  std::uint64_t at44100;
  // The preset's macros all start at 0, so they add nothing.
  bool macros_at_zero = true;
};

// Rendered before the macros reached the voices, each bank at the node rate
// of its preset's quality.
const DigestCase kUnchanged[] = {
    {"WarmPoly", 0x36f2019fff7ca61dull, 0x39bf995bb2bb272dull},
    {"PhaseBell", 0xbddfc4b8bab2e005ull, 0x2023c5deb5827f45ull},
    {"SpectrumPad", 0x8f8ae5540c7d1919ull, 0x1746cb3f173209d5ull},
    {"DrivenLadder", 0xecbc0ebdea4b3e89ull, 0xefc671a013411241ull},
    {"SpectralVoice", 0x430c2104449c5019ull, 0x94393289f1566d09ull},
    {"StateVariableVoice", 0x2c2ac389390d322full, 0x95b94261e2a74ba7ull},
    {"AdditiveGlass", 0x8c3d15903822fc2dull, 0x0941448e9d885431ull},
    {"EvolvingContours", 0x0b1bef7b00884645ull, 0x4f08ca3db1806e2dull},
    {"MorphPolar", 0xe67fbcf1ee58fdfdull, 0x5f9d9586684a10edull},
    {"MorphCartesian", 0x2273176ed38df7e5ull, 0xee82704fdf68d0cdull},
    {"StereoSampleLoop", 0x5e5d8fbf3379673full, 0x9d69ce9af67cd3d4ull},
    {"StereoGrainCloud", 0xf76b99ff66659bceull, 0x33fef4063d85c98dull},
    {"IndependentUnison", 0xe87ecbf7e075f585ull, 0x1d14c32ab2edb076ull},
    {"StackedLead", 0xb73bfd20c710bca1ull, 0x0969c2bcd75bf06eull},
    {"MotionOneShot", 0x28e5e9536dabf38dull, 0x83110038dcedf6d9ull},
    {"MotionGated", 0x5f8332d215b0ce6dull, 0xb4920a0a576637fdull},
    // "Color" starts at 0.24914168: only the render without it is unchanged.
    {"ColoredNoise", 0x88fc15664fabccb5ull, 0x0acdc8094dc4fbf1ull, false},
    {"PhysicalNoise", 0x003ce37b2bb335a9ull, 0x3afaed36b5b22e11ull, false},
    {"SlewLinear", 0x8754588b2ff8293dull, 0x0b27625792e08401ull},
    {"SlewExponential", 0x2bd81b00c6d66da5ull, 0xb143dfa76d6ff08dull},
    {"SequentialPitch", 0xc14916e8264c12d5ull, 0x9b25a0acb4d32431ull},
    {"ThreeRow", 0x2d17afd58eae9631ull, 0xac83457f38dc5e55ull},
    {"DelayedPulse", 0x9a6da292e9a37c19ull, 0xcf8f48e951e29591ull},
    {"ClockedBank", 0xd40a8cf3feeaa4c9ull, 0xa90004519f68f6b1ull},
    {"FractionalSync", 0xd966f3186f22bd79ull, 0xd48b7af7925b84fdull},
    {"WaveBlend", 0xa06262c42f0b4049ull, 0x1a52fd9867a47f7dull},
    {"FoldedSine", 0xefcd0f85d513237dull, 0x0819a676e3a48b99ull},
    {"PartialContours", 0x24fde1b34569f0b9ull, 0x0471bce8b13a7a31ull},
    {"ProjectSynced", 0xa1b8c2f348a0b115ull, 0xc46af36deae1bdd1ull},
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.preset; }

class UnchangedRender : public ::testing::TestWithParam<DigestCase> {};

TEST_P(UnchangedRender, WithoutItsMacrosThePresetRendersAsBefore) {
  const DigestCase& c = GetParam();
  Patch patch = preset(c.preset).build();
  patch.macros.clear();
  EXPECT_EQ(preset_digest(patch, 48000.0f), c.at48000);
  EXPECT_EQ(preset_digest(patch, 44100.0f), c.at44100);
}

TEST_P(UnchangedRender, MacrosThatStartAtZeroChangeNothing) {
  const DigestCase& c = GetParam();
  const Patch patch = preset(c.preset).build();
  if (c.macros_at_zero) {
    EXPECT_EQ(preset_digest(patch, 48000.0f), c.at48000);
    EXPECT_EQ(preset_digest(patch, 44100.0f), c.at44100);
  } else {
    EXPECT_NE(preset_digest(patch, 48000.0f), c.at48000);
  }
}

INSTANTIATE_TEST_SUITE_P(Presets, UnchangedRender, ::testing::ValuesIn(kUnchanged),
                         [](const auto& info) { return std::string(info.param.preset); });

TEST(UnchangedRender, ThePianoRendersAsBefore) {
  for (const auto& [rate, expected] :
       {std::pair{48000.0f, 0xa46ac94f097892aaull}, std::pair{44100.0f, 0x2eaae4b314bbb754ull}}) {
    PianoInstrument piano = build_piano_instrument(rate, 24);
    const std::uint64_t h = two_note_digest(
        rate, [&](std::span<float> l, std::span<float> r) { render_piano_block(piano, l, r); },
        [&] {
          start_piano_note(piano, 60, 0.0f, 0.8f);
          start_piano_note(piano, 64, 0.0f, 0.6f);
        },
        [&] {
          end_piano_note(piano, 60);
          end_piano_note(piano, 64);
        });
    EXPECT_EQ(h, expected) << rate;
  }
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

struct VoiceCountDigest {
  const char* preset;
  std::uint64_t one_voice;
  std::uint64_t sixteen_voices;
};

// `voices` keys from 48 up on a bank of as many voices, at 48 kHz and the
// preset's node rate: 60 ms held, 40 ms of release, FNV-1a as above. Stored
// from the per-voice renderer so that any faster way of rendering the voices
// (together, in lanes) must give every bit of it, at every kernel level.
std::uint64_t voice_count_digest(const Patch& patch, std::size_t voices) {
  const SharedProgram program = compiled(patch);
  if (program == nullptr) return 0;
  auto bank = build_voice_bank(program->voice.play_mode, voices, VoiceBankContext{voice_program(program), 48000.0f});
  EXPECT_TRUE(bank.has_value()) << bank.error().display();
  if (!bank.has_value()) return 0;
  std::vector<float> l(480), r(480);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t v = 0; v < voices; ++v) {
    note_on_voice_bank(*bank, static_cast<std::uint8_t>(48 + v), 0.0f, 0.5f + 0.03f * static_cast<float>(v));
  }
  for (int b = 0; b < 10; ++b) {
    if (b == 6) release_all_voice_bank(*bank);
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    render_voice_bank(*bank, l, r);
    h = digest(digest(h, l), r);
  }
  return h;
}

const VoiceCountDigest kVoiceCounts[] = {
#include "voice_count_digests.inc"
};

void PrintTo(const VoiceCountDigest& c, std::ostream* os) { *os << c.preset; }

class VoiceCountRender : public ::testing::TestWithParam<VoiceCountDigest> {};

TEST_P(VoiceCountRender, OneAndSixteenVoicesRenderAsStored) {
  const VoiceCountDigest& c = GetParam();
  const Patch patch = preset(c.preset).build();
  EXPECT_EQ(voice_count_digest(patch, 1), c.one_voice) << std::hex << voice_count_digest(patch, 1);
  EXPECT_EQ(voice_count_digest(patch, 16), c.sixteen_voices) << std::hex << voice_count_digest(patch, 16);
}

INSTANTIATE_TEST_SUITE_P(Presets, VoiceCountRender, ::testing::ValuesIn(kVoiceCounts),
                         [](const auto& info) { return std::string(info.param.preset); });

}  // namespace
}  // namespace velloran::synth
