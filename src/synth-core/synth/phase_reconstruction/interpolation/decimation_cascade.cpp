/*
 * Reduces 32 oversampled values to one sample. Four halfband stages halve the count each time, 32
 * to 16, 8, 4 and 2, and a symmetric FIR over a 129-value window takes the last pair. Both
 * cascades advance the filter states in the workspace as they go. The plain one replaces nonfinite
 * values with zero and carries on; the guarded one stops at the first and reports its stage and
 * lane.
 */
#include "synth-core/synth/phase_reconstruction/interpolation/decimation_cascade.hpp"

#include <fmt/format.h>

#include <cmath>

#include "synth-core/synth/phase_reconstruction/decimation_kernels.hpp"

namespace velloran::synth {
namespace {

// Runs halfband stage s on its 2N inputs, writing N outputs.
void run_stage(HalfbandStageState<double>& stage, const DecimatorCoefficients& c, std::size_t s,
               std::span<const double> inputs, double* out) {
  // Inputs go in first, because the centre values and the branch window are then read from the
  // updated state.
  write_stage_inputs<double>(stage, inputs);
  const std::size_t n = kHalfbandOutputs[s];
  std::array<double, 16> centre{};
  for (std::size_t j = 0; j < n; ++j) centre[j] = stage_centre(stage, n, j);
  const HalfbandWindow window{stage_branch_window(stage, n), 31 + n, centre.data()};
  // Output widths are fixed at compile time, so the stage index selects the kernel; out needs room
  // for 16, 8, 4 or 2 values.
  switch (s) {
    case 0: halfband_decimate_16(c, window, std::span<double, 16>(out, 16)); break;
    case 1: halfband_decimate_8(c, window, std::span<double, 8>(out, 8)); break;
    case 2: halfband_decimate_4(c, window, std::span<double, 4>(out, 4)); break;
    default: halfband_decimate_2(c, window, std::span<double, 2>(out, 2)); break;
  }
}

std::optional<std::size_t> first_nonfinite(std::span<const double> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) return i;
  }
  return std::nullopt;
}

}  // namespace

const char* fmt_phase_return_stage(DecimationStage stage) {
  switch (stage) {
    case DecimationStage::Input: return "Input";
    case DecimationStage::Halfband1: return "Halfband1";
    case DecimationStage::Halfband2: return "Halfband2";
    case DecimationStage::Halfband3: return "Halfband3";
    case DecimationStage::Halfband4: return "Halfband4";
    case DecimationStage::FinalReturn: return "FinalReturn";
  }
  return "Unknown";
}

std::string debug_text(const PhaseReturnFailure& failure) {
  // Doubled braces print as single ones, as in "PhaseReturnFailure { stage: Halfband2, lane: 3 }".
  return fmt::format("PhaseReturnFailure {{ stage: {}, lane: {} }}",
                     fmt_phase_return_stage(failure.stage), failure.lane);
}

double run_oversampling_cascade(DecimatorWorkspace& cascade, const DecimatorCoefficients& c,
                                std::span<const double, 32> samples) {
  std::array<double, 32> values;
  std::array<double, 16> outputs;
  std::size_t count = 32;
  // Zeroing here and after each stage keeps a NaN or infinity out of the filter history, where
  // later calls would read it again.
  for (std::size_t i = 0; i < 32; ++i) values[i] = std::isfinite(samples[i]) ? samples[i] : 0.0;
  for (std::size_t s = 0; s < 4; ++s) {
    run_stage(cascade.stages[s], c, s, std::span<const double>(values.data(), count),
              outputs.data());
    count /= 2;
    for (std::size_t i = 0; i < count; ++i) values[i] = std::isfinite(outputs[i]) ? outputs[i] : 0.0;
  }
  write_fir_inputs(cascade, values[0], values[1]);
  return evaluate_symmetric_fir(c, std::span<const double, 129>(fir_window(cascade), 129));
}

CascadeOutcome run_guarded_oversampling_cascade(DecimatorWorkspace& cascade,
                                                const DecimatorCoefficients& c,
                                                std::span<const double, 32> samples) {
  // Checked before any stage runs, so rejected input leaves the workspace as it was.
  if (const auto lane = first_nonfinite(samples)) {
    return {0.0, PhaseReturnFailure{DecimationStage::Input, *lane}};
  }
  std::array<double, 32> values;
  std::copy(samples.begin(), samples.end(), values.begin());
  std::size_t count = 32;
  for (std::size_t s = 0; s < 4; ++s) {
    std::array<double, 16> outputs;
    run_stage(cascade.stages[s], c, s, std::span<const double>(values.data(), count),
              outputs.data());
    count /= 2;
    if (const auto lane = first_nonfinite(std::span<const double>(outputs.data(), count))) {
      // Relies on Input being enumerator 0 with the halfbands following in order: s = 1 reports
      // Halfband2. Stages 0 to s have already taken this call's values.
      return {0.0, PhaseReturnFailure{static_cast<DecimationStage>(s + 1), *lane}};
    }
    std::copy(outputs.begin(), outputs.begin() + static_cast<std::ptrdiff_t>(count), values.begin());
  }
  write_fir_inputs(cascade, values[0], values[1]);
  const double y = evaluate_symmetric_fir(c, std::span<const double, 129>(fir_window(cascade), 129));
  // The FIR yields a single value, hence lane 0.
  if (!std::isfinite(y)) return {0.0, PhaseReturnFailure{DecimationStage::FinalReturn, 0}};
  return {y, std::nullopt};
}

}  // namespace velloran::synth
