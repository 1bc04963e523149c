/*
 * Compares what the layout charges for a compiled patch with what the last compile stage really
 * allocates, byte for byte and call for call. One patch with nodes, cables, modulation and macros
 * feeds most tests, either through compile_patch or through a helper that runs the stages one by
 * one and stops before storage is reserved. Around that core the tests check exact list lengths,
 * equal documents after repeated compiles, and budgets that are unchanged after a refusal or after
 * the last holder is gone. Others cover macro order, timing plans, text storage and the checks
 * that end the process.
 */
#include "synth-core/synth/modular/compile/program_storage.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "compile_fixture.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/compile/modulation_binding.hpp"
#include "synth-core/synth/modular/compile/patch_plan.hpp"
#include "synth-core/synth/modular/compile/schema_gates.hpp"
#include "synth-core/synth/modular/storage/program_storage_tally.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

using test::cable;
using test::node_spec;
using test::output_only_patch;
using test::route;

// Oscillator 2 and a modulated filter 3 into a mixer 4, with a macro, a
// long name (past the string's own buffer), a modulating LFO 5,
// and a signed zero among the stored values.
Patch rich_patch() {
  Patch p = output_only_patch();
  p.name = "A patch name longer than any inline text buffer";
  p.nodes.push_back(node_spec(2, NodeKind::oscillator(Waveform::Saw)));
  NodeSpec filter = node_spec(3, NodeKind::filter(FilterMode::Lowpass));
  // Negative zero equals zero under float comparison, so it is the sort of value a copy could lose
  // without an ordinary comparison noticing.
  write_parameter_value(filter.parameters, FixedParameter::Resonance, MappingValue::binary32(-0.0f));
  write_parameter_value(filter.parameters, FixedParameter::Cutoff, MappingValue::binary32(800.0f));
  p.nodes.push_back(filter);
  p.nodes.push_back(node_spec(4, NodeKind::unit(NodeKindCode::Mixer)));
  NodeSpec lfo = node_spec(5, NodeKind::lfo(LfoShape::Sine));
  write_parameter_value(lfo.parameters, FixedParameter::Rate, MappingValue::binary32(2.5f));
  p.nodes.push_back(lfo);
  // The mixer drives both inputs of the output node. The cables run 2, 3, 4, 1 without a loop,
  // which the check on unit delays relies on.
  p.cables = {cable(2, 0, 3, 0), cable(3, 0, 4, 0), cable(4, 0, 1, 0), cable(4, 0, 1, 1)};
  p.modulations = {route(5, 0, 3, FixedParameter::Cutoff, 100.0f)};
  // Identity 7 is listed before identity 1, so a compiler that kept the saved order would fail the
  // macro order test.
  p.macros = {MacroSpec{7, "Brightness macro with a long name", MappingValue::binary32(0.25f),
                        {MacroRoute{{3, FixedParameter::Cutoff}, MappingValue::binary32(400.0f)},
                         MacroRoute{{2, FixedParameter::Level}, MappingValue::binary32(-0.5f)}}},
              MacroSpec{1, "m", MappingValue::binary32(1.0f), {}}};
  return p;
}

// Reports a refusal with ADD_FAILURE because the ASSERT macros return without a value and cannot
// be used in a function that returns one. Callers must test for null before using the result.
SharedProgram compiled(const Patch& patch, const dsp::SynthesisBudgetHandle& budget = nullptr) {
  auto program = compile_patch(patch, nullptr, budget);
  if (!program) {
    ADD_FAILURE() << program.error().display();
    return nullptr;
  }
  return *program;
}

// The layout the compiler hands to its last stage.
ProgramLayout layout_of(const Patch& patch) {
  TuningTable tuning = *check_patch_schema(patch);
  PatchPlan plan = std::move(*validate_patch_plan(patch, nullptr));
  NodeWiring wiring = std::move(*bind_modulation_and_wiring(patch, plan.nodes));
  ProgramParts parts;
  parts.patch = &patch;
  parts.macros = std::move(*bind_macros(patch.macros, plan.nodes));
  parts.timing = std::move(*bind_source_transport(plan.nodes, plan.signal_count, plan.output_node));
  // The nodes are moved out only now because wiring, macros and transport are all bound against
  // plan.nodes; moved earlier, those steps would find an emptied list. The counts read from the
  // plan below are not touched by the move.
  parts.nodes = std::move(plan.nodes);
  parts.evaluation_order = std::move(wiring.evaluation_order);
  parts.unit_delays = std::move(wiring.unit_delays);
  parts.output_node = plan.output_node;
  parts.signal_count = plan.signal_count;
  parts.input_count = plan.input_count;
  parts.voice_storage_estimate = tally_program_storage(patch);
  parts.tuning = tuning;
  return std::move(*layout_compiled_nodes(std::move(parts)));
}

// Ties the charge to reality: a list missing from the layout, or one copied with spare capacity,
// makes the counted allocations differ from the charged total.
TEST(ProgramStorage, TheLastStageAllocatesExactlyWhatTheLayoutCharged) {
  const Patch patch = rich_patch();
  ProgramLayout layout = layout_of(patch);
  // Copied out first, since the layout itself is moved into the last stage below.
  const dsp::StorageSize charged = layout.complete_total;
  auto budget = dsp::create_synthesis_budget({1 << 24, 10000});
  auto reservation = dsp::try_reserve_synthesis_memory(budget, charged.bytes, charged.allocations);
  ASSERT_TRUE(reservation);
  // Counting starts after the budget, the reservation and the layout exist, so what they allocated
  // is left out.
  velloran::test::AllocationScope scope;
  auto program = reserve_program_storage(std::move(layout), std::move(*reservation));
  // Both counters are read before the next test macro, which could allocate while the scope is
  // still counting.
  const std::size_t allocations = scope.allocations();
  const std::size_t bytes = scope.bytes();
  ASSERT_TRUE(program);
  EXPECT_EQ(allocations, charged.allocations);
  EXPECT_EQ(bytes, charged.bytes);
  EXPECT_EQ(budget->used(), charged);
  // The one reservation ends up in two parts, one for the shared record and one for the arrays,
  // and each must match its own measurement.
  EXPECT_EQ((*program)->record_reservation.size(), program_record_share());
  EXPECT_EQ((*program)->reservation.size(), *measure_program_arrays(**program));
}

template <class T>
void expect_exact(const std::vector<T>& list, const char* what) {
  // Spare capacity would be memory that the layout never charged, so capacity has to equal length.
  EXPECT_EQ(list.capacity(), list.size()) << what;
}

// Walks the lists of the Program, its nodes, macros and document. The patch fills many of them,
// and those that stay empty satisfy the same rule with a capacity of zero.
TEST(ProgramStorage, EveryListHasExactlyItsLength) {
  const SharedProgram program = compiled(rich_patch());
  ASSERT_TRUE(program);
  expect_exact(program->nodes, "nodes");
  expect_exact(program->evaluation_order, "evaluation order");
  expect_exact(program->macros, "macros");
  for (const CompiledNode& node : program->nodes) {
    expect_exact(node.ports, "ports");
    for (const InputPort& port : node.ports) {
      expect_exact(port.cables, "cables");
      // A port without cables has no buffer at all.
      if (port.cables.empty()) {
        // A null pointer shows that no buffer was ever allocated, which capacity equal to size
        // says less directly.
        EXPECT_EQ(port.cables.data(), nullptr);
      }
    }
    // The controls hold floats or doubles depending on the patch, and visiting checks whichever
    // list is present.
    std::visit([](const auto& v) { expect_exact(v, "controls"); }, node.controls.values);
    expect_exact(node.modulation.expressions, "expressions");
    expect_exact(node.modulation.scattered, "scattered targets");
    expect_exact(node.modulation.runs, "dense runs");
  }
  for (const CompiledMacro& macro : program->macros) expect_exact(macro.routes, "macro routes");
  expect_exact(program->document.nodes, "document nodes");
  expect_exact(program->document.cables, "document cables");
  expect_exact(program->document.macros, "document macros");
  // The cables form no loop and the patch has no late source, so both the unit delays and the
  // timing plan have to be absent rather than allocated empty.
  EXPECT_TRUE(program->unit_delays.empty());
  EXPECT_EQ(program->unit_delays.data(), nullptr);
  EXPECT_FALSE(program->timing.has_value());
}

TEST(ProgramStorage, CompiledTwiceTheDocumentsAgreeBitForBit) {
  // A NaN never passes validation; a signed zero does and must survive.
  Patch patch = rich_patch();
  // Position 1 is the oscillator, as the output node of the fixture takes position 0. With the
  // filter's resonance this makes two stored negative zeros.
  write_parameter_value(patch.nodes[1].parameters, FixedParameter::Level, MappingValue::binary32(-0.0f));
  const SharedProgram a = compiled(patch);
  const SharedProgram b = compiled(patch);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->document, b->document);
  EXPECT_EQ(a->document, patch);
  EXPECT_EQ(read_parameter_value(a->document.nodes[1].parameters, FixedParameter::Level),
            MappingValue::binary32(-0.0f));
  EXPECT_EQ(a->nodes, b->nodes);
  // The oscillator (position 1) keeps the negative zero in its controls.
  EXPECT_TRUE(std::signbit(std::get<std::vector<float>>(a->nodes[1].controls.values)[3]));
}

// Exhausts one limit at a time: first 64 bytes with plenty of allocations, then plenty of bytes
// with only three allocations. Either must refuse the compile, and nothing may stay reserved
// afterwards.
TEST(ProgramStorage, BudgetTooSmallIsRefusedAndLeftAsItWas) {
  auto budget = dsp::create_synthesis_budget({64, 1000});
  const auto program = compile_patch(rich_patch(), nullptr, budget);
  ASSERT_FALSE(program);
  EXPECT_EQ(program.error().display(), "synthesis memory budget exceeded");
  EXPECT_EQ(budget->used(), (dsp::StorageSize{0, 0}));
  auto few_allocations = dsp::create_synthesis_budget({1 << 24, 3});
  EXPECT_FALSE(compile_patch(rich_patch(), nullptr, few_allocations));
  EXPECT_EQ(few_allocations->used(), (dsp::StorageSize{0, 0}));
}

TEST(ProgramStorage, DroppingTheLastHolderReturnsTheReservation) {
  auto budget = dsp::create_synthesis_budget({1 << 24, 10000});
  const dsp::StorageSize before = budget->used();
  SharedProgram first = compiled(rich_patch(), budget);
  ASSERT_TRUE(first);
  const dsp::StorageSize held = budget->used();
  // The budget sees the sum of both reservations that the Program holds, so releasing only one of
  // them would leave a remainder.
  EXPECT_EQ(held.allocations, first->record_reservation.allocations() + first->reservation.allocations());
  EXPECT_GT(held.bytes, 0u);
  SharedProgram second = first;  // a second instrument
  // The second holder still keeps the Program alive, so the amount in use may not change until
  // that one is reset too.
  first.reset();
  EXPECT_EQ(budget->used(), held);
  second.reset();
  EXPECT_EQ(budget->used(), before);
}

// A null budget skips the accounting and leaves an empty reservation, but the nodes, macros and
// document must come out equal either way.
TEST(ProgramStorage, WithoutABudgetTheProgramIsTheSame) {
  auto budget = dsp::create_synthesis_budget({1 << 24, 10000});
  const SharedProgram with = compiled(rich_patch(), budget);
  const SharedProgram without = compiled(rich_patch());
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->nodes, without->nodes);
  EXPECT_EQ(with->macros, without->macros);
  EXPECT_EQ(with->document, without->document);
  EXPECT_EQ(without->reservation.size(), (dsp::StorageSize{0, 0}));
}

TEST(ProgramStorage, MacrosAreCompiledInIdentityOrder) {
  const SharedProgram program = compiled(rich_patch());
  ASSERT_TRUE(program);
  ASSERT_EQ(program->macros.size(), 2u);
  EXPECT_EQ(program->macros[0].identity, 1u);
  EXPECT_EQ(program->macros[1].identity, 7u);
  EXPECT_EQ(program->macros[1].position, 1u);
  // Filter 3 sits at position 2 in the node list; its cutoff at slot 0.
  const MacroValueStore values = initial_macro_values(program->macros, false);
  // The stored cutoff is 800 and macro 7 stands at 0.25 with a depth of 400, so 800 + 0.25 * 400 =
  // 900. The LFO's route to the same cutoff adds nothing to this value.
  EXPECT_EQ(resolve_effective_control(macro_context(*program), 2, values, 0, 48000.0f),
            MappingValue::binary32(900.0f));
}

// Uses two patches with sources of different lateness and checks both the numbers in the plan and
// that its nested lists were copied without spare room.
TEST(ProgramStorage, LateSourcesGetATimingPlanCopiedWhole) {
  Patch p = output_only_patch();
  NodeSpec fm = node_spec(2, NodeKind::unit(NodeKindCode::FmOperator));
  fm.phase_source_law = PhaseSourceLaw::Reconstructed20;
  p.nodes.push_back(fm);
  p.nodes.push_back(node_spec(3, NodeKind::oscillator(Waveform::Sine)));
  p.nodes.push_back(node_spec(4, NodeKind::unit(NodeKindCode::Mixer)));
  // The FM operator goes to mixer input 0 and the plain oscillator to input 1, so a late and a
  // prompt signal meet in the same node.
  p.cables = {cable(2, 0, 4, 0), cable(3, 0, 4, 1), cable(4, 0, 1, 0)};
  const auto program = compile_patch(p);
  ASSERT_TRUE(program) << program.error().display();
  ASSERT_TRUE((*program)->timing.has_value());
  const TimingPlan& timing = *(*program)->timing;
  EXPECT_EQ(timing.ring_length, 64u);
  EXPECT_EQ(timing.recorded_values, 64u);
  EXPECT_EQ(timing.output_latency, 56u);
  // Position 3 is the mixer, and port 1 carries the plain oscillator. It is held back by 56, the
  // same as the output latency, to line up with the late FM source; the ring of 64 has room for
  // that delay.
  EXPECT_EQ(timing.nodes[3].ports[1].taps[0].delay, 56);
  expect_exact(timing.nodes, "timing nodes");
  for (const NodeTiming& node : timing.nodes) {
    expect_exact(node.ports, "port timings");
    for (const PortTiming& port : node.ports) expect_exact(port.taps, "taps");
  }
  EXPECT_TRUE(timing.entries.empty());

  Patch cubic = output_only_patch();
  NodeSpec sync = node_spec(2, NodeKind::sync_oscillator(Waveform::Saw));
  sync.sync_filter = SourceFilterLaw::Cubic;
  cubic.nodes.push_back(sync);
  cubic.nodes.push_back(node_spec(3, NodeKind::unit(NodeKindCode::Mixer)));
  // Both outputs of the sync oscillator enter the mixer, and the cable from output 1 is the one
  // delayed, by 1. Two cables from one node can thus need different delays, and a ring of 2 is
  // enough.
  cubic.cables = {cable(2, 0, 3, 0), cable(2, 1, 3, 1), cable(3, 0, 1, 0)};
  const auto cubic_program = compile_patch(cubic);
  ASSERT_TRUE(cubic_program) << cubic_program.error().display();
  ASSERT_TRUE((*cubic_program)->timing.has_value());
  EXPECT_EQ((*cubic_program)->timing->ring_length, 2u);
  EXPECT_EQ((*cubic_program)->timing->nodes[2].ports[1].taps[0].delay, 1);
}

TEST(ProgramStorage, MacroRefusalsReachTheCompiler) {
  Patch p = rich_patch();
  // Added to a patch that otherwise compiles, so the refusal can only come from this route to the
  // phase.
  p.macros[0].routes.push_back(MacroRoute{{2, FixedParameter::Phase}, MappingValue::binary32(0.5f)});
  const auto program = compile_patch(p);
  ASSERT_FALSE(program);
  EXPECT_EQ(program.error().display(),
            "invalid modular patch: note-start phase cannot be a continuous macro target");
}

TEST(ProgramStorage, TextStorageFollowsTheStringsOwnBuffer) {
  EXPECT_EQ(text_storage_size(""), (dsp::StorageSize{0, 0}));
  EXPECT_EQ(text_storage_size("short"), (dsp::StorageSize{0, 0}));
  const std::string long_text(40, 'x');
  // 40 characters and the terminating zero make 41 bytes in one block, while the short texts above
  // fit in the string object and cost nothing.
  EXPECT_EQ(text_storage_size(long_text), (dsp::StorageSize{41, 1}));
  // Opened after long_text was built, so the count covers the copy alone and shows that it
  // reserves exactly the charged 41 bytes.
  velloran::test::AllocationScope scope;
  const std::string copy = copy_borrowed_text(long_text);
  EXPECT_EQ(scope.bytes(), 41u);
  EXPECT_EQ(copy, long_text);
}

// The statements run in a child process, so neither the abort nor the reservation made inside
// reaches this process or its budget.
TEST(ProgramStorageDeathTest, BrokenTextAndReservationsStopTheProgram) {
  // The byte 0xff never occurs in valid UTF-8. The explicit length passes the three bytes as they
  // are.
  EXPECT_DEATH(copy_borrowed_text(std::string("ab\xff", 3)), "copying a borrowed str preserves UTF-8");
  const Patch patch = output_only_patch();
  auto budget = dsp::create_synthesis_budget({1 << 24, 10000});
  // The reservation is one byte larger than the layout's total. Having too much is refused like
  // having too little, because the two amounts must be equal.
  EXPECT_DEATH(
      {
        ProgramLayout layout = layout_of(patch);
        auto wrong = dsp::try_reserve_synthesis_memory(budget, layout.complete_total.bytes + 1,
                                                       layout.complete_total.allocations);
        (void)reserve_program_storage(std::move(layout), std::move(*wrong));
      },
      "complete Program reservation");
}

}  // namespace
}  // namespace velloran::synth
