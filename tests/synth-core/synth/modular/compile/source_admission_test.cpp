/*
 * Exercises the two steps that turn a patch's wavetables, spectra and samples into prepared
 * sources charged to a memory budget. Planning prices the assets without reserving anything and
 * marks those that an earlier program already holds as shared. A lease for the plan's totals is
 * then handed to admission with the plan, which builds or shares the assets. The budget's used
 * amount is the yardstick: it grows by the plan's total on success and falls back after a refusal
 * or when the sources are dropped. The last cases cover preparation without a budget and a lease
 * that differs from its plan.
 */
#include "synth-core/synth/modular/compile/source_admission.hpp"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dsp-core/memory/shared_record.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

// Sums a sine at the given harmonic and a cosine at three times it, so harmonic 2 fills partials 2
// and 6. Whole cycles fit the table, and the amplitudes keep samples within 0.75 either way.
std::vector<float> wave(std::size_t n, unsigned harmonic) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * harmonic * static_cast<double>(i) / n) +
                                    0.25 * std::cos(6.283185307179586 * 3 * harmonic * static_cast<double>(i) / n));
  }
  return samples;
}

WavetableSpec wavetable(WavetableId id, unsigned harmonic) {
  WavetableSpec spec;
  spec.id = id;
  spec.frames = {wave(256, harmonic)};
  return spec;
}

// The law given here decides whether the plan holds a mixture for the bank: a Moment20 reader
// requires one, while a bank read only through LegacyPoint gets none.
NodeSpec wavetable_node(NodeId id, WavetableId bank, PhaseSourceLaw law) {
  NodeSpec node;
  node.id = id;
  node.kind = NodeKind::wavetable(bank);
  node.phase_source_law = law;
  return node;
}

// Wavetables 7 (moment law) and 3 (read by a legacy node only), one spectrum
// and one stereo sample.
Patch patch_with_assets() {
  Patch patch;
  // Bank 7 comes before bank 3 here, but plans and prepared sources list banks by ascending id. In
  // the tests below index 0 therefore means bank 3 and index 1 bank 7.
  patch.wavetables = {wavetable(7, 1), wavetable(3, 2)};
  patch.nodes = {wavetable_node(1, 7, PhaseSourceLaw::Moment20), wavetable_node(2, 3, PhaseSourceLaw::LegacyPoint)};
  SpectrumSpec spectrum;
  spectrum.id = 4;
  spectrum.frames = {{{1.0f, 0.5f, 0.0f}, {2.0f, 0.25f, 0.5f}}};
  patch.spectra = {spectrum};
  SampleSpec sample;
  sample.id = 9;
  sample.sample_rate = 48000;
  sample.root_frequency = 440.0f;
  sample.channels = 2;
  sample.pcm = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f, -0.4f};
  patch.samples = {sample};
  return patch;
}

// Sets extra bits in the calling thread's SSE control register for one scope. Without the restore
// on exit, later tests on this thread would run with changed float arithmetic.
class ScopedCsr {
 public:
  explicit ScopedCsr(unsigned set) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | set); }
  ~ScopedCsr() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

constexpr unsigned kFlushToZero = 0x8000u;
constexpr dsp::StorageSize kNothing{0, 0};

class AssetAdmission : public ::testing::Test {
 protected:
  // Each test gets its own budget, so used() starts at nothing and can be compared with plan
  // totals directly.
  void SetUp() override { budget_ = dsp::create_synthesis_budget({std::uint64_t{1} << 32, 100000}); }

  BudgetedAssetPlan plan(const Patch& patch, const EarlierAssets* earlier = nullptr) {
    auto plan = plan_budgeted_assets(patch, earlier, budget_);
    EXPECT_TRUE(plan.has_value()) << plan.error().display();
    return std::move(*plan);
  }

  // The compiler's lease: exactly the plan's totals.
  base::Result<PreparedSources, SynthError> admit(BudgetedAssetPlan plan) {
    // The totals are copied out before the plan is moved into admission, which takes over both
    // plan and lease.
    const dsp::StorageSize total = plan.total;
    auto lease = dsp::try_reserve_synthesis_memory(budget_, total.bytes, total.allocations);
    EXPECT_TRUE(lease.has_value());
    return admit_explicit_sources(std::move(plan), std::move(*lease));
  }

  // The result keeps the address of sources rather than a copy, so callers must not drop or
  // overwrite those sources until planning with it is done.
  EarlierAssets earlier_of(const Patch& patch, const PreparedSources& sources) {
    return {patch.wavetables, patch.spectra, patch.samples, &sources};
  }

  dsp::SynthesisBudgetHandle budget_;
};

TEST_F(AssetAdmission, PatchWithoutAssetsPlansEmptyListsAndNothing) {
  BudgetedAssetPlan p = plan(Patch{});
  EXPECT_TRUE(p.wavetables.empty() && p.spectra.empty() && p.samples.empty() && p.mixtures.empty());
  EXPECT_EQ(p.total, kNothing);
  EXPECT_TRUE(p.reusable);
  auto sources = admit(std::move(p));
  ASSERT_TRUE(sources.has_value());
  EXPECT_EQ(budget_->used(), kNothing);
}

TEST_F(AssetAdmission, FreshPlanSumsEveryClaimAndTheMomentBanksMixture) {
  const Patch patch = patch_with_assets();
  BudgetedAssetPlan p = plan(patch);
  ASSERT_EQ(p.wavetables.size(), 2u);
  // Ascending ids: 3 first.
  EXPECT_EQ(p.wavetables[0].spec->id, 3u);
  EXPECT_EQ(p.wavetables[1].spec->id, 7u);
  EXPECT_TRUE(std::holds_alternative<MixtureAbsent>(p.mixtures[0]));
  ASSERT_TRUE(std::holds_alternative<MixturePreparationPlan>(p.mixtures[1]));
  const auto& mixture = std::get<MixturePreparationPlan>(p.mixtures[1]);
  const dsp::StorageSize expected{
      p.wavetables[0].size.bytes + p.wavetables[1].size.bytes + p.spectra[0].size.bytes + p.samples[0].size.bytes +
          mixture.total.bytes,
      p.wavetables[0].size.allocations + p.wavetables[1].size.allocations + p.spectra[0].size.allocations +
          p.samples[0].size.allocations + mixture.total.allocations};
  EXPECT_EQ(p.total, expected);
  // (4N + frame record) F L + level record L with N = 256, F = 1, L = 7,
  // and the bank's shared record.
  const std::uint64_t frame = 4 * 256 + sizeof(std::vector<float>);
  // Each of the 7 levels stores one frame of 256 floats, 1024 bytes, plus the vector object that
  // owns them. That makes two allocations a level, 14 together; the level array and the shared
  // record bring the count to 16.
  EXPECT_EQ(p.wavetables[0].size,
            (dsp::StorageSize{frame * 7 + sizeof(WavetableLevel) * 7 + dsp::shared_record_size<WavetableBank>().bytes,
                              7 * 2 + 1 + 1}));

  auto sources = admit(std::move(p));
  ASSERT_TRUE(sources.has_value()) << sources.error().display();
  EXPECT_EQ(budget_->used(), expected);
  // The mixtures run parallel to the wavetables, with null where a bank has no mixture, so one
  // index serves both lists.
  ASSERT_EQ(sources->mixtures.size(), 2u);
  EXPECT_EQ(sources->mixtures[0], nullptr);
  ASSERT_NE(sources->mixtures[1], nullptr);
  EXPECT_EQ(sources->mixtures[1]->storage->wavetable_id, 7u);
  EXPECT_EQ(sources->mixtures[1]->lease.budget(), budget_);
  EXPECT_EQ(sources->wavetables[1]->id, 7u);
  EXPECT_EQ(sources->spectra[0]->id, 4u);
  EXPECT_EQ(sources->samples[0].id, 9u);
  EXPECT_TRUE(sources->reusable);
  // Overwriting the result destroys the prepared sources, and their reservations return to the
  // budget with them.
  sources = base::unexpected(SynthError::invalid_patch("dropped"));
  EXPECT_EQ(budget_->used(), kNothing);
}

TEST_F(AssetAdmission, RecompilingUnderTheSameBudgetSharesEverything) {
  const Patch patch = patch_with_assets();
  auto first = admit(plan(patch));
  ASSERT_TRUE(first.has_value());
  const dsp::StorageSize held = budget_->used();
  const EarlierAssets earlier = earlier_of(patch, *first);

  BudgetedAssetPlan again = plan(patch, &earlier);
  EXPECT_EQ(again.total, kNothing);
  for (const auto& claim : again.wavetables) EXPECT_NE(claim.shared, nullptr);
  EXPECT_NE(again.spectra[0].shared, nullptr);
  EXPECT_TRUE(again.samples[0].shared.has_value());
  EXPECT_TRUE(std::holds_alternative<MixtureAbsent>(again.mixtures[0]));
  ASSERT_TRUE(std::holds_alternative<SharedMixture>(again.mixtures[1]));

  auto second = admit(std::move(again));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(budget_->used(), held);
  EXPECT_EQ(second->wavetables[1], first->wavetables[1]);
  EXPECT_EQ(second->mixtures[1], first->mixtures[1]);
  EXPECT_EQ(second->spectra[0], first->spectra[0]);
  EXPECT_EQ(second->samples[0].sample, first->samples[0].sample);
  // The shared assets outlive the first program.
  first = base::unexpected(SynthError::invalid_patch("dropped"));
  // Usage stays at the full amount because the second program still holds the assets and their
  // charge.
  EXPECT_EQ(budget_->used(), held);
}

TEST_F(AssetAdmission, FlushToZeroIgnoresTheEarlierProgramAndClearsTheReusableFlag) {
  const Patch patch = patch_with_assets();
  auto first = admit(plan(patch));
  ASSERT_TRUE(first.has_value());
  const EarlierAssets earlier = earlier_of(patch, *first);
  const dsp::StorageSize held = budget_->used();
  {
    // Both steps run inside this scope, with denormal results flushed to zero. Planning still
    // succeeds but shares nothing; the refusal comes later, from the mixture step of admission.
    const ScopedCsr scope(kFlushToZero);
    BudgetedAssetPlan again = plan(patch, &earlier);
    EXPECT_FALSE(again.reusable);
    for (const auto& claim : again.wavetables) EXPECT_EQ(claim.shared, nullptr);
    EXPECT_EQ(again.spectra[0].shared, nullptr);
    EXPECT_FALSE(again.samples[0].shared.has_value());
    EXPECT_TRUE(std::holds_alternative<MixturePreparationPlan>(again.mixtures[1]));
    EXPECT_EQ(again.total, held);
    // The mixture cannot be prepared here, and nothing stays reserved.
    auto refused = admit(std::move(again));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "invalid modular patch: wavetable mixture preparation: UnsupportedArithmetic");
  }
  EXPECT_EQ(budget_->used(), held);
}

TEST_F(AssetAdmission, AnotherBudgetOrUnreusableSourcesPlanEverythingFresh) {
  const Patch patch = patch_with_assets();
  auto first = admit(plan(patch));
  ASSERT_TRUE(first.has_value());
  EarlierAssets earlier = earlier_of(patch, *first);

  auto other = dsp::create_synthesis_budget({std::uint64_t{1} << 32, 100000});
  auto elsewhere = plan_budgeted_assets(patch, &earlier, other);
  ASSERT_TRUE(elsewhere.has_value());
  // The earlier assets are charged to budget_, so a plan for another budget can't lean on them and
  // must price the whole patch again.
  EXPECT_EQ(elsewhere->total, budget_->used());
  for (const auto& claim : elsewhere->wavetables) EXPECT_EQ(claim.shared, nullptr);
  EXPECT_TRUE(std::holds_alternative<MixturePreparationPlan>(elsewhere->mixtures[1]));

  // Only the flag differs from the first program, so the fresh plan under the same budget comes
  // from the flag alone.
  PreparedSources unreusable = *first;
  unreusable.reusable = false;
  earlier.prepared = &unreusable;
  EXPECT_EQ(plan(patch, &earlier).total, budget_->used());
}

TEST_F(AssetAdmission, AMomentNodeTurnsAnAbsentMixtureIntoAPlannedOrSharedOne) {
  Patch patch = patch_with_assets();
  auto first = admit(plan(patch));
  ASSERT_TRUE(first.has_value());
  const EarlierAssets earlier = earlier_of(patch, *first);

  // Bank 3 was read by a legacy node only: its wavetable is shared, its
  // mixture has to be prepared; bank 7 keeps sharing both.
  Patch with_moment = patch;
  // One moment reader is enough to require a mixture, even though node 2 still reads bank 3
  // through the legacy law.
  with_moment.nodes.push_back(wavetable_node(5, 3, PhaseSourceLaw::Moment20));
  BudgetedAssetPlan p = plan(with_moment, &earlier);
  EXPECT_NE(p.wavetables[0].shared, nullptr);
  ASSERT_TRUE(std::holds_alternative<MixturePreparationPlan>(p.mixtures[0]));
  EXPECT_TRUE(std::holds_alternative<SharedMixture>(p.mixtures[1]));
  // Both wavetables, the spectrum, the sample and bank 7's mixture are shared at no cost, which
  // leaves the new mixture as the whole bill.
  EXPECT_EQ(p.total, std::get<MixturePreparationPlan>(p.mixtures[0]).total);
  auto second = admit(std::move(p));
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_EQ(second->mixtures[0]->storage->wavetable_id, 3u);
}

TEST_F(AssetAdmission, HarmonicFailureOfTheSecondMixtureLeavesTheBudgetAsBefore) {
  Patch patch;
  patch.wavetables = {wavetable(1, 1), wavetable(2, 3)};
  patch.nodes = {wavetable_node(1, 1, PhaseSourceLaw::Moment20), wavetable_node(2, 2, PhaseSourceLaw::Moment20)};
  BudgetedAssetPlan p = plan(patch);
  ASSERT_TRUE(std::holds_alternative<MixturePreparationPlan>(p.mixtures[1]));
  // The second mixture's storage is built from frames with no harmonic
  // certificate.
  WavetableSpec poisoned = patch.wavetables[1];
  // The NaN goes in after planning, into a copy that only the plan's mixture step is pointed at.
  // Planning therefore sees finite samples, and the failure arises during admission. The copy
  // lives until the test ends, so the pointer stays valid.
  poisoned.frames[0][10] = std::numeric_limits<float>::quiet_NaN();
  std::get<MixturePreparationPlan>(p.mixtures[1]).storage.wavetable = &poisoned;
  auto refused = admit(std::move(p));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "invalid modular patch: wavetable mixture preparation: HarmonicPreparation");
  EXPECT_EQ(budget_->used(), kNothing);
}

TEST_F(AssetAdmission, ValidationFailuresKeepTheirTexts) {
  Patch patch;
  patch.wavetables = {wavetable(1, 1), wavetable(1, 2)};
  auto duplicate = plan_budgeted_assets(patch, nullptr, budget_);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().display(), "invalid modular patch: duplicate wavetable identity");
}

TEST(UnbudgetedSources, PrepareEveryBankAndTheMomentMixtureWithoutALease) {
  const Patch patch = patch_with_assets();
  // A null budget selects plain claims in place of a budgeted plan, so there is nothing to lease
  // and preparation takes nullopt. Sources made this way are marked not reusable.
  auto plan = plan_patch_assets(patch, nullptr, nullptr);
  ASSERT_TRUE(plan.has_value());
  ASSERT_TRUE(std::holds_alternative<AssetClaims>(plan->plan));
  auto sources = prepare_explicit_sources(std::move(*plan), std::nullopt);
  ASSERT_TRUE(sources.has_value()) << sources.error().display();
  ASSERT_EQ(sources->wavetables.size(), 2u);
  EXPECT_EQ(sources->mixtures[0], nullptr);
  ASSERT_NE(sources->mixtures[1], nullptr);
  EXPECT_FALSE(sources->mixtures[1]->lease.budget());
  EXPECT_EQ(sources->wavetables[0]->levels.size(), 7u);
  EXPECT_EQ(sources->samples.size(), 1u);
  EXPECT_FALSE(sources->reusable);
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

// One surplus byte is enough to stop the program: the lease has to match the plan exactly, not
// merely cover it. Planning and reserving sit inside the death statement, so they run in the child
// process and leave the parent's budget unchanged.
TEST(AssetAdmissionDeathTest, ALeaseOtherThanThePlanStops) {
  auto budget = dsp::create_synthesis_budget({std::uint64_t{1} << 32, 100000});
  Patch patch;
  patch.wavetables = {wavetable(1, 1)};
  EXPECT_DEATH(
      {
        auto plan = plan_budgeted_assets(patch, nullptr, budget);
        auto lease = dsp::try_reserve_synthesis_memory(budget, plan->total.bytes + 1, plan->total.allocations);
        (void)admit_explicit_sources(std::move(*plan), std::move(*lease));
      },
      "explicit source lease differs from the asset plan");
}

}  // namespace
}  // namespace velloran::synth
