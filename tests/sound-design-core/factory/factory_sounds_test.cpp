// The factory sounds: every id builds, is raised to the wide numerics and
// compiles; the session sounds carry exactly their two macros and their
// qualities; the output gains follow the per-sound rule.

#include "sound-design-core/factory/factory_sounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sound-design-core/document/sound_design_document.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"

namespace velloran::sound_design {
namespace {

using synth::NodeKindCode;
using synth::Patch;
using synth::RenderQuality;

// Only the kind's code is compared, so a kind that also carries a count, such as an additive
// source with six partials, matches whatever that count is.
bool has_kind(const Patch& patch, NodeKindCode code) {
  return std::any_of(patch.nodes.begin(), patch.nodes.end(),
                     [&](const synth::NodeSpec& n) { return n.kind.code() == code; });
}

// Returns the first match in node order, or null when there is none, so callers assert on the
// result before reading through it. The pointer refers into patch.nodes and is valid only while
// that patch lives and its node list is not changed.
const synth::NodeSpec* node_of(const Patch& patch, NodeKindCode code) {
  for (const synth::NodeSpec& n : patch.nodes) {
    if (n.kind.code() == code) return &n;
  }
  return nullptr;
}

// Widens a narrow level to double, which loses nothing, so one exact comparison serves both
// widths. A node without a Level gives -1.0, which no test expects, so a missing parameter shows
// up as a failed comparison.
double level_of(const synth::NodeSpec& node) {
  auto v = synth::read_parameter_value(node.parameters, synth::FixedParameter::Level);
  if (!v.has_value()) return -1.0;
  return v->is_binary64() ? std::get<double>(v->value) : std::get<float>(v->value);
}

// One row drives three tests: the id lookup, the raised document and the authored patch.
struct FactoryCase {
  const char* name;
  const char* id;
  // Expected position in factory_sounds(); the tests also hand it straight to the build functions,
  // so reordering the sounds means renumbering here.
  std::size_t index;
  // Expected authored quality; empty: the base preset's.
  std::optional<RenderQuality> quality;
  // The two macro names of a session sound (empty for the built-in presets).
  const char* first_macro;
  // Read only when first_macro is set; the session test branches on the first name alone.
  const char* second_macro;
};

// Rows 0 to 27 have null macro names and rows 28 to 39 name two macros each. An empty quality is
// not compared by the table test. The name becomes part of the test name, so it must be unique and
// made of letters, digits or underscores.
const FactoryCase kFactoryCases[] = {
    {"Init", "init", 0, {}, nullptr, nullptr},
    {"FmBell", "fm-bell", 1, {}, nullptr, nullptr},
    {"WavetablePad", "wavetable-pad", 2, {}, nullptr, nullptr},
    {"LadderBass", "ladder-bass", 3, {}, nullptr, nullptr},
    {"FilterBank", "filter-bank", 4, {}, nullptr, nullptr},
    {"StateVariable", "state-variable", 5, {}, nullptr, nullptr},
    {"Additive", "additive", 6, {}, nullptr, nullptr},
    {"AdditiveContours", "additive-contours", 7, {}, nullptr, nullptr},
    {"Spectral", "spectral", 8, {}, nullptr, nullptr},
    {"SpectralCartesian", "spectral-cartesian", 9, {}, nullptr, nullptr},
    {"SampleLoop", "sample-loop", 10, {}, nullptr, nullptr},
    {"GrainCloud", "grain-cloud", 11, {}, nullptr, nullptr},
    {"Unison", "unison", 12, {}, nullptr, nullptr},
    {"MonoLead", "mono-lead", 13, {}, nullptr, nullptr},
    {"FunctionGated", "function-gated", 14, {}, nullptr, nullptr},
    {"FunctionOneShot", "function-one-shot", 15, {}, nullptr, nullptr},
    {"ColoredNoise", "colored-noise", 16, {}, nullptr, nullptr},
    {"PhysicalNoise", "physical-noise", 17, {}, nullptr, nullptr},
    {"Slew", "slew", 18, {}, nullptr, nullptr},
    {"SequentialSwitch", "sequential-switch", 19, {}, nullptr, nullptr},
    {"ControlSequence", "control-sequence", 20, {}, nullptr, nullptr},
    {"TriggerDelay", "trigger-delay", 21, {}, nullptr, nullptr},
    {"SampleHoldBank", "sample-hold-bank", 22, {}, nullptr, nullptr},
    {"SyncOscillator", "sync-oscillator", 23, {}, nullptr, nullptr},
    {"MultiWave", "multi-wave", 24, {}, nullptr, nullptr},
    {"Wavefolder", "wavefolder", 25, {}, nullptr, nullptr},
    {"ParameterModulation", "parameter-modulation", 26, {}, nullptr, nullptr},
    {"MusicalSequence", "musical-sequence", 27, {}, nullptr, nullptr},
    {"FeltTines", "felt-tines", 28, {}, "Mallet", "Tremolo"},
    {"ReedChoir", "reed-choir", 29, RenderQuality::X2, "Breath", "Vibrato"},
    {"DubAnchor", "dub-anchor", 30, {}, "Weight", "Pluck"},
    {"SplitRail", "split-rail", 31, RenderQuality::X4, "Fold", "Movement"},
    {"SilkPortamento", "silk-portamento", 32, RenderQuality::X2, "Silk", "Vibrato"},
    {"SyncFlare", "sync-flare", 33, {}, "Flare", "Bright edge"},
    {"NightFerry", "night-ferry", 34, {}, "Drift", "Horizon"},
    {"HaloStrings", "halo-strings", 35, RenderQuality::X2, "Shimmer", "Spread"},
    {"GlassSteps", "glass-steps", 36, {}, "Chime", "Ring time"},
    {"SkipCircuit", "skip-circuit", 37, {}, "Pace", "Accent"},
    {"RainChimes", "rain-chimes", 38, RenderQuality::X2, "Strike", "Ripple"},
    {"JetBloom", "jet-bloom", 39, {}, "Gust", "Lift"},
};

class FactorySoundTable : public ::testing::TestWithParam<FactoryCase> {};

// Checks both directions, from id to index and from index back to id, so two swapped entries fail
// even though both ids still exist.
TEST_P(FactorySoundTable, IdFindsItsIndex) {
  const FactoryCase& c = GetParam();
  ASSERT_EQ(find_factory_sound(c.id), std::optional<std::size_t>(c.index));
  EXPECT_EQ(factory_sounds()[c.index].id, c.id);
}

// Works on the raised document, where the numerics must be wide; the authored patch with its
// narrow values is checked in the next test.
TEST_P(FactorySoundTable, RaisedDocumentCompiles) {
  const FactoryCase& c = GetParam();
  const Patch doc = build_factory_document(c.index);
  auto program = compile_sound_patch(doc);
  // The streamed error text is evaluated only when the assertion fails, so error() is not called
  // on a compiled program.
  ASSERT_TRUE(program.has_value()) << program.error().display();

  // The schema version depends on the node kinds present. 44 is the floor, an oscillator needs at
  // least 45, and an FM operator means exactly 46, with or without an oscillator beside it.
  EXPECT_GE(doc.schema_version, 44u);
  if (has_kind(doc, NodeKindCode::Oscillator)) {
    EXPECT_GE(doc.schema_version, 45u);
  }
  if (has_kind(doc, NodeKindCode::FmOperator)) {
    EXPECT_EQ(doc.schema_version, 46u);
  }
  // With neither kind present the version must stay at exactly 44, so a raise that stamps the
  // highest version on all documents would fail here.
  if (!has_kind(doc, NodeKindCode::Oscillator) && !has_kind(doc, NodeKindCode::FmOperator)) {
    EXPECT_EQ(doc.schema_version, 44u);
  }
  // The document-wide precisions are separate fields, and none of them implies the per-node
  // settings checked in the loop below.
  EXPECT_EQ(doc.control_precision, synth::ControlPrecision::Precise);
  EXPECT_EQ(doc.signal_precision, synth::Precision::Binary64);
  EXPECT_EQ(doc.parameter_precision, synth::Precision::Binary64);
  EXPECT_EQ(doc.target_precision, synth::Precision::Binary64);
  EXPECT_EQ(doc.mapping_precision, synth::Precision::Binary64);
  for (const synth::NodeSpec& node : doc.nodes) {
    // Applies to all node kinds; the branches after it cover only the kinds that have numerics
    // settings of their own. The id in the message tells which node was left narrow.
    EXPECT_TRUE(node.parameters.is_binary64()) << "node " << node.id;
    const NodeKindCode code = node.kind.code();
    if (code == NodeKindCode::Oscillator) {
      EXPECT_EQ(node.oscillator_phase_law, synth::PhaseLaw::Accurate);
      EXPECT_EQ(node.oscillator_tuning_law, synth::Precision::Binary64);
      EXPECT_EQ(node.oscillator_precision, synth::NumericsLaw::Binary64);
    }
    // Both filter kinds share the one filter_numerics field.
    if (code == NodeKindCode::StateVariableFilter || code == NodeKindCode::LadderFilter) {
      EXPECT_EQ(node.filter_numerics, synth::NumericsLaw::Binary64);
    }
    if (code == NodeKindCode::FunctionGenerator) {
      EXPECT_EQ(node.function_numerics, synth::NumericsLaw::Binary64);
    }
    if (code == NodeKindCode::FmOperator) {
      EXPECT_EQ(node.fm_numerics, synth::NumericsLaw::Binary64);
    }
  }
  // Macro values and route depths must be widened too. A document without macros passes through
  // this loop with nothing checked.
  for (const synth::MacroSpec& macro : doc.macros) {
    EXPECT_TRUE(macro.value.is_binary64());
    for (const synth::MacroRoute& route : macro.routes) {
      EXPECT_TRUE(route.depth.is_binary64());
    }
  }
}

// Reads the authored patch rather than the raised document, because macro values and route depths
// are still narrow at this point.
TEST_P(FactorySoundTable, SessionSoundsCarryTheirNameMacrosAndQuality) {
  const FactoryCase& c = GetParam();
  const Patch authored = build_factory_patch(c.index);
  // A row without macro names only has to lie below the first session index; the remaining checks
  // do not apply to it.
  if (c.first_macro == nullptr) {
    EXPECT_LT(c.index, kFirstSessionSound);
    return;
  }
  EXPECT_EQ(authored.name, factory_sounds()[c.index].display_name);
  // Stops the test on a wrong count, since the lines below index both macros directly.
  ASSERT_EQ(authored.macros.size(), 2u);
  EXPECT_EQ(authored.macros[0].id, 0u);
  EXPECT_EQ(authored.macros[1].id, 1u);
  EXPECT_EQ(authored.macros[0].name, c.first_macro);
  EXPECT_EQ(authored.macros[1].name, c.second_macro);
  for (const synth::MacroSpec& macro : authored.macros) {
    // A macro rests at zero, and it must have at least one route, otherwise turning it would
    // change nothing.
    EXPECT_EQ(macro.value, synth::MappingValue::binary32(0.0f));
    EXPECT_FALSE(macro.routes.empty());
    for (const synth::MacroRoute& route : macro.routes) {
      EXPECT_FALSE(route.depth.is_binary64());
    }
  }
  // Rows that leave the quality empty are skipped here; KeepTheBaseQualityWhereTheyDoNotSetOne
  // compares three of them with another sound instead.
  if (c.quality.has_value()) {
    EXPECT_EQ(authored.quality, *c.quality);
  }
}

INSTANTIATE_TEST_SUITE_P(Sounds, FactorySoundTable, ::testing::ValuesIn(kFactoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Compares each pair of entries once, 780 pairs for 40 sounds. A repeated id would leave one of
// its two sounds out of reach of a lookup that returns a single index.
TEST(FactorySoundTable, TableHoldsFortyDistinctIds) {
  ASSERT_EQ(factory_sounds().size(), 40u);
  for (std::size_t i = 0; i < factory_sounds().size(); ++i) {
    for (std::size_t j = i + 1; j < factory_sounds().size(); ++j) {
      EXPECT_NE(factory_sounds()[i].id, factory_sounds()[j].id);
    }
  }
}

struct LookupCase {
  const char* name;
  // A std::string rather than a char pointer, because the embedded NUL row is five bytes long; as
  // a C string it would end after "init" and name a real sound.
  std::string id;
};

// Each row is a near miss of a real id, so the lookup must be exact: no case folding, no trimming,
// no prefix match and no stopping at a NUL.
const LookupCase kUnknownIds[] = {
    {"CapitalFirstLetter", "Init"},
    {"Empty", ""},
    {"TrailingSpace", "init "},
    {"LeadingSpace", " init"},
    {"AllCapitals", "FM-BELL"},
    {"Prefix", "fm-bel"},
    {"EmbeddedNul", std::string("init\0", 5)},
};

class UnknownFactoryId : public ::testing::TestWithParam<LookupCase> {};

// An unknown id yields no index at all, unlike an index past the table, which falls back to the
// first sound.
TEST_P(UnknownFactoryId, IsNotFound) { EXPECT_EQ(find_factory_sound(GetParam().id), std::nullopt); }

INSTANTIATE_TEST_SUITE_P(Ids, UnknownFactoryId, ::testing::ValuesIn(kUnknownIds),
                         [](const auto& info) { return std::string(info.param.name); });

// The voice gain after the raise against the authored gain.
struct GainCase {
  const char* name;
  std::size_t index;
  // Multiplies the authored gain; 1.0f states that the raise leaves the gain alone.
  float factor;
};

// Covers a selection of the sounds, both scaled and unscaled. The noise sounds 16 and 17 are left
// out because their gain does not derive from the authored one; NoiseCase covers them.
const GainCase kGainCases[] = {
    {"WavetablePad", 2, 1.5f},        {"LadderBass", 3, 2.25f},   {"FilterBank", 4, 3.0f},
    {"StateVariable", 5, 2.0f},       {"Additive", 6, 1.25f},     {"AdditiveContours", 7, 1.5f},
    {"Spectral", 8, 3.0f},            {"SpectralCartesian", 9, 3.0f}, {"SampleLoop", 10, 3.0f},
    {"GrainCloud", 11, 6.0f},         {"Unison", 12, 2.0f},       {"MonoLead", 13, 2.0f},
    {"ControlSequence", 20, 1.25f},   {"TriggerDelay", 21, 4.0f}, {"MultiWave", 24, 3.0f},
    {"Wavefolder", 25, 1.75f},        {"ParameterModulation", 26, 1.5f},
    {"Init", 0, 1.0f},                {"FmBell", 1, 1.0f},        {"Slew", 18, 1.0f},
    {"SyncOscillator", 23, 1.0f},     {"FeltTines", 28, 1.0f},    {"JetBloom", 39, 1.0f},
};

class FactoryGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(FactoryGain, AuthoredGainTimesItsFactor) {
  const GainCase& c = GetParam();
  const float authored = build_factory_patch(c.index).voice.gain;
  // The comparison is exact, not approximate. For the ladder bass the raised gain must equal the
  // authored float times 2.25f.
  EXPECT_EQ(build_factory_document(c.index).voice.gain, authored * c.factor);
}

INSTANTIATE_TEST_SUITE_P(Sounds, FactoryGain, ::testing::ValuesIn(kGainCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Besides the gain factor of 6 in the table above, the raised grain cloud must have its source
// level at one half.
TEST(FactoryGain, GrainCloudSourceLevelIsHalf) {
  const Patch doc = build_factory_document(11);
  const synth::NodeSpec* grain = node_of(doc, NodeKindCode::Granular);
  ASSERT_NE(grain, nullptr);
  EXPECT_EQ(level_of(*grain), 0.5);
}

// The noise sounds set their level and gain from the quality alone.
struct NoiseCase {
  const char* name;
  std::size_t index;
  // Passed on as the requested quality; empty builds the sound at its authored quality.
  std::optional<RenderQuality> quality;
  // The expected values follow half the square root of the quality factor: 0.5 at X1, about 0.7071
  // at X2 and 1.0 at X4.
  float gain;
};

// The authored rows expect the same 0.5 as the X1 row.
const NoiseCase kNoiseCases[] = {
    {"ColoredAuthored", 16, {}, 0.5f},
    {"ColoredX1", 16, RenderQuality::X1, 0.5f},
    {"ColoredX2", 16, RenderQuality::X2, 0.70710677f},
    {"ColoredX4", 16, RenderQuality::X4, 1.0f},
    {"PhysicalAuthored", 17, {}, 0.5f},
    {"PhysicalX2", 17, RenderQuality::X2, 0.70710677f},
    {"PhysicalX4", 17, RenderQuality::X4, 1.0f},
};

class NoiseFactory : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoiseFactory, GainFollowsQualityAndLevelIsSet) {
  const NoiseCase& c = GetParam();
  const Patch doc = build_factory_document(c.index, c.quality);
  EXPECT_EQ(doc.voice.gain, c.gain);
  if (c.quality.has_value()) {
    EXPECT_EQ(doc.quality, *c.quality);
  }
  // Index 16 selects the colored source and every other index the physical one, so a row for a
  // further noise sound needs this choice extended.
  const synth::NodeSpec* noise = node_of(doc, c.index == 16 ? NodeKindCode::ColoredNoise : NodeKindCode::PhysicalNoise);
  ASSERT_NE(noise, nullptr);
  // The expected level is the float 0.24f widened to double, which differs from the double literal
  // 0.24; writing the latter would fail an exact comparison.
  EXPECT_EQ(level_of(*noise), static_cast<double>(0.24f));
  // The authored gain does not reach the result.
  EXPECT_NE(build_factory_patch(c.index).voice.gain, doc.voice.gain);
  auto program = compile_sound_patch(doc);
  EXPECT_TRUE(program.has_value()) << program.error().display();
}

INSTANTIATE_TEST_SUITE_P(Qualities, NoiseFactory, ::testing::ValuesIn(kNoiseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pairs each session sound with the preset it is compared to: 28 with 1, 30 with 3 and 39 with 0.
// All three have an empty quality in the case table.
TEST(SessionSounds, KeepTheBaseQualityWhereTheyDoNotSetOne) {
  EXPECT_EQ(build_factory_patch(28).quality, build_factory_patch(1).quality);
  EXPECT_EQ(build_factory_patch(30).quality, build_factory_patch(3).quality);
  EXPECT_EQ(build_factory_patch(39).quality, build_factory_patch(0).quality);
}

TEST(SessionSounds, SyncFlareAndSkipCircuitHaveNoPerformanceNode) {
  // The two presets are checked first to show that has_kind does find a Performance node where one
  // exists; the absence checks below gain their meaning from that.
  EXPECT_TRUE(has_kind(build_factory_patch(23), NodeKindCode::Performance));
  EXPECT_TRUE(has_kind(build_factory_patch(20), NodeKindCode::Performance));
  EXPECT_FALSE(has_kind(build_factory_patch(33), NodeKindCode::Performance));
  EXPECT_FALSE(has_kind(build_factory_patch(37), NodeKindCode::Performance));
}

// The mono lead serves as the reference. It is asserted to be monophonic first, since equality
// alone would also hold if all three sounds were polyphonic. The reed choir shows that the mode is
// not common to all session sounds.
TEST(SessionSounds, DubAnchorAndSilkPortamentoPlayMonophonically) {
  const synth::PlayMode lead = build_factory_patch(13).play_mode;
  ASSERT_TRUE(lead.is_monophonic());
  EXPECT_EQ(build_factory_patch(30).play_mode, lead);
  EXPECT_EQ(build_factory_patch(32).play_mode, lead);
  EXPECT_FALSE(build_factory_patch(29).play_mode.is_monophonic());
}

TEST(SessionSounds, FilterEnvelopeAmountIsTheFirstCableFromFiveToFour) {
  const Patch reed = build_factory_patch(29);
  // The search returns the first match in cable order, so adding or moving another cable between
  // nodes 5 and 4 ahead of this one changes which scale is tested.
  auto it = std::find_if(reed.cables.begin(), reed.cables.end(),
                         [](const synth::Cable& c) { return c.from.node == 5 && c.to.node == 4; });
  ASSERT_NE(it, reed.cables.end());
  EXPECT_EQ(it->scale, synth::MappingValue::binary32(15.0f));
}

TEST(SessionSounds, HaloStringsPartialsReleaseAtEightyTwoPercentOfDecay) {
  const Patch halo = build_factory_patch(35);
  // Taken by position, so the additive source must stay the first node; the kind and count
  // assertions guard the reads that follow.
  const synth::NodeSpec& additive = halo.nodes[0];
  ASSERT_EQ(additive.kind.code(), NodeKindCode::Additive);
  ASSERT_EQ(additive.kind.count(), std::optional<std::uint8_t>(6));
  // Reads one partial's parameter by family and number. A missing value gives -1.0f, and a wide
  // value makes std::get throw, so the authored values must still be floats.
  auto member = [&](synth::ParameterFamily family, std::uint8_t k) {
    auto v = synth::read_parameter_value(additive.parameters, synth::ParameterId(family, k));
    return v.has_value() ? std::get<float>(v->value) : -1.0f;
  };
  // 82 percent of 1440 is about 1180.8; the product is formed in float so that it can match the
  // stored float exactly.
  EXPECT_EQ(member(synth::ParameterFamily::PartialRelease, 1), 1440.0f * 0.82f);
  EXPECT_EQ(member(synth::ParameterFamily::PartialSustain, 5), 0.81f);
  EXPECT_EQ(member(synth::ParameterFamily::PartialRatio, 2), 3.006f);
  EXPECT_EQ(member(synth::ParameterFamily::PartialEnvelopeAmount, 3), 1.0f);
}

// 40 is the first index past the table. Both it and a distant index give the same patch as index 0
// rather than an error.
TEST(SessionSounds, AnIndexPastTheTableBuildsTheFirstBase) {
  EXPECT_EQ(build_factory_patch(40), build_factory_patch(0));
  EXPECT_EQ(build_factory_patch(1000), build_factory_patch(0));
}

}  // namespace
}  // namespace velloran::sound_design

namespace velloran::sound_design {
namespace {

// A broken authored base stops the program with the invariant's message.
struct BrokenBaseCase {
  const char* name;
  // Selects the gain rule to apply, independently of the sound the patch was built from; that is
  // how a grain or noise rule meets a patch without its source.
  std::size_t index;
  // A function rather than a stored patch, so the patch is built when the test runs and not while
  // the table is initialized.
  Patch (*patch)();
  // Used by EXPECT_DEATH as a pattern searched for in the error output, so regex special
  // characters in a new message would need escaping.
  const char* message;
};

// The first sound has neither a granular nor a noise source, which makes it a broken base for both
// rules.
Patch without_sources() { return build_factory_patch(0); }
// Duplicates the first node, which has to be the granular source for the count to reach two. The
// new id keeps the two nodes distinct.
Patch two_grain_sources() {
  Patch patch = build_factory_patch(11);
  synth::NodeSpec copy = patch.nodes[0];
  copy.id = 99;
  patch.nodes.push_back(copy);
  return patch;
}
// The second source is of the other noise kind, so this case shows that colored and physical
// sources count together toward the limit of one.
Patch two_noise_sources() {
  Patch patch = build_factory_patch(16);
  synth::NodeSpec copy = patch.nodes[0];
  copy.id = 99;
  copy.kind = synth::NodeKind::physical_noise(17);
  patch.nodes.push_back(copy);
  return patch;
}

const BrokenBaseCase kBrokenBases[] = {
    {"GrainWithoutGranular", 11, without_sources, "grain factory must retain its authored granular source"},
    {"GrainWithTwoGranular", 11, two_grain_sources, "grain factory must retain exactly one granular source"},
    {"ColoredWithoutNoise", 16, without_sources, "noise factory must retain its authored noise source"},
    {"PhysicalWithoutNoise", 17, without_sources, "noise factory must retain its authored noise source"},
    {"NoiseWithTwoSources", 16, two_noise_sources, "noise factory must retain exactly one noise source"},
};

class BrokenFactoryBase : public ::testing::TestWithParam<BrokenBaseCase> {};

TEST_P(BrokenFactoryBase, StopsWithTheInvariant) {
  const BrokenBaseCase& c = GetParam();
  // Built outside the death statement, so a failure while building cannot pass for the expected
  // stop.
  Patch patch = c.patch();
  // Calls the gain step directly, since build_factory_document takes an index and offers no way to
  // hand in a broken patch. The statement runs in a child process.
  EXPECT_DEATH(apply_factory_output_gain(patch, c.index), c.message);
}

INSTANTIATE_TEST_SUITE_P(Bases, BrokenFactoryBase, ::testing::ValuesIn(kBrokenBases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::sound_design
