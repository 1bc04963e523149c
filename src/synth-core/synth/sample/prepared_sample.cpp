/*
 * Builds the chain of shorter levels that accompanies a stereo sample, each filtered from the one
 * before, down to a single frame. validate_sample_source checks the audio and builds without a
 * plan, while build_budgeted_prepared_sample first checks that the plan, the source and the
 * reservation agree. Both end in build_prepared_sample, and both need a non-null source.
 */
#include "synth-core/synth/sample/prepared_sample.hpp"

#include <cmath>

#include "dsp-core/memory/shared_record.hpp"

namespace velloran::synth {
namespace {

dsp::SincReduction sinc_reduction(SampleReduction reduction) {
  return reduction == SampleReduction::BalancedF64 ? dsp::SincReduction::Balanced : dsp::SincReduction::Ordered;
}

bool amplitudes_valid(const std::vector<float>& channel) {
  for (const float v : channel) {
    // The finite test is needed because NaN > 4 is false and would pass the second test.
    if (!std::isfinite(v) || std::fabs(v) > 4.0f) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<const PreparedSample> build_prepared_sample(std::shared_ptr<const StereoSample> source,
                                                            SampleEdge edge, SampleReduction reduction,
                                                            const SampleLevelPlan* plan,
                                                            dsp::Reservation reservation) {
  const dsp::SincReader& ordered = dsp::ordered_sinc_reader();
  const bool periodic = edge == SampleEdge::Periodic;
  auto sample = dsp::make_shared_record<PreparedSample>();
  // Reserving the whole table up front keeps it to the single allocation that plan_sample_levels
  // counts.
  if (plan != nullptr) sample->levels.reserve(plan->level_count);
  const std::size_t source_frames = source->frames();
  std::span<const float> left = source->left;
  std::span<const float> right = source->right;
  std::size_t n = source_frames;
  while (n >= 2) {
    const std::size_t index = sample->levels.size();
    if (plan != nullptr && index >= plan->level_count) base::panic("planned sample level count");
    // Halves the length, rounding up, so 5 frames lead to levels of 3, 2 and 1. A source of 0 or 1
    // frames gets no levels.
    const std::size_t m = plan != nullptr ? plan->levels[index].frames : n - n / 2;
    // The step follows the actual lengths, 5 / 3 for 5 frames into 3, so the rounding does not
    // shift the level against its input.
    const double step = static_cast<double>(n) / static_cast<double>(m);
    PreparedLevel level;
    level.left.resize(m);
    level.right.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
      const dsp::SincPair pair =
          dsp::read_sinc_sample(ordered, left, right, periodic, step * static_cast<double>(i), step);
      level.left[i] = pair.left;
      level.right[i] = pair.right;
    }
    // The ratio is taken against the source, not the previous level: 5 source frames give 5 / 3, 5
    // / 2 and 5.
    level.ratio = static_cast<double>(source_frames) / static_cast<double>(m);
    sample->levels.push_back(std::move(level));
    // The next pass reads from the stored level, because the local one has been moved from.
    left = sample->levels.back().left;
    right = sample->levels.back().right;
    n = m;
  }
  sample->source = std::move(source);
  // The reduction picks the kernel kept with the sample; the levels above were filtered with the
  // ordered reader whichever was asked for.
  sample->kernel = &dsp::sinc_reader(sinc_reduction(reduction));
  sample->reservation = std::move(reservation);
  sample->edge = edge;
  sample->reduction = reduction;
  return sample;
}

base::Result<std::shared_ptr<const PreparedSample>, std::string_view> validate_sample_source(
    std::shared_ptr<const StereoSample> source, SampleEdge edge, SampleReduction reduction) {
  if (source->frames() > kMaxSampleFrames) {
    return base::unexpected(std::string_view("sample exceeds 2097152 source frames"));
  }
  if (!amplitudes_valid(source->left) || !amplitudes_valid(source->right)) {
    return base::unexpected(std::string_view("sample amplitudes must be finite and within +/-4"));
  }
  return build_prepared_sample(std::move(source), edge, reduction, nullptr, dsp::Reservation());
}

base::Result<std::shared_ptr<const PreparedSample>, BudgetedSampleError> build_budgeted_prepared_sample(
    const SampleLevelPlan& plan, std::shared_ptr<const StereoSample> source, SampleEdge edge,
    SampleReduction reduction, dsp::Reservation reservation) {
  std::optional<BudgetedSampleError> error;
  if (source->frames() != plan.source_frames) {
    error = BudgetedSampleError::FrameCountMismatch;
  } else if (reservation.bytes() != plan.total_bytes || reservation.allocations() != plan.total_allocations) {
    error = BudgetedSampleError::ReservationMismatch;
  } else if (reservation.budget() != source->reservation.budget()) {
    error = BudgetedSampleError::ForeignBudget;
  }
  if (error) {
    // On failure the reservation is given up here; on success it moves into the sample and lives
    // as long as that does.
    dsp::drop_reservation(std::move(reservation));
    return base::unexpected(*error);
  }
  return build_prepared_sample(std::move(source), edge, reduction, &plan, std::move(reservation));
}

}  // namespace velloran::synth
