// Effect documents come from presets and files the user opens: any bytes
// must give a document or an error text. A document read must be written,
// and the text must read back as the same document and write the same bytes.
// Every document read is compiled at the lowest, a common and the highest
// sample rate; what compiles runs 64 frames of noise, which must come out
// finite and within +-1,000,000.

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <string_view>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "require.hpp"

namespace {

using velloran::fuzz::require;

bool held(float x) { return std::isfinite(x) && std::fabs(x) <= 1e6f; }

void run_noise(const velloran::fx::EffectDocument& document, float rate) {
  using namespace velloran::fx;
  auto compiled = compile_effect_graph(document, rate);
  if (!compiled) {
    require(!compiled.error().display().empty());
    return;
  }
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  // A fixed linear congruential noise, loud enough to reach the clamps.
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return (static_cast<float>(state >> 8) / 8388608.0f - 1.0f) * 4.0f;
  };
  for (int i = 0; i < 64; ++i) {
    const StereoFrame out = process_effect_frame(runtime, {next(), next()});
    require(held(out.left) && held(out.right));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::fx;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto document = parse_effect_document(text);
  if (!document) {
    require(!document.error().display().empty());
    return 0;
  }
  const auto written = write_effect_document_json(*document);
  require(written.has_value());
  const auto again = parse_effect_document(*written);
  require(again.has_value() && *again == *document);
  const auto rewritten = write_effect_document_json(*again);
  require(rewritten.has_value() && *rewritten == *written);
  for (const float rate : {8000.0f, 48000.0f, 384000.0f}) run_noise(*document, rate);
  return 0;
}
