#pragma once

// Port values of a binary64 graph as the exact sum of scale x source +
// offset over the port's cables, rounded once: every product keeps its
// rounding error (from a fused multiply-add) and every term is added in
// double-double arithmetic. The same accumulator sums binary64 modulation
// terms and macro routes. Audio-thread code: nothing here allocates.

#include <cmath>
#include <cstdint>
#include <span>

#include "dsp-core/numeric/error_free_sum.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"

namespace velloran::synth {

// A double-double accumulator; (0, 0) is the empty sum.
struct ExactSum {
  double hi = 0.0;
  double lo = 0.0;
};

// Adds the pair (a, b), renormalised by two-sum first.
inline ExactSum accumulate_exact(ExactSum sum, double a, double b) noexcept {
  const dsp::DoubleSum term = dsp::two_sum(a, b);
  const dsp::DoubleSum head = dsp::two_sum(sum.hi, term.hi);
  const double tail = head.lo + (sum.lo + term.lo);
  const dsp::DoubleSum result = dsp::quick_two_sum(head.hi, tail);
  return {result.hi, result.lo};
}

// Adds x * y exactly: the rounded product and its error. A zero factor adds
// no error term (fma(0, inf, -0) would be NaN).
inline ExactSum accumulate_exact_product(ExactSum sum, double x, double y) noexcept {
  const double p = x * y;
  const double e = (x == 0.0 || y == 0.0) ? 0.0 : std::fma(x, y, -p);
  return accumulate_exact(sum, p, e);
}

// hi + lo, or hi alone when lo is 0 (which keeps the sign of a zero hi).
inline double exact_sum_value(ExactSum sum) noexcept { return sum.lo == 0.0 ? sum.hi : sum.hi + sum.lo; }

// The sum over the cables, reading source i through read(cable position,
// source index). Scale and offset are used at their stored width.
template <class Read>
ExactSum sum_wide_cables_with(std::span<const CableBinding> cables, Read&& read) {
  ExactSum sum;
  for (std::size_t c = 0; c < cables.size(); ++c) {
    const CableBinding& cable = cables[c];
    const double v = read(c, cable.source);
    sum = accumulate_exact_product(sum, v, cable.scale.widened());
    sum = accumulate_exact(sum, cable.offset.widened(), 0.0);
  }
  return sum;
}

// From a binary64 signal array; a source outside it is a broken invariant.
ExactSum sum_wide_cables(std::span<const CableBinding> cables, std::span<const double> signals);

// One delayed read of a cable in a binary64 history ring.
struct TimedCableTap {
  std::uint64_t history_base = 0;
  std::uint16_t delay = 0;  // frames; 0 reads the live signal
};

// The shared history of a wide voice: the live signals, the ring (a power
// of two `mask + 1` values per recorded signal, laid out from each tap's
// base) and the write position.
struct WideTransportView {
  std::span<const double> live;
  std::span<const double> history;
  std::uint64_t mask = 0;
  std::uint64_t write_position = 0;
};

// Delay 0 gives live[source]; delay a gives history[((write - a) & mask) +
// base]. No transport (null) is the broken invariant "compiled wide
// transport"; positions outside the arrays stop the program too.
double read_timed_wide_source(const WideTransportView* transport, const TimedCableTap& tap, std::uint64_t source);

// The timed sum: cable c reads through taps[c].
ExactSum sum_wide_cables_timed(std::span<const CableBinding> cables, std::span<const TimedCableTap> taps,
                               const WideTransportView* transport);

}  // namespace velloran::synth
