#pragma once

// The storage plan of a modular instrument: its clamped rates, its voice
// count, every node's control records and the voice bookkeeping of its play
// mode. Every refusal is a value; nothing is allocated before the plan is
// complete.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"
#include "synth-core/synth/modular/patch/voice_config.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxInstrumentVoices = 64;
inline constexpr std::size_t kMaxInstrumentNodes = 128;
// The monophonic voice's held-key stack and state, one allocation.
inline constexpr std::uint64_t kMonoBookkeepingBytes = 14688;

enum class InstrumentPlanRefusal : std::uint8_t {
  TooManyNodes = 0,
  ControlCountMismatch = 1,
  StorageOverflow = 2,
};

struct NodeControlRecord {
  bool binary64 = false;
  std::size_t count = 0;
  std::uint64_t bytes = 0;
};

struct InstrumentStoragePlan {
  float sample_rate = 48000.0f;
  double internal_rate = 48000.0;
  std::size_t voice_count = 1;
  std::vector<NodeControlRecord> controls;
  dsp::StorageSize control_totals;
  dsp::StorageSize bookkeeping;
};

// Not finite: 48000; else clamped to 8000..=384000 and rounded to the
// nearest whole number, halves away from zero.
float plan_sample_rate(float sample_rate);

base::Result<InstrumentStoragePlan, InstrumentPlanRefusal> plan_instrument_storage(
    std::span<const CompiledNode> nodes, std::size_t voice_count, const PlayMode& play_mode, RenderQuality quality,
    bool binary64_parameters, float sample_rate);

}  // namespace velloran::synth
