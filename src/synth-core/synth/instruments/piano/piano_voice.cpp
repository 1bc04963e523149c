#include "synth-core/synth/instruments/piano/piano_voice.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace velloran::synth {

namespace {

// Samples until a running fade falls below its floor, that one included.
std::size_t fade_frames_left(const PianoVoice& voice, std::size_t limit) {
  float g = voice.fade_gain;
  for (std::size_t k = 0; k < limit;) {
    g *= voice.fade_coefficient;
    ++k;
    if (g < 0.001f) return k;
  }
  return limit;
}

}  // namespace

PianoVoice build_piano_voice(float sample_rate, const PianoModelParameters& parameters) {
  PianoVoice voice;
  voice.model = build_modal_piano_model(sample_rate, parameters);
  voice.fade_coefficient = std::exp(-6.9077554f / (0.003f * std::max(sample_rate, 8000.0f)));
  return voice;
}

void start_piano_voice(PianoVoice& voice, std::uint8_t key, float cents, float velocity) {
  if (voice.killed) {
    reset_modal_model(voice.model);
    voice.killed = false;
    voice.fade_gain = 1.0f;
  }
  start_modal_note(voice.model, key, cents, velocity);
}

namespace {

// The voice's runs from frame `o` to `n`.
void render_voice_from(PianoVoice& voice, std::span<float> left, std::span<float> right, std::size_t o,
                       std::size_t n) {
  std::array<float, kModalRunFrames> run_left;
  std::array<float, kModalRunFrames> run_right;
  while (o < n && voice.model.active) {
    std::size_t frames = std::min(kModalRunFrames, n - o);
    // A run never passes the end of a fade, whose reset ends the note.
    if (voice.killed) frames = fade_frames_left(voice, frames);
    const std::size_t got = render_modal_run(voice.model, run_left.data(), run_right.data(), frames);
    for (std::size_t k = 0; k < got; ++k) {
      float l = run_left[k];
      float r = run_right[k];
      if (voice.killed) {
        const float g = voice.fade_gain;
        l *= g;
        r *= g;
        voice.fade_gain = g * voice.fade_coefficient;
        if (voice.fade_gain < 0.001f) {
          reset_modal_model(voice.model);
          voice.killed = false;
          voice.fade_gain = 1.0f;
        }
      }
      left[o + k] += l;
      right[o + k] += r;
    }
    o += got;
  }
}

void add_run(std::span<float> out, std::size_t o, const float* run, std::size_t got) {
  for (std::size_t k = 0; k < got; ++k) out[o + k] += run[k];
}

// add_run of each of `count` runs of `frames` samples, in run order: each
// sample takes the same additions in the same order, four samples at a time.
// A full group's count is a constant, so that its runs' pointers stay in
// registers and the loop over them unrolls.
template <std::size_t kCount>
void add_whole_runs_of(float* out, float* const* runs, std::size_t count, std::size_t frames) {
  using Floats4 = float __attribute__((vector_size(16)));
  if constexpr (kCount != 0) count = kCount;
  // Locals, so that the stores into `out` do not make each load re-read them.
  const float* run[kModalRunGroup];
  for (std::size_t v = 0; v < count; ++v) run[v] = runs[v];
  std::size_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    Floats4 x;
    std::memcpy(&x, out + k, sizeof x);
#pragma GCC unroll 4
    for (std::size_t v = 0; v < count; ++v) {
      Floats4 r;
      std::memcpy(&r, run[v] + k, sizeof r);
      x += r;
    }
    std::memcpy(out + k, &x, sizeof x);
  }
  for (; k < frames; ++k) {
    for (std::size_t v = 0; v < count; ++v) out[k] += run[v][k];
  }
}

void add_whole_runs(std::span<float> out, std::size_t o, float* const* runs, std::size_t count,
                    std::size_t frames) {
  if (count == kModalRunGroup) {
    add_whole_runs_of<kModalRunGroup>(&out[o], runs, count, frames);
  } else {
    add_whole_runs_of<0>(&out[o], runs, count, frames);
  }
}

}  // namespace

void render_instrument_voice_block(PianoVoice& voice, std::span<float> left, std::span<float> right) {
  render_voice_from(voice, left, right, 0, std::min(left.size(), right.size()));
}

void render_instrument_voice_group_block(PianoVoice* const* voices, std::size_t count, std::span<float> left,
                                         std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  count = std::min(count, kModalRunGroup);
  if (count == 0) return;
  if (count == 1) {
    render_instrument_voice_block(*voices[0], left, right);
    return;
  }
  std::size_t o = 0;
  bool fading = false;
  for (std::size_t v = 0; v < count; ++v) fading = fading || voices[v]->killed;
  // Each sample of the slices gets the voices' values added in order, as
  // when they render one after the other. A run shorter than asked ends its
  // note; the others then carry on alone.
  if (!fading) {
    std::array<float, kModalRunFrames> run_left[kModalRunGroup];
    std::array<float, kModalRunFrames> run_right[kModalRunGroup];
    ModalPianoModel* models[kModalRunGroup];
    float* lefts[kModalRunGroup];
    float* rights[kModalRunGroup];
    for (std::size_t v = 0; v < count; ++v) {
      models[v] = &voices[v]->model;
      lefts[v] = run_left[v].data();
      rights[v] = run_right[v].data();
    }
    auto all_active = [&] {
      for (std::size_t v = 0; v < count; ++v) {
        if (!voices[v]->model.active) return false;
      }
      return true;
    };
    while (o < n && all_active()) {
      const std::size_t frames = std::min(kModalRunFrames, n - o);
      std::size_t got[kModalRunGroup];
      render_modal_run_group(models, count, lefts, rights, frames, got);
      bool whole = true;
      for (std::size_t v = 0; v < count; ++v) whole = whole && got[v] == frames;
      if (!whole) {
        for (std::size_t v = 0; v < count; ++v) {
          add_run(left, o, lefts[v], got[v]);
          add_run(right, o, rights[v], got[v]);
        }
        for (std::size_t v = 0; v < count; ++v) render_voice_from(*voices[v], left, right, o + got[v], n);
        return;
      }
      add_whole_runs(left, o, lefts, count, frames);
      add_whole_runs(right, o, rights, count, frames);
      o += frames;
    }
  }
  for (std::size_t v = 0; v < count; ++v) render_voice_from(*voices[v], left, right, o, n);
}

}  // namespace velloran::synth
