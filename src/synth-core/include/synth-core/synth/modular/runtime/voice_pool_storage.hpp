#pragma once

// The storage a voice pool takes, measured from the plan before the pool
// exists: the instrument storage plan counts it, the pool is built from it.

#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_memory_error.hpp"

namespace velloran::synth {

// The pool's storage from the plan's byte sizes of its arrays: their sum and
// one allocation per non-empty array; an overflowing sum is the storage
// layout error.
base::Result<dsp::StorageSize, dsp::SynthesisMemoryError> measure_voice_pool_storage(
    std::span<const std::uint64_t> array_bytes);

}  // namespace velloran::synth
