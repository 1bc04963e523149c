// A bank's voices start from the instrument's node value matrix with the
// macros applied, a macro set on a live bank reaches every voice, the
// matrix holds exactly the planned controls, and the node rate follows the
// output rate and the Program's quality.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "synth-core/synth/modular/compile/compile_patch.hpp"
#include "synth-core/synth/modular/presets/builtin_presets.hpp"
#include "synth-core/synth/modular/runtime/instrument_values.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"
#include "test-support/counting_allocator.hpp"

namespace velloran::synth {
namespace {

// Covers how macro values travel from a store into a bank's node value matrix and on into each
// voice's node controls, and which node rate a bank derives from the requested output rate and the
// Program's quality. Most tests compile a preset, build a bank through bank_of, then compare the
// matrix or the voices against values computed separately with resolve_effective_control. The same
// route is read in both places, because the matrix changes at once while a sounding voice glides.
// Later tests count live allocations against the storage plan, and check that mismatched macros or
// plans end the process.
SharedProgram compiled(const Patch& patch) {
  auto program = compile_patch(patch);
  EXPECT_TRUE(program.has_value()) << program.error().display();
  return *program;
}

// Leaving macros empty makes the bank start from the Program's own initial macro values. The play
// mode comes from the Program, so one call yields either a monophonic or a polyphonic bank.
VoiceBank bank_of(const SharedProgram& program, std::size_t voices, float rate = 48000.0f,
                  std::optional<MacroValueStore> macros = std::nullopt) {
  auto bank = build_voice_bank(program->voice.play_mode, voices,
                               VoiceBankContext{voice_program(program), rate, false, std::move(macros)});
  EXPECT_TRUE(bank.has_value()) << bank.error().display();
  return std::move(*bank);
}

// The pointers lead into storage the bank owns, so they hold only while the bank is alive and its
// voices stay in place. A monophonic bank yields one pointer whatever voice count was asked for.
std::vector<ModularVoice*> voices_of(VoiceBank& bank) {
  std::vector<ModularVoice*> out;
  if (bank.monophonic()) {
    out.push_back(&std::get<std::unique_ptr<MonoVoice>>(bank.voices)->voice);
  } else {
    for (ModularVoice& v : std::get<VoicePool<ModularVoice>>(bank.voices).voices) out.push_back(&v);
  }
  return out;
}

// Widening a binary32 value and narrowing it back is exact, so callers can compare the result with
// EXPECT_EQ.
float matrix_value(const VoiceBank& bank, std::uint64_t node, std::uint64_t slot) {
  return static_cast<float>(read_stored_mapping_value(bank.node_values[node], slot).widened());
}

// Reads the value the voice's node is running with now, which can lag behind matrix_value while a
// change is being smoothed.
float control(const ModularVoice& voice, std::uint64_t node, std::uint64_t slot) {
  return voice.node_runtimes[node].controls.controls[slot];
}

// The samples are thrown away; callers use this only to move the voices forward in time.
void render(VoiceBank& bank, std::size_t frames) {
  std::vector<float> l(frames), r(frames);
  render_voice_bank(bank, l, r);
}

// Begins with the Program's initial values and overwrites one position, so every other macro keeps
// its own start.
MacroValueStore at(const Program& program, std::size_t position, float value) {
  MacroValueStore values = initial_macro_values(program.macros, false);
  store_macro_mapping_value(values, position, MappingValue::binary32(value));
  return values;
}

// The first route of macro 0 of a preset: what it reaches at macro 0 and at 1.
struct RoutedPreset {
  const char* name;
  Patch (*build)();
};

class MacroRoute : public ::testing::TestWithParam<RoutedPreset> {
 protected:
  // A preset added to the suite needs a first macro with at least one route, since front() on an
  // empty list is undefined. The fatal assertion on the macro list keeps the test body from
  // running when there is none.
  void SetUp() override {
    program = compiled(GetParam().build());
    ASSERT_FALSE(program->macros.empty());
    route = program->macros[0].routes.front();
  }
  // Resolves the expected value without going through a bank. The node rate has to be that of the
  // bank being compared, so callers pass bank.node_rate rather than the output rate.
  float effective(float macro, float node_rate) const {
    const MappingValue v =
        resolve_effective_control(macro_context(*program), route.node, at(*program, 0, macro), route.slot, node_rate);
    return static_cast<float>(v.widened());
  }
  SharedProgram program;
  CompiledMacroRoute route;
};

TEST_P(MacroRoute, VoicesStartFromTheMacroValuesTheBankIsGiven) {
  VoiceBank bank = bank_of(program, 4, 48000.0f, at(*program, 0, 1.0f));
  const float expected = effective(1.0f, bank.node_rate);
  // If both ends of the macro gave the same value, the equalities below would hold even for a bank
  // that ignored its macros.
  ASSERT_NE(expected, effective(0.0f, bank.node_rate)) << "the route moves its parameter";
  EXPECT_EQ(matrix_value(bank, route.node, route.slot), expected);
  for (ModularVoice* v : voices_of(bank)) EXPECT_EQ(control(*v, route.node, route.slot), expected);
}

TEST_P(MacroRoute, WithoutMacroValuesEveryMacroStartsAtItsOwn) {
  VoiceBank bank = bank_of(program, 2);
  const MacroValueStore initial = initial_macro_values(program->macros, false);
  EXPECT_EQ(bank.macro_values.narrow, initial.narrow);
  const float expected = static_cast<float>(
      resolve_effective_control(macro_context(*program), route.node, initial, route.slot, bank.node_rate).widened());
  for (ModularVoice* v : voices_of(bank)) EXPECT_EQ(control(*v, route.node, route.slot), expected);
}

TEST_P(MacroRoute, ASetMacroReachesTheSoundingVoiceAndTheNextNote) {
  // Starting from an explicit 0 makes the later step to 1 a real change, whatever initial value
  // the preset gives the macro.
  VoiceBank bank = bank_of(program, 4, 48000.0f, at(*program, 0, 0.0f));
  note_on_voice_bank(bank, 60, 0.0f, 1.0f);
  // At 48 kHz, 480 frames are 10 ms, so the voice is already running when the macro moves.
  render(bank, 480);
  ASSERT_TRUE(set_voice_bank_macro(bank, 0, MappingValue::binary32(1.0f)));
  const float expected = effective(1.0f, bank.node_rate);
  EXPECT_EQ(bank.macro_values.narrow[0], 1.0f);
  // Nothing has been rendered since the set, so the matrix must hold the target immediately,
  // without smoothing.
  EXPECT_EQ(matrix_value(bank, route.node, route.slot), expected);
  // The sounding voice glides there at the parameter's smoothing time.
  render(bank, 4800);
  const std::vector<ModularVoice*> voices = voices_of(bank);
  const ModularVoice* sounding = nullptr;
  for (const ModularVoice* v : voices) {
    // One note has been played so far, so at most one voice qualifies here.
    if (is_sounding(*v)) sounding = v;
  }
  ASSERT_NE(sounding, nullptr);
  // The tolerance grows with the target because a glide need not land exactly: a target of 2000
  // allows 2.0, while a target of 0.5 allows 0.001.
  EXPECT_NEAR(control(*sounding, route.node, route.slot), expected, 1e-3f * std::max(1.0f, std::fabs(expected)));
  // A voice that was idle takes the value at its note start.
  note_on_voice_bank(bank, 67, 0.0f, 1.0f);
  std::size_t started = 0;
  for (const ModularVoice* v : voices) {
    if (v != sounding && is_sounding(*v)) {
      ++started;
      // Exact equality is intended: a glide from the old value at note start would miss it.
      EXPECT_EQ(control(*v, route.node, route.slot), expected);
    }
  }
  // A monophonic bank has just the voice that is already sounding, so its second note starts no
  // other one.
  EXPECT_EQ(started, bank.monophonic() ? 0u : 1u);
}

TEST_P(MacroRoute, SettingAMacroAllocatesNothing) {
  VoiceBank bank = bank_of(program, 16);
  note_on_voice_bank(bank, 60, 0.0f, 1.0f);
  render(bank, 64);
  // Opened after the build, the note and a first render, so only the macro set itself is counted.
  // Sixteen voices would expose an allocation made per voice.
  velloran::test::AllocationScope scope;
  EXPECT_TRUE(set_voice_bank_macro(bank, 0, MappingValue::binary32(0.75f)));
  EXPECT_EQ(scope.allocations(), 0u);
}

// The name generator turns each name into a test name suffix, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Presets, MacroRoute,
    ::testing::Values(RoutedPreset{"WarmPolyBrightness", build_modular_warm_poly},
                      RoutedPreset{"AdditiveGlassPartialLevels", build_modular_additive_glass},
                      RoutedPreset{"ColoredNoiseColor", build_modular_colored_noise},
                      RoutedPreset{"StackedLeadMono", build_monophonic_stacked_lead},
                      RoutedPreset{"PhaseBellOnFourTimesTheRate", build_modular_phase_bell}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BankMacros, AMacroSetBeforeTheFirstNoteSoundsAsABankBuiltAtIt) {
  const SharedProgram program = compiled(build_modular_warm_poly());
  VoiceBank set = bank_of(program, 4, 48000.0f, at(*program, 0, 0.0f));
  ASSERT_TRUE(set_voice_bank_macro(set, 0, MappingValue::binary32(1.0f)));
  VoiceBank built = bank_of(program, 4, 48000.0f, at(*program, 0, 1.0f));
  VoiceBank off = bank_of(program, 4, 48000.0f, at(*program, 0, 0.0f));
  std::vector<std::vector<float>> out;
  // The first two banks must match sample for sample over 14400 frames, 300 ms at 48 kHz. The
  // third stays at macro 0 and shows that the macro is audible; without it, a macro with no effect
  // would pass.
  for (VoiceBank* bank : {&set, &built, &off}) {
    note_on_voice_bank(*bank, 60, 0.0f, 1.0f);
    std::vector<float> l(14400), r(14400);
    render_voice_bank(*bank, l, r);
    out.push_back(l);
  }
  EXPECT_EQ(out[0], out[1]);
  EXPECT_NE(out[0], out[2]);
}

struct RefusedCase {
  const char* name;
  std::size_t position;
  MappingValue value;
};

class RefusedMacro : public ::testing::TestWithParam<RefusedCase> {};

// The macro store and the matrix are copied before the call, so a refusal that had already written
// part of its change would show up as a difference.
TEST_P(RefusedMacro, ChangesNothing) {
  const SharedProgram program = compiled(build_modular_warm_poly());
  VoiceBank bank = bank_of(program, 2, 48000.0f, at(*program, 0, 0.25f));
  const MacroValueStore before = bank.macro_values;
  const NodeValueMatrix values = bank.node_values;
  EXPECT_FALSE(set_voice_bank_macro(bank, GetParam().position, GetParam().value));
  EXPECT_EQ(bank.macro_values.narrow, before.narrow);
  EXPECT_EQ(bank.node_values, values);
}

// The last case needs the range check to come before rounding: 1.0000000001 lies above one as
// binary64 but rounds to exactly 1.0f. NaN needs care as well, since it compares false with both
// bounds and slips through a test such as v < 0 or v > 1.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedMacro,
    ::testing::Values(RefusedCase{"NoSecondMacro", 1, MappingValue::binary32(0.5f)},
                      RefusedCase{"PastTheEighthSlot", 8, MappingValue::binary32(0.5f)},
                      RefusedCase{"AboveOne", 0, MappingValue::binary32(1.5f)},
                      RefusedCase{"BelowZero", 0, MappingValue::binary32(-0.01f)},
                      RefusedCase{"NotANumber", 0, MappingValue::binary32(std::nanf(""))},
                      RefusedCase{"Binary64AboveOne", 0, MappingValue::binary64(1.0000000001)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BankMacros, ABinary64ValueIsRoundedIntoBinary32Slots) {
  const SharedProgram program = compiled(build_modular_warm_poly());
  VoiceBank bank = bank_of(program, 1);
  // The binary64 value 0.1 is not representable in binary32, so the stored slot must equal the
  // nearest one, 0.1f, while the store keeps its own precision.
  ASSERT_TRUE(set_voice_bank_macro(bank, 0, MappingValue::binary64(0.1)));
  EXPECT_FALSE(bank.macro_values.binary64);
  EXPECT_EQ(bank.macro_values.narrow[0], 0.1f);
}

TEST(BankMacrosDeathTest, MacroValuesOfAnotherPrecisionStopTheProgram) {
  const SharedProgram program = compiled(build_modular_warm_poly());
  // The store is marked binary64 while the context below asks for binary32. This is a broken
  // precondition and not a recoverable error, so the process ends instead of an error being
  // returned.
  MacroValueStore wide;
  wide.binary64 = true;
  EXPECT_DEATH((void)build_voice_bank(program->voice.play_mode, 1,
                                      VoiceBankContext{voice_program(program), 48000.0f, false, wide}),
               "mapping precision");
}

// --- Storage and rates ---------------------------------------------------------

TEST(BankStorage, TheValueMatrixHoldsExactlyThePlannedControls) {
  for (Patch (*build)() : {build_modular_warm_poly, build_modular_additive_glass, build_project_synced_sequence}) {
    const SharedProgram program = compiled(build());
    const auto plan = plan_instrument_storage(program->nodes, 16, program->voice.play_mode, program->voice.quality,
                                              false, 48000.0f);
    ASSERT_TRUE(plan.has_value());
    const VoiceProgram view = voice_program(program);
    const MacroValueStore macros = initial_macro_values(program->macros, false);
    // Opened once the plan, the view and the macro store exist, so the counts cover the matrix
    // alone.
    velloran::test::LiveAllocationScope live;
    {
      const NodeValueMatrix matrix = build_instrument_value_matrix(view, plan->controls, macros, 48000.0f);
      ASSERT_EQ(matrix.size(), program->nodes.size());
      for (std::size_t r = 0; r < matrix.size(); ++r) {
        EXPECT_EQ(matrix[r].size(), plan->controls[r].count);
        EXPECT_EQ(matrix[r].binary64(), plan->controls[r].binary64);
      }
      // The planned lists, and the one list that holds them.
      EXPECT_EQ(live.allocations(), static_cast<std::int64_t>(plan->control_totals.allocations) + 1);
      // The outer list adds one StoredValueList header per node to the planned bytes. Spare
      // capacity in any list would break this equality, so the lists must be allocated at their
      // final size.
      EXPECT_EQ(live.bytes(), static_cast<std::int64_t>(plan->control_totals.bytes +
                                                        matrix.size() * sizeof(StoredValueList)));
    }
    // The inner block has destroyed the matrix by now, so a remaining allocation would be a leak.
    EXPECT_EQ(live.allocations(), 0);
  }
}

// The requested rate is kept apart from the output rate the bank settles on; the node rate is that
// output rate times the quality's factor.
struct RateCase {
  const char* name;
  Patch (*build)();
  float asked;
  float output_rate;
  float node_rate;
};

class BankRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(BankRate, NodesRunAtTheEffectiveRateTimesTheQuality) {
  const RateCase& c = GetParam();
  const SharedProgram program = compiled(c.build());
  VoiceBank bank = bank_of(program, 2, c.asked);
  EXPECT_EQ(bank.output_rate, c.output_rate);
  EXPECT_EQ(bank.node_rate, c.node_rate);
  for (ModularVoice* v : voices_of(bank)) {
    EXPECT_EQ(v->output_rate, c.output_rate);
    EXPECT_EQ(v->node_rate, c.node_rate);
  }
}

// The factor applies after the requested rate is corrected: 4000 is raised to 8000 and doubled to
// 16000, and 500000 is lowered to 384000 and then becomes 1536000 at four times. An infinite rate
// falls back to 48000, and 44100.4 is rounded to 44100.
INSTANTIATE_TEST_SUITE_P(
    Rates, BankRate,
    ::testing::Values(RateCase{"SingleAt48000", build_modular_warm_poly, 48000.0f, 48000.0f, 48000.0f},
                      RateCase{"TwiceAt44100", build_modular_additive_glass, 44100.0f, 44100.0f, 88200.0f},
                      RateCase{"FourTimesAt44100", build_modular_spectrum_pad, 44100.0f, 44100.0f, 176400.0f},
                      RateCase{"NotFinite", build_modular_spectrum_pad, INFINITY, 48000.0f, 192000.0f},
                      RateCase{"BelowTheFloor", build_modular_additive_glass, 4000.0f, 8000.0f, 16000.0f},
                      RateCase{"AboveTheCeiling", build_modular_spectrum_pad, 500000.0f, 384000.0f, 1536000.0f},
                      RateCase{"Rounded", build_modular_warm_poly, 44100.4f, 44100.0f, 44100.0f},
                      RateCase{"MonoTwice", build_monophonic_stacked_lead, 48000.0f, 48000.0f, 96000.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BankStorage, ABankTakesTheInstrumentsPlan) {
  const SharedProgram program = compiled(build_modular_spectrum_pad());
  auto plan = plan_instrument_storage(program->nodes, 3, program->voice.play_mode, program->voice.quality, false,
                                      44100.0f);
  ASSERT_TRUE(plan.has_value());
  // The plan was made with the same nodes, voice count, play mode, quality and rate as this bank.
  // The node rate of 176400 is 44100 times four.
  auto bank = build_voice_bank(program->voice.play_mode, 3,
                               VoiceBankContext{voice_program(program), 44100.0f, false, std::nullopt, *plan});
  ASSERT_TRUE(bank.has_value());
  EXPECT_EQ(bank->node_rate, 176400.0f);
  EXPECT_EQ(std::get<VoicePool<ModularVoice>>(bank->voices).voices.size(), 3u);
}

TEST(BankStorageDeathTest, APlanForAnotherRateStopsTheProgram) {
  const SharedProgram program = compiled(build_modular_spectrum_pad());
  auto plan = plan_instrument_storage(program->nodes, 3, program->voice.play_mode, program->voice.quality, false,
                                      48000.0f);
  ASSERT_TRUE(plan.has_value());
  // Only the rate differs from the accepted case: the plan was made for 48000 and the bank asks
  // for 44100. Storage sizes can depend on the rate, so the mismatch has to stop the build.
  EXPECT_DEATH((void)build_voice_bank(program->voice.play_mode, 3,
                                      VoiceBankContext{voice_program(program), 44100.0f, false, std::nullopt, *plan}),
               "storage plan");
}

}  // namespace
}  // namespace velloran::synth
