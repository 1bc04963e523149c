/*
 * Pins the exact wording of the patch, audio and comb errors, the brace-style debug text of nested
 * failure records, the numeric position of selected variants, and equality by bits. Most of it is
 * table driven: a row holds a ready-made value and the literal it must produce, and each suite has
 * one assertion. The debug rows share a partly filled counter record and a macro with its expected
 * text, and those two must change together. The last two tests compare error values directly,
 * since they are about equality and not text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "synth-core/synth/comb/comb_history_error.hpp"
#include "synth-core/synth/modular/patch/audio_error.hpp"
#include "synth-core/synth/modular/patch/source_preparation_error.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/spectrum/spectrum_frame_error.hpp"

namespace velloran::synth {
namespace {

// The label becomes the suffix of the test name, so GoogleTest needs it to be unique in its table
// and made of letters, digits or underscores only.
struct TextCase {
  const char* label;
  SynthError error;
  const char* text;
};

class SynthErrorTexts : public ::testing::TestWithParam<TextCase> {};

// The text is compared whole, so a change in punctuation or spacing fails as surely as a changed
// word. display() runs here in the test body, while the error itself was built with the table.
TEST_P(SynthErrorTexts, DisplayAsFixed) { EXPECT_EQ(GetParam().error.display(), GetParam().text); }

// Only its negation is used, in the row that expects the value to print as -inf.
constexpr float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    EveryVariant, SynthErrorTexts,
    ::testing::Values(
        TextCase{"MemoryLayout", SynthError::memory(dsp::SynthesisMemoryError::storage(dsp::StorageLayoutError::CapacityOverflow)),
                 "synthesis storage exceeds an addressable allocation layout"},
        TextCase{"MemoryShape", SynthError::memory(dsp::SynthesisMemoryError::storage(dsp::StorageLayoutError::InvalidShape)),
                 "synthesis storage does not match a valid construction shape"},
        TextCase{"MemoryBudget",
                 SynthError::memory(dsp::SynthesisMemoryError::budget_exceeded({4096, 2}, {1024, 1}, {2048, 8})),
                 "synthesis memory budget exceeded"},
        TextCase{"NoAdmittedLayout", {SynthError::NoAdmittedLayout{}},
                 "this instrument has no admitted synthesis storage layout"},
        TextCase{"SourcesNotAdmitted", {SynthError::SourcesNotAdmitted{}},
                 "prepared source payloads have not been admitted to this resource pool"},
        TextCase{"ProgramNotAdmitted", {SynthError::ProgramNotAdmitted{}},
                 "compiled patch and document have not been admitted to this resource pool"},
        TextCase{"InvalidPatch", SynthError::invalid_patch("unison source requires 1..=16 oscillators"),
                 "invalid modular patch: unison source requires 1..=16 oscillators"},
        TextCase{"InvalidParameterCutoff", SynthError::invalid_parameter({3, FixedParameter::Cutoff}, 30000.0f),
                 "invalid parameter ParameterKey { node: NodeId(3), parameter: Cutoff }: 30000"},
        TextCase{"InvalidParameterWidePartialLevel",
                 SynthError::invalid_parameter_wide({12, ParameterId(ParameterFamily::PartialLevel, 4)}, 4.5),
                 "invalid parameter ParameterKey { node: NodeId(12), parameter: PartialLevel(4) }: 4.5"},
        // Binary32 0.1 is shown by its own shortest digits, not its widening.
        TextCase{"Binary32ShortestDigits", SynthError::invalid_parameter({0, FixedParameter::Ratio}, 0.1f),
                 "invalid parameter ParameterKey { node: NodeId(0), parameter: Ratio }: 0.1"},
        TextCase{"SmallWithoutExponent", SynthError::invalid_parameter({1, FixedParameter::Gain}, 0.0001f),
                 "invalid parameter ParameterKey { node: NodeId(1), parameter: Gain }: 0.0001"},
        TextCase{"NotANumber", SynthError::invalid_parameter({1, FixedParameter::Gain}, std::nanf("")),
                 "invalid parameter ParameterKey { node: NodeId(1), parameter: Gain }: NaN"},
        TextCase{"NegativeInfinity", SynthError::invalid_parameter_wide({1, FixedParameter::Gain}, -kInf),
                 "invalid parameter ParameterKey { node: NodeId(1), parameter: Gain }: -inf"},
        TextCase{"Json",
                 SynthError::json({"missing field `nodes`", base::json::JsonPosition{3, 1}}),
                 "modular patch JSON: missing field `nodes` at line 3 column 1"},
        TextCase{"JsonWithoutPosition", SynthError::json({"indexed parameter exceeds its bound", std::nullopt}),
                 "modular patch JSON: indexed parameter exceeds its bound"},
        TextCase{"InvalidTuning", SynthError::invalid_tuning("scale needs a period"),
                 "invalid tuning: scale needs a period"},
        TextCase{"SpectralValue", SynthError::spectral(SpectrumFrameError::invalid_value(SpectralField::Level, 2, 7)),
                 "invalid spectral level at frame 2, partial 7"},
        TextCase{"SpectralShape", SynthError::spectral(SpectrumFrameError::shape(SpectrumFrameError::kFrameCount)),
                 "invalid spectral frame shape: expected 1..=64 frames"},
        TextCase{"SpectralPartialShape",
                 SynthError::spectral(SpectrumFrameError::shape(SpectrumFrameError::kPartialCount)),
                 "invalid spectral frame shape: expected 1..=64 equal-length partial frames"},
        TextCase{"InvalidSampledSource", SynthError::invalid_sampled_source("sample exceeds 2097152 source frames"),
                 "invalid sampled source: sample exceeds 2097152 source frames"},
        TextCase{"TickOverflow", SynthError::source_transport({SourceTransportError::TickOverflow{}}),
                 "source transport tick arithmetic overflow"},
        TextCase{"EpochPrecedesInput", SynthError::source_transport({SourceTransportError::EpochPrecedesInput{}}),
                 "source transport epoch precedes an aligned input"},
        TextCase{"Fractional", SynthError::source_transport({SourceTransportError::Fractional{4294967295u}}),
                 "fractional source transport InternalPhaseTicks(4294967295) is unsupported by the whole-frame "
                 "runtime"},
        TextCase{"CapacityExceeded", SynthError::source_transport({SourceTransportError::CapacityExceeded{}}),
                 "source transport exceeds the whole-frame runtime capacity"}),
    [](const auto& info) { return std::string(info.param.label); });

// Same shape as TextCase but holding an AudioError, because each suite's parameter type fixes the
// error type its assertion calls display() on.
struct AudioCase {
  const char* label;
  AudioError error;
  const char* text;
};

class AudioErrorTexts : public ::testing::TestWithParam<AudioCase> {};

// A mismatch prints both strings, so the failure output shows where the wording moved.
TEST_P(AudioErrorTexts, DisplayAsFixed) { EXPECT_EQ(GetParam().error.display(), GetParam().text); }

// The message passed to a factory must come out unchanged after the fixed prefix. The numeric rows
// sit at the ends of their ranges: rates 0 and 4294967295, and a byte count of
// 18446744073709551615, the largest 64-bit unsigned value. Formatting either large number through
// a signed type of the same width would show -1.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, AudioErrorTexts,
    ::testing::Values(
        AudioCase{"Io", AudioError::io("No such file or directory"), "io error: No such file or directory"},
        AudioCase{"Decode", AudioError::decode("bad chunk"), "decode failed: bad chunk"},
        AudioCase{"Encode", AudioError::encode("disk full"), "encode failed: disk full"},
        AudioCase{"RateZero", AudioError::unsupported_sample_rate(0), "unsupported sample rate: 0"},
        AudioCase{"RateLarge", AudioError::unsupported_sample_rate(4294967295u),
                  "unsupported sample rate: 4294967295"},
        AudioCase{"InvalidInput", AudioError::invalid_input("sample data has zero frames"),
                  "invalid input: sample data has zero frames"},
        AudioCase{"Allocation", AudioError::allocation_failed("render scratch", 1048576),
                  "audio allocation failed for render scratch (1048576 bytes requested)"},
        AudioCase{"AllocationHuge", AudioError::allocation_failed("bank", 18446744073709551615ull),
                  "audio allocation failed for bank (18446744073709551615 bytes requested)"},
        AudioCase{"Backend", AudioError::backend_unavailable("no device"), "backend unavailable: no device"}),
    [](const auto& info) { return std::string(info.param.label); });

// The error here is a plain enumerator with no payload, so the text can depend on nothing but
// which one it is.
struct CombCase {
  const char* label;
  CombHistoryError error;
  const char* text;
};

class CombHistoryErrorTexts : public ::testing::TestWithParam<CombCase> {};

// An enumerator has no member functions, so the text comes from a free display() and not from
// error.display() as in the two suites above.
TEST_P(CombHistoryErrorTexts, DisplayAsFixed) { EXPECT_EQ(display(GetParam().error), GetParam().text); }

// The bounds in these sentences are literal text: the rows check the wording, not that the comb
// code applies those same limits. The last enumerator also has its numeric value pinned in
// VariantOrder.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, CombHistoryErrorTexts,
    ::testing::Values(CombCase{"RateOutOfRange", CombHistoryError::RateOutOfRange,
                               "comb sample rate must be finite and in 8000..=1536000 Hz"},
                      CombCase{"MinimumOutOfRange", CombHistoryError::MinimumOutOfRange,
                               "comb construction minimum must be in 20..=1000 Hz"},
                      CombCase{"CapacityOverflow", CombHistoryError::CapacityOverflow,
                               "comb history capacity or byte count exceeds addressable memory"}),
    [](const auto& info) { return std::string(info.param.label); });

// Counters with a distinct first and last field, so a dropped or reordered
// counter shows up in every record that carries them.
PhaseMixtureWork marked_work() {
  // The other counters keep their defaults and must start at zero, because MARKED_WORK spells each
  // of them as 0. A counter added to the record needs an entry in that text too, at the place
  // where it is rendered.
  PhaseMixtureWork w;
  w.candidate_panels = 7;
  w.reader_moment_fallbacks = 9;
  return w;
}

// This is a macro and not a constant because adjacent string literals are joined at compile time,
// which lets a row put its own text before and after it. The 7 and the 9 are the values set by
// marked_work().
#define MARKED_WORK \
    "PhaseMixtureWork { candidate_panels: 7, stable_panels: 0, boundary_panels: 0, " \
    "component_attempts: 0, taylor_preparation_failures: 0, taylor_preflight_refinements: 0, " \
    "taylor_completion_attempts: 0, taylor_completion_failures: 0, reader_hull_calls: 0, " \
    "boundary_admitted_panels: 0, zero_components: 0, affine_attempts: 0, " \
    "affine_component_attempts: 0, affine_admitted_intervals: 0, affine_harmonics: 0, " \
    "affine_series_terms: 0, reader_affine_attempts: 0, reader_cell_pieces: 0, " \
    "reader_cell_boundaries: 0, reader_affine_admitted_intervals: 0, " \
    "reader_polynomial_attempts: 0, reader_polynomial_component_evaluations: 0, " \
    "reader_polynomial_radius_evaluations: 0, reader_polynomial_admitted_panels: 0, " \
    "reader_polynomial_fallbacks: 0, derivative_anchor_builds: 0, derivative_anchor_shifts: 0, " \
    "derivative_anchor_completion_attempts: 0, derivative_anchor_fallbacks: 0, " \
    "reader_moment_blocks: 0, reader_moment_cells: 0, reader_moment_fallbacks: 9 }"

using PRE = PhaseReconstructionError;
using SPE = SourcePreparationError;

// Holds finished strings instead of an error, so one table can cover several unrelated error
// types. debug_text() therefore runs while the table is being built, before the test body starts.
struct DebugCase {
  const char* label;
  std::string rendered;
  std::string expected;
};

class DiagnosticRendering : public ::testing::TestWithParam<DebugCase> {};

// Nothing is computed here: both sides were fixed when the row was made, so a failure points at
// the debug_text() call in that row.
TEST_P(DiagnosticRendering, MatchesTheBraceForm) { EXPECT_EQ(GetParam().rendered, GetParam().expected); }

// The rows cover three shapes: an alternative without data is its bare name, one wrapping a single
// value uses parentheses, and one with named fields uses braces. Nesting repeats the rule, so a
// return failure inside a bounds failure reads Bounds { failure: Return(PhaseReturnFailure { ...
// }), work: ... }. Doubles keep a fraction even when whole, as in 48000.0, while 0.1 stays 0.1.
// Strings are quoted and escaped, so the quotes and newline in the SourceProgram row come out as
// backslash sequences.
INSTANTIATE_TEST_SUITE_P(
    FailureRecords, DiagnosticRendering,
    ::testing::Values(
        DebugCase{"UnsupportedArithmeticNameAlone", debug_text(PRE{PRE::UnsupportedArithmetic{}}),
                  "UnsupportedArithmetic"},
        DebugCase{"ReturnHalfband2Lane3",
                  debug_text(PRE{PRE::Return{{DecimatorStage::Halfband2, 3}, marked_work()}}),
                  "Return { failure: PhaseReturnFailure { stage: Halfband2, lane: 3 }, work: " MARKED_WORK " }"},
        DebugCase{"Integration",
                  debug_text(PRE{PRE::Integration{{PhaseMixtureFailure::DepthLimit, 2, 0.25, 0.5, marked_work()}}}),
                  "Integration(PhaseMixtureIntegrationError { failure: DepthLimit, interval_index: 2, begin: 0.25, "
                  "end: 0.5, work: " MARKED_WORK " })"},
        DebugCase{"LookupRateMismatch", debug_text(PRE{PRE::LookupRateMismatch{48000.0, 44100.0}}),
                  "LookupRateMismatch { expected: 48000.0, actual: 44100.0 }"},
        DebugCase{"Prefilter", debug_text(PRE{PRE::Prefilter{18446744073709551615ull, marked_work()}}),
                  "Prefilter { interval_index: 18446744073709551615, work: " MARKED_WORK " }"},
        DebugCase{"BoundsPrefilter",
                  debug_text(PRE{PRE::Bounds{{PhaseBoundsFailure::Prefilter{4}}, marked_work()}}),
                  "Bounds { failure: Prefilter { interval_index: 4 }, work: " MARKED_WORK " }"},
        DebugCase{"BoundsReturn",
                  debug_text(PRE{PRE::Bounds{{PhaseBoundsFailure::Return{{DecimatorStage::FinalReturn, 0}}},
                                             marked_work()}}),
                  "Bounds { failure: Return(PhaseReturnFailure { stage: FinalReturn, lane: 0 }), work: " MARKED_WORK
                  " }"},
        DebugCase{"BoundsOutput", debug_text(PRE{PRE::Bounds{{PhaseBoundsFailure::Output{}}, marked_work()}}),
                  "Bounds { failure: Output, work: " MARKED_WORK " }"},
        DebugCase{"SourcePhase", debug_text(SPE::phase({PRE::UnsupportedArithmetic{}})),
                  "Phase(UnsupportedArithmetic)"},
        DebugCase{"SourcePhaseRecord", debug_text(SPE::phase({PRE::LookupRateMismatch{96000.0, 0.1}})),
                  "Phase(LookupRateMismatch { expected: 96000.0, actual: 0.1 })"},
        DebugCase{"SourceWavetable", debug_text(SPE::wavetable_preparation(MixturePreparationFailure::NonfiniteBounds)),
                  "WavetablePreparation(NonfiniteBounds)"},
        DebugCase{"SourceNonfiniteSample", debug_text(SPE{SPE::NonfiniteSample{}}), "NonfiniteSample"},
        DebugCase{"SourceWorkOverflow", debug_text(SPE{SPE::WorkOverflow{}}), "WorkOverflow"},
        DebugCase{"SourceRejected", debug_text(SPE{SPE::SourceRejected{}}), "SourceRejected"},
        DebugCase{"SourceProgramQuoted", debug_text(SPE::source_program("bad \"ratio\"\n")),
                  "SourceProgram(\"bad \\\"ratio\\\"\\n\")"},
        DebugCase{"Incompatible", debug_text(Incompatible{}), "Incompatible"},
        DebugCase{"Invalid", debug_text(Invalid{"sample region requires source frames"}),
                  "Invalid { message: \"sample region requires source frames\" }"}),
    [](const auto& info) { return std::string(info.param.label); });

#undef MARKED_WORK

// The variant order is the tag order other layers store and compare.
struct OrderCase {
  // For the error types that wrap a variant the index comes from value.index(), and for plain
  // enums from a cast. Both arrive as std::size_t, so one assertion fits them.
  const char* label;
  std::size_t index;
  std::size_t expected;
};

class VariantOrder : public ::testing::TestWithParam<OrderCase> {};

// Reordering alternatives still compiles and leaves the display texts alone, so this comparison is
// what catches it for the listed entries.
TEST_P(VariantOrder, IndexIsTheTag) { EXPECT_EQ(GetParam().index, GetParam().expected); }

// Selected positions are pinned, not the whole list. A new alternative placed before a pinned one
// shifts it: one inserted between the audio entries at 0 and 3 would turn the 3 into 4 and the 6
// into 7. Payloads do not affect the index, which is why several rows pass "x" or empty braces.
INSTANTIATE_TEST_SUITE_P(
    Tags, VariantOrder,
    ::testing::Values(
        OrderCase{"AudioIo", AudioError::io("x").value.index(), 0},
        OrderCase{"AudioUnsupportedRate", AudioError::unsupported_sample_rate(1).value.index(), 3},
        OrderCase{"AudioBackend", AudioError::backend_unavailable("x").value.index(), 6},
        OrderCase{"PhaseUnsupportedArithmetic", PRE{PRE::UnsupportedArithmetic{}}.value.index(), 1},
        OrderCase{"PhaseBounds", PRE{PRE::Bounds{{PhaseBoundsFailure::Output{}}, {}}}.value.index(), 5},
        OrderCase{"SourceWavetable", SPE::wavetable_preparation({}).value.index(), 1},
        OrderCase{"SourceRejected", SPE{SPE::SourceRejected{}}.value.index(), 4},
        OrderCase{"SourceProgram", SPE::source_program("x").value.index(), 5},
        OrderCase{"StageInput", static_cast<std::size_t>(DecimatorStage::Input), 0},
        OrderCase{"StageFinalReturn", static_cast<std::size_t>(DecimatorStage::FinalReturn), 5},
        OrderCase{"CombCapacity", static_cast<std::size_t>(CombHistoryError::CapacityOverflow), 2}),
    [](const auto& info) { return std::string(info.param.label); });

// The comparisons go through the outer source error into the phase error nested in it, so they
// fail if either level drops part of the payload.
TEST(SourcePreparationErrorEquality, ComparesPayloadsAndRatesByBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A member-wise == on doubles would call these unequal, since a NaN never equals itself.
  // Matching bits make them the same error.
  EXPECT_EQ(SPE::phase({PRE::LookupRateMismatch{nan, 1.0}}), SPE::phase({PRE::LookupRateMismatch{nan, 1.0}}));
  // The reverse case: 0.0 and -0.0 are numerically equal but differ in the sign bit, so the errors
  // must differ.
  EXPECT_NE(SPE::phase({PRE::LookupRateMismatch{0.0, 1.0}}), SPE::phase({PRE::LookupRateMismatch{-0.0, 1.0}}));
  // Stage and work are identical on both sides, so only the lane, 3 against 4, can make these
  // differ.
  EXPECT_NE(SPE::phase({PRE::Return{{DecimatorStage::Halfband2, 3}, {}}}),
            SPE::phase({PRE::Return{{DecimatorStage::Halfband2, 4}, {}}}));
  // Neither alternative is given any data, so the difference has to come from which alternative is
  // held.
  EXPECT_NE(SPE{SPE::WorkOverflow{}}, SPE{SPE::SourceRejected{}});
}

// The key is shared by every comparison, which leaves the value as the only possible source of a
// difference.
TEST(SynthErrorEquality, ComparesParameterValuesByTheirBits) {
  ParameterKey key{1, FixedParameter::Gain};
  // Both calls produce the same quiet NaN, so the bits agree even though the values do not compare
  // equal as floats.
  EXPECT_EQ(SynthError::invalid_parameter(key, std::nanf("")), SynthError::invalid_parameter(key, std::nanf("")));
  // The sign of zero counts as part of the value, as it does for the lookup rates above.
  EXPECT_NE(SynthError::invalid_parameter(key, 0.0f), SynthError::invalid_parameter(key, -0.0f));
  // Both hold exactly one, but the first is stored as binary32 and the second as binary64. The
  // width is part of the error's identity, so widening a value before building the error yields a
  // different error.
  EXPECT_NE(SynthError::invalid_parameter(key, 1.0f), SynthError::invalid_parameter_wide(key, 1.0));
}

}  // namespace
}  // namespace velloran::synth
