/*
 * Probes the accepted limits of glide settings, first one glide at a time and then as members of a
 * control memory whose parts may each be absent. Rows sit on a limit, just past it, or at zero,
 * infinity or NaN. Where decimal rounding decides the outcome, the value is made from text by f32,
 * as the reader would do it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json/json_number.hpp"
#include "synth-core/synth/modular/patch/voice_config.hpp"

namespace velloran::synth {
namespace {

// Values as the reader gives them: the decimal text rounded once to binary32.
float f32(const char* text) { return *base::json::round_to_binary32(text); }

// The glide field accepts the off, linear and exponential forms, so a row chooses the rule to be
// tested by the type it passes.
struct GlideCase {
  const char* name;
  Glide glide;
  bool valid;
};

class GlideValidity : public ::testing::TestWithParam<GlideCase> {};

TEST_P(GlideValidity, BothEndsIncluded) { EXPECT_EQ(is_valid_glide(GetParam().glide), GetParam().valid); }

constexpr float kInf = std::numeric_limits<float>::infinity();

// Rounding decides some rows. Near 1000000000 binary32 values are 64 apart, so 1000000001 becomes
// the limit itself and passes, while 2000000000 is exact and fails. Near 60000 the step is 1/256,
// so 60000.01 stays above the limit and fails. Negative zero passes the linear rule because it is
// not less than zero.
INSTANTIATE_TEST_SUITE_P(
    Limits, GlideValidity,
    ::testing::Values(GlideCase{"off", GlideOff{}, true},
                      GlideCase{"linear_zero", LinearGlideControls{0.0f, 0.0f}, true},
                      GlideCase{"linear_negative_zero", LinearGlideControls{-0.0f, 1.0f}, true},
                      GlideCase{"linear_top", LinearGlideControls{1000000000.0f, 1.0f}, true},
                      GlideCase{"linear_top_plus_one_rounds_down", LinearGlideControls{1.0f, f32("1000000001")}, true},
                      GlideCase{"linear_two_billion", LinearGlideControls{1.0f, f32("2000000000")}, false},
                      GlideCase{"linear_negative", LinearGlideControls{-1.0f, 1.0f}, false},
                      GlideCase{"linear_infinite", LinearGlideControls{kInf, 1.0f}, false},
                      GlideCase{"exponential_bottom", ExponentialGlideControls{f32("0.01"), 1.0f}, true},
                      GlideCase{"exponential_top", ExponentialGlideControls{1.0f, 60000.0f}, true},
                      GlideCase{"exponential_below", ExponentialGlideControls{f32("0.0099"), 1.0f}, false},
                      GlideCase{"exponential_above", ExponentialGlideControls{1.0f, f32("60000.01")}, false},
                      GlideCase{"exponential_nan", ExponentialGlideControls{std::nanf(""), 1.0f}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MemoryCase {
  const char* name;
  ControlMemory memory;
  bool valid;
};

class ControlMemoryValidity : public ::testing::TestWithParam<MemoryCase> {};

// An absent member passes, which is why the empty memory is valid.
TEST_P(ControlMemoryValidity, EveryPresentMemberWithinItsLimits) {
  EXPECT_EQ(validate_mono_glide_controls(GetParam().memory), GetParam().valid);
}

// The other settings keep their defaults, so the glide is what makes the row using this invalid.
MonoConfig mono_with(Glide glide) {
  MonoConfig config;
  config.glide = glide;
  return config;
}

// Each rejected row fills in a single member, so its result cannot be blamed on another. A present
// reference of 0.0 is rejected, so zero does not stand for absent.
INSTANTIATE_TEST_SUITE_P(
    Limits, ControlMemoryValidity,
    ::testing::Values(
        MemoryCase{"empty", {}, true},
        MemoryCase{"reference_bottom", {{}, {}, {}, 0.000001}, true},
        MemoryCase{"reference_top", {{}, {}, {}, 1000000.0}, true},
        MemoryCase{"reference_zero", {{}, {}, {}, 0.0}, false},
        MemoryCase{"reference_negative", {{}, {}, {}, -440.0}, false},
        MemoryCase{"reference_above", {{}, {}, {}, 1000000.5}, false},
        // Compared in binary64: the binary32 rounding of the limit would pass.
        MemoryCase{"reference_just_below_in_binary64", {{}, {}, {}, std::nextafter(0.000001, 0.0)}, false},
        MemoryCase{"mono_with_invalid_glide", {mono_with(LinearGlideControls{-1.0f, 1.0f}), {}, {}, {}}, false},
        MemoryCase{"linear_rates", {{}, LinearGlideControls{24.0f, 36.0f}, {}, {}}, true},
        MemoryCase{"linear_rates_too_fast", {{}, LinearGlideControls{24.0f, 2e9f}, {}, {}}, false},
        MemoryCase{"exponential_times_too_short", {{}, {}, ExponentialGlideControls{0.001f, 1.0f}, {}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
