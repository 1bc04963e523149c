// The reconstructed FM operator: built from a compiled node of that law in
// both precisions, it sounds a clean sine at its frequency, a note-start
// restart silences its cascade and forgets its trajectory, checkpoint twins
// continue alike, and neither rendering nor copying allocates.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_reference.hpp"
#include "support/voice_programs.hpp"
#include "synth-core/synth/modular/nodes/fm_operator_node.hpp"
#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/phase_reconstruction/interpolation/phase_trajectory.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

constexpr float kRate = 48000.0f;

// A reconstructed FM operator node with the catalogue's controls, edited.
struct ReconstructedFm {
  CompiledNode compiled;
  std::vector<float> controls;
  NodeRuntime node;
  // Both widths hold the same values, but a render reads only the one for its precision. Code that
  // changes an input must therefore write both.
  std::vector<float> inputs;
  std::vector<double> wide_inputs;
  std::array<float, 1> output{};
  std::array<double, 1> wide_output{};
  std::array<float, 16> input_scratch{};
  std::array<float, 16> output_scratch{};
  bool wide = false;

  // Edits are pairs of control index and value, applied over the catalogue defaults before the
  // node is constructed. That order matters for the start phase, which goes into the initial
  // state. An index must lie within the catalogue's list.
  ReconstructedFm(bool binary64, std::vector<std::pair<std::size_t, float>> edits = {}) : wide(binary64) {
    compiled.kind = NodeKind::unit(NodeKindCode::FmOperator);
    // Law 1 selects the reconstructed form. It has to be set before the node state is constructed,
    // since source() relies on that form being there.
    compiled.phase_source_law = 1;
    compiled.laws.binary64_fm = binary64;
    for (const ParameterDescriptor& d : list_node_parameters(compiled.kind)) controls.push_back(d.default_value);
    for (auto [i, v] : edits) controls[i] = v;
    compiled.controls.values = controls;
    ControlStorageShape shape;
    shape.binary64_controls = binary64;
    // The binary32 constructor is told which step to use, while the wide one settles it from the
    // compiled node.
    node = binary64 ? construct_wide_node_state(compiled, controls, shape, 1, kRate)
                    : construct_node_state(compiled, controls, shape, 1, kRate, NodeStepKind::FmOperator);
    // The input count is known only once the node exists, so the buffers are sized here.
    inputs.assign(node.input_count, 0.0f);
    wide_inputs.assign(node.input_count, 0.0);
  }

  void set_frequency(float hz) {
    inputs[0] = hz;
    wide_inputs[0] = static_cast<double>(hz);
  }

  // Renders one sample. The binary32 result widens to double exactly, so tests can compare samples
  // for equality in either precision.
  double render() {
    if (wide) {
      render_wide_node(node, wide_inputs, false, {}, kRate, false, wide_output, input_scratch, output_scratch);
      return wide_output[0];
    }
    render_node_binary32(node, inputs, false, {}, kRate, false, output);
    return static_cast<double>(output[0]);
  }

  // The state variant must match the precision chosen at construction, and the reconstructed form
  // must be present, as the constructor arranges.
  const PhaseTrajectorySource& source() const {
    if (wide) return *std::get<NativeFmOperatorState>(node.state).reconstructed;
    return *std::get<FmOperatorState>(node.state).reconstructed;
  }

  void restart(double phase) {
    if (wide) {
      retrigger_fm_phase(std::get<NativeFmOperatorState>(node.state), phase);
    } else {
      retrigger_source_phase(std::get<FmOperatorState>(node.state), phase);
    }
  }
};

TEST(ReconstructedFmOperator, CompiledLawBuildsTheReconstructedFormInBothPrecisions) {
  const ReconstructedFm narrow(false);
  EXPECT_EQ(narrow.node.step, NodeStepKind::FmOperator);
  EXPECT_TRUE(std::get<FmOperatorState>(narrow.node.state).reconstructed);
  const ReconstructedFm wide(true);
  EXPECT_EQ(wide.node.step, NodeStepKind::NativeFmOperator);
  EXPECT_TRUE(std::get<NativeFmOperatorState>(wide.node.state).reconstructed);
  // The start phase (control 5) becomes the running phase.
  const ReconstructedFm started(false, {{5, 0.75f}});
  EXPECT_EQ(started.source().trajectory.running_phase, 0.75);
}

// The tone is expected at frequency times ratio: 1000 Hz at ratio 3 should measure 3000 Hz.
struct ToneCase {
  const char* name;
  bool binary64;
  float frequency;
  float level;
  float ratio;
};

class ReconstructedFmTone : public ::testing::TestWithParam<ToneCase> {};

// numpy measures one block of each case; all cases go in one call.
const std::vector<std::string>& measured_tones(const std::vector<ToneCase>& cases) {
  // Filled on the first call and kept, so the Python process is run once for all the tests. The
  // argument counts only on that first call; a different list passed later would still get the
  // first results.
  static const std::vector<std::string> lines = [&cases] {
    std::vector<std::string> requests;
    for (const ToneCase& t : cases) {
      ReconstructedFm fm(t.binary64, {{0, t.ratio}, {3, t.level}});
      fm.set_frequency(t.frequency);
      for (int i = 0; i < 64; ++i) fm.render();  // past the cascade's start
      std::ostringstream request;
      // Seventeen significant digits carry a double through text without loss.
      request.precision(17);
      request << "peak " << kRate;
      for (int i = 0; i < 8192; ++i) request << ' ' << fm.render();
      requests.push_back(request.str());
    }
    return test::run_python_reference(VELLORAN_SIGNAL_REFERENCE_SCRIPT, requests);
  }();
  return lines;
}

// Replies are matched to cases by position in this list, and a test finds its position by name, so
// names must be unique.
const std::vector<ToneCase> kTones = {
    {"binary32_a440", false, 440.0f, 1.0f, 1.0f},
    {"binary32_ratio_three_at_half_level", false, 1000.0f, 0.5f, 3.0f},
    {"binary64_a440", true, 440.0f, 1.0f, 1.0f},
    {"binary64_high_tone", true, 9000.0f, 0.25f, 1.0f},
};

TEST_P(ReconstructedFmTone, SoundsAPureSineAtItsFrequencyAndLevel) {
  const ToneCase& t = GetParam();
  const std::vector<std::string>& lines = measured_tones(kTones);
  // Stops the test before indexing if the reference returned too few or too many lines.
  ASSERT_EQ(lines.size(), kTones.size());
  // The search has no end check. It stops because every test parameter is taken from kTones.
  std::size_t index = 0;
  while (std::string(kTones[index].name) != t.name) ++index;
  std::istringstream line(lines[index]);
  // Leakage starts at 1 so that a reply which ends early fails the last check instead of passing
  // it.
  double frequency = 0.0, amplitude = 0.0, leakage = 1.0;
  line >> frequency >> amplitude >> leakage;
  const double expected = static_cast<double>(t.frequency) * static_cast<double>(t.ratio);
  // With 8192 samples at 48 kHz a transform bin is about 5.86 Hz wide, so 0.05 Hz is under a
  // hundredth of a bin.
  EXPECT_NEAR(frequency, expected, 0.05) << lines[index];
  EXPECT_NEAR(amplitude, static_cast<double>(t.level), 2e-3 * static_cast<double>(t.level)) << lines[index];
  // Everything more than six bins from the tone stays 50 dB down.
  EXPECT_LT(leakage, 1e-5) << lines[index];
}

INSTANTIATE_TEST_SUITE_P(Tones, ReconstructedFmTone, ::testing::ValuesIn(kTones),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameter is the binary64 flag, so each test of this suite runs in both precisions.
class ReconstructedFmForms : public ::testing::TestWithParam<bool> {};

TEST_P(ReconstructedFmForms, RestartSilencesTheCascadeAndStartsAFreshTrajectory) {
  ReconstructedFm played(GetParam());
  played.set_frequency(523.25f);
  // Enough playing to put signal into the rings, so the zeros found below come from the restart.
  for (int i = 0; i < 300; ++i) played.render();
  // A negative phase wraps into one cycle: -0.25 becomes 0.75, the value expected below.
  played.restart(-0.25);
  const PhaseTrajectorySource& s = played.source();
  EXPECT_FALSE(s.trajectory.initialised);
  EXPECT_EQ(s.trajectory.running_phase, 0.75);
  // Every ring has to be cleared, because a sample left in one would sound after the restart as a
  // tail of the old note.
  for (const auto& stage : s.cascade->stages) {
    for (double v : stage.branch_ring) ASSERT_EQ(v, 0.0);
    for (double v : stage.centre_ring) ASSERT_EQ(v, 0.0);
  }
  for (double v : s.cascade->fir_ring) ASSERT_EQ(v, 0.0);

  // From here it plays exactly as an operator that started at that phase.
  ReconstructedFm fresh(GetParam(), {{5, 0.75f}});
  // Exact equality over 200 samples also catches leftover state that the checks above do not name.
  fresh.set_frequency(523.25f);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(played.render(), fresh.render()) << i;
}

TEST_P(ReconstructedFmForms, CheckpointTwinsContinueAlikeWithoutAllocating) {
  // One operator is the original; the second receives a full runtime copy and the third a
  // checkpoint copy. All are built alike beforehand, so the copies have storage to write into.
  ReconstructedFm a(GetParam());
  ReconstructedFm b(GetParam());
  ReconstructedFm c(GetParam());
  a.set_frequency(311.13f);
  b.set_frequency(311.13f);
  c.set_frequency(311.13f);
  for (int i = 0; i < 150; ++i) {
    a.inputs[3] = static_cast<float>(std::sin(0.05 * i));  // phase modulation
    a.wide_inputs[3] = static_cast<double>(a.inputs[3]);
    a.render();
  }
  {
    // The scope covers the two copies alone, leaving construction and rendering out of the count.
    velloran::test::AllocationScope scope;
    copy_node_runtime(b.node, a.node);
    copy_node_checkpoint_state(c.node, a.node);
    EXPECT_EQ(scope.allocations(), 0u);
  }
  // Inputs belong to the test object and not to the node, so the copies do not bring them. The
  // twins need the last phase modulation value, sin(7.45) or about 0.92, to continue from the same
  // conditions.
  for (ReconstructedFm* twin : {&b, &c}) {
    twin->inputs[3] = a.inputs[3];
    twin->wide_inputs[3] = a.wide_inputs[3];
  }
  for (int i = 0; i < 100; ++i) {
    // The original renders first, so a twin that shared buffers with it would find them already
    // advanced and differ.
    const double expected = a.render();
    ASSERT_EQ(b.render(), expected) << i;
    ASSERT_EQ(c.render(), expected) << i;
  }
}

TEST_P(ReconstructedFmForms, RenderingAndRestartingAllocateNothing) {
  ReconstructedFm fm(GetParam());
  fm.set_frequency(220.0f);
  // Opened after construction, which allocates the vectors, so only rendering and the restart are
  // counted.
  velloran::test::AllocationScope scope;
  double sum = 0.0;
  for (int i = 0; i < 256; ++i) sum += fm.render();
  fm.restart(0.5);
  for (int i = 0; i < 32; ++i) sum += fm.render();
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

TEST_P(ReconstructedFmForms, LevelZeroIsSilent) {
  ReconstructedFm fm(GetParam(), {{3, 0.0f}});
  fm.set_frequency(880.0f);
  // Silence must be exact from the first sample on, with no residue from the cascade.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(fm.render(), 0.0) << i;
}

INSTANTIATE_TEST_SUITE_P(Precisions, ReconstructedFmForms, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "binary64" : "binary32"); });

TEST(ReconstructedFmOperator, VoicesOfOneProgramShareOneSetOfTables) {
  auto b = test::make_voice_program_builder();
  const auto fm = b->add(NodeKind::unit(NodeKindCode::FmOperator));
  b->nodes[fm].phase_source_law = 1;
  const auto output = b->add(NodeKind::unit(NodeKindCode::Output));
  b->connect(fm, 0, output, 0);
  VoiceProgram program = test::finish(b, output);
  // The tables go into the program before the bank is built, because the voices take them from
  // there.
  program.phase_tables = build_phase_source_tables();
  auto bank = build_voice_bank(PlayMode::polyphonic(), 3, VoiceBankContext{program, kRate});
  ASSERT_TRUE(bank.has_value());
  const auto& voices = std::get<VoicePool<ModularVoice>>(bank->voices).voices;
  for (const ModularVoice& v : voices) {
    // Runtimes are indexed by the node's place in the builder. Each voice must refer to the
    // program's own tables, not to a set built for itself.
    EXPECT_EQ((*std::get<FmOperatorState>(v.node_runtimes[fm].state).reconstructed).tables, program.phase_tables);
  }
}

// Laws a voice cannot render are refused as values when the bank is built:
// an FM law with no step, and a moment-law wavetable without its mixture.
TEST(ReconstructedFmOperator, LawsWithoutARenderStepAreRefusedWhenTheBankIsBuilt) {
  // The ending is the part of the message that follows the node's identity and kind.
  struct Case {
    NodeKind kind;
    std::string ending;
  };
  const Case cases[] = {
      {NodeKind::unit(NodeKindCode::FmOperator), "uses a law this engine builds no render step for"},
      {NodeKind::wavetable(1), "has no prepared wavetable mixture for its moment law"},
  };
  for (const Case& c : cases) {
    auto b = test::make_voice_program_builder();
    const auto source = b->add(c.kind);
    // Law 2 is refused for both kinds, but for different reasons: the FM operator has no step for
    // it, while the wavetable lacks the mixture it needs.
    b->nodes[source].phase_source_law = 2;
    const auto output = b->add(NodeKind::unit(NodeKindCode::Output));
    b->connect(source, 0, output, 0);
    const auto refused =
        build_voice_bank(PlayMode::polyphonic(), 2, VoiceBankContext{test::finish(b, output), kRate, true});
    ASSERT_FALSE(refused.has_value()) << c.ending;
    // The whole text is compared, so the message must name the node by its identity and kind as
    // well as give the reason.
    EXPECT_EQ(refused.error().display(), "invalid modular patch: node " + std::to_string(b->nodes[source].identity) +
                                             " (" + debug_node_kind(b->nodes[source].kind) + ") " + c.ending);
  }
}

}  // namespace
}  // namespace velloran::synth
