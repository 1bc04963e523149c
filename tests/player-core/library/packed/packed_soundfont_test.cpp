/*
 * Checks that packed banks are rebuilt into the SoundFont they came from, and that damaged ones
 * are refused with the right message. A Python script makes small fixtures, one valid and the
 * others each with a single fault, which are kept in memory for the whole run. The banks of the
 * build are then unpacked and compared with the results of sha256sum and flac, so the decoder
 * isn't judged by its own output alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/digest/sha256.hpp"
#include "player-core/library/packed/packed_bank_kind.hpp"
#include "player-core/library/packed/packed_soundfont.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::player {
namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// size and digest describe the SoundFont that should come out, as printed by the script; bytes is
// the packed input.
struct Fixture {
  std::uint32_t size = 0;
  std::string digest;
  std::vector<std::uint8_t> bytes;
};

// The fixtures are made once per run by the system Python and `flac`.
const std::map<std::string, Fixture>& fixtures() {
  // A function-local static is initialized once, so the script runs on first use and later tests
  // share the map. If the script fails the map stays empty, and that result is kept too: it is not
  // tried again for the next case.
  static const std::map<std::string, Fixture> made = [] {
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("packed-fixtures-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    test::ProgramRun run = test::run_program(std::string(VELLORAN_SYSTEM_PYTHON) + " " +
                                             test::shell_quote(VELLORAN_PACKED_FIXTURE_SCRIPT) + " " +
                                             test::shell_quote(folder.string()));
    std::map<std::string, Fixture> out;
    if (!run.succeeded()) return out;
    std::istringstream lines(run.output);
    std::string name;
    Fixture fixture;
    // The script prints a name, a size and a digest for each fixture, and the name is also the
    // file's name in the folder. Reading stops at the end or at the first group that doesn't
    // parse.
    while (lines >> name >> fixture.size >> fixture.digest) {
      // The bytes have to be read here, as the folder is deleted after the loop. The same Fixture
      // is reused, but each round overwrites all three fields before it is copied into the map.
      fixture.bytes = read_file(folder / name);
      out[name] = fixture;
    }
    std::filesystem::remove_all(folder);
    return out;
  }();
  return made;
}

struct UnpackCase {
  const char* name;
  const char* fixture;
  const char* message;  // empty: unpacks
};

class UnpackSoundFont : public ::testing::TestWithParam<UnpackCase> {};

// The message is compared whole, so a fixture refused by a different check than the intended one
// fails its case.
TEST_P(UnpackSoundFont, RebuildsOrNamesTheFault) {
  const UnpackCase& c = GetParam();
  auto found = fixtures().find(c.fixture);
  ASSERT_NE(found, fixtures().end()) << "fixture script failed";
  const Fixture& f = found->second;
  // Every fixture carries its own packed digest, so the later checks are reached.
  auto result = unpack_soundfont(f.bytes, base::sha256_hex(f.bytes), f.size, f.digest);
  if (std::string_view(c.message).empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->size(), f.size);
    EXPECT_EQ(base::sha256_hex(*result), f.digest);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
  }
}

// The header takes 24 bytes, which makes 23 the longest input that can't hold one. "incorrect
// header check" and "buffer error" are zlib's own texts, appended to the metadata message.
// Metadata that inflates to another length than the header states gives one message whether the
// header claims too much or the data holds too much.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, UnpackSoundFont,
    ::testing::Values(
        UnpackCase{"Valid", "valid", ""},
        UnpackCase{"TwentyThreeBytes", "short23", "Packed SoundFont signature or checksum differs."},
        UnpackCase{"OtherMagic", "bad_magic", "Packed SoundFont signature or checksum differs."},
        UnpackCase{"OddSampleLength", "odd_length", "Packed SoundFont sizes are invalid."},
        UnpackCase{"HeaderClaimsMoreThanItHolds", "claims_more", "Decoded SoundFont metadata length differs."},
        UnpackCase{"OneSampleShort", "too_few", "The decoded SoundFont has too few samples."},
        UnpackCase{"OneSampleMore", "too_many", "Packed SoundFont exceeds its declared mono sample length."},
        UnpackCase{"Stereo", "stereo", "Packed SoundFont exceeds its declared mono sample length."},
        UnpackCase{"TwentyFourBit", "bits24", "Packed SoundFont samples must be 16-bit."},
        UnpackCase{"NoSampleTrack", "no_track", "Packed SoundFont is missing its sample track."},
        UnpackCase{"GarbageMetadata", "garbage_metadata",
                   "Could not decode SoundFont metadata: incorrect header check"},
        UnpackCase{"LongerMetadata", "long_metadata", "Decoded SoundFont metadata length differs."},
        UnpackCase{"TruncatedMetadata", "truncated_metadata", "Could not decode SoundFont metadata: buffer error"}),
    [](const auto& info) { return std::string(info.param.name); });

// The three refusals come from different stages: the packed digest before anything is decoded, the
// declared size against the header, and the SoundFont digest only once the file is rebuilt. Each
// call alters a single argument of an otherwise valid one.
TEST(UnpackSoundFont, DigestsAreChecked) {
  const Fixture& f = fixtures().at("valid");
  std::string wrong(64, '0');
  EXPECT_EQ(unpack_soundfont(f.bytes, wrong, f.size, f.digest).error(),
            "Packed SoundFont signature or checksum differs.");
  EXPECT_EQ(unpack_soundfont(f.bytes, base::sha256_hex(f.bytes), f.size, wrong).error(),
            "Reconstructed SoundFont checksum differs.");
  // The caller's declared size must be the header's.
  EXPECT_EQ(unpack_soundfont(f.bytes, base::sha256_hex(f.bytes), f.size + 2, f.digest).error(),
            "Packed SoundFont sizes are invalid.");
}

class ShippedBank : public ::testing::TestWithParam<PackedBankKind> {};

// The banks this build packed: they rebuild to the SoundFont whose digest
// the build recorded, sha256sum agrees, and Debian's flac decodes the sample
// stream to exactly the rebuilt file's sample bytes.
TEST_P(ShippedBank, RebuildsTheRecordedSoundFont) {
  const PackedBankFacts& facts = packed_bank_facts(GetParam());
  std::filesystem::path path = std::filesystem::path(packed_bank_folder()) / std::string(facts.file_name);
  std::vector<std::uint8_t> packed = read_file(path);
  // This ASSERT also guards the header reads below: if the file were missing, packed would be
  // empty and u32 would index past its end.
  ASSERT_EQ(packed.size(), facts.packed_size);
  auto rebuilt = unpack_soundfont(packed, facts.packed_digest, facts.soundfont_size, facts.soundfont_digest);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();

  std::string bytes(rebuilt->begin(), rebuilt->end());
  test::ProgramRun sum = test::run_program("sha256sum", bytes);
  ASSERT_TRUE(sum.succeeded());
  // sha256sum prints 64 hex digits followed by a file name, so only the first 64 characters are
  // compared.
  EXPECT_EQ(sum.output.substr(0, 64), facts.soundfont_digest);

  // Reads a little-endian number: bytes 16, 39, 0, 0 give 16 + 39 * 256 = 10000. Each byte is
  // widened to 32 bits unsigned before the shift, as a plain byte would become a signed int and a
  // high one shifted by 24 could run into the sign bit.
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{packed[at]} | std::uint32_t{packed[at + 1]} << 8 | std::uint32_t{packed[at + 2]} << 16 |
           std::uint32_t{packed[at + 3]} << 24;
  };
  // Offset and length, both in bytes, place the samples in the rebuilt file, while the metadata
  // size counts packed bytes. The FLAC stream thus begins at 24 + metadata and runs to the end.
  std::uint32_t offset = u32(12), length = u32(16), metadata = u32(20);
  std::string stream(packed.begin() + 24 + metadata, packed.end());
  // Raw signed little-endian output has no WAV header and matches the way a SoundFont stores
  // 16-bit samples, so the bytes can be compared directly. The final dash makes flac read the
  // stream from standard input.
  test::ProgramRun decoded = test::run_program(
      "flac --decode --silent --stdout --force-raw-format --endian=little --sign=signed -", stream);
  ASSERT_TRUE(decoded.succeeded());
  EXPECT_EQ(decoded.output, bytes.substr(offset, length));
  // A RIFF chunk is a four-byte name, a four-byte size and then its data, so the name stands 8
  // bytes before the first sample. This ties the header's offset to the real sample chunk.
  EXPECT_EQ(bytes.substr(offset - 8, 4), "smpl");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShippedBank,
                         ::testing::Values(PackedBankKind::Bass, PackedBankKind::Drums, PackedBankKind::Guitar),
                         [](const auto& info) { return std::string(packed_bank_facts(info.param).name); });

}  // namespace
}  // namespace velloran::player
