/*
 * Applies modulation offsets to binary64 controls and restores the saved bases from an overlay's
 * wide snapshot. The plan selects one of two laws. The plain law rounds scales and offsets to
 * binary32 and adds the terms with error compensation; the exact law keeps them at full width and
 * carries each sum as a high and a low double until the base has been added. Applying sets
 * `applied` and restoring clears it, so a restore is needed before the next apply reads the
 * controls as bases.
 */
#include "synth-core/synth/modular/nodes/modulation/precise_parameters/projection.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

using dsp::DoubleSum;
using dsp::quick_two_sum;
using dsp::two_sum;

// Alternative 1 is the double and alternative 0 the float. The double goes through float on
// purpose, dropping the extra bits so that both kinds give a binary32 factor.
double rounded(const MappingValue& v) {
  return static_cast<double>(v.is_binary64() ? static_cast<float>(std::get<1>(v.value)) : std::get<0>(v.value));
}

double full_width(const MappingValue& v) { return v.widened(); }

double signal_at(std::span<const double> signals, std::uint64_t source) {
  if (source >= signals.size()) base::panic("modulation source lies inside the voice's signals");
  return signals[source];
}

double plain_term(const ModulationTerm& t, std::span<const double> signals) {
  const double product = rounded(t.scale) * signal_at(signals, t.source);
  return product + rounded(t.offset);
}

double& control_at(std::span<double> controls, std::uint64_t index) {
  if (index >= controls.size()) base::panic("modulation target lies inside the control array");
  return controls[index];
}

const ModulationExpression& expression_at(const ModulationPlan& plan, std::uint64_t index) {
  if (index >= plan.expressions.size()) base::panic("modulation expression index lies inside the plan");
  return plan.expressions[index];
}

// Clamped to the widened pair; NaN passes through.
double clamped(double y, const ClampPair& clamp) {
  // With a reversed pair the result would depend on which test came first: for min 2 and max 1, y
  // = 1.5 would return 2, above the maximum. A NaN bound passes this check and limits nothing.
  if (clamp.min > clamp.max) base::panic("modulation clamp pair is ordered");
  const double lo = clamp.min;
  const double hi = clamp.max;
  if (y < lo) return lo;
  if (y > hi) return hi;
  return y;
}

DoubleSum exact_expression(const ModulationExpression& e, std::span<const double> signals) {
  if (const auto* term = std::get_if<ModulationTerm>(&e)) {
    // A lone term is viewed as a list of one, so both forms of expression go through the same
    // accumulation.
    return evaluate_modulation_terms_exact(std::span<const ModulationTerm>(term, 1), signals);
  }
  return evaluate_modulation_terms_exact(std::get<std::vector<ModulationTerm>>(e), signals);
}

// Every target in order: scattered ones, then each run's ascending
// parameters. `visit(j, parameter, expression)` with j the overlay slot.
template <class Visit>
void for_each_target(const ModulationPlan& plan, std::size_t limit, Visit&& visit) {
  // Slots run on from the scattered targets into the runs: after 2 scattered targets, a run of 3
  // starting at parameter 10 gets slots 2, 3 and 4 for parameters 10, 11 and 12.
  std::size_t j = 0;
  for (const ScatteredTarget& t : plan.scattered) {
    if (j >= limit) return;
    visit(j++, t.parameter, t.expression);
  }
  for (const DenseTargetRun& run : plan.runs) {
    for (std::size_t k = 0; k < run.expression_indices.size(); ++k) {
      if (j >= limit) return;
      visit(j++, run.first + k, run.expression_indices[k]);
    }
  }
}

void apply_plain(ControlOverlay& o, std::vector<double>& snapshot, std::span<double> controls,
                 const ModulationPlan& plan, std::span<const double> signals) {
  if (std::holds_alternative<std::vector<std::pair<double, double>>>(o.slots)) {
    base::panic("compiled legacy offset owner");
  }
  auto* slots = std::get_if<std::vector<double>>(&o.slots);
  if (slots) {
    if (slots->size() != plan.expressions.size()) base::panic("compiled expression table");
    for (std::size_t e = 0; e < slots->size(); ++e) {
      (*slots)[e] = evaluate_expression_compensated(plan.expressions[e], signals);
    }
  }
  std::size_t limit = std::min(o.clamps.size(), snapshot.size());
  // Scattered targets stop quietly at the shortest array, whereas a plan with runs must fit
  // completely or panic before any control is written.
  if (plan.runs.empty()) limit = std::min(limit, plan.scattered.size());
  else if (modulation_target_count(plan) > limit) base::panic("dense run fits the overlay");
  for_each_target(plan, limit, [&](std::size_t j, std::uint64_t parameter, std::uint64_t expression) {
    double x = 0.0;
    if (slots) {
      if (expression >= slots->size()) base::panic("modulation expression index lies inside the slots");
      x = (*slots)[expression];
    } else {
      x = evaluate_expression_compensated(expression_at(plan, expression), signals);
    }
    double& control = control_at(controls, parameter);
    const double base_value = control;
    snapshot[j] = base_value;
    // Leaves the visit for this target only; the walk continues. The base is already in the
    // snapshot, and the control keeps it unclamped.
    if (x == 0.0) return;
    control = clamped(base_value + x, o.clamps[j]);
  });
}

void apply_exact(ControlOverlay& o, std::vector<double>& snapshot, std::span<double> controls,
                 const ModulationPlan& plan, std::span<const double> signals) {
  // Single-double slots have no room for the low part that this law must keep.
  if (std::holds_alternative<std::vector<double>>(o.slots)) base::panic("compiled native mapping scratch");
  auto* pairs = std::get_if<std::vector<std::pair<double, double>>>(&o.slots);
  if (pairs) {
    const std::size_t n = std::min(plan.expressions.size(), pairs->size());
    for (std::size_t e = 0; e < n; ++e) {
      const DoubleSum v = exact_expression(plan.expressions[e], signals);
      (*pairs)[e] = {v.hi, v.lo};
    }
  }
  const std::size_t limit = std::min(o.clamps.size(), snapshot.size());
  for_each_target(plan, limit, [&](std::size_t j, std::uint64_t parameter, std::uint64_t expression) {
    double& control = control_at(controls, parameter);
    const double b = control;
    snapshot[j] = b;
    DoubleSum x{0.0, 0.0};
    if (pairs) {
      if (expression >= pairs->size()) base::panic("modulation expression index lies inside the slots");
      x = {(*pairs)[expression].first, (*pairs)[expression].second};
    } else {
      x = exact_expression(expression_at(plan, expression), signals);
    }
    // Renormalising lets the zero test see the real total: a pair such as (1, -1) becomes (0, 0)
    // and counts as no offset.
    if (x.lo != 0.0) x = two_sum(x.hi, x.lo);
    if (x.hi == 0.0 && x.lo == 0.0) return;
    // The base joins the sum while the offset is still in two parts, so rounding to one double
    // happens after the addition.
    DoubleSum acc{b, 0.0};
    add_double_double(acc, x.hi, x.lo);
    // Skipping the addition when the low part is zero keeps the sign of a negative zero, since
    // -0.0 + 0.0 gives 0.0.
    const double y = acc.lo == 0.0 ? acc.hi : acc.lo + acc.hi;
    control = clamped(y, o.clamps[j]);
  });
}

}  // namespace

// The fused multiply-add recovers what rounding took from the product, barring overflow and
// underflow. For a = b = 1 + 2^-30, p is 1 + 2^-29 and the recovered part is 2^-60.
void accumulate_product_exact(DoubleSum& acc, double a, double b) {
  const double p = a * b;
  add_double_double(acc, p, std::fma(a, b, -p));
}

// Adds the high parts and the low parts separately, then folds the errors back in two steps.
// quick_two_sum relies on its first argument being the larger in magnitude, so the high part has
// to be passed first.
void add_double_double(DoubleSum& acc, double hi, double lo) {
  DoubleSum s = two_sum(acc.hi, hi);
  const DoubleSum t = two_sum(acc.lo, lo);
  s.lo += t.hi;
  s = quick_two_sum(s.hi, s.lo);
  s.lo += t.lo;
  acc = quick_two_sum(s.hi, s.lo);
}

// Each term enters as two additions, its product with the rounding error and then its offset. An
// empty list gives (0, 0).
DoubleSum evaluate_modulation_terms_exact(std::span<const ModulationTerm> terms, std::span<const double> signals) {
  DoubleSum acc{0.0, 0.0};
  for (const ModulationTerm& t : terms) {
    accumulate_product_exact(acc, full_width(t.scale), signal_at(signals, t.source));
    add_double_double(acc, full_width(t.offset), 0.0);
  }
  return acc;
}

double evaluate_expression_compensated(const ModulationExpression& e, std::span<const double> signals) {
  if (const auto* term = std::get_if<ModulationTerm>(&e)) return plain_term(*term, signals);
  const auto& terms = std::get<std::vector<ModulationTerm>>(e);
  if (terms.empty()) return 0.0;
  double hi = plain_term(terms[0], signals);
  double lo = 0.0;
  for (std::size_t i = 1; i < terms.size(); ++i) {
    const double t = plain_term(terms[i], signals);
    // Keeps a sum of negative zeros at -0.0. The general steps below would add the positive zero
    // in `lo` and lose the sign.
    if (hi == 0.0 && lo == 0.0 && t == 0.0) {
      hi = hi + t;
      continue;
    }
    // Each addition's rounding error moves into `lo` instead of being dropped. Term values 1e16, 1
    // and -1e16 give hi = 1e16 and lo = 1 after the second, then hi = 1 and lo = 0, so the result
    // is 1 where plain addition gives 0.
    const DoubleSum se = two_sum(hi, t);
    const DoubleSum uf = two_sum(lo, se.lo);
    const DoubleSum hg = two_sum(se.hi, uf.hi);
    hi = hg.hi;
    lo = hg.lo + uf.lo;
  }
  return lo == 0.0 ? hi : lo + hi;
}

void restore_wide_modulation_bases(ControlOverlay& o, std::span<double> controls, const ModulationPlan& plan) {
  // Tested before the wide snapshot is required, so an overlay that was not applied returns
  // without a panic and its controls stay as they are.
  if (!o.applied) return;
  if (!o.wide_snapshot) base::panic("compiled wide modulation bases");
  const std::vector<double>& snapshot = *o.wide_snapshot;
  if (!plan.runs.empty()) {
    std::size_t j = 0;
    for (const DenseTargetRun& run : plan.runs) {
      const std::size_t n = run.expression_indices.size();
      if (j + n > snapshot.size()) base::panic("dense run fits the overlay");
      for (std::size_t k = 0; k < n; ++k) control_at(controls, run.first + k) = snapshot[j + k];
      j += n;
    }
  } else {
    const std::size_t n = std::min(plan.scattered.size(), snapshot.size());
    for (std::size_t i = 0; i < n; ++i) control_at(controls, plan.scattered[i].parameter) = snapshot[i];
  }
  o.applied = false;
}

void apply_wide_modulation_offsets(ControlOverlay& o, std::span<double> controls, const ModulationPlan& plan,
                                   std::span<const double> signals) {
  if (!o.wide_snapshot) base::panic("compiled wide modulation bases");
  // The slot kind has to match this choice: plan_modulation_storage asks for pairs under the same
  // exact_mapping flag, and each branch panics on the other's kind.
  if (plan.exact_mapping) {
    apply_exact(o, *o.wide_snapshot, controls, plan, signals);
  } else {
    apply_plain(o, *o.wide_snapshot, controls, plan, signals);
  }
  o.applied = true;
}

}  // namespace velloran::synth
