#pragma once

// Writing a patch back as the document text that presets carry.

#include <string>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

// The pretty text with a two-space indent. A writer refusal is the JSON error
// ("modular patch JSON: {}"); a text longer than 64 MiB is refused with the
// reader's "document exceeds 64 MiB", so every written document reads back.
base::Result<std::string, SynthError> write_patch_json(const Patch& patch);

}  // namespace velloran::synth
