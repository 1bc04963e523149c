#pragma once

// Running totals of the integration work of reconstructed sources: each
// sample's work record is widened and added; counters saturate and a flag
// remembers that they did, so a staged render can stop early.

#include <array>
#include <cstdint>

#include "synth-core/synth/phase_reconstruction/mixture_work.hpp"

namespace velloran::synth {

inline constexpr std::size_t kPhaseMixtureWorkCounters = 32;

struct RenderWork {
  std::uint64_t records = 0;
  // The work record's counters in their declaration order, widened.
  std::array<std::uint64_t, kPhaseMixtureWorkCounters> counters{};
  bool saturated = false;

  friend bool operator==(const RenderWork&, const RenderWork&) = default;
};

// The record's counters in declaration order.
std::array<std::uint64_t, kPhaseMixtureWorkCounters> phase_mixture_work_counters(const PhaseMixtureWork& work);

void add_render_counters(RenderWork& total, const RenderWork& other);
void add_render_counters_compact(RenderWork& total, const PhaseMixtureWork& work);

}  // namespace velloran::synth
