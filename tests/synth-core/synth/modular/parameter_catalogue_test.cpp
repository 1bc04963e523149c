/*
 * Checks the parameter lists that belong to each node shape, and the two lookups into them: the
 * slot of an identity and the descriptor behind it. Two helpers enumerate shapes and identities,
 * and a plain linear search over the list serves as the reference for the lookups. For counted
 * kinds the list is a head followed by one equal group per member, so length and slots follow from
 * head + group x n, and an out-of-range count gives an empty list. Further tables pin single
 * ranges, defaults and labels that a change to the catalogue must keep or update.
 */
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velloran::synth {
namespace {

using C = NodeKindCode;
using F = FixedParameter;
using Family = ParameterFamily;

// Every shape worth asking about: each kind with its default fields, the
// counted kinds at every count from 0 to one past their largest, and both
// lists of the comb resonator and the slew.
std::vector<NodeKind> every_shape() {
  std::vector<NodeKind> shapes;
  for (const NodeKindInfo& info : node_kind_table()) {
    std::vector<std::uint32_t> fields(info.fields.size(), 0);
    std::optional<std::size_t> count_at;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // A U8 field marks a counted kind, and its position is remembered so that the loop below can
      // vary the count while the other fields stay zero.
      if (info.fields[i].type == KindFieldType::U8) count_at = i;
    }
    if (!count_at) {
      shapes.push_back(NodeKind::make(info.code, fields));
      continue;
    }
    // The largest valid count among the counted kinds is 64, so 65 and 66 add shapes whose list
    // must be empty, as does 0.
    for (std::uint32_t n = 0; n <= 66; ++n) {
      fields[*count_at] = n;
      shapes.push_back(NodeKind::make(info.code, fields));
    }
  }
  // Zeroed fields select just one mode of a kind, so the modes that lead to the other comb and
  // slew lists are added by hand.
  shapes.push_back(NodeKind::comb_resonator(100, CombMode::DecayPositive));
  shapes.push_back(NodeKind::comb_resonator(100, CombMode::DecayNegative));
  shapes.push_back(NodeKind::slew(SlewMode::Exponential));
  return shapes;
}

// Every identity: all fixed codes and every family member up to index 70.
std::vector<ParameterId> every_identity() {
  std::vector<ParameterId> ids;
  for (std::uint8_t code = 0; code < kParameterCodeCount; ++code) {
    // Index 70 lies past the largest family bound of 64 on purpose, so the lookups also meet
    // identities that no list can hold. from_code accepts such indices, which is why the
    // dereference below works.
    const std::uint8_t last = code < kFirstParameterFamily ? 0 : 70;
    for (std::uint8_t index = 0; index <= last; ++index) {
      ids.push_back(*ParameterId::from_code(code, index));
    }
  }
  return ids;
}

// The reference for the slot formula: it knows nothing of heads and groups and returns the first
// match, or no value when the list lacks the identity.
std::optional<std::size_t> linear_search(std::span<const ParameterDescriptor> list, ParameterId id) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].identity == id) return i;
  }
  return std::nullopt;
}

// Tries each identity on each shape, including those with an empty list, where both ways must
// report nothing.
TEST(ParameterCatalogue, SlotFormulaAgreesWithLinearSearchForEveryShape) {
  const auto ids = every_identity();
  for (const NodeKind& shape : every_shape()) {
    const auto list = list_node_parameters(shape);
    for (const ParameterId id : ids) {
      const auto expected = linear_search(list, id);
      ASSERT_EQ(find_parameter_slot(shape, id), expected)
          << debug_node_kind(shape) << " " << parameter_identity_name(id);
      const ParameterDescriptor* d = lookup_parameter_descriptor(shape, id);
      // A null descriptor and a missing slot have to go together. Checking this before the pointer
      // comparison keeps expected from being dereferenced while empty.
      ASSERT_EQ(d != nullptr, expected.has_value());
      if (d) {
        // Compares addresses, not contents. The lookup has to return the entry inside the same
        // storage that list_node_parameters hands out, so building a fresh list or a copy for each
        // call would fail here.
        ASSERT_EQ(d, &list[*expected]);
      }
    }
  }
}

TEST(ParameterCatalogue, EveryListHoldsDistinctIdentitiesWithDefaultsInRange) {
  for (const NodeKind& shape : every_shape()) {
    // Identities are keyed by code and index together, since members of one family share a code. A
    // duplicate would make its second entry unreachable through a first-match search.
    std::set<std::pair<std::uint8_t, std::uint8_t>> seen;
    for (const ParameterDescriptor& d : list_node_parameters(shape)) {
      const std::string where = debug_node_kind(shape) + " " + parameter_identity_name(d.identity);
      EXPECT_TRUE(seen.insert({d.identity.code(), d.identity.index()}).second) << where;
      EXPECT_TRUE(is_within_bound(d.identity)) << where;
      // Together with the next check this also rejects a NaN in any of the three values, because
      // comparisons with NaN are false.
      EXPECT_LE(d.minimum, d.default_value) << where;
      EXPECT_LE(d.default_value, d.maximum) << where;
      // Zero is allowed and used, for example by the envelope's attack.
      EXPECT_GE(d.smoothing_ms, 0.0f) << where;
      EXPECT_FALSE(d.label.empty()) << where;
      // Discrete parameters stand for whole choices, so a fractional limit or default could not be
      // reached by stepping through them.
      if (d.scale == ParameterScale::Discrete) {
        EXPECT_EQ(std::trunc(d.minimum), d.minimum) << where;
        EXPECT_EQ(std::trunc(d.maximum), d.maximum) << where;
        EXPECT_EQ(std::trunc(d.default_value), d.default_value) << where;
        EXPECT_EQ(d.unit, ParameterUnit::Choice) << where;
      }
      if (d.scale == ParameterScale::Logarithmic) {
        // A logarithmic scale cannot include zero or negative values, so its minimum has to be
        // strictly positive.
        EXPECT_GT(d.minimum, 0.0f) << where;
      }
    }
  }
}

struct LengthCase {
  const char* name;
  NodeKind shape;
  std::size_t length;
};

class ListLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ListLength, MatchesTheKindsLayout) {
  EXPECT_EQ(list_node_parameters(GetParam().shape).size(), GetParam().length);
}

// A length of 0 has two sources: kinds that have no parameters, such as the unit delay, and
// counted kinds with a count out of range, such as unison with 17. A zero argument does not always
// empty the list, as physical noise with no sections still has 8. For unison with 3 voices the
// length is 11 + 6 x 3 = 29.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ListLength,
    ::testing::Values(
        LengthCase{"performance", NodeKind::unit(C::Performance), 0},
        LengthCase{"sample_hold", NodeKind::unit(C::SampleHold), 0},
        LengthCase{"unit_delay", NodeKind::unit(C::UnitDelay), 0},
        LengthCase{"oscillator", NodeKind::oscillator(Waveform::Saw), 7},
        LengthCase{"sync_oscillator", NodeKind::sync_oscillator(Waveform::Sine), 15},
        LengthCase{"multi_wave", NodeKind::unit(C::MultiWaveOscillator), 15},
        LengthCase{"wavefolder", NodeKind::unit(C::Wavefolder), 7},
        LengthCase{"comb_feedback", NodeKind::comb_resonator(40, CombMode::Feedback), 9},
        LengthCase{"fm_operator", NodeKind::unit(C::FmOperator), 7},
        LengthCase{"wavetable", NodeKind::wavetable(3), 8},
        LengthCase{"lfo", NodeKind::lfo(LfoShape::Triangle), 4},
        LengthCase{"envelope", NodeKind::unit(C::Envelope), 5},
        LengthCase{"filter", NodeKind::filter(FilterMode::Bandpass), 3},
        LengthCase{"state_variable_filter", NodeKind::unit(C::StateVariableFilter), 8},
        LengthCase{"ladder_filter", NodeKind::ladder_filter(LadderMode::Highpass), 8},
        LengthCase{"filter_bank", NodeKind::unit(C::FilterBank), 34},
        LengthCase{"mixer", NodeKind::unit(C::Mixer), 4},
        LengthCase{"vca", NodeKind::unit(C::Vca), 3},
        LengthCase{"math", NodeKind::math(MathOperation::Clamp), 2},
        LengthCase{"noise", NodeKind::unit(C::Noise), 1},
        LengthCase{"colored_noise", NodeKind::colored_noise(4), 8},
        LengthCase{"physical_noise_zero_sections", NodeKind::physical_noise(0), 8},
        LengthCase{"slew_linear", NodeKind::slew(SlewMode::Linear), 6},
        LengthCase{"step_sequencer", NodeKind::unit(C::StepSequencer), 35},
        LengthCase{"musical_clock", NodeKind::unit(C::MusicalClock), 3},
        LengthCase{"constant", NodeKind::unit(C::Constant), 1},
        LengthCase{"output", NodeKind::unit(C::Output), 2},
        LengthCase{"contour_envelope", NodeKind::unit(C::ContourEnvelope), 11},
        LengthCase{"sample_player", NodeKind::sample_player(1), 15},
        LengthCase{"granular", NodeKind::granular(1, 8), 27},
        LengthCase{"unison_3", NodeKind::unison(Waveform::Saw, 3), 29},
        LengthCase{"unison_16", NodeKind::unison(Waveform::Saw, 16), 107},
        LengthCase{"unison_17", NodeKind::unison(Waveform::Saw, 17), 0},
        LengthCase{"unison_0", NodeKind::unison(Waveform::Saw, 0), 0},
        LengthCase{"additive_1", NodeKind::additive(1), 21},
        LengthCase{"additive_65", NodeKind::additive(65), 0},
        LengthCase{"sample_hold_bank_32", NodeKind::sample_hold_bank(32), 193},
        LengthCase{"trigger_delay_1", NodeKind::trigger_delay(1), 8},
        LengthCase{"trigger_delay_33", NodeKind::trigger_delay(33), 0},
        LengthCase{"sequential_switch_16", NodeKind::sequential_switch(16), 24},
        LengthCase{"sequential_switch_17", NodeKind::sequential_switch(17), 0},
        LengthCase{"control_sequencer_32", NodeKind::control_sequencer(32), 206},
        LengthCase{"control_sequencer_0", NodeKind::control_sequencer(0), 0},
        LengthCase{"function_generator_64", NodeKind::function_generator(64, FunctionMode::Gated), 202},
        LengthCase{"function_generator_65", NodeKind::function_generator(65, FunctionMode::Gated), 0},
        LengthCase{"spectral_morph_64",
                   NodeKind::spectral_morph(64, 0, SpectralInterpolation::Polar), 907},
        LengthCase{"spectral_morph_0", NodeKind::spectral_morph(0, 0, SpectralInterpolation::Polar),
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// The layout of a counted kind: for n from 1 to max its list holds head + group x n entries, and
// outside that range none.
struct CountedRange {
  NodeKindCode code;
  std::size_t max;
  std::size_t head;
  std::size_t group;
};

TEST(ParameterCatalogue, CountedListsAreEmptyOutsideTheirRange) {
  const CountedRange ranges[] = {
      {C::Unison, 16, 11, 6},          {C::Additive, 64, 7, 14},          {C::SampleHoldBank, 32, 1, 6},
      {C::TriggerDelay, 32, 2, 6},     {C::SequentialSwitch, 16, 8, 1},   {C::ControlSequencer, 32, 14, 6},
      {C::FunctionGenerator, 64, 10, 3}, {C::SpectralMorph, 64, 11, 14},
  };
  for (const CountedRange& r : ranges) {
    const NodeKindInfo& info = node_kind_info(r.code);
    // Runs through all values a U8 can hold, so counts far beyond the limit are covered and not
    // just the first one past it.
    for (std::uint32_t n = 0; n <= 255; ++n) {
      std::vector<std::uint32_t> fields(info.fields.size(), 0);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (info.fields[i].type == KindFieldType::U8) fields[i] = n;
      }
      const NodeKind shape = NodeKind::make(r.code, fields);
      // For spectral morph with 64 partials this is 11 + 14 x 64 = 907, while 65 falls outside the
      // range and gives 0.
      const std::size_t expected = n >= 1 && n <= r.max ? r.head + r.group * n : 0;
      ASSERT_EQ(list_node_parameters(shape).size(), expected) << info.json_name << " " << n;
      if (expected == 0) {
        // Takes an identity known to exist, the first entry of the same kind with all fields set
        // to 1, and asks for it on the shape with the bad count. The slot lookup must check the
        // count as well, or it would return a slot into an empty list.
        ASSERT_EQ(find_parameter_slot(shape, list_node_parameters(NodeKind::make(r.code, std::vector<std::uint32_t>(
                                                                     info.fields.size(), 1)))[0].identity),
                  std::nullopt)
            << info.json_name << " " << n;
      }
    }
  }
}

TEST(ParameterCatalogue, LongestListIsSpectralMorphOfSixtyFourPartials) {
  std::size_t longest = 0;
  for (const NodeKind& shape : every_shape()) {
    longest = std::max(longest, list_node_parameters(shape).size());
  }
  // The constant must match the longest list exactly, not merely bound it, so a larger head or
  // group has to be followed by a new value.
  EXPECT_EQ(longest, kLongestParameterList);
}

TEST(ParameterCatalogue, UnisonGroupsFollowTheHead) {
  const NodeKind unison = NodeKind::unison(Waveform::Pulse, 3);
  // The head takes slots 0 to 10 and each voice 6 more. UnisonPan is at offset 3 in its group, so
  // voice 2 has 11 + 6 x 2 + 3 = 26.
  EXPECT_EQ(find_parameter_slot(unison, ParameterId(Family::UnisonPan, 2)), 26u);
  // Index 3 is valid for the family, which has 16 members, but this shape has just 3 voices. The
  // count of the shape decides, not the family bound.
  EXPECT_EQ(find_parameter_slot(unison, ParameterId(Family::UnisonPan, 3)), std::nullopt);
  // The last head entry, directly before the first group.
  EXPECT_EQ(find_parameter_slot(unison, F::UnisonNormalization), 10u);
  const auto* pw = lookup_parameter_descriptor(unison, ParameterId(Family::UnisonPulseWidth, 0));
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(pw->minimum, -0.45f);
  EXPECT_EQ(pw->maximum, 0.45f);
  // A family the kind lacks is never found, whatever its index.
  EXPECT_EQ(find_parameter_slot(unison, ParameterId(Family::PartialRatio, 0)), std::nullopt);
}

TEST(ParameterCatalogue, AdditivePartialDefaultsDependOnTheirIndex) {
  const NodeKind one = NodeKind::additive(1);
  EXPECT_EQ(lookup_parameter_descriptor(one, ParameterId(Family::PartialRatio, 0))->default_value, 1.0f);
  EXPECT_EQ(lookup_parameter_descriptor(one, ParameterId(Family::PartialLevel, 0))->default_value, 1.0f);
  const NodeKind eight = NodeKind::additive(8);
  // The default ratio follows the position, index + 1, so index 4 starts at 5. Its level starts at
  // 0, unlike index 0, which starts at 1. Sharing one group of defaults between all partials would
  // break this.
  EXPECT_EQ(lookup_parameter_descriptor(eight, ParameterId(Family::PartialRatio, 4))->default_value, 5.0f);
  EXPECT_EQ(lookup_parameter_descriptor(eight, ParameterId(Family::PartialLevel, 4))->default_value, 0.0f);
  // Spectral partials are multipliers of the spectrum's own values.
  const NodeKind morph = NodeKind::spectral_morph(8, 1, SpectralInterpolation::Cartesian);
  EXPECT_EQ(lookup_parameter_descriptor(morph, ParameterId(Family::PartialRatio, 4))->default_value, 1.0f);
  EXPECT_EQ(lookup_parameter_descriptor(morph, ParameterId(Family::PartialLevel, 4))->default_value, 1.0f);
  // 11 + 14 x 7 + 13 = 122 is the last slot of a list of 123, so the last member of the last group
  // is reached without running past the end.
  EXPECT_EQ(find_parameter_slot(morph, ParameterId(Family::PartialEnvelopeRetrigger, 7)), 11u + 14 * 7 + 13);
}

// A head parameter whose limits depend on the count of its shape. Such entries differ from one
// count to the next and cannot come from one shared head.
struct CountedHeadCase {
  const char* name;
  NodeKind shape;
  ParameterId id;
  float minimum;
  float maximum;
  float default_value;
};

class CountedHead : public ::testing::TestWithParam<CountedHeadCase> {};

TEST_P(CountedHead, RangeAndDefaultFollowTheCount) {
  const CountedHeadCase& c = GetParam();
  const ParameterDescriptor* d = lookup_parameter_descriptor(c.shape, c.id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->minimum, c.minimum);
  EXPECT_EQ(d->maximum, c.maximum);
  EXPECT_EQ(d->default_value, c.default_value);
  // Each parameter in this table picks a step or a number of steps, so the scale is the same for
  // all rows.
  EXPECT_EQ(d->scale, ParameterScale::Discrete);
}

// Length runs from 1 to the count and defaults to it, while InitialStep is zero-based and ends at
// the count minus 1, so with one step its range is just 0. For a function generator of 4, LoopEnd
// stops at 3 but ReleaseStart and SustainPoint may reach 4.
INSTANTIATE_TEST_SUITE_P(
    Counts, CountedHead,
    ::testing::Values(
        CountedHeadCase{"switch5_length", NodeKind::sequential_switch(5), F::Length, 1, 5, 5},
        CountedHeadCase{"switch5_initial_step", NodeKind::sequential_switch(5), F::InitialStep, 0, 4, 0},
        CountedHeadCase{"switch1_initial_step", NodeKind::sequential_switch(1), F::InitialStep, 0, 0, 0},
        CountedHeadCase{"sequencer7_length", NodeKind::control_sequencer(7), F::Length, 1, 7, 7},
        CountedHeadCase{"sequencer32_initial_step", NodeKind::control_sequencer(32), F::InitialStep, 0, 31, 0},
        CountedHeadCase{"function4_loop_end",
                        NodeKind::function_generator(4, FunctionMode::OneShot), F::LoopEnd, 0, 3, 3},
        CountedHeadCase{"function4_release_start",
                        NodeKind::function_generator(4, FunctionMode::OneShot), F::ReleaseStart, 0, 4, 3},
        CountedHeadCase{"function4_sustain_point",
                        NodeKind::function_generator(4, FunctionMode::Gated), F::SustainPoint, 0, 4, 0},
        CountedHeadCase{"function64_loop_start",
                        NodeKind::function_generator(64, FunctionMode::Gated), F::LoopStart, 0, 63, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParameterCatalogue, PerCountListsKeepTheirGroupsAfterTheirOwnHead) {
  // Each count has its own list; the groups must follow that list's head, not
  // the head of another count.
  const NodeKind sequencer = NodeKind::control_sequencer(3);
  const auto list = list_node_parameters(sequencer);
  ASSERT_EQ(list.size(), 32u);
  // The head has 14 entries, so slot 14 opens the first group, and with 3 groups of 6 the list
  // ends at slot 31.
  EXPECT_EQ(list[14].identity, ParameterId(Family::StageValue1, 0));
  EXPECT_EQ(list[31].identity, ParameterId(Family::StageMode, 2));
  // The second head entry has the count as its maximum, which shows that the head belongs to the
  // list for 3 and not to another count.
  EXPECT_EQ(list[1].maximum, 3.0f);
  const auto fg = list_node_parameters(NodeKind::function_generator(2, FunctionMode::Gated));
  ASSERT_EQ(fg.size(), 16u);
  // Here the head has 10 entries and each group 3, so 10 + 3 x 2 = 16 and the last slot holds the
  // last member of member index 1.
  EXPECT_EQ(fg[15].identity, ParameterId(Family::SegmentCurve, 1));
  EXPECT_EQ(fg[10].default_value, 100.0f);
}

// The comb resonator and the slew choose their list by mode, not by a count. A parameter found in
// one mode may be absent in another, so a slot must not be carried over when the mode changes.
TEST(ParameterCatalogue, ModeSelectsTheCombAndSlewLists) {
  const NodeKind feedback = NodeKind::comb_resonator(60, CombMode::Feedback);
  // Slot 3 is where the comb lists differ: feedback in one mode, a decay in the two others.
  EXPECT_EQ(list_node_parameters(feedback)[3].identity, ParameterId(F::Feedback));
  EXPECT_EQ(list_node_parameters(feedback)[3].minimum, -0.999999f);
  for (const CombMode mode : {CombMode::DecayPositive, CombMode::DecayNegative}) {
    const NodeKind decay = NodeKind::comb_resonator(60, mode);
    EXPECT_EQ(list_node_parameters(decay)[3].identity, ParameterId(F::ResonanceDecay));
    EXPECT_EQ(find_parameter_slot(decay, F::Feedback), std::nullopt);
  }
  const NodeKind linear = NodeKind::slew(SlewMode::Linear);
  const NodeKind exponential = NodeKind::slew(SlewMode::Exponential);
  // Both slew lists start with a rise and a fall entry in the same slots, but as rates in linear
  // mode and as times in exponential mode.
  EXPECT_EQ(find_parameter_slot(linear, F::RiseRate), 0u);
  EXPECT_EQ(find_parameter_slot(linear, F::FallRate), 1u);
  EXPECT_EQ(find_parameter_slot(linear, F::RiseTime), std::nullopt);
  EXPECT_EQ(find_parameter_slot(exponential, F::RiseTime), 0u);
  EXPECT_EQ(find_parameter_slot(exponential, F::FallTime), 1u);
  EXPECT_EQ(find_parameter_slot(exponential, F::FallRate), std::nullopt);
}

// Spot checks of single rows. Values are compared exactly as floats, so the f suffix matters:
// 0.70710677 as a double would not equal the stored float.
TEST(ParameterCatalogue, QuotedRows) {
  const auto* q = lookup_parameter_descriptor(NodeKind::unit(C::StateVariableFilter), F::Quality);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->default_value, 0.70710677f);
  EXPECT_EQ(q->unit, ParameterUnit::Quality);
  const auto* slope = lookup_parameter_descriptor(NodeKind::colored_noise(2), F::Slope);
  ASSERT_NE(slope, nullptr);
  EXPECT_EQ(slope->default_value, -3.0103f);
  EXPECT_EQ(slope->unit, ParameterUnit::DecibelsPerOctave);
  const auto bank = list_node_parameters(NodeKind::unit(C::FilterBank));
  EXPECT_EQ(bank[9].label, "Band 1 level");
  EXPECT_EQ(bank[21].label, "Highpass level");
  // Slot 33 is the last of the filter bank's 34 entries, so an entry added or removed before it
  // shows up here.
  EXPECT_EQ(bank[33].identity, ParameterId(F::Center12));
  EXPECT_EQ(bank[33].default_value, 5600.0f);
  const auto steps = list_node_parameters(NodeKind::unit(C::StepSequencer));
  EXPECT_EQ(steps[34].identity, ParameterId(F::Step32));
  const auto* rise = lookup_parameter_descriptor(NodeKind::slew(SlewMode::Linear), F::RiseRate);
  EXPECT_EQ(rise->maximum, 1e9f);
  EXPECT_EQ(rise->unit, ParameterUnit::PerSecond);
  const auto* seed = lookup_parameter_descriptor(NodeKind::granular(1, 4), F::RandomSeed);
  // This is 2^24 - 1. A float represents each whole number up to 2^24 exactly, so no seed in the
  // range is lost to rounding.
  EXPECT_EQ(seed->maximum, 16777215.0f);
  EXPECT_EQ(lookup_parameter_descriptor(NodeKind::unit(C::Envelope), F::Attack)->smoothing_ms, 0.0f);
}

// The answer depends on the identity alone, not on a node shape. Similar names are split: Phase
// and UnisonPhase belong to the group, SyncPhase and PartialPhase do not. For the family both its
// first and last member are asked, so a test on the first index alone would fail.
TEST(ParameterCatalogue, NoteStartIdentities) {
  for (const ParameterId id :
       {ParameterId(F::Phase), ParameterId(F::SampleOffset), ParameterId(F::UnisonPhaseSpread),
        ParameterId(F::InitialValue), ParameterId(F::FollowerPhase), ParameterId(F::SyncClockPhase),
        ParameterId(Family::UnisonPhase, 0), ParameterId(Family::UnisonPhase, 15)}) {
    EXPECT_TRUE(is_note_start_parameter(id)) << parameter_identity_name(id);
  }
  for (const ParameterId id : {ParameterId(F::SyncPhase), ParameterId(F::Ratio),
                               ParameterId(Family::PartialPhase, 0), ParameterId(F::UnisonSpread)}) {
    EXPECT_FALSE(is_note_start_parameter(id)) << parameter_identity_name(id);
  }
}

}  // namespace
}  // namespace velloran::synth
