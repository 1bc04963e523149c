/*
 * Runs a decimation cascade on double samples and again on intervals given for them, and makes
 * both steps undoable. Each cascade state lives in a pair of buffers: stage() hands out the back
 * one, a step writes into it, and install() makes it the front. advance_bounded_decimator stages
 * and runs the point cascade, then the interval one, and discards what it staged when either
 * fails. A caller that accepts the result then calls install_bounded_decimation, which commits
 * both states.
 */
#include "synth-core/synth/phase_reconstruction/bounded_decimation.hpp"

#include <fmt/format.h>

#include <cmath>

#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/enclosure/packed/packed_kernels.hpp"

namespace velloran::synth {
namespace {

using dsp::F64Interval;

bool finite_ends(const F64Interval& a) { return std::isfinite(a.lo) && std::isfinite(a.hi); }

// A tap or the centre weight times an interval: zero stays exactly zero.
F64Interval tap_product(const F64Interval& a, double tap) { return dsp::scale_interval(a, tap); }

// Copies the n slots that follow mark. The branch ring keeps each value twice, 64 apart, and both
// copies must move together. With mark = 62 and n = 4 the slots are 63, 0, 1, 2, their twins 127,
// 64, 65, 66, and the centre slots 31, 0, 1, 2.
template <class V>
void copy_ring_positions(const HalfbandStageState<V>& from, HalfbandStageState<V>& to,
                         std::uint64_t mark, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = (mark + 1 + i) % 64;
    to.branch_ring[p] = from.branch_ring[p];
    to.branch_ring[p + 64] = from.branch_ring[p + 64];
    to.centre_ring[p % 32] = from.centre_ring[p % 32];
  }
  to.write_index = from.write_index;
}

}  // namespace

// Brings the back buffer level with the front by copying just the slots a step writes, not whole
// rings. After an install those are the slots the back buffer missed; after a discarded step they
// are the ones that step may have overwritten, so the same copy undoes it. This relies on a step
// writing at most kHalfbandOutputs[s] slots per stage and two FIR slots.
template <class V>
CascadeState<V>& StagedCascade<V>::stage() {
  const CascadeState<V>& front = buffers_[front_];
  CascadeState<V>& back = buffers_[1 - front_];
  if (pending_) {
    for (std::size_t s = 0; s < 4; ++s) {
      copy_ring_positions(front.stages[s], back.stages[s], pending_->stage_index[s],
                          kHalfbandOutputs[s]);
    }
    for (std::uint32_t i = 1; i <= 2; ++i) {
      const std::size_t q = (pending_->fir_index + i) % 256;
      back.fir_ring[q] = front.fir_ring[q];
      back.fir_ring[q + 256] = front.fir_ring[q + 256];
    }
    back.fir_index = front.fir_index;
  }
  // The marks record where the coming step starts writing. The next call counts its copied slots
  // from here, whether or not this step gets installed.
  Mark mark;
  for (std::size_t s = 0; s < 4; ++s) mark.stage_index[s] = front.stages[s].write_index;
  mark.fir_index = front.fir_index;
  pending_ = mark;
  staged_ = true;
  return back;
}

template <class V>
void StagedCascade<V>::install() {
  if (!staged_) base::panic("a decimator state was installed without a staged step");
  front_ = 1 - front_;
  staged_ = false;
}

template <class V>
void StagedCascade<V>::clear() {
  // Both buffers become equal again, so the old marks must go too; the next stage() then has
  // nothing to copy.
  buffers_ = {};
  front_ = 0;
  pending_.reset();
  staged_ = false;
}

template class StagedCascade<double>;
template class StagedCascade<dsp::F64Interval>;

DecimatorHandle alloc_source_workspace(std::shared_ptr<const PhaseSourceTables> tables) {
  if (!tables) base::panic("a decimator workspace needs its phase-source tables");
  return {std::move(tables), std::make_unique<StagedCascade<double>>()};
}

std::unique_ptr<DecimatorBounds> alloc_bounds_state() { return std::make_unique<DecimatorBounds>(); }

std::string debug_text(const BoundedDecimationError& error) {
  const char* kind =
      error.kind == BoundedDecimationError::Kind::PointCascade ? "PointCascade" : "Bounds";
  return fmt::format("{}({})", kind, debug_text(error.failure));
}

// Works on the state in place, so a failure after the input check leaves the rings partly advanced
// and the caller has to discard the staged state.
base::Result<F64Interval, PhaseReturnFailure> decimation_bounds_target(
    DecimatorBoundsState& bounds, const DecimatorCoefficients& c,
    std::span<const F64Interval, 32> sample_bounds) {
  for (std::size_t i = 0; i < 32; ++i) {
    // A reversed pair encloses nothing, so it is refused like an infinite one.
    const F64Interval& b = sample_bounds[i];
    if (!finite_ends(b) || b.lo > b.hi) {
      return base::unexpected(PhaseReturnFailure{DecimationStage::Input, i});
    }
  }
  const std::uint8_t wide = c.wide_interval_kernels != 0 ? 1 : 0;
  std::array<F64Interval, 32> values;
  std::copy(sample_bounds.begin(), sample_bounds.end(), values.begin());
  std::size_t count = 32;
  for (std::size_t s = 0; s < 4; ++s) {
    HalfbandStageState<F64Interval>& stage = bounds.stages[s];
    write_stage_inputs<F64Interval>(stage, std::span<const F64Interval>(values.data(), count));
    const std::size_t n = kHalfbandOutputs[s];
    const F64Interval* window = stage_branch_window(stage, n);
    std::array<F64Interval, 16> acc{};
    const std::span<F64Interval> out(acc.data(), n);
    for (std::size_t k = 0; k < 16; ++k) {
      const double tap = c.halfband[k];
      if (tap == 0.0) continue;
      // Output j uses window entries j + k and j + 31 - k, so n outputs need 31 + n entries.
      const std::span<const F64Interval> a(window + k, n);
      const std::span<const F64Interval> b(window + 31 - k, n);
      if (s < 3) {
        dsp::accumulate_symmetric_packed(wide, a, b, out, tap);
      } else {
        dsp::accumulate_symmetric_packed_scalar(a, b, out, tap);
      }
    }
    for (std::size_t j = 0; j < n; ++j) {
      acc[j] = dsp::add_intervals_skip_zero(acc[j], tap_product(stage_centre(stage, n, j), 0.5));
    }
    // Checked before the next stage consumes them, so the error names the earliest stage with a
    // non-finite output.
    for (std::size_t j = 0; j < n; ++j) {
      if (!finite_ends(acc[j])) {
        return base::unexpected(PhaseReturnFailure{static_cast<DecimationStage>(s + 1), j});
      }
    }
    std::copy(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(n), values.begin());
    count = n;
  }
  write_fir_inputs(bounds, values[0], values[1]);
  const F64Interval* x = fir_window(bounds);
  F64Interval y = dsp::kZeroInterval;
  // The 64 mirrored pairs close in on the centre: x[0] with x[128], up to x[63] with x[65].
  for (std::size_t j = 0; j < 64; ++j) {
    const double tap = c.final_fir[j];
    if (tap == 0.0) continue;
    y = dsp::add_intervals_skip_zero(
        y, tap_product(dsp::add_intervals_skip_zero(x[j], x[128 - j]), tap));
  }
  if (c.final_fir[64] != 0.0) y = dsp::add_intervals_skip_zero(y, tap_product(x[64], c.final_fir[64]));
  if (!finite_ends(y)) return base::unexpected(PhaseReturnFailure{DecimationStage::FinalReturn, 0});
  return y;
}

base::Result<BoundedDecimation, BoundedDecimationError> advance_bounded_decimator(
    DecimatorHandle& handle, DecimatorBounds& bounds, std::span<const double, 32> samples,
    std::span<const F64Interval, 32> sample_bounds) {
  if (!handle.tables || !handle.workspace) base::panic("decimator handle without its state");
  const DecimatorCoefficients& c = handle.tables->decimator;
  DecimatorWorkspace& workspace = handle.workspace->stage();
  const CascadeOutcome point = run_guarded_oversampling_cascade(workspace, c, samples);
  if (point.fault) {
    handle.workspace->discard();
    return base::unexpected(
        BoundedDecimationError{BoundedDecimationError::Kind::PointCascade, *point.fault});
  }
  // Staged only after the point cascade has succeeded, so the fault path above has a single state
  // to discard.
  DecimatorBoundsState& staged_bounds = bounds.stage();
  auto enclosure = decimation_bounds_target(staged_bounds, c, sample_bounds);
  if (!enclosure) {
    handle.workspace->discard();
    bounds.discard();
    return base::unexpected(
        BoundedDecimationError{BoundedDecimationError::Kind::Bounds, enclosure.error()});
  }
  // The result points into the staged buffers, which handle and bounds still own.
  return BoundedDecimation{&workspace, point.value, *enclosure, &staged_bounds};
}

void install_bounded_decimation(DecimatorHandle& handle, DecimatorBounds& bounds) {
  handle.workspace->install();
  bounds.install();
}

}  // namespace velloran::synth
