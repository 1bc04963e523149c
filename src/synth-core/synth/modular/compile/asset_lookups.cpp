/*
 * Finds an asset's dense index, its rank by id among the patch's assets of one kind, without
 * needing the list to be sorted.
 */
#include "synth-core/synth/modular/compile/asset_lookups.hpp"

#include <algorithm>
#include <vector>

namespace velloran::synth {
namespace {

// Counts the smaller ids: for ids 7, 2, 5, id 5 gives 1 and id 7 gives 2. Without the presence
// test the absent id 6 would also give 2, the index of id 7.
template <class Spec>
std::optional<std::size_t> dense_index(const std::vector<Spec>& specs, std::uint32_t id) {
  const bool present = std::any_of(specs.begin(), specs.end(), [id](const Spec& s) { return s.id == id; });
  if (!present) return std::nullopt;
  return static_cast<std::size_t>(
      std::count_if(specs.begin(), specs.end(), [id](const Spec& s) { return s.id < id; }));
}

}  // namespace

std::optional<std::size_t> find_sample_asset_index(const Patch& patch, std::uint32_t id) {
  return dense_index(patch.samples, id);
}

std::optional<std::size_t> find_wavetable_asset_index(const Patch& patch, std::uint32_t id) {
  return dense_index(patch.wavetables, id);
}

std::optional<SpectrumAssetIndex> find_spectrum_asset_index(const Patch& patch, std::uint32_t id) {
  const auto index = dense_index(patch.spectra, id);
  if (!index) return std::nullopt;
  const auto spec = std::find_if(patch.spectra.begin(), patch.spectra.end(),
                                 [id](const SpectrumSpec& s) { return s.id == id; });
  // A spectrum with no frames gives no index, since front() on an empty list is undefined.
  if (spec->frames.empty()) return std::nullopt;
  return SpectrumAssetIndex{*index, spec->frames.front().size()};
}

}  // namespace velloran::synth
