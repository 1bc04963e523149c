#pragma once

// The patch document entry points: compiling document text into a Program
// (without or with a memory budget) and writing a patch back as the text
// that presets carry.

#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/modular/compile/program.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

// The pretty text with a two-space indent. A writer refusal is the JSON error
// ("modular patch JSON: {}"); a text longer than 64 MiB is refused with the
// reader's "document exceeds 64 MiB", so every written document reads back.
base::Result<std::string, SynthError> write_patch_json(const Patch& patch);

// Reads the document (parse_patch_json: its size, JSON and schema refusals
// are returned unchanged) and compiles it, then drops the parsed patch.
base::Result<SharedProgram, SynthError> compile_patch_json(std::span<const std::byte> bytes);
base::Result<SharedProgram, SynthError> compile_patch_json(std::string_view bytes);
// The same, charging the Program's storage to the caller's budget.
base::Result<SharedProgram, SynthError> compile_patch_json_with(std::span<const std::byte> bytes,
                                                                const dsp::SynthesisBudgetHandle& budget);

}  // namespace velloran::synth
