/*
 * Works out the sample rates, voice count and storage sizes for an instrument before anything is
 * allocated, and returns a refusal when the node list or the totals do not fit. Rates and voice
 * count are clamped into range, whereas node and control counts must match exactly or stay within
 * their limit.
 */
#include "synth-core/synth/modular/runtime/instrument_storage_plan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/voice_pool_storage.hpp"

namespace velloran::synth {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Tests against the room left before adding, so the sum cannot wrap; on failure total keeps its
// old value.
bool add_checked(std::uint64_t& total, std::uint64_t more) {
  if (more > kMax - total) return false;
  total += more;
  return true;
}

double quality_factor(RenderQuality quality) {
  switch (quality) {
    case RenderQuality::X1:
      return 1.0;
    case RenderQuality::X2:
      return 2.0;
    case RenderQuality::X4:
      return 4.0;
  }
  return 1.0;
}

}  // namespace

float plan_sample_rate(float sample_rate) {
  if (!std::isfinite(sample_rate)) return 48000.0f;
  return std::round(std::clamp(sample_rate, 8000.0f, 384000.0f));
}

base::Result<InstrumentStoragePlan, InstrumentPlanRefusal> plan_instrument_storage(
    std::span<const CompiledNode> nodes, std::size_t voice_count, const PlayMode& play_mode, RenderQuality quality,
    bool binary64_parameters, float sample_rate) {
  InstrumentStoragePlan plan;
  plan.sample_rate = plan_sample_rate(sample_rate);
  plan.internal_rate = static_cast<double>(plan.sample_rate) * quality_factor(quality);
  plan.voice_count = std::clamp<std::size_t>(voice_count, 1, kMaxInstrumentVoices);
  if (nodes.size() > kMaxInstrumentNodes) return base::unexpected(InstrumentPlanRefusal::TooManyNodes);
  plan.controls.reserve(nodes.size());
  const std::uint64_t width = binary64_parameters ? 8 : 4;
  for (const CompiledNode& node : nodes) {
    const std::size_t count = node.controls.size();
    if (count != list_node_parameters(node.kind).size()) {
      return base::unexpected(InstrumentPlanRefusal::ControlCountMismatch);
    }
    // Ten controls take 80 bytes as binary64 and 40 otherwise. A node without controls counts no
    // allocation.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * width;
    plan.controls.push_back({binary64_parameters, count, bytes});
    if (!add_checked(plan.control_totals.bytes, bytes) ||
        !add_checked(plan.control_totals.allocations, count > 0 ? 1 : 0)) {
      return base::unexpected(InstrumentPlanRefusal::StorageOverflow);
    }
  }
  // A monophonic instrument needs one fixed block, so its plan ends before the voice pool is
  // measured.
  if (play_mode.is_monophonic()) {
    plan.bookkeeping = {kMonoBookkeepingBytes, 1};
    return plan;
  }
  const std::uint64_t n = plan.voice_count;
  // The entries add up to 844 per voice, or 6752 for 8 voices.
  const std::array<std::uint64_t, 5> arrays{816 * n, 16 * n, 8 * n, 3 * n, n};
  auto pool = measure_voice_pool_storage(arrays);
  if (!pool) return base::unexpected(InstrumentPlanRefusal::StorageOverflow);
  plan.bookkeeping = *pool;
  return plan;
}

}  // namespace velloran::synth
