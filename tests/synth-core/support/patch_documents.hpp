#pragma once

// Small patch documents for the document tests: a minimal readable patch and
// ways to add members to it.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"

namespace velloran::synth::test {

// A patch with every required member and nothing else, at the given schema.
std::string minimal_patch(unsigned schema = 46);
// The minimal patch with `members` (text such as "\"quality\": \"x2\"") added
// after its last member.
std::string patch_with(std::string_view members, unsigned schema = 46);
// The minimal patch whose nodes array is `nodes`.
std::string patch_with_nodes(std::string_view nodes, unsigned schema = 46);

// The message of a JSON error without its position, else the display text;
// empty for a success.
std::string error_message(const base::Result<Patch, SynthError>& result);

// Writes the patch with the document writer, failing the test on a refusal.
std::string written(const Patch& patch);

}  // namespace velloran::synth::test
