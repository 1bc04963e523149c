#pragma once

// The per-instrument and per-voice value lists of a Program's nodes, each
// built at exactly the size its storage row planned: the node value matrix
// and its fillers, a node's smoother slots and control arrays, the mask
// words of its smoothers beyond the first 64, and the node seed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "synth-core/synth/modular/compile/macro_binding.hpp"
#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/nodes/stored_values.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/control_storage.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxNodeStorageRows = 128;

// The value precision and count of one node; rows past the node count stay
// absent.
struct NodeValueRow {
  bool present = false;
  bool binary64 = false;
  std::size_t count = 0;
  friend bool operator==(const NodeValueRow&, const NodeValueRow&) = default;
};

using NodeValueMatrix = std::vector<StoredValueList>;

// One list per row, list r of row r's precision and count, value i of list
// r from fill(r, i). A row at or past 128 or an absent row stops the
// program ("compiled matrix row").
template <class Fill>
NodeValueMatrix build_value_matrix(std::size_t row_count, std::span<const NodeValueRow> rows, Fill&& fill);

// The node's stored value i limited to its domain at the rate.
MappingValue clamped_value_filler(std::span<const CompiledNode> nodes, std::size_t node, std::size_t i,
                                  float sample_rate);
// The stored value with its macro routes applied, limited to its domain.
MappingValue effective_value_filler(const MacroContext& context, std::size_t node, std::size_t i,
                                    const MacroValueStore& values, float sample_rate);
// Value i of list r of an existing matrix, whose list must have the row's count.
MappingValue copied_value_filler(const NodeValueMatrix& source, std::span<const NodeValueRow> rows, std::size_t r,
                                 std::size_t i);

enum class SmootherForm : std::uint8_t { LegacyBinary32, Precise, Binary64 };

// The coefficient of a smoother of the form for a smoothing time in
// milliseconds at the node rate; 1 (a jump) for a time of about one sample
// or less, and for a precise or binary64 smoother whose time or rate is not
// finite.
double smoother_coefficient(SmootherForm form, float time_ms, float sample_rate);

// One slot per control, current = target = the stored value, with the
// coefficient of the descriptor's smoothing time at the node rate. The
// stored values and the descriptors must have the same count.
SmootherEntries build_smoother_slots(SmootherForm form, const StoredValueList& stored,
                                     std::span<const ParameterDescriptor> descriptors, float sample_rate);

// The first `count` stored values as binary32 (rounded) or binary64 (widened).
std::vector<float> build_control_array(const StoredValueList& stored, std::size_t count);
std::vector<double> build_wide_control_array(const StoredValueList& stored, std::size_t count);

// max(ceil(slots / 64) - 1, 0): the first 64 slots' word is held apart.
std::size_t smoother_mask_word_count(std::size_t slots);
// Word j covers slots 64 (j + 1) .. 64 (j + 2) - 1, one bit per slot present.
std::vector<std::uint64_t> build_smoother_mask_words(std::size_t words, std::size_t slots);

// ((voice + 1) x 0x9E3779B9) XOR (identity x 0x85EBCA6B), OR 1, in wrapping
// 32-bit arithmetic: odd, and the same in every compilation. The seed
// identity is the node's stochastic_identity, else its id.
constexpr std::uint32_t node_seed(std::uint32_t voice_index, std::uint32_t seed_identity) {
  return (((voice_index + 1u) * 0x9E3779B9u) ^ (seed_identity * 0x85EBCA6Bu)) | 1u;
}

// Row r must lie below 128 and be present (a broken invariant otherwise).
void require_matrix_row(std::span<const NodeValueRow> rows, std::size_t r);

template <class Fill>
NodeValueMatrix build_value_matrix(std::size_t row_count, std::span<const NodeValueRow> rows, Fill&& fill) {
  NodeValueMatrix matrix;
  matrix.reserve(row_count);
  for (std::size_t r = 0; r < row_count; ++r) {
    require_matrix_row(rows, r);
    matrix.push_back(build_value_list(rows[r].count, rows[r].binary64, [&](std::size_t i) { return fill(r, i); }));
  }
  return matrix;
}

}  // namespace velloran::synth
