#pragma once

// The dense index of an asset that a node names: the number of assets of
// that kind with a smaller id. Ids are unique (the bank checks refuse
// duplicates), so this is the asset's position in the id-ordered plan and in
// the prepared lists built from it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "synth-core/synth/modular/patch/patch.hpp"

namespace velloran::synth {

std::optional<std::size_t> find_sample_asset_index(const Patch& patch, std::uint32_t id);
std::optional<std::size_t> find_wavetable_asset_index(const Patch& patch, std::uint32_t id);

struct SpectrumAssetIndex {
  std::size_t index = 0;
  std::size_t partial_count = 0;  // of the spectrum's first frame
  friend bool operator==(const SpectrumAssetIndex&, const SpectrumAssetIndex&) = default;
};

// None as well for a spectrum without frames, which has no partial count.
std::optional<SpectrumAssetIndex> find_spectrum_asset_index(const Patch& patch, std::uint32_t id);

}  // namespace velloran::synth
