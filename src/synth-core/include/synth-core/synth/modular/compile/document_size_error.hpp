#pragma once

// The one refusal of a patch document that is too large, read or written:
// "invalid modular patch: document exceeds 64 MiB".

#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

inline constexpr unsigned kPatchDocumentLimitMiB = 64;

SynthError make_document_size_error();

}  // namespace velloran::synth
