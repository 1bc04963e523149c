/*
 * Flattens a prepared mixture into one table with a component for each frame of each level, and
 * finds a component again by level and frame. The components hold spans and pointers into the
 * table's own coefficient block and into the mixture's storage, derivative table and moment trees.
 * The mixture must therefore own those parts before the table is built, and must keep them in
 * place for as long as the components are read.
 */
#include "synth-core/synth/wavetable/reconstruction/mixture_components.hpp"

#include <utility>

#include "base/result.hpp"
#include "dsp-core/enclosure/interval_helpers.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_plan.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"

namespace velloran::synth {

std::optional<MixtureComponentTable> build_mixture_components(const PreparedWavetableMixture& mixture,
                                                              const std::vector<LevelFrameRecords>& records) {
  if (!mixture.storage || !mixture.taylor.derivatives) return std::nullopt;
  const std::span<const ReconstructionLevel> levels = mixture.storage->levels();
  if (records.size() != levels.size() || mixture.taylor.levels.size() != levels.size() ||
      mixture.moment_trees.size() != levels.size()) {
    return std::nullopt;
  }
  const std::span<const dsp::DerivativeEntry> scales = mixture.taylor.derivatives->entries;
  // |e^(2 pi i u) - e^(2 pi i v)| <= 2 pi |u - v| in each part, twice that in the sum of both.
  const double lipschitz = dsp::next_up(2.0 * dsp::two_pi_enclosure().hi);

  std::size_t pair_count = 0;
  std::size_t frame_count = 0;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const std::size_t frames = levels[k].frame_count();
    if (records[k].frames.size() != frames || mixture.taylor.levels[k].records.size() != frames ||
        mixture.moment_trees[k].size() != frames) {
      return std::nullopt;
    }
    for (const FrameRecord& frame : records[k].frames) {
      // Equal counts make pair_count exact. A level of 3 frames with 5 harmonics adds 15 pairs, so
      // the block reserved below takes every insert without growing.
      if (frame.coefficients.size() != records[k].harmonic_count) return std::nullopt;
    }
    pair_count += frames * records[k].harmonic_count;
    frame_count += frames;
  }
  // Exact capacities: the preparation plan charges these three blocks.
  MixtureComponentTable table;
  table.coefficients.reserve(pair_count);
  table.components.reserve(frame_count);
  table.level_starts.reserve(levels.size());
  for (std::size_t k = 0; k < levels.size(); ++k) {
    const std::size_t frames = levels[k].frame_count();
    table.level_starts.push_back(table.components.size());
    for (std::size_t f = 0; f < frames; ++f) {
      const std::vector<dsp::HarmonicPair>& pairs = records[k].frames[f].coefficients;
      // The derivative entries serve all levels, so a frame takes a prefix of them, one entry per
      // pair, and cannot have more pairs than entries.
      if (pairs.size() > scales.size()) return std::nullopt;
      const TaylorRecord& taylor = mixture.taylor.levels[k].records[f];
      HarmonicComponent component;
      for (std::size_t order = 0; order < kTaylorOrders; ++order) component.bounds[order] = taylor_bound(taylor, order);
      component.cell_values = {lipschitz, lipschitz};
      component.silent = taylor.status == kTaylorRecordSilent;
      component.cells = levels[k].frame_tables()[f].spans();
      component.moment_tree = &mixture.moment_trees[k][f];
      // The slot just past the order bounds, where build_taylor_tables stores the frame's
      // deviation.
      component.table_deviation = taylor.data[kTaylorBoundsAt + kTaylorOrders];
      component.series = scales.first(pairs.size());
      // The span covers the reserved tail before the pairs are inserted there. It stays valid
      // because the block does not reallocate, and moving the finished table hands over the same
      // heap block.
      component.harmonics = std::span<const dsp::HarmonicPair>(
          table.coefficients.data() + table.coefficients.size(), pairs.size());
      table.coefficients.insert(table.coefficients.end(), pairs.begin(), pairs.end());
      table.components.push_back(component);
    }
  }
  return table;
}

std::uint64_t harmonic_component_bytes() { return sizeof(HarmonicComponent); }

// A level's frames run from its own start to the start of the next level, or to the end of the
// components for the last level. With 3 and 2 frames the starts are 0 and 3, so level 1, frame 1
// is component 4. A missing table or an index out of range panics.
const HarmonicComponent& mixture_component(const PreparedWavetableMixture& mixture, std::size_t level,
                                           std::size_t frame) {
  const MixtureComponentTable* table = mixture.components.get();
  if (table == nullptr || level >= table->level_starts.size()) base::panic("mixture component level out of range");
  const std::size_t first = table->level_starts[level];
  const std::size_t last =
      level + 1 < table->level_starts.size() ? table->level_starts[level + 1] : table->components.size();
  if (frame >= last - first) base::panic("mixture component frame out of range");
  return table->components[first + frame];
}

}  // namespace velloran::synth
