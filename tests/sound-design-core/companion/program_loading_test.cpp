/*
 * Loads a companion program from a reference and a sample rate and sorts the result into three
 * outcomes: a built tone, nothing, or an error text. A table walks the limits on rates and ids and
 * the kinds of reference. The tests on files first write a preset into a scratch folder and then
 * hash the same bytes into a user reference, so that a match rests on contents and not on the file
 * name. The last test builds tones directly, without a reference.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <vector>

#include "companion/scratch_folders.hpp"
#include "sound-design-core/companion/program_loading.hpp"

namespace velloran::sound_design {
namespace {

using test::bytes_of;
using test::preset_titled;

struct LoadCase {
  const char* label;
  CompanionProduct product;
  InstrumentProgramRef reference;
  std::uint32_t rate;
  // "tone", "nothing" or the error text.
  std::string outcome;
};

class CompanionProgramLoads : public ::testing::TestWithParam<LoadCase> {};

// Flattens the two layers of a load: the outer one carries an error, while the inner one may be
// empty without that being an error.
std::string outcome_of(const ProgramLoad& load) {
  if (!load.has_value()) return load.error();
  return *load ? "tone" : "nothing";
}

TEST_P(CompanionProgramLoads, RatesAndReferences) {
  EXPECT_EQ(outcome_of(load_companion_program(GetParam().product, GetParam().reference, GetParam().rate)),
            GetParam().outcome);
}

InstrumentProgramRef factory(std::string id) { return InstrumentProgramRef::factory(std::move(id)); }

// Rates from 16000 to 192000 pass, both ends included. A direct reference gives "nothing" at 48000
// but an error at 192001, so a bad rate is refused even where there would be nothing to load. Ids
// must hold 1 to 128 bytes and no control characters, C1 controls included; a well-formed id that
// names no program, such as 128 letters or "Init", gives "nothing" instead of an error.
INSTANTIATE_TEST_SUITE_P(
    Table, CompanionProgramLoads,
    ::testing::Values(
        LoadCase{"RateBelow", 2, factory("init"), 15999, "Invalid program"},
        LoadCase{"RateLowest", 2, factory("init"), 16000, "tone"},
        LoadCase{"RateHighest", 2, factory("init"), 192000, "tone"},
        LoadCase{"RateAbove", 2, factory("init"), 192001, "Invalid program"},
        LoadCase{"RateAboveForDirect", 2, InstrumentProgramRef::direct(), 192001, "Invalid program"},
        LoadCase{"RateZeroForAUser", 2, InstrumentProgramRef::user({}), 0, "Invalid program"},
        LoadCase{"EmptyId", 2, factory(""), 48000, "Invalid program"},
        LoadCase{"IdOf129Bytes", 2, factory(std::string(129, 'a')), 48000, "Invalid program"},
        LoadCase{"IdOf128Bytes", 2, factory(std::string(128, 'a')), 48000, "nothing"},
        LoadCase{"IdWithControl", 2, factory("in\x7fit"), 48000, "Invalid program"},
        LoadCase{"IdWithC1Control", 2, factory("in\u0090it"), 48000, "Invalid program"},
        LoadCase{"CapitalInit", 2, factory("Init"), 48000, "nothing"},
        LoadCase{"FactoryOfProductZero", 0, factory("init"), 48000, "nothing"},
        LoadCase{"FactoryOfProductThree", 3, factory("init"), 48000, "nothing"},
        LoadCase{"Direct", 2, InstrumentProgramRef::direct(), 48000, "nothing"},
        LoadCase{"UnknownDigest", 2, InstrumentProgramRef::user({1, 2, 3}), 48000, "nothing"}),
    [](const auto& info) { return std::string(info.param.label); });

class CompanionFileLoads : public test::ScratchFolders {};

TEST_F(CompanionFileLoads, UserReferenceFindsTheFileByItsContents) {
  const std::string preset = preset_titled("Warm", true);
  write(2, "renamed.kxpreset", preset);
  auto load = load_companion_program(2, InstrumentProgramRef::user(hash_program_file(bytes_of(preset))), 48000);
  ASSERT_TRUE(load.has_value()) << load.error();
  ASSERT_TRUE(load->has_value());
  Tone& tone = ***load;
  EXPECT_FALSE(tone.effect_runtime.has_value());
  send_tone_note(tone, 60, 100);
  // Both buffers start as zeros, so a render that wrote nothing would leave the peak at 0 and fail
  // the last check.
  std::vector<float> left(256), right(256);
  render_tone(tone, left, right);
  float peak = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Checked before the peak is updated, because comparisons with NaN are false and std::max
    // could drop one unnoticed.
    ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
    peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  }
  EXPECT_GT(peak, 0.0f);
}

// The title of 257 characters keeps the file out of the list, yet its digest still reaches it:
// being listed is no condition for being loaded.
TEST_F(CompanionFileLoads, UnlistedLongTitleStillLoadsByDigest) {
  const std::string preset = preset_titled(std::string(257, 't'), true);
  write(2, "long.kxpreset", preset);
  ProgramList programs;
  ProgramIdentitySet seen;
  std::atomic<bool> stop{false};
  list_companion_programs(2, seen, programs, stop);
  EXPECT_TRUE(programs.empty());
  auto load = load_companion_program(2, InstrumentProgramRef::user(hash_program_file(bytes_of(preset))), 48000);
  ASSERT_TRUE(load.has_value()) << load.error();
  EXPECT_TRUE(load->has_value());
}

TEST_F(CompanionFileLoads, TheFourThousandNinetySeventhFileIsNeverFound) {
  std::string last;
  // The bound is inclusive, so 4097 files are written, p0000 to p4096. Zero padding makes name
  // order equal number order, and the differing titles give each file its own contents; otherwise
  // the digest of the last one could match an earlier file.
  for (int i = 0; i <= 4096; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%04d.kxpreset", i);
    last = preset_titled("Program " + std::to_string(i), true);
    write(2, name, last);
  }
  auto load = load_companion_program(2, InstrumentProgramRef::user(hash_program_file(bytes_of(last))), 48000);
  ASSERT_TRUE(load.has_value()) << load.error();
  EXPECT_FALSE(load->has_value());
}

TEST_F(CompanionFileLoads, OtherProductsLoadNothingEvenWhenTheFileIsThere) {
  const std::string preset = preset_titled("Warm", true);
  write(0, "a.qnpreset.json", preset);
  write(1, "a.dypreset.json", preset);
  for (CompanionProduct p : {0, 1}) {
    auto load = load_companion_program(p, InstrumentProgramRef::user(hash_program_file(bytes_of(preset))), 48000);
    ASSERT_TRUE(load.has_value()) << load.error();
    EXPECT_FALSE(load->has_value());
  }
}

TEST_F(CompanionFileLoads, AMatchingFileThatDoesNotBuildGivesTheBuildError) {
  const std::string preset = preset_titled("Does not compile");  // its patch is {}
  write(2, "a.kxpreset", preset);
  auto load = load_companion_program(2, InstrumentProgramRef::user(hash_program_file(bytes_of(preset))), 48000);
  ASSERT_FALSE(load.has_value());
  // Building the same bytes at the same rate supplies the expected error, so the test holds no
  // copy of its wording.
  auto direct = build_tone(std::nullopt, bytes_of(preset), 48000);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(load.error(), direct.error());
}

TEST_F(CompanionFileLoads, FactoryTonesAreBuiltForProductTwoOnly) {
  auto two = build_companion_tone(2, "fm-bell", std::nullopt, 48000);
  ASSERT_TRUE(two.has_value()) << two.error();
  EXPECT_TRUE(two->has_value());
  // Here an unknown id is an error, whereas load_companion_program answers the same id with
  // "nothing" (the CapitalInit row).
  auto unknown = build_companion_tone(2, "Init", std::nullopt, 48000);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unknown sound");
  auto zero = build_companion_tone(0, "fm-bell", std::nullopt, 48000);
  ASSERT_TRUE(zero.has_value());
  EXPECT_FALSE(zero->has_value());
}

}  // namespace
}  // namespace velloran::sound_design
