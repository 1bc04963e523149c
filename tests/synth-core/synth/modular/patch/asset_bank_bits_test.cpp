/*
 * Checks the bit-level equality functions for wavetable, spectrum and sample specs. Each table row
 * makes two specs with the same factory, edits one and states whether the comparison should still
 * call them equal. The comparison is stored as a callable and runs only in the test body, so a
 * single parameterised test serves all three spec types.
 */
#include "synth-core/synth/modular/patch/asset_bank_bits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace velloran::synth {
namespace {

// Under the ordinary == a NaN differs from itself, so the rows with an empty edit can pass only if
// floats are compared by their bits.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

WavetableSpec wavetable() {
  WavetableSpec w;
  w.id = 3;
  w.frames = {{0.0f, kNaN, 1.0f}, {0.5f, 0.25f, -1.0f}};
  return w;
}
SpectrumSpec spectrum() {
  SpectrumSpec s;
  s.id = 3;
  s.frames = {{{1.0f, 0.5f, 0.0f}, {2.0f, kNaN, 0.25f}}};
  return s;
}
SampleSpec sample() {
  SampleSpec s;
  s.id = 3;
  s.sample_rate = 44100;
  s.root_frequency = 261.5f;
  s.channels = 2;
  s.pcm = {0.0f, kNaN, 0.5f, -0.5f};
  return s;
}

struct BitsCase {
  const char* name;
  std::function<bool()> compare;
  bool equal;
};

class AssetBankBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(AssetBankBits, EveryValueKeepsItsBits) { EXPECT_EQ(GetParam().compare(), GetParam().equal); }

// The factory runs twice, so the edit touches one operand and the other stays as built. Everything
// is captured by value because the returned callable outlives this call. The closure is not
// mutable, so the edit must be callable as const.
template <class Spec, class Edit>
std::function<bool()> edited(Spec (*make)(), bool (*eq)(const Spec&, const Spec&), Edit edit) {
  return [=] {
    Spec b = make();
    edit(b);
    return eq(make(), b);
  };
}

// Each false row changes one thing. Writing -0.0f over 0.0f flips only the sign bit, which ==
// would not notice, and 0.2500001f is three binary32 steps above 0.25f, so a comparison with a
// tolerance would miss it.
INSTANTIATE_TEST_SUITE_P(
    Banks, AssetBankBits,
    ::testing::Values(
        // The NaN in each bank matches itself.
        BitsCase{"wavetable_same", edited(wavetable, eq_wavetable_spec_bits, [](WavetableSpec&) {}), true},
        BitsCase{"wavetable_negative_zero", edited(wavetable, eq_wavetable_spec_bits,
                                                   [](WavetableSpec& w) { w.frames[0][0] = -0.0f; }),
                 false},
        BitsCase{"wavetable_fewer_frames",
                 edited(wavetable, eq_wavetable_spec_bits, [](WavetableSpec& w) { w.frames.pop_back(); }), false},
        BitsCase{"wavetable_other_id", edited(wavetable, eq_wavetable_spec_bits, [](WavetableSpec& w) { w.id = 4; }),
                 false},
        BitsCase{"spectrum_same", edited(spectrum, eq_spectrum_spec_bits, [](SpectrumSpec&) {}), true},
        BitsCase{"spectrum_phase", edited(spectrum, eq_spectrum_spec_bits,
                                          [](SpectrumSpec& s) { s.frames[0][1].phase = 0.2500001f; }),
                 false},
        BitsCase{"sample_same", edited(sample, eq_sample_spec_bits, [](SampleSpec&) {}), true},
        BitsCase{"sample_root", edited(sample, eq_sample_spec_bits, [](SampleSpec& s) { s.root_frequency = 262.0f; }),
                 false},
        BitsCase{"sample_edge", edited(sample, eq_sample_spec_bits, [](SampleSpec& s) { s.edge = SampleEdge::Periodic; }),
                 false},
        BitsCase{"sample_point", edited(sample, eq_sample_spec_bits, [](SampleSpec& s) { s.pcm[3] = -0.25f; }),
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
