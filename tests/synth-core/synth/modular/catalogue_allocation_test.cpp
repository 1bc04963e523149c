/*
 * Checks that reading the parameter catalogue and choosing a prepared spectrum frame make no heap
 * allocation. Each test builds its inputs first, then opens an AllocationScope and runs the
 * lookups inside it. Sums taken in the loops show that the lookups really returned something.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "test-support/counting_allocator.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/sample/physical_clamp.hpp"
#include "synth-core/synth/spectrum/prepared_spectrum.hpp"

namespace velloran::synth {
namespace {

TEST(CatalogueAllocation, LookupsReadStaticData) {
  std::vector<NodeKind> shapes;
  for (const NodeKindInfo& info : node_kind_table()) {
    std::vector<std::uint32_t> fields;
    // Field values stop at the field type's limit, so a type limited to 1 gets 1 and wider ones
    // get 3.
    for (const KindField& f : info.fields) fields.push_back(std::min<std::uint32_t>(3, kind_field_limit(f.type)));
    shapes.push_back(NodeKind::make(info.code, fields));
  }
  shapes.push_back(NodeKind::spectral_morph(64, 0, SpectralInterpolation::Polar));
  const ParameterId probes[] = {FixedParameter::Ratio, FixedParameter::Cutoff, FixedParameter::Length,
                                ParameterId(ParameterFamily::PartialLevel, 63),
                                ParameterId(ParameterFamily::StageMode, 2)};
  std::size_t found = 0;
  float clamped = 0.0f;
  const velloran::test::AllocationScope counter;
  for (const NodeKind& shape : shapes) {
    const auto list = list_node_parameters(shape);
    for (const ParameterId id : probes) {
      if (find_parameter_slot(shape, id)) ++found;
      if (const ParameterDescriptor* d = lookup_parameter_descriptor(shape, id)) {
        clamped += clamp_physical_value_f32(*d, 1e9f, 44100.0f);
      }
    }
    found += list.size();
  }
  EXPECT_EQ(counter.allocations(), 0u);
  // The 64-partial morph alone has 11 + 14 * 64 = 907 slots, so a larger total means other shapes
  // or probes counted too.
  EXPECT_GT(found, 907u);
  EXPECT_GT(clamped, 0.0f);
}

TEST(CatalogueAllocation, SpectrumFrameSelectionReadsPreparedFrames) {
  SpectrumSpec spec{1, std::vector<std::vector<SpectralPartial>>(4, {{1.0f, 1.0f, 0.5f}})};
  const auto prepared = prepare_spectrum(spec);
  double sum = 0.0;
  const velloran::test::AllocationScope counter;
  // The position runs from 0.0 to 1.0 inclusive, 101 steps.
  for (int i = 0; i <= 100; ++i) sum += select_spectrum_frame(*prepared, i / 100.0).fraction;
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_GT(sum, 0.0);
}

}  // namespace
}  // namespace velloran::synth
