#pragma once

// The modulation overlay of nodes whose controls are binary64. The plain law
// rounds each term's scale and offset to binary32 and sums the terms with a
// compensated (double-double) sum; the exact law keeps scale and offset at
// full width and carries each expression as an unevaluated (hi, lo) pair
// until it is added to the base.

#include <span>

#include "dsp-core/numeric/error_free_sum.hpp"
#include "synth-core/synth/modular/nodes/modulation/effective_overlay.hpp"

namespace velloran::synth {

// Adds a x b to the accumulator exactly: the rounded product and its
// fused-multiply-add residual, then two-sum steps.
void accumulate_product_exact(dsp::DoubleSum& accumulator, double a, double b);
// Adds (hi, lo) to the accumulator and leaves it renormalised.
void add_double_double(dsp::DoubleSum& accumulator, double hi, double lo);
// The exact value of the terms as a double-double pair: each full-width
// scale x source + offset; no terms give (0, 0).
dsp::DoubleSum evaluate_modulation_terms_exact(std::span<const ModulationTerm> terms,
                                               std::span<const double> signals);

// The plain law's expression value: terms with binary32-rounded scale and
// offset, summed so that cancellation loses nothing (1e16 + 1 - 1e16 = 1).
double evaluate_expression_compensated(const ModulationExpression& expression, std::span<const double> signals);

// Puts the binary64 bases back when the overlay is applied, and clears the flag.
void restore_wide_modulation_bases(ControlOverlay& overlay, std::span<double> controls, const ModulationPlan& plan);
// Overlays base + expression value on the binary64 controls under the law
// the plan selects; sets the applied flag.
void apply_wide_modulation_offsets(ControlOverlay& overlay, std::span<double> controls, const ModulationPlan& plan,
                                   std::span<const double> signals);

}  // namespace velloran::synth
