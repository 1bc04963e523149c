// One node of every kind, in series behind the input, at the common rates:
// the chain compiles, a second of noise comes out finite and audible, and
// its latency is that of the latent kinds added up.

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "fx-core/graph/effect_latency.hpp"
#include "fx-core/graph/effect_runtime.hpp"
#include "graph/effect_documents.hpp"
#include "graph/effect_runs.hpp"

namespace velloran::fx {
namespace {

class EveryKindChain : public ::testing::TestWithParam<float> {};

TEST_P(EveryKindChain, RunsASecondOfNoiseFinite) {
  const float rate = GetParam();
  EffectDocument doc{18, {test::input_node(0)}, 0};
  std::uint64_t latency = 0;
  for (std::size_t code = 1; code < kEffectKindCount; ++code) {
    const EffectKind kind = test::sample_kind(static_cast<EffectKindTag>(code));
    const auto id = static_cast<std::uint32_t>(doc.nodes.size());
    doc.nodes.push_back(test::node(id, kind, test::every_key(kind, 0.05 + 0.025 * double(code)), {{id - 1, 1.0}}));
    latency += effect_kind_latency(kind);
  }
  ASSERT_EQ(doc.nodes.size(), kEffectKindCount);
  doc.output = static_cast<std::uint32_t>(doc.nodes.size() - 1);
  auto compiled = compile_effect_graph(doc, rate);
  ASSERT_TRUE(compiled.has_value()) << compiled.error().display();
  EXPECT_EQ(compiled->output_latency, latency);
  EffectRuntime runtime = instantiate_effect_runtime(std::move(*compiled));
  double energy = 0;
  for (const StereoFrame& in : effect_runs::noise(static_cast<std::size_t>(rate), 29)) {
    const StereoFrame out = process_effect_frame(runtime, in);
    ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right));
    energy += double{out.left} * out.left;
  }
  EXPECT_GT(energy, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, EveryKindChain, ::testing::Values(44100.0f, 48000.0f, 96000.0f),
                         [](const auto& info) { return fmt::format("At{}", static_cast<int>(info.param)); });

}  // namespace
}  // namespace velloran::fx
