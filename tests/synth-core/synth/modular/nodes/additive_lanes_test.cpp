// The additive node's partials in lanes against the plain one-partial-at-a-
// time path, bit for bit, through what a note can meet: partials silenced
// and brought back mid-note, depth and timing edits while an envelope is
// held, gates, note starts, frequencies past the Nyquist fade and phases
// that leave the usual wrap range.

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

#include "dsp-core/numeric/sine.hpp"
#include "synth-core/synth/modular/nodes/additive_node.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/modulation/effective_overlay.hpp"
#include "synth-core/synth/modular/nodes/node_checkpoint.hpp"
#include "synth-core/synth/modular/nodes/node_runtime.hpp"
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"
#include "synth-core/synth/modular/runtime/node_note_events.hpp"
#include "synth-core/synth/modular/runtime/precise_phase.hpp"

namespace velloran::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::uint64_t kAll = ~std::uint64_t{0};

// The sum one partial at a time, each with its own increment memo, phase in
// its record and envelope step: the path the lanes must reproduce.
float plain_additive(AdditiveState& state, std::span<const float> inputs, std::span<const float> controls,
                     std::uint64_t timing_may_move, double sample_rate) {
  const float frequency = resolve_oscillator_frequency(state.frequency, inputs.first(3), controls.first(3));
  const double pm = static_cast<double>(controls[4]) * static_cast<double>(inputs[3]);
  const std::size_t n = std::min((controls.size() - kAdditiveGlobalControls) / kPartialControls, state.bank.count);
  std::array<double, kMaxPartials> argument, envelope, level, fade;
  std::size_t sounding = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const auto partial = controls.subspan(kAdditiveGlobalControls + kPartialControls * k, kPartialControls);
    const double ratio = partial[0];
    const auto [increment, partial_fade] = partial_increment(state.bank.partials[k], frequency, ratio, sample_rate);
    const double phase = advance_wrapped_phase(state.bank.partials[k].phase, increment).old_phase;
    const double weight =
        step_partial_envelope_inline(state.bank, k, partial, ((timing_may_move >> k) & 1u) != 0, inputs[4]);
    if (partial[1] == 0.0f || partial_fade == 0.0) continue;
    argument[sounding] = pm * ratio + (phase + static_cast<double>(partial[2])) * kTwoPi;
    envelope[sounding] = weight;
    level[sounding] = partial[1];
    fade[sounding] = partial_fade;
    ++sounding;
  }
  dsp::sine_batch(argument.data(), argument.data(), sounding);
  double sum = 0.0;
  for (std::size_t j = 0; j < sounding; ++j) sum += envelope[j] * (argument[j] * level[j] * fade[j]);
  return static_cast<float>(static_cast<double>(controls[3]) * sum);
}

// Controls of a node with `count` partials: ratio k + 1, level 1 / (k + 1),
// offsets that differ and envelope timings that differ from partial to
// partial (`kinds` 0) or repeat every `kinds` partials.
std::vector<float> partial_controls(std::size_t count, bool envelopes, std::size_t kinds) {
  std::vector<float> c = {1.0f, 0.0f, 0.0f, 0.8f, 0.5f, 0.0f, 1.0f};
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t k = kinds == 0 ? p : p % kinds;
    const float f = static_cast<float>(k);
    const std::array<float, kPartialControls> row = {
        p + 1.0f,          1.0f / (p + 1.0f), 0.05f * static_cast<float>(p % 3), envelopes ? 0.9f : 0.0f,
        2.0f * (k % 3),    3.0f + f,          static_cast<float>(k % 2),         40.0f + 7.0f * f,
        0.3f + 0.1f * (k % 4), 60.0f + 5.0f * f, -2.0f,                          -3.0f + 0.5f * (k % 3),
        1.5f,              1.0f};
    c.insert(c.end(), row.begin(), row.end());
  }
  return c;
}

float& control(std::vector<float>& c, std::size_t k, std::size_t slot) {
  return c[kAdditiveGlobalControls + kPartialControls * k + slot];
}

// What one sample of a scenario feeds both paths.
struct Moment {
  std::array<float, kAdditiveInputs> inputs{220.0f, 0.0f, 0.0f, 0.3f, 1.0f};
  std::uint64_t timing_may_move = 0;
  bool note_start = false;
};

struct LaneCase {
  std::string name;
  std::size_t partials;
  bool envelopes;
  std::size_t kinds;
  int samples;
  // Moves the controls and the moment's inputs before sample i.
  void (*script)(int i, std::vector<float>& controls, Moment& moment);
};

class AdditiveLanes : public ::testing::TestWithParam<LaneCase> {};

TEST_P(AdditiveLanes, MatchThePlainPathBitForBit) {
  const LaneCase& c = GetParam();
  std::vector<float> controls = partial_controls(c.partials, c.envelopes, c.kinds);
  AdditiveState lanes = new_additive(c.partials, true, controls, 48000.0f);
  AdditiveState plain = new_additive(c.partials, true, controls, 48000.0f);
  const auto partial_span = [&] { return std::span<const float>(controls).subspan(kAdditiveGlobalControls); };
  start_partial_envelopes(lanes.bank, partial_span());
  start_partial_envelopes(plain.bank, partial_span());
  for (int i = 0; i < c.samples; ++i) {
    Moment m;
    c.script(i, controls, m);
    if (m.note_start) {
      for (AdditiveState* s : {&lanes, &plain}) {
        reset_partial_phases(s->bank, controls, controls[5]);
        start_partial_envelopes(s->bank, partial_span());
      }
    }
    const float got = process_additive(lanes, m.inputs, controls, m.timing_may_move, 48000.0);
    const float want = plain_additive(plain, m.inputs, controls, m.timing_may_move, 48000.0);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << "sample " << i;
    // The envelopes and phases too: the rounding to binary32 of the output
    // can hide a level that is off in its last bits, and a phase's sign of
    // zero does not reach the output.
    for (std::size_t k = 0; k < c.partials; ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(partial_envelope_record(lanes.bank, k).contour.value),
                std::bit_cast<std::uint64_t>(plain.bank.partials[k].contour.value))
          << "partial " << k << " sample " << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(lanes.bank.lanes.phase[k]),
                std::bit_cast<std::uint64_t>(plain.bank.partials[k].phase))
          << "phase of partial " << k << " sample " << i;
    }
  }
  for (std::size_t k = 0; k < c.partials; ++k) {
    const PartialRecord& a = partial_envelope_record(lanes.bank, k);
    const PartialRecord& b = plain.bank.partials[k];
    EXPECT_EQ(std::bit_cast<std::uint64_t>(lanes.bank.lanes.phase[k]), std::bit_cast<std::uint64_t>(b.phase)) << k;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.contour.value), std::bit_cast<std::uint64_t>(b.contour.value)) << k;
    EXPECT_EQ(a.contour.stage, b.contour.stage) << k;
    EXPECT_EQ(a.contour.elapsed, b.contour.elapsed) << k;
    EXPECT_EQ(a.gate, b.gate) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdditiveLanes,
    ::testing::Values(
        // A macro takes a held partial's level to 0 and back, twice, while its
        // envelope is under way and after it has settled; the host's writes
        // announce every timing.
        LaneCase{"silenced_partial_comes_back", 6, true, 0, 30000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i == 2000 || i == 16000) control(c, 2, 1) = 0.0f;
                   if (i == 7000 || i == 23000) control(c, 2, 1) = 0.25f;
                   if (i == 2000 || i == 7000 || i == 16000 || i == 23000) m.timing_may_move = kAll;
                 }},
        // The same with only the partial's own timing announced each sample.
        LaneCase{"silenced_partial_with_modulated_timing", 6, true, 0, 30000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   control(c, 2, 1) = (i / 3000) % 2 ? 0.0f : 0.5f;
                   m.timing_may_move = std::uint64_t{1} << 2;
                 }},
        // Depth and sustain edits while held: the sustain glides over the decay.
        LaneCase{"depth_and_sustain_move_while_held", 4, true, 0, 40000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i == 15000) control(c, 1, 3) = 0.25f;
                   if (i == 20000) control(c, 0, 8) = 0.9f;
                   if (i == 31000) control(c, 3, 3) = 0.0f;
                   if (i == 15000 || i == 20000 || i == 31000) m.timing_may_move = kAll;
                 }},
        // A timing that moves unannounced is not taken up by either path.
        LaneCase{"unannounced_timing_is_ignored", 4, true, 0, 20000,
                 [](int i, std::vector<float>& c, Moment&) {
                   if (i == 12000) control(c, 0, 8) = 0.95f;
                 }},
        // Release, a new note with phases and envelopes restarted, and a
        // second release mid-attack.
        LaneCase{"release_and_new_notes", 5, true, 0, 40000,
                 [](int i, std::vector<float>&, Moment& m) {
                   const bool on = i < 9000 || (i >= 20000 && i < 20150) || i >= 30000;
                   m.inputs[4] = on ? 1.0f : 0.0f;
                   m.note_start = i == 20000 || i == 30000;
                 }},
        // A glide takes the upper partials through the fade to silence and
        // back, with phase modulation on.
        LaneCase{"frequency_sweeps_past_the_fade", 12, true, 0, 24000,
                 [](int i, std::vector<float>&, Moment& m) {
                   const float t = static_cast<float>(i % 12000) / 12000.0f;
                   m.inputs[0] = 200.0f + 3600.0f * (t < 0.5f ? t : 1.0f - t);
                   m.inputs[3] = 0.5f * t;
                 }},
        // Increments of 1.3, beyond 2 and below -1: every branch of the wrap.
        LaneCase{"phases_leave_the_wrap_range", 9, false, 0, 4000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i == 0) {
                     control(c, 0, 0) = -3.0f;
                     control(c, 1, 0) = 62.4f;
                     control(c, 2, 0) = 110.0f;
                     control(c, 3, 0) = -50.0f;
                     control(c, 8, 0) = -0.001f;
                     for (std::size_t k = 0; k < 9; ++k) control(c, k, 1) = 0.2f;
                   }
                   m.inputs[0] = 1000.0f;
                   m.timing_may_move = i % 2 ? kAll : 0;
                 }},
        // Steps whose sums all stay inside, then on the sample the frequency
        // moves a ratio far below -1 whose sums are even integers: the
        // exact wrap gives them -0.0, where x - floor(x) would give +0.0.
        // The next sample takes the ratio back.
        LaneCase{"a_vast_ratio_comes_with_a_new_frequency", 5, false, 0, 400,
                 [](int i, std::vector<float>& c, Moment& m) {
                   const bool vast = i % 100 == 50;
                   control(c, 2, 0) = vast ? -3.0e18f : 3.0f;
                   m.inputs[0] = i % 100 >= 50 ? 221.0f : 220.0f;
                 }},
        // A ratio of -0.0 from a note start: phase and increment -0.0, whose
        // sum -0.0 keeps its sign through the wrap.
        LaneCase{"negative_zero_phase_stays", 5, false, 0, 200,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i == 0) control(c, 2, 0) = -0.0f;
                   m.note_start = i == 1;
                 }},
        // At a steady frequency, ratios that move every sample or now and
        // then take their phases out of the wrap range and back: the moving
        // partials' increments change on the very sample that steps them;
        // beside them an offset and a level move with the ratio kept.
        LaneCase{"moving_ratios_leave_the_wrap_range", 11, false, 0, 6000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i == 0) {
                     for (std::size_t k = 0; k < 11; ++k) control(c, k, 1) = 0.2f;
                   }
                   constexpr float kRatios[] = {2.0f, 62.4f, 3.0f, -50.0f, 110.0f, 1.0f, -0.001f};
                   control(c, 3, 0) = kRatios[(i / 3) % 7];
                   control(c, 9, 0) = kRatios[(i / 500) % 7];
                   control(c, 5, 0) = 6.0f + 0.001f * static_cast<float>(i % 101);
                   if (i % 1000 == 999) control(c, 10, 0) = i % 2000 == 999 ? 55.0f : 11.0f;
                   // Offset and level alone: the increment stands.
                   control(c, 7, 2) = 0.001f * static_cast<float>(i % 89);
                   control(c, 8, 1) = (i / 700) % 2 ? 0.0f : 0.3f;
                   m.inputs[0] = 1000.0f;
                 }},
        // Partials sharing one envelope: one of them has its decay moved
        // mid-decay and back, another its depth moved while held; then a
        // release and a new note.
        LaneCase{"shared_envelopes_part_and_meet_again", 8, true, 1, 36000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i == 3000) control(c, 3, 7) = 90.0f;
                   if (i == 12000) control(c, 3, 7) = 40.0f;
                   if (i == 15000) control(c, 5, 3) = 0.4f;
                   if (i == 3000 || i == 12000 || i == 15000) m.timing_may_move = kAll;
                   m.inputs[4] = i < 20000 || i >= 26000 ? 1.0f : 0.0f;
                   m.note_start = i == 26000;
                 }},
        // Partials sharing one long decay; mid-decay their leader's decay is
        // edited, and the others go on down the ramp without it.
        LaneCase{"a_leader_leaves_mid_ramp", 6, true, 1, 30000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i == 0) {
                     for (std::size_t k = 0; k < 6; ++k) control(c, k, 7) = 500.0f;
                   }
                   if (i == 8000) control(c, 0, 7) = 300.0f;
                   if (i == 0 || i == 8000) m.timing_may_move = kAll;
                 }},
        // Two shared envelopes; the first partial's timing is announced every
        // sample and all sustains move together now and then, announced for
        // the first partial only.
        LaneCase{"shared_envelopes_compared_apart", 10, true, 2, 30000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i % 4000 == 3999) {
                     for (std::size_t k = 0; k < 10; ++k) control(c, k, 8) = 0.2f + 0.05f * static_cast<float>(i / 4000);
                   }
                   m.timing_may_move = 1;
                   m.inputs[4] = (i / 7000) % 2 ? 0.0f : 1.0f;
                 }},
        // Sixty-four partials of which two are heard, one of them with its
        // ratio and phase moving every sample and every timing announced;
        // a macro brings a third partial in and takes it out again.
        LaneCase{"sixty_four_partials_two_heard", 64, false, 1, 30000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i == 0) {
                     for (std::size_t k = 1; k < 63; ++k) control(c, k, 1) = 0.0f;
                     control(c, 63, 3) = 1.0f;
                     control(c, 63, 5) = 40.0f;
                   }
                   control(c, 63, 0) = 1.5f + 0.25f * static_cast<float>(i % 997) / 997.0f;
                   control(c, 63, 2) = 0.08f * static_cast<float>(i % 613) / 613.0f;
                   if (i == 9000) control(c, 10, 1) = 0.3f;
                   if (i == 17000) control(c, 10, 1) = 0.0f;
                   m.inputs[4] = i < 25000 ? 1.0f : 0.0f;
                   m.timing_may_move = kAll;
                 }},
        // Controls that move, stop and start again in turn, at the first
        // and last partials, beside each other and in the last bytes of a
        // partial (its release curve, taken up by the release): a partial
        // that moved on one sample and not the next, and one that moves
        // right after its neighbour stopped.
        LaneCase{"controls_move_and_stop_in_turn", 23, true, 0, 30000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i < 5000) control(c, 22, 0) = 23.0f + 0.001f * static_cast<float>(i % 7);
                   if (i >= 1000 && i < 1003) control(c, 0, 2) = 0.01f * static_cast<float>(i - 999);
                   if (i == 1003) control(c, 1, 2) = 0.2f;
                   if (i == 1004) control(c, 0, 1) = 0.0f;
                   if (i >= 2000 && i < 2400 && i % 2 == 0) control(c, 11, 1) = 0.001f * static_cast<float>(i - 1999);
                   if (i == 2401) control(c, 12, 1) = 0.3f;
                   if (i == 5200) control(c, 7, 12) = -4.0f;
                   if (i == 5300) control(c, 15, 12) = 2.5f;
                   // Alone, after an announcement that lets the memo be known
                   // to hold every timing.
                   if (i == 6000) control(c, 22, 12) = 3.0f;
                   if (i == 5200 || i == 5300 || i == 5500 || i == 6000) m.timing_may_move = kAll;
                   m.inputs[4] = i < 9000 ? 1.0f : 0.0f;
                 }},
        // Six partials on one envelope; a follower's retrigger alone is
        // turned off while held, so at the next gate, mid-release, it goes
        // on from its released level where its leader starts again.
        LaneCase{"a_follower_retrigger_turned_off", 6, true, 1, 20000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i == 4000) control(c, 3, 13) = 0.0f;
                   m.inputs[4] = i < 8000 || i >= 9000 ? 1.0f : 0.0f;
                 }},
        // Six partials on one envelope, one of them flat at first; mid-decay
        // it gains a depth alone, and from then on its weight follows the
        // level it shares with its leader.
        LaneCase{"a_flat_follower_gains_a_depth", 6, true, 1, 6000,
                 [](int i, std::vector<float>& c, Moment&) {
                   if (i == 0) control(c, 4, 3) = 0.0f;
                   if (i == 600) control(c, 4, 3) = 0.7f;
                 }},
        // Thirteen partials on one envelope, so twelve follow the first:
        // depths move mid-attack and mid-decay for some followers only, one
        // follower's decay moves mid-decay; at
        // the sustain a timing moves unannounced and comes back announced,
        // so the leader steps inside the held stage with its timing
        // compared; then a release with a follower's depth moved, and a new
        // note mid-release.
        LaneCase{"followers_step_with_their_leader", 13, true, 1, 36000,
                 [](int i, std::vector<float>& c, Moment& m) {
                   if (i == 100) control(c, 4, 3) = 0.3f;
                   if (i == 1000) control(c, 9, 3) = 0.0f;
                   if (i == 1100) control(c, 9, 3) = 0.6f;
                   // A follower's own decay: it leaves its leader mid-ramp.
                   if (i == 1500) control(c, 6, 7) = 55.0f;
                   if (i == 12000) control(c, 0, 8) = 0.45f;
                   if (i == 12001) control(c, 0, 8) = 0.3f;
                   if (i == 21000) control(c, 11, 3) = 0.15f;
                   if (i == 100 || i == 1000 || i == 1100 || i == 1500 || i == 12001 || i == 21000) m.timing_may_move = kAll;
                   m.inputs[4] = i < 20000 || i >= 24000 ? 1.0f : 0.0f;
                   m.note_start = i == 24000;
                 }}),
    [](const auto& info) { return info.param.name; });

TEST(AdditiveLanes, ACopiedBankContinuesAsThePlainPath) {
  std::vector<float> controls = partial_controls(8, true, 3);
  AdditiveState source = new_additive(8, true, controls, 48000.0f);
  AdditiveState plain = new_additive(8, true, controls, 48000.0f);
  const std::array<float, kAdditiveInputs> in = {330.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  for (int i = 0; i < 6000; ++i) {
    process_additive(source, in, controls, std::uint64_t{0}, 48000.0);
    plain_additive(plain, in, controls, std::uint64_t{0}, 48000.0);
  }
  AdditiveState twin = new_additive(8, true, controls, 48000.0f);
  copy_partial_bank(twin.bank, source.bank);
  twin.frequency = source.frequency;
  control(controls, 4, 1) = 0.0f;
  for (int i = 0; i < 6000; ++i) {
    if (i == 3000) control(controls, 4, 1) = 0.125f;
    const std::uint64_t mask = i == 0 || i == 3000 ? kAll : 0;
    const float got = process_additive(twin, in, controls, mask, 48000.0);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got),
              std::bit_cast<std::uint32_t>(plain_additive(plain, in, controls, mask, 48000.0)))
        << i;
  }
}

// Followers that took their leader's steps leave their records behind
// (the lanes say whose record holds their envelope): a checkpoint copy
// made then carries that over, and the twin goes on as the plain path
// through what makes a follower step apart from its leader or be read.
struct LaggingCase {
  std::string name;
  int copy_at;
  int samples;
  // Moves the controls and the moment's inputs before sample i after the copy.
  void (*script)(int i, std::vector<float>& controls, Moment& moment);
};

class LaggingFollowers : public ::testing::TestWithParam<LaggingCase> {};

TEST_P(LaggingFollowers, ACopiedTwinContinuesAsThePlainPath) {
  const LaggingCase& c = GetParam();
  constexpr std::size_t kPartials = 13;
  std::vector<float> controls = partial_controls(kPartials, true, 1);
  // Some followers silent, one of them flat.
  control(controls, 4, 1) = 0.0f;
  control(controls, 7, 1) = 0.0f;
  control(controls, 7, 3) = 0.0f;
  AdditiveState source = new_additive(kPartials, true, controls, 48000.0f);
  AdditiveState plain = new_additive(kPartials, true, controls, 48000.0f);
  const auto partial_span = [&] { return std::span<const float>(controls).subspan(kAdditiveGlobalControls); };
  start_partial_envelopes(source.bank, partial_span());
  start_partial_envelopes(plain.bank, partial_span());
  const Moment held;
  for (int i = 0; i < c.copy_at; ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(process_additive(source, held.inputs, controls, held.timing_may_move, 48000.0)),
              std::bit_cast<std::uint32_t>(plain_additive(plain, held.inputs, controls, held.timing_may_move, 48000.0)))
        << i;
  }
  // The case reaches the copy with followers behind their leader.
  ASSERT_NE(source.bank.lanes.lagging, 0u);
  AdditiveState twin = new_additive(kPartials, true, controls, 48000.0f);
  copy_partial_bank(twin.bank, source.bank);
  twin.frequency = source.frequency;
  const auto same_record = [](const PartialRecord& a, const PartialRecord& b) {
    return std::bit_cast<std::uint64_t>(a.contour.value) == std::bit_cast<std::uint64_t>(b.contour.value) &&
           std::bit_cast<std::uint64_t>(a.contour.ramp.progress) ==
               std::bit_cast<std::uint64_t>(b.contour.ramp.progress) &&
           std::bit_cast<std::uint64_t>(a.contour.ramp.compensation) ==
               std::bit_cast<std::uint64_t>(b.contour.ramp.compensation) &&
           a.contour.elapsed == b.contour.elapsed && a.contour.length == b.contour.length &&
           a.contour.stage == b.contour.stage && a.gate == b.gate && a.seen.timing == b.seen.timing;
  };
  for (int i = 0; i < c.samples; ++i) {
    Moment m;
    c.script(i, controls, m);
    if (m.note_start) {
      for (AdditiveState* s : {&twin, &plain}) {
        reset_partial_phases(s->bank, controls, controls[5]);
        start_partial_envelopes(s->bank, partial_span());
      }
    }
    const float got = process_additive(twin, m.inputs, controls, m.timing_may_move, 48000.0);
    const float want = plain_additive(plain, m.inputs, controls, m.timing_may_move, 48000.0);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << "sample " << i;
    for (std::size_t k = 0; k < kPartials; ++k) {
      ASSERT_TRUE(same_record(partial_envelope_record(twin.bank, k), plain.bank.partials[k]))
          << "partial " << k << " sample " << i;
    }
  }
  // Written back, every record is the plain path's.
  settle_partial_records(twin.bank);
  EXPECT_EQ(twin.bank.lanes.lagging, 0u);
  for (std::size_t k = 0; k < kPartials; ++k) {
    EXPECT_TRUE(same_record(twin.bank.partials[k], plain.bank.partials[k])) << "partial " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LaggingFollowers,
    ::testing::Values(
        // Copied mid-attack, then held through the decay into the sustain.
        LaggingCase{"copied_mid_attack", 100, 6000, [](int, std::vector<float>&, Moment&) {}},
        // Copied mid-decay; then one follower's depth moves (it steps alone
        // once) and a silent flat one is brought in.
        LaggingCase{"copied_mid_decay_then_followers_move", 1000, 4000,
                    [](int i, std::vector<float>& c, Moment& m) {
                      if (i == 10) control(c, 5, 3) = 0.3f;
                      if (i == 20) control(c, 7, 1) = 0.4f;
                      if (i == 10 || i == 20) m.timing_may_move = kAll;
                    }},
        // Copied mid-decay; the leader's decay moves with only its own
        // timing announced, so the followers stay on the old ramp.
        LaggingCase{"copied_then_the_leader_leaves", 1000, 4000,
                    [](int i, std::vector<float>& c, Moment& m) {
                      if (i == 30) control(c, 0, 7) = 70.0f;
                      m.timing_may_move = 1;
                    }},
        // Copied mid-attack; a release, then a new note mid-release.
        LaggingCase{"copied_then_released_and_restarted", 100, 6000,
                    [](int i, std::vector<float>&, Moment& m) {
                      m.inputs[4] = i < 50 || i >= 2000 ? 1.0f : 0.0f;
                      m.note_start = i == 2000;
                    }}),
    [](const auto& info) { return info.param.name; });

// One additive node per voice, built as the program builds it.
struct AdditiveVoice {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<float> inputs;
  float output = 0.0f;

  explicit AdditiveVoice(std::size_t partials, std::size_t kinds = 2) {
    compiled.kind = NodeKind::additive(static_cast<std::uint8_t>(partials));
    std::vector<float> controls = partial_controls(partials, true, kinds);
    const std::size_t defaults = list_node_parameters(compiled.kind).size();
    if (controls.size() < defaults) controls.resize(defaults, 0.0f);
    compiled.controls.values = controls;
    node = construct_node_state(compiled, controls, ControlStorageShape{}, 1, 48000.0f, NodeStepKind::Additive);
    inputs.assign(node.input_count, 0.0f);
  }
};

// What voice v meets at step i: its own note, a release for one, a late
// start for another, and control moves (announced as changes) for some.
void voice_moment(std::size_t v, int i, AdditiveVoice& voice, bool& changed) {
  voice.inputs[0] = 110.0f * static_cast<float>(v + 1) * (1.0f + 0.001f * static_cast<float>(i % 50));
  voice.inputs[3] = 0.1f * static_cast<float>(v % 3);
  voice.inputs[4] = (v == 2 && i > 3000) ? 0.0f : 1.0f;
  if (v == 3 && i == 1500) start_node_note(voice.node, voice.compiled);
  changed = false;
  std::vector<float>& c = voice.node.controls.controls;
  if (v % 4 == 1 && i % 700 == 0) {
    control(c, 1, 1) = control(c, 1, 1) == 0.0f ? 0.3f : 0.0f;  // a partial silenced and back
    control(c, 0, 8) = 0.2f + 0.0001f * static_cast<float>(i);   // a sustain edit
    // Marked as the program's base writes mark them.
    voice.node.controls.rewritten = true;
    changed = true;
  }
}

TEST(AdditiveLanes, AcrossVoicesEachVoiceStepsAsAloneWithoutAllocating) {
  constexpr std::size_t kVoices = 19;  // more than one batch of sines
  std::vector<AdditiveVoice> together, alone;
  for (std::size_t v = 0; v < kVoices; ++v) {
    together.emplace_back(6 + v % 5);
    alone.emplace_back(6 + v % 5);
  }
  const VoicePerformanceContext context{};
  std::array<LockstepVoiceStep, kVoices> steps{};
  test::AllocationScope scope;
  for (int i = 0; i < 6000; ++i) {
    for (std::size_t v = 0; v < kVoices; ++v) {
      bool changed_together = false, changed_alone = false;
      voice_moment(v, i, together[v], changed_together);
      voice_moment(v, i, alone[v], changed_alone);
      together[v].output = 0.5f;
      steps[v] = {&together[v].node, together[v].inputs.data(), &together[v].output, &context, changed_together};
      ASSERT_FALSE(render_node_binary32(alone[v].node, alone[v].inputs, changed_alone, context, 48000.0f, false,
                                        std::span<float>(&alone[v].output, 1)));
    }
    ASSERT_TRUE(step_nodes_across_voices_binary32(NodeStepKind::Additive, steps,
                                                  static_cast<std::uint32_t>(together[0].inputs.size()), 1, 48000.0f,
                                                  false));
    for (std::size_t v = 0; v < kVoices; ++v) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(together[v].output), std::bit_cast<std::uint32_t>(alone[v].output))
          << "voice " << v << " step " << i;
    }
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_NE(std::bit_cast<std::uint32_t>(together[0].output), std::bit_cast<std::uint32_t>(together[1].output));
}

// Voices whose partials share one envelope, so that most partials follow
// another, started at different times; in some voices only a follower's
// depth moves mid-attack, mid-decay and while held, and another follower's
// decay mid-decay (marked as base writes mark them); another voice is
// released and one restarted mid-decay.
TEST(AdditiveLanes, AcrossVoicesFollowersWithDepthsMovedInSomeVoices) {
  constexpr std::size_t kVoices = 9;
  std::vector<AdditiveVoice> together, alone;
  for (std::size_t v = 0; v < kVoices; ++v) {
    together.emplace_back(11 + v % 3, 1);
    alone.emplace_back(11 + v % 3, 1);
  }
  const VoicePerformanceContext context{};
  std::array<LockstepVoiceStep, kVoices> steps{};
  const auto moment = [](std::size_t v, int i, AdditiveVoice& voice) {
    voice.inputs[0] = 97.0f * static_cast<float>(v + 2);
    voice.inputs[4] = (v == 5 && i > 2500) ? 0.0f : 1.0f;
    if ((v == 4 && i == 1200) || (v == 7 && i == 300)) start_node_note(voice.node, voice.compiled);
    std::vector<float>& c = voice.node.controls.controls;
    const bool moves = v % 3 == 1 && (i == 60 + static_cast<int>(v) || i == 900 || i == 4000);
    if (moves) {
      control(c, 3 + v % 4, 3) = 0.1f * static_cast<float>(i % 7 + 1);
      // Mid-decay a follower's decay moves too: it leaves its leader.
      if (i == 900) control(c, 2 + v % 3, 7) = 50.0f + static_cast<float>(v);
      voice.node.controls.rewritten = true;
    }
    return moves;
  };
  test::AllocationScope scope;
  for (int i = 0; i < 5000; ++i) {
    for (std::size_t v = 0; v < kVoices; ++v) {
      const bool changed_together = moment(v, i, together[v]);
      const bool changed_alone = moment(v, i, alone[v]);
      together[v].output = 0.5f;
      steps[v] = {&together[v].node, together[v].inputs.data(), &together[v].output, &context, changed_together};
      ASSERT_FALSE(render_node_binary32(alone[v].node, alone[v].inputs, changed_alone, context, 48000.0f, false,
                                        std::span<float>(&alone[v].output, 1)));
    }
    ASSERT_TRUE(step_nodes_across_voices_binary32(NodeStepKind::Additive, steps,
                                                  static_cast<std::uint32_t>(together[0].inputs.size()), 1, 48000.0f,
                                                  false));
    for (std::size_t v = 0; v < kVoices; ++v) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(together[v].output), std::bit_cast<std::uint32_t>(alone[v].output))
          << "voice " << v << " step " << i;
      const AdditiveState& a = *std::get<Boxed<AdditiveState>>(together[v].node.state);
      const AdditiveState& b = *std::get<Boxed<AdditiveState>>(alone[v].node.state);
      for (std::size_t k = 0; k < a.bank.count; ++k) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(partial_envelope_record(a.bank, k).contour.value),
                  std::bit_cast<std::uint64_t>(partial_envelope_record(b.bank, k).contour.value))
            << "voice " << v << " partial " << k << " step " << i;
      }
    }
  }
  EXPECT_EQ(scope.allocations(), 0u);
}


// Sixty-four partials of which the first and the last are heard, the last
// with an envelope, its ratio and phase offset modulated from the voice's
// first signal and partial 40's level from its second (a silent partial
// that modulation can bring in): the overlay refreshed across voices and
// the partials stepped across voices, where only the modulated partials'
// controls are looked at, against each voice refreshed and stepped alone.
ModulationPlan modulated_plan() {
  const auto at = [](std::size_t k, std::size_t slot) {
    return static_cast<std::uint64_t>(kAdditiveGlobalControls + kPartialControls * k + slot);
  };
  ModulationPlan plan;
  plan.scattered = {{at(63, 0), 0}, {at(63, 2), 1}, {at(40, 1), 2}};
  ModulationTerm ratio, phase, level;
  ratio.scale = MappingValue::binary32(0.25f);
  ratio.source = 0;
  phase.scale = MappingValue::binary32(0.08f);
  phase.source = 0;
  level.scale = MappingValue::binary32(0.5f);
  level.source = 1;
  plan.expressions = {ratio, phase, level};
  return plan;
}

struct ModulatedVoice {
  CompiledNode compiled;
  NodeRuntime node;
  std::vector<float> inputs;
  std::vector<float> signals{0.0f, 0.0f};
  float output = 0.0f;

  ModulatedVoice() {
    compiled.kind = NodeKind::additive(64);
    std::vector<float> controls = partial_controls(64, false, 1);
    for (std::size_t k = 1; k < 63; ++k) control(controls, k, 1) = 0.0f;
    control(controls, 0, 1) = 0.5f;
    control(controls, 63, 0) = 1.5f;
    control(controls, 63, 1) = 0.35f;
    control(controls, 63, 3) = 1.0f;
    control(controls, 63, 5) = 40.0f;
    const std::size_t defaults = list_node_parameters(compiled.kind).size();
    if (controls.size() < defaults) controls.resize(defaults, 0.0f);
    compiled.controls.values = controls;
    compiled.modulation = modulated_plan();
    node = construct_node_state(compiled, controls, ControlStorageShape{}, 1, 48000.0f, NodeStepKind::Additive);
    inputs.assign(node.input_count, 0.0f);
    inputs[4] = 1.0f;
  }
  const AdditiveState& state() const { return *std::get<Boxed<AdditiveState>>(node.state); }
};

struct ModulatedCase {
  std::string name;
  int samples;
  // Moves voice v's inputs, signals and (as the program's base writes do,
  // marked rewritten) controls before sample i, alike in both twins.
  void (*script)(int i, std::size_t v, ModulatedVoice& voice);
  // Copies voice `to`'s twins from voice `from`'s before sample i when set.
  int copy_at = -1;
  std::size_t from = 0, to = 0;
};

class ModulatedAcrossVoices : public ::testing::TestWithParam<ModulatedCase> {};

TEST_P(ModulatedAcrossVoices, VoicesAcrossStepAsThePlainPath) {
  constexpr std::size_t kVoices = 6;
  const ModulatedCase& c = GetParam();
  std::vector<ModulatedVoice> together(kVoices), alone(kVoices);
  const VoicePerformanceContext context{};
  std::array<LockstepVoiceStep, kVoices> steps{};
  std::array<NodeRuntime*, kVoices> nodes{};
  std::array<LockstepWalkVoice, kVoices> walk{};
  std::array<bool, kVoices> changed{};
  for (int i = 0; i < c.samples; ++i) {
    if (i == c.copy_at) {
      copy_node_checkpoint_state(together[c.to].node, together[c.from].node);
      copy_node_checkpoint_state(alone[c.to].node, alone[c.from].node);
    }
    for (std::size_t v = 0; v < kVoices; ++v) {
      ModulatedVoice& t = together[v];
      ModulatedVoice& a = alone[v];
      t.inputs[0] = a.inputs[0] = 110.0f * static_cast<float>(v + 1);
      t.signals[0] = a.signals[0] = 0.5f * static_cast<float>(v % 3);
      c.script(i, v, t);
      c.script(i, v, a);
      nodes[v] = &t.node;
      walk[v].signals = t.signals;
    }
    refresh_modulated_controls_across_voices(nodes, together[0].compiled.modulation, walk, changed.data());
    for (std::size_t v = 0; v < kVoices; ++v) {
      ModulatedVoice& t = together[v];
      ModulatedVoice& a = alone[v];
      const bool changed_alone = refresh_node_controls_binary32(a.node, a.compiled.modulation, a.signals);
      ASSERT_EQ(changed[v], changed_alone) << "voice " << v << " sample " << i;
      t.output = 0.5f;
      steps[v] = {&t.node, t.inputs.data(), &t.output, &context, changed[v]};
      ASSERT_FALSE(render_node_binary32(a.node, a.inputs, changed_alone, context, 48000.0f, false,
                                        std::span<float>(&a.output, 1)));
    }
    ASSERT_TRUE(step_nodes_across_voices_binary32(NodeStepKind::Additive, steps,
                                                  static_cast<std::uint32_t>(together[0].inputs.size()), 1, 48000.0f,
                                                  false));
    for (std::size_t v = 0; v < kVoices; ++v) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(together[v].output), std::bit_cast<std::uint32_t>(alone[v].output))
          << "voice " << v << " sample " << i;
    }
    // Now and then every phase.
    if (i % 997 == 0 || i == c.samples - 1) {
      for (std::size_t v = 0; v < kVoices; ++v) {
        const PartialLanes& settled = together[v].state().bank.lanes;
        const PartialLanes& plain = alone[v].state().bank.lanes;
        for (std::size_t k = 0; k < kMaxPartials; ++k) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(settled.phase[k]), std::bit_cast<std::uint64_t>(plain.phase[k]))
              << "voice " << v << " partial " << k << " sample " << i;
        }
      }
    }
  }
}

// Partial k's level, written as the program's base writes are.
void write_level(ModulatedVoice& voice, std::size_t k, float level) {
  control(voice.node.controls.controls, k, 1) = level;
  voice.node.controls.rewritten = true;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModulatedAcrossVoices,
    ::testing::Values(
        // Only voice 2's modulation moves; the others hold theirs.
        ModulatedCase{"one_voice_modulated_alone", 3000,
                    [](int i, std::size_t v, ModulatedVoice& voice) {
                      if (v == 2) voice.signals[0] = std::sin(0.01f * static_cast<float>(i));
                    }},
        // Partial 40 comes in through its level's modulation in some voices
        // and goes again; partial 20 comes in by a base write and goes.
        ModulatedCase{"silent_partials_become_heard", 4000,
                    [](int i, std::size_t v, ModulatedVoice& voice) {
                      voice.signals[1] = (v % 2 == 1 && i >= 700 && i < 1900) ? 0.3f + 0.0001f * static_cast<float>(i) : 0.0f;
                      if (v == 3 && i == 1000) write_level(voice, 20, 0.4f);
                      if (v == 3 && i == 2500) write_level(voice, 20, 0.0f);
                      if (v == 4 && i == 1234) write_level(voice, 9, 0.2f);
                    }},
        // A glide in one voice retunes every partial; another starts a new
        // note (the phases start again) and a third is released.
        ModulatedCase{"retuned_restarted_and_released", 4000,
                    [](int i, std::size_t v, ModulatedVoice& voice) {
                      if (v == 1 && i >= 1500 && i < 1800) voice.inputs[0] = 220.0f + static_cast<float>(i - 1500);
                      if (v == 4 && (i == 900 || i == 2901)) start_node_note(voice.node, voice.compiled);
                      if (v == 5 && i > 2000) voice.inputs[4] = 0.0f;
                    }},
        // Ratios that put some silent partials' increments below 0 and
        // past 1.
        ModulatedCase{"increments_outside_the_unit", 3000,
                    [](int i, std::size_t v, ModulatedVoice& voice) {
                      if (i == 0 && v % 2 == 0) {
                        control(voice.node.controls.controls, 12, 0) = -3.0f;
                        control(voice.node.controls.controls, 50, 0) = 500.0f;
                        voice.node.controls.rewritten = true;
                      }
                    }},
        // A checkpoint copy between blocks takes a voice's state to a voice
        // at another pitch.
        ModulatedCase{"copied_between_blocks", 3000, [](int, std::size_t, ModulatedVoice&) {}, 1001, 0, 3}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::synth
