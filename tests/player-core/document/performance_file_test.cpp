/*
 * Checks how a saved performance is written to a file and read back. Without an insert the file is
 * the bare document; with one it is a version 2 envelope holding the document and the insert
 * record. Round trips and jq cover the good path, and two tables cover refusals on import and
 * export by their exact message. The helpers build on each other: edited() and plugin() give the
 * values, document_text() and insert_text() their JSON, and envelope_with() joins these into files
 * that the cases then damage.
 */
#include "player-core/document/performance_file.hpp"
#include "player-core/document/insert_state.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test-support/reference_program.hpp"

namespace velloran::player {
namespace {

// Built on first use and then shared, so it can be handed out by reference and serve as a default
// argument.
const ChartPreset& keys_preset() {
  static const ChartPreset preset = builtin_chart_preset();
  return preset;
}

// Only the instrument differs from the built-in preset, so a refusal under this preset comes down
// to the instrument.
ChartPreset drums_preset() {
  ChartPreset preset = builtin_chart_preset();
  preset.instrument = InstrumentKind::Drums;
  return preset;
}

// The quotes in the name make sure that escaping is exercised wherever this record is embedded in
// a larger text.
InsertState plugin() {
  return {"0123456789abcdef0123456789abcdef", "Plug \"One\"", "Maker", true, "QUJD", "QQ=="};
}

// The values are moved away from those of a new document, so a field lost on the way shows up as a
// difference. The level 0.25 is exact in binary and prints as "0.25"; the jq test and the case
// that swaps the level text both rely on that.
SavedPerformance edited() {
  SavedPerformance performance{new_performance_document(keys_preset()), std::nullopt};
  performance.document.takes[1].chart = "C | F | G | Am";
  performance.document.takes[1].take = 12;
  performance.document.takes[1].variations = {{{0, 4}, 3}};
  performance.document.alternate = true;
  performance.document.level = 0.25f;
  return performance;
}

// A refused document is recorded as a failure and yields an empty text, so the calling test goes
// on and usually fails again at its own comparison.
std::string document_text(const Document& document, const ChartPreset& preset = keys_preset()) {
  auto text = write_performance_document(document, preset);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// Writes the record as it stands, without a validity check here, which is how the UpperCaseUid
// case gets a bad uid into a file. The compact form matches what the envelope contains, so texts
// can be compared byte for byte.
std::string insert_text(const InsertState& state) {
  std::string out;
  base::json::JsonWriter w = base::json::JsonWriter::compact(out);
  write_insert_state(state, w);
  return out;
}

TEST(PerformanceFile, WithoutAnInsertTheFileIsTheBareDocument) {
  const SavedPerformance performance = edited();
  const auto file = export_performance_file(performance, keys_preset());
  ASSERT_TRUE(file.has_value()) << file.error();
  // The document parser reads the exported bytes directly, which it could not do if an envelope
  // were wrapped around them. The import below must then take the same bytes and report no insert.
  const auto document = parse_performance_document(*file, keys_preset());
  ASSERT_TRUE(document.has_value()) << document.error();
  EXPECT_EQ(*document, performance.document);
  const auto back = import_performance_file(*file, keys_preset());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, performance);
}

TEST(PerformanceFile, AnInsertRoundTripsInAVersion2Envelope) {
  SavedPerformance performance = edited();
  performance.insert = plugin();
  const auto file = export_performance_file(performance, keys_preset());
  ASSERT_TRUE(file.has_value()) << file.error();
  // Doubled braces are fmt's way to write a literal brace. Both inner texts come from the separate
  // writers, so the comparison pins down the envelope's own keys, their order and the absence of
  // white space.
  EXPECT_EQ(*file, fmt::format("{{\"version\":2,\"performance\":{},\"insert\":{}}}",
                               document_text(performance.document), insert_text(*performance.insert)));
  const auto back = import_performance_file(*file, keys_preset());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->document, performance.document);
  // Stops the test before the next line dereferences an empty optional.
  ASSERT_TRUE(back->insert.has_value());
  EXPECT_EQ(*back->insert, *performance.insert);
}

// jq, a JSON reader nobody here wrote, sees the envelope's three keys in
// order and the insert's six fields.
TEST(PerformanceFile, JqReadsTheEnvelope) {
  SavedPerformance performance = edited();
  performance.insert = plugin();
  const auto file = export_performance_file(performance, keys_preset());
  ASSERT_TRUE(file.has_value()) << file.error();
  // keys_unsorted keeps the order of the file where keys would sort it. With -r strings are
  // printed raw, so the quotes inside the name appear without backslashes.
  const test::ProgramRun run = test::run_program(
      "jq -r '(keys_unsorted|join(\",\")), .version, .performance.level, .insert.uid, .insert.name, "
      ".insert.bypassed, .insert.componentBase64, .insert.controllerBase64'",
      *file);
  ASSERT_TRUE(run.succeeded()) << run.output;
  EXPECT_EQ(run.output,
            "version,performance,insert\n2\n0.25\n0123456789abcdef0123456789abcdef\nPlug \"One\"\ntrue\nQUJD\nQQ==\n");
}

// The bytes come from a function instead of a stored string, so the texts of eight mebibytes are
// built when their case runs and not when the table is set up. The drums flag picks the preset of
// the reader, not the one the text was written with.
struct ImportCase {
  const char* name;
  std::string (*bytes)();
  bool drums;
  const char* message;  // empty: the import succeeds
};

// Version and insert go in as raw JSON text, so a case can pass null or any number. The document
// is that of edited(), which the accepting cases compare with.
std::string envelope_with(std::string_view version, std::string_view insert) {
  return fmt::format("{{\"version\":{},\"performance\":{},\"insert\":{}}}", version,
                     document_text(edited().document), insert);
}

class PerformanceImport : public ::testing::TestWithParam<ImportCase> {};

TEST_P(PerformanceImport, AcceptsOrRefusesWithItsText) {
  const ImportCase& c = GetParam();
  const ChartPreset preset = c.drums ? drums_preset() : keys_preset();
  const auto result = import_performance_file(c.bytes(), preset);
  // Accepting cases compare the document alone; that the insert survives is covered by the round
  // trip test.
  if (std::string_view(c.message).empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->document, edited().document);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.message);
  }
}

// The same content as edited() under another role. The role has to match the preset given to the
// writer, which would otherwise refuse the document before a file exists.
Document bass_document() {
  ChartPreset bass = builtin_chart_preset();
  bass.instrument = InstrumentKind::Bass;
  Document document = edited().document;
  document.role = InstrumentKind::Bass;
  return document;
}

// Trailing spaces are white space to a JSON reader, so the file stays valid and only its size
// varies. The size must not be below the envelope's own length, since resize would then cut the
// text.
std::string padded_to(std::size_t size) {
  std::string file = envelope_with("2", insert_text(plugin()));
  file.resize(size, ' ');
  return file;
}

// Each damaged file departs from a good envelope in one respect. RepeatedEnvelopeKey drops the
// opening brace with substr(1) and puts a new start before it, so "version" appears twice. A wrong
// shape gives "Invalid performance file" and another version "Incompatible performance file",
// while faults inside a well-formed envelope give the text of the document or insert check. The
// size limit is inclusive: 8388608 bytes are read and 8388609 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerformanceImport,
    ::testing::Values(
        ImportCase{"EnvelopeVersion2", [] { return envelope_with("2", insert_text(plugin())); }, false, ""},
        ImportCase{"EnvelopeInArrayForm",
                   [] { return fmt::format("[2,{},{}]", document_text(edited().document), insert_text(plugin())); },
                   false, ""},
        ImportCase{"WhiteSpaceAround", [] { return " \n\t" + envelope_with("2", insert_text(plugin())) + "\r\n "; },
                   false, ""},
        ImportCase{"EnvelopeVersion1", [] { return envelope_with("1", insert_text(plugin())); }, false,
                   "Incompatible performance file"},
        ImportCase{"EnvelopeVersion3", [] { return envelope_with("3", insert_text(plugin())); }, false,
                   "Incompatible performance file"},
        ImportCase{"InsertNull", [] { return envelope_with("2", "null"); }, false, "Invalid performance file"},
        ImportCase{"InsertMissing",
                   [] { return fmt::format("{{\"version\":2,\"performance\":{}}}", document_text(edited().document)); },
                   false, "Invalid performance file"},
        ImportCase{"UnknownEnvelopeKey",
                   [] {
                     // Cuts the closing brace, then adds the extra key and a new brace, so the
                     // text remains well-formed JSON.
                     std::string file = envelope_with("2", insert_text(plugin()));
                     return file.substr(0, file.size() - 1) + ",\"extra\":1}";
                   },
                   false, "Invalid performance file"},
        ImportCase{"RepeatedEnvelopeKey",
                   [] { return "{\"version\":2," + envelope_with("2", insert_text(plugin())).substr(1); }, false,
                   "Invalid performance file"},
        ImportCase{"TrailingText", [] { return envelope_with("2", insert_text(plugin())) + "x"; }, false,
                   "Invalid performance file"},
        ImportCase{"BareDocumentOfAnotherInstrument",
                   [] {
                     // Written with a bass preset and read with the keys preset. As a bare
                     // document it gets the general message, unlike the same document inside an
                     // envelope below.
                     ChartPreset bass = builtin_chart_preset();
                     bass.instrument = InstrumentKind::Bass;
                     return document_text(bass_document(), bass);
                   },
                   false, "Invalid performance file"},
        ImportCase{"EnvelopedDocumentOfAnotherInstrument",
                   [] {
                     // Inside an envelope the document's own refusal comes through, here
                     // "Incompatible performance".
                     ChartPreset bass = builtin_chart_preset();
                     bass.instrument = InstrumentKind::Bass;
                     return fmt::format("{{\"version\":2,\"performance\":{},\"insert\":{}}}",
                                        document_text(bass_document(), bass), insert_text(plugin()));
                   },
                   false, "Incompatible performance"},
        ImportCase{"EnvelopedDocumentWithBadControls",
                   [] {
                     std::string file = envelope_with("2", insert_text(plugin()));
                     // The search text is eight characters long, the count passed to replace. The
                     // case depends on the built-in preset having a bpm of 82; without a match,
                     // replace would throw for a position past the end.
                     const std::size_t at = file.find("\"bpm\":82");
                     return file.replace(at, 8, "\"bpm\":999");
                   },
                   false, "Invalid controls"},
        ImportCase{"EnvelopedDocumentWithLevelTwo",
                   [] {
                     std::string file = envelope_with("2", insert_text(plugin()));
                     // Twelve characters are replaced, the length of the level key with the 0.25
                     // set by edited().
                     const std::size_t at = file.find("\"level\":0.25");
                     return file.replace(at, 12, "\"level\":2");
                   },
                   false, "Incompatible performance"},
        ImportCase{"UpperCaseUid",
                   [] {
                     InsertState state = plugin();
                     state.uid[0] = 'A';
                     return envelope_with("2", insert_text(state));
                   },
                   false, "Invalid processor data"},
        ImportCase{"AnyInsertInADrumsInstrument",
                   [] {
                     // Document and reader both belong to drums, so the document passes and the
                     // insert is what gets refused, although the same record is accepted for keys.
                     Document document = new_performance_document(drums_preset());
                     return fmt::format("{{\"version\":2,\"performance\":{},\"insert\":{}}}",
                                        document_text(document, drums_preset()), insert_text(plugin()));
                   },
                   true, "Invalid processor data"},
        ImportCase{"ExactlyEightMebibytesIsRead", [] { return padded_to(8388608); }, false, ""},
        ImportCase{"OneByteMoreIsTooLarge", [] { return padded_to(8388609); }, false, "File too large"},
        ImportCase{"Empty", [] { return std::string(); }, false, "Invalid performance file"}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

// The table holds refusals only, so the message is never empty here, unlike in ImportCase.
struct ExportCase {
  const char* name;
  void (*change)(SavedPerformance&);
  bool drums;
  const char* message;
};

class PerformanceExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(PerformanceExport, RefusesWithItsText) {
  const ExportCase& c = GetParam();
  const ChartPreset preset = c.drums ? drums_preset() : keys_preset();
  // The insert is filled in before the change runs, so the cases may reach through p.insert
  // without a test. The document is made from the same preset the export uses, which keeps the
  // drums case about its insert.
  SavedPerformance performance{new_performance_document(preset), plugin()};
  c.change(performance);
  const auto file = export_performance_file(performance, preset);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), c.message);
}

// In EnvelopeBeyond8MiB the component text of 8388604 letters and the four characters of the
// controller text add up to 8388608. That passes the insert's budget, so the refusal comes from
// the size of the finished file.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerformanceExport,
    ::testing::Values(ExportCase{"UpperCaseUid", [](SavedPerformance& p) { p.insert->uid[31] = 'F'; }, false,
                                 "Invalid processor data"},
                      ExportCase{"BadBase64", [](SavedPerformance& p) { p.insert->component_base64 = "QQ="; }, false,
                                 "Invalid processor data"},
                      ExportCase{"AnyInsertInADrumsInstrument", [](SavedPerformance&) {}, true,
                                 "Invalid processor data"},
                      ExportCase{"DocumentFailsFirst",
                                 [](SavedPerformance& p) {
                                   // Both parts are bad on purpose: a bpm of 300 and a malformed
                                   // uid. The expected message is the document's, which fixes the
                                   // order of the two checks.
                                   p.document.takes[0].bpm = 300;
                                   p.insert->uid = "bad";
                                 },
                                 false, "Invalid controls"},
                      // The state texts fit their budget; the envelope around them does not.
                      ExportCase{"EnvelopeBeyond8MiB",
                                 [](SavedPerformance& p) { p.insert->component_base64.assign(8388604, 'A'); }, false,
                                 "File too large"},
                      ExportCase{"LevelAboveOne", [](SavedPerformance& p) { p.document.level = 1.5f; }, false,
                                 "Incompatible performance"}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::player
