/*
 * Computes the values that fill per-node storage: matrix entries, smoother slots, control arrays
 * and smoother mask words. Stored values may be binary32 or binary64, and each builder converts
 * them to the width it needs. Index i means the same parameter in the stored values and in the
 * descriptors, so mismatched counts and bad indices panic instead of returning an error.
 */
#include "synth-core/synth/modular/compile/node_storage_plan.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "synth-core/synth/sample/physical_clamp.hpp"

namespace velloran::synth {
namespace {

float stored_binary32(const StoredValueList& stored, std::size_t i) {
  const MappingValue v = read_stored_mapping_value(stored, i);
  return v.is_binary64() ? static_cast<float>(std::get<1>(v.value)) : std::get<0>(v.value);
}

// The product e is the smoothing time in samples. At 10 ms and 48000 Hz it is 480, giving 1 -
// exp(-1/480), about 0.00208. A zero, negative or NaN time makes e zero and returns 1 before the
// division; an infinite time gives 0.
float legacy_coefficient(float time_ms, float rate) {
  const float r = std::isnan(rate) ? 1.0f : std::max(rate, 1.0f);
  const float t = std::isnan(time_ms) ? 0.0f : std::max(time_ms, 0.0f);
  const float e = r * (t / 1000.0f);
  return e <= 1.1920928955078125e-07f ? 1.0f : 1.0f - std::exp(-1.0f / e);
}

SmootherF32 legacy_slot(float v, float time_ms, float rate) { return {v, v, legacy_coefficient(time_ms, rate)}; }

// Here a non-finite time or rate gives 1, unlike the legacy form with an infinite time. For large
// e, expm1 keeps digits that subtracting exp from 1 would lose.
double precise_coefficient(float time_ms, float rate) {
  if (!std::isfinite(rate) || !std::isfinite(time_ms)) return 1.0;
  const double e = std::max(static_cast<double>(rate), 1.0) * (std::max(static_cast<double>(time_ms), 0.0) * 0.001);
  if (!std::isfinite(e) || e <= 2.220446049250313e-16) return 1.0;
  return -std::expm1(-1.0 / e);
}

}  // namespace

// Every form other than LegacyBinary32 shares the double-precision formula.
double smoother_coefficient(SmootherForm form, float time_ms, float sample_rate) {
  if (form == SmootherForm::LegacyBinary32) return static_cast<double>(legacy_coefficient(time_ms, sample_rate));
  return precise_coefficient(time_ms, sample_rate);
}

// The index must be below both the fixed row limit and the rows supplied, and only then is the row
// read to see that it is present.
void require_matrix_row(std::span<const NodeValueRow> rows, std::size_t r) {
  if (r >= kMaxNodeStorageRows || r >= rows.size()) base::panic("compiled matrix row index lies below 128");
  if (!rows[r].present) base::panic("compiled matrix row");
}

MappingValue clamped_value_filler(std::span<const CompiledNode> nodes, std::size_t node, std::size_t i,
                                  float sample_rate) {
  if (node >= nodes.size()) base::panic("compiled matrix node lies inside the node list");
  const auto descriptors = list_node_parameters(nodes[node].kind);
  if (i >= descriptors.size()) base::panic("compiled matrix value lies inside the kind's descriptors");
  return clamp_physical_value(descriptors[i], read_stored_mapping_value(nodes[node].controls, i), sample_rate);
}

MappingValue effective_value_filler(const MacroContext& context, std::size_t node, std::size_t i,
                                    const MacroValueStore& values, float sample_rate) {
  return resolve_effective_control(context, node, values, i, sample_rate);
}

// The order of checks matters: the row is proved valid before its count is read, and the source
// index before source[r] is touched.
MappingValue copied_value_filler(const NodeValueMatrix& source, std::span<const NodeValueRow> rows, std::size_t r,
                                 std::size_t i) {
  require_matrix_row(rows, r);
  if (r >= source.size()) base::panic("copied matrix row lies inside its source");
  if (source[r].size() != rows[r].count) base::panic("assertion `left == right` failed: copied matrix row count");
  return read_stored_mapping_value(source[r], i);
}

// Makes one slot per descriptor, pairing stored value i with the smoothing time of descriptor i.
// The legacy form keeps a non-finite value as it is, while the other forms start from 0 instead.
SmootherEntries build_smoother_slots(SmootherForm form, const StoredValueList& stored,
                                     std::span<const ParameterDescriptor> descriptors, float sample_rate) {
  const std::size_t n = descriptors.size();
  if (stored.size() != n) base::panic("smoother slots, stored values and descriptors have one count");
  switch (form) {
    case SmootherForm::LegacyBinary32: {
      std::vector<SmootherF32> slots;
      slots.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        slots.push_back(legacy_slot(stored_binary32(stored, i), descriptors[i].smoothing_ms, sample_rate));
      }
      return slots;
    }
    case SmootherForm::Precise: {
      std::vector<SmootherF64> slots;
      slots.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        double v = read_stored_mapping_value(stored, i).widened();
        if (!std::isfinite(v)) v = 0.0;
        slots.push_back({v, v, precise_coefficient(descriptors[i].smoothing_ms, sample_rate)});
      }
      return slots;
    }
    case SmootherForm::Binary64: {
      std::vector<WideSmoother> slots;
      slots.reserve(n);
      for (std::size_t i = 0; i < n; ++i) {
        double v = read_stored_mapping_value(stored, i).widened();
        // The limit is the largest finite binary32 value, just under 2^128. Scaling by 2^512
        // therefore stays below 2^640, well inside the range of a double.
        if (!std::isfinite(v) || std::fabs(v) > 3.4028234663852886e38) v = 0.0;
        slots.push_back({std::ldexp(v, 512), 0.0, v, precise_coefficient(descriptors[i].smoothing_ms, sample_rate)});
      }
      return slots;
    }
  }
  base::panic("smoother form");
}

// Copies only the first count values, so the stored list may be longer but not shorter.
std::vector<float> build_control_array(const StoredValueList& stored, std::size_t count) {
  if (stored.size() < count) base::panic("stored values cover the planned controls");
  std::vector<float> controls;
  controls.reserve(count);
  for (std::size_t i = 0; i < count; ++i) controls.push_back(stored_binary32(stored, i));
  return controls;
}

std::vector<double> build_wide_control_array(const StoredValueList& stored, std::size_t count) {
  if (stored.size() < count) base::panic("stored values cover the planned controls");
  std::vector<double> controls;
  controls.reserve(count);
  for (std::size_t i = 0; i < count; ++i) controls.push_back(read_stored_mapping_value(stored, i).widened());
  return controls;
}

// Counts only the words beyond the first 64 slots: 64 slots need 0, 65 need 1 and 130 need 2. The
// zero test stops the unsigned subtraction from wrapping.
std::size_t smoother_mask_word_count(std::size_t slots) {
  const std::size_t words = (slots + 63) / 64;
  return words == 0 ? 0 : words - 1;
}

// Word j covers the 64 slots starting at 64 * (j + 1). With 130 slots and two words, the first is
// all ones and the second is 3, for slots 128 and 129. Words past the last slot are zero.
std::vector<std::uint64_t> build_smoother_mask_words(std::size_t words, std::size_t slots) {
  std::vector<std::uint64_t> mask;
  mask.reserve(words);
  for (std::size_t j = 0; j < words; ++j) {
    const std::size_t first = 64 * (j + 1);
    const std::size_t r = slots > first ? slots - first : 0;
    const std::size_t bits = std::min<std::size_t>(r, 64);
    // A full word is handled apart because shifting a 64-bit value by 64 is undefined.
    mask.push_back(bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1);
  }
  return mask;
}

}  // namespace velloran::synth
