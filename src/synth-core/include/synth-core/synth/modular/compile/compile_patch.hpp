#pragma once

// The patch compiler: the only way to obtain a Program. Its stages run in a
// fixed order (schema checks, plan validation with the asset plan, binding,
// source timing, storage estimate, macros, node layout, the budget
// reservation, the prepared assets, Program storage) and each stops the
// whole compilation at its first refusal; nothing survives a failure.
//
//   auto program = compile_patch(patch);          // SharedProgram or SynthError

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/modular/compile/asset_claims.hpp"
#include "synth-core/synth/modular/compile/program.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::synth {

// A patch below schema 27 is checked and upgraded first, then compiled as
// its version-27 copy. With a budget, the Program's complete storage is
// reserved from it before the Program is built and returned to it when the
// last holder drops the Program; the prepared assets' share of it is split
// off and each asset keeps its own part. Under a budget, an asset that
// `earlier` prepared under the same budget is shared instead of prepared
// again.
base::Result<SharedProgram, SynthError> compile_patch(const Patch& patch, const SourcePool* pool = nullptr,
                                                      const dsp::SynthesisBudgetHandle& budget = nullptr,
                                                      const Program* earlier = nullptr);

}  // namespace velloran::synth
