/*
 * Checks which assets a compiled Program prepares, how their memory is charged to a synthesis
 * budget, and when a later compilation shares them. The fixture patch goes through compile_patch,
 * and the tests compare the budget's usage with live heap counts and with the Program's own
 * reservations. Passing an earlier Program lets the new one share its assets when the budget and
 * the contents match. Charges go back when the last holder drops them, and a refused compilation
 * must leave nothing charged or allocated. Heap counts need a warm-up compilation first and a
 * scope opened after the budget exists.
 */
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <vector>

#include "compile_fixture.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/compile/program_storage.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::cable;
using test::node_spec;
using test::output_only_patch;

constexpr dsp::StorageSize kNothing{0, 0};

// Fills n samples with a sine at the given harmonic plus a cosine at three times it. Harmonic 2
// gives components 2 and 6, so banks 7 and 3 differ in content, and the sum stays within 0.75.
std::vector<float> wave(std::size_t n, unsigned harmonic) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 6.283185307179586 * harmonic * static_cast<double>(i) / static_cast<double>(n);
    samples[i] = static_cast<float>(0.5 * std::sin(x) + 0.25 * std::cos(3 * x));
  }
  return samples;
}

// Wavetable 7 read by a moment-law oscillator (so it needs a mixture),
// wavetable 3 read only by a legacy one, a spectrum read by a spectral
// morph and a stereo sample read by a sample player, all into the output.
Patch asset_patch() {
  Patch p = output_only_patch();
  // Bank 7 is listed before bank 3, so the prepared order by id differs from the document's order.
  p.wavetables = {WavetableSpec{7, {wave(256, 1)}}, WavetableSpec{3, {wave(256, 2)}}};
  SpectrumSpec spectrum;
  spectrum.id = 4;
  spectrum.frames = {{{1.0f, 0.5f, 0.0f}, {2.0f, 0.25f, 0.5f}}};
  p.spectra = {spectrum};
  SampleSpec sample;
  sample.id = 9;
  sample.sample_rate = 48000;
  sample.root_frequency = 440.0f;
  sample.channels = 2;
  sample.pcm = {0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f, -0.4f};
  p.samples = {sample};
  NodeSpec moment = node_spec(2, NodeKind::wavetable(7));
  moment.phase_source_law = PhaseSourceLaw::Moment20;
  p.nodes.push_back(moment);
  p.nodes.push_back(node_spec(3, NodeKind::wavetable(3)));
  p.nodes.push_back(node_spec(4, NodeKind::sample_player(9)));
  p.nodes.push_back(node_spec(5, NodeKind::spectral_morph(2, 4, SpectralInterpolation::Polar)));
  p.cables = {cable(2, 0, 1, 0), cable(3, 0, 1, 1), cable(4, 0, 1, 0), cable(5, 0, 1, 1)};
  return p;
}

// Limits of 4 GiB and 100000 allocations. The operand is 64-bit because a shift by 32 would
// overflow int.
dsp::SynthesisBudgetHandle roomy_budget() { return dsp::create_synthesis_budget({std::uint64_t{1} << 32, 100000}); }

// A failed compilation is recorded with its error text and returned as null, so a caller must
// assert the result before using it. The earlier Program, if given, offers its prepared assets for
// sharing.
SharedProgram compiled(const Patch& patch, const dsp::SynthesisBudgetHandle& budget,
                       const Program* earlier = nullptr) {
  auto program = compile_patch(patch, nullptr, budget, earlier);
  if (!program) {
    ADD_FAILURE() << program.error().display();
    return nullptr;
  }
  return *program;
}

// Adds the two reservations a Program holds for itself, one for its record and one for its arrays.
// Assets carry their own reservations and are left out, so this is what a recompilation sharing
// every asset adds to the budget.
dsp::StorageSize program_share(const Program& program) {
  return {program.record_reservation.bytes() + program.reservation.bytes(),
          program.record_reservation.allocations() + program.reservation.allocations()};
}

// Turns on extra bits in the calling thread's SSE control register and puts the saved value back
// on destruction, so later tests compute with the usual arithmetic even after an early return.
class ScopedCsr {
 public:
  explicit ScopedCsr(unsigned set) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | set); }
  ~ScopedCsr() { _mm_setcsr(saved_); }

 private:
  unsigned saved_;
};

class CompileAssets : public ::testing::Test {
 protected:
  // Process-wide tables (transform plans, the record probe) are built on
  // first use; one compilation first keeps them out of what is measured.
  static void SetUpTestSuite() { (void)compile_patch(asset_patch(), nullptr, roomy_budget()); }
};

TEST_F(CompileAssets, EveryAssetIsPreparedInIdOrderWithAMixtureForTheMomentBank) {
  const auto budget = roomy_budget();
  const SharedProgram program = compiled(asset_patch(), budget);
  ASSERT_TRUE(program);
  const PreparedSources& assets = program->prepared_assets;
  ASSERT_EQ(assets.wavetables.size(), 2u);
  EXPECT_EQ(assets.wavetables[0]->id, 3u);
  EXPECT_EQ(assets.wavetables[1]->id, 7u);
  ASSERT_EQ(assets.mixtures.size(), 2u);
  // Mixtures run parallel to wavetables. Bank 3 is read only by the legacy oscillator, so its
  // entry is null and must be tested before use.
  EXPECT_EQ(assets.mixtures[0], nullptr);
  ASSERT_NE(assets.mixtures[1], nullptr);
  EXPECT_EQ(assets.mixtures[1]->storage->wavetable_id, 7u);
  ASSERT_EQ(assets.spectra.size(), 1u);
  EXPECT_EQ(assets.spectra[0]->id, 4u);
  ASSERT_EQ(assets.samples.size(), 1u);
  EXPECT_EQ(assets.samples[0].id, 9u);
  EXPECT_TRUE(assets.reusable);
  // Every asset is paid for by this budget.
  EXPECT_EQ(assets.wavetables[1]->reservation.budget(), budget);
  EXPECT_EQ(assets.mixtures[1]->lease.budget(), budget);
  EXPECT_EQ(assets.spectra[0]->reservation.budget(), budget);
  EXPECT_EQ(assets.samples[0].sample->reservation.budget(), budget);
  // Nodes name their bank by its dense position.
  EXPECT_EQ(program->nodes[1].laws.asset_index, 1u);
  // Node 3 is at nodes[2] and reads bank 3, whose smaller id puts it at 0; node 2 reads bank 7 at
  // 1.
  EXPECT_EQ(program->nodes[2].laws.asset_index, 0u);
  EXPECT_EQ(assets.wavetables.capacity(), 2u);
  EXPECT_EQ(assets.mixtures.capacity(), 2u);
  EXPECT_EQ(assets.spectra.capacity(), 1u);
  EXPECT_EQ(assets.samples.capacity(), 1u);
}

struct HeapCase {
  const char* name;
  void (*edit)(Patch&);
};

class CompiledHeap : public CompileAssets, public ::testing::WithParamInterface<HeapCase> {};

TEST_P(CompiledHeap, HoldsExactlyWhatTheBudgetWasCharged) {
  Patch patch = asset_patch();
  GetParam().edit(patch);
  (void)compile_patch(patch, nullptr, roomy_budget());
  const auto budget = roomy_budget();
  // Opened after the budget is created, so the budget's own storage is not counted, and after the
  // warm-up above, so first-use tables are not either.
  velloran::test::LiveAllocationScope live;
  SharedProgram program = compiled(patch, budget);
  ASSERT_TRUE(program);
  const dsp::StorageSize used = budget->used();
  // Every block the Program and its assets hold was charged, records too.
  EXPECT_EQ(live.allocations(), static_cast<std::int64_t>(used.allocations));
  EXPECT_EQ(live.bytes(), static_cast<std::int64_t>(used.bytes));
  // The Program's share is its layout; the rest belongs to the assets.
  EXPECT_EQ(program->reservation.size(), *measure_program_arrays(*program));
  // Strictly less, because each case keeps at least one asset with a charge of its own.
  EXPECT_LT(program_share(*program).bytes, used.bytes);
  program.reset();
  EXPECT_EQ(budget->used(), kNothing);
  EXPECT_EQ(live.allocations(), 0);
  EXPECT_EQ(live.bytes(), 0);
}

// Every kind of asset on its own, then all together.
void keep_only(Patch& p, NodeId node) {
  // The output node 1 always stays. Each cable runs from an asset node to the output, so filtering
  // by source leaves no dangling cable.
  std::erase_if(p.nodes, [&](const NodeSpec& n) { return n.id != 1 && n.id != node; });
  std::erase_if(p.cables, [&](const Cable& c) { return c.from.node != node; });
  if (node != 2 && node != 3) p.wavetables.clear();
  // Node 2 reads bank 7, at position 0 of the patch, so the other entry goes; node 3 is the
  // reverse.
  if (node == 2) p.wavetables.erase(p.wavetables.begin() + 1);
  if (node == 3) p.wavetables.erase(p.wavetables.begin());
  if (node != 4) p.samples.clear();
  if (node != 5) p.spectra.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Assets, CompiledHeap,
    ::testing::Values(HeapCase{"MomentWavetable", [](Patch& p) { keep_only(p, 2); }},
                      HeapCase{"LegacyWavetable", [](Patch& p) { keep_only(p, 3); }},
                      HeapCase{"Sample", [](Patch& p) { keep_only(p, 4); }},
                      HeapCase{"Spectrum", [](Patch& p) { keep_only(p, 5); }},
                      HeapCase{"Everything", [](Patch&) {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompileAssets, WithoutABudgetTheSameAssetsArePreparedAndNotOffered) {
  const SharedProgram program = compiled(asset_patch(), nullptr);
  ASSERT_TRUE(program);
  const PreparedSources& assets = program->prepared_assets;
  ASSERT_EQ(assets.wavetables.size(), 2u);
  EXPECT_EQ(assets.wavetables[1]->id, 7u);
  EXPECT_EQ(assets.mixtures[0], nullptr);
  EXPECT_NE(assets.mixtures[1], nullptr);
  EXPECT_EQ(assets.spectra.size(), 1u);
  EXPECT_EQ(assets.samples.size(), 1u);
  // With no budget to charge, the assets are marked as not reusable by a later compilation, and
  // the record reservation stays empty.
  EXPECT_FALSE(assets.reusable);
  EXPECT_EQ(program->record_reservation.size(), kNothing);
}

TEST_F(CompileAssets, RecompilingWithTheFirstProgramOfferedSharesEveryAsset) {
  const auto budget = roomy_budget();
  SharedProgram first = compiled(asset_patch(), budget);
  ASSERT_TRUE(first);
  const dsp::StorageSize after_first = budget->used();
  SharedProgram second = compiled(asset_patch(), budget, first.get());
  ASSERT_TRUE(second);
  // Only the second Program's own storage was charged.
  const dsp::StorageSize own = program_share(*second);
  // Had an asset been prepared again, its bytes and allocations would show here on top of the
  // second Program's share.
  EXPECT_EQ(budget->used(), (dsp::StorageSize{after_first.bytes + own.bytes, after_first.allocations + own.allocations}));
  const PreparedSources& a = first->prepared_assets;
  const PreparedSources& b = second->prepared_assets;
  // The entries are handles, so equality means the same objects and not merely equal contents.
  EXPECT_EQ(b.wavetables, a.wavetables);
  EXPECT_EQ(b.mixtures, a.mixtures);
  EXPECT_EQ(b.spectra, a.spectra);
  EXPECT_EQ(b.samples[0].sample, a.samples[0].sample);

  // The shared assets outlive the first Program and go with the second.
  const dsp::StorageSize first_own = program_share(*first);
  first.reset();
  EXPECT_EQ(budget->used(), (dsp::StorageSize{after_first.bytes + own.bytes - first_own.bytes,
                                              after_first.allocations + own.allocations - first_own.allocations}));
  second.reset();
  EXPECT_EQ(budget->used(), kNothing);
}

TEST_F(CompileAssets, AnotherBudgetOrAChangedBankPreparesAFreshAsset) {
  const auto budget = roomy_budget();
  const SharedProgram first = compiled(asset_patch(), budget);
  ASSERT_TRUE(first);
  const auto other = roomy_budget();
  // The contents are identical, but an asset charged to one budget cannot serve a Program charged
  // to another, so fresh ones are prepared.
  const SharedProgram elsewhere = compiled(asset_patch(), other, first.get());
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(elsewhere->prepared_assets.wavetables[0], first->prepared_assets.wavetables[0]);
  EXPECT_NE(elsewhere->prepared_assets.mixtures[1], first->prepared_assets.mixtures[1]);
  EXPECT_EQ(elsewhere->prepared_assets.wavetables[0]->reservation.budget(), other);

  // A negative zero differs bit for bit: bank 7 is fresh, bank 3 shared.
  Patch changed = asset_patch();
  // The patch lists bank 7 first, so document index 0 is prepared index 1 in the checks below.
  changed.wavetables[0].frames[0][0] = -0.0f;
  const SharedProgram third = compiled(changed, budget, first.get());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->prepared_assets.wavetables[0], first->prepared_assets.wavetables[0]);
  EXPECT_NE(third->prepared_assets.wavetables[1], first->prepared_assets.wavetables[1]);
  EXPECT_NE(third->prepared_assets.mixtures[1], first->prepared_assets.mixtures[1]);
  EXPECT_EQ(third->prepared_assets.spectra, first->prepared_assets.spectra);
}

TEST_F(CompileAssets, HeldTwiceTheAssetsReturnOnlyAtTheSecondDrop) {
  const auto budget = roomy_budget();
  SharedProgram first = compiled(asset_patch(), budget);
  ASSERT_TRUE(first);
  const dsp::StorageSize held = budget->used();
  SharedProgram again = first;
  first.reset();
  EXPECT_EQ(budget->used(), held);
  again.reset();
  EXPECT_EQ(budget->used(), kNothing);
}

struct BudgetFailureCase {
  const char* name;
  // The budget's limits from the layout's and the assets' sizes.
  dsp::ResourceLimits (*limit)(dsp::StorageSize whole);
  bool flush_to_zero;
  const char* display;
};

class CompileAssetFailure : public CompileAssets, public ::testing::WithParamInterface<BudgetFailureCase> {};

TEST_P(CompileAssetFailure, LeavesTheBudgetAsItWas) {
  // What a successful compilation charges in all.
  dsp::StorageSize whole;
  {
    const auto probe = roomy_budget();
    const SharedProgram program = compiled(asset_patch(), probe);
    ASSERT_TRUE(program);
    whole = probe->used();
  }
  const auto budget = dsp::create_synthesis_budget(GetParam().limit(whole));
  velloran::test::LiveAllocationScope live;
  {
    // Optional, so that the register changes only for cases that ask for it. Leaving the block
    // restores it and destroys the result, error included, before the heap is compared with its
    // starting state.
    std::optional<ScopedCsr> ftz;
    if (GetParam().flush_to_zero) ftz.emplace(0x8000u);
    const auto program = compile_patch(asset_patch(), nullptr, budget);
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error().display(), GetParam().display);
  }
  EXPECT_EQ(budget->used(), kNothing);
  EXPECT_EQ(live.allocations(), 0);
  EXPECT_EQ(live.bytes(), 0);
}

// The limits come from a measured successful run, so one byte or one allocation less is the
// nearest failing budget.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompileAssetFailure,
    ::testing::Values(
        BudgetFailureCase{"OneByteShort", [](dsp::StorageSize w) { return dsp::ResourceLimits{w.bytes - 1, w.allocations}; },
                          false, "synthesis memory budget exceeded"},
        BudgetFailureCase{"OneAllocationShort",
                          [](dsp::StorageSize w) { return dsp::ResourceLimits{w.bytes, w.allocations - 1}; }, false,
                          "synthesis memory budget exceeded"},
        // Reserved, then refused while the mixture is prepared.
        BudgetFailureCase{"FlushToZeroRefusesTheMixture", [](dsp::StorageSize w) { return dsp::ResourceLimits{w.bytes, w.allocations}; }, true,
                          "invalid modular patch: wavetable mixture preparation: UnsupportedArithmetic"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
