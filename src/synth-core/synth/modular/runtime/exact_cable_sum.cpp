/*
 * Sums cable signals by giving sum_wide_cables_with a callback that fetches the value for each
 * cable. The plain form reads the signal array, while the timed form chooses per cable between the
 * live signals and a delayed history ring.
 */
#include "synth-core/synth/modular/runtime/exact_cable_sum.hpp"

#include "base/result.hpp"

namespace velloran::synth {

ExactSum sum_wide_cables(std::span<const CableBinding> cables, std::span<const double> signals) {
  return sum_wide_cables_with(cables, [&](std::size_t, std::uint64_t source) {
    if (source >= signals.size()) base::panic("wide cable source lies inside the signal array");
    return signals[source];
  });
}

double read_timed_wide_source(const WideTransportView* transport, const TimedCableTap& tap, std::uint64_t source) {
  if (transport == nullptr) base::panic("compiled wide transport");
  if (tap.delay == 0) {
    if (source >= transport->live.size()) base::panic("wide cable source lies inside the signal array");
    return transport->live[source];
  }
  // Masking wraps the position inside a ring whose length is mask + 1, a power of two. With write
  // position 2, delay 5, mask 7 and base 16 this reads slot 5 + 16 = 21.
  const std::uint64_t at = ((transport->write_position - tap.delay) & transport->mask) + tap.history_base;
  if (at >= transport->history.size()) base::panic("wide history position lies inside its ring");
  return transport->history[at];
}

ExactSum sum_wide_cables_timed(std::span<const CableBinding> cables, std::span<const TimedCableTap> taps,
                               const WideTransportView* transport) {
  if (taps.size() != cables.size()) base::panic("one timed tap per wide cable");
  return sum_wide_cables_with(cables, [&](std::size_t c, std::uint64_t source) {
    return read_timed_wide_source(transport, taps[c], source);
  });
}

}  // namespace velloran::synth
