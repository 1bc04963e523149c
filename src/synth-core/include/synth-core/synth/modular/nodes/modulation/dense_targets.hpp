#pragma once

// Dense modulation targets: runs of consecutive control positions whose
// effective values are base + expression value, clamped to the parameter's
// range. Three kernels (scalar, four and eight binary64 lanes) give bit for
// bit the same controls; the vector forms need AVX2 and AVX-512F.

#include <cstdint>
#include <span>
#include <vector>

namespace velloran::synth {

struct DenseTargetRun {
  // One expression per target; the targets are the controls first,
  // first + 1, ..., first + length - 1.
  std::vector<std::uint64_t> expression_indices;
  std::uint64_t first = 0;

  friend bool operator==(const DenseTargetRun&, const DenseTargetRun&) = default;
};

struct ClampPair {
  float min = 0;
  float max = 0;
};

// Each kernel copies every run's controls into `snapshot` (run after run),
// then writes the effective value of each target into `controls`: the base
// where the expression value is zero, else (base + value) clamped and
// rounded to binary32. `clamps` holds one pair per target in the same order.
void apply_dense_offsets_portable(std::span<float> snapshot, std::span<const ClampPair> clamps,
                                  std::span<const DenseTargetRun> runs, std::span<float> controls,
                                  std::span<const double> expression_values);
void apply_dense_offsets_avx2(std::span<float> snapshot, std::span<const ClampPair> clamps,
                              std::span<const DenseTargetRun> runs, std::span<float> controls,
                              std::span<const double> expression_values);
void apply_dense_offsets_avx512(std::span<float> snapshot, std::span<const ClampPair> clamps,
                                std::span<const DenseTargetRun> runs, std::span<float> controls,
                                std::span<const double> expression_values);

}  // namespace velloran::synth
