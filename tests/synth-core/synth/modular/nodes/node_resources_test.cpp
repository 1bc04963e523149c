/*
 * Checks how the tables shared by a patch's voices are planned, paid for and built: grain windows,
 * reconstruction and moment tables, and wavetable mixture slots. plan_node_resources turns nodes
 * and their controls into a layout of bytes and allocations, a reservation of that size may be
 * taken from a budget, and build_node_resources spends it, after which prepare_node_resources
 * hands a voice shared handles. A budgeted build must use up its reservation exactly, so the tests
 * compare layouts to the byte. The reservation is tied to a backing that the built tables hold,
 * and it returns to the budget when the last holder lets go.
 */
#include "synth-core/synth/modular/nodes/node_resources.hpp"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <vector>

#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/phase_reconstruction/integration/moment_kernel_tables.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// Controls are listed in catalogue order, so an index into this list is the parameter index used
// by the edits below.
std::vector<float> defaults_of(const NodeKind& kind) {
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(kind)) controls.push_back(d.default_value);
  return controls;
}

// A program of compiled nodes with their effective controls.
struct ProgramFixture {
  // nodes and controls run in parallel: entry i of one belongs to entry i of the other, and add
  // keeps them in step.
  std::vector<CompiledNode> nodes;
  std::vector<std::vector<float>> controls;
  std::vector<WavetableGeometryPlan> wavetables;
  std::vector<MappingValue> macros;
  std::uint32_t oversampling = 1;

  // The identity is the node's index. Edits replace catalogue defaults by parameter index, which
  // must exist for the kind. The law picks the phase source: the tests use 1 for reconstruction
  // and 2 for the moment form.
  void add(NodeKind kind, std::vector<std::pair<std::size_t, float>> edits = {}, std::uint8_t law = 0) {
    CompiledNode node;
    node.identity = static_cast<std::uint32_t>(nodes.size());
    node.kind = kind;
    node.phase_source_law = law;
    std::vector<float> c = defaults_of(kind);
    for (auto [i, v] : edits) c[i] = v;
    nodes.push_back(node);
    controls.push_back(std::move(c));
  }

  // A granular node whose window a resource table serves: no spreads, a
  // sparse density and the given grain size (ms) and width.
  void add_granular(float size_ms, float width = 0.5f, std::uint8_t grains = 16) {
    // Control 8 is the density, 9 the grain size and 19 the window width.
    add(NodeKind::granular(1, grains), {{8, 2.0f}, {9, size_ms}, {19, width}});
  }

  NodeResourceProgram view() const { return {nodes, controls, wavetables, macros, false, oversampling}; }
};

// Each plan that succeeds charges for this record, as one allocation, before any table is added.
constexpr std::uint64_t kHeader = sizeof(BuiltNodeResources);

TEST(NodeResources, APlainPatchNeedsOnlyTheHeader) {
  ProgramFixture p;
  p.add(NodeKind::oscillator(Waveform::Saw));
  p.add(NodeKind::unit(NodeKindCode::Output));
  const auto plan = plan_node_resources(p.view(), 48000.0f);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->layout, (dsp::StorageSize{kHeader, 1}));
  EXPECT_FALSE(plan->reconstructed);
  EXPECT_EQ(plan->internal_rate, 48000.0);
}

TEST(NodeResources, ReconstructedSourcesAddTheirTablesAndRateFollowsQuality) {
  ProgramFixture p;
  p.oversampling = 4;
  p.add(NodeKind::unit(NodeKindCode::FmOperator), {}, 1);
  // A NaN sample rate falls back to 48000, and the oversampling of 4 then makes the internal rate
  // 192000.
  const auto plan = plan_node_resources(p.view(), NAN);
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE(plan->reconstructed);
  EXPECT_FALSE(plan->moment);
  EXPECT_EQ(plan->internal_rate, 192000.0);
  // Three allocations: the header, the phase source tables and the prefilter tables.
  EXPECT_EQ(plan->layout, (dsp::StorageSize{kHeader + sizeof(PhaseSourceTables) + sizeof(PrefilterTables), 3}));
  // Without a reservation the build is unbudgeted and has no layout to spend down.
  const BuiltNodeResources built = build_node_resources(*plan, p.nodes, {1, 0, 1}, std::nullopt);
  EXPECT_NE(built.reconstruction, nullptr);
  EXPECT_NE(built.moment.prefilter, nullptr);
  EXPECT_EQ(built.moment.kernels, nullptr);
}

// A Moment20 node adds the moment bank's kernel tables after the prefilter;
// a budgeted build carves them out of the backing, which they then hold.
TEST(NodeResources, AMomentNodeBuildsItsKernelTablesInsideTheBacking) {
  ProgramFixture p;
  p.add(NodeKind::wavetable(3), {}, 2);
  const auto plan = plan_node_resources(p.view(), 48000.0f);
  ASSERT_TRUE(plan.has_value());
  EXPECT_TRUE(plan->reconstructed);
  EXPECT_TRUE(plan->moment);
  // The record is charged by its measured size, which is at least that of the struct because the
  // record also holds the tables' data.
  EXPECT_EQ(plan->tables.moment_bank, moment_kernel_record_bytes());
  EXPECT_GE(plan->tables.moment_bank, sizeof(MomentKernelTables));
  EXPECT_EQ(plan->layout, (dsp::StorageSize{kHeader + sizeof(PhaseSourceTables) + sizeof(PrefilterTables) +
                                                moment_kernel_record_bytes(),
                                            4}));

  // The budget has two limits, here 2^30 bytes and 1000 allocations, both far above what the plan
  // needs, so it is the exact accounting that is tested and not a refusal.
  const auto budget = dsp::create_synthesis_budget({1u << 30, 1000});
  std::shared_ptr<const MomentKernelTables> kept;
  {
    auto reservation = dsp::try_reserve_synthesis_memory(budget, plan->layout.bytes, plan->layout.allocations);
    ASSERT_TRUE(reservation.has_value());
    const BuiltNodeResources built = build_node_resources(*plan, p.nodes, {1, 0, 1}, std::move(*reservation));
    ASSERT_NE(built.backing, nullptr);
    // Each table takes its share out of the backing. A remainder other than zero would mean that
    // plan and build disagree on a size or a count.
    EXPECT_EQ(built.backing->remaining, (dsp::StorageSize{0, 0}));
    ASSERT_NE(built.moment.kernels, nullptr);
    EXPECT_NE(built.moment.prefilter, nullptr);
    EXPECT_EQ(built.moment.kernels->projection.state, kTableBuilt);
    EXPECT_TRUE(built.moment.kernels->gauss_rows.rule.has_value());
    const PreparedNodeResources voice = prepare_node_resources(built, {1, 0, 1});
    EXPECT_EQ(voice.moment.kernels, built.moment.kernels);
    EXPECT_EQ(voice.moment.prefilter, built.moment.prefilter);
    // This handle outlives both the build and the voice, which end with the block.
    kept = voice.moment.kernels;
  }
  // One surviving table keeps the whole reservation charged, not just its own part, because it
  // holds the backing that the reservation lives in.
  EXPECT_EQ(budget->used(), plan->layout);
  kept.reset();
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));
}

TEST(NodeResources, KernelTablesPlannedAtAnotherSizeStopABudgetedBuild) {
  ProgramFixture p;
  p.add(NodeKind::wavetable(3), {}, 2);
  SharedTableSizes sizes;
  // A size of 64 is far below what the kernel record takes, so the plan reserves too little and
  // the build stops when it tries to split off the real size.
  sizes.moment_bank = 64;
  const auto plan = plan_node_resources(p.view(), 48000.0f, sizes);
  ASSERT_TRUE(plan.has_value());
  const auto budget = dsp::create_synthesis_budget({1u << 30, 1000});
  // The reservation is taken inside the statement so that it happens in the child process and the
  // parent's budget stays uncharged.
  EXPECT_DEATH(
      {
        auto reservation =
            dsp::try_reserve_synthesis_memory(budget, plan->layout.bytes, plan->layout.allocations);
        build_node_resources(*plan, p.nodes, {1, 0, 1}, std::move(*reservation));
      },
      "checked moment kernel tables split");
}

// What the plan charges for the kernel tables is what their record keeps:
// one block of exactly that size, on their own handle as in the backing.
TEST(NodeResources, TheKernelTablesKeepTheOneBlockTheyAreCharged) {
  {
    const auto once = build_moment_kernel_record({}, moment_kernel_record_bytes());  // sizes are measured once
  }
  // The scope counts what is still allocated, so scratch memory freed within the build does not
  // show. The warm-up call above has to come first to keep the one-time measuring out of the
  // count.
  velloran::test::LiveAllocationScope scope;
  const auto kernels = build_moment_kernel_record({}, moment_kernel_record_bytes());
  ASSERT_NE(kernels, nullptr);
  EXPECT_EQ(scope.allocations(), 1);
  EXPECT_EQ(scope.bytes(), static_cast<std::int64_t>(moment_kernel_record_bytes()));
}

// Windows are matched by their spec. The first and third nodes agree in length and width and share
// one table, while a width of 0.25 makes a table of its own. Plan slots follow node indices, so
// the Output node has a slot too, marked None.
TEST(NodeResources, IdenticalWindowsShareOne) {
  ProgramFixture p;
  p.add_granular(100.0f);
  p.add(NodeKind::unit(NodeKindCode::Output));
  p.add_granular(100.0f);
  p.add_granular(100.0f, 0.25f);
  const auto plan = plan_node_resources(p.view(), 48000.0f);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->windows.size(), 4u);
  EXPECT_EQ(plan->windows[0].kind, GrainWindowPlanKind::Own);
  // 100 ms at 48000 Hz is 4800 samples.
  EXPECT_EQ(plan->windows[0].spec.length, 4800u);
  EXPECT_EQ(plan->windows[1].kind, GrainWindowPlanKind::None);
  EXPECT_EQ(plan->windows[2].kind, GrainWindowPlanKind::Reference);
  EXPECT_EQ(plan->windows[2].reference, 0u);
  EXPECT_EQ(plan->windows[3].kind, GrainWindowPlanKind::Own);
  // A window is 4800 doubles, or 38400 bytes, plus its owner record, which makes two allocations.
  // Two distinct windows and the header give 5.
  const std::uint64_t window = 8 * 4800 + grain_window_owner_bytes();
  EXPECT_EQ(plan->layout, (dsp::StorageSize{kHeader + 2 * window, 1 + 4}));

  const BuiltNodeResources built = build_node_resources(*plan, p.nodes, {4, 0, 4}, std::nullopt);
  // A reference becomes the same pointer, not an equal copy of the table.
  EXPECT_EQ(built.windows[0].window, built.windows[2].window);
  EXPECT_NE(built.windows[0].window, built.windows[3].window);
  EXPECT_EQ(built.windows[1].window, nullptr);
  // Shared is the form of an unbudgeted build; with a reservation the windows are Owned.
  EXPECT_EQ(built.windows[0].form, PreparedWindowSelector::Shared);
  const PreparedGrainWindow& w = *built.windows[3].window;
  ASSERT_EQ(w.table.size(), 4800u);
  EXPECT_EQ(w.table[0], 0.0);
  EXPECT_EQ(w.table[1200], grain_window_value(w.spec, 1200));
  EXPECT_EQ(w.spec.width_f32, 0.25f);
}

// The windows of a program draw on one allowance of samples in node order. 48000 + 17536 = 65536
// uses it up, so the third node gets no table. The widths differ so that no node can simply refer
// to an earlier window.
TEST(NodeResources, TheWindowBudgetShortensLaterWindowsThenRunsOut) {
  ProgramFixture p;
  p.add_granular(1000.0f, 0.5f);   // 48000 samples
  p.add_granular(1000.0f, 0.75f);  // cut to the 17536 that remain
  p.add_granular(1000.0f, 1.0f);   // none left
  const auto plan = plan_node_resources(p.view(), 48000.0f);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->windows[0].table_length, 48000u);
  EXPECT_EQ(plan->windows[1].kind, GrainWindowPlanKind::Own);
  EXPECT_EQ(plan->windows[1].table_length, 17536u);
  // The cut window keeps its requested length.
  EXPECT_EQ(plan->windows[1].spec.length, 48000u);
  EXPECT_EQ(plan->windows[2].kind, GrainWindowPlanKind::None);
  EXPECT_EQ(plan->window_samples, kGrainWindowBudget);

  const auto budget = dsp::create_synthesis_budget({1u << 30, 1000});
  auto reservation = dsp::try_reserve_synthesis_memory(budget, plan->layout.bytes, plan->layout.allocations);
  ASSERT_TRUE(reservation.has_value());
  const BuiltNodeResources built = build_node_resources(*plan, p.nodes, {3, 0, 3}, std::move(*reservation));
  ASSERT_NE(built.backing, nullptr);
  EXPECT_EQ(built.backing->remaining, (dsp::StorageSize{0, 0}));
  EXPECT_EQ(built.windows[1].form, PreparedWindowSelector::Owned);
  const PreparedGrainWindow& cut = *built.windows[1].window;
  EXPECT_EQ(cut.table.size(), 17536u);
  // A budgeted window holds the backing, which keeps the reservation alive for as long as the
  // window is in use.
  EXPECT_EQ(cut.backing, built.backing);
  EXPECT_EQ(budget->used(), plan->layout);

  // A voice's view shares the windows; the budget is repaid when the last
  // holder goes.
  {
    const PreparedNodeResources voice = prepare_node_resources(built, {3, 0, 3});
    EXPECT_EQ(voice.windows[1].window, built.windows[1].window);
    EXPECT_EQ(voice.backing, built.backing);
  }
}

TEST(NodeResources, ABudgetedBuildReturnsItsReservationWithTheLastHolder) {
  ProgramFixture p;
  p.add_granular(50.0f);
  const auto plan = plan_node_resources(p.view(), 48000.0f);
  ASSERT_TRUE(plan.has_value());
  const auto budget = dsp::create_synthesis_budget({1u << 30, 1000});
  // Declared outside the block so that the window survives the build it came from.
  std::shared_ptr<const PreparedGrainWindow> kept;
  {
    auto reservation = dsp::try_reserve_synthesis_memory(budget, plan->layout.bytes, plan->layout.allocations);
    ASSERT_TRUE(reservation.has_value());
    BuiltNodeResources built = build_node_resources(*plan, p.nodes, {1, 0, 1}, std::move(*reservation));
    kept = built.windows[0].window;
  }
  // The window still holds the backing.
  EXPECT_EQ(budget->used(), plan->layout);
  // Dropping the last window releases the backing, and with it the bytes and the allocations are
  // both returned.
  kept.reset();
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));
}

// A nonzero control 18 picks the triangle and a nonzero control 15 spreads the durations. The
// third node has 4 grains of 1 ms, 48 samples each, and needs no table either. The slots stay None
// and nothing is charged beyond the header.
TEST(NodeResources, NodesWhoseWindowsVaryGetNone) {
  ProgramFixture p;
  p.add(NodeKind::granular(1, 16), {{8, 2.0f}, {18, 1.0f}});   // triangle
  p.add(NodeKind::granular(1, 16), {{8, 2.0f}, {15, 0.2f}});   // duration spread
  p.add(NodeKind::granular(1, 4), {{8, 1000.0f}, {9, 1.0f}});  // the memo keeps up
  const auto plan = plan_node_resources(p.view(), 48000.0f);
  ASSERT_TRUE(plan.has_value());
  for (const GrainWindowPlanSlot& s : plan->windows) EXPECT_EQ(s.kind, GrainWindowPlanKind::None);
  EXPECT_EQ(plan->layout, (dsp::StorageSize{kHeader, 1}));
}

// 129 nodes are refused, and so are 17 wavetable plans. The second case uses a fresh program, so
// the node count cannot be what refuses it.
TEST(NodeResources, LimitsRefuseThePlan) {
  ProgramFixture p;
  for (int i = 0; i < 129; ++i) p.add(NodeKind::unit(NodeKindCode::Constant));
  const auto many = plan_node_resources(p.view(), 48000.0f);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error(), NodeResourcePlanError::Limits);
  ProgramFixture q;
  q.wavetables.assign(17, WavetableGeometryPlan{true, 8, 0, {}});
  EXPECT_EQ(plan_node_resources(q.view(), 48000.0f).error(), NodeResourcePlanError::Limits);
}

TEST(NodeResources, OverflowingGeometriesRefuseThePlan) {
  ProgramFixture p;
  // This is 2^64 - 9. Adding the second geometry's 1024 bytes would wrap around to 1015, a small
  // and plausible total, so the sum has to be checked and the plan refused.
  const std::uint64_t huge = ~std::uint64_t{0} - 8;
  p.wavetables = {{true, huge, 0, RateBindingGeometry{nullptr, 0.0, 1, huge}},
                  {true, 1024, 0, RateBindingGeometry{nullptr, 0.0, 1, 1024}}};
  const auto plan = plan_node_resources(p.view(), 48000.0f);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(), NodeResourcePlanError::LayoutOverflow);
}

// Macros land in fixed slots by position, and a slot that the program does not fill reads 0.
TEST(NodeResources, MacrosAreStoredInTheirSlots) {
  ProgramFixture p;
  p.macros = {MappingValue::binary32(0.25f), MappingValue::binary32(-1.0f)};
  const auto plan = plan_node_resources(p.view(), 48000.0f);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->macros.narrow[0], 0.25f);
  EXPECT_EQ(plan->macros.narrow[1], -1.0f);
  EXPECT_EQ(plan->macros.narrow[2], 0.0f);
}

// The list has an entry per node, empty for kinds other than the comb. Both capacities are the
// rate divided by the kind's 20, plus 4: 48000 / 20 + 4 = 2404 and 1536000 / 20 + 4 = 76804.
TEST(NodeResources, CombLayoutsFollowTheInternalRate) {
  ProgramFixture p;
  p.add(NodeKind::unit(NodeKindCode::Output));
  p.add(NodeKind::comb_resonator(20, CombMode::Feedback));
  const auto layouts = plan_comb_layouts(p.nodes, 48000.0f);
  EXPECT_FALSE(layouts[0].has_value());
  ASSERT_TRUE(layouts[1].has_value());
  EXPECT_EQ(layouts[1]->capacity, 2404u);
  EXPECT_EQ(plan_comb_layouts(p.nodes, 1536000.0f)[1]->capacity, 76804u);
}

TEST(NodeResources, SplitsCarveWhatRemains) {
  // A handle without a backing yields another one without a backing, which is how unbudgeted
  // builds pass through the same code.
  const ResourceHandle none = split_consumed_layout({}, 100, 2);
  EXPECT_EQ(none.backing, nullptr);
  const auto budget = dsp::create_synthesis_budget({1000, 10});
  auto backing = std::make_shared<SharedBacking>();
  backing->reservation = std::move(dsp::try_reserve_synthesis_memory(budget, 100, 3).value());
  backing->remaining = {100, 3};
  // Taking 60 bytes and 2 allocations from 100 and 3 leaves 40 and 1 in the shared backing.
  const ResourceHandle part = split_consumed_layout({backing, {100, 3}}, 60, 2);
  EXPECT_EQ(part.size, (dsp::StorageSize{60, 2}));
  EXPECT_EQ(backing->remaining, (dsp::StorageSize{40, 1}));
  // The handle still claims 100 bytes, but the backing has 40 left and that is what decides. 41 is
  // one byte too many even though the single allocation would fit.
  EXPECT_DEATH(split_consumed_layout({backing, {100, 3}}, 41, 1), "consumed resource layout split");
}

// The window is 10 samples long and the table 12. Sample 9 is the window's own closing zero, and
// entries 10 and 11 lie past its end and are filled with zeros.
TEST(NodeResources, WindowTablesFollowTheLawAndEndInZeros) {
  const GrainWindowSpec spec = make_grain_window_spec(10, 0.5f, 0.3f, 2);
  const std::vector<double> table = fill_grain_window_table(12, spec);
  ASSERT_EQ(table.size(), 12u);
  EXPECT_EQ(table[0], 0.0);
  EXPECT_EQ(table[3], grain_window_value(spec, 3));
  for (std::size_t i = 9; i < 12; ++i) EXPECT_EQ(table[i], 0.0);
}

}  // namespace
}  // namespace velloran::synth

namespace velloran::synth {
namespace {

// A template mixture whose levels keep 1023 and 511 harmonics.
SharedMixture template_mixture() {
  // Levels and bounds are parallel arrays, so both are sized from the same list of harmonic
  // counts. One record and a small bound per level are enough for the rate binding to accept the
  // mixture.
  auto m = std::make_shared<PreparedWavetableMixture>();
  const std::vector<std::uint64_t> counts = {1023, 511};
  m->taylor.levels = dsp::ExactArray<TaylorLevel>(counts.size());
  m->cross_level_bounds = dsp::ExactArray<double>(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    m->taylor.levels[i].harmonic_count = counts[i];
    m->taylor.levels[i].records = dsp::ExactArray<TaylorRecord>(1);
    m->cross_level_bounds[i] = 0.01;
  }
  return m;
}

WavetableGeometryPlan planned_geometry(double rate) {
  auto geometry = bind_mixture_rate(template_mixture(), rate);
  EXPECT_TRUE(geometry.has_value());
  // The byte count is read before the geometry is moved from. Braced initialisers are evaluated
  // left to right, which makes this order dependable.
  return {true, geometry->band_bytes, 0, std::move(*geometry)};
}

TEST(NodeResources, WavetableGeometriesAreLaidOut) {
  ProgramFixture p;
  // Planned with a geometry, planned without one (failed), not planned.
  p.wavetables = {planned_geometry(48000.0 * 32), {true, 0, 3, std::nullopt}, {false, 0, 0, std::nullopt}};
  const auto plan = plan_node_resources(p.view(), 48000.0f);
  ASSERT_TRUE(plan.has_value());
  const std::uint64_t owner = mixture_owner_record_bytes();
  const std::uint64_t bands = p.wavetables[0].bytes;
  ASSERT_GT(bands, 0u);
  EXPECT_EQ(plan->layout, (dsp::StorageSize{kHeader + bands + owner, 1 + 2}));
}

// Slots keep the order and number of the plans, so a bank's index stays valid whether its mixture
// was built, failed or was not wanted.
TEST(MixtureSlots, APlannedGeometryGetsItsLevelBandsAFailedOneKeepsItsCodeAnUnplannedOneIsAbsent) {
  const std::vector<WavetableGeometryPlan> plans = {planned_geometry(48000.0), {true, 0, 4, std::nullopt},
                                                    {false, 0, 0, std::nullopt}};
  const auto slots = prepare_wavetable_mixture_slots(plans.size(), plans, ResourceHandle{});
  ASSERT_EQ(slots.size(), 3u);
  ASSERT_EQ(slots[0].form, MixtureSlotForm::Shared);  // unbudgeted
  const WavetableMixturePlan& plan = slots[0].mixture->plan;
  ASSERT_EQ(plan.bands.size(), 2u);
  EXPECT_EQ(plan.bands[0].harmonic_count, 1023u);
  // A band ends where its level's top harmonic reaches 0.45 of the rate: 0.45 * 48000 / 1023 =
  // 21.114 Hz for 1023 harmonics. The first band starts an octave below that, at 10.557 Hz, and
  // the second begins where the first ends.
  EXPECT_EQ(plan.bands[0].start, 10.557184750733138);
  EXPECT_EQ(plan.bands[1].start, 21.114369501466275);
  EXPECT_EQ(plan.bands[0].width, 0.45 * 48000.0 / 1023.0 - 10.557184750733138);
  EXPECT_EQ(plan.mixture, plans[0].geometry->mixture);
  EXPECT_EQ(slots[1].form, MixtureSlotForm::Failed);
  EXPECT_EQ(slots[1].failure, 4u);
  EXPECT_EQ(slots[1].mixture, nullptr);
  EXPECT_EQ(slots[2].form, MixtureSlotForm::Absent);
  EXPECT_EQ(slots[2].mixture, nullptr);
}

TEST(MixtureSlots, ASlotHoldsExactlyItsLaidOutOwnerRecordAndBandTable) {
  const std::vector<WavetableGeometryPlan> plans = {planned_geometry(48000.0)};
  // Opened after the plans are made, so that the shared mixture they refer to is not counted.
  velloran::test::LiveAllocationScope live;
  auto slots = prepare_wavetable_mixture_slots(1, plans, ResourceHandle{});
  // The slot list itself, then the owner record and the band table.
  EXPECT_EQ(live.allocations(), 3);
  EXPECT_EQ(live.bytes(), static_cast<std::int64_t>(sizeof(WavetableMixtureSlot) + mixture_owner_record_bytes() +
                                                    plans[0].bytes));
  slots.clear();
  // clear destroys the slots but keeps the vector's buffer; the buffer has to go as well for the
  // live count to reach 0.
  slots.shrink_to_fit();
  EXPECT_EQ(live.allocations(), 0);
}

// The plan is bound before flush-to-zero is switched on, because binding refuses that mode too and
// no geometry would be left to prepare.
TEST(MixtureSlots, ARefusedPreparationFailsTheSlotWithItsCode) {
  const std::vector<WavetableGeometryPlan> plans = {planned_geometry(48000.0)};
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8000u);  // flush-to-zero
  const auto slots = prepare_wavetable_mixture_slots(1, plans, ResourceHandle{});
  // The control word is restored before the assertions, so a failing ASSERT cannot return early
  // and leave later tests on this thread in flush-to-zero.
  _mm_setcsr(saved);
  ASSERT_EQ(slots[0].form, MixtureSlotForm::Failed);
  EXPECT_EQ(slots[0].failure, static_cast<std::uint8_t>(MixturePreparationFailure::UnsupportedArithmetic));
}

// The middle number of the counts is the number of mixture slots, here 2, and must match the
// wavetable plans. With a reservation the built slot is Owned and holds the same backing as the
// build.
TEST(MixtureSlots, ABudgetedBuildOwnsItsSlotsAndEveryVoiceSharesThem) {
  ProgramFixture p;
  p.add(NodeKind::wavetable(0), {}, 2);
  p.wavetables = {planned_geometry(48000.0 * 32), {false, 0, 0, std::nullopt}};
  const auto plan = plan_node_resources(p.view(), 48000.0f);
  ASSERT_TRUE(plan.has_value());
  const auto budget = dsp::create_synthesis_budget({1u << 30, 1000});
  {
    auto reservation = dsp::try_reserve_synthesis_memory(budget, plan->layout.bytes, plan->layout.allocations);
    ASSERT_TRUE(reservation.has_value());
    // The build consumes the reservation exactly or stops the program.
    const BuiltNodeResources built = build_node_resources(*plan, p.nodes, {1, 2, 1}, std::move(*reservation));
    ASSERT_EQ(built.mixtures.size(), 2u);
    EXPECT_EQ(built.mixtures[0].form, MixtureSlotForm::Owned);
    EXPECT_EQ(built.mixtures[0].mixture->backing, built.backing);
    EXPECT_EQ(built.mixtures[1].form, MixtureSlotForm::Absent);
    const PreparedNodeResources voice = prepare_node_resources(built, {1, 2, 1});
    EXPECT_EQ(voice.mixtures[0].mixture, built.mixtures[0].mixture);
    // Two holders, the build and the voice: preparing a voice adds a reference and copies no
    // bands.
    EXPECT_EQ(built.mixtures[0].mixture.use_count(), 2);
    EXPECT_EQ(budget->used(), plan->layout);
  }
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));
}

// 44100 Hz oversampled by 2 is 88200 Hz internally, and the binding uses 32 times that, 2822400
// Hz. The null mixture still takes an entry, so plans and banks share their indices.
TEST(MixtureSlots, BanksWithAMixtureAreBoundAt32TimesTheInternalRate) {
  const std::vector<SharedMixture> mixtures = {template_mixture(), nullptr};
  const double internal = node_resource_internal_rate(44100.0f, 2);
  EXPECT_EQ(internal, 88200.0);
  const auto plans = plan_wavetable_geometries(mixtures, internal);
  ASSERT_EQ(plans.size(), 2u);
  ASSERT_TRUE(plans[0].planned);
  ASSERT_TRUE(plans[0].geometry.has_value());
  EXPECT_EQ(plans[0].geometry->rate, 32.0 * 88200.0);
  EXPECT_EQ(plans[0].geometry->mixture, mixtures[0]);
  EXPECT_EQ(plans[0].bytes, plans[0].geometry->band_bytes);
  EXPECT_GT(plans[0].bytes, 0u);
  // A bank no moment-law node reads has no mixture and no slot.
  EXPECT_FALSE(plans[1].planned);

  // A binding the arithmetic refuses keeps its code for the slot.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8000u);  // flush-to-zero
  // The same mixtures were bound a moment ago, so the arithmetic mode is the one thing that can
  // account for the refusal.
  const auto refused = plan_wavetable_geometries(mixtures, internal);
  _mm_setcsr(saved);
  ASSERT_TRUE(refused[0].planned);
  EXPECT_FALSE(refused[0].geometry.has_value());
  EXPECT_EQ(refused[0].failure, static_cast<std::uint8_t>(MixturePreparationFailure::UnsupportedArithmetic));
  // The code survives the step from plan to slot: a refused bank turns into a Failed slot,
  // distinct from the Absent slot of a bank that had no mixture at all.
  const auto slots = prepare_wavetable_mixture_slots(refused.size(), refused, ResourceHandle{});
  EXPECT_EQ(slots[0].form, MixtureSlotForm::Failed);
  EXPECT_EQ(slots[1].form, MixtureSlotForm::Absent);
}


}  // namespace
}  // namespace velloran::synth
