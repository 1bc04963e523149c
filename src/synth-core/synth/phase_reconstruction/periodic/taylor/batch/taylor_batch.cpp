/*
 * Turns one lane's accumulator of 25 coefficient enclosures into a Taylor batch, cutting each to
 * the symmetric range that the component's bound allows. Silent components bypass this and receive
 * one fixed enclosure in every slot. The valid flag tells a usable batch from a refused or
 * placeholder one.
 */
#include "synth-core/synth/phase_reconstruction/periodic/taylor/batch/taylor_batch.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/result.hpp"

namespace velloran::synth {

ComponentTaylorBatch clamp_taylor_batch_lane(std::size_t lane,
                                             std::span<const HarmonicComponent* const> components,
                                             const Enclosure& fixed,
                                             std::span<const Series25> accumulators) {
  if (components.empty() || components.size() > 4 || lane >= components.size() ||
      lane >= accumulators.size()) {
    base::panic(fmt::format("Taylor batch lane {} of a batch of {} lanes", lane, components.size()));
  }
  const HarmonicComponent& component = *components[lane];
  ComponentTaylorBatch batch;
  if (component.silent) {
    batch.valid = true;
    batch.coefficients.fill(fixed);
    return batch;
  }
  const Series25& acc = accumulators[lane];
  // One infinite or NaN end refuses the whole lane, returning before any coefficient is written.
  for (const Enclosure& e : acc) {
    if (!std::isfinite(e.lo) || !std::isfinite(e.hi)) return batch;
  }
  for (std::size_t k = 0; k < 25; ++k) {
    const double r = component.bounds[k];
    // With r = 0.5, [-0.8, 0.3] becomes [-0.5, 0.3]. A negative or NaN bound fails this test and
    // sets no limit, hence the whole line.
    if (r >= 0.0) {
      batch.coefficients[k] = {std::min(r, std::max(-r, acc[k].lo)), std::min(r, std::max(-r, acc[k].hi))};
    } else {
      batch.coefficients[k] = dsp::kWholeLine;
    }
  }
  batch.valid = true;
  return batch;
}

ComponentTaylorBatch fill_constant_taylor_batch(const HarmonicComponent& component,
                                                const Enclosure& fixed, const Enclosure& fallback) {
  ComponentTaylorBatch batch;
  // A component that is not silent gets the fallback everywhere and is marked invalid.
  batch.valid = component.silent;
  batch.coefficients.fill(component.silent ? fixed : fallback);
  return batch;
}

}  // namespace velloran::synth
