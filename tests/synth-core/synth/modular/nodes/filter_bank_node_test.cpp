/*
 * Renders filter bank nodes one sample at a time and compares nodes that differ in a single
 * setting, or a node with a value worked out from its own input and outputs, so no recorded audio
 * is needed. The filters remember past samples, so nodes under comparison must get the same audio
 * from their first sample on. The last suite also checks the shortcut that skips redesigning the
 * bank, by forcing the redesign on a twin before every render.
 */
#include "synth-core/synth/modular/nodes/filter_bank_node.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

// Each edit is a control index and its value. The tests use 5 for the gain in decibels, 6 for the
// mix, 7 for key tracking, 8 onwards for band levels and 22 to 33 for band centres. Output 0 is
// the mix and the bands follow from output 1.
NodeFixture bank(std::vector<std::pair<std::size_t, float>> edits = {}) {
  return NodeFixture(NodeKind::unit(NodeKindCode::FilterBank), {}, 48000.0f, 1, std::move(edits));
}

// A few hundred samples of a two-tone signal through each fixture.
std::vector<std::vector<float>> run(NodeFixture& f, int samples = 400) {
  std::vector<std::vector<float>> out;
  for (int i = 0; i < samples; ++i) {
    const auto t = static_cast<float>(i);
    // At 48 kHz these steps per sample are tones near 535 Hz and 6875 Hz, so both low and high
    // bands receive signal.
    f.inputs[0] = 0.5f * std::sin(0.07f * t) + 0.25f * std::sin(0.9f * t);
    f.render();
    out.push_back(f.outputs);
  }
  return out;
}

TEST(FilterBankNode, MinusSixDecibelsScalesEveryOutput) {
  NodeFixture unity = bank();
  NodeFixture quiet = bank({{5, -6.0f}});
  const auto a = run(unity);
  const auto b = run(quiet);
  // Decibels over 20 give the exponent: -6 / 20 = -0.3, a factor of about 0.501.
  const float factor = std::pow(10.0f, -0.3f);
  EXPECT_NEAR(factor, std::pow(10.0, -0.3), 1e-7);
  double largest = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t k = 0; k < a[i].size(); ++k) {
      ASSERT_FLOAT_EQ(b[i][k], a[i][k] * factor) << i << " " << k;
      largest = std::max(largest, static_cast<double>(std::fabs(a[i][k])));
    }
  }
  // Two silent banks would pass the loop above, so some output must have been clearly audible.
  EXPECT_GT(largest, 0.05);
}

TEST(FilterBankNode, ALevelInputOfTenOnALevelOfOneClampsToFour) {
  NodeFixture offset = bank();
  NodeFixture four = bank({{8 + 3, 4.0f}});
  // Inputs from 4 onwards modulate the band levels. Band 3 is pushed far past the limit and must
  // then match a twin whose level control sits at 4.
  offset.inputs[4 + 3] = 10.0f;
  for (int i = 0; i < 200; ++i) {
    const float x = std::sin(0.3f * static_cast<float>(i));
    offset.inputs[0] = x;
    four.inputs[0] = x;
    offset.render();
    four.render();
    ASSERT_EQ(offset.outputs, four.outputs) << i;
  }
  EXPECT_NE(four.outputs[1 + 3], 0.0f);
}

struct MixCase {
  const char* name;
  float wet;
};

class FilterBankMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(FilterBankMix, BlendsDryInputAndBandSum) {
  const float wet = GetParam().wet;
  // With 6 dB of gain, about 1.995, a mix that missed the gain or applied it twice would show; at
  // 0 dB it would not.
  NodeFixture f = bank({{6, wet}, {5, 6.0f}});
  const float gain = std::pow(10.0f, 6.0f / 20.0f);
  for (int i = 0; i < 300; ++i) {
    const float x = 0.8f * std::sin(0.05f * static_cast<float>(i));
    f.inputs[0] = x;
    f.render();
    float sum = 0.0f;
    for (std::size_t k = 1; k < f.outputs.size(); ++k) sum += f.outputs[k];
    if (wet == 0.0f) {
      ASSERT_EQ(f.outputs[0], x * gain);
    } else {
      // The band outputs already carry the gain, so the sum is not scaled again. The tolerance
      // allows for float additions done in another order.
      ASSERT_NEAR(f.outputs[0], sum, 1e-5f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, FilterBankMix,
                         ::testing::Values(MixCase{"dry", 0.0f}, MixCase{"wet", 1.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FilterBankNode, KeyTrackingShiftsEveryBandBySemitonesAroundNoteSixty) {
  NodeFixture centre = bank({{7, 1.0f}});
  NodeFixture up = bank({{7, 1.0f}});
  centre.signals.note = 60.0f;
  up.signals.note = 61.0f;
  centre.render();
  up.render();
  // The frequencies are read after one render. With tracking at 1, note 61 must raise each by a
  // factor of 2^(1/12), about 1.0595.
  const auto& a = std::get<Boxed<FilterBankNodeState>>(centre.node.state)->bank.band_frequencies;
  const auto& b = std::get<Boxed<FilterBankNodeState>>(up.node.state)->bank.band_frequencies;
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i] / a[i], std::exp2(1.0 / 12.0), 1e-5) << i;
}

// One of the values the bank's design reads, moved alone part way: the node
// that skips a redesign when the bits repeat must give the bits of one that
// takes the full update every sample.
struct MovedValue {
  const char* name;
  bool input;  // an input port, else a control
  std::size_t index;
  float value;
};

class FilterBankRepeats : public ::testing::TestWithParam<MovedValue> {};

TEST_P(FilterBankRepeats, AValueMovedAloneRedesignsAsAFullUpdateWould) {
  const MovedValue m = GetParam();
  NodeFixture skipping = bank({{7, 0.5f}});
  NodeFixture full = bank({{7, 0.5f}});
  NodeFixture held = bank({{7, 0.5f}});
  // Tracking pivots on note 60, so a note away from it is needed for the key tracking case to
  // change anything.
  for (NodeFixture* f : {&skipping, &full, &held}) f->signals.note = 67.0f;
  bool moved_apart = false;
  for (int i = 0; i < 240; ++i) {
    const float x = 0.5f * std::sin(0.07f * static_cast<float>(i)) + 0.25f * std::sin(0.9f * static_cast<float>(i));
    const bool move = i == 120;
    for (NodeFixture* f : {&skipping, &full, &held}) {
      f->inputs[0] = x;
      if (move && f != &held) (m.input ? f->inputs[m.index] : f->controls()[m.index]) = m.value;
    }
    // Cleared before every render, so this twin never reuses its last design.
    std::get<Boxed<FilterBankNodeState>>(full.node.state)->bank.last_raw_valid = false;
    // The flag is raised only on the sample where a control moves. A moved input has to be noticed
    // without it.
    skipping.render(move && !m.input);
    full.render(move && !m.input);
    held.render();
    ASSERT_EQ(skipping.outputs, full.outputs) << i;
    // The third node never gets the move. If it stayed equal to the others, the moved value had no
    // effect and the case proved nothing.
    moved_apart = moved_apart || skipping.outputs != held.outputs;
  }
  EXPECT_TRUE(moved_apart);
}

INSTANTIATE_TEST_SUITE_P(
    Values, FilterBankRepeats,
    ::testing::Values(MovedValue{"tuning", false, 0, 2.0f}, MovedValue{"bandpass_q", false, 1, 3.0f},
                      MovedValue{"spacing", false, 2, 1.5f}, MovedValue{"lowpass_cutoff", false, 3, 300.0f},
                      MovedValue{"highpass_cutoff", false, 4, 3000.0f}, MovedValue{"key_tracking", false, 7, 1.0f},
                      MovedValue{"first_centre", false, 22, 140.0f}, MovedValue{"fifth_centre", false, 26, 520.0f},
                      MovedValue{"ninth_centre", false, 30, 2100.0f}, MovedValue{"last_centre", false, 33, 5000.0f},
                      MovedValue{"tuning_input", true, 1, -1.0f}, MovedValue{"q_input", true, 2, 2.0f}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
