/*
 * Checks the routes from raw channels or a SampleSpec to a prepared sample with its chain of
 * halved levels. The plain route validates the source and builds the levels. The budgeted routes
 * first compute a plan, reserve exactly that much from a budget and hand the reservation to the
 * build, which keeps it for as long as the result lives. budget->used() is the witness: a refused
 * build must return its share, and dropping the result must bring the figure back down.
 */
#include "synth-core/synth/sample/prepared_sample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "synth-core/synth/modular/patch/asset_bank_checks.hpp"

namespace velloran::synth {
namespace {

// value() relies on the channels being accepted here. An amplitude of 4.5 still is;
// validate_sample_source is what refuses it.
std::shared_ptr<const StereoSample> constant_source(std::size_t frames, float left, float right) {
  return prepare_sample_channels(std::vector<float>(frames, left), std::vector<float>(frames, right), 48000)
      .value();
}

TEST(PreparedSample, ThousandFramesGiveTenHalvingLevels) {
  const auto sample = validate_sample_source(constant_source(1000, 0.5f, -0.25f), SampleEdge::Clamp,
                                             SampleReduction::OrderedF64);
  ASSERT_TRUE(sample.has_value());
  const auto& levels = (*sample)->levels;
  ASSERT_EQ(levels.size(), 10u);
  // Each level has half the frames of the one before, rounded up (125 gives 63), until one frame
  // is left.
  const std::size_t frames[] = {500, 250, 125, 63, 32, 16, 8, 4, 2, 1};
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_EQ(levels[i].left.size(), frames[i]);
    ASSERT_EQ(levels[i].right.size(), frames[i]);
    // The ratio comes from the real frame counts, not from powers of two: the 63-frame level has
    // 1000 / 63, about 15.87, and not 16.
    EXPECT_EQ(levels[i].ratio, 1000.0 / static_cast<double>(frames[i]));
    // A constant signal stays constant through every band-limited halving.
    for (std::size_t k = 0; k < frames[i]; ++k) {
      EXPECT_NEAR(levels[i].left[k], 0.5f, 1e-5f) << i << " " << k;
      EXPECT_NEAR(levels[i].right[k], -0.25f, 1e-5f) << i << " " << k;
    }
  }
  EXPECT_EQ(levels[0].ratio, 2.0);
  // Compared by address: the sample points at the shared reader that its reduction selects.
  EXPECT_EQ((*sample)->kernel, &dsp::ordered_sinc_reader());
  EXPECT_EQ((*sample)->source->frames(), 1000u);
}

TEST(PreparedSample, OneFrameHasNoLevelsAndReductionPicksTheKernel) {
  const auto one = validate_sample_source(constant_source(1, 0.1f, 0.1f), SampleEdge::Periodic,
                                          SampleReduction::BalancedF64);
  ASSERT_TRUE(one.has_value());
  // A single frame cannot be halved, so the chain is empty and the source is the sole level.
  EXPECT_TRUE((*one)->levels.empty());
  EXPECT_EQ((*one)->kernel, &dsp::balanced_sinc_reader());
  EXPECT_EQ((*one)->edge, SampleEdge::Periodic);
}

TEST(PreparedSample, SourceChecks) {
  // Just the right channel is too loud, so a check of the left alone would miss it.
  const auto loud = validate_sample_source(constant_source(10, 0.0f, 4.5f), SampleEdge::Clamp,
                                           SampleReduction::OrderedF64);
  ASSERT_FALSE(loud.has_value());
  EXPECT_EQ(loud.error(), "sample amplitudes must be finite and within +/-4");
  // The limit itself is allowed in both signs.
  const auto edge = validate_sample_source(constant_source(10, -4.0f, 4.0f), SampleEdge::Clamp,
                                           SampleReduction::OrderedF64);
  EXPECT_TRUE(edge.has_value());
  const auto long_source = validate_sample_source(constant_source(kMaxSampleFrames + 1, 0.0f, 0.0f),
                                                  SampleEdge::Clamp, SampleReduction::OrderedF64);
  ASSERT_FALSE(long_source.has_value());
  EXPECT_EQ(long_source.error(), "sample exceeds 2097152 source frames");
}

TEST(PreparedSample, BudgetedBuildNeedsItsExactPlan) {
  const auto budget = dsp::create_synthesis_budget({1 << 20, 64});
  // 100 frames in two channels of 4-byte floats make 800 bytes, in one allocation per channel.
  auto source_share = dsp::try_reserve_synthesis_memory(budget, 8 * 100, 2).value();
  auto source = admit_sample_channels(std::vector<float>(100, 0.5f), std::vector<float>(100, 0.5f), 48000,
                                      std::move(source_share))
                    .value();
  const SampleLevelPlan plan = *plan_sample_levels(100);
  // One byte short of the plan, with the allocation count right, so the size alone causes the
  // refusal.
  auto short_share = dsp::try_reserve_synthesis_memory(budget, plan.total_bytes - 1, plan.total_allocations);
  const auto refused = build_budgeted_prepared_sample(plan, source, SampleEdge::Clamp,
                                                      SampleReduction::OrderedF64, std::move(short_share).value());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), BudgetedSampleError::ReservationMismatch);
  // What remains is the source's own 800 bytes and 2 allocations: the refused build has given its
  // share back.
  EXPECT_EQ(budget->used(), (dsp::StorageSize{800, 2}));

  const auto other = dsp::create_synthesis_budget({1 << 20, 64});
  // This share has the right size but comes from another budget than the source, so the two could
  // not be accounted together.
  auto foreign = dsp::try_reserve_synthesis_memory(other, plan.total_bytes, plan.total_allocations);
  const auto wrong_budget = build_budgeted_prepared_sample(plan, source, SampleEdge::Clamp,
                                                           SampleReduction::OrderedF64, std::move(foreign).value());
  ASSERT_FALSE(wrong_budget.has_value());
  EXPECT_EQ(wrong_budget.error(), BudgetedSampleError::ForeignBudget);
  EXPECT_EQ(other->used(), (dsp::StorageSize{0, 0}));

  auto share = dsp::try_reserve_synthesis_memory(budget, plan.total_bytes, plan.total_allocations);
  auto built = build_budgeted_prepared_sample(plan, source, SampleEdge::Clamp, SampleReduction::OrderedF64,
                                              std::move(share).value());
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ((*built)->levels.size(), plan.level_count);
  EXPECT_EQ(budget->used(), (dsp::StorageSize{800 + plan.total_bytes, 2 + plan.total_allocations}));
  // Storing an error destroys the built sample, which returns the plan's share and lets go of the
  // source. The source's 800 bytes stay in use until the reset below drops the last owner.
  built = base::unexpected(BudgetedSampleError::FrameCountMismatch);
  source.reset();
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));
}

SampleSpec stereo_spec() {
  SampleSpec spec;
  spec.id = 12;
  spec.sample_rate = 44100;
  spec.root_frequency = 220.0f;
  spec.channels = 2;
  // Interleaved left and right: two frames, (1, 2) and (3, 4).
  spec.pcm = {1, 2, 3, 4};
  return spec;
}

TEST(SampleBankPreparation, StereoSourceIsDeinterleaved) {
  const auto bank = prepare_sample_source(stereo_spec());
  ASSERT_TRUE(bank.has_value()) << bank.error().display();
  EXPECT_EQ(bank->id, 12u);
  EXPECT_EQ(bank->root_frequency, 220.0f);
  EXPECT_EQ(bank->sample->source->left, (std::vector<float>{1, 3}));
  EXPECT_EQ(bank->sample->source->right, (std::vector<float>{2, 4}));
  EXPECT_EQ(bank->sample->source->sample_rate, 44100u);
  // Two frames halve once to a single frame, so there is one level.
  EXPECT_EQ(bank->sample->levels.size(), 1u);
}

TEST(SampleBankPreparation, UncheckedSpecIsRefused) {
  SampleSpec spec = stereo_spec();
  // No frame count can be derived from zero channels; the preparation checks this itself and names
  // the sample's id in the error.
  spec.channels = 0;
  const auto bank = prepare_sample_source(spec);
  ASSERT_FALSE(bank.has_value());
  EXPECT_EQ(bank.error().display(),
            "invalid modular patch: invalid sample 12 mono/stereo frame shape or point budget");
}

TEST(SampleBankPreparation, BanksInIdentityOrderAndTheirChecks) {
  SampleSpec a = stereo_spec();
  SampleSpec b = stereo_spec();
  b.id = 3;
  // Read as mono, the same four values are four frames, and the right channel gets them all too.
  b.channels = 1;
  // Passed as 12 then 3, and returned in rising order of id.
  const auto banks = prepare_sample_banks(std::vector<SampleSpec>{a, b});
  ASSERT_TRUE(banks.has_value()) << banks.error().display();
  ASSERT_EQ(banks->size(), 2u);
  EXPECT_EQ((*banks)[0].id, 3u);
  EXPECT_EQ((*banks)[0].sample->source->right, (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ((*banks)[1].id, 12u);
  // The message gives the position within pcm, here 1, along with the id.
  b.pcm[1] = 9.0f;
  const auto refused = prepare_sample_banks(std::vector<SampleSpec>{a, b});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "invalid modular patch: invalid sample 3 PCM value 1; expected finite +/-4");
}

TEST(SampleBankPreparation, ReservedPreparationTakesExactlyItsPlan) {
  const SampleSpec spec = stereo_spec();
  const dsp::StorageSize plan = *plan_sample_storage(spec);
  const auto budget = dsp::create_synthesis_budget({1 << 20, 64});
  // One byte more than planned is refused as well: the reservation has to match the plan, not just
  // cover it.
  auto wrong = dsp::try_reserve_synthesis_memory(budget, plan.bytes + 1, plan.allocations);
  const auto refused = prepare_sample_bank_reserved(spec, std::move(wrong).value());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "synthesis storage does not match a valid construction shape");
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));

  auto exact = dsp::try_reserve_synthesis_memory(budget, plan.bytes, plan.allocations);
  auto bank = prepare_sample_bank_reserved(spec, std::move(exact).value());
  ASSERT_TRUE(bank.has_value()) << bank.error().display();
  EXPECT_EQ(bank->sample->source->left, (std::vector<float>{1, 3}));
  // The caller's spec, with its own pcm, is still alive but does not count against the budget.
  EXPECT_EQ(budget->used(), plan);
  // Replacing the bank with an error drops its last owner and frees the reservation.
  bank = base::unexpected(SynthError::invalid_patch("dropped"));
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));
}

}  // namespace
}  // namespace velloran::synth
