/*
 * Pins the input and output port lists that node shapes expose: sizes, names, order, signal kinds,
 * descriptions and what an unwired input reads. Tables of cases check chosen shapes, and a sweep
 * over the valid shapes checks the rules that hold across them, such as unique names and fallbacks
 * that point backwards. Lists are spans into shared tables, so several tests compare data pointers
 * as well as contents. A kind with a count exposes the first part of its largest list. The last
 * tests check that lookups allocate nothing and that the allocation counter works.
 */
#include "synth-core/synth/modular/parameter/node_ports.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "test-support/counting_allocator.hpp"
#include "support/node_shapes.hpp"

namespace velloran::synth {
namespace {

using C = NodeKindCode;
using test::counted_shape;
using test::every_valid_shape;
using test::largest_count;

// Copies the names into strings so that a whole list can be compared in one expectation and a
// mismatch prints readable text.
std::vector<std::string> names(std::span<const PortDescriptor> ports) {
  std::vector<std::string> out;
  for (const PortDescriptor& p : ports) out.emplace_back(p.name);
  return out;
}

// Returns a pointer into the given span, or null when no port has that name. The pointer refers to
// the element itself, not a copy, which lets ReadsItsFallback turn it back into an index.
const PortDescriptor* find_port(std::span<const PortDescriptor> ports, std::string_view name) {
  for (const PortDescriptor& p : ports) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Counts, the first input and the last output of every fixed list, as the
// port tables give them.
struct ListCase {
  const char* name;
  NodeKind shape;
  std::size_t inputs;
  std::size_t outputs;
  std::string_view first_input;
  std::string_view last_output;
};

class PortListShape : public ::testing::TestWithParam<ListCase> {};

TEST_P(PortListShape, CountsAndEnds) {
  const ListCase& c = GetParam();
  const auto in = list_input_ports(c.shape);
  const auto out = list_output_ports(c.shape);
  // The sizes are asserted, not just expected, so a wrong count ends the test before the ends of
  // the lists are looked at.
  ASSERT_EQ(in.size(), c.inputs);
  ASSERT_EQ(out.size(), c.outputs);
  // Sources such as the performance and noise nodes have no inputs, and front() on an empty span
  // is undefined.
  if (!in.empty()) {
    EXPECT_EQ(in.front().name, c.first_input);
  }
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().name, c.last_output);
}

// Counted kinds have a fixed part plus a group per member. The sample/hold bank has 3 inputs and 3
// more per channel, so 32 channels give 99, and 2 outputs plus 4 per channel give 130. The trigger
// delay has 2 plus 3 per channel on both sides, so 5 for one channel and 98 for 32. The control
// sequencer adds one port per step to 7 inputs and 10 outputs, giving 39 and 42. A unison keeps 6
// inputs and grows only its outputs, 2 plus one per oscillator.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, PortListShape,
    ::testing::Values(
        ListCase{"performance", NodeKind::unit(C::Performance), 0, 8, "", "timbre"},
        ListCase{"oscillator", NodeKind::oscillator(Waveform::Sine), 4, 1, "frequency", "audio"},
        ListCase{"sync_oscillator", NodeKind::sync_oscillator(Waveform::Saw), 12, 9, "frequency", "polarity"},
        ListCase{"multi_wave_oscillator", NodeKind::make(C::MultiWaveOscillator, {}), 12, 11, "frequency",
                 "polarity"},
        ListCase{"wavefolder", NodeKind::make(C::Wavefolder, {}), 6, 4, "input", "polarity"},
        ListCase{"comb_feedback", NodeKind::comb_resonator(20, CombMode::Feedback), 9, 10, "audio",
                 "tuning_frequency"},
        ListCase{"comb_decay_negative", NodeKind::comb_resonator(1000, CombMode::DecayNegative), 9, 10, "audio",
                 "tuning_frequency"},
        ListCase{"unison_1", NodeKind::unison(Waveform::Pulse, 1), 6, 3, "frequency", "oscillator01"},
        ListCase{"unison_16", NodeKind::unison(Waveform::Pulse, 16), 6, 18, "frequency", "oscillator16"},
        ListCase{"fm_operator", NodeKind::unit(C::FmOperator), 4, 1, "frequency", "audio"},
        ListCase{"additive", NodeKind::additive(8), 5, 1, "frequency", "audio"},
        ListCase{"wavetable", NodeKind::wavetable(3), 5, 1, "frequency", "audio"},
        ListCase{"lfo", NodeKind::lfo(LfoShape::Triangle), 0, 1, "", "modulation"},
        ListCase{"envelope", NodeKind::unit(C::Envelope), 1, 1, "gate", "envelope"},
        ListCase{"filter", NodeKind::filter(FilterMode::Bandpass), 3, 1, "audio", "audio"},
        ListCase{"state_variable_filter", NodeKind::unit(C::StateVariableFilter), 4, 7, "audio",
                 "normalized_bandpass"},
        ListCase{"ladder_filter", NodeKind::ladder_filter(LadderMode::Highpass), 4, 8, "audio", "bandpass_24"},
        ListCase{"filter_bank", NodeKind::unit(C::FilterBank), 18, 15, "audio", "highpass"},
        ListCase{"mixer", NodeKind::unit(C::Mixer), 4, 1, "input_1", "value"},
        ListCase{"vca", NodeKind::unit(C::Vca), 2, 1, "audio", "audio"},
        ListCase{"math", NodeKind::math(MathOperation::Clamp), 2, 1, "a", "value"},
        ListCase{"noise", NodeKind::unit(C::Noise), 0, 1, "", "audio"},
        ListCase{"colored_noise", NodeKind::colored_noise(4), 6, 3, "reset", "white"},
        ListCase{"physical_noise", NodeKind::physical_noise(32), 6, 3, "reset", "white"},
        ListCase{"sample_hold", NodeKind::unit(C::SampleHold), 2, 1, "value", "value"},
        ListCase{"sample_hold_bank_32", NodeKind::sample_hold_bank(32), 99, 130, "clock", "tracking32"},
        ListCase{"trigger_delay_1", NodeKind::trigger_delay(1), 5, 5, "reset", "busy01"},
        ListCase{"trigger_delay_32", NodeKind::trigger_delay(32), 98, 98, "reset", "busy32"},
        ListCase{"slew_linear", NodeKind::slew(SlewMode::Linear), 6, 5, "target", "moving"},
        ListCase{"slew_exponential", NodeKind::slew(SlewMode::Exponential), 6, 5, "target", "moving"},
        ListCase{"step_sequencer", NodeKind::unit(C::StepSequencer), 2, 2, "clock", "gate"},
        ListCase{"musical_clock", NodeKind::unit(C::MusicalClock), 0, 6, "", "playing"},
        ListCase{"sequential_switch_16", NodeKind::sequential_switch(16), 20, 20, "clock", "stage16"},
        ListCase{"control_sequencer_32", NodeKind::control_sequencer(32), 39, 42, "clock", "stage32"},
        ListCase{"unit_delay", NodeKind::unit(C::UnitDelay), 1, 1, "value", "value"},
        ListCase{"constant", NodeKind::unit(C::Constant), 0, 1, "", "value"},
        ListCase{"output", NodeKind::unit(C::Output), 2, 2, "left", "right"},
        ListCase{"contour_envelope", NodeKind::unit(C::ContourEnvelope), 1, 1, "gate", "envelope"},
        ListCase{"function_generator", NodeKind::function_generator(3, FunctionMode::OneShot), 5, 9, "gate",
                 "blocked_loop"},
        ListCase{"spectral_morph", NodeKind::spectral_morph(64, 2, SpectralInterpolation::Cartesian), 6, 1,
                 "frequency", "audio"},
        ListCase{"sample_player", NodeKind::sample_player(5), 10, 4, "frequency", "finished"},
        ListCase{"granular", NodeKind::granular(5, 64), 12, 5, "frequency", "position"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two channels are the smallest count that shows the order of members: all ports of channel 01
// come before those of channel 02, after the shared ports. Ports are grouped by channel, not by
// role.
TEST(PortLists, SampleHoldBankOfTwoChannels) {
  const NodeKind shape = NodeKind::sample_hold_bank(2);
  EXPECT_EQ(names(list_input_ports(shape)),
            (std::vector<std::string>{"clock", "reset", "enable", "signal01", "clock01", "reset01", "signal02",
                                      "clock02", "reset02"}));
  EXPECT_EQ(names(list_output_ports(shape)),
            (std::vector<std::string>{"any_sampled", "any_tracking", "raw01", "value01", "sampled01", "tracking01",
                                      "raw02", "value02", "sampled02", "tracking02"}));
  // Member rows keep their group's signal, fallback and description.
  const auto in = list_input_ports(shape);
  // Index 7 is clock02: three shared inputs, three for channel 01, then signal02 at 6 and clock02
  // at 7.
  EXPECT_EQ(in[7].signal, SignalKind::Trigger);
  EXPECT_EQ(in[7].fallback, InputFallback::Zero);
  EXPECT_EQ(in[7].description, "common clock; a connected zero or fault overrides the common source");
  EXPECT_EQ(in[6].signal, SignalKind::Value);
}

// Each step adds one trigger input and one stage output, placed after the shared ports, so the
// shared ports keep their positions whatever the step count.
TEST(PortLists, ControlSequencerOfFourSteps) {
  const NodeKind shape = NodeKind::control_sequencer(4);
  EXPECT_EQ(names(list_input_ports(shape)),
            (std::vector<std::string>{"clock", "reset", "enable", "address", "rate_offset", "start", "stop",
                                      "trigger01", "trigger02", "trigger03", "trigger04"}));
  EXPECT_EQ(names(list_output_ports(shape)),
            (std::vector<std::string>{"row1", "row2", "row3", "index", "gate", "entered", "wrapped", "stopped",
                                      "phase", "ended", "stage01", "stage02", "stage03", "stage04"}));
}

// Two shared inputs and three per channel put channel 32 at 2 + 3 * 31 = 95, so its trigger is at
// 95 and its width offset at 97, the last of 98 inputs.
TEST(PortLists, TriggerDelayMembersReadTheNoteGate) {
  const auto in = list_input_ports(NodeKind::trigger_delay(32));
  EXPECT_EQ(in[95].name, "trigger32");
  EXPECT_EQ(in[95].fallback, InputFallback::NoteGate);
  EXPECT_EQ(in[97].name, "width_offset32");
  EXPECT_EQ(in[97].signal, SignalKind::TimeMilliseconds);
  EXPECT_EQ(in[97].description, "0 ms; sampled at an accepted arrival and added before clamping");
}

// The comb's and the slew's mode changes descriptions and signal kinds only.
TEST(PortLists, ModesChangeOnlyDescriptionsAndSignals) {
  const auto feedback = list_input_ports(NodeKind::comb_resonator(100, CombMode::Feedback));
  const auto positive = list_input_ports(NodeKind::comb_resonator(100, CombMode::DecayPositive));
  const auto negative = list_input_ports(NodeKind::comb_resonator(100, CombMode::DecayNegative));
  // The loop below indexes both lists by the size of one, so equal sizes must be settled first.
  ASSERT_EQ(feedback.size(), positive.size());
  // Equal data pointers mean that both decay modes use one table, so checking the positive mode
  // against feedback covers the negative mode as well.
  EXPECT_EQ(positive.data(), negative.data());
  // Collects the positions whose text differs, so the check fails both when an expected difference
  // disappears and when a new one appears.
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < feedback.size(); ++i) {
    EXPECT_EQ(feedback[i].name, positive[i].name);
    EXPECT_EQ(feedback[i].signal, positive[i].signal);
    EXPECT_EQ(feedback[i].fallback, positive[i].fallback);
    if (feedback[i].description != positive[i].description) differing.push_back(i);
  }
  EXPECT_EQ(differing, (std::vector<std::size_t>{4, 6}));
  EXPECT_EQ(feedback[6].description, "0; ignored in direct-feedback mode");
  EXPECT_EQ(positive[6].description, "0; added to fundamental decay target before 50..=60000 ms sanitization");

  const auto linear = list_input_ports(NodeKind::slew(SlewMode::Linear));
  const auto exponential = list_input_ports(NodeKind::slew(SlewMode::Exponential));
  EXPECT_EQ(names(linear), names(exponential));
  // Input 4 keeps its name in both modes but changes unit: a rate per second when linear, a time
  // in milliseconds when exponential. Code that converts its value has to look at the signal kind,
  // not the name.
  EXPECT_EQ(linear[4].signal, SignalKind::RatePerSecond);
  EXPECT_EQ(exponential[4].signal, SignalKind::TimeMilliseconds);
  EXPECT_EQ(exponential[5].description, "0; added to fall time constant then sanitized");
  EXPECT_EQ(names(list_output_ports(NodeKind::slew(SlewMode::Linear))),
            names(list_output_ports(NodeKind::slew(SlewMode::Exponential))));
}

// What an unwired input reads.
struct FallbackCase {
  const char* name;
  NodeKind shape;
  std::string_view port;
  InputFallback fallback;
  std::uint8_t fallback_input;
};

class UnwiredInput : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(UnwiredInput, ReadsItsFallback) {
  const FallbackCase& c = GetParam();
  const auto in = list_input_ports(c.shape);
  const PortDescriptor* port = find_port(in, c.port);
  // Stops here when the name is missing, because the lines below dereference the pointer.
  ASSERT_NE(port, nullptr) << c.port;
  EXPECT_EQ(port->fallback, c.fallback);
  if (c.fallback == InputFallback::EarlierInput) {
    EXPECT_EQ(port->fallback_input, c.fallback_input);
    // Subtracting the start of the list gives the port's own index. A fallback must point strictly
    // before it: the output's right input is at 1 and reads left at 0.
    EXPECT_LT(port->fallback_input, port - in.data());
  }
}

// Similar names do not imply the same fallback: enable reads One on the sample/hold bank and the
// sequential switch, but NoteGate on the control sequencer and the step sequencer. The split is
// pinned here so that merging table rows cannot change it unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Ports, UnwiredInput,
    ::testing::Values(
        // A mono signal wired only to left plays on both sides.
        FallbackCase{"output_right_reads_left", NodeKind::unit(C::Output), "right", InputFallback::EarlierInput, 0},
        FallbackCase{"output_left", NodeKind::unit(C::Output), "left", InputFallback::Zero, 0},
        FallbackCase{"vca_control", NodeKind::unit(C::Vca), "control", InputFallback::One, 0},
        FallbackCase{"vca_audio", NodeKind::unit(C::Vca), "audio", InputFallback::Zero, 0},
        FallbackCase{"envelope_gate", NodeKind::unit(C::Envelope), "gate", InputFallback::NoteGate, 0},
        FallbackCase{"contour_gate", NodeKind::unit(C::ContourEnvelope), "gate", InputFallback::NoteGate, 0},
        FallbackCase{"comb_frequency", NodeKind::comb_resonator(50, CombMode::DecayPositive), "frequency",
                     InputFallback::NoteFrequency, 0},
        FallbackCase{"oscillator_frequency", NodeKind::oscillator(Waveform::Triangle), "frequency",
                     InputFallback::NoteFrequency, 0},
        FallbackCase{"oscillator_transpose", NodeKind::oscillator(Waveform::Triangle), "transpose",
                     InputFallback::Zero, 0},
        FallbackCase{"unison_frequency", NodeKind::unison(Waveform::Sine, 7), "frequency",
                     InputFallback::NoteFrequency, 0},
        FallbackCase{"sample_hold_trigger", NodeKind::unit(C::SampleHold), "trigger", InputFallback::NoteGate, 0},
        FallbackCase{"bank_clock", NodeKind::sample_hold_bank(1), "clock", InputFallback::NoteGate, 0},
        FallbackCase{"bank_enable", NodeKind::sample_hold_bank(1), "enable", InputFallback::One, 0},
        FallbackCase{"switch_enable", NodeKind::sequential_switch(3), "enable", InputFallback::One, 0},
        FallbackCase{"sequencer_enable", NodeKind::control_sequencer(3), "enable", InputFallback::NoteGate, 0},
        FallbackCase{"step_sequencer_enable", NodeKind::unit(C::StepSequencer), "enable", InputFallback::NoteGate,
                     0},
        FallbackCase{"colored_amplitude", NodeKind::colored_noise(2), "amplitude", InputFallback::One, 0},
        FallbackCase{"player_gain", NodeKind::sample_player(1), "gain", InputFallback::One, 0},
        FallbackCase{"granular_gain", NodeKind::granular(1, 4), "gain", InputFallback::One, 0},
        FallbackCase{"granular_gate", NodeKind::granular(1, 4), "gate", InputFallback::NoteGate, 0},
        FallbackCase{"additive_envelope_gate", NodeKind::additive(2), "envelope_gate", InputFallback::NoteGate, 0},
        FallbackCase{"function_gate", NodeKind::function_generator(2, FunctionMode::Gated), "gate",
                     InputFallback::NoteGate, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside its count range a unison keeps its fixed inputs; the four kinds
// whose inputs grow with their count have none; all five have no outputs.
struct OutOfRangeCase {
  const char* name;
  NodeKind shape;
  std::size_t inputs;
};

class CountOutsideRange : public ::testing::TestWithParam<OutOfRangeCase> {};

// The lookup must give a short or empty list for a bad count instead of reading past its table.
// Refusing such a shape is a separate step, done by validate_node_shape.
TEST_P(CountOutsideRange, LeavesOnlyTheFixedInputs) {
  const OutOfRangeCase& c = GetParam();
  EXPECT_EQ(list_input_ports(c.shape).size(), c.inputs);
  EXPECT_TRUE(list_output_ports(c.shape).empty());
}

// Each kind is tried at 0 and one above its maximum, with 255 added for the unison. The six inputs
// of a unison are the same ones it has with a valid count, as they do not depend on it.
INSTANTIATE_TEST_SUITE_P(
    Counts, CountOutsideRange,
    ::testing::Values(OutOfRangeCase{"unison_0", NodeKind::unison(Waveform::Saw, 0), 6},
                      OutOfRangeCase{"unison_17", NodeKind::unison(Waveform::Saw, 17), 6},
                      OutOfRangeCase{"unison_255", NodeKind::unison(Waveform::Saw, 255), 6},
                      OutOfRangeCase{"sample_hold_bank_0", NodeKind::sample_hold_bank(0), 0},
                      OutOfRangeCase{"sample_hold_bank_33", NodeKind::sample_hold_bank(33), 0},
                      OutOfRangeCase{"trigger_delay_0", NodeKind::trigger_delay(0), 0},
                      OutOfRangeCase{"trigger_delay_33", NodeKind::trigger_delay(33), 0},
                      OutOfRangeCase{"sequential_switch_0", NodeKind::sequential_switch(0), 0},
                      OutOfRangeCase{"sequential_switch_17", NodeKind::sequential_switch(17), 0},
                      OutOfRangeCase{"control_sequencer_0", NodeKind::control_sequencer(0), 0},
                      OutOfRangeCase{"control_sequencer_33", NodeKind::control_sequencer(33), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The section count never changes a noise node's ports.
TEST(PortLists, NoiseSectionsLeavePortsAlone) {
  // Loops over unsigned and narrows afterwards, so a failure message prints the count as a number;
  // a std::uint8_t would be streamed as a character. The values 0, 33 and 255 lie outside the
  // accepted 1 to 32 and must still give the full lists.
  for (unsigned n : {0u, 1u, 32u, 33u, 255u}) {
    const auto sections = static_cast<std::uint8_t>(n);
    EXPECT_EQ(list_input_ports(NodeKind::colored_noise(sections)).size(), 6u) << n;
    EXPECT_EQ(list_output_ports(NodeKind::colored_noise(sections)).size(), 3u) << n;
    EXPECT_EQ(list_output_ports(NodeKind::physical_noise(sections)).size(), 3u) << n;
  }
}

// Every accepted shape: lists are addressable, names are unique within a
// list, and a smaller count's list is the first part of the largest one.
TEST(PortLists, EveryValidShapeIsAddressable) {
  // Counted by hand so that the total at the end can show that the generator skipped no shape;
  // without it, an empty generator would let this test pass.
  std::size_t shapes = 0;
  for (const NodeKind& shape : every_valid_shape()) {
    ++shapes;
    const auto in = list_input_ports(shape);
    const auto out = list_output_ports(shape);
    // Attached to each expectation because one loop covers hundreds of shapes and a failure would
    // otherwise not tell which one broke.
    const std::string label = debug_node_kind(shape);
    EXPECT_LE(in.size(), kMaxPortsPerList) << label;
    EXPECT_LE(out.size(), kMaxPortsPerList) << label;
    EXPECT_FALSE(out.empty()) << label;
    EXPECT_TRUE(port_lists_addressable(in, out)) << label;
    for (const auto list : {in, out}) {
      // A fresh set for each list: a name may appear once among the inputs and again among the
      // outputs, as audio does on the filter.
      std::set<std::string_view> seen;
      for (const PortDescriptor& p : list) {
        EXPECT_FALSE(p.name.empty()) << label;
        // insert reports false in its second member when the name is already present.
        EXPECT_TRUE(seen.insert(p.name).second) << label << " repeats " << p.name;
      }
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
      // The index is meaningful only for this fallback. Requiring it to be lower than the port's
      // own means that inputs resolved in order find the earlier value ready, and that no chain of
      // fallbacks can loop.
      if (in[i].fallback == InputFallback::EarlierInput) {
        EXPECT_LT(in[i].fallback_input, i) << label;
      }
    }
    // A result of 0 marks a kind to which the shared-prefix rule does not apply.
    if (const std::uint8_t top = largest_count(shape.code()); top != 0) {
      const NodeKind largest = counted_shape(shape.code(), top);
      // The same start address together with a size that is no larger makes the list a prefix of
      // the largest one. A port's index therefore keeps its meaning when the count changes.
      EXPECT_EQ(in.data(), list_input_ports(largest).data()) << label;
      EXPECT_EQ(out.data(), list_output_ports(largest).data()) << label;
      EXPECT_LE(in.size(), list_input_ports(largest).size()) << label;
    }
  }
  // 25 kinds without a count or mode, three comb modes, two slew modes and 448
  // counted shapes.
  EXPECT_EQ(shapes, 25u + 3u + 2u + 16u + 64u + 32u + 32u + 32u + 32u + 16u + 32u + 64u + 64u + 64u);
}

// Feeds hand-made lists to the check, because the real tables pass it and would not exercise its
// failures.
TEST(PortLists, BrokenTablesAreUnaddressable) {
  const PortDescriptor a{"a", "", SignalKind::Value, InputFallback::Zero, 0};
  // Placed at index 1, this port names index 2, which comes later. The next one names itself at
  // index 1 and is refused too; only the reference to index 0 is accepted.
  const PortDescriptor forward{"b", "", SignalKind::Value, InputFallback::EarlierInput, 2};
  const PortDescriptor self{"b", "", SignalKind::Value, InputFallback::EarlierInput, 1};
  const PortDescriptor back{"b", "", SignalKind::Value, InputFallback::EarlierInput, 0};
  const std::vector<PortDescriptor> one{a};
  // The temporary vector lives until the end of the full expression, so the span made from it
  // stays valid during the call.
  EXPECT_TRUE(port_lists_addressable(std::vector<PortDescriptor>{a, back, a}, one));
  EXPECT_FALSE(port_lists_addressable(std::vector<PortDescriptor>{a, forward, a}, one));
  EXPECT_FALSE(port_lists_addressable(std::vector<PortDescriptor>{a, self}, one));
  // Repeated names pass here, which shows that the check covers length and fallback direction
  // only. Unique names are enforced by the sweep in EveryValidShapeIsAddressable.
  const std::vector<PortDescriptor> full(kMaxPortsPerList, a);
  const std::vector<PortDescriptor> over(kMaxPortsPerList + 1, a);
  EXPECT_TRUE(port_lists_addressable(full, full));
  // The oversized list is tried on each side in turn, so a check that looked only at inputs or
  // only at outputs would fail.
  EXPECT_FALSE(port_lists_addressable(over, one));
  EXPECT_FALSE(port_lists_addressable(one, over));
}

// The shape vector is built before the scope opens, since its own allocation would otherwise be
// counted.
TEST(PortLists, LookupsAllocateNothing) {
  const std::vector<NodeKind> shapes = every_valid_shape();
  std::size_t ports = 0;
  const test::AllocationScope scope;
  for (const NodeKind& shape : shapes) {
    // Summing the sizes uses both results of each lookup, and the last expectation shows that the
    // loop really visited ports.
    ports += list_input_ports(shape).size() + list_output_ports(shape).size();
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_GT(ports, 0u);
}

TEST(PortLists, CounterSeesAllocations) {
  // Guards the test above: the counter must see an ordinary allocation.
  const test::AllocationScope scope;
  // The vector object and its buffer for three ints are separate requests. The expectation asks
  // for at least one, so it does not depend on the exact number.
  auto* p = new std::vector<int>(3);
  delete p;
  EXPECT_GE(scope.allocations(), 1u);
}

}  // namespace
}  // namespace velloran::synth
