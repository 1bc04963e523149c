/*
 * Checks the text form of a performance document in both directions, together with the sound rules
 * and the kit mix. Documents are written, searched for telling pieces of text and parsed back, and
 * Python confirms that floats keep their exact value. A table of damaged texts, mostly built
 * around with_take() and kTake, fixes the message of each refusal, and further tests show the
 * looser forms the reader accepts. The rest calls validate_sound and kit_channel_gains directly,
 * without any text.
 */
#include "player-core/document/player_document.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test-support/reference_program.hpp"

namespace velloran::player {
namespace {

const ChartPreset& keys_preset() {
  static const ChartPreset preset = builtin_chart_preset();
  return preset;
}

// Keeps the built-in chart and changes only the instrument, for the checks that set a document
// against a preset of another instrument.
ChartPreset drums_preset() {
  ChartPreset preset = builtin_chart_preset();
  preset.instrument = InstrumentKind::Drums;
  return preset;
}

// A refusal is recorded as a failure and gives an empty text, on which the searches that follow
// fail as well.
std::string written(const Document& document, const ChartPreset& preset = keys_preset()) {
  auto text = write_performance_document(document, preset);
  EXPECT_TRUE(text.has_value()) << text.error();
  return text.value_or("");
}

// A document that uses every optional key.
Document full_document() {
  Document document = new_performance_document(keys_preset());
  // The second take carries most of the optional keys, while the first gets the user patch and the
  // bypass flag, so both kinds of patch appear in one document.
  Settings& second = document.takes[1];
  second.style = 4;
  second.chart = "C | \"F\"\\ | G";
  second.chart = "C | F | G | Am";
  // Neither 0.1 nor 0.7 is exact in binary, so equality after a round trip needs enough digits in
  // the text.
  second.density = 0.1f;
  second.effort = 0.7f;
  second.hand = HandPosition::Third;
  second.shaping = {0.25f, 0.6f};
  second.sound.patch = InstrumentProgramRef::factory("warm \"pad\"");
  // The largest 32-bit unsigned value; a reader that went through a signed 32-bit number would
  // lose it.
  second.take = 4294967295u;
  // Regions count beats with the end excluded. The four bars of this chart give 16 beats, so 0 to
  // 4 is the first bar and 8 to 12 the third, with a gap between them.
  second.variations = {{{0, 4}, 7}, {{8, 12}, 9}};
  // The bytes are 0, 8, 16 and so on; with 32 of them the last is 31 * 8 = 248, which still fits a
  // byte. All differ, so a change of order would be noticed.
  document.takes[0].sound.patch = InstrumentProgramRef::user([] {
    sound_design::ProgramDigest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 8);
    return digest;
  }());
  document.takes[0].sound.bypass = true;
  document.alternate = true;
  document.level = 0.3f;
  document.follow = false;
  return document;
}

TEST(PlayerDocument, ANewDocumentRoundTripsWithoutTheDefaultKeys) {
  const Document document = new_performance_document(keys_preset());
  EXPECT_EQ(document.level, 0.85f);
  EXPECT_TRUE(document.follow);
  const std::string text = written(document);
  // Settings still at their default must be absent from the text, not written out with the default
  // value.
  EXPECT_EQ(text.find("\"style\""), std::string::npos);
  EXPECT_EQ(text.find("\"sound\""), std::string::npos);
  EXPECT_EQ(text.find("\"variations\""), std::string::npos);
  EXPECT_NE(text.find("\"shaping\":{\"balance\":0.5,\"ring\":1.0}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"level\":0.85"), std::string::npos) << text;
  // The first white space in the text must be the blank after the five characters of "Cmaj7". The
  // writer thus puts none of its own ahead of the chart.
  EXPECT_EQ(text.find_first_of(" \n\t"), text.find("Cmaj7 | Am7") + 5) << text;
  const auto read = parse_performance_document(text, keys_preset());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, document);
}

TEST(PlayerDocument, EveryOptionalKeyRoundTrips) {
  const Document document = full_document();
  const std::string text = written(document);
  // The style is held as the number 4 but written by name, so the text does not depend on the
  // numbering.
  EXPECT_NE(text.find("\"style\":\"ballad\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"patch\":{\"factory\":\"warm \\\"pad\\\"\"}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"user\":[0,8,16,"), std::string::npos) << text;
  const auto read = parse_performance_document(text, keys_preset());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, document);
}

// python3's json module reads the written text; every f32, as
// numpy.float32 of what Python read, equals the value that was stored.
TEST(PlayerDocument, PythonReadsTheTextAndEveryFloatComesBackAsStored) {
  Document document = full_document();
  // These values are awkward to print: results of arithmetic, a long fraction and a very small
  // number. Nine significant digits are enough to tell any two 32-bit floats apart; fewer may not
  // be.
  document.takes[0].density = 0.1f + 0.2f;
  document.takes[0].effort = 1.0f / 3.0f;
  document.takes[1].shaping.balance = 0.123456789f;
  document.takes[1].shaping.ring = 1e-7f;
  // The next float above 0.85f, so a writer that rounds to a few digits would turn it back into
  // 0.85.
  document.level = std::nextafter(0.85f, 1.0f);
  const std::string text = written(document);
  // Python reads the numbers as doubles, and numpy.float32 rounds them to the nearest 32-bit
  // float. Printing them in hexadecimal form keeps the way back free of any decimal rounding.
  const std::string script =
      "import json,sys,numpy\n"
      "d=json.load(sys.stdin)\n"
      "vals=[d['level']]\n"
      "for t in d['takes']: vals += [t['density'], t['effort'], t['shaping']['balance'], t['shaping']['ring']]\n"
      "print(' '.join(numpy.float32(v).hex() if False else float(numpy.float32(v)).hex() for v in vals))\n"
      "print(d['takes'][1]['sound']['patch']['factory'], d['takes'][1]['variations'][1]['beats']['end'])\n";
  const test::ProgramRun run =
      test::run_program(fmt::format("{} -c {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON), test::shell_quote(script)), text);
  ASSERT_TRUE(run.succeeded()) << run.output;
  const std::vector<double> values = test::parse_numbers(run.output);
  // The order must follow the script: the level first, then density, effort, balance and ring of
  // each take, which makes 1 + 2 * 4 = 9 values.
  const float want[] = {document.level,
                        document.takes[0].density, document.takes[0].effort, document.takes[0].shaping.balance, document.takes[0].shaping.ring,
                        document.takes[1].density, document.takes[1].effort, document.takes[1].shaping.balance, document.takes[1].shaping.ring};
  ASSERT_EQ(values.size(), std::size(want)) << run.output;
  // Narrowing to float loses nothing, as the script has already rounded to that precision; the
  // comparison can be exact.
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(static_cast<float>(values[i]), want[i]) << i;
  // The name arrives with its escapes undone, followed by 12, the end of the second region.
  EXPECT_NE(run.output.find("warm \"pad\" 12"), std::string::npos) << run.output;
}

// Holds refusals only; texts that must be accepted have their own tests further down.
struct ReadCase {
  const char* name;
  std::string text;
  std::string error;  // the message, or its start when it ends with "*"
};

// Takes the complete JSON of the first take, braces included, and places it before a valid second
// one. A document needs exactly two takes, and with the rest in order the error must stem from the
// first.
std::string with_take(std::string_view first_take) {
  const std::string plain = R"({"chart":"C","bpm":100,"scene":0,"density":0.5,"effort":0.5,"hand":"natural","take":0})";
  return fmt::format(R"({{"version":1,"role":"keys","takes":[{},{}],"alternate":false,"level":0.5,"follow":true}})",
                     first_take, plain);
}

class DocumentRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DocumentRead, RefusesWithTheReadersOrTheChecksText) {
  const ReadCase& c = GetParam();
  const auto read = parse_performance_document(c.text, keys_preset());
  ASSERT_FALSE(read.has_value());
  // A trailing star asks for a match of the start only, so those cases need not state the line and
  // column, which shift with the surrounding text.
  if (!c.error.empty() && c.error.back() == '*') {
    EXPECT_EQ(read.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << read.error();
  } else {
    EXPECT_EQ(read.error(), c.error);
  }
}

// The closing brace is left off on purpose so that a case can append more keys; whoever uses it
// has to add the brace.
const std::string kTake = R"({"chart":"C","bpm":100,"scene":0,"density":0.5,"effort":0.5,"hand":"natural","take":0)";

// The 32769 spaces are refused for their size, so that check comes before any parsing. In
// UnknownDocumentKey column 20 is the closing quote of "extra": the brace is column 1, "version"
// takes 2 to 10, then come colon, digit and comma, and the key fills 14 to 20. A number can fail
// twice over: a bpm of 70000 does not fit 16 bits and is the reader's error, while 30 fits and is
// refused later as "Invalid controls". Three takes give "trailing characters" because the reader
// stops after two.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentRead,
    ::testing::Values(
        ReadCase{"TooLarge", std::string(32769, ' '), "File too large"},
        ReadCase{"UnknownDocumentKey",
                 R"({"version":1,"extra":0})",
                 "unknown field `extra`, expected one of `version`, `role`, `takes`, `alternate`, `level`, `follow` at line 1 column 20"},
        ReadCase{"RoleOfAnotherInstrument",
                 R"({"version":1,"role":"bass","takes":[)" + kTake + "}," + kTake + R"(}],"alternate":false,"level":0.5,"follow":true})",
                 "Incompatible performance"},
        ReadCase{"VersionTwo",
                 R"({"version":2,"role":"keys","takes":[)" + kTake + "}," + kTake + R"(}],"alternate":false,"level":0.5,"follow":true})",
                 "Incompatible performance"},
        ReadCase{"LevelAboveOne",
                 R"({"version":1,"role":"keys","takes":[)" + kTake + "}," + kTake + R"(}],"alternate":false,"level":1.5,"follow":true})",
                 "Incompatible performance"},
        ReadCase{"EmptyRegion", with_take(kTake + R"(,"variations":[{"beats":{"first":4,"end":4},"take":1}]})"),
                 "Region outside the chart"},
        ReadCase{"RegionPastAOneBarChart", with_take(kTake + R"(,"variations":[{"beats":{"first":0,"end":5},"take":1}]})"),
                 "Region outside the chart"},
        ReadCase{"MissingTake", with_take(R"({"chart":"C","bpm":100,"scene":0,"density":0.5,"effort":0.5,"hand":"natural"})"),
                 "missing field `take`*"},
        ReadCase{"OneTake", R"({"version":1,"role":"keys","takes":[)" + kTake + R"(}],"alternate":false,"level":0.5,"follow":true})",
                 "invalid length 1, expected an array of length 2*"},
        ReadCase{"ThreeTakes", R"({"version":1,"role":"keys","takes":[)" + kTake + "}," + kTake + "}," + kTake + R"(}],"alternate":false,"level":0.5,"follow":true})",
                 "trailing characters*"},
        ReadCase{"FiveChannels", with_take(kTake + R"(,"sound":{"kit":{"channels":[{},{},{},{},{}]}}})"),
                 "invalid length 5, expected an array of length 6*"},
        ReadCase{"UnknownChannelKey", with_take(kTake + R"(,"sound":{"kit":{"channels":[{"gain":1},{},{},{},{},{}]}}})"),
                 "unknown field `gain`, expected one of `db`, `pan`, `mute`, `solo`*"},
        ReadCase{"ShortUserIdentity", with_take(kTake + R"(,"sound":{"patch":{"user":[1,2,3]}}})"),
                 "invalid length 3, expected an array of length 32*"},
        ReadCase{"DuplicateKey", with_take(R"({"chart":"C","chart":"D"})"), "duplicate field `chart`*"},
        ReadCase{"UnknownGenre", with_take(kTake + R"(,"style":"polka"})"), "unknown variant `polka`, expected one of `modern_pop`*"},
        ReadCase{"UnknownHand", with_take(R"({"chart":"C","bpm":100,"scene":0,"density":0.5,"effort":0.5,"hand":"fourth","take":0})"),
                 "unknown variant `fourth`, expected one of `natural`, `first`, `second`, `third`*"},
        ReadCase{"BpmNotAU16", with_take(R"({"chart":"C","bpm":70000,"scene":0,"density":0.5,"effort":0.5,"hand":"natural","take":0})"),
                 "invalid value: integer `70000`, expected u16*"},
        ReadCase{"DbNotAnI8", with_take(kTake + R"(,"sound":{"kit":{"channels":[{"db":-129},{},{},{},{},{}]}}})"),
                 "invalid value: integer `-129`, expected i8*"},
        ReadCase{"BpmOutOfRange", with_take(R"({"chart":"C","bpm":30,"scene":0,"density":0.5,"effort":0.5,"hand":"natural","take":0})"),
                 "Invalid controls"},
        ReadCase{"ChartThatDoesNotParse", with_take(R"({"chart":"C || G","bpm":100,"scene":0,"density":0.5,"effort":0.5,"hand":"natural","take":0})"),
                 "Enter one to four chords per bar"},
        ReadCase{"KeysWithAKitLevel", with_take(kTake + R"(,"sound":{"kit":{"channels":[{"db":1},{},{},{},{},{}]}}})"),
                 "Invalid controls"},
        ReadCase{"TrailingText", with_take(kTake + "}") + " x", "trailing characters at line 1 column *"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(DocumentReadForms, SettingsSkipUnknownKeysAndTakeDefaultsAndNull) {
  // Inside a take an unknown key is skipped along with its nested value, whereas the document
  // itself and a kit channel refuse one. The hand may be written as an object with a null value,
  // and a null style counts as none.
  const auto read = parse_performance_document(
      with_take(R"({"chart":"C","bpm":100,"scene":0,"density":0.5,"effort":0.5,"hand":{"second":null},"take":3,"style":null,"future":[1,{"a":2}]})"),
      keys_preset());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->takes[0].style, kNoStyle);
  EXPECT_EQ(read->takes[0].hand, HandPosition::Second);
  // The text has no shaping key at all, so the default must be filled in.
  EXPECT_EQ(read->takes[0].shaping, Shaping{});
  EXPECT_EQ(read->takes[0].take, 3u);
}

TEST(DocumentReadForms, RecordsMayBeArraysOfTheirFields) {
  // The array lists the fields in their fixed order: chart, bpm, scene, style, density, effort,
  // hand, shaping, sound, take. The variations at the end may be left out. The second take is an
  // object, so both forms can be mixed in one document.
  const auto read = parse_performance_document(
      R"([1,"keys",[["C",100,0,"ballad",0.5,0.25,"first",[0.1,0.9],{},5],)" + kTake + R"(}],true,0.5,false])", keys_preset());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->takes[0].style, 4);
  EXPECT_EQ(read->takes[0].effort, 0.25f);
  EXPECT_EQ(read->takes[0].shaping, (Shaping{0.1f, 0.9f}));
  EXPECT_EQ(read->takes[0].take, 5u);
  EXPECT_TRUE(read->alternate);
  EXPECT_FALSE(read->follow);
}

TEST(DocumentReadForms, ExactlyThe32768ByteLimitIsRead) {
  std::string text = with_take(kTake + "}");
  // The text is far shorter than the limit, which the unsigned subtraction needs. Spaces after the
  // document are accepted, so the one pushed below changes nothing but the size.
  text.append(32768 - text.size(), ' ');
  const auto read = parse_performance_document(text, keys_preset());
  EXPECT_TRUE(read.has_value()) << read.error();
  text.push_back(' ');
  EXPECT_EQ(parse_performance_document(text, keys_preset()).error(), "File too large");
}

TEST(DocumentReadForms, OneBarChartAcceptsTheWholeBarAsARegion) {
  // One bar has four beats, so an end of 4 is the last one allowed; RegionPastAOneBarChart shows
  // that 5 is refused.
  const auto read =
      parse_performance_document(with_take(kTake + R"(,"variations":[{"beats":{"first":0,"end":4},"take":1}]})"), keys_preset());
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->takes[0].variations.size(), 1u);
}

// The same sound may suit one instrument and not another, so the kind is part of the case.
struct SoundCase {
  const char* name;
  InstrumentKind kind;
  Sound sound;
  bool valid;
};

// Changes the third channel, so a check that looked only at the first would let the bad values
// through. The values stand for db, pan, mute and solo, in that order.
Sound with_channel(Channel channel) {
  Sound sound;
  sound.kit.channels[2] = channel;
  return sound;
}

// Leaves the kit at its default, so the verdict depends on the patch and the instrument alone.
Sound with_patch(InstrumentProgramRef patch) {
  Sound sound;
  sound.patch = std::move(patch);
  return sound;
}

class SoundCheck : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundCheck, SuitsTheInstrument) {
  EXPECT_EQ(validate_sound(GetParam().sound, GetParam().kind), GetParam().valid);
}

// Keys must leave the kit untouched: one decibel or a mute is enough for a refusal. Drums accept
// levels from -60 to 12 and pans from -100 to 100, ends included, but no factory patch. A factory
// name may have 128 letters but not 129, and must not be empty. Characters outside ASCII are
// allowed while the control U+0085 is not, so the check has to tell characters apart and not just
// refuse high bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundCheck,
    ::testing::Values(
        SoundCase{"KeysDefault", InstrumentKind::Keys, Sound{}, true},
        SoundCase{"KeysKitLevel", InstrumentKind::Keys, with_channel({1, 0, false, false}), false},
        SoundCase{"KeysMute", InstrumentKind::Keys, with_channel({0, 0, true, false}), false},
        SoundCase{"DrumsDb12", InstrumentKind::Drums, with_channel({12, 0, false, false}), true},
        SoundCase{"DrumsDb13", InstrumentKind::Drums, with_channel({13, 0, false, false}), false},
        SoundCase{"DrumsDbMinus60", InstrumentKind::Drums, with_channel({-60, 0, false, false}), true},
        SoundCase{"DrumsDbMinus61", InstrumentKind::Drums, with_channel({-61, 0, false, false}), false},
        SoundCase{"DrumsPanMinus100", InstrumentKind::Drums, with_channel({0, -100, true, true}), true},
        SoundCase{"DrumsPanMinus101", InstrumentKind::Drums, with_channel({0, -101, false, false}), false},
        SoundCase{"DrumsFactoryPatch", InstrumentKind::Drums, with_patch(InstrumentProgramRef::factory("kit")), false},
        SoundCase{"KeysFactory128", InstrumentKind::Keys, with_patch(InstrumentProgramRef::factory(std::string(128, 'a'))), true},
        SoundCase{"KeysFactory129", InstrumentKind::Keys, with_patch(InstrumentProgramRef::factory(std::string(129, 'a'))), false},
        SoundCase{"KeysFactoryEmpty", InstrumentKind::Keys, with_patch(InstrumentProgramRef::factory("")), false},
        SoundCase{"KeysFactoryTab", InstrumentKind::Keys, with_patch(InstrumentProgramRef::factory("a\tb")), false},
        SoundCase{"KeysFactoryC1Control", InstrumentKind::Keys, with_patch(InstrumentProgramRef::factory("a\u0085b")), false},
        SoundCase{"KeysFactoryNonAscii", InstrumentKind::Keys, with_patch(InstrumentProgramRef::factory("Flügel")), true},
        SoundCase{"GuitarUser", InstrumentKind::Guitar, with_patch(InstrumentProgramRef::user({})), true}),
    [](const ::testing::TestParamInfo<SoundCase>& info) { return std::string(info.param.name); });

TEST(KitChannelGains, MuteSoloLevelAndPan) {
  // One soloed channel is enough to silence those without solo, and a mute wins over a solo on the
  // same channel.
  KitMix kit;
  kit.channels[0] = {0, 0, true, true};    // muted and soloed: silent
  kit.channels[1] = {20, 0, false, true};  // soloed, +20 dB treated as +12
  kit.channels[2] = {0, 100, false, true}; // soloed, full right
  kit.channels[3] = {0, 0, false, false};  // not soloed: silent
  const auto gains = kit_channel_gains(kit);
  EXPECT_EQ(gains[0], (std::pair{0.0f, 0.0f}));
  // The level of 20 is held at 12 dB, a factor of 10^(12/20), about 3.98. With the pan in the
  // middle both sides get it in full.
  EXPECT_FLOAT_EQ(gains[1].first, std::pow(10.0f, 12.0f / 20.0f));
  EXPECT_FLOAT_EQ(gains[1].second, std::pow(10.0f, 12.0f / 20.0f));
  EXPECT_EQ(gains[2].first, 0.0f);
  // At full right the left side is exactly zero and the right rises to the square root of 2, so
  // the sum of the squares stays 2 as in the middle position.
  EXPECT_FLOAT_EQ(gains[2].second, std::sqrt(2.0f));
  EXPECT_EQ(gains[3], (std::pair{0.0f, 0.0f}));

  // No channel is soloed here, so all of them sound according to their own settings.
  KitMix quiet;
  quiet.channels[5].db = -60;
  quiet.channels[4].pan = -50;
  const auto quiet_gains = kit_channel_gains(quiet);
  // The lowest level means silence: the gain is exactly zero and not the 0.001 that 10^(-60/20)
  // would give.
  EXPECT_EQ(quiet_gains[5], (std::pair{0.0f, 0.0f}));
  // The sides follow sqrt(1 - pan/100) and sqrt(1 + pan/100); a pan of -50 gives sqrt(1.5) on the
  // left and sqrt(0.5) on the right.
  EXPECT_FLOAT_EQ(quiet_gains[4].first, std::sqrt(1.5f));
  EXPECT_FLOAT_EQ(quiet_gains[4].second, std::sqrt(0.5f));
  EXPECT_EQ(quiet_gains[0], (std::pair{1.0f, 1.0f}));
}

TEST(DocumentWrite, RefusesWhatTheChecksRefuse) {
  Document document = new_performance_document(keys_preset());
  // A chart of blanks counts as a bad control, with a message other than the one for chords that
  // do not parse. The writer applies the checks too, so no text comes out that the reader would
  // refuse for this reason.
  document.takes[1].chart = "  ";
  const auto text = write_performance_document(document, keys_preset());
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Invalid controls");
  // A document valid for keys is refused when written against a drums preset, with the text the
  // reader uses for a foreign role.
  const auto drums = write_performance_document(new_performance_document(keys_preset()), drums_preset());
  ASSERT_FALSE(drums.has_value());
  EXPECT_EQ(drums.error(), "Incompatible performance");
}

}  // namespace
}  // namespace velloran::player
