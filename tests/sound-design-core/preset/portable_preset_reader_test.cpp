/*
 * Reads portable preset text and checks which presets are accepted, which rule is reported first
 * when several are broken, and how embedded values are kept. A table of cases each alters a
 * default preset text and expects either success or one exact message, with the full reader and
 * the metadata reader required to agree. Separate tests cover the size limit on the whole text,
 * which applies before any parsing, and the raw values, which must come back with their original
 * spelling.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "preset/preset_texts.hpp"
#include "sound-design-core/preset/portable_preset.hpp"

namespace velloran::sound_design {
namespace {

using test::PresetText;
using test::quoted;

// Used to reach byte limits with multi-byte characters: the result has piece.size() times count
// bytes, not count bytes.
std::string repeat(const std::string& piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A raw JSON string value whose text is exactly `bytes` long.
std::string raw_string_of(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'p') + "\""; }

// The tags are all different, tag0, tag1 and so on, so only their number can break a rule.
std::vector<std::string> quoted_tags(std::size_t count) {
  std::vector<std::string> tags;
  for (std::size_t i = 0; i < count; ++i) tags.push_back(quoted("tag" + std::to_string(i)));
  return tags;
}

struct RefusalCase {
  const char* label;
  // Edits the default preset in place before its text is built. Fields hold raw JSON text, so a
  // case can also slip extra keys in through a value, as the favorite field does with "rating".
  std::function<void(PresetText&)> change;
  // Empty: the preset reads.
  std::string display;
};

class PortablePresetRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Runs both readers on the same text. The metadata reader must return equal metadata on success
// and an equal error on refusal, including for rules about parts it does not return, such as the
// patch size.
TEST_P(PortablePresetRefusals, FirstBrokenRuleIsReported) {
  PresetText preset;
  GetParam().change(preset);
  const std::string text = preset.text();
  auto wire = read_portable_preset(text);
  auto metadata = read_preset_metadata(text);
  if (GetParam().display.empty()) {
    ASSERT_TRUE(wire.has_value()) << wire.error().display();
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(*metadata, wire->metadata);
    return;
  }
  ASSERT_FALSE(wire.has_value());
  EXPECT_EQ(wire.error().display(), GetParam().display);
  // The expected error kind is derived from the message: a text starting with "preset: " is a
  // broken preset rule, anything else a JSON error. Searching with rfind from position 0 matches
  // only at the start.
  const bool is_preset = GetParam().display.rfind("preset: ", 0) == 0;
  EXPECT_EQ(std::holds_alternative<SoundDesignError::Preset>(wire.error().value), is_preset);
  EXPECT_EQ(std::holds_alternative<SoundDesignError::Json>(wire.error().value), !is_preset);
  ASSERT_FALSE(metadata.has_value());
  EXPECT_EQ(metadata.error(), wire.error());
}

// The messages are complete and compared exactly, including the "preset: " prefix that the test
// uses to tell the error kinds apart.
const std::string kVersion = "preset: unsupported preset version";
// Effects size is checked after the version rules and before the title: oversized effects in
// version 1 give the version message, and in version 2 they win over a blank title.
const std::string kEffectsLimit = "preset: embedded effects exceed their portable limit";
// The limit counts bytes before trimming: 256 two-byte letters make 512 and pass, 171 three-byte
// signs make 513 and fail, and so does one space before 512 letters. Blankness takes Unicode
// spaces into account.
const std::string kTitle = "preset: title must be nonempty and at most 512 UTF-8 bytes";
// Up to 8192 bytes of description and 32 tags are accepted. Line breaks and other control
// characters are allowed in the description, unlike in the title and tags.
const std::string kCounts = "preset: description or tag count exceeds its limit";
const std::string kTags = "preset: tags must be nonempty, unique ignoring case, and at most 128 UTF-8 bytes";
// Covers tab, delete and the C1 range such as U+0085. A no-break space is not a control character
// and is accepted inside a title.
const std::string kControl = "preset: title and tags cannot contain control characters";
const std::string kPatchLimit = "preset: embedded patch exceeds its portable limit";
// Reached only when the version rules pass, as in version 1; version 3 with both recipes is
// already refused by its version.
const std::string kRecipes = "preset: preset cannot contain both variation and creation recipes";

// An empty last field marks a preset that must read. Rows that break two rules at once fix the
// order of the checks, so moving a check in the reader changes their message. The column numbers
// in the JSON rows depend on the exact layout of the default preset text and shift when that text
// changes.
INSTANTIATE_TEST_SUITE_P(
    Table, PortablePresetRefusals,
    ::testing::Values(
        RefusalCase{"Plain", [](PresetText&) {}, ""},
        // Version rules.
        RefusalCase{"VersionZero", [](PresetText& p) { p.version = "0"; }, kVersion},
        RefusalCase{"VersionFour", [](PresetText& p) { p.version = "4"; }, kVersion},
        RefusalCase{"VersionOneWithEffects", [](PresetText& p) { p.effects = "{}"; }, kVersion},
        RefusalCase{"VersionOneWithNullEffects", [](PresetText& p) { p.effects = "null"; }, ""},
        RefusalCase{"VersionOneWithReplay", [](PresetText& p) { p.replay = "{}"; }, kVersion},
        RefusalCase{"VersionTwoAlone", [](PresetText& p) { p.version = "2"; }, kVersion},
        RefusalCase{"VersionTwoWithNullEffects",
                    [](PresetText& p) {
                      // A null counts as absent, which leaves version 2 with none of the parts
                      // that justify it. For the same reason version 1 accepts null effects.
                      p.version = "2";
                      p.effects = "null";
                    },
                    kVersion},
        RefusalCase{"VersionTwoWithEffects",
                    [](PresetText& p) {
                      // Effects alone are enough for version 2, and the reader accepts an empty
                      // object because it does not validate the effects.
                      p.version = "2";
                      p.effects = "{}";
                    },
                    ""},
        RefusalCase{"VersionTwoWithRecipe",
                    [](PresetText& p) {
                      // A recipe alone is enough too, and it may be of another JSON type than an
                      // object.
                      p.version = "2";
                      p.recipe = "[1]";
                    },
                    ""},
        RefusalCase{"VersionTwoWithCreation",
                    [](PresetText& p) {
                      p.version = "2";
                      p.creation = "\"made\"";
                    },
                    ""},
        RefusalCase{"VersionTwoWithReplay",
                    [](PresetText& p) {
                      // The recipe would satisfy version 2; the replay is what refuses it, since a
                      // replay belongs to version 3.
                      p.version = "2";
                      p.recipe = "{}";
                      p.replay = "{}";
                    },
                    kVersion},
        RefusalCase{"VersionThreeWithoutReplay",
                    [](PresetText& p) {
                      // Version 3 needs a replay; a recipe by itself is not enough.
                      p.version = "3";
                      p.recipe = "{}";
                    },
                    kVersion},
        RefusalCase{"VersionThreeReplayAndRecipe",
                    [](PresetText& p) {
                      // The accepted form of version 3: a replay together with a recipe and
                      // without a creation.
                      p.version = "3";
                      p.recipe = "{}";
                      p.replay = "{}";
                    },
                    ""},
        RefusalCase{"VersionThreeReplayAndCreation",
                    [](PresetText& p) {
                      // A creation cannot take the place of the recipe that a replay needs.
                      p.version = "3";
                      p.creation = "{}";
                      p.replay = "{}";
                    },
                    kVersion},
        RefusalCase{"VersionThreeReplayRecipeAndCreation",
                    [](PresetText& p) {
                      // Both recipes are present here, yet the version message is reported,
                      // because the version rules run before the check for two recipes.
                      p.version = "3";
                      p.recipe = "{}";
                      p.creation = "{}";
                      p.replay = "{}";
                    },
                    kVersion},
        RefusalCase{"VersionThreeNullReplay",
                    [](PresetText& p) {
                      // A null replay is no replay, so this equals version 3 without one.
                      p.version = "3";
                      p.recipe = "{}";
                      p.replay = "null";
                    },
                    kVersion},
        // Effects size, after the version rules.
        RefusalCase{"EffectsOneMebibyte",
                    [](PresetText& p) {
                      p.version = "2";
                      // 1,048,576 is 1024 times 1024. The two quotes are part of that length, so
                      // the limit applies to the raw JSON text and not to the decoded string.
                      p.effects = raw_string_of(1'048'576);
                    },
                    ""},
        RefusalCase{"EffectsOverOneMebibyte",
                    [](PresetText& p) {
                      p.version = "2";
                      p.effects = raw_string_of(1'048'577);
                    },
                    kEffectsLimit},
        RefusalCase{"EffectsOverLimitInVersionOne", [](PresetText& p) { p.effects = raw_string_of(1'048'577); },
                    kVersion},
        RefusalCase{"EffectsOverLimitBeforeTitle",
                    [](PresetText& p) {
                      p.version = "2";
                      p.effects = raw_string_of(1'048'577);
                      p.title = quoted(" ");
                    },
                    kEffectsLimit},
        // Title.
        RefusalCase{"TitleOfSpaces", [](PresetText& p) { p.title = quoted("   "); }, kTitle},
        RefusalCase{"TitleEmpty", [](PresetText& p) { p.title = quoted(""); }, kTitle},
        RefusalCase{"TitleOfUnicodeSpaces", [](PresetText& p) { p.title = quoted("\u3000\u00a0\u2003"); }, kTitle},
        RefusalCase{"Title512Bytes", [](PresetText& p) { p.title = quoted(std::string(512, 't')); }, ""},
        RefusalCase{"Title513Bytes", [](PresetText& p) { p.title = quoted(std::string(513, 't')); }, kTitle},
        RefusalCase{"Title512BytesOfTwoByteLetters", [](PresetText& p) { p.title = quoted(repeat("\u00e9", 256)); },
                    ""},
        RefusalCase{"Title513BytesOfThreeByteSigns", [](PresetText& p) { p.title = quoted(repeat("\u20ac", 171)); },
                    kTitle},
        RefusalCase{"TitleUntrimmedLengthCounts",
                    [](PresetText& p) { p.title = quoted(" " + std::string(512, 't')); }, kTitle},
        RefusalCase{"TitleWithTab", [](PresetText& p) { p.title = quoted("Warm\tpad"); }, kControl},
        RefusalCase{"TitleWithDelete", [](PresetText& p) { p.title = quoted("Warm\x7fpad"); }, kControl},
        RefusalCase{"TitleWithC1Control", [](PresetText& p) { p.title = quoted("Warm\u0085pad"); }, kControl},
        RefusalCase{"TitleWithNoBreakSpace", [](PresetText& p) { p.title = quoted("Warm\u00a0pad"); }, ""},
        // Description and tag count.
        RefusalCase{"Description8192Bytes", [](PresetText& p) { p.description = quoted(std::string(8192, 'd')); },
                    ""},
        RefusalCase{"Description8193Bytes", [](PresetText& p) { p.description = quoted(std::string(8193, 'd')); },
                    kCounts},
        RefusalCase{"DescriptionWithControls", [](PresetText& p) { p.description = quoted("one\ntwo\tthree\x7f"); },
                    ""},
        RefusalCase{"ThirtyTwoTags", [](PresetText& p) { p.tags = quoted_tags(32); }, ""},
        RefusalCase{"ThirtyThreeTags", [](PresetText& p) { p.tags = quoted_tags(33); }, kCounts},
        RefusalCase{"CountsBeforeTags",
                    [](PresetText& p) {
                      // 33 tags and an empty one among them: the count is reported before single
                      // tags are looked at.
                      p.tags = quoted_tags(33);
                      p.tags[0] = quoted("");
                    },
                    kCounts},
        // Tags.
        RefusalCase{"TagEmpty", [](PresetText& p) { p.tags = {quoted("")}; }, kTags},
        RefusalCase{"TagOfSpaces", [](PresetText& p) { p.tags = {quoted(" \u2028 ")}; }, kTags},
        RefusalCase{"Tag128Bytes", [](PresetText& p) { p.tags = {quoted(std::string(128, 'g'))}; }, ""},
        RefusalCase{"Tag129Bytes", [](PresetText& p) { p.tags = {quoted(std::string(129, 'g'))}; }, kTags},
        RefusalCase{"TagsDifferingInCase", [](PresetText& p) { p.tags = {quoted("Bright"), quoted("bRIGHT")}; },
                    kTags},
        RefusalCase{"TagAndItsSpacedTwin", [](PresetText& p) { p.tags = {quoted("bright"), quoted(" bright")}; },
                    ""},
        RefusalCase{"TagsSharpSAndDoubleS", [](PresetText& p) { p.tags = {quoted("Stra\u00dfe"), quoted("STRASSE")}; },
                    ""},
        RefusalCase{"TagsDotlessAndDottedCapitalI",
                    [](PresetText& p) { p.tags = {quoted("\u0130"), quoted("i\u0307")}; }, kTags},
        RefusalCase{"TagsFinalSigma",
                    [](PresetText& p) { p.tags = {quoted("\u039f\u03a3"), quoted("\u03bf\u03c2")}; }, kTags},
        RefusalCase{"TagsMedialSigmaIsNotFinal",
                    [](PresetText& p) { p.tags = {quoted("\u039f\u03a3"), quoted("\u03bf\u03c3")}; }, ""},
        RefusalCase{"TagWithTab", [](PresetText& p) { p.tags = {quoted("soft\tpad")}; }, kControl},
        RefusalCase{"TagsBeforeControlCharacters",
                    [](PresetText& p) {
                      // The title has a tab and the tags differ only in case. The tag rule is
                      // reported, so control characters are looked for after the tags have passed,
                      // even those in the title.
                      p.title = quoted("Warm\tpad");
                      p.tags = {quoted("a"), quoted("A")};
                    },
                    kTags},
        // Patch size.
        RefusalCase{"Patch64Mebibytes", [](PresetText& p) { p.patch = raw_string_of(67'108'864); }, ""},
        RefusalCase{"PatchOver64Mebibytes", [](PresetText& p) { p.patch = raw_string_of(67'108'865); }, kPatchLimit},
        RefusalCase{"PatchLimitAfterTitle",
                    [](PresetText& p) {
                      // One byte over 64 times 1,048,576. The empty title is reported instead, so
                      // the metadata rules come before the patch size.
                      p.patch = raw_string_of(67'108'865);
                      p.title = quoted("");
                    },
                    kTitle},
        // Recipes.
        RefusalCase{"BothRecipes",
                    [](PresetText& p) {
                      p.recipe = "{}";
                      p.creation = "{}";
                    },
                    kRecipes},
        RefusalCase{"BothRecipesAndBadTitle",
                    [](PresetText& p) {
                      // The title rule also comes before the check for two recipes.
                      p.recipe = "{}";
                      p.creation = "{}";
                      p.title = quoted(" ");
                    },
                    kTitle},
        RefusalCase{"BothRecipesOneNull",
                    [](PresetText& p) {
                      // A null creation counts as absent, so only one recipe remains.
                      p.recipe = "{}";
                      p.creation = "null";
                    },
                    ""},
        // JSON form.
        RefusalCase{"UnknownWireKey", [](PresetText& p) { p.extra = ",\"author\":\"x\""; },
                    "unknown field `author`, expected one of `version`, `metadata`, `patch`, `recipe`, `creation`, "
                    "`effects`, `replay` at line 1 column 108"},
        RefusalCase{"DuplicateWireKey", [](PresetText& p) { p.extra = ",\"version\":1"; },
                    "duplicate field `version` at line 1 column 109"},
        RefusalCase{"MissingPatch", [](PresetText& p) { p.patch.reset(); }, "missing field `patch` at line 1 column 89"},
        RefusalCase{"MissingVersion", [](PresetText& p) { p.version.reset(); },
                    "missing field `version` at line 1 column 88"},
        RefusalCase{"UnknownMetadataKey", [](PresetText& p) { p.favorite = "true,\"rating\":5"; },
                    "unknown field `rating`, expected one of `title`, `description`, `tags`, `favorite` at line 1 column 95"},
        RefusalCase{"DuplicateMetadataKey", [](PresetText& p) { p.favorite = "true,\"title\":\"b\""; },
                    "duplicate field `title` at line 1 column 94"},
        RefusalCase{"NegativeVersion", [](PresetText& p) { p.version = "-1"; },
                    "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        RefusalCase{"TagNotString", [](PresetText& p) { p.tags = {"7"}; },
                    "invalid type: integer `7`, expected a string at line 1 column 70"},
        RefusalCase{"FavoriteNotBoolean", [](PresetText& p) { p.favorite = "0"; },
                    "invalid type: integer `0`, expected a boolean at line 1 column 83"},
        RefusalCase{"RawValueMustBeJson", [](PresetText& p) { p.patch = "{\"a\":}"; },
                    "expected value at line 1 column 103"},
        RefusalCase{"TrailingCharacters", [](PresetText& p) { p.extra = "} x"; },
                    "trailing characters at line 1 column 102"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PortablePresetSize, ExactlyTheLimitIsReadAndOneMoreIsRefusedUnparsed) {
  const std::string preset = PresetText{}.text();
  // Trailing spaces are valid JSON white space, so the text can be padded to exactly the limit of
  // 128 times 1,048,576 bytes and still parse.
  std::string text = preset + std::string(kMaximumPresetBytes - preset.size(), ' ');
  ASSERT_EQ(text.size(), 134'217'728u);
  auto read = read_portable_preset(text);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(read->metadata.title, "Warm pad");

  // A single extra space crosses the limit although the preset inside is unchanged.
  text.push_back(' ');
  auto refused = read_portable_preset(text);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "preset: preset exceeds its 128 MiB portable limit");

  // Not parsed at all: bytes that are no JSON give the size refusal too.
  const std::string garbage(kMaximumPresetBytes + 1, '}');
  // A parser would stop at the first brace with a JSON error, so getting the size error shows that
  // the length is checked first.
  auto unparsed = read_portable_preset(garbage);
  ASSERT_FALSE(unparsed.has_value());
  EXPECT_EQ(unparsed.error(), SoundDesignError::preset("preset exceeds its 128 MiB portable limit"));
}

TEST(PortablePresetRawValues, KeepTheirExactTextWithoutSurroundingWhiteSpace) {
  // Keys are out of order and white space surrounds the values, so the expected raw texts show
  // exactly where each value starts and ends. Version 3 is valid here because recipe and replay
  // are present and creation is null.
  const std::string text =
      "\n{ \"patch\" :\t { \"a\" : [1, 2.50, 1e3, \"\\u00e9\"] }  ,\n"
      " \"metadata\": {\"favorite\": true, \"tags\": [\"x\"], \"description\": \"d\\n\", \"title\": \"T\"},"
      " \"recipe\":  \"r\\\"q\"  , \"creation\": null, \"version\": 3, \"replay\" : [ ]\r\n}  \n";
  auto wire = read_portable_preset(text);
  ASSERT_TRUE(wire.has_value()) << wire.error().display();
  EXPECT_EQ(wire->version, 3u);
  // Spacing inside the value, the trailing zero of 2.50, the exponent and the unicode escape all
  // stay as written; parsing and writing the patch again would lose them.
  EXPECT_EQ(wire->patch, "{ \"a\" : [1, 2.50, 1e3, \"\\u00e9\"] }");
  ASSERT_TRUE(wire->recipe.has_value());
  // A string value keeps its quotes and its escapes, since the raw text is stored and not the
  // decoded string.
  EXPECT_EQ(*wire->recipe, "\"r\\\"q\"");
  EXPECT_FALSE(wire->creation.has_value());
  EXPECT_FALSE(wire->effects.has_value());
  ASSERT_TRUE(wire->replay.has_value());
  EXPECT_EQ(*wire->replay, "[ ]");
  // Metadata is decoded, in contrast to the raw values: the escaped \n in the description has
  // become a real line break.
  EXPECT_EQ(wire->metadata, (Metadata{"T", "d\n", {"x"}, true}));
}

TEST(PortablePresetRawValues, ArrayFormInDeclarationOrder) {
  // An array supplies the values by position: version, metadata, patch, recipe, creation, effects
  // and replay. The metadata may be an array as well, holding title, description, tags and
  // favorite.
  const std::string text =
      "[2, [\"T\", \"\", [], false], {\"p\": 1}, null, \"c\", null, null]";
  auto wire = read_portable_preset(text);
  ASSERT_TRUE(wire.has_value()) << wire.error().display();
  EXPECT_EQ(wire->version, 2u);
  EXPECT_EQ(wire->patch, "{\"p\": 1}");
  EXPECT_FALSE(wire->recipe.has_value());
  // The string creation is what makes version 2 valid here, and it keeps its quotes.
  EXPECT_EQ(wire->creation, std::optional<std::string>("\"c\""));

  // The array form has to be complete. Parts that may be left out of an object must be written as
  // null here, and stopping after the patch is a JSON error rather than a broken preset rule.
  auto short_form = read_portable_preset("[1, [\"T\", \"\", [], false], {}]");
  ASSERT_FALSE(short_form.has_value());
  EXPECT_TRUE(std::holds_alternative<SoundDesignError::Json>(short_form.error().value));
}

}  // namespace
}  // namespace velloran::sound_design
