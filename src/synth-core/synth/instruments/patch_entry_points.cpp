#include "synth-core/synth/instruments/patch_entry_points.hpp"

#include "base/json/json_writer.hpp"
#include "synth-core/synth/modular/compile/document_size_error.hpp"

namespace velloran::synth {

base::Result<std::string, SynthError> write_patch_json(const Patch& patch) {
  std::string out;
  out.reserve(128);
  base::json::JsonWriter w(out, "  ");
  if (auto written = write_patch(patch, w); !written) return base::unexpected(SynthError::json(std::move(written).error()));
  if (out.size() > kMaxPatchDocumentBytes) return base::unexpected(make_document_size_error());
  return out;
}

}  // namespace velloran::synth
