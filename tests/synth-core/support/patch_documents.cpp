/*
 * Composes patch JSON as plain text from one template, which patch_with reopens to add members,
 * and turns read or write results into strings for comparison.
 */
#include "support/patch_documents.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "synth-core/synth/instruments/patch_entry_points.hpp"

namespace velloran::synth::test {

namespace {

constexpr std::string_view kVoice =
    R"("voice": {"envelope": {"attack_ms": 5, "decay_ms": 100, "sustain": 0.5, "release_ms": 200},)"
    R"( "velocity_amount": 1, "gain": 1})";

}  // namespace

std::string minimal_patch(unsigned schema) { return patch_with("", schema); }

std::string patch_with(std::string_view members, unsigned schema) {
  // With nothing to add, the format below would leave a comma before the closing brace, which is
  // not valid JSON.
  if (members.empty()) return patch_with_nodes("[]", schema);
  std::string text = patch_with_nodes("[]", schema);
  // Removes the closing brace so that more members can follow `voice`; the format string puts it
  // back.
  text.pop_back();
  return fmt::format("{}, {}}}", text, members);
}

std::string patch_with_nodes(std::string_view nodes, unsigned schema) {
  // Doubled braces come out as single ones. kVoice is an argument, so its own braces are not
  // interpreted.
  return fmt::format(R"({{"schema_version": {}, "name": "p", "nodes": {}, "cables": [], "output": 0, {}}})", schema,
                     nodes, kVoice);
}

std::string error_message(const base::Result<Patch, SynthError>& result) {
  if (result) return {};
  if (const auto* json = std::get_if<SynthError::Json>(&result.error().value)) return json->error.message;
  return result.error().display();
}

std::string written(const Patch& patch) {
  auto text = write_patch_json(patch);
  EXPECT_TRUE(text.has_value()) << text.error().display();
  return text ? *text : std::string();
}

}  // namespace velloran::synth::test
