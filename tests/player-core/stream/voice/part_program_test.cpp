// A part's sound names its modular layer: a factory sound or one of the
// user's preset files of the part's companion product (keys ask product 2,
// bass product 1, guitar product 0). The files live in a scratch data home
// and are named by their SHA-256 digest as the sha256sum program gives it.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "player-core/stream/voice/part_instrument.hpp"
#include "sound-design-core/companion/companion_products.hpp"
#include "synth-core/synth/instruments/patch_entry_points.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::player {
namespace {

Sound with_patch(InstrumentProgramRef patch, bool bypass = false) {
  Sound sound;
  sound.patch = std::move(patch);
  sound.bypass = bypass;
  return sound;
}

// The kind and the sound are the input; voice and layered are what the built part must report.
struct ProgramCase {
  std::string name;
  InstrumentKind kind;
  Sound sound;
  PartVoiceKind voice;
  bool layered;
};
// gtest finds this overload by the argument's type and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class PartProgram : public ::testing::TestWithParam<ProgramCase> {};

// The build must succeed in each case: a sound that yields no layer is not an error, the part then
// plays its recorded voice.
TEST_P(PartProgram, GivesTheLayerTheProductYields) {
  const ProgramCase& c = GetParam();
  auto instrument = build_part_instrument(c.kind, 48000, c.sound);
  ASSERT_TRUE(instrument.has_value()) << instrument.error();
  EXPECT_EQ(instrument->voice_kind(), c.voice);
  EXPECT_EQ(instrument->layered(), c.layered);
}

// The keys rows cover three ways to end up without a layer: the sound is bypassed, the factory id
// is unknown, or the sound names no program. Each falls back to the piano.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartProgram,
    ::testing::Values(
        ProgramCase{"KeysFactorySound", InstrumentKind::Keys, with_patch(InstrumentProgramRef::factory("felt-tines")),
                    PartVoiceKind::Layer, true},
        ProgramCase{"KeysBypassedFactorySound", InstrumentKind::Keys,
                    with_patch(InstrumentProgramRef::factory("felt-tines"), true), PartVoiceKind::Piano, false},
        ProgramCase{"KeysUnknownFactoryId", InstrumentKind::Keys, with_patch(InstrumentProgramRef::factory("Init")),
                    PartVoiceKind::Piano, false},
        ProgramCase{"KeysDirect", InstrumentKind::Keys, {}, PartVoiceKind::Piano, false},
        // Only product 2 yields tones.
        ProgramCase{"BassFactorySound", InstrumentKind::Bass, with_patch(InstrumentProgramRef::factory("felt-tines")),
                    PartVoiceKind::SoundFont, false},
        ProgramCase{"GuitarFactorySound", InstrumentKind::Guitar,
                    with_patch(InstrumentProgramRef::factory("fm-bell")), PartVoiceKind::SoundFont, false}),
    [](const auto& info) { return info.param.name; });

// The data homes of the three products point into a fresh folder.
class UserPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and root_ is
    // taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "part-programs-XXXXXX").native();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      // The old value is copied before setenv, which may invalidate the pointer getenv gave. An
      // unset variable is kept as nullopt, apart from one set to an empty text.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      setenv(name, (root_ / name).c_str(), 1);
    }
    // The folders are resolved only now that the variables point into the scratch folder; done
    // earlier, this would create them in the user's real data homes.
    for (sound_design::CompanionProduct p : {0, 1, 2}) {
      std::filesystem::create_directories(sound_design::resolve_companion_preset_home(p)->folder);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kVariables); ++i) {
      // A variable that was unset before is removed again, since an empty value is not the same as
      // none.
      if (saved_[i]) {
        setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVariables[i]);
      }
    }
    // The overload with an error code does not throw for a file it cannot remove, so a failed
    // cleanup does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Writes a product-2 preset and gives its digest.
  sound_design::ProgramDigest write_keys_preset(const std::string& name, const std::string& patch) {
    // The patch is spliced in as raw JSON, not as a quoted string, so it must be valid JSON by
    // itself: "{}" makes the text end in "patch":{}}.
    const std::string text = R"({"version":1,"metadata":{"title":"Part layer","description":"","tags":[],)"
                             R"("favorite":false},"patch":)" +
                             patch + "}";
    const auto path = sound_design::resolve_companion_preset_home(2)->folder / name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before sha256sum reads it.
    std::ofstream(path, std::ios::binary) << text;
    // The same bytes as in the file, kept so that a test can build from them without going through
    // the lookup.
    bytes_ = std::vector<std::uint8_t>(text.begin(), text.end());
    const test::ProgramRun run = test::run_program(fmt::format("sha256sum {}", test::shell_quote(path.native())));
    EXPECT_TRUE(run.succeeded()) << run.output;
    sound_design::ProgramDigest digest{};
    // Two hex digits make one byte: output that starts with "3fa0" gives 63 and then 160. The
    // first bound stops before the file name that follows the digest; the second stops at short
    // output and leaves the remaining bytes zero.
    for (std::size_t i = 0; i < digest.size() && 2 * i + 1 < run.output.size(); ++i) {
      digest[i] = static_cast<std::uint8_t>(std::stoul(run.output.substr(2 * i, 2), nullptr, 16));
    }
    return digest;
  }

  // Entry i of saved_ belongs to entry i here, so both loops must run in this order.
  static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "QUILLFEN_DATA_HOME", "DRUBNEY_DATA_HOME"};
  std::filesystem::path root_;
  std::vector<std::optional<std::string>> saved_;
  std::vector<std::uint8_t> bytes_;
};

TEST_F(UserPrograms, AKeysPresetFileFoundByItsDigestBecomesTheVoice) {
  const auto patch = synth::write_patch_json(synth::build_modular_warm_poly());
  ASSERT_TRUE(patch.has_value());
  // The file name has nothing to do with the digest, so the preset can only be found by its
  // content.
  const auto digest = write_keys_preset("renamed.kxpreset", *patch);
  auto keys = build_part_instrument(InstrumentKind::Keys, 48000, with_patch(InstrumentProgramRef::user(digest)));
  ASSERT_TRUE(keys.has_value()) << keys.error();
  ASSERT_EQ(keys->voice_kind(), PartVoiceKind::Layer);
  ScoreNote note;
  note.key = 60;
  note.velocity = 100;
  play_part_note(*keys, note, true);
  std::vector<float> left(512), right(512);
  float peak = 0.0f;
  for (int block = 0; block < 8; ++block) {
    render_part_instrument(*keys, left, right);
    for (std::size_t i = 0; i < 512; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  }
  // A part that reports a layer could still be silent, so 4096 frames of a struck note must also
  // sound.
  EXPECT_GT(peak, 1e-3f);

  // The same digest asked by the bass part: product 1 has no such file.
  auto bass = build_part_instrument(InstrumentKind::Bass, 48000, with_patch(InstrumentProgramRef::user(digest)));
  // A digest that matches no file is treated like an unknown factory id: the bass builds, without
  // a layer.
  ASSERT_TRUE(bass.has_value()) << bass.error();
  EXPECT_FALSE(bass->layered());
}

TEST_F(UserPrograms, APresetThatDoesNotBuildGivesItsErrorUnchanged) {
  // The digest is that of the file as written, so the lookup succeeds and the failure comes from
  // building the empty patch. Unlike a missing preset, a broken one fails the whole part.
  const auto digest = write_keys_preset("broken.kxpreset", "{}");
  auto keys = build_part_instrument(InstrumentKind::Keys, 48000, with_patch(InstrumentProgramRef::user(digest)));
  ASSERT_FALSE(keys.has_value());
  // The expected error comes from building the same bytes directly, not from a text written here,
  // so the comparison holds if the wording changes but fails if the part adds to it.
  auto direct = sound_design::build_tone(std::nullopt, std::span<const std::uint8_t>(bytes_), 48000);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(keys.error(), direct.error());
  // Bypassed, the sound plays without its program and builds.
  EXPECT_TRUE(build_part_instrument(InstrumentKind::Keys, 48000, with_patch(InstrumentProgramRef::user(digest), true))
                  .has_value());
}

}  // namespace
}  // namespace velloran::player
