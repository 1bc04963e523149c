#pragma once

// A stereo source made ready for playback at any speed: the source itself
// (level 0) and a pyramid of half-rate copies down to one frame, each read
// through the ordered windowed-sinc reader when built. Immutable and shared
// once built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "dsp-core/sample_sinc/sinc_reader.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"
#include "synth-core/synth/sample/sample_levels.hpp"
#include "synth-core/synth/sample/stereo_sample.hpp"

namespace velloran::synth {

struct PreparedLevel {
  std::vector<float> left;
  std::vector<float> right;
  double ratio = 1.0;  // source frames / this level's frames
};

struct PreparedSample {
  std::vector<PreparedLevel> levels;  // level 1 first
  std::shared_ptr<const StereoSample> source;
  // The reader the sample plays through, chosen by its reduction.
  const dsp::SincReader* kernel = nullptr;
  dsp::Reservation reservation;
  SampleEdge edge = SampleEdge::Clamp;
  SampleReduction reduction = SampleReduction::OrderedF64;
};

// Builds the levels of `source`; with a plan, each level takes the plan's
// frame count. Levels are always read through the ordered reader.
std::shared_ptr<const PreparedSample> build_prepared_sample(std::shared_ptr<const StereoSample> source,
                                                            SampleEdge edge, SampleReduction reduction,
                                                            const SampleLevelPlan* plan,
                                                            dsp::Reservation reservation);

// Checks the frame count and the amplitudes, then builds without a plan or a
// reservation: "sample exceeds 2097152 source frames", "sample amplitudes
// must be finite and within +/-4".
base::Result<std::shared_ptr<const PreparedSample>, std::string_view> validate_sample_source(
    std::shared_ptr<const StereoSample> source, SampleEdge edge, SampleReduction reduction);

enum class BudgetedSampleError : std::uint8_t { FrameCountMismatch, ReservationMismatch, ForeignBudget };

// Builds inside a reservation that holds exactly the plan's totals, taken
// from the budget that holds the source's own storage. Otherwise the
// reservation goes back to its budget and nothing is built.
base::Result<std::shared_ptr<const PreparedSample>, BudgetedSampleError> build_budgeted_prepared_sample(
    const SampleLevelPlan& plan, std::shared_ptr<const StereoSample> source, SampleEdge edge,
    SampleReduction reduction, dsp::Reservation reservation);

}  // namespace velloran::synth
