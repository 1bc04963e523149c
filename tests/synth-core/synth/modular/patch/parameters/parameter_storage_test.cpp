/*
 * Checks the operations that work on a whole parameter map: switching its storage form, pruning it
 * to the envelope parameters, and copying it against a planned layout. Most maps are built by
 * narrow as binary32 and widened where a test needs binary64. The checked copy takes a plan made
 * beforehand by plan_parameter_storage_layout and ends the process when map and plan disagree.
 */
#include "synth-core/synth/modular/patch/parameters/parameter_storage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// Lists the identities in stored order, so one comparison covers both membership and order.
std::vector<ParameterId> identities(const ParameterValues& values) {
  std::vector<ParameterId> ids;
  for (std::size_t i = 0; i < values.size(); ++i) ids.push_back(values.identity_at(i));
  return ids;
}

// Builds a binary32 map by single writes, so the entries may be given in any order and a repeated
// identity would keep its last value.
ParameterValues narrow(std::initializer_list<std::pair<ParameterId, float>> entries) {
  ParameterValues values;
  for (auto [id, v] : entries) write_parameter_value(values, id, MappingValue::binary32(v));
  return values;
}

TEST(ParameterStorage, FixedCodesIgnoreTheFamilyIndex) {
  ParameterValues values;
  write_parameter_value(values, ParameterId(ParameterFamily::PartialLevel, 2), MappingValue::binary32(1.0f));
  write_parameter_value(values, ParameterId(ParameterFamily::PartialLevel, 0), MappingValue::binary32(2.0f));
  EXPECT_EQ(identities(values), (std::vector<ParameterId>{ParameterId(ParameterFamily::PartialLevel, 0),
                                                         ParameterId(ParameterFamily::PartialLevel, 2)}));
  // Makes a Cutoff identity that carries index 5. A fixed parameter has no use for an index, so
  // the write below must replace the 100 stored under plain Cutoff and leave three entries, not
  // four.
  const auto cutoff = *ParameterId::from_code(static_cast<std::uint8_t>(FixedParameter::Cutoff), 5);
  write_parameter_value(values, FixedParameter::Cutoff, MappingValue::binary32(100.0f));
  EXPECT_EQ(write_parameter_value(values, cutoff, MappingValue::binary32(200.0f)), MappingValue::binary32(100.0f));
  EXPECT_EQ(values.size(), 3u);
}

TEST(ParameterStorage, ModeSwitchWidensExactlyAndRoundsBack) {
  ParameterValues values;
  write_parameter_value(values, FixedParameter::Cutoff, MappingValue::binary64(0.1));
  write_parameter_value(values, FixedParameter::Level, MappingValue::binary64(-0.0));
  // Rounds each entry to the nearest float: 0.1 becomes 0.1f, and negative zero keeps its sign.
  set_parameter_storage_mode(values, ParameterValues::Form::Binary32);
  ASSERT_FALSE(values.is_binary64());
  EXPECT_EQ(read_parameter_value(values, FixedParameter::Cutoff), MappingValue::binary32(0.1f));
  EXPECT_EQ(read_parameter_value(values, FixedParameter::Level), MappingValue::binary32(-0.0f));
  set_parameter_storage_mode(values, ParameterValues::Form::Binary64);
  // Converting back does not restore the binary64 0.1.
  EXPECT_EQ(read_parameter_value(values, FixedParameter::Cutoff), MappingValue::binary64(static_cast<double>(0.1f)));
  // Level comes first although Cutoff was written first, so both conversions kept identity order.
  EXPECT_EQ(identities(values), (std::vector<ParameterId>{FixedParameter::Level, FixedParameter::Cutoff}));
  EXPECT_EQ(values.binary64_entries().size(), 2u);
  EXPECT_TRUE(values.binary32_entries().empty());
}

TEST(ParameterStorage, ModeSwitchToTheSameFormChangesNothing) {
  ParameterValues values = narrow({{FixedParameter::Cutoff, 3.0f}});
  const ParameterValues before = values;
  set_parameter_storage_mode(values, ParameterValues::Form::Binary32);
  EXPECT_EQ(values, before);
}

// Of the six entries, Ratio, PartialRatio and UnisonRatio must go, while the other three keep
// their relative order. Both storage forms are tried, and pruning must not change the form.
TEST(ParameterStorage, RetainKeepsRetriggerAndPartialEnvelopesInOrder) {
  for (const bool wide : {false, true}) {
    ParameterValues values = narrow({{FixedParameter::Ratio, 1.0f},
                                     {FixedParameter::Retrigger, 1.0f},
                                     {ParameterId(ParameterFamily::PartialRatio, 0), 2.0f},
                                     {ParameterId(ParameterFamily::PartialAttack, 0), 3.0f},
                                     {ParameterId(ParameterFamily::PartialEnvelopeRetrigger, 63), 1.0f},
                                     {ParameterId(ParameterFamily::UnisonRatio, 0), 1.0f}});
    if (wide) set_parameter_storage_mode(values, ParameterValues::Form::Binary64);
    retain_partial_envelope_parameters(values);
    EXPECT_EQ(identities(values),
              (std::vector<ParameterId>{FixedParameter::Retrigger, ParameterId(ParameterFamily::PartialAttack, 0),
                                        ParameterId(ParameterFamily::PartialEnvelopeRetrigger, 63)}))
        << (wide ? "binary64" : "binary32");
    EXPECT_EQ(values.is_binary64(), wide);
  }
}

// NaN is unequal to itself as a number, so the equality of copy and source holds only because maps
// compare bits.
TEST(ParameterStorage, CheckedCopyHasExactCapacityAndEqualBits) {
  ParameterValues values;
  values = narrow({{FixedParameter::Cutoff, std::numeric_limits<float>::quiet_NaN()}, {FixedParameter::Level, -0.0f}});
  const ParameterLayoutPlan plan = plan_parameter_storage_layout(values);
  // The plan holds the form, the entry count and a size of 8 per binary32 entry or 16 per binary64
  // entry: 2 * 8 = 16 here, 3 * 16 = 48 further down.
  EXPECT_EQ(plan, (ParameterLayoutPlan{false, 2, 16}));
  velloran::test::AllocationScope scope;
  const ParameterValues copy = check_parameter_storage_layout(values, plan);
  // One allocation of exactly two entries shows that the copy reserves its final size at once
  // instead of growing.
  EXPECT_EQ(scope.allocations(), 1u);
  EXPECT_EQ(scope.bytes(), 2 * sizeof(ParameterValues::Entry32));
  EXPECT_EQ(copy, values);  // bit for bit, NaN and signed zero included

  // Adding one binary64 value widens the two older entries as well, so the new plan counts three
  // wide entries.
  write_parameter_value(values, FixedParameter::Gain, MappingValue::binary64(1.0));
  EXPECT_EQ(plan_parameter_storage_layout(values), (ParameterLayoutPlan{true, 3, 48}));
  const ParameterValues empty;
  velloran::test::AllocationScope none;
  const ParameterValues empty_copy = check_parameter_storage_layout(empty, plan_parameter_storage_layout(empty));
  EXPECT_EQ(none.allocations(), 0u);
  EXPECT_TRUE(empty_copy.empty());
}

// Each plan is wrong in one respect. The first suits one binary64 entry while the map is binary32;
// the second has the right form but counts two entries where the map has one. EXPECT_DEATH runs
// the call in a child process and matches the message on its error output.
TEST(ParameterStorageDeathTest, CheckedCopyRefusesAnotherLayout) {
  const ParameterValues values = narrow({{FixedParameter::Cutoff, 1.0f}});
  EXPECT_DEATH(check_parameter_storage_layout(values, {true, 1, 16}),
               "authored parameter domain must match planned layout");
  EXPECT_DEATH(check_parameter_storage_layout(values, {false, 2, 16}),
               "authored parameter layout must match its source");
}

}  // namespace
}  // namespace velloran::synth
