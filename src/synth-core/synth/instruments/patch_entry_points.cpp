/*
 * Writes a patch as JSON text and compiles JSON bytes into a shared program, with the compile
 * overloads all ending in compile_patch_json_with and failures handed back as SynthError values.
 */
#include "synth-core/synth/instruments/patch_entry_points.hpp"

#include "base/json/json_writer.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/compile/document_size_error.hpp"

namespace velloran::synth {

base::Result<std::string, SynthError> write_patch_json(const Patch& patch) {
  std::string out;
  out.reserve(128);
  base::json::JsonWriter w(out, "  ");
  if (auto written = write_patch(patch, w); !written) return base::unexpected(SynthError::json(std::move(written).error()));
  // The limit is tested on the finished text, so an oversized patch is still written in full
  // first; a document of exactly kMaxPatchDocumentBytes passes.
  if (out.size() > kMaxPatchDocumentBytes) return base::unexpected(make_document_size_error());
  return out;
}

base::Result<SharedProgram, SynthError> compile_patch_json_with(std::span<const std::byte> bytes,
                                                                const dsp::SynthesisBudgetHandle& budget) {
  const Patch patch = VL_TRY(parse_patch_json(bytes));
  return compile_patch(patch, nullptr, budget);
}

base::Result<SharedProgram, SynthError> compile_patch_json(std::span<const std::byte> bytes) {
  return compile_patch_json_with(bytes, nullptr);
}

base::Result<SharedProgram, SynthError> compile_patch_json(std::string_view bytes) {
  return compile_patch_json(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

}  // namespace velloran::synth
