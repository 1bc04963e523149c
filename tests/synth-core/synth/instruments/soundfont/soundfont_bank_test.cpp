// Loading a SoundFont bank from bytes: the container checks in their order,
// the walk that refuses what the library would trust, the library's parse
// failures, and banks that parse without anything to play.

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <algorithm>

#include <gtest/gtest.h>

#include "support/soundfont_banks.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_bank.hpp"

namespace velloran::synth {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds byte buffers to load_soundfont_bank and pins down either the exact refusal text or the
// contents of the loaded bank. The buffers are a bare RIFF head over zeros, a small generated bank
// or the installed one, and most refusal cases overwrite a few bytes, often through set_u32, which
// writes little-endian as RIFF does. refusal turns every outcome into a string, so one
// parameterised test can compare them all with an expected text. The remaining tests load
// undamaged banks and look at the kept bytes, the presets, the sample count and the library name.
void set_u32(Bytes& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A buffer of `size` bytes that passes the tag and size checks.
Bytes riff_of_size(std::size_t size) {
  // The size must be at least 12, or copying the head would write past the end of the buffer.
  Bytes bytes(size, 0);
  const char head[] = "RIFF\0\0\0\0sfbk";
  std::copy(head, head + 12, bytes.begin());
  // A RIFF size field leaves out the tag and itself, 8 bytes together: a buffer of 67'108'864
  // bytes declares 67'108'856.
  set_u32(bytes, 4, static_cast<std::uint32_t>(size - 8));
  return bytes;
}

// `bank` with the u32 at `offset` from the header of its chunk `tag` set.
Bytes with_u32(Bytes bank, const std::string& tag, std::size_t offset, std::uint32_t v) {
  const std::size_t at = test::find_chunk_header(bank, tag);
  // Keeps the four-byte write inside the buffer. The failure is not fatal, so the bank goes back
  // unchanged while the test is already marked as failed.
  if (at + offset + 4 > bank.size()) {
    ADD_FAILURE() << "no chunk " << tag;
    return bank;
  }
  set_u32(bank, at + offset, v);
  return bank;
}

// Returns an empty buffer after recording the failure, so callers must check the size before they
// index into it.
Bytes installed() {
  Bytes bank = test::read_installed_bank();
  if (bank.empty()) ADD_FAILURE() << "the installed bank " << test::kInstalledBankPath << " cannot be read";
  return bank;
}

// The two fallback strings differ from every expected text, so a bank that loads, or an error of
// another kind, shows up as a readable mismatch instead of a crash.
std::string refusal(const Bytes& bytes) {
  auto loaded = load_soundfont_bank(bytes);
  if (loaded) return "loaded";
  const auto* invalid = std::get_if<AudioError::InvalidInput>(&loaded.error().value);
  return invalid != nullptr ? invalid->text : "not InvalidInput: " + loaded.error().display();
}

// The bytes come from a function so that a buffer, up to 64 MiB, is built only while its own test
// runs and not when the cases are registered.
struct RefusalCase {
  const char* name;
  std::function<Bytes()> bytes;
  std::string text;
};

class SoundFontBankRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Comparing the whole text checks the order as well as the refusal: eleven zero bytes break both
// the length and the tag rule, and must give the length text.
TEST_P(SoundFontBankRefusal, NamesTheFirstCheckThatFails) { EXPECT_EQ(refusal(GetParam().bytes()), GetParam().text); }

const std::string kLength = "SoundFont bank must contain 12 bytes to 64 MiB";
const std::string kForm = "SoundFont bank must be an uncompressed SF2 RIFF bank";
const std::string kSize = "SoundFont RIFF size does not match the supplied asset";
const std::string kEmpty = "SoundFont bank has no playable presets or samples";

// The shdr offsets skip the 8-byte chunk header, then count inside a 46-byte record: start at 20,
// end at 24, rate at 36. The end of sample 1 is thus at 8 + 46 + 24 = 78. Setting it to 221 passes
// the 220 frames of data by one, and a start of 65 passes the end of 64 by one. Offset 4 in pmod
// is the chunk's own size field, and 9 bytes cannot hold a 10-byte record.
INSTANTIATE_TEST_SUITE_P(
    Checks, SoundFontBankRefusal,
    ::testing::Values(
        RefusalCase{"eleven_bytes", [] { return Bytes(11, 0); }, kLength},
        RefusalCase{"eleven_bytes_of_a_riff_head", [] { return Bytes{'R', 'I', 'F', 'F', 3, 0, 0, 0, 's', 'f', 'b'}; },
                    kLength},
        RefusalCase{"one_byte_over_64_mib", [] { return riff_of_size(67'108'865); }, kLength},
        // Exactly 64 MiB passes the length check and stops at the library.
        RefusalCase{"exactly_64_mib_reaches_the_parse", [] { return riff_of_size(67'108'864); },
                    "SoundFont: Invalid chunk id in level 0 parse"},
        RefusalCase{"twelve_zero_bytes", [] { return Bytes(12, 0); }, kForm},
        RefusalCase{"first_tag_not_riff",
                    [] {
                      Bytes b = test::build_small_bank({});
                      b[3] = 'X';
                      return b;
                    },
                    kForm},
        RefusalCase{"form_not_sfbk",
                    [] {
                      Bytes b = test::build_small_bank({});
                      // Byte 11 is the last letter of the form tag and the last byte of the
                      // 12-byte head.
                      b[11] = 'x';
                      return b;
                    },
                    kForm},
        RefusalCase{"riff_size_one_short",
                    [] {
                      Bytes b = installed();
                      // The correct value is the size minus 8. The guard matters when the
                      // installed bank could not be read: writing at byte 4 of an empty buffer
                      // would be out of bounds.
                      if (b.size() > 12) set_u32(b, 4, static_cast<std::uint32_t>(b.size() - 9));
                      return b;
                    },
                    kSize},
        RefusalCase{"riff_size_one_long",
                    [] {
                      Bytes b = test::build_small_bank({});
                      set_u32(b, 4, static_cast<std::uint32_t>(b.size() - 7));
                      return b;
                    },
                    kSize},
        RefusalCase{"riff_size_wraps_past_four_gib",
                    [] {
                      Bytes b = test::build_small_bank({});
                      // Adding the 8 header bytes in 32 bits would wrap to 7, so a sum made that
                      // way would look smaller than the file.
                      set_u32(b, 4, 0xFFFFFFFFu);
                      return b;
                    },
                    kSize},
        RefusalCase{"installed_bank_with_byte_12_changed",
                    [] {
                      Bytes b = installed();
                      // Byte 12 opens the first chunk id after the head. Tags and size stay valid,
                      // so the refusal has to come from further on.
                      if (b.size() > 12) b[12] ^= 0x20;
                      return b;
                    },
                    "SoundFont: Invalid chunk id in level 0 parse"},
        RefusalCase{"truncated_installed_bank",
                    [] {
                      Bytes b = installed();
                      if (b.size() > 12) {
                        b.resize(b.size() / 2);
                        // The size field is repaired after the cut, or the size check would refuse
                        // the bank before the chunk walk could find the LIST that overruns.
                        set_u32(b, 4, static_cast<std::uint32_t>(b.size() - 8));
                      }
                      return b;
                    },
                    "SoundFont bank is damaged: chunk LIST at byte 100 runs past its parent"},
        // The walk before the parse: what the library would trust.
        RefusalCase{"sample_rate_of_gigahertz",
                    [] { return with_u32(test::build_small_bank({}), "shdr", 8 + 36, 1'701'994'869u); },
                    "SoundFont bank is damaged: sample 0 declares a sample rate of 1701994869 Hz, above 384000 Hz"},
        RefusalCase{"sample_end_past_the_sample_data",
                    [] { return with_u32(test::build_small_bank({.preset = true, .samples = 2}), "shdr", 8 + 46 + 24, 221); },
                    "SoundFont bank is damaged: sample 1 (frames 110 to 221) lies outside the 220 frames of sample data"},
        RefusalCase{"sample_start_after_its_end",
                    [] { return with_u32(test::build_small_bank({}), "shdr", 8 + 20, 65); },
                    "SoundFont bank is damaged: sample 0 (frames 65 to 64) lies outside the 110 frames of sample data"},
        RefusalCase{"table_of_part_records",
                    [] { return with_u32(test::build_small_bank({}), "pmod", 4, 9); },
                    "SoundFont bank is damaged: table pmod is not a whole number of 10-byte records"},
        RefusalCase{"no_presets", [] { return test::build_small_bank({.preset = false, .samples = 1}); }, kEmpty}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoundFontBankLoad, KeepsTheBytesAndCountsWhatPlays) {
  const Bytes bytes = test::build_small_bank({.preset = true, .samples = 2});
  auto bank = load_soundfont_bank(bytes);
  ASSERT_TRUE(bank) << bank.error().display();
  EXPECT_EQ((*bank)->bytes, bytes);
  ASSERT_EQ((*bank)->presets.size(), 1u);
  EXPECT_EQ((*bank)->sample_count, 2u);
}

TEST(SoundFontBankLoad, ReadsTheInstalledGeneralMidiBank) {
  const Bytes bytes = installed();
  ASSERT_FALSE(bytes.empty());
  auto bank = load_soundfont_bank(bytes);
  ASSERT_TRUE(bank) << bank.error().display();
  // 128 melodic programs and the drum kits of bank 128 (TimGM6mb has
  // Standard at 0, Room at 8 and Brush at 40, among others).
  EXPECT_GE((*bank)->presets.size(), 128u);
  const auto& presets = (*bank)->presets;
  for (SoundFontPreset wanted : {SoundFontPreset{0, 0}, SoundFontPreset{0, 33}, SoundFontPreset{128, 0},
                                 SoundFontPreset{128, 8}, SoundFontPreset{128, 40}}) {
    // Presets are looked up by bank and program together, so drum kit 128:0 cannot stand in for
    // melodic 0:0.
    EXPECT_NE(std::find(presets.begin(), presets.end(), wanted), presets.end()) << wanted.bank << ":" << wanted.program;
  }
  EXPECT_GT((*bank)->sample_count, 0u);
}

TEST(SoundFontBankLoad, GivesEveryBankItsOwnNameThatNoFileCanHave) {
  const Bytes bytes = test::build_small_bank({});
  auto a = load_soundfont_bank(bytes);
  auto b = load_soundfont_bank(bytes);
  ASSERT_TRUE(a && b);
  EXPECT_NE((*a)->library_name, (*b)->library_name);
  // Common file systems limit a file name to 255 bytes, and a name without a slash is a single
  // path component, so no file on disk can match it. The bytes are the same in both loads, so the
  // names cannot depend on content alone.
  EXPECT_GT((*a)->library_name.size(), 255u);
  EXPECT_EQ((*a)->library_name.find('/'), std::string::npos);
}

}  // namespace
}  // namespace velloran::synth
