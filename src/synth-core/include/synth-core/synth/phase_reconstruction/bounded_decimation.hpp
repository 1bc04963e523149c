#pragma once

// The certified decimation step: the point cascade and its interval twin
// advance together, and their new delay lines count only when both stayed
// finite. Each state is double-buffered: a step writes the back buffer, which
// is first brought level with the front by copying just the positions the
// previous step wrote, and the caller installs it on success. A failed step
// is never installed, so the next one runs as if it had not happened.

#include <array>
#include <memory>
#include <span>
#include <variant>

#include "base/result.hpp"
#include "synth-core/synth/phase_reconstruction/interpolation/decimation_cascade.hpp"

namespace velloran::synth {

template <class V>
class StagedCascade {
 public:
  const CascadeState<V>& current() const { return buffers_[front_]; }
  // The back buffer, level with current(), for one step to write.
  CascadeState<V>& stage();
  // Makes the staged buffer current.
  void install();
  // Forgets a staged step that failed, so it can never be installed.
  void discard() { staged_ = false; }
  // Both buffers back to zero history.
  void clear();

 private:
  std::array<CascadeState<V>, 2> buffers_{};
  std::size_t front_ = 0;
  // Indices current() had when the last stage() was handed out: the back
  // buffer can differ from the front only at the positions written after them.
  struct Mark {
    std::array<std::uint64_t, 4> stage_index{};
    std::uint32_t fir_index = 0;
  };
  std::optional<Mark> pending_;
  bool staged_ = false;
};

struct DecimatorHandle {
  std::shared_ptr<const PhaseSourceTables> tables;
  std::unique_ptr<StagedCascade<double>> workspace;
};

using DecimatorBounds = StagedCascade<dsp::F64Interval>;

DecimatorHandle alloc_source_workspace(std::shared_ptr<const PhaseSourceTables> tables);
std::unique_ptr<DecimatorBounds> alloc_bounds_state();

// The staged states of a successful step; the caller installs both.
struct BoundedDecimation {
  const DecimatorWorkspace* workspace = nullptr;
  double sample = 0.0;
  dsp::F64Interval enclosure;
  const DecimatorBoundsState* bounds = nullptr;
};

struct BoundedDecimationError {
  enum class Kind : std::uint8_t { PointCascade, Bounds };
  Kind kind = Kind::PointCascade;
  PhaseReturnFailure failure;
  friend bool operator==(const BoundedDecimationError&, const BoundedDecimationError&) = default;
};
std::string debug_text(const BoundedDecimationError& error);

// The interval twin of the cascade; advances `bounds` in place.
base::Result<dsp::F64Interval, PhaseReturnFailure> decimation_bounds_target(
    DecimatorBoundsState& bounds, const DecimatorCoefficients& c,
    std::span<const dsp::F64Interval, 32> sample_bounds);

// Neither current state changes; on success the staged ones hold the step.
base::Result<BoundedDecimation, BoundedDecimationError> advance_bounded_decimator(
    DecimatorHandle& handle, DecimatorBounds& bounds, std::span<const double, 32> samples,
    std::span<const dsp::F64Interval, 32> sample_bounds);
// Installs the staged states of a successful step.
void install_bounded_decimation(DecimatorHandle& handle, DecimatorBounds& bounds);

}  // namespace velloran::synth
