// The per-sample paths of every filter run on the render thread: updates
// with moving controls and the sample steps must not allocate.

#include <cmath>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"
#include "filter-core/equalizer_biquad.hpp"
#include "filter-core/filter_bank.hpp"
#include "filter-core/ladder_filter.hpp"
#include "filter-core/svf_filter.hpp"

namespace velloran::filter {
namespace {

TEST(RenderPath, FiltersNeverAllocatePerSample) {
  SvfFilter svf = new_svf_filter(48000.0f);
  SvfFilterF32 svf32 = new_svf_filter_f32(48000.0f);
  EqualizerBiquad eq = new_equalizer_biquad({1000, 3, 1, EqualizerMode::peak}, 48000.0f);
  FilterBankState bank = new_filter_bank(48000.0f);
  LadderFilterState ladder = new_ladder_filter(48000.0f);
  LadderFilterState ladder32 = new_ladder_filter(48000.0f);
  FilterBankRawControls raw = filter_bank_default_controls();

  double sink = 0;
  // The scope opens after the filters are built, so allocations made by their constructors stay
  // out of the count.
  const velloran::test::AllocationScope scope;
  for (int i = 0; i < 2000; ++i) {
    const double x = std::sin(0.01 * i);
    // The cutoff climbs from 500 to 2499, one step per pass, so an update that skips unchanged
    // arguments still has work to do each time.
    const double moving = 500.0 + i;
    update_svf_coefficients(svf, moving, 0.7);
    update_svf_gain_coefficients(svf, moving, 2.0, 6.0);
    sink += step_svf(svf, x).band;
    update_svf_f32_resonance(svf32, static_cast<float>(moving), 0.5f);
    sink += process_svf_f32_sample(svf32, static_cast<float>(x));
    // The remainder walks the mode through the values 0 to 4, so the mode differs on each pass.
    update_equalizer_biquad(eq, {moving, 3, 1, static_cast<EqualizerMode>(i % 5)});
    sink += process_equalizer_frame(eq, x, -x).first;
    // One control cycles with period 3 and the other with period 5, so all 15 pairs of values come
    // up every 15 passes.
    raw[13] = 2.0f + static_cast<float>(i % 3);
    raw[12] = static_cast<float>(i % 5);
    update_filter_bank(bank, raw);
    sink += process_filter_bank_sample(bank, static_cast<float>(x))[3];
    update_ladder_filter(ladder, {moving, 1.0, 6, 1, 0.5});
    const LadderOutputs o = process_ladder_sample(ladder, x);
    sink += interpolate_ladder_slope(o, LadderMode::lowpass, 15);
    update_ladder_filter_f32(ladder32, {static_cast<float>(moving), 1.0f, 6, 1, 0.5f});
    const LadderOutputsF32 o32 = process_ladder_sample_f32(ladder32, static_cast<float>(x));
    sink += interpolate_ladder_slope_f32(o32, LadderMode::highpass, 9);
  }
  EXPECT_EQ(scope.allocations(), 0u);
  // A sum that has met a NaN or an infinity never becomes finite again, so this single check
  // covers every sample added above.
  EXPECT_TRUE(std::isfinite(sink));
}

// The counter itself must see allocations, or the test above proves nothing.
TEST(RenderPath, TheCounterSeesAnAllocation) {
  const velloran::test::AllocationScope scope;
  void* p = ::operator new(sizeof(int));  // a direct call cannot be elided
  ::operator delete(p);
  // The count is still one after the delete, so it tells allocations made and not blocks still
  // held.
  EXPECT_EQ(scope.allocations(), 1u);
}

}  // namespace
}  // namespace velloran::filter
