/*
 * Loads the bass, drum and guitar banks from the build's bank folder and checks that each holds
 * the programs its part needs. The failure tests start from the same files or facts and change one
 * thing, such as an added byte, a stricter requirement or an empty folder, then compare the exact
 * error text. Loading from bytes, opening from a folder and the shared per-kind bank are tested
 * apart, so a failure shows which layer broke.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player-core/library/packed/packed_library.hpp"

namespace velloran::player {
namespace {

// A file that can't be opened gives an empty vector, not an error here; the load that follows then
// has to refuse it.
std::vector<std::uint8_t> shipped(PackedBankKind kind) {
  const PackedBankFacts& facts = packed_bank_facts(kind);
  std::ifstream in(std::filesystem::path(packed_bank_folder()) / std::string(facts.file_name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ShippedBankLoads : public ::testing::TestWithParam<PackedBankKind> {};

TEST_P(ShippedBankLoads, WithEveryRecordingItsPartPlays) {
  const PackedBankFacts& facts = packed_bank_facts(GetParam());
  auto bank = load_packed_bank(GetParam(), shipped(GetParam()));
  ASSERT_TRUE(bank.has_value()) << bank.error();
  // last_program is inclusive: a range of 0 to 2 asks for three presets.
  for (int program = facts.required.first_program; program <= facts.required.last_program; ++program) {
    synth::SoundFontPreset wanted{facts.required.bank, program};
    EXPECT_NE(std::find((*bank)->presets.begin(), (*bank)->presets.end(), wanted), (*bank)->presets.end())
        << program;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShippedBankLoads,
                         ::testing::Values(PackedBankKind::Bass, PackedBankKind::Drums, PackedBankKind::Guitar),
                         [](const auto& info) { return std::string(packed_bank_facts(info.param).name); });

// One added byte is enough for both cases, but they fail at different checks. The guitar's length
// is tested before its digest and has its own message, so swapping these checks would change the
// first expected text.
TEST(PackedLibrary, TheGuitarBankMustHaveItsExactPackedLength) {
  std::vector<std::uint8_t> bytes = shipped(PackedBankKind::Guitar);
  bytes.push_back(0);
  EXPECT_EQ(load_packed_bank(PackedBankKind::Guitar, bytes).error(),
            "The offline guitar bank failed its packed size/integrity check.");
  // Other kinds have no fixed length: the digest refuses them instead.
  std::vector<std::uint8_t> bass = shipped(PackedBankKind::Bass);
  bass.push_back(0);
  EXPECT_EQ(load_packed_bank(PackedBankKind::Bass, bass).error(), "Packed SoundFont signature or checksum differs.");
}

// The copied facts keep the bass bank's sizes and digests, so the data passes those checks and
// only the search for presets can fail. The name merely feeds the message.
TEST(PackedLibrary, AMissingRecordingIsNamedWithItsBank) {
  // The bass bank's data proven under the drum kit's requirements: it has
  // no bank 128 at all.
  PackedBankFacts drums_of_bass = packed_bank_facts(PackedBankKind::Bass);
  drums_of_bass.name = "Drums";
  drums_of_bass.required = packed_bank_facts(PackedBankKind::Drums).required;
  EXPECT_EQ(load_packed_bank(drums_of_bass, shipped(PackedBankKind::Bass)).error(),
            "A required recording is missing from the Drums bank");
  // And one program past the bass bank's three.
  PackedBankFacts four_basses = packed_bank_facts(PackedBankKind::Bass);
  // The bass programs are 0 to 2, so an inclusive last program of 3 asks for exactly one that
  // isn't there.
  four_basses.required.last_program = 3;
  EXPECT_EQ(load_packed_bank(four_basses, shipped(PackedBankKind::Bass)).error(),
            "A required recording is missing from the Bass bank");
}

TEST(PackedLibrary, AFolderWithoutTheFileHasNoRecordings) {
  // The process id keeps test runs at the same time from sharing, and removing, one another's
  // folder.
  std::filesystem::path empty = std::filesystem::temp_directory_path() / ("no-banks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  EXPECT_EQ(open_packed_bank(packed_bank_facts(PackedBankKind::Drums), empty.string()).error(),
            "Recordings unavailable for Drums");
  // A folder where the file should be is not a bank file either.
  std::filesystem::create_directories(empty / "guitar.tsf2");
  // This reaches the folder made above only while the guitar's file_name is guitar.tsf2. Under
  // another name the case would still pass, but merely as a second missing file.
  EXPECT_EQ(open_packed_bank(packed_bank_facts(PackedBankKind::Guitar), empty.string()).error(),
            "Recordings unavailable for Guitar");
  std::filesystem::remove_all(empty);
}

TEST(PackedLibrary, EachKindIsLoadedOnceAndShared) {
  auto first = packed_bank(PackedBankKind::Drums);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = packed_bank(PackedBankKind::Drums);
  ASSERT_TRUE(second.has_value());
  // Equal addresses show that the second call returned the same bank; an equal copy would not
  // pass.
  EXPECT_EQ(first->get(), second->get());
}

}  // namespace
}  // namespace velloran::player
