/*
 * Checks the base64 functions against Python's base64 module, and the insert record against its
 * own rules. The base64 tests send a whole batch of inputs through one interpreter run, which
 * answers with one line per input, and then walk inputs and answers in step, so the two must stay
 * aligned. The record tests start from one accepted InsertState, change a single part and ask
 * validate_insert_state for its verdict. The last tests cover the size budget shared by both state
 * texts and the JSON form.
 */
#include "player-core/document/insert_state.hpp"

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json_record.hpp"
#include "player-core/document/base64.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::player {
namespace {

// Uses EXPECT rather than ASSERT because an ASSERT can only return from a void function. After a
// failed run the caller therefore goes on and compares against whatever the program printed.
std::string python(const std::string& script, std::string_view input) {
  const test::ProgramRun run =
      test::run_program(fmt::format("{} -c {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON), test::shell_quote(script)), input);
  EXPECT_TRUE(run.succeeded()) << run.output;
  return run.output;
}

// Two lower-case digits per byte, so {0, 255} gives "00ff". That is the form Python's bytes.hex()
// prints and bytes.fromhex() reads, which lets the texts be compared directly.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST(Base64, EncoderMatchesPythonB64encode) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::vector<std::uint8_t>> inputs;
  std::string lines;
  // Lengths 0 to 63 cover all three remainders modulo 3, and with them the endings with no, one
  // and two padding characters.
  for (std::size_t length = 0; length < 64; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    lines += hex_of(bytes) + "\n";
    inputs.push_back(std::move(bytes));
  }
  // The split leaves an empty piece after the last line feed, which [:-1] drops; the empty first
  // input is still a line of its own. Its empty encoding is printed as "-", a character that
  // standard base64 does not use.
  const std::string out = python(
      "import sys,base64\n"
      "for line in sys.stdin.read().split('\\n')[:-1]: print(base64.b64encode(bytes.fromhex(line)).decode() or '-')\n",
      lines);
  std::istringstream want(out);
  for (const auto& bytes : inputs) {
    std::string expected;
    std::getline(want, expected);
    if (expected == "-") expected.clear();
    EXPECT_EQ(base64_encode(bytes), expected) << hex_of(bytes);
  }
}

// Every text over a small alphabet (padding, letters whose low bits are
// and are not zero, a character outside the alphabet) up to 8 characters:
// accepted exactly when base64.b64decode(s, validate=True) accepts it, with
// the same bytes.
TEST(Base64, DecoderAcceptsExactlyWhatPythonValidatingDecodeAccepts) {
  const std::string alphabet = "QR=A-";
  std::vector<std::string> texts = {"QQ", "QQ==QQ==", "QQ==", "QR==", "", "QUJD", "QUJD=", "QUJD==", "==",
                                    "QUI==", "QUI=", "Q===", "QQ=", "QQ==\n", " QQ==", "QUJDRA==", "+/+/", "-_-_"};
  std::mt19937 random(11);
  // After the fixed list come 3000 drawn texts; random() % 9 gives lengths 0 to 8, so empty texts
  // and lengths that are no multiple of four turn up too.
  for (int i = 0; i < 3000; ++i) {
    std::string text(random() % 9, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  std::string lines;
  // The texts hold a line feed and a space, so lines cannot separate them; the character 0x1f
  // occurs in none of them.
  for (const std::string& t : texts) lines += t + "\x1f";
  const std::string out = python(
      "import sys,base64,binascii\n"
      "for s in sys.stdin.read().split('\\x1f')[:-1]:\n"
      "  try: print('1', base64.b64decode(s, validate=True).hex() or '-')\n"
      "  except (binascii.Error, ValueError): print('0 -')\n",
      lines);
  std::istringstream want(out);
  for (const std::string& text : texts) {
    std::string accepted, bytes;
    // Extraction with >> skips white space and would slide past an empty field. The script
    // therefore prints exactly two words per text, with "-" for no bytes.
    want >> accepted >> bytes;
    if (bytes == "-") bytes.clear();
    const auto decoded = base64_decode(text);
    EXPECT_EQ(decoded.has_value(), accepted == "1") << '"' << text << '"';
    EXPECT_EQ(is_valid_base64(text), accepted == "1") << '"' << text << '"';
    // Bytes are compared only where both sides accept; a disagreement has already been reported
    // above.
    if (decoded && accepted == "1") {
      EXPECT_EQ(hex_of(*decoded), bytes) << text;
    }
  }
}

// The accepted starting record: 32 lower-case hex digits, plain names, and one state text without
// padding beside one with it.
InsertState valid_state() {
  return {"0123456789abcdef0123456789abcdef", "Plug", "Maker", false, "QUJD", "QQ=="};
}

// The change is a plain function pointer, so the lambdas in the table cannot capture. The name
// becomes part of the test's name and must be unique, made of letters and digits.
struct InsertCase {
  const char* name;
  void (*change)(InsertState&);
  bool valid;
};

class InsertStateCheck : public ::testing::TestWithParam<InsertCase> {};

TEST_P(InsertStateCheck, RefusesDamagedRecords) {
  InsertState state = valid_state();
  // One change to an accepted record leaves a single possible cause for a refusal.
  GetParam().change(state);
  EXPECT_EQ(validate_insert_state(state, kInsertStateBase64Budget), GetParam().valid);
}

// The limits come in pairs, such as 256 bytes accepted and 257 refused. U+009F takes two bytes in
// UTF-8, so a check for single bytes below 0x20 would miss it. The vendor may be empty, while a
// name of spaces alone may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, InsertStateCheck,
    ::testing::Values(
        InsertCase{"Valid", [](InsertState&) {}, true},
        InsertCase{"UpperCaseHexDigit", [](InsertState& s) { s.uid[7] = 'A'; }, false},
        InsertCase{"Uid31Digits", [](InsertState& s) { s.uid.pop_back(); }, false},
        InsertCase{"UidNotHex", [](InsertState& s) { s.uid[0] = 'g'; }, false},
        InsertCase{"NameOfSpaces", [](InsertState& s) { s.name = "   "; }, false},
        InsertCase{"Name256Bytes", [](InsertState& s) { s.name = std::string(256, 'n'); }, true},
        InsertCase{"Name257Bytes", [](InsertState& s) { s.name = std::string(257, 'n'); }, false},
        InsertCase{"NameWithC1Control", [](InsertState& s) { s.name = "a\u009fb"; }, false},
        InsertCase{"NameWithDelete", [](InsertState& s) { s.name = "a\x7f"; }, false},
        InsertCase{"EmptyVendor", [](InsertState& s) { s.vendor.clear(); }, true},
        InsertCase{"VendorWithLineFeed", [](InsertState& s) { s.vendor = "a\nb"; }, false},
        InsertCase{"Vendor257Bytes", [](InsertState& s) { s.vendor = std::string(257, 'v'); }, false},
        InsertCase{"StateOutsideAlphabet", [](InsertState& s) { s.component_base64 = "QU*D"; }, false},
        InsertCase{"StateMissingPadding", [](InsertState& s) { s.controller_base64 = "QQ"; }, false}),
    [](const ::testing::TestParamInfo<InsertCase>& info) { return std::string(info.param.name); });

TEST(InsertStateBudget, EightMebibytesOfValidBase64PassAndFourBytesMoreFail) {
  InsertState state = valid_state();
  // Two texts of 4194304 characters make 8388608 together, so the budget covers their sum. Both
  // lengths are multiples of four, which keeps them valid without padding.
  state.component_base64.assign(4194304, 'A');
  state.controller_base64.assign(4194304, 'Q');
  EXPECT_TRUE(validate_insert_state(state, kInsertStateBase64Budget));
  state.controller_base64 += "QUJD";
  EXPECT_FALSE(validate_insert_state(state, kInsertStateBase64Budget));
  // The same record passes once the budget grows by four, which shows that the refusal came from
  // the size and not from the added text.
  EXPECT_TRUE(validate_insert_state(state, kInsertStateBase64Budget + 4));
}

TEST(InsertStateJson, WritesTheKeysInOrderAndReadsThemBack) {
  // The quote in the name forces an escape, and the empty vendor and controller text must be
  // written as "" instead of being left out.
  const InsertState state{"0123456789abcdef0123456789abcdef", "Pl\"ug", "", true, "QUJD", ""};
  std::string out;
  base::json::JsonWriter w = base::json::JsonWriter::compact(out);
  write_insert_state(state, w);
  EXPECT_EQ(out,
            R"({"uid":"0123456789abcdef0123456789abcdef","name":"Pl\"ug","vendor":"","bypassed":true,)"
            R"("componentBase64":"QUJD","controllerBase64":""})");
  auto read = base::json::read_document(out, read_insert_state);
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(*read, state);

  auto unknown = base::json::read_document(R"({"uid":"x","size":1})", read_insert_state);
  ASSERT_FALSE(unknown.has_value());
  // rfind with position 0 is a test for a prefix; the rest of the message is left open. The
  // unknown key is reported although other keys are missing as well.
  EXPECT_EQ(unknown.error().message.rfind("unknown field `size`", 0), 0u) << unknown.error().message;
  auto missing = base::json::read_document(R"({"uid":"x"})", read_insert_state);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "missing field `name`");
}

}  // namespace
}  // namespace velloran::player
