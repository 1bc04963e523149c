// The piano renders each voice a run of samples at a time. These scripts
// reach what a held chord does not: voices that fall silent or finish their
// fast fade in the middle of a run, block lengths that are not a multiple of
// the run, steals and re-strikes that change a voice's number of modes
// between blocks, and a top key that is hammer noise only. Each script's
// output and the voices' state after every block are compared against the
// digests this piano gave when it rendered one sample per call, and every
// voice's block render against the one-sample model render.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "support/modal_kernels.hpp"
#include "synth-core/synth/instruments/piano/instrument.hpp"
#include "synth-core/synth/instruments/piano/modal_model.hpp"
#include "synth-core/synth/instruments/piano/piano_voice.hpp"

namespace velloran::synth {
namespace {

struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ull;

  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 0x100000001b3ull;
    }
  }
  template <typename T>
  void value(const T& x) {
    bytes(&x, sizeof x);
  }
  template <typename T>
  void modes(const T& array) {
    for (std::size_t i = 0; i < kPianoModes; ++i) value(array[i]);
  }
};

// Everything of a voice that a later sample can depend on, mode arrays over
// the twenty modes only.
void add_voice(Digest& d, const PianoVoice& v) {
  const ModalPianoModel& m = v.model;
  d.modes(m.osc1_sin);
  d.modes(m.osc1_cos);
  d.modes(m.osc2_sin);
  d.modes(m.osc2_cos);
  for (std::size_t k = 0; k <= kPianoPhaseBlock; ++k) {
    for (std::size_t i = 0; i < kPianoModes; ++i) {
      d.value(m.power_sin[k][first_oscillator_lane(i)]);
      d.value(m.power_cos[k][first_oscillator_lane(i)]);
      d.value(m.power_sin[k][second_oscillator_lane(i)]);
      d.value(m.power_cos[k][second_oscillator_lane(i)]);
    }
  }
  d.value(m.phase_offset);
  d.modes(m.envelope);
  d.modes(m.fast_amplitude);
  d.modes(m.slow_amplitude);
  d.modes(m.fast_decay);
  d.modes(m.slow_decay);
  d.modes(m.release_decay);
  d.value(m.mode_count);
  d.value(m.tone_left);
  d.value(m.tone_right);
  d.value(m.noise_position);
  d.value(m.noise_length);
  d.value(m.noise_low1);
  d.value(m.noise_low2);
  d.value(m.noise_slow);
  d.value(m.noise_seed);
  d.value(m.active);
  d.value(m.releasing);
  d.value(v.killed);
  d.value(v.fade_gain);
}

enum class Op { On, Off, Pedal, AllNotesOff, AllSoundOff, Render, RenderUntilSilent };

struct Step {
  Op op;
  int value = 0;  // key, pedal down, or frames
  float velocity = 0.0f;
};

struct ScriptCase {
  const char* name;
  float rate;
  std::size_t voices;
  std::vector<Step> steps;
  std::uint64_t output;
  std::uint64_t state;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

struct ScriptResult {
  std::uint64_t output;
  std::uint64_t state;
};

ScriptResult play(const ScriptCase& c) {
  PianoInstrument piano = build_piano_instrument(c.rate, c.voices);
  Digest out;
  Digest state;
  std::vector<float> left;
  std::vector<float> right;
  auto render = [&](std::size_t frames) {
    // Non-zero contents: the render adds into them.
    left.assign(frames, 0.25f);
    right.assign(frames, -0.125f);
    render_piano_block(piano, left, right);
    out.bytes(left.data(), left.size() * sizeof(float));
    out.bytes(right.data(), right.size() * sizeof(float));
    for (const PianoVoice& v : piano.pool.voices) add_voice(state, v);
  };
  for (const Step& s : c.steps) {
    switch (s.op) {
      case Op::On:
        start_piano_note(piano, static_cast<std::uint8_t>(s.value), 0.0f, s.velocity);
        break;
      case Op::Off:
        end_piano_note(piano, static_cast<std::uint8_t>(s.value));
        break;
      case Op::Pedal:
        set_piano_sustain(piano, s.value != 0);
        break;
      case Op::AllNotesOff:
        stop_all_piano_notes(piano, false);
        break;
      case Op::AllSoundOff:
        stop_all_piano_notes(piano, true);
        break;
      case Op::Render:
        render(static_cast<std::size_t>(s.value));
        break;
      case Op::RenderUntilSilent:
        // Blocks of the given length until every voice has ended (or 10 s).
        for (std::size_t done = 0; count_sounding_pool_voices(piano.pool) > 0 && done < 10 * c.rate;
             done += static_cast<std::size_t>(s.value)) {
          render(static_cast<std::size_t>(s.value));
        }
        break;
    }
  }
  EXPECT_EQ(count_sounding_pool_voices(piano.pool), 0u) << "the script leaves a voice sounding";
  return {out.h, state.h};
}

Step on(int key, float velocity) { return {Op::On, key, velocity}; }
Step off(int key) { return {Op::Off, key}; }
Step pedal(bool down) { return {Op::Pedal, down ? 1 : 0}; }
Step frames(int n) { return {Op::Render, n}; }
Step until_silent(int block) { return {Op::RenderUntilSilent, block}; }

const ScriptCase kScripts[] = {
    // Three short notes released: each voice ends inside a 37-frame block.
    {"releases_end_inside_blocks",
     48000.0f,
     4,
     {on(60, 0.8f), on(64, 0.5f), frames(37), on(67, 1.0f), frames(600), off(60), frames(37), off(64), off(67),
      until_silent(37)},
     0x3c17c58eca9c3f4aull,
     0xf24b05622eea4d23ull},
    // All sound off: the 3 ms fades end inside 5-frame blocks, a note struck
    // during a fade starts that voice afresh, and the rest fade out.
    {"fades_end_inside_blocks",
     44100.0f,
     8,
     {on(36, 0.9f), on(43, 0.9f), on(48, 0.7f), on(55, 0.6f), frames(300), {Op::AllSoundOff}, frames(5), frames(5),
      on(43, 0.4f), frames(5), frames(131), frames(1), {Op::AllSoundOff}, until_silent(5)},
     0xff6bcfb86be22092ull,
     0x83691993fcfedab5ull},
    // Three voices: low keys with all twenty modes are stolen by high keys
    // with a few while they sound (the other modes keep their phases
    // unstepped), then by low keys again, whose phases carry on from there;
    // blocks of 1, 15, 16, 17, 255, 256 and 257.
    {"steals_change_the_number_of_modes",
     48000.0f,
     3,
     {on(21, 0.9f), on(28, 0.7f), on(33, 0.6f), frames(100), on(108, 0.9f), on(115, 0.8f), frames(1), frames(15),
      on(120, 1.0f), frames(16), on(24, 0.8f), frames(17), on(30, 0.7f), frames(255), on(118, 0.9f), frames(256),
      on(36, 0.8f), frames(257), off(24), off(30), off(118), off(36), until_silent(253)},
     0xcde7b6cb580d5109ull,
     0x7badcc00c3388ddaull},
    // The pedal holds released keys; re-strikes during the release; all notes
    // off lifts the pedal.
    {"pedal_and_restrikes",
     48000.0f,
     6,
     {pedal(true), on(50, 0.7f), on(57, 0.7f), frames(129), off(50), off(57), frames(64), on(57, 0.9f), frames(3),
      pedal(false), frames(1000), on(50, 0.3f), off(50), frames(99), {Op::AllNotesOff}, until_silent(111)},
     0xcc64cbf0c4c37105ull,
     0xf64f974ed934be2full},
    // At 8 kHz the top key has no mode below the limit: hammer noise and the
    // tone filter's tail only, beside a key with a few modes.
    {"hammer_noise_only_at_8k",
     8000.0f,
     2,
     {on(127, 1.0f), on(100, 0.8f), frames(3), frames(7), off(127), off(100), until_silent(3)},
     0x01df4d91d3cc7dcbull,
     0x7541bdca239f4122ull},
};

class PianoScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(PianoScript, RendersTheRecordedBits) {
  const ScriptResult r = play(GetParam());
  EXPECT_EQ(r.output, GetParam().output) << std::hex << "output 0x" << r.output;
  EXPECT_EQ(r.state, GetParam().state) << std::hex << "state 0x" << r.state;
}

INSTANTIATE_TEST_SUITE_P(Scripts, PianoScript, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

std::uint64_t model_digest(const ModalPianoModel& m) {
  Digest d;
  PianoVoice v;
  v.model = m;
  add_voice(d, v);
  d.value(m.key);
  d.value(m.strike_count);
  return d.h;
}

struct RunCase {
  const char* name;
  std::uint8_t key;
  std::vector<std::size_t> lengths;  // cycled until the model is silent
  bool ends_inside_a_run;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ModalRuns : public ::testing::TestWithParam<RunCase> {};

// Runs of the given lengths against one sample per call, from a strike
// released at once to the end of the note: the same samples, the same count
// of them, and the same state after every run, also when the note ends
// inside a run.
TEST_P(ModalRuns, RenderWhatOneSampleAtATimeRenders) {
  const RunCase& c = GetParam();
  ModalPianoModel runs = build_modal_piano_model(48000.0f, sanitize_piano_parameters({}));
  start_modal_note(runs, c.key, 0.0f, 0.9f);
  runs.releasing = true;
  ModalPianoModel single = runs;
  std::vector<float> left(kModalRunFrames + 8), right(kModalRunFrames + 8);
  std::size_t frames = 0;
  bool ended_inside_a_run = false;
  for (std::size_t r = 0; runs.active && frames < 480000; ++r) {
    const std::size_t asked = c.lengths[r % c.lengths.size()];
    const std::size_t got = render_modal_run(runs, left.data(), right.data(), asked);
    ASSERT_LE(got, std::min(asked, kModalRunFrames));
    for (std::size_t k = 0; k < got; ++k) {
      const ModalSample s = render_modal_sample(single);
      ASSERT_EQ(std::memcmp(&s.left, &left[k], sizeof(float)), 0) << "frame " << frames + k;
      ASSERT_EQ(std::memcmp(&s.right, &right[k], sizeof(float)), 0) << "frame " << frames + k;
    }
    frames += got;
    ASSERT_EQ(model_digest(runs), model_digest(single)) << "after frame " << frames;
    if (got < std::min(asked, kModalRunFrames)) {
      ended_inside_a_run = true;
      EXPECT_FALSE(runs.active);
    }
  }
  EXPECT_FALSE(runs.active);
  EXPECT_FALSE(single.active);
  EXPECT_EQ(ended_inside_a_run, c.ends_inside_a_run) << "the note ended after " << frames << " frames";
  EXPECT_EQ(render_modal_run(runs, left.data(), right.data(), 5), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ModalRuns,
    ::testing::Values(RunCase{"full_runs_low_key", 30, {kModalRunFrames}, true},
                      RunCase{"odd_runs_high_key", 100, {7, 16, 12}, true},
                      RunCase{"runs_longer_than_the_most", 60, {kModalRunFrames + 8}, true},
                      RunCase{"single_frames_top_key", 127, {1}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Rates no script plays: at the highest ones the phase steps of the low
// modes are tiny (down to about 1e-41 at the top float rate), where their
// powers and the phases turned by them come nearest the bottom of the
// double range. Each kernel this processor has must give the recorded
// digests.
struct ExtremeCase {
  const char* name;
  float rate;
  std::uint8_t key;
  std::uint8_t restrike_key;
  std::uint64_t output;
  std::uint64_t state;
};

// A strike, a re-strike of another key at frame 700 and the release at frame
// 1900, rendered in runs of several lengths up to frame 3000 (or the end of
// the note); the events fall on the same frames however the runs are cut.
ScriptResult play_extreme(const ExtremeCase& c, std::uint8_t kernel) {
  ModalPianoModel m = build_modal_piano_model(c.rate, sanitize_piano_parameters({}));
  m.kernel = kernel;
  start_modal_note(m, c.key, 0.0f, 0.9f);
  const std::size_t lengths[] = {32, 5, 40, 1, 17, 64};
  std::vector<float> left(64), right(64);
  std::vector<float> all_left, all_right;
  std::size_t frames = 0;
  for (std::size_t r = 0; m.active && frames < 3000; ++r) {
    if (frames == 700) start_modal_note(m, c.restrike_key, 0.0f, 0.7f);
    if (frames == 1900) m.releasing = true;
    const std::size_t next = frames < 700 ? 700 : frames < 1900 ? 1900 : 3000;
    const std::size_t got = render_modal_run(m, left.data(), right.data(), std::min(lengths[r % 6], next - frames));
    all_left.insert(all_left.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(got));
    all_right.insert(all_right.end(), right.begin(), right.begin() + static_cast<std::ptrdiff_t>(got));
    frames += got;
  }
  Digest out;
  out.bytes(all_left.data(), all_left.size() * sizeof(float));
  out.bytes(all_right.data(), all_right.size() * sizeof(float));
  return {out.h, model_digest(m)};
}

void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

class ModalRates : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ModalRates, RenderTheRecordedBitsAtEveryKernel) {
  const ExtremeCase& c = GetParam();
  for (const test::ModalKernel& l : test::kModalKernels) {
    if (!test::modal_kernel_available(l)) continue;
    const ScriptResult r = play_extreme(c, l.kernel);
    EXPECT_EQ(r.output, c.output) << std::hex << "kernel " << int(l.kernel) << " output 0x" << r.output;
    EXPECT_EQ(r.state, c.state) << std::hex << "kernel " << int(l.kernel) << " state 0x" << r.state;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ModalRates,
    ::testing::Values(ExtremeCase{"megahertz_rate", 1e7f, 0, 60, 0xea708f7ba36c2f62ull, 0x72ba1e1b5c150b2eull},
                      ExtremeCase{"highest_float_rate", 3.4e38f, 0, 127, 0x8fed60f1e1889625ull, 0x1f1a2685c12bd553ull},
                      ExtremeCase{"low_keys_at_192k", 192000.0f, 21, 40, 0x741a49dcc03a0f2cull, 0xe904b6c0c5089b97ull},
                      ExtremeCase{"high_keys_at_96k", 96000.0f, 100, 88, 0x812db4bfe241f633ull, 0x03fdf0825b2ca85full}),
    [](const auto& info) { return std::string(info.param.name); });

// Notes held for seconds: their fast amplitudes fall below the smallest
// normal float and the products that step them round back to themselves.
// Three models (a low, a middle and a high key) held 2.5 s with a re-strike
// of the middle one, then released until silent, in runs of several
// lengths, alone and as a group; every kernel must give the recorded bits.
ScriptResult play_held_past_the_fast_decay(std::uint8_t kernel, bool grouped, std::size_t& subnormal_runs) {
  constexpr std::size_t kModels = 3;
  const std::uint8_t keys[kModels] = {24, 55, 90};
  ModalPianoModel models[kModels];
  for (std::size_t v = 0; v < kModels; ++v) {
    models[v] = build_modal_piano_model(48000.0f, sanitize_piano_parameters({}));
    models[v].kernel = kernel;
    start_modal_note(models[v], keys[v], 0.0f, 0.9f);
  }
  const std::size_t lengths[] = {kModalRunFrames, kModalRunFrames, 37, kModalRunFrames, 1, kModalRunFrames, 90};
  std::vector<float> left[kModels], right[kModels];
  std::vector<float> all[kModels];
  for (std::size_t v = 0; v < kModels; ++v) {
    left[v].assign(kModalRunFrames, 0.0f);
    right[v].assign(kModalRunFrames, 0.0f);
  }
  constexpr std::size_t kRestrike = 60000, kRelease = 120000, kEnd = 480000;
  subnormal_runs = 0;
  Digest amplitudes;
  for (std::size_t frames = 0, r = 0; frames < kEnd; ++r) {
    if (frames == kRestrike) start_modal_note(models[1], keys[1], 0.0f, 0.6f);
    if (frames == kRelease) {
      for (ModalPianoModel& m : models) m.releasing = true;
    }
    bool any_active = false;
    for (const ModalPianoModel& m : models) {
      any_active = any_active || m.active;
      for (std::size_t i = 0; i < m.mode_count; ++i) {
        const float f = m.fast_amplitude[i];
        if (m.active && f > 0.0f && f < 0x1p-126f) {
          ++subnormal_runs;
          break;
        }
      }
    }
    if (!any_active) break;
    const std::size_t next = frames < kRestrike ? kRestrike : frames < kRelease ? kRelease : kEnd;
    const std::size_t asked = std::min(lengths[r % std::size(lengths)], next - frames);
    std::size_t got[kModels] = {};
    if (grouped) {
      ModalPianoModel* group[kModels] = {&models[0], &models[1], &models[2]};
      float* lefts[kModels] = {left[0].data(), left[1].data(), left[2].data()};
      float* rights[kModels] = {right[0].data(), right[1].data(), right[2].data()};
      render_modal_run_group(group, kModels, lefts, rights, asked, got);
    } else {
      for (std::size_t v = 0; v < kModels; ++v) {
        got[v] = render_modal_run(models[v], left[v].data(), right[v].data(), asked);
      }
    }
    for (std::size_t v = 0; v < kModels; ++v) {
      // A silent model renders nothing: its frames count as zeros.
      for (std::size_t k = 0; k < asked; ++k) {
        all[v].push_back(k < got[v] ? left[v][k] : 0.0f);
        all[v].push_back(k < got[v] ? right[v][k] : 0.0f);
      }
      amplitudes.modes(models[v].fast_amplitude);
      amplitudes.modes(models[v].slow_amplitude);
    }
    frames += asked;
  }
  Digest out, state;
  for (std::size_t v = 0; v < kModels; ++v) {
    out.bytes(all[v].data(), all[v].size() * sizeof(float));
    state.value(model_digest(models[v]));
  }
  state.value(amplitudes.h);
  return {out.h, state.h};
}

TEST(ModalHeldNotes, RenderTheRecordedBitsPastTheFastDecayAtEveryKernel) {
  for (const test::ModalKernel& l : test::kModalKernels) {
    if (!test::modal_kernel_available(l)) continue;
    for (const bool grouped : {false, true}) {
      std::size_t subnormal_runs = 0;
      const ScriptResult r = play_held_past_the_fast_decay(l.kernel, grouped, subnormal_runs);
      EXPECT_EQ(r.output, 0xb9cd53e8a61b764aull)
          << std::hex << "kernel " << int(l.kernel) << " grouped " << grouped << " output 0x" << r.output;
      EXPECT_EQ(r.state, 0xdd286d18741b217dull)
          << std::hex << "kernel " << int(l.kernel) << " grouped " << grouped << " state 0x" << r.state;
      // The fixture reaches the case it is for.
      EXPECT_GT(subnormal_runs, 400u) << std::dec << "kernel " << int(l.kernel);
      std::printf("kernel %d grouped %d: %zu model runs began with a subnormal fast amplitude\n", int(l.kernel),
                  int(grouped), subnormal_runs);
    }
  }
}

// Models or voices rendered as a group against the same ones rendered one
// after the other. Each member: a key (with no velocity, never struck), how
// many frames it plays alone first (past its hammer noise or not), whether
// it is released or fading, and the kernel level it is built at (the group
// steps only the members on the first sounding member's kernel together).
struct Member {
  std::uint8_t key;
  float velocity;
  std::size_t head_start;
  bool released;
  bool fading;
  dsp::KernelLevel level;
};

struct GroupCase {
  const char* name;
  float rate;
  std::vector<Member> members;
  std::vector<std::size_t> lengths;  // cycled
  std::size_t frames;
  // How many members' notes end inside one of the group's runs (a run that
  // renders fewer frames than asked); ModalRunGroups checks it.
  std::size_t ends_inside_runs = 0;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.name; }

constexpr dsp::KernelLevel kTop = dsp::KernelLevel::Avx512f;

// The highest level this processor has at or below `level`.
dsp::KernelLevel level_at_most(dsp::KernelLevel level) {
  for (std::size_t i = std::size(dsp::kAllKernelLevels); i-- > 0;) {
    const dsp::KernelLevel l = dsp::kAllKernelLevels[i];
    if (l <= level && dsp::cpu_supports(l)) return l;
  }
  return dsp::KernelLevel::Sse2;
}

std::vector<PianoVoice> build_members(const GroupCase& c) {
  std::vector<PianoVoice> voices;
  std::vector<float> left(4096), right(4096);
  for (const Member& m : c.members) {
    const dsp::ScopedKernelLevel capped(level_at_most(m.level));
    PianoVoice v = build_piano_voice(c.rate, sanitize_piano_parameters({}));
    if (m.velocity > 0.0f) start_piano_voice(v, m.key, 0.0f, m.velocity);
    for (std::size_t done = 0; done < m.head_start; done += 64) {
      render_instrument_voice_block(v, std::span(left.data(), 64), std::span(right.data(), 64));
    }
    v.model.releasing = m.released;
    if (m.fading) {
      v.killed = true;
      v.fade_gain = 1.0f;
    }
    voices.push_back(v);
  }
  return voices;
}

class ModalRunGroups : public ::testing::TestWithParam<GroupCase> {};

// The same samples, counts and model states as render_modal_run model by
// model, run after run.
TEST_P(ModalRunGroups, RenderWhatEachModelRendersAlone) {
  const GroupCase& c = GetParam();
  std::vector<PianoVoice> group = build_members(c);
  std::vector<PianoVoice> alone = group;
  const std::size_t n = group.size();
  ASSERT_LE(n, kModalRunGroup);
  std::vector<std::vector<float>> left(n, std::vector<float>(kModalRunFrames, 9.0f));
  std::vector<std::vector<float>> right = left;
  std::vector<float> alone_left(kModalRunFrames), alone_right(kModalRunFrames);
  ModalPianoModel* models[kModalRunGroup];
  float* lefts[kModalRunGroup];
  float* rights[kModalRunGroup];
  for (std::size_t v = 0; v < n; ++v) {
    models[v] = &group[v].model;
    lefts[v] = left[v].data();
    rights[v] = right[v].data();
  }
  std::size_t ended_inside_runs = 0;
  for (std::size_t frames = 0, r = 0; frames < c.frames; ++r) {
    const std::size_t asked = c.lengths[r % c.lengths.size()];
    bool was_active[kModalRunGroup];
    for (std::size_t v = 0; v < n; ++v) was_active[v] = group[v].model.active;
    std::size_t got[kModalRunGroup];
    render_modal_run_group(models, n, lefts, rights, asked, got);
    for (std::size_t v = 0; v < n; ++v) {
      if (was_active[v] && got[v] < std::min(asked, kModalRunFrames)) ++ended_inside_runs;
      const std::size_t expected = render_modal_run(alone[v].model, alone_left.data(), alone_right.data(), asked);
      ASSERT_EQ(got[v], expected) << "model " << v << " after frame " << frames;
      ASSERT_EQ(std::memcmp(left[v].data(), alone_left.data(), expected * sizeof(float)), 0)
          << "model " << v << " after frame " << frames;
      ASSERT_EQ(std::memcmp(right[v].data(), alone_right.data(), expected * sizeof(float)), 0)
          << "model " << v << " after frame " << frames;
      ASSERT_EQ(model_digest(group[v].model), model_digest(alone[v].model))
          << "model " << v << " after frame " << frames;
    }
    frames += asked;
  }
  EXPECT_EQ(ended_inside_runs, c.ends_inside_runs);
}

class VoiceGroups : public ::testing::TestWithParam<GroupCase> {};

// The same slices and voice states as render_instrument_voice_block voice
// by voice into the same slices, block after block.
TEST_P(VoiceGroups, AddWhatTheVoicesAddOneAfterTheOther) {
  const GroupCase& c = GetParam();
  std::vector<PianoVoice> group = build_members(c);
  std::vector<PianoVoice> alone = group;
  std::vector<PianoVoice*> members;
  for (PianoVoice& v : group) members.push_back(&v);
  for (std::size_t frames = 0, r = 0; frames < c.frames; ++r) {
    const std::size_t block = c.lengths[r % c.lengths.size()];
    // Non-zero contents: the voices add into them.
    std::vector<float> left(block, 0.25f), right(block, -0.125f);
    std::vector<float> alone_left = left, alone_right = right;
    render_instrument_voice_group_block(members.data(), members.size(), left, right);
    for (PianoVoice& v : alone) render_instrument_voice_block(v, alone_left, alone_right);
    ASSERT_EQ(std::memcmp(left.data(), alone_left.data(), block * sizeof(float)), 0) << "after frame " << frames;
    ASSERT_EQ(std::memcmp(right.data(), alone_right.data(), block * sizeof(float)), 0) << "after frame " << frames;
    for (std::size_t v = 0; v < group.size(); ++v) {
      Digest g, a;
      add_voice(g, group[v]);
      add_voice(a, alone[v]);
      ASSERT_EQ(g.h, a.h) << "voice " << v << " after frame " << frames;
    }
    frames += block;
  }
}

constexpr dsp::KernelLevel kSse2 = dsp::KernelLevel::Sse2;
constexpr dsp::KernelLevel kAvx2 = dsp::KernelLevel::Avx2;

const GroupCase kGroups[] = {
    // Four held notes past their hammer noise: every run finishes in the
    // kernel, the tone filters side by side.
    {"held_chord", 48000.0f,
     {{36, 0.8f, 2048, false, false, kTop}, {43, 0.7f, 2048, false, false, kTop},
      {52, 0.9f, 2048, false, false, kTop}, {60, 0.6f, 2048, false, false, kTop}},
     {kModalRunFrames, kModalRunFrames, 13},
     3000},
    // Fresh strikes beside held notes: runs with hammer noise leave the
    // kernel unfinished while the others finish; short runs.
    {"strikes_beside_held_notes", 48000.0f,
     {{40, 0.8f, 0, false, false, kTop}, {47, 0.7f, 4096, false, false, kTop},
      {55, 1.0f, 0, false, false, kTop}, {71, 0.5f, 1024, false, false, kTop}},
     {5, kModalRunFrames, 8, 17},
     3000},
    // Released high keys that fall silent inside runs, one after another,
    // and a member never struck.
    {"releases_end_inside_runs", 48000.0f,
     {{100, 0.9f, 256, true, false, kTop}, {0, 0.0f, 0, false, false, kTop},
      {108, 0.4f, 128, true, false, kTop}, {96, 0.7f, 512, true, false, kTop}},
     {kModalRunFrames, 7, 29},
     40000,
     3},
    // Members on different kernels, and at 8 kHz a top key with no mode,
    // whose hammer noise and tone tail end inside a run.
    {"kernels_differ_and_no_modes", 8000.0f,
     {{127, 1.0f, 0, false, false, kTop}, {60, 0.8f, 512, false, false, kSse2},
      {48, 0.8f, 512, false, false, kAvx2}, {55, 0.8f, 512, false, false, kTop}},
     {32, 11},
     4000,
     1},
    // Two members until the released one falls silent, then one alone.
    {"pair", 44100.0f,
     {{30, 0.9f, 3000, false, false, kTop}, {90, 0.9f, 3000, true, false, kTop}},
     {kModalRunFrames},
     40000,
     1},
    {"one", 48000.0f, {{64, 0.9f, 700, false, false, kTop}}, {32, 3}, 2000},
};

INSTANTIATE_TEST_SUITE_P(Groups, ModalRunGroups, ::testing::ValuesIn(kGroups),
                         [](const auto& info) { return std::string(info.param.name); });

const GroupCase kVoiceGroups[] = {
    {"held_chord_in_long_blocks", 48000.0f,
     {{36, 0.8f, 2048, false, false, kTop}, {43, 0.7f, 2048, false, false, kTop},
      {52, 0.9f, 2048, false, false, kTop}, {60, 0.6f, 2048, false, false, kTop}},
     {256, 100, 37},
     3000},
    // A voice that falls silent inside a block: the others carry on alone.
    {"one_ends_inside_a_block", 48000.0f,
     {{40, 0.8f, 1024, false, false, kTop}, {108, 0.3f, 128, true, false, kTop},
      {52, 0.8f, 1024, false, false, kTop}},
     {250, 31, 64},
     40000},
    // A fading member: the voices render one after the other.
    {"a_fade_among_them", 48000.0f,
     {{40, 0.8f, 1024, false, false, kTop}, {47, 0.8f, 1024, false, true, kTop},
      {52, 0.8f, 1024, false, false, kTop}},
     {100, 7},
     2000},
};

INSTANTIATE_TEST_SUITE_P(Groups, VoiceGroups, ::testing::ValuesIn(kVoiceGroups),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velloran::synth
