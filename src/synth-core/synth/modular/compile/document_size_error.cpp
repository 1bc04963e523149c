/*
 * Builds the invalid-patch error for a document over the size limit, quoting that limit in MiB.
 */
#include "synth-core/synth/modular/compile/document_size_error.hpp"

#include <fmt/format.h>

namespace velloran::synth {

SynthError make_document_size_error() {
  return SynthError::invalid_patch(fmt::format("document exceeds {} MiB", kPatchDocumentLimitMiB));
}

}  // namespace velloran::synth
