#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "synth-core/synth/comb/comb_history_error.hpp"
#include "synth-core/synth/modular/patch/audio_error.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/spectrum/spectrum_frame_error.hpp"

namespace velloran::synth {
namespace {

struct TextCase {
  const char* label;
  SynthError error;
  const char* text;
};

class SynthErrorTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(SynthErrorTexts, DisplayAsFixed) { EXPECT_EQ(GetParam().error.display(), GetParam().text); }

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

struct AudioCase {
  const char* label;
  AudioError error;
  const char* text;
};

class AudioErrorTexts : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioErrorTexts, DisplayAsFixed) { EXPECT_EQ(GetParam().error.display(), GetParam().text); }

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

TEST(CombHistoryErrorText, EachVariant) {
  EXPECT_EQ(display(CombHistoryError::RateOutOfRange), "comb sample rate must be finite and in 8000..=1536000 Hz");
  EXPECT_EQ(display(CombHistoryError::MinimumOutOfRange), "comb construction minimum must be in 20..=1000 Hz");
  EXPECT_EQ(display(CombHistoryError::CapacityOverflow),
            "comb history capacity or byte count exceeds addressable memory");
}

TEST(SynthErrorEquality, ComparesParameterValuesByTheirBits) {
  ParameterKey key{1, FixedParameter::Gain};
  EXPECT_EQ(SynthError::invalid_parameter(key, std::nanf("")), SynthError::invalid_parameter(key, std::nanf("")));
  EXPECT_NE(SynthError::invalid_parameter(key, 0.0f), SynthError::invalid_parameter(key, -0.0f));
  EXPECT_NE(SynthError::invalid_parameter(key, 1.0f), SynthError::invalid_parameter_wide(key, 1.0));
}

}  // namespace
}  // namespace velloran::synth
