/*
 * Holds two lookups for compiled data: one packs lists of indices into runs of consecutive values,
 * the other finds a parameter's slot in the spectral morph layout.
 */
#include "synth-core/synth/modular/compile/compile_lookups.hpp"

#include <limits>

#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"

namespace velloran::synth {

// Indices 4, 5, 6, 7 become one run {4, 4}. With fewer than four indices per run on average the
// result is empty, as for 4, 5, 6, so callers must treat an empty result as "not packed" and not
// as "no indices".
std::vector<IndexRun> compress_index_runs(std::span<const std::uint64_t> indices) {
  std::vector<IndexRun> runs;
  for (const std::uint64_t v : indices) {
    if (!runs.empty()) {
      IndexRun& last = runs.back();
      // Keeps start + length from wrapping: after a run that starts at the largest value, a
      // following 0 opens a new run.
      const bool fits = last.start <= std::numeric_limits<std::uint64_t>::max() - last.length;
      if (fits && v == last.start + last.length) {
        ++last.length;
        continue;
      }
    }
    runs.push_back({v, 1});
  }
  // entries < 4 * runs, without the product.
  if (indices.size() / 4 < runs.size()) return {};
  runs.shrink_to_fit();
  return runs;
}

std::optional<std::size_t> spectral_morph_parameter_slot(std::uint8_t partials, std::uint8_t code,
                                                         std::uint8_t index) {
  if (partials < 1 || partials > 64) return std::nullopt;
  const auto first_morph = static_cast<std::uint8_t>(FixedParameter::MorphPosition);
  const auto last_morph = static_cast<std::uint8_t>(FixedParameter::MorphEnd);
  // Morph codes take slots from 7 upwards, and index plays no part for them.
  if (code >= first_morph && code <= last_morph) return std::size_t{7} + (code - first_morph);
  const std::optional<ParameterId> id = ParameterId::from_code(code, index);
  if (!id) return std::nullopt;
  const std::optional<std::size_t> slot = find_parameter_slot(NodeKind::additive(partials), *id);
  if (!slot) return std::nullopt;
  // Additive slots 0 to 6 keep their place and later ones move up by four to clear the morph
  // slots, so slot 7 becomes 11.
  return *slot < 7 ? *slot : *slot + 4;
}

}  // namespace velloran::synth
