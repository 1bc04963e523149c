/*
 * Checks which refusal check_patch_schema reports first, by applying one small edit to a fresh
 * one-node patch and comparing the complete display text of the error, or by expecting a pass. The
 * rows of a value-parameterized suite carry both the edit and the expected text, so the test body
 * holds no knowledge of single rules. Several rows sit right at a limit or one step past it, and
 * some break two rules at once, which pins the order of the checks as well as their wording. A
 * separate test at the end reads the tuning table that a successful check returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "compile_fixture.hpp"
#include "synth-core/synth/modular/compile/schema_gates.hpp"

namespace velloran::synth {
namespace {

using test::node_spec;
using test::output_only_patch;

// One row of the table. The edit works in place on the fixture patch, and the expected text is
// matched whole, prefix included, so rewording a refusal in the checker breaks the rows that
// expect it.
struct SchemaCase {
  const char* name;
  std::function<void(Patch&)> change;
  // Empty: the patch passes.
  std::string display;
};

class PatchSchemaTest : public ::testing::TestWithParam<SchemaCase> {};

// Builds the patch anew for each row, so an edit cannot leak into another. When a row that should
// pass is refused, the streamed display text says why.
TEST_P(PatchSchemaTest, FirstRefusal) {
  Patch patch = output_only_patch();
  GetParam().change(patch);
  const auto result = check_patch_schema(patch);
  if (GetParam().display.empty()) {
    EXPECT_TRUE(result) << result.error().display();
  } else {
    // Must be an ASSERT: the next line reads error(), which is only there when the check has
    // refused.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), GetParam().display);
  }
}

// One text covers both counts, so NoNodes, Nodes129 and Cables513 expect the same string. The
// neighbouring rows with 128 nodes and 512 cables pass, which is what separates the limits.
const std::string kLimits = "invalid modular patch: expected 1..=128 nodes and at most 512 cables";

// Version26 and Version47 are refused as unsupported here, while check_legacy_patch_schema takes
// versions below 27 and returns them raised to 27. A patch that old therefore has to be upgraded
// before it reaches this check.
INSTANTIATE_TEST_SUITE_P(
    Stages, PatchSchemaTest,
    ::testing::Values(
        SchemaCase{"Valid", [](Patch&) {}, ""},
        SchemaCase{"MomentSourceAt32",
                   [](Patch& p) {
                     // The expected text differs from the "schema before 33" wording that
                     // check_legacy_patch_schema gives for the same law at version 20, so this row
                     // also fixes which refusal is seen here.
                     p.schema_version = 32;
                     NodeSpec table = node_spec(2, NodeKind::wavetable(1));
                     table.phase_source_law = PhaseSourceLaw::Moment20;
                     p.nodes.push_back(table);
                   },
                   "invalid modular patch: patch schema predates its phase-source reconstruction law"},
        SchemaCase{"ReconstructedSourceAt32Passes",
                   [](Patch& p) {
                     // Same version as the row above but another law, and it passes: the version
                     // needed depends on the law chosen, not on having a phase-source law at all.
                     p.schema_version = 32;
                     NodeSpec fm = node_spec(2, NodeKind::unit(NodeKindCode::FmOperator));
                     fm.phase_source_law = PhaseSourceLaw::Reconstructed20;
                     p.nodes.push_back(fm);
                   },
                   ""},
        SchemaCase{"SignalsAt38BeforeTheVersionRange",
                   [](Patch& p) {
                     p.schema_version = 38;
                     p.signal_precision = Precision::Binary64;
                   },
                   "invalid modular patch: schema before 39 cannot contain binary64 graph signal semantics"},
        SchemaCase{"ControlMemoryAt33",
                   [](Patch& p) {
                     // A default ControlMemory is enough to be refused; its presence counts, not
                     // its values. 33 is the last version without it.
                     p.schema_version = 33;
                     p.control_memory = ControlMemory{};
                   },
                   "invalid modular patch: schema before 34 cannot contain global control memory"},
        SchemaCase{"ControlMemoryGlideOutOfRange",
                   [](Patch& p) {
                     // The schema version stays as the fixture sets it and the play mode is not
                     // changed, so the glide inside the control memory is checked even while no
                     // monophonic mode uses it.
                     p.control_memory = ControlMemory{};
                     p.control_memory->exponential_glide = ExponentialGlideControls{0.001f, 5.0f};
                   },
                   "invalid modular patch: invalid inactive global control memory"},
        SchemaCase{"Version47", [](Patch& p) { p.schema_version = 47; }, "invalid modular patch: unsupported schema 47"},
        SchemaCase{"Version26", [](Patch& p) { p.schema_version = 26; }, "invalid modular patch: unsupported schema 26"},
        SchemaCase{"Name128Bytes", [](Patch& p) { p.name = std::string(128, 'n'); }, ""},
        SchemaCase{"Name129Bytes", [](Patch& p) { p.name = std::string(129, 'n'); },
                   "invalid modular patch: name exceeds 128 bytes"},
        SchemaCase{"NoNodes", [](Patch& p) { p.nodes.clear(); }, kLimits},
        SchemaCase{"Nodes129",
                   [](Patch& p) {
                     // Ids 2 to 129 add 128 nodes to the output node already there, which makes
                     // 129, one too many.
                     for (NodeId id = 2; id <= 129; ++id) p.nodes.push_back(node_spec(id, NodeKind::unit(NodeKindCode::Vca)));
                   },
                   kLimits},
        SchemaCase{"Nodes128",
                   [](Patch& p) {
                     // Adds 127 nodes to the one in the fixture, so 128 in total, the largest
                     // count that passes.
                     for (NodeId id = 2; id <= 128; ++id) p.nodes.push_back(node_spec(id, NodeKind::unit(NodeKindCode::Vca)));
                   },
                   ""},
        SchemaCase{"Cables512", [](Patch& p) { p.cables.assign(512, test::cable(1, 0, 1, 0)); }, ""},
        SchemaCase{"Cables513", [](Patch& p) { p.cables.assign(513, test::cable(1, 0, 1, 0)); }, kLimits},
        SchemaCase{"Macros9",
                   [](Patch& p) {
                     // Ids 0 to 8 give nine macros. They are distinct, so the refusal is about the
                     // count and not about a repeated identity.
                     for (std::uint32_t id = 0; id < 9; ++id) p.macros.push_back({id, "m", MappingValue::binary32(0.5f), {}});
                   },
                   "invalid modular patch: at most 8 macros"},
        SchemaCase{"AttackTooShort", [](Patch& p) { p.voice.envelope.attack_ms = 0.4f; },
                   "invalid modular patch: invalid voice envelope Attack: 0.4"},
        SchemaCase{"SustainNaN", [](Patch& p) { p.voice.envelope.sustain = std::nanf(""); },
                   "invalid modular patch: invalid voice envelope Sustain: NaN"},
        SchemaCase{"GainAtTheTop", [](Patch& p) { p.voice.gain = 4.0f; }, ""},
        SchemaCase{"GainAboveTheTop", [](Patch& p) { p.voice.gain = 4.01f; },
                   "invalid modular patch: invalid voice velocity amount or gain"},
        SchemaCase{"EnvelopeBeforeGain",
                   [](Patch& p) {
                     // Two faults in one patch: the gain is above its top of 4.0 and the release
                     // is too short. The envelope text is expected, so the envelope has to be
                     // checked before the gain.
                     p.voice.gain = 9.0f;
                     p.voice.envelope.release_ms = 1.0f;
                   },
                   "invalid modular patch: invalid voice envelope Release: 1"},
        SchemaCase{"MonophonicGlideOutOfRange",
                   [](Patch& p) {
                     // The glide travels inside the play mode here, and is refused with its own
                     // text, apart from the one for glide values kept in the control memory.
                     MonoConfig mono;
                     mono.glide = ExponentialGlideControls{0.0f, 10.0f};
                     p.play_mode = PlayMode::monophonic(mono);
                   },
                   "invalid modular patch: invalid monophonic glide controls"},
        SchemaCase{"MasterTransposeOutOfRange", [](Patch& p) { p.tuning_controls.transpose_semitones = 96.001f; },
                   "invalid tuning: master controls require finite transpose +/-96, fine +/-1200 cents and valid "
                   "reference Hz"},
        SchemaCase{"TuningTableRefusal",
                   [](Patch& p) {
                     // Starts from a complete table of 128 keys at 440 Hz, so that the one key
                     // cleared next is the only thing wrong with it.
                     p.tuning = KeyFrequencies{"k", 69, std::vector<std::optional<double>>(128, 440.0)};
                     // std::get needs the assignment above to have put KeyFrequencies in the
                     // variant; with another alternative held it would throw. Index 69 is the
                     // reference key given in that table.
                     std::get<KeyFrequencies>(p.tuning).frequencies_hz[69] = std::nullopt;
                   },
                   "invalid tuning: reference key cannot be unmapped"},
        SchemaCase{"DuplicateIdentityApart",
                   [](Patch& p) {
                     // The ids end up as 1, 5, 2, 5. The equal pair is not adjacent and has
                     // different kinds, so comparing neighbours in list order, or comparing whole
                     // nodes, would miss it.
                     p.nodes.push_back(node_spec(5, NodeKind::unit(NodeKindCode::Vca)));
                     p.nodes.push_back(node_spec(2, NodeKind::unit(NodeKindCode::Vca)));
                     p.nodes.push_back(node_spec(5, NodeKind::unit(NodeKindCode::Mixer)));
                   },
                   "invalid modular patch: duplicate node identity"},
        SchemaCase{"DuplicateIdentityAfterTheTuning",
                   [](Patch& p) {
                     // Id 1 repeats the fixture's output node, and the fine tuning is infinite as
                     // well. The tuning text is expected, so identities are compared only after
                     // the tuning has passed.
                     p.nodes.push_back(node_spec(1, NodeKind::unit(NodeKindCode::Vca)));
                     p.tuning_controls.fine_cents = std::numeric_limits<float>::infinity();
                   },
                   "invalid tuning: master controls require finite transpose +/-96, fine +/-1200 cents and valid "
                   "reference Hz"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows above run under the prefixed suite name Stages/PatchSchemaTest, so a plain TEST may
// reuse the name without mixing fixtures.
TEST(PatchSchemaTest, ReturnsThePreparedTuningTable) {
  Patch patch = output_only_patch();
  const auto table = check_patch_schema(patch);
  ASSERT_TRUE(table) << table.error().display();
  EXPECT_TRUE(table->equal_temperament);
  EXPECT_DOUBLE_EQ(table->frequencies_hz[69], 440.0);
  // Key 81 lies twelve equal-tempered semitones above key 69, one octave, so 440 Hz doubles to 880
  // Hz.
  EXPECT_DOUBLE_EQ(table->frequencies_hz[81], 880.0);
}

}  // namespace
}  // namespace velloran::synth
