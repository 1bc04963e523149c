#pragma once

// The harmonic components of a prepared wavetable mixture, one per frame and
// mip level: the frame's harmonic pairs with the shared derivative scales,
// its Taylor bounds, its span table and its moment tree. Built once with the
// mixture and borrowed by the integration, which tells components apart by
// identity.

#include <cstddef>
#include <vector>

#include "dsp-core/periodic/harmonic.hpp"
#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"

namespace velloran::synth {

struct PreparedWavetableMixture;
struct LevelFrameRecords;

// Three allocations of exactly planned sizes (`plan_mixture_components`).
struct MixtureComponentTable {
  std::vector<dsp::HarmonicPair> coefficients;  // level by level, frame by frame, harmonic by harmonic
  std::vector<HarmonicComponent> components;    // one per frame, in the same order
  std::vector<std::size_t> level_starts;        // first entry of each level
};

// The mixture's Taylor tables, span tables and moment trees must be in place;
// the records are the ones the Taylor tables were built from. None when they
// do not match the mixture's levels and frames.
std::optional<MixtureComponentTable> build_mixture_components(const PreparedWavetableMixture& mixture,
                                                              const std::vector<LevelFrameRecords>& records);

// A level or frame beyond the mixture's tables stops the program.
const HarmonicComponent& mixture_component(const PreparedWavetableMixture& mixture, std::size_t level,
                                           std::size_t frame);

}  // namespace velloran::synth
