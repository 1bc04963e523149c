// The node kernels that step several voices of one program at once against
// the same voices stepped one by one: voices at different pitches and
// levels, one released part way, one starting late, controls moving in
// some; every output of every voice must keep its bits on every sample.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/cpu/cpu_features.hpp"
#include "synth-core/synth/modular/nodes/ladder_node.hpp"
#include "synth-core/synth/modular/nodes/lockstep_lanes.hpp"
#include "synth-core/synth/modular/nodes/lockstep_step.hpp"
#include "synth-core/synth/modular/nodes/sample_nodes.hpp"
#include "synth-core/synth/modular/nodes/sync_oscillator_node.hpp"
#include "synth-core/synth/modular/nodes/wavetable_node.hpp"
#include "synth-core/synth/modular/runtime/node_note_events.hpp"
#include "synth-core/synth/sample/prepared_sample.hpp"
#include "synth-core/synth/sample/stereo_sample.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"
#include "synth/modular/nodes/node_fixture.hpp"

namespace velloran::synth {
namespace {

using test::NodeFixture;

constexpr std::size_t kVoices = 19;

// What one voice is given on one sample: its inputs, its context, and
// control edits (which mark the controls changed, as a smoother would).
struct VoiceDrive {
  std::span<float> inputs;
  std::vector<float>& controls;
  VoicePerformanceContext& context;
  bool changed = false;
};

using Kernel = bool (*)(std::span<const LockstepVoiceStep>, std::uint32_t, std::uint32_t);
using Drive = void (*)(std::size_t voice, std::size_t sample, VoiceDrive& drive);

// Stepped through the lockstep dispatcher, as the walk steps them.
struct KernelCase {
  const char* name;
  NodeKind kind;
  NodeLaws laws;
  Drive drive;
  // Extra output slots beyond the kind's own (a walk step may hold more).
  std::uint32_t spare_outputs = 0;
  // Rebuilds a node the catalogue's defaults do not make (another form,
  // prepared assets); none when null.
  void (*prepare)(NodeFixture& node) = nullptr;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

// A signal that differs per voice and sample, so filter states move.
float audio(std::size_t voice, std::size_t sample) {
  const auto x = static_cast<float>((sample * 7 + voice * 13) % 29);
  return (x - 14.0f) / 9.0f;
}

float note_of(std::size_t voice) { return 40.0f + 7.0f * static_cast<float>(voice % 9); }

float frequency_of(std::size_t voice) { return 440.0f * std::exp2((note_of(voice) - 69.0f) / 12.0f) * 9.0f; }

void drive_oscillator(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  d.inputs[0] = frequency_of(voice);
  // One voice bends by transpose, one by linear FM, one sweeps its width.
  d.inputs[1] = voice == 2 ? 0.05f * static_cast<float>(sample % 40) : 0.0f;
  d.inputs[2] = voice == 3 ? 300.0f * audio(voice, sample) : 0.0f;
  d.inputs[3] = voice == 4 ? 0.4f * audio(voice, sample) : 0.0f;
  if (voice == 5 && sample == 90) {
    d.controls[2] = 33.0f;  // fine
    d.changed = true;
  }
  if (voice == 6 && sample >= 120) {
    d.controls[3] = 0.25f + 0.001f * static_cast<float>(sample);  // level
    d.changed = true;
  }
  if (voice == 7) d.inputs[0] = sample < 60 ? 0.0f : std::numeric_limits<float>::infinity();
}

// The edges of the oscillator lanes: high notes (a polyBLEP window or a
// wrap on most samples), a frequency at zero and past the limit, a width
// that is NaN or out of range, levels that sanitising clamps or silences.
void drive_oscillator_edges(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_oscillator(voice, sample, d);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  if (voice % 3 == 0) d.inputs[0] = 2500.0f + 1900.0f * static_cast<float>(voice);
  if (voice == 1) d.inputs[3] = nan;
  if (voice == 8) d.inputs[3] = sample % 2 == 0 ? 0.7f : -0.9f;
  if (voice == 10) d.inputs[0] = -300.0f;
  if (voice == 11) d.inputs[0] = 60000.0f;
  if (voice == 13) d.inputs[0] = -std::numeric_limits<float>::infinity();
  if (sample == 0) {
    if (voice == 14) d.controls[3] = 3e6f;  // level past the signal limit
    if (voice == 16) d.controls[3] = -2e7f;
    if (voice == 17) d.controls[3] = nan;
    if (voice == 18) d.controls[3] = -0.0f;
    d.changed = true;
  }
}

void drive_filter(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  d.context.note = note_of(voice);
  d.controls[2] = 0.5f;  // key tracking, so each voice's note counts
  d.inputs[0] = audio(voice, sample);
  // A held voice, one with a swept cutoff, one with resonance moving.
  d.inputs[1] = voice == 1 ? 0.3f * static_cast<float>(sample % 70) : 0.0f;
  d.inputs[2] = voice == 2 ? 0.01f * static_cast<float>(sample % 50) : 0.0f;
  if (voice == 3 && sample == 100) {
    d.controls[0] = 3100.0f;
    d.changed = true;
  }
  if (voice == 4) d.inputs[0] = sample % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : 1e9f;
}

// The ladder's ports: audio, cutoff shift, resonance and drive offsets. A
// voice with its cutoff swept, one with its drive moving, one with its
// resonance moving, one whose controls move (cutoff, then drive), one
// turned linear, one with a NaN gain, one fed non-finite audio; the others
// held, each at its own note.
void drive_ladder(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  d.context.note = note_of(voice);
  d.inputs[0] = 0.9f * audio(voice, sample);
  d.inputs[1] = voice == 1 ? 0.25f * static_cast<float>(sample % 90) : 0.0f;
  d.inputs[2] = voice == 6 ? 0.004f * static_cast<float>(sample % 50) : 0.0f;
  d.inputs[3] = voice == 2 ? 0.1f * static_cast<float>(sample % 120) : 0.0f;
  if (voice == 5 && sample == 90) {
    d.controls[0] = 3100.0f;  // cutoff
    d.changed = true;
  }
  if (voice == 8 && sample >= 150) {
    d.controls[3] = 6.0f + 0.05f * static_cast<float>(sample - 150);
    d.changed = true;
  }
  if (sample == 0) {
    d.controls[2] = 0.5f;  // key tracking
    d.controls[3] = 6.0f;  // drive
    if (voice == 10) d.controls[4] = 0.0f;  // saturation: the closed form
    if (voice == 11) d.controls[7] = std::numeric_limits<float>::quiet_NaN();  // output gain
    if (voice == 13) d.controls[6] = 13.0f;  // tap slope
    d.changed = true;
  }
  if (voice == 4) d.inputs[0] = sample % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : 1e9f;
}

// Every voice on one slope between two taps, so that a group's lanes
// share the pair the blend reads.
void drive_ladder_shared_slope(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_ladder(voice, sample, d);
  if (sample == 0) d.controls[6] = 15.0f;  // tap slope
}

// Gains that take some voices' outputs past plus or minus a million, in
// both halves of a row of eight lanes, one of them linear.
void drive_ladder_past_the_limit(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_ladder(voice, sample, d);
  if (sample == 0) {
    if (voice == 2 || voice == 6 || voice == 10 || voice == 13) d.controls[7] = 130.0f;  // output gain
    if (voice == 5) d.controls[7] = 121.0f;
  }
}

void drive_state_variable(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_filter(voice, sample, d);
  d.inputs[3] = voice == 5 ? -0.1f * static_cast<float>(sample % 30) : 0.0f;
  if (voice == 6 && sample == 70) {
    d.controls[7] = -9.0f;  // output gain
    d.controls[4] = 0.5f;   // bandpass mix
    d.changed = true;
  }
}

// State-variable operands the lanes must take as the single step does:
// outputs past the signal limit (clamped) and past the largest float
// (silenced), a NaN cutoff offset and an infinite Q offset (the defaults),
// an input gain offset below its range, signed zeros and a subnormal input.
void drive_state_variable_edges(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_state_variable(voice, sample, d);
  const float sign = sample % 2 == 0 ? 1.0f : -1.0f;
  if (sample == 0 && (voice == 7 || voice == 10)) {
    d.controls[6] = 24.0f;  // input gain
    d.controls[7] = 24.0f;  // output gain
    d.changed = true;
  }
  if (voice == 7) d.inputs[0] = 4e5f * sign;
  if (voice == 10) d.inputs[0] = 3e36f * sign;
  if (voice == 8) d.inputs[1] = std::numeric_limits<float>::quiet_NaN();
  if (voice == 9) d.inputs[2] = std::numeric_limits<float>::infinity();
  if (voice == 11) d.inputs[0] = sample < 100 ? -0.0f : 0.0f;
  if (voice == 12) d.inputs[0] = 1e-40f * sign;
  if (voice == 13) d.inputs[3] = -200.0f;
}

// State-variable operands the kept lanes must notice moving in bits: a
// cutoff control, Q and input gain control moved with the flag, the
// cutoff offset through NaN and both infinities, the Q offset stepping,
// the note moving, a signed zero offset, an input gain offset crossing its
// clamp (and NaN), and a voice that sets the flag without moving anything.
void drive_state_variable_kept_edges(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_state_variable(voice, sample, d);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  if (voice == 1 && sample % 40 == 20) {
    d.controls[0] = 700.0f + 5.0f * static_cast<float>(sample % 37);  // cutoff
    d.changed = true;
  }
  if (voice == 2) d.changed = true;
  if (voice == 7) d.inputs[1] = sample % 3 == 0 ? nan : (sample % 3 == 1 ? inf : -inf);
  if (voice == 8) d.inputs[2] = sample % 2 == 0 ? 4.0f : -3.0f;
  if (voice == 9) d.context.note = note_of(voice) + static_cast<float>(sample % 4 == 0);
  if (voice == 10) d.inputs[1] = -0.0f;
  if (voice == 11 && sample % 50 == 10) {
    d.controls[1] = 0.5f + 0.25f * static_cast<float>(sample % 7);  // Q
    d.controls[6] = -3.0f * static_cast<float>(sample % 5);        // input gain
    d.changed = true;
  }
  if (voice == 12) d.inputs[3] = sample % 5 == 0 ? nan : 30.0f - 0.5f * static_cast<float>(sample % 30);
  if (voice == 13) d.inputs[3] = sample < 120 ? -200.0f : -150.0f;
}

void drive_envelope(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  // Voice 1 releases, voice 2 starts late, voice 3 retriggers, voice 4 never
  // opens; the others hold.
  bool high = true;
  if (voice == 1) high = sample < 80;
  if (voice == 2) high = sample >= 50;
  if (voice == 3) high = (sample / 45) % 2 == 0;
  if (voice == 4) high = false;
  d.inputs[0] = high ? 1.0f : 0.0f;
  if (voice == 5 && sample == 30) {
    d.controls[1] = 7.0f;    // decay
    d.controls[2] = 0.55f;   // sustain
    d.changed = true;
  }
  if (voice == 6) {
    d.changed = true;  // a smoother that keeps the same bits
  }
}

// Envelopes with stages of a few samples, so each ends while the test
// runs: attack into decay, decay into sustain (with and without the snap to
// the sustain level, sustain 0 and 1 among them), release into idle, a
// retrigger during the release, a gate that opens late; a negative and a
// NaN level.
void drive_short_envelope(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  if (sample == 0) {
    d.controls[0] = 0.1f + 0.05f * static_cast<float>(voice % 5);   // attack ms
    d.controls[1] = 0.2f + 0.1f * static_cast<float>(voice % 7);    // decay ms
    d.controls[2] = voice % 6 == 0 ? 0.0f : (voice % 6 == 1 ? 1.0f : 0.15f * static_cast<float>(voice % 6));
    d.controls[3] = 0.3f + 0.05f * static_cast<float>(voice % 3);   // release ms
    if (voice == 5) d.controls[4] = -0.5f;
    if (voice == 6) d.controls[4] = std::numeric_limits<float>::quiet_NaN();
    d.changed = true;
  }
  bool high = true;
  switch (voice % 4) {
    case 1: high = sample < 40; break;
    case 2: high = (sample / 30) % 2 == 0; break;
    case 3: high = sample >= 20 && sample < 150; break;
    default: break;
  }
  d.inputs[0] = high ? 1.0f : 0.0f;
  if (voice == 9 && sample == 100) {
    d.controls[2] = 0.6f;  // sustain moves while held
    d.changed = true;
  }
}

// Envelopes at the lowest rate with their shortest stages, which settle
// within a few samples, so every lane holds (a sustain stepping to its own
// bits, an idle lane) for long runs and each move lands while the whole
// group holds: a gate closing, a gate opening from idle, a sustain level
// moving, a gate that closes and opens again on the next sample, a group of
// one voice.
void drive_held_envelope(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  if (sample == 0) {
    d.controls[0] = 0.5f;                                             // attack ms
    d.controls[1] = 1.0f;                                             // decay ms
    d.controls[2] = 0.25f + 0.25f * static_cast<float>(voice % 4);    // sustain
    d.controls[3] = 2.0f;                                             // release ms
    d.changed = true;
  }
  bool high = true;
  if (voice == 0) high = sample < 200;
  if (voice == 1) high = sample < 40 || sample >= 100;
  if (voice == 2) high = sample < 75;
  if (voice == 5) high = sample != 160;
  if (voice == 6) high = sample < 220;
  d.inputs[0] = high ? 1.0f : 0.0f;
  if (voice == 3 && sample == 130) {
    d.controls[2] = 0.7f;
    d.changed = true;
  }
}

void envelope_at_lowest_rate(NodeFixture& f) {
  const std::vector<float> controls = f.controls();
  f.node = construct_node_state(f.compiled, controls, {}, 1, 8000.0f, NodeStepKind::AdsrEnvelope);
}

void drive_utility(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  for (std::size_t p = 0; p < d.inputs.size(); ++p) d.inputs[p] = audio(voice + p, sample);
  d.context.frequency = frequency_of(voice);
  d.context.note = note_of(voice);
  d.context.gate = voice == 1 && sample > 60 ? 0.0f : 1.0f;
  d.context.velocity = 0.1f * static_cast<float>(voice);
  if (voice == 2 && sample == 40 && d.controls.size() > 1) {
    d.controls[1] = 0.375f;  // output balance, vca bias, mixer gain
    d.changed = true;
  }
  if (voice == 3 && d.controls.size() > 2) {
    d.controls[2] = 0.01f * static_cast<float>(sample % 80);  // vca response moves
    d.changed = true;
  }
}

// Utility operands that sanitising must silence or clamp: NaN, infinities,
// values past the signal limit, signed zeros.
void drive_utility_edges(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_utility(voice, sample, d);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float odd[] = {nan, inf, -inf, 3e6f, -3e6f, -0.0f, 0.0f, 1e-40f};
  if (voice % 3 == 1) d.inputs[0] = odd[(sample + voice) % 8];
  if (voice % 3 == 2 && d.inputs.size() > 1) d.inputs[1] = odd[(sample * 3 + voice) % 8];
  if (voice == 6 && sample == 0) {
    d.controls[0] = 4e5f;  // gain or level past the limit with the inputs
    d.changed = true;
  }
}

// Vca responses the kept lanes must leave to the node: one curved and held
// from the start (no moved flag after), one curved part way and straight
// again, one set to NaN (straight); and control sums landing on the
// response's ends, 0 and 1, and on each side of them.
void drive_vca_responses(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_utility(voice, sample, d);
  if (voice == 4 && sample == 0) {
    d.controls[2] = 2.5f;
    d.changed = true;
  }
  if (voice == 5 && (sample == 30 || sample == 120)) {
    d.controls[2] = sample == 30 ? 1.0f : 0.0f;
    d.changed = true;
  }
  if (voice == 8 && sample == 10) {
    d.controls[2] = std::numeric_limits<float>::quiet_NaN();
    d.changed = true;
  }
  if (voice % 4 == 1) {
    const float ends[] = {1.0f, 0.0f, -0.0f, 0.999f, 1.001f, 1e-40f, -1e-40f};
    d.inputs[1] = ends[(sample + voice) % 7];
  }
}

// Performance signals that sanitising must silence or clamp, each voice
// on its own sample pattern.
void drive_performance_edges(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_utility(voice, sample, d);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float odd[] = {nan, inf, -inf, 3e6f, -3e6f, -0.0f, 0.0f, 1e-40f};
  d.context.pressure = odd[(sample + voice) % 8];
  d.context.pitch_bend = odd[(sample * 3 + voice) % 8];
  if (voice % 4 == 1) d.context.frequency = 2e6f + static_cast<float>(sample);
  if (voice % 4 == 2) d.context.timbre = -inf;
  if (voice == 5) d.context.mod_wheel = nan;
}

// A constant past the signal limit, NaN, infinite or a signed zero in
// some voices, moved part way in one.
void drive_constant_edges(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e6f,
                       -2e7f, -0.0f, 0.25f};
  if (sample == 0) {
    d.controls[0] = odd[voice % 6];
    d.changed = true;
  }
  if (voice == 5 && sample == 100) {
    d.controls[0] = -0.75f;
    d.changed = true;
  }
}

// Filter operands the kept lanes check in bits: a cutoff control that moves
// on every sample (as a modulated cutoff does), one that moves to the same
// bits, a NaN and an infinite cutoff offset, a resonance input past its
// range, a note that moves on some samples, a negative zero offset.
void drive_filter_kept_edges(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_filter(voice, sample, d);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  if (voice == 5) {
    d.controls[0] = 900.0f + 3.0f * static_cast<float>(sample % 37);
    d.changed = true;
  }
  if (voice == 6) d.changed = true;
  if (voice == 7) d.inputs[1] = sample % 3 == 0 ? nan : (sample % 3 == 1 ? inf : -inf);
  if (voice == 8) d.inputs[2] = sample % 2 == 0 ? 4.0f : -3.0f;
  if (voice == 9) d.context.note = note_of(voice) + static_cast<float>(sample % 4 == 0);
  if (voice == 10) d.inputs[1] = -0.0f;
  if (voice == 11 && sample % 50 == 10) {
    d.controls[1] = 0.05f * static_cast<float>(sample % 17);  // resonance
    d.changed = true;
  }
}

void drive_filter_bank(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  std::fill(d.inputs.begin(), d.inputs.end(), 0.0f);
  d.inputs[0] = audio(voice, sample);
  d.context.note = note_of(voice);
  d.controls[7] = 0.5f;  // key tracking, so each voice's bank is tuned apart
  const auto s = static_cast<float>(sample);
  // Tuning swept by an input (a redesign every sample), the Q moving, band
  // levels pushed past their limits and to NaN and infinity, the wet mix
  // swept past 0 and 1, the gain changed once, input out of range.
  if (voice == 1) d.inputs[1] = 0.05f * static_cast<float>(sample % 90);
  if (voice == 2) d.inputs[2] = 0.02f * static_cast<float>(sample % 60);
  if (voice == 3) {
    for (std::size_t i = 0; i < 14; ++i) d.inputs[4 + i] = 0.07f * (s - 120.0f) + 0.3f * static_cast<float>(i);
  }
  if (voice == 4) {
    d.inputs[5] = std::numeric_limits<float>::quiet_NaN();
    d.inputs[6] = std::numeric_limits<float>::infinity();
    d.inputs[7] = -std::numeric_limits<float>::infinity();
  }
  if (voice == 5 && sample == 80) {
    d.controls[5] = -7.5f;  // output gain in dB
    d.changed = true;
  }
  if (voice == 6) d.inputs[3] = 0.02f * (s - 120.0f);
  if (voice == 7) d.inputs[0] = sample % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : 3e7f;
  if (voice == 8 && sample == 150) {
    d.controls[3] = 900.0f;   // lowpass cutoff
    d.controls[25] = 640.0f;  // a band centre
    d.changed = true;
  }
}

// Sync oscillators in different states: different notes and following
// ratios, every sync mode (reverse runs the following phase backward),
// phase modulation moving in some, a reset edge, a note that falls silent,
// one that turns non-finite, following linear FM through zero and control
// edits; the following phase wraps, so a breakpoint falls inside the
// sample in some lanes only.
void drive_sync(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  const std::size_t v = voice % 12;
  d.inputs[0] = 110.0f * (1.0f + 0.37f * static_cast<float>(voice));
  if (sample == 0) {
    d.controls[7] = 1.5f + 0.25f * static_cast<float>(v);                  // following ratio
    d.controls[11] = static_cast<float>(voice % 4);                        // free, hard, reverse, soft
    d.controls[13] = voice % 8 == 3 ? 0.5f : 1.0f;                         // soft pull strength
    d.controls[14] = 0.5f;                                                 // read phase modulation index
    d.changed = true;
  }
  d.inputs[10] = v == 3 ? 0.2f * audio(voice, sample) : (v == 6 ? 0.002f * static_cast<float>(sample % 90) : 0.0f);
  d.inputs[11] = v == 4 && (sample == 50 || sample == 51 || sample == 150) ? 1.0f : 0.0f;
  if (v == 5 && sample >= 100) d.inputs[0] = 0.0f;
  if (v == 7 && sample >= 60) d.inputs[0] = std::numeric_limits<float>::infinity();
  d.inputs[5] = v == 8 ? -500.0f - 4.0f * static_cast<float>(sample) : 0.0f;
  d.inputs[3] = v == 2 ? 0.3f * audio(voice, sample) : 0.0f;
  d.inputs[4] = v == 10 ? 0.05f * static_cast<float>(sample % 40) : 0.0f;
  if (v == 9 && sample == 90) {
    d.controls[2] = 33.0f;   // fine
    d.controls[8] = -5.0f;   // following transpose
    d.controls[3] = 0.75f;   // level
    d.changed = true;
  }
  if (v == 11) d.inputs[1] = 0.05f * static_cast<float>(sample % 30);  // leading transpose sweeps
}

void drive_fm_operator(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_oscillator(voice, sample, d);
  // Phase modulation in most voices, a deep index in one, an index change
  // in another; a signal beyond the sine's fast range and a NaN one.
  d.inputs[3] = voice % 3 == 0 ? 0.9f * audio(voice, sample) : d.inputs[3];
  if (voice == 8) d.controls[4] = 40.0f;
  if (voice == 9 && sample == 70) {
    d.controls[4] = 3.5f;  // index
    d.changed = true;
  }
  if (voice == 10) d.inputs[3] = sample % 3 == 0 ? 1e6f : -2.5e5f;
  if (voice == 11 && sample % 5 == 0) d.inputs[3] = std::numeric_limits<float>::quiet_NaN();
  if (voice == 12) d.inputs[0] = -frequency_of(voice);
}

// The ratio glides in some voices (the held pitch law reads it each
// sample), the coarse tune steps in one (the law's cache remade), the
// level moves in another while its neighbours hold.
void drive_fm_operator_moving_ratio(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_fm_operator(voice, sample, d);
  if (voice % 4 == 1) {
    d.controls[0] = 1.0f + 0.01f * static_cast<float>(sample);  // ratio
    d.changed = true;
  }
  if (voice == 6 && sample % 30 == 0) {
    d.controls[1] = static_cast<float>(sample / 30) - 3.0f;  // coarse
    d.changed = true;
  }
  if (voice == 13) {
    d.controls[3] = 0.002f * static_cast<float>(sample) - 0.2f;  // level
    d.changed = true;
  }
}

void reconstructed_fm_operator(NodeFixture& f) {
  f.compiled.phase_source_law = 1;
  const std::vector<float> controls = f.controls();
  f.node = construct_node_state(f.compiled, controls, {}, 1, 48000.0f, NodeStepKind::FmOperator);
}

// A phase past the cheap wraps' reach (as a restored state may hold): its
// first step takes the full wrap, and the kept lanes must not keep theirs.
void fm_operator_past_its_wraps(NodeFixture& f) { std::get<FmOperatorState>(f.node.state).phase = 2.75; }

void drive_wavetable(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_oscillator(voice, sample, d);
  // High notes read two levels blended; the position sweeps across frames
  // in one voice, rests between two in another, is NaN in a third; one
  // voice has phase modulation, one a negative level (signed zeros), one
  // a frequency moving through the level limits.
  if (voice % 4 == 1) d.inputs[0] = 3000.0f + 40.0f * static_cast<float>(voice);
  d.inputs[4] = voice == 5 ? 0.005f * static_cast<float>(sample) - 0.1f : 0.0f;
  if (voice == 6) d.inputs[4] = 0.37f;
  if (voice == 8) d.inputs[4] = std::numeric_limits<float>::quiet_NaN();
  if (voice == 9) d.inputs[3] = 0.8f * audio(voice, sample);
  if (voice == 10) d.controls[3] = -0.5f;
  if (voice == 11) d.inputs[0] = 100.0f * static_cast<float>(sample);
  if (voice == 12 && sample == 100) {
    d.controls[4] = 0.9f;  // position
    d.changed = true;
  }
}

// The lanes' limits: levels past the signal limit, NaN and negative zero,
// frequencies at zero, negative and past the rate's limit, and high notes
// whose phase reaches the table ends on many samples.
void drive_wavetable_edges(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_oscillator_edges(voice, sample, d);
  d.inputs[3] = voice == 9 ? 0.8f * audio(voice, sample) : 0.0f;
  d.inputs[4] = voice == 5 ? 0.005f * static_cast<float>(sample) - 0.1f : 0.0f;
}

// Voices held inside their frames while one alone crosses a frame
// boundary (a third, of four frames) back and forth on every sample, one
// rests exactly on it, one's read phase is pushed past the cheap wraps by
// a deep phase modulation, and one's frame position control moves.
void drive_wavetable_crossing(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  drive_wavetable(voice, sample, d);
  if (sample == 0) {
    d.controls[4] = 0.0f;  // position: the inputs place each voice
    d.controls[7] = voice == 3 ? 25.0f : 1.0f;  // phase modulation index
    d.changed = true;
  }
  if (voice != 5 && voice != 6 && voice != 8) d.inputs[4] = 0.1f * static_cast<float>(voice % 4);
  if (voice == 2) d.inputs[4] = sample % 2 == 0 ? std::nextafter(1.0f / 3.0f, 0.0f) : 1.0f / 3.0f;
  if (voice == 4) d.inputs[4] = 2.0f / 3.0f;
  if (voice == 3) d.inputs[3] = 3.0f * audio(voice, sample);
  if (voice == 7 && sample % 40 == 0) {
    d.controls[4] = 0.0035f * static_cast<float>(sample);
    d.changed = true;
  }
}

// Every voice holds its note at a resting frame position without phase
// modulation, one in four high enough to read two levels: on most samples
// every lane holds and reads away from its tables' ends, on the rest some
// lane passes an end. Now and then the first voice's frequency and the
// last's transpose step (the keys of a group's last lanes, past its
// fours, are checked one by one).
void drive_wavetable_held(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  d.inputs[0] = voice % 4 == 1 ? 3000.0f + 40.0f * static_cast<float>(voice) : frequency_of(voice);
  if (voice == 0) d.inputs[0] += static_cast<float>(sample / 7);
  d.inputs[1] = voice == 15 ? 0.25f * static_cast<float>(sample / 5 % 3) : 0.0f;
  d.inputs[2] = 0.0f;
  d.inputs[3] = 0.0f;
  d.inputs[4] = 0.02f * static_cast<float>(voice % 8);
}

const std::shared_ptr<const WavetableBank>& four_frame_bank() {
  static const std::shared_ptr<const WavetableBank> bank = [] {
    WavetableSpec table;
    table.id = 1;
    for (int f = 0; f < 4; ++f) {
      std::vector<float> frame(256);
      for (std::size_t i = 0; i < frame.size(); ++i) {
        const double x = 6.283185307179586 * static_cast<double>(i) / 256.0;
        frame[i] = static_cast<float>(std::sin(x) + 0.3 * std::sin(static_cast<double>(3 + 5 * f) * x));
      }
      table.frames.push_back(std::move(frame));
    }
    return std::make_shared<const WavetableBank>(build_wavetable_bank(table));
  }();
  return bank;
}

void wavetable_with_bank(NodeFixture& f) {
  const std::vector<float> controls = f.controls();
  f.node = construct_node_state(f.compiled, controls, {}, 1, 48000.0f, NodeStepKind::Wavetable, nullptr, nullptr,
                                four_frame_bank());
}

std::shared_ptr<const PreparedSample> grain_source(std::size_t frames, SampleEdge edge) {
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) + 0.2 * std::sin(0.31 * static_cast<double>(i)));
    right[i] = static_cast<float>(0.5 * std::cos(0.02 * static_cast<double>(i)));
  }
  auto source = prepare_sample_channels(std::move(left), std::move(right), 48000).value();
  return validate_sample_source(std::move(source), edge, SampleReduction::OrderedF64).value();
}

// Most voices read one long sample; every fifth a short periodic one, so
// the clouds of a group read through batches of more than one sample.
// The fixture cannot build a granular node without its sample, so it is
// built as another kind and rebuilt here; build_voices prepares the voices
// in order, twice per case.
void granular_with_samples(NodeFixture& f) {
  static const std::shared_ptr<const PreparedSample> shared = grain_source(48000, SampleEdge::Clamp);
  static const std::shared_ptr<const PreparedSample> brief = grain_source(300, SampleEdge::Periodic);
  static std::size_t built = 0;
  const std::size_t voice = built++ % kVoices;
  f.compiled.kind = NodeKind::granular(1, 24);
  std::vector<float> controls;
  for (const ParameterDescriptor& d : list_node_parameters(f.compiled.kind)) controls.push_back(d.default_value);
  f.compiled.controls.values = controls;
  const SampledNodeResources resources{{voice % 5 == 4 ? brief : shared, 220.0}, {}};
  f.node = construct_node_state(f.compiled, controls, {}, static_cast<std::uint32_t>(3 + voice), 48000.0f,
                                NodeStepKind::Granular, nullptr, &resources);
  f.inputs.assign(f.node.input_count, 0.0f);
  f.outputs.assign(f.node.output_count, 0.0f);
}

// Dense clouds of short grains at different rates (some above twice the
// source rate, so levels blend; one reversed, one pitch-spread), every
// window shape and boundary, a gate that closes, one that opens late,
// launch edges, a freeze, a density change and a speed out of range.
void drive_granular(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  if (sample == 0) {
    d.controls[3] = 0.8f;                                               // level
    d.controls[8] = 1500.0f + 400.0f * static_cast<float>(voice % 6);   // density
    d.controls[9] = 1.5f + 0.25f * static_cast<float>(voice % 4);       // grain size, ms
    d.controls[10] = 0.1f;                                              // position spread
    d.controls[11] = voice % 3 == 0 ? 300.0f : 20.0f;                   // pitch spread, cents
    d.controls[13] = 0.6f;                                              // pan spread
    d.controls[14] = 3.0f;                                              // gain spread, dB
    d.controls[15] = 0.3f;                                              // size spread
    d.controls[16] = 0.25f;                                             // timing spread
    d.controls[17] = voice == 6 ? 0.5f : 0.0f;                          // reverse chance
    d.controls[18] = static_cast<float>(voice % 4);                     // window shape
    d.controls[24] = static_cast<float>(voice % 3);                     // boundary
    d.controls[21] = 0.5f;                                              // scan rate
    d.changed = true;
  }
  d.inputs[0] = 220.0f * (0.45f + 0.3f * static_cast<float>(voice % 7));
  d.inputs[11] = 1.0f;
  bool gate = true;
  if (voice == 1) gate = sample < 120;
  if (voice == 2) gate = sample >= 60;
  d.inputs[7] = gate ? 1.0f : 0.0f;
  d.inputs[8] = voice == 3 && sample % 37 == 0 ? 1.0f : 0.0f;
  if (voice == 7) d.inputs[10] = sample >= 100 ? 1.0f : 0.0f;  // freeze
  if (voice == 8) d.inputs[5] = 10.0f * static_cast<float>(sample % 50);
  if (voice == 9 && sample >= 150) d.inputs[3] = 1e9f;
  if (voice == 10 && sample == 90) {
    d.controls[25] = 99.0f;  // seed
    d.changed = true;
  }
}

// Every voice at its own rate from the start (the fastest past the limit)
// but three that share one, one rate NaN, one negative, one infinite, one
// moving part way (a new increment), one level past the signal limit, one
// level NaN, one at a negative offset with no depth.
void drive_lfo(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  if (sample == 0) {
    d.controls[0] = 0.3f + 2.7f * static_cast<float>(voice);  // rate
    d.controls[1] = 0.2f + 0.04f * static_cast<float>(voice);  // depth
    d.controls[2] = voice % 2 == 0 ? 0.1f : -0.25f;           // offset
    if (voice == 1) d.controls[0] = nan;
    if (voice == 2) d.controls[0] = -3.0f;
    if (voice == 3) d.controls[0] = std::numeric_limits<float>::infinity();
    if (voice == 5) d.controls[1] = 3e6f;
    if (voice == 6) d.controls[1] = nan;
    if (voice == 7) {
      d.controls[1] = 0.0f;
      d.controls[2] = -0.0f;
    }
    d.changed = true;
  }
  if (voice == 4 && sample == 100) {
    d.controls[0] = 17.5f;
    d.changed = true;
  }
  // Voices 10 to 12 take voice 9's rate, so their phases keep its bits (as
  // voices struck together do) under depths and offsets of their own; voice
  // 11 leaves that rate part way, voice 12 still beside it.
  if (sample == 0 && voice >= 10 && voice <= 12) d.controls[0] = 0.3f + 2.7f * 9.0f;
  if (voice == 11 && sample == 60) {
    d.controls[0] = 5.0f;
    d.changed = true;
  }
}

// Unison voices at their own notes; some move one oscillator's controls
// (marked changed), one its outer detune, one its frequency and offsets by
// inputs; the rest hold, so their remembered controls are not compared.
void drive_unison(std::size_t voice, std::size_t sample, VoiceDrive& d) {
  d.inputs[0] = frequency_of(voice) / 9.0f;
  if (voice == 2) d.inputs[4] = 0.5f * static_cast<float>(sample % 30);  // detune offset
  if (voice == 3) d.inputs[3] = 0.3f * audio(voice, sample);            // pulse width
  if (voice == 5 && sample == 90) {
    d.controls[11 + 6 * 1 + 1] = 37.0f;  // second oscillator's fine tune
    d.changed = true;
  }
  if (voice == 6 && sample >= 120) {
    d.controls[11 + 6 * 0 + 3] = -0.8f + 0.005f * static_cast<float>(sample);  // first oscillator's pan
    d.changed = true;
  }
  if (voice == 7 && sample % 50 == 10) {
    d.controls[7] = 5.0f + static_cast<float>(sample);  // outer detune
    d.changed = true;
  }
  if (voice == 8 && sample >= 200) d.inputs[0] = 3e5f;  // past the limit
  if (voice == 9 && sample == 30) {
    d.controls[11 + 6 * 2 + 2] = std::numeric_limits<float>::quiet_NaN();  // third oscillator's level
    d.controls[3] = 40.0f;                                                    // gain past its range
    d.changed = true;
  }
}

// At the lowest rate an LFO takes, so the fast voices wrap their phase
// within the test.
void lfo_at_low_rate(NodeFixture& f) {
  const std::vector<float> controls = f.controls();
  f.node = construct_node_state(f.compiled, controls, {}, 1, 8000.0f, NodeStepKind::Lfo);
}

NodeLaws accurate_lfo() {
  NodeLaws laws;
  laws.accurate_lfo = true;
  return laws;
}

// Every third voice built with the other envelope law, so the group's
// form (its first voice's) is not every voice's. build_voices prepares the
// voices in order, twice per case.
void mixed_envelope_forms(NodeFixture& f) {
  static std::size_t built = 0;
  const std::size_t voice = built++ % kVoices;
  if (voice % 3 != 1) return;
  f.compiled.laws.accurate_envelope = !f.compiled.laws.accurate_envelope;
  const std::vector<float> controls = f.controls();
  f.node = construct_node_state(f.compiled, controls, {}, 1, 48000.0f, NodeStepKind::AdsrEnvelope);
}

NodeLaws accurate_envelope() {
  NodeLaws laws;
  laws.accurate_envelope = true;
  return laws;
}

const std::vector<KernelCase> kKernelCases = {
    {"saw", NodeKind::oscillator(Waveform::Saw), {}, drive_oscillator},
    {"pulse", NodeKind::oscillator(Waveform::Pulse), {}, drive_oscillator},
    {"sine", NodeKind::oscillator(Waveform::Sine), {}, drive_oscillator},
    {"triangle", NodeKind::oscillator(Waveform::Triangle), {}, drive_oscillator},
    {"saw_with_spare_slot", NodeKind::oscillator(Waveform::Saw), {}, drive_oscillator, 1},
    {"saw_edges", NodeKind::oscillator(Waveform::Saw), {}, drive_oscillator_edges},
    {"pulse_edges", NodeKind::oscillator(Waveform::Pulse), {}, drive_oscillator_edges},
    {"triangle_edges", NodeKind::oscillator(Waveform::Triangle), {}, drive_oscillator_edges},
    {"triangle_with_spare_slot", NodeKind::oscillator(Waveform::Triangle), {}, drive_oscillator, 1},
    {"lowpass", NodeKind::filter(FilterMode::Lowpass), {}, drive_filter},
    {"bandpass", NodeKind::filter(FilterMode::Bandpass), {}, drive_filter},
    {"highpass", NodeKind::filter(FilterMode::Highpass), {}, drive_filter},
    {"state_variable", NodeKind::unit(NodeKindCode::StateVariableFilter), {}, drive_state_variable},
    {"state_variable_edges", NodeKind::unit(NodeKindCode::StateVariableFilter), {}, drive_state_variable_edges},
    {"state_variable_with_spare_slots", NodeKind::unit(NodeKindCode::StateVariableFilter), {}, drive_state_variable,
     2},
    {"legacy_envelope", NodeKind::unit(NodeKindCode::Envelope), {}, drive_envelope},
    {"accurate_envelope", NodeKind::unit(NodeKindCode::Envelope), accurate_envelope(), drive_envelope},
    {"accurate_short_envelope", NodeKind::unit(NodeKindCode::Envelope), accurate_envelope(), drive_short_envelope},
    {"legacy_short_envelope", NodeKind::unit(NodeKindCode::Envelope), {}, drive_short_envelope},
    {"accurate_envelope_with_spare_slot", NodeKind::unit(NodeKindCode::Envelope), accurate_envelope(),
     drive_short_envelope, 1},
    {"mixer", NodeKind::unit(NodeKindCode::Mixer), {}, drive_utility},
    {"vca", NodeKind::unit(NodeKindCode::Vca), {}, drive_utility},
    {"math_clamp", NodeKind::math(MathOperation::Clamp), {}, drive_utility},
    {"constant", NodeKind::unit(NodeKindCode::Constant), {}, drive_utility},
    {"output", NodeKind::unit(NodeKindCode::Output), {}, drive_utility},
    {"mixer_edges", NodeKind::unit(NodeKindCode::Mixer), {}, drive_utility_edges},
    {"vca_edges", NodeKind::unit(NodeKindCode::Vca), {}, drive_utility_edges},
    {"output_edges", NodeKind::unit(NodeKindCode::Output), {}, drive_utility_edges},
    {"mixer_with_spare_slot", NodeKind::unit(NodeKindCode::Mixer), {}, drive_utility_edges, 1},
    {"output_with_spare_slot", NodeKind::unit(NodeKindCode::Output), {}, drive_utility_edges, 1},
    {"lowpass_with_spare_slot", NodeKind::filter(FilterMode::Lowpass), {}, drive_filter, 1},
    {"performance", NodeKind::unit(NodeKindCode::Performance), {}, drive_utility},
    {"performance_edges_with_spare_slots", NodeKind::unit(NodeKindCode::Performance), {}, drive_performance_edges, 2},
    {"constant_edges_with_spare_slot", NodeKind::unit(NodeKindCode::Constant), {}, drive_constant_edges, 1},
    {"math_multiply_edges_with_spare_slot", NodeKind::math(MathOperation::Multiply), {}, drive_utility_edges, 1},
    {"legacy_envelope_among_accurate", NodeKind::unit(NodeKindCode::Envelope), {}, drive_short_envelope, 0,
     mixed_envelope_forms},
    {"accurate_envelope_among_legacy", NodeKind::unit(NodeKindCode::Envelope), accurate_envelope(),
     drive_short_envelope, 0, mixed_envelope_forms},
    {"fm_operator", NodeKind::unit(NodeKindCode::FmOperator), {}, drive_fm_operator},
    {"fm_operator_with_spare_slot", NodeKind::unit(NodeKindCode::FmOperator), {}, drive_fm_operator, 1},
    {"fm_operator_reconstructed", NodeKind::unit(NodeKindCode::FmOperator), {}, drive_fm_operator, 0,
     reconstructed_fm_operator},
    {"fm_operator_moving_ratio", NodeKind::unit(NodeKindCode::FmOperator), {}, drive_fm_operator_moving_ratio},
    {"wavetable", NodeKind::wavetable(1), {}, drive_wavetable, 0, wavetable_with_bank},
    {"wavetable_with_spare_slot", NodeKind::wavetable(1), {}, drive_wavetable, 1, wavetable_with_bank},
    {"wavetable_without_bank", NodeKind::wavetable(1), {}, drive_wavetable},
    {"wavetable_crossing_frames", NodeKind::wavetable(1), {}, drive_wavetable_crossing, 0, wavetable_with_bank},
    {"wavetable_edges", NodeKind::wavetable(1), {}, drive_wavetable_edges, 0, wavetable_with_bank},
    {"wavetable_held_notes", NodeKind::wavetable(1), {}, drive_wavetable_held, 0, wavetable_with_bank},
    {"filter_bank", NodeKind::unit(NodeKindCode::FilterBank), {}, drive_filter_bank},
    {"filter_bank_with_spare_slots", NodeKind::unit(NodeKindCode::FilterBank), {}, drive_filter_bank, 2},
    {"sync_saw", NodeKind::sync_oscillator(Waveform::Saw), {}, drive_sync},
    {"sync_saw_with_spare_slot", NodeKind::sync_oscillator(Waveform::Saw), {}, drive_sync, 2},
    {"sync_pulse", NodeKind::sync_oscillator(Waveform::Pulse), {}, drive_sync},
    {"sync_sine", NodeKind::sync_oscillator(Waveform::Sine), {}, drive_sync},
    {"granular", NodeKind::unit(NodeKindCode::Noise), {}, drive_granular, 0, granular_with_samples},
    {"granular_with_spare_slot", NodeKind::unit(NodeKindCode::Noise), {}, drive_granular, 2, granular_with_samples},
    {"lfo_sine", NodeKind::lfo(LfoShape::Sine), {}, drive_lfo, 0, lfo_at_low_rate},
    {"lfo_triangle", NodeKind::lfo(LfoShape::Triangle), {}, drive_lfo, 0, lfo_at_low_rate},
    {"lfo_sine_with_spare_slot", NodeKind::lfo(LfoShape::Sine), {}, drive_lfo, 1, lfo_at_low_rate},
    {"accurate_lfo_sine", NodeKind::lfo(LfoShape::Sine), accurate_lfo(), drive_lfo, 0, lfo_at_low_rate},
    {"accurate_lfo_triangle", NodeKind::lfo(LfoShape::Triangle), accurate_lfo(), drive_lfo, 0, lfo_at_low_rate},
    {"unison_saw", NodeKind::unison(Waveform::Saw, 8), {}, drive_unison},
    {"unison_pulse_with_spare_slots", NodeKind::unison(Waveform::Pulse, 5), {}, drive_unison, 3},
    {"unison_triangle", NodeKind::unison(Waveform::Triangle, 3), {}, drive_unison},
    {"unison_sixteen_saws", NodeKind::unison(Waveform::Saw, 16), {}, drive_unison},
};

constexpr std::size_t kSamples = 240;

struct Voice {
  NodeFixture node;
  std::vector<float> outputs;
};

std::vector<Voice> build_voices(const KernelCase& c, std::uint32_t output_slots) {
  std::vector<Voice> voices;
  voices.reserve(kVoices);
  for (std::size_t v = 0; v < kVoices; ++v) {
    voices.push_back({NodeFixture(c.kind, c.laws), std::vector<float>(output_slots, 0.0f)});
    if (c.prepare != nullptr) c.prepare(voices.back().node);
  }
  return voices;
}

void expect_voices_keep_their_bits(const KernelCase& c) {
  std::vector<Voice> alone = build_voices(c, 0);
  const auto output_slots = static_cast<std::uint32_t>(alone[0].node.node.output_count + c.spare_outputs);
  const auto input_span = static_cast<std::uint32_t>(alone[0].node.node.input_count);
  for (Voice& v : alone) v.outputs.assign(output_slots, 0.0f);
  std::vector<Voice> together = build_voices(c, output_slots);
  std::vector<LockstepVoiceStep> steps(kVoices);
  for (std::size_t n = 0; n < kSamples; ++n) {
    for (std::size_t v = 0; v < kVoices; ++v) {
      VoiceDrive a{alone[v].node.inputs, alone[v].node.controls(), alone[v].node.signals};
      c.drive(v, n, a);
      VoiceDrive t{together[v].node.inputs, together[v].node.controls(), together[v].node.signals};
      c.drive(v, n, t);
      // Stale values where the step must write.
      std::fill(alone[v].outputs.begin(), alone[v].outputs.end(), 7.0f);
      std::fill(together[v].outputs.begin(), together[v].outputs.end(), 7.0f);
      render_node_binary32(alone[v].node.node, alone[v].node.inputs, a.changed, alone[v].node.signals, 48000.0f,
                           false, alone[v].outputs);
      steps[v] = {&together[v].node.node, together[v].node.inputs.data(), together[v].outputs.data(),
                  &together[v].node.signals, t.changed};
    }
    ASSERT_TRUE(step_nodes_across_voices_binary32(alone[0].node.node.step, steps, input_span, output_slots, 48000.0f,
                                                  false));
    for (std::size_t v = 0; v < kVoices; ++v) {
      for (std::size_t k = 0; k < output_slots; ++k) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(together[v].outputs[k]),
                  std::bit_cast<std::uint32_t>(alone[v].outputs[k]))
            << "voice " << v << " output " << k << " sample " << n << ": " << together[v].outputs[k] << " vs "
            << alone[v].outputs[k];
      }
    }
  }
}

class AcrossVoices : public ::testing::TestWithParam<KernelCase> {};

TEST_P(AcrossVoices, EveryVoiceKeepsTheBitsOfItsOwnStep) { expect_voices_keep_their_bits(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Kinds, AcrossVoices, ::testing::ValuesIn(kKernelCases),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// Laws and kinds a kernel does not hold are left to the single step, with
// nothing touched.
struct DeclinedCase {
  const char* name;
  NodeKind kind;
  NodeLaws laws;
  Kernel kernel;
};

void PrintTo(const DeclinedCase& c, std::ostream* os) { *os << c.name; }

NodeLaws wide_oscillator() {
  NodeLaws laws;
  laws.oscillator_law = 1;
  return laws;
}

const std::vector<DeclinedCase> kDeclinedCases = {
    {"wide_saw", NodeKind::oscillator(Waveform::Saw), wide_oscillator(), step_oscillators_across_voices},
    {"noise_as_filter", NodeKind::unit(NodeKindCode::Noise), {}, step_filters_across_voices},
    {"noise_as_utility", NodeKind::unit(NodeKindCode::Noise), {}, step_utilities_across_voices},
    {"noise_as_envelope", NodeKind::unit(NodeKindCode::Noise), {}, step_envelopes_across_voices},
    {"noise_as_state_variable", NodeKind::unit(NodeKindCode::Noise), {}, step_state_variable_filters_across_voices},
    {"noise_as_filter_bank", NodeKind::unit(NodeKindCode::Noise), {}, step_filter_banks_across_voices},
    {"noise_as_lfo", NodeKind::unit(NodeKindCode::Noise), {}, step_lfos_across_voices},
};

class DeclinedAcrossVoices : public ::testing::TestWithParam<DeclinedCase> {};

TEST_P(DeclinedAcrossVoices, ReturnsFalseAndTouchesNothing) {
  const DeclinedCase& c = GetParam();
  NodeFixture reference(c.kind, c.laws);
  NodeFixture declined(c.kind, c.laws);
  std::vector<float> outputs(declined.node.output_count, 7.0f);
  for (float& x : declined.inputs) x = 0.25f;
  for (float& x : reference.inputs) x = 0.25f;
  const std::vector<LockstepVoiceStep> steps = {
      {&declined.node, declined.inputs.data(), outputs.data(), &declined.signals, true}};
  EXPECT_FALSE(c.kernel(steps, static_cast<std::uint32_t>(declined.node.input_count),
                        static_cast<std::uint32_t>(outputs.size())));
  for (float x : outputs) EXPECT_EQ(std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(7.0f));
  // Both then step alike: the declined call left the state as it was.
  for (int n = 0; n < 64; ++n) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(declined.render()), std::bit_cast<std::uint32_t>(reference.render()))
        << "sample " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeclinedAcrossVoices, ::testing::ValuesIn(kDeclinedCases),
                         [](const ::testing::TestParamInfo<DeclinedCase>& info) {
                           return std::string(info.param.name);
                         });

// The oscillator step keeps a group's phases in lanes across samples while
// a kept-lane scope lives, the envelope step its stages and the filter step
// its integrator states (with the coefficients and keys they read), and the
// mixer, vca and output steps their controls; each scope's end writes the states
// back and forgets the controls. Blocks
// of samples, each in its own scope, against the same voices stepped one by
// one: voices at different notes, one joining only in the second block, one
// leaving the group part way through the first, a single-voice group,
// controls moving in some; between blocks a reset (the silencing a note
// event does), a checkpoint copy and a control written without the moved
// flag (as a macro's base write is); several nodes per voice (more than
// the store holds in one case). Outputs must keep their bits on every
// sample, and each node's state at every block's end. The sync oscillators
// keep their phases and laws' keys (a reset edge in one lane, wraps and
// sync events leaving the lanes in some), the wavetables their reader
// phases (one voice alone crossing frames on every sample).
struct KeptLanesCase {
  const char* name;
  NodeKind kind;
  Drive drive;
  std::size_t nodes_per_voice;
  std::uint32_t spare_outputs = 0;
  // Rebuilds a node the catalogue's defaults do not make; none when null.
  void (*prepare)(NodeFixture& node) = nullptr;
  NodeLaws laws = {};
};

void PrintTo(const KeptLanesCase& c, std::ostream* os) { *os << c.name; }

const std::vector<KeptLanesCase> kKeptLanesCases = {
    {"saw", NodeKind::oscillator(Waveform::Saw), drive_oscillator, 1},
    {"pulse", NodeKind::oscillator(Waveform::Pulse), drive_oscillator, 1},
    {"triangle", NodeKind::oscillator(Waveform::Triangle), drive_oscillator, 1},
    {"sine", NodeKind::oscillator(Waveform::Sine), drive_oscillator, 1},
    {"saw_edges_with_spare_slot", NodeKind::oscillator(Waveform::Saw), drive_oscillator_edges, 1, 1},
    {"pulse_edges", NodeKind::oscillator(Waveform::Pulse), drive_oscillator_edges, 1},
    {"triangle_edges", NodeKind::oscillator(Waveform::Triangle), drive_oscillator_edges, 1},
    {"two_saws", NodeKind::oscillator(Waveform::Saw), drive_oscillator, 2},
    {"five_triangles", NodeKind::oscillator(Waveform::Triangle), drive_oscillator_edges, 5},
    {"mixer", NodeKind::unit(NodeKindCode::Mixer), drive_utility, 1},
    {"mixer_edges_with_spare_slot", NodeKind::unit(NodeKindCode::Mixer), drive_utility_edges, 1, 1},
    {"output", NodeKind::unit(NodeKindCode::Output), drive_utility, 1},
    {"output_edges_with_spare_slot", NodeKind::unit(NodeKindCode::Output), drive_utility_edges, 1, 1},
    {"three_outputs", NodeKind::unit(NodeKindCode::Output), drive_utility_edges, 3},
    {"seven_mixers", NodeKind::unit(NodeKindCode::Mixer), drive_utility, 7},
    {"vca", NodeKind::unit(NodeKindCode::Vca), drive_utility, 1},
    {"vca_edges_with_spare_slot", NodeKind::unit(NodeKindCode::Vca), drive_utility_edges, 1, 1},
    {"vca_responses", NodeKind::unit(NodeKindCode::Vca), drive_vca_responses, 1},
    {"seven_vcas", NodeKind::unit(NodeKindCode::Vca), drive_vca_responses, 7},
    {"lfo_sine", NodeKind::lfo(LfoShape::Sine), drive_lfo, 1, 0, lfo_at_low_rate},
    {"lfo_triangle_with_spare_slot", NodeKind::lfo(LfoShape::Triangle), drive_lfo, 1, 1, lfo_at_low_rate},
    {"two_lfos", NodeKind::lfo(LfoShape::Sine), drive_lfo, 2, 0, lfo_at_low_rate},
    {"six_lfos", NodeKind::lfo(LfoShape::Triangle), drive_lfo, 6, 0, lfo_at_low_rate},
    {"ladder", NodeKind::ladder_filter(LadderMode::Lowpass), drive_ladder, 1},
    {"highpass_ladder_with_spare_slot", NodeKind::ladder_filter(LadderMode::Highpass), drive_ladder, 1, 1},
    {"two_ladders", NodeKind::ladder_filter(LadderMode::Lowpass), drive_ladder, 2},
    {"five_ladders", NodeKind::ladder_filter(LadderMode::Lowpass), drive_ladder, 5},
    {"highpass_ladders_sharing_a_slope", NodeKind::ladder_filter(LadderMode::Highpass), drive_ladder_shared_slope, 1},
    {"ladders_past_the_output_limit", NodeKind::ladder_filter(LadderMode::Lowpass), drive_ladder_past_the_limit, 2},
    {"envelope", NodeKind::unit(NodeKindCode::Envelope), drive_envelope, 1},
    {"short_envelope", NodeKind::unit(NodeKindCode::Envelope), drive_short_envelope, 1},
    {"short_envelope_with_spare_slot", NodeKind::unit(NodeKindCode::Envelope), drive_short_envelope, 1, 1},
    {"five_short_envelopes", NodeKind::unit(NodeKindCode::Envelope), drive_short_envelope, 5},
    {"accurate_short_envelope", NodeKind::unit(NodeKindCode::Envelope), drive_short_envelope, 1, 0,
     nullptr, accurate_envelope()},
    {"held_envelopes", NodeKind::unit(NodeKindCode::Envelope), drive_held_envelope, 1, 0, envelope_at_lowest_rate},
    {"two_held_envelopes_with_spare_slot", NodeKind::unit(NodeKindCode::Envelope), drive_held_envelope, 2, 1,
     envelope_at_lowest_rate},
    {"lowpass", NodeKind::filter(FilterMode::Lowpass), drive_filter, 1},
    {"bandpass", NodeKind::filter(FilterMode::Bandpass), drive_filter, 1},
    {"highpass_with_spare_slot", NodeKind::filter(FilterMode::Highpass), drive_filter, 1, 1},
    {"lowpass_edges", NodeKind::filter(FilterMode::Lowpass), drive_filter_kept_edges, 1},
    {"highpass_edges", NodeKind::filter(FilterMode::Highpass), drive_filter_kept_edges, 1},
    {"five_lowpasses", NodeKind::filter(FilterMode::Lowpass), drive_filter_kept_edges, 5},
    {"state_variable", NodeKind::unit(NodeKindCode::StateVariableFilter), drive_state_variable, 1},
    {"state_variable_edges", NodeKind::unit(NodeKindCode::StateVariableFilter), drive_state_variable_edges, 1},
    {"state_variable_kept_edges", NodeKind::unit(NodeKindCode::StateVariableFilter), drive_state_variable_kept_edges,
     1},
    {"state_variable_with_spare_slots", NodeKind::unit(NodeKindCode::StateVariableFilter),
     drive_state_variable_kept_edges, 1, 2},
    {"five_state_variables", NodeKind::unit(NodeKindCode::StateVariableFilter), drive_state_variable_kept_edges, 5},
    {"sync_saw", NodeKind::sync_oscillator(Waveform::Saw), drive_sync, 1},
    {"sync_saw_with_spare_slots", NodeKind::sync_oscillator(Waveform::Saw), drive_sync, 1, 2},
    {"sync_pulse", NodeKind::sync_oscillator(Waveform::Pulse), drive_sync, 1},
    {"six_sync_saws", NodeKind::sync_oscillator(Waveform::Saw), drive_sync, 6},
    {"wavetable", NodeKind::wavetable(1), drive_wavetable, 1, 0, wavetable_with_bank},
    {"wavetable_crossing_frames", NodeKind::wavetable(1), drive_wavetable_crossing, 1, 1, wavetable_with_bank},
    {"wavetable_edges", NodeKind::wavetable(1), drive_wavetable_edges, 1, 0, wavetable_with_bank},
    {"wavetable_held_notes", NodeKind::wavetable(1), drive_wavetable_held, 1, 0, wavetable_with_bank},
    {"two_wavetables_held_notes", NodeKind::wavetable(1), drive_wavetable_held, 2, 0, wavetable_with_bank},
    {"five_wavetables", NodeKind::wavetable(1), drive_wavetable_crossing, 5, 0, wavetable_with_bank},
    {"fm_operator", NodeKind::unit(NodeKindCode::FmOperator), drive_fm_operator, 1},
    {"fm_operator_moving_ratio_with_spare_slot", NodeKind::unit(NodeKindCode::FmOperator),
     drive_fm_operator_moving_ratio, 1, 1},
    {"three_fm_operators", NodeKind::unit(NodeKindCode::FmOperator), drive_fm_operator_moving_ratio, 3},
    {"five_fm_operators", NodeKind::unit(NodeKindCode::FmOperator), drive_fm_operator, 5},
    {"fm_operator_past_its_wraps", NodeKind::unit(NodeKindCode::FmOperator), drive_fm_operator, 1, 0,
     fm_operator_past_its_wraps},
    {"reconstructed_fm_operator", NodeKind::unit(NodeKindCode::FmOperator), drive_fm_operator, 1, 0,
     reconstructed_fm_operator},
};

constexpr std::size_t kLaneVoices = 16;
constexpr std::size_t kBlockSamples = 60;
constexpr std::size_t kBlocks = 4;

// Which voices step on sample `s` of block `b`.
bool voice_steps(std::size_t voice, std::size_t b, std::size_t s) {
  if (b == 0) return voice != 9 && !(voice == 4 && s >= 30);
  if (b == 3) return s < 30 ? voice == 0 : voice < 8;
  return true;
}

void expect_same_sync_state(const SyncOscillatorState& t, const SyncOscillatorState& a, const std::string& where) {
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  const SyncState& tp = t.core.phases;
  const SyncState& ap = a.core.phases;
  for (const auto& [x, y] : {std::pair{&tp.leading, &ap.leading}, std::pair{&tp.following, &ap.following}}) {
    EXPECT_EQ(bits(x->hi), bits(y->hi)) << where;
    EXPECT_EQ(bits(x->lo), bits(y->lo)) << where;
    EXPECT_EQ(bits(x->scale), bits(y->scale)) << where;
  }
  EXPECT_EQ(bits(tp.following_fraction), bits(ap.following_fraction)) << where;
  EXPECT_EQ(tp.following_bits, ap.following_bits) << where;
  EXPECT_EQ(tp.direction, ap.direction) << where;
  EXPECT_EQ(t.core.pending, a.core.pending) << where;
  EXPECT_EQ(t.reset_high, a.reset_high) << where;
  EXPECT_EQ(t.free_next, a.free_next) << where;
  EXPECT_EQ(t.following_semitones, a.following_semitones) << where;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(t.following_factor), std::bit_cast<std::uint32_t>(a.following_factor))
      << where;
  EXPECT_EQ(t.frequency_cache.keyed, a.frequency_cache.keyed) << where;
  EXPECT_EQ(t.frequency_cache.transpose_bits, a.frequency_cache.transpose_bits) << where;
  ASSERT_EQ(t.core.law.index(), a.core.law.index()) << where;
  if (const auto* tk = std::get_if<SyncKernelLaw>(&t.core.law)) {
    const auto& ak = std::get<SyncKernelLaw>(a.core.law);
    for (std::size_t i = 0; i < tk->rising.size(); ++i) EXPECT_EQ(bits(tk->rising[i]), bits(ak.rising[i])) << where;
    const SyncSegmentRecord& x = tk->previous;
    const SyncSegmentRecord& y = ak.previous;
    EXPECT_EQ(x.point, y.point) << where;
    EXPECT_EQ(bits(x.current_phase), bits(y.current_phase)) << where;
    EXPECT_EQ(bits(x.pulse_width), bits(y.pulse_width)) << where;
    EXPECT_EQ(bits(x.phase_offset), bits(y.phase_offset)) << where;
    EXPECT_EQ(x.count, y.count) << where;
    for (std::size_t i = 0; i < x.segments.size(); ++i) {
      EXPECT_EQ(bits(x.segments[i].start), bits(y.segments[i].start)) << where;
      EXPECT_EQ(bits(x.segments[i].end), bits(y.segments[i].end)) << where;
      EXPECT_EQ(bits(x.segments[i].phase), bits(y.segments[i].phase)) << where;
      EXPECT_EQ(bits(x.segments[i].rate), bits(y.segments[i].rate)) << where;
    }
  }
}

void expect_same_wavetable_state(const WavetableNodeState& t, const WavetableNodeState& a, const std::string& where) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(t.phase), std::bit_cast<std::uint64_t>(a.phase)) << where;
  EXPECT_EQ(t.pitch.valid, a.pitch.valid) << where;
  EXPECT_EQ(t.pitch.frequency_bits, a.pitch.frequency_bits) << where;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(t.pitch.increment), std::bit_cast<std::uint64_t>(a.pitch.increment))
      << where;
  EXPECT_EQ(t.pitch.level, a.pitch.level) << where;
  EXPECT_EQ(t.pitch.read.form, a.pitch.read.form) << where;
  EXPECT_EQ(t.pitch.read.low_frame, a.pitch.read.low_frame) << where;
  EXPECT_EQ(t.pitch.read.high_frame, a.pitch.read.high_frame) << where;
  EXPECT_EQ(t.tuning.keyed, a.tuning.keyed) << where;
  EXPECT_EQ(t.tuning.transpose_bits, a.tuning.transpose_bits) << where;
}

void expect_same_state(const NodeRuntime& together, const NodeRuntime& alone, const std::string& where) {
  const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
  if (const auto* s = std::get_if<SyncOscillatorState>(&together.state)) {
    expect_same_sync_state(*s, std::get<SyncOscillatorState>(alone.state), where);
    return;
  }
  if (const auto* w = std::get_if<WavetableNodeState>(&together.state)) {
    expect_same_wavetable_state(*w, std::get<WavetableNodeState>(alone.state), where);
    return;
  }
  if (const auto* f = std::get_if<FmOperatorState>(&together.state)) {
    const auto& a = std::get<FmOperatorState>(alone.state);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(f->phase), std::bit_cast<std::uint64_t>(a.phase)) << where;
    EXPECT_EQ(f->increment.keyed, a.increment.keyed) << where;
    EXPECT_EQ(f->increment.frequency_bits, a.increment.frequency_bits) << where;
    EXPECT_EQ(f->increment.rate_bits, a.increment.rate_bits) << where;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(f->increment.increment), std::bit_cast<std::uint64_t>(a.increment.increment))
        << where;
    EXPECT_EQ(f->tuning.keyed, a.tuning.keyed) << where;
    EXPECT_EQ(bits(f->tuning.factor), bits(a.tuning.factor)) << where;
    EXPECT_EQ(f->tuning.coarse_bits, a.tuning.coarse_bits) << where;
    EXPECT_EQ(f->tuning.fine_bits, a.tuning.fine_bits) << where;
    EXPECT_EQ(f->tuning.transpose_bits, a.tuning.transpose_bits) << where;
    return;
  }
  if (const auto* u = std::get_if<UtilityState>(&together.state)) {
    const auto& a = std::get<UtilityState>(alone.state);
    EXPECT_EQ(u->derived.keyed, a.derived.keyed) << where;
    EXPECT_EQ(u->derived.bits, a.derived.bits) << where;
    EXPECT_EQ(bits(u->derived.left), bits(a.derived.left)) << where;
    EXPECT_EQ(bits(u->derived.right), bits(a.derived.right)) << where;
    return;
  }
  if (const auto* l = std::get_if<LfoState>(&together.state)) {
    const auto& tl = std::get<LegacyLfo>(*l);
    const auto& al = std::get<LegacyLfo>(std::get<LfoState>(alone.state));
    EXPECT_EQ(bits(tl.phase), bits(al.phase)) << where;
    EXPECT_EQ(bits(tl.increment), bits(al.increment)) << where;
    EXPECT_EQ(tl.keyed, al.keyed) << where;
    EXPECT_EQ(tl.rate_bits, al.rate_bits) << where;
    return;
  }
  if (const auto* l = std::get_if<LadderNodeState>(&together.state)) {
    const auto& a = std::get<LadderNodeState>(alone.state);
    const auto wide = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(wide(l->filter.stages[i]), wide(a.filter.stages[i])) << where << " stage " << i;
      EXPECT_EQ(wide(l->filter.integrators[i]), wide(a.filter.integrators[i])) << where << " integrator " << i;
    }
    EXPECT_EQ(wide(l->filter.g), wide(a.filter.g)) << where;
    EXPECT_EQ(wide(l->filter.feedback), wide(a.filter.feedback)) << where;
    EXPECT_EQ(wide(l->filter.input_gain), wide(a.filter.input_gain)) << where;
    EXPECT_EQ(wide(l->filter.last_residual), wide(a.filter.last_residual)) << where;
    EXPECT_EQ(l->filter.last_iterations, a.filter.last_iterations) << where;
    EXPECT_EQ(l->filter.unconverged_samples, a.filter.unconverged_samples) << where;
    EXPECT_EQ(l->filter.clamped_values, a.filter.clamped_values) << where;
    EXPECT_EQ(bits(l->last_shift), bits(a.last_shift)) << where;
    EXPECT_EQ(bits(l->last_factor), bits(a.last_factor)) << where;
    EXPECT_EQ(bits(l->gain), bits(a.gain)) << where;
    EXPECT_EQ(bits(l->slope_tap.fraction), bits(a.slope_tap.fraction)) << where;
    EXPECT_EQ(l->slope_tap.low, a.slope_tap.low) << where;
    EXPECT_EQ(l->applied_valid, a.applied_valid) << where;
    EXPECT_EQ(bits(l->applied.drive), bits(a.applied.drive)) << where;
    EXPECT_EQ(bits(l->applied.cutoff), bits(a.applied.cutoff)) << where;
    EXPECT_EQ(l->filter.controls, a.filter.controls) << where;
    return;
  }
  if (const auto* e = std::get_if<EnvelopeNodeState>(&together.state)) {
    const auto& a = std::get<EnvelopeNodeState>(alone.state);
    EXPECT_EQ(e->gate_high, a.gate_high) << where;
    EXPECT_EQ(e->engine.stage(), a.engine.stage()) << where;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(e->engine.value()), std::bit_cast<std::uint64_t>(a.engine.value())) << where;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(bits(e->applied[i]), bits(a.applied[i])) << where;
    if (const auto* te = std::get_if<LegacyEnvelope>(&e->engine.form)) {
      const auto& ae = std::get<LegacyEnvelope>(a.engine.form);
      EXPECT_EQ(bits(te->attack_coefficient), bits(ae.attack_coefficient)) << where;
      EXPECT_EQ(bits(te->decay_coefficient), bits(ae.decay_coefficient)) << where;
      EXPECT_EQ(bits(te->release_coefficient), bits(ae.release_coefficient)) << where;
      EXPECT_EQ(bits(te->config.sustain), bits(ae.config.sustain)) << where;
    }
    return;
  }
  if (const auto* f = std::get_if<NarrowStateVariableNode>(&together.state)) {
    const auto& a = std::get<NarrowStateVariableNode>(alone.state);
    const auto wide = [](double x) { return std::bit_cast<std::uint64_t>(x); };
    EXPECT_EQ(wide(f->svf.ic1eq), wide(a.svf.ic1eq)) << where;
    EXPECT_EQ(wide(f->svf.ic2eq), wide(a.svf.ic2eq)) << where;
    EXPECT_EQ(wide(f->svf.cutoff), wide(a.svf.cutoff)) << where;
    EXPECT_EQ(wide(f->svf.g), wide(a.svf.g)) << where;
    EXPECT_EQ(wide(f->svf.k), wide(a.svf.k)) << where;
    EXPECT_EQ(wide(f->svf.a1), wide(a.svf.a1)) << where;
    EXPECT_EQ(wide(f->svf.a2), wide(a.svf.a2)) << where;
    EXPECT_EQ(wide(f->svf.a3), wide(a.svf.a3)) << where;
    EXPECT_EQ(f->keyed, a.keyed) << where;
    EXPECT_EQ(f->cutoff_bits, a.cutoff_bits) << where;
    EXPECT_EQ(f->resonance_bits, a.resonance_bits) << where;
    for (const auto& [x, y] : {std::pair{&f->tuning, &a.tuning}, std::pair{&f->input_gain, &a.input_gain},
                               std::pair{&f->output_gain, &a.output_gain}}) {
      EXPECT_EQ(bits(x->argument), bits(y->argument)) << where;
      EXPECT_EQ(bits(x->result), bits(y->result)) << where;
    }
    return;
  }
  if (const auto* f = std::get_if<FilterNodeState>(&together.state)) {
    const auto& a = std::get<FilterNodeState>(alone.state);
    EXPECT_EQ(bits(f->offset), bits(a.offset)) << where;
    EXPECT_EQ(bits(f->factor), bits(a.factor)) << where;
    EXPECT_EQ(f->keyed, a.keyed) << where;
    EXPECT_EQ(f->cutoff_bits, a.cutoff_bits) << where;
    EXPECT_EQ(f->resonance_bits, a.resonance_bits) << where;
    EXPECT_EQ(bits(f->svf.ic1eq), bits(a.svf.ic1eq)) << where;
    EXPECT_EQ(bits(f->svf.ic2eq), bits(a.svf.ic2eq)) << where;
    EXPECT_EQ(bits(f->svf.cutoff), bits(a.svf.cutoff)) << where;
    EXPECT_EQ(bits(f->svf.g), bits(a.svf.g)) << where;
    EXPECT_EQ(bits(f->svf.k), bits(a.svf.k)) << where;
    EXPECT_EQ(bits(f->svf.a1), bits(a.svf.a1)) << where;
    EXPECT_EQ(bits(f->svf.a2), bits(a.svf.a2)) << where;
    EXPECT_EQ(bits(f->svf.a3), bits(a.svf.a3)) << where;
    return;
  }
  const auto& t = std::get<OscillatorNodeState>(together.state);
  const auto& a = std::get<OscillatorNodeState>(alone.state);
  const auto& to = std::get<BasicOscillator>(t.oscillator);
  const auto& ao = std::get<BasicOscillator>(a.oscillator);
  EXPECT_EQ(bits(to.phase), bits(ao.phase)) << where;
  EXPECT_EQ(bits(to.increment), bits(ao.increment)) << where;
  EXPECT_EQ(bits(to.pulse_width), bits(ao.pulse_width)) << where;
  EXPECT_EQ(bits(to.triangle_state), bits(ao.triangle_state)) << where;
  EXPECT_EQ(bits(to.leak), bits(ao.leak)) << where;
  EXPECT_EQ(to.tuned, ao.tuned) << where;
  EXPECT_EQ(to.frequency_bits, ao.frequency_bits) << where;
  EXPECT_EQ(t.tuning.semitone_bits, a.tuning.semitone_bits) << where;
  EXPECT_EQ(bits(t.tuning.factor), bits(a.tuning.factor)) << where;
  EXPECT_EQ(t.tuning.transpose_bits, a.tuning.transpose_bits) << where;
  EXPECT_EQ(t.tuning.keyed, a.tuning.keyed) << where;
}

class KeptLanes : public ::testing::TestWithParam<KeptLanesCase> {};

void expect_kept_lanes_keep_their_bits(const KeptLanesCase& c) {
  const std::size_t m = c.nodes_per_voice;
  std::vector<std::unique_ptr<NodeFixture>> alone;
  std::vector<std::unique_ptr<NodeFixture>> together;
  for (std::size_t i = 0; i < kLaneVoices * m; ++i) {
    alone.push_back(std::make_unique<NodeFixture>(c.kind, c.laws));
    together.push_back(std::make_unique<NodeFixture>(c.kind, c.laws));
    if (c.prepare != nullptr) {
      c.prepare(*alone.back());
      c.prepare(*together.back());
    }
  }
  const auto at = [m](std::size_t voice, std::size_t node) { return voice * m + node; };
  const NodeStepKind step = alone[0]->node.step;
  const auto output_slots = static_cast<std::uint32_t>(alone[0]->node.output_count + c.spare_outputs);
  const auto input_span = static_cast<std::uint32_t>(alone[0]->node.input_count);
  std::vector<std::vector<float>> alone_out(alone.size(), std::vector<float>(output_slots));
  std::vector<std::vector<float>> together_out(together.size(), std::vector<float>(output_slots));
  for (std::size_t b = 0; b < kBlocks; ++b) {
    {
      const lanes::KeptLaneScope scope;
      for (std::size_t s = 0; s < kBlockSamples; ++s) {
        const std::size_t n = b * kBlockSamples + s;
        for (std::size_t k = 0; k < m; ++k) {
          std::vector<LockstepVoiceStep> steps;
          for (std::size_t v = 0; v < kLaneVoices; ++v) {
            if (!voice_steps(v, b, s)) continue;
            NodeFixture& a = *alone[at(v, k)];
            NodeFixture& t = *together[at(v, k)];
            // Each node of a voice a little apart.
            VoiceDrive da{a.inputs, a.controls(), a.signals};
            c.drive(v, n, da);
            VoiceDrive dt{t.inputs, t.controls(), t.signals};
            c.drive(v, n, dt);
            // A kind without inputs (the LFO) takes its nodes apart by rate.
            for (auto* d : {&da, &dt}) {
              if (!d->inputs.empty()) {
                d->inputs[0] *= 1.0f + 0.01f * static_cast<float>(k);
              } else if (n == 0) {
                d->controls[0] *= 1.0f + 0.25f * static_cast<float>(k);
              }
            }
            std::fill(alone_out[at(v, k)].begin(), alone_out[at(v, k)].end(), 7.0f);
            std::fill(together_out[at(v, k)].begin(), together_out[at(v, k)].end(), 7.0f);
            render_node_binary32(a.node, a.inputs, da.changed, a.signals, 48000.0f, false, alone_out[at(v, k)]);
            steps.push_back({&t.node, t.inputs.data(), together_out[at(v, k)].data(), &t.signals, dt.changed});
          }
          ASSERT_TRUE(step_nodes_across_voices_binary32(step, steps, input_span, output_slots, 48000.0f, false));
          for (std::size_t v = 0; v < kLaneVoices; ++v) {
            if (!voice_steps(v, b, s)) continue;
            for (std::size_t o = 0; o < output_slots; ++o) {
              ASSERT_EQ(std::bit_cast<std::uint32_t>(together_out[at(v, k)][o]),
                        std::bit_cast<std::uint32_t>(alone_out[at(v, k)][o]))
                  << "voice " << v << " node " << k << " output " << o << " block " << b << " sample " << s << ": "
                  << together_out[at(v, k)][o] << " vs " << alone_out[at(v, k)][o];
            }
          }
        }
      }
    }
    for (std::size_t i = 0; i < alone.size(); ++i) {
      expect_same_state(together[i]->node, alone[i]->node,
                        "node " + std::to_string(i) + " after block " + std::to_string(b));
    }
    // Between blocks, as a note event, a checkpoint and a macro do.
    if (b == 1) {
      silence_node(alone[at(3, 0)]->node, alone[at(3, 0)]->compiled);
      silence_node(together[at(3, 0)]->node, together[at(3, 0)]->compiled);
      copy_node_runtime(alone[at(12, 0)]->node, alone[at(5, 0)]->node);
      copy_node_runtime(together[at(12, 0)]->node, together[at(5, 0)]->node);
    }
    // Blocks 1 and 2 step the same group, so nothing but the scope's end
    // makes the step read this control again.
    if (b == 0 || b == 1) {
      for (auto* side : {&alone, &together}) {
        std::vector<float>& controls = (*side)[at(7, 0)]->controls();
        controls[0] = 0.5f + 0.125f * static_cast<float>(b);
        if (controls.size() > 3) controls[3] = 0.75f;
      }
    }
  }
}

TEST_P(KeptLanes, EveryVoiceKeepsTheBitsOfItsOwnStep) { expect_kept_lanes_keep_their_bits(GetParam()); }

// The sync lanes take a form per level (four lanes with the fused product
// from AVX2, four without it at AVX, two at SSE2), each against the single
// step, grouped and kept, whatever level the run is capped at.
TEST(SyncLanesAtEachLevel, EveryVoiceKeepsTheBitsOfItsOwnStep) {
  const auto is_sync = [](const char* name) { return std::string(name).find("sync") != std::string::npos; };
  for (const dsp::KernelLevel level : dsp::kAllKernelLevels) {
    if (!dsp::cpu_supports(level)) {
      std::printf("[  SKIPPED ] level %s: not on this processor\n", std::string(dsp::kernel_level_name(level)).c_str());
      continue;
    }
    const dsp::ScopedKernelLevel cap(level);
    for (const KernelCase& c : kKernelCases) {
      if (!is_sync(c.name)) continue;
      SCOPED_TRACE(std::string(dsp::kernel_level_name(level)) + " " + c.name);
      expect_voices_keep_their_bits(c);
      if (HasFatalFailure()) return;
    }
    for (const KeptLanesCase& c : kKeptLanesCases) {
      if (!is_sync(c.name)) continue;
      SCOPED_TRACE(std::string(dsp::kernel_level_name(level)) + " kept " + c.name);
      expect_kept_lanes_keep_their_bits(c);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeptLanes, ::testing::ValuesIn(kKeptLanesCases),
                         [](const ::testing::TestParamInfo<KeptLanesCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velloran::synth
