/*
 * Checks how preset files in a companion folder become program entries: which files are admitted,
 * in what order, and how limits, duplicates and a stop request shape the list. Tests write files
 * into scratch folders, list them and compare titles. A file's identity is the SHA-256 digest of
 * its bytes, and the set of seen identities is what keeps the same content from being listed
 * twice. The factory list, the title reader and the digest itself are covered at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "companion/scratch_folders.hpp"
#include "sound-design-core/companion/program_listing.hpp"
#include "base/digest/sha256.hpp"
#include "sound-design-core/factory/factory_sounds.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::sound_design {
namespace {

using test::bytes_of;
using test::preset_of_size;
using test::preset_titled;

class CompanionListing : public test::ScratchFolders {
 protected:
  // Starts with an empty set of seen identities and no stop request, so two calls do not influence
  // each other. Tests that need either one prepared call the listing function directly.
  ProgramList list(CompanionProduct product) const {
    ProgramList programs;
    ProgramIdentitySet seen;
    std::atomic<bool> stop{false};
    list_companion_programs(product, seen, programs, stop);
    return programs;
  }

  static std::vector<std::string> titles(const ProgramList& programs) {
    std::vector<std::string> out;
    for (const auto& p : programs) out.push_back(p.title);
    return out;
  }
};

using Titles = std::vector<std::string>;

TEST_F(CompanionListing, EntriesInFileNameOrderWithTheirDigests) {
  const std::string b = preset_titled("Bravo");
  // Written out of order on purpose: the list must follow file names, not the order of creation.
  // "a.kxpreset" sorts before the longer name that begins with it.
  write(2, "b.kxpreset", b);
  write(2, "a.kxpreset", preset_titled("Alpha"));
  write(2, "a.kxpreset.kxpreset", preset_titled("Alpha twice"));
  const ProgramList programs = list(2);
  EXPECT_EQ(titles(programs), (Titles{"Alpha", "Alpha twice", "Bravo"}));
  ASSERT_EQ(programs.size(), 3u);
  // The reference is built from the digest of the whole file, not from its title or name.
  EXPECT_EQ(programs[2].reference, InstrumentProgramRef::user(hash_program_file(bytes_of(b))));
}

TEST_F(CompanionListing, IdenticalFilesGiveOneEntryFromTheFirstName) {
  const std::string same = preset_titled("Twin");
  // Both names hold the same bytes, so the entry comes from "m", which sorts first. That also puts
  // it ahead of "n".
  write(2, "z.kxpreset", same);
  write(2, "m.kxpreset", same);
  write(2, "n.kxpreset", preset_titled("Other"));
  EXPECT_EQ(titles(list(2)), (Titles{"Twin", "Other"}));
}

// The number prefixes fix the walking order, so the three survivors can be compared as one list.
// The size limit itself is still admitted; one byte more is not, and neither is an empty file.
TEST_F(CompanionListing, OnlyRegularFilesOfAdmittedSizeAndExtension) {
  write(2, "01-empty.kxpreset", "");
  write(2, "02-over.kxpreset", preset_of_size("Over", kMaximumCaldreyFileBytes + 1));
  write(2, "03-limit.kxpreset", preset_of_size("At the limit", kMaximumCaldreyFileBytes));
  const auto target = write(2, "04-target.kxpreset", preset_titled("Target"));
  std::filesystem::create_symlink(target, folder(2) / "05-link.kxpreset");
  // A link to a preset outside the folder shows no new identity either.
  std::ofstream(root_ / "outside.kxpreset") << preset_titled("Outside");
  // The link to 04 would vanish as a duplicate even if it were followed. This one leads to bytes
  // found nowhere else in the folder, so its absence shows that links are skipped.
  std::filesystem::create_symlink(root_ / "outside.kxpreset", folder(2) / "06-outside-link.kxpreset");
  // Opening a FIFO for reading normally blocks until a writer appears, so a listing that treated
  // it like a file could hang here.
  ASSERT_EQ(mkfifo((folder(2) / "07-fifo.kxpreset").c_str(), 0600), 0);
  std::filesystem::create_directory(folder(2) / "08-directory.kxpreset");
  // The extension is matched without regard to case, but it has to end the name, which rules out
  // the next two files.
  write(2, "09-Pad.KXPRESET", preset_titled("Upper case"));
  write(2, "10-pad.kxpreset.bak", preset_titled("Backup"));
  write(2, "11-pad.kxpre", preset_titled("Short"));
  write(2, "12-invalid.kxpreset", "{\"version\": 9}");
  write(2, "13-control.kxpreset", preset_titled("Tab\there"));
  EXPECT_EQ(titles(list(2)), (Titles{"At the limit", "Target", "Upper case"}));
}

// A title of 256 characters is kept and 257 is dropped, though the file is otherwise a preset.
// Blanks around a title are kept, not trimmed.
TEST_F(CompanionListing, TitleLimitIsStricterThanThePresets) {
  write(2, "a.kxpreset", preset_titled(std::string(256, 'a')));
  write(2, "b.kxpreset", preset_titled(std::string(257, 'b')));
  write(2, "c.kxpreset", preset_titled(std::string(512, 'c')));
  write(2, "d.kxpreset", preset_titled(" d "));
  EXPECT_EQ(titles(list(2)), (Titles{std::string(256, 'a'), " d "}));
}

TEST_F(CompanionListing, TheFourThousandNinetySeventhFileIsNeverListed) {
  // Writes 4097 files, p0000 to p4096. The zero padding makes name order equal number order, so
  // the one left out is p4096. Differing titles keep the files from merging as duplicates.
  for (int i = 0; i <= 4096; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%04d.kxpreset", i);
    write(2, name, preset_titled("Program " + std::to_string(i)));
  }
  const ProgramList programs = list(2);
  ASSERT_EQ(programs.size(), 4096u);
  EXPECT_EQ(programs.front().title, "Program 0");
  EXPECT_EQ(programs.back().title, "Program 4095");
}

TEST_F(CompanionListing, ReadBudgetSkipsALargeFileButNotLaterSmallOnes) {
  const std::size_t full = kMaximumCaldreyFileBytes;
  write(2, "a.kxpreset", preset_of_size("A", full));
  write(2, "b.kxpreset", preset_of_size("B", full));
  write(2, "c.kxpreset", preset_of_size("C", full));
  // Leaves 1000 bytes of the budget.
  write(2, "d.kxpreset", preset_of_size("D", full - 1000));
  // The budget is four full files, and D leaves 1000 bytes. E needs 2000 and is skipped without
  // using any of it, F takes exactly the rest, and G finds nothing left.
  write(2, "e.kxpreset", preset_of_size("E", 2000));
  write(2, "f.kxpreset", preset_of_size("F", 1000));
  write(2, "g.kxpreset", preset_of_size("G", 200));
  EXPECT_EQ(titles(list(2)), (Titles{"A", "B", "C", "D", "F"}));
}

TEST_F(CompanionListing, ProductsWithoutTitlesListNothing) {
  write(0, "a.qnpreset.json", preset_titled("Quillfen preset"));
  write(1, "a.dypreset.json", preset_titled("Drubney preset"));
  write(0, "b.kxpreset", preset_titled("Misplaced"));
  EXPECT_TRUE(list(0).empty());
  EXPECT_TRUE(list(1).empty());
  EXPECT_TRUE(list(3).empty());
  // Their files are still walked and hashed.
  ProgramIdentitySet seen;
  std::vector<std::string> walked;
  // The misplaced file has another product's extension, so the walk passes over it and only one
  // identity is recorded.
  walk_companion_files(0, seen, [&](std::span<const std::uint8_t> bytes, const ProgramDigest& identity) {
    walked.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EXPECT_EQ(identity, hash_program_file(bytes));
    return true;
  });
  EXPECT_EQ(walked, (Titles{preset_titled("Quillfen preset")}));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(CompanionListing, OtherProductsKeepASmallerFileLimit) {
  // The limit is inclusive: a file of exactly that size is walked, one byte more is not. The
  // contents need not be presets, because the walk does not parse them.
  write(1, "a.dypreset.json", std::string(kMaximumOtherFileBytes, 'x'));
  write(1, "b.dypreset.json", std::string(kMaximumOtherFileBytes + 1, 'y'));
  std::vector<std::size_t> sizes;
  ProgramIdentitySet seen;
  walk_companion_files(1, seen, [&](std::span<const std::uint8_t> bytes, const ProgramDigest&) {
    sizes.push_back(bytes.size());
    return true;
  });
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kMaximumOtherFileBytes}));
}

TEST_F(CompanionListing, FolderMustBeARealDirectory) {
  write(2, "a.kxpreset", preset_titled("A"));
  const auto real = folder(2);
  const auto moved = root_ / "real-presets";
  std::filesystem::rename(real, moved);
  // The link leads to a real folder with a valid preset, so an empty list shows that the folder
  // itself may not be a link. Once the link is removed, a missing folder also lists nothing.
  std::filesystem::create_directory_symlink(moved, real);
  EXPECT_TRUE(list(2).empty());
  std::filesystem::remove(real);
  EXPECT_TRUE(list(2).empty());
}

TEST_F(CompanionListing, AStopKeepsWhatWasAppendedBefore) {
  write(2, "a.kxpreset", preset_titled("A"));
  ProgramList programs = list_factory_programs(2);
  ProgramIdentitySet seen;
  // The stop is set before the call, so the preset in the folder is not added, and the factory
  // entries already in the list must remain untouched.
  std::atomic<bool> stop{true};
  list_companion_programs(2, seen, programs, stop);
  EXPECT_EQ(programs, list_factory_programs(2));
}

TEST_F(CompanionListing, SeenIdentitiesAreNotListedAgain) {
  const std::string a = preset_titled("A");
  write(2, "a.kxpreset", a);
  write(2, "b.kxpreset", preset_titled("B"));
  ProgramList programs;
  // Seeding the set with A's digest stands for a program listed earlier. Passing one set through
  // several calls thus prevents repeats across them.
  ProgramIdentitySet seen{hash_program_file(bytes_of(a))};
  std::atomic<bool> stop{false};
  list_companion_programs(2, seen, programs, stop);
  EXPECT_EQ(titles(programs), (Titles{"B"}));
}

TEST(FactoryPrograms, OnlyProductTwoInTableOrder) {
  const ProgramList programs = list_factory_programs(2);
  ASSERT_EQ(programs.size(), kFactorySoundCount);
  // Entry i must match row i of the factory table, so reordering either side fails.
  for (std::size_t i = 0; i < kFactorySoundCount; ++i) {
    EXPECT_EQ(programs[i].title, factory_sounds()[i].display_name);
    EXPECT_EQ(programs[i].reference, InstrumentProgramRef::factory(std::string(factory_sounds()[i].id)));
  }
  for (CompanionProduct p : {0, 1, 3, 4, 200}) EXPECT_TRUE(list_factory_programs(p).empty());
}

struct TitleCase {
  const char* label;
  CompanionProduct product;
  std::string bytes;
  std::optional<std::string> title;
};

// Reads titles straight from bytes, without a folder. The same valid preset gives a title for
// product 2 and nothing for products 0, 1 and 3.
class CompanionTitles : public ::testing::TestWithParam<TitleCase> {};

TEST_P(CompanionTitles, FromValidPresetsOfProductTwoOnly) {
  EXPECT_EQ(read_companion_preset_title(GetParam().product, bytes_of(GetParam().bytes)), GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompanionTitles,
    ::testing::Values(TitleCase{"Plain", 2, preset_titled("Warm"), "Warm"},
                      TitleCase{"Untrimmed", 2, preset_titled("  Warm "), "  Warm "},
                      TitleCase{"At256", 2, preset_titled(std::string(256, 'w')), std::string(256, 'w')},
                      TitleCase{"At257", 2, preset_titled(std::string(257, 'w')), std::nullopt},
                      TitleCase{"NotAPreset", 2, "{}", std::nullopt},
                      TitleCase{"ProductZero", 0, preset_titled("Warm"), std::nullopt},
                      TitleCase{"ProductOne", 1, preset_titled("Warm"), std::nullopt},
                      TitleCase{"ProductThree", 3, preset_titled("Warm"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ProgramFileDigest, EqualsPythonHashlib) {
  // The lengths sit around SHA-256's 64-byte block. Padding needs one byte plus an 8-byte length,
  // so 55 bytes still fit in one block, 56 spill into a second, and 64 fill a block before any
  // padding.
  std::vector<std::string> inputs = {"", "a", std::string(55, 'x'), std::string(56, 'y'), std::string(64, 'z'),
                                     preset_titled("Warm")};
  std::string random(1 << 20, '\0');
  // A fixed seed yields the same 1 MiB on every run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition, and the top byte is used because the low bits of such a
  // generator repeat quickly.
  std::uint32_t state = 7;
  for (char& c : random) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  inputs.push_back(random);
  for (const std::string& input : inputs) {
    const ::velloran::test::ProgramRun run = ::velloran::test::run_program(
        std::string(VELLORAN_SYSTEM_PYTHON) + " -c " +
            ::velloran::test::shell_quote("import hashlib, sys\n"
                                          "print(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())\n"),
        input);
    ASSERT_TRUE(run.succeeded()) << run.output;
    // Python's print ends the digest with a newline, hence the one added on this side.
    EXPECT_EQ(base::digest_hex(hash_program_file(bytes_of(input))) + "\n", run.output) << input.size() << " bytes";
  }
}

}  // namespace
}  // namespace velloran::sound_design
