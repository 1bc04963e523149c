/*
 * Checks how an asset id in a patch becomes a dense index: the number of listed ids smaller than
 * it, whatever the list order. One helper gives wavetables, samples and spectra the same ids, so
 * one case table drives the three lookups. Absent ids and spectra without frames yield no index.
 */
#include "synth-core/synth/modular/compile/asset_lookups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velloran::synth {
namespace {

Patch banks(std::vector<std::uint32_t> ids) {
  Patch patch;
  for (std::uint32_t id : ids) {
    WavetableSpec wt;
    wt.id = id;
    patch.wavetables.push_back(wt);
    SampleSpec sample;
    sample.id = id;
    patch.samples.push_back(sample);
    SpectrumSpec spectrum;
    spectrum.id = id;
    spectrum.frames.assign(2, std::vector<SpectralPartial>(id));  // id partials per frame
    patch.spectra.push_back(spectrum);
  }
  return patch;
}

struct LookupCase {
  const char* name;
  std::vector<std::uint32_t> ids;
  std::uint32_t wanted;
  // Nullopt means the id must not be found.
  std::optional<std::size_t> index;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, DenseIndexIsTheCountOfSmallerIds) {
  const LookupCase& c = GetParam();
  const Patch patch = banks(c.ids);
  EXPECT_EQ(find_wavetable_asset_index(patch, c.wanted), c.index);
  EXPECT_EQ(find_sample_asset_index(patch, c.wanted), c.index);
  const auto spectrum = find_spectrum_asset_index(patch, c.wanted);
  // Fatal on mismatch, because the comparison below dereferences c.index.
  ASSERT_EQ(spectrum.has_value(), c.index.has_value());
  if (spectrum) {
    EXPECT_EQ(*spectrum, (SpectrumAssetIndex{*c.index, c.wanted}));
  }
}

// In {7, 3, 12} only 3 is smaller than 7, so id 7 has index 1; both 3 and 7 precede 12, giving 2.
INSTANTIATE_TEST_SUITE_P(
    Lists, AssetLookup,
    ::testing::Values(LookupCase{"id_7_of_7_3_12", {7, 3, 12}, 7, 1}, LookupCase{"id_3_of_7_3_12", {7, 3, 12}, 3, 0},
                      LookupCase{"id_12_of_7_3_12", {7, 3, 12}, 12, 2},
                      LookupCase{"absent_id", {7, 3, 12}, 5, std::nullopt},
                      LookupCase{"empty_list", {}, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AssetLookup, SpectrumWithoutFramesHasNoPartialCount) {
  Patch patch = banks({4});
  patch.spectra[0].frames.clear();
  EXPECT_FALSE(find_spectrum_asset_index(patch, 4).has_value());
}

}  // namespace
}  // namespace velloran::synth
