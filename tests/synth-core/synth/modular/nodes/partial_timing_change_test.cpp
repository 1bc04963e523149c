// A partial bank compares a partial's envelope timing with its plan only
// when something could have moved it. These cases move the timing of a
// sounding partial that no modulation reaches, by a macro while the note
// plays, inside an additive node that modulation refreshes every sample:
// the move must be heard, exactly as when the same control is also a
// modulation target (of depth 0) and so compared every sample.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/compile/program.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/parameter/parameter_id.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"

namespace velloran::synth {
namespace {

constexpr float kRate = 48000.0f;
constexpr NodeId kAdditive = 1;
// An LFO of the patch, a modulation source every sample.
constexpr NodeId kLfo = 7;

ParameterId named(const std::string& name) {
  auto id = parse_parameter_identity(name);
  EXPECT_TRUE(id.has_value()) << name;
  return *id;
}

NodeSpec& additive_of(Patch& patch) {
  auto it = std::find_if(patch.nodes.begin(), patch.nodes.end(), [](const NodeSpec& n) { return n.id == kAdditive; });
  if (it == patch.nodes.end()) ADD_FAILURE() << "no additive node";
  return *it;
}

struct TimingCase {
  std::string name;
  std::string parameter;
  float depth = 0.0f;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

// Partial 1 sounds with its own contour; the preset modulates partial 64's
// ratio and phase every sample. The one macro moves `parameter` of partial 1.
Patch patch_for(const TimingCase& c, bool also_modulated) {
  Patch patch = build_modulated_partial_contours();
  NodeSpec& node = additive_of(patch);
  node = with_node_parameter(node, named("partial_envelope_amount_01"), 1.0f);
  node = with_node_parameter(node, named("partial_attack_01"), 10.0f);
  node = with_node_parameter(node, named("partial_decay_01"), 400.0f);
  node = with_node_parameter(node, named("partial_sustain_01"), 0.5f);
  node = with_node_parameter(node, named("partial_release_01"), 300.0f);
  patch.macros.clear();
  MacroSpec macro;
  macro.id = 0;
  macro.name = "Timing";
  macro.routes = {MacroRoute{ParameterKey{kAdditive, named(c.parameter)}, MappingValue::binary32(c.depth)}};
  patch.macros.push_back(macro);
  if (also_modulated) {
    ParameterModulation m;
    m.from = Endpoint{kLfo, 0};
    m.target = ParameterKey{kAdditive, named(c.parameter)};
    m.scale = MappingValue::binary32(0.0f);
    m.offset = MappingValue::binary32(0.0f);
    patch.modulations.push_back(m);
  }
  return patch;
}

SharedProgram compiled(const Patch& patch) {
  auto program = compile_patch(patch);
  EXPECT_TRUE(program.has_value()) << program.error().display();
  return program.has_value() ? *program : nullptr;
}

// Held 300 ms, released, 300 ms more; the macro goes to 1 after 100 ms when
// `move` is set.
std::vector<float> render(const SharedProgram& program, bool move) {
  auto bank = build_voice_bank(program->voice.play_mode, 4, VoiceBankContext{voice_program(program), kRate, false});
  EXPECT_TRUE(bank.has_value()) << bank.error().display();
  const std::size_t block = static_cast<std::size_t>(kRate) / 100;
  std::vector<float> l(block), r(block), out;
  note_on_voice_bank(*bank, 60, 0.0f, 1.0f);
  for (std::size_t b = 0; b < 60; ++b) {
    if (b == 10 && move) {
      EXPECT_TRUE(set_voice_bank_macro(*bank, 0, MappingValue::binary32(1.0f)));
    }
    if (b == 30) note_off_voice_bank(*bank, 60);
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    render_voice_bank(*bank, l, r);
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

bool modulation_reaches(const Program& program, const std::string& parameter) {
  for (const CompiledNode& node : program.nodes) {
    if (node.identity != kAdditive) continue;
    const auto slot = find_parameter_slot(node.kind, named(parameter));
    if (!slot) continue;
    for (const ScatteredTarget& t : node.modulation.scattered) {
      if (t.parameter == *slot) return true;
    }
    for (const DenseTargetRun& run : node.modulation.runs) {
      if (*slot >= run.first && *slot < run.first + run.expression_indices.size()) return true;
    }
  }
  return false;
}

class PartialTimingChange : public ::testing::TestWithParam<TimingCase> {};

TEST_P(PartialTimingChange, AMacroMoveReachesAnUnmodulatedPartialAsAModulatedOne) {
  const SharedProgram plain = compiled(patch_for(GetParam(), false));
  const SharedProgram watched = compiled(patch_for(GetParam(), true));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(watched, nullptr);
  ASSERT_FALSE(modulation_reaches(*plain, GetParam().parameter));
  ASSERT_TRUE(modulation_reaches(*watched, GetParam().parameter));

  const std::vector<float> still = render(plain, false);
  const std::vector<float> moved = render(plain, true);
  // A modulation of depth 0 leaves the control's value as it is.
  ASSERT_EQ(render(watched, false), still);
  EXPECT_NE(moved, still) << "the move is heard";
  EXPECT_EQ(moved, render(watched, true)) << "and heard from the same sample on";
}

INSTANTIATE_TEST_SUITE_P(
    HeldNote, PartialTimingChange,
    ::testing::Values(TimingCase{"Decay", "partial_decay_01", 600.0f}, TimingCase{"Sustain", "partial_sustain_01", 0.4f},
                      TimingCase{"Release", "partial_release_01", 900.0f},
                      TimingCase{"ReleaseCurve", "partial_release_curve_01", 4.0f}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
