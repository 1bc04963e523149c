#pragma once

// The sync oscillator node: a leading phase at the note's frequency drives
// sync events of a following phase that makes the audible waveform. The
// waveform is averaged against a triangular kernel two sample intervals
// wide, integrating each linear or sine piece exactly, so sync steps stay
// band-limited.

#include <array>
#include <cstdint>
#include <span>
#include <variant>

#include "synth-core/synth/modular/nodes/compiled_node.hpp"
#include "synth-core/synth/modular/nodes/frequency_law.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/modular/runtime/sync_phase_law.hpp"

namespace velloran::synth {

struct LockstepVoiceStep;

// One sample interval as the kernels read it. The point kind holds no
// segments (the first interval after a phase reset).
struct SyncSegmentRecord {
  bool point = true;
  double current_phase = 0.0;
  double pulse_width = 0.5;
  double phase_offset = 0.0;
  std::array<SyncSegment, 2> segments{};
  std::uint8_t count = 0;
};

// The pair W of the kernels.
struct WaveShaping {
  double pulse_width = 0.5;
  double phase_offset = 0.0;
};

// The two phase words of an oscillator: the first is read while the start
// flag is set and no time has elapsed.
struct WavePointPhases {
  bool start = false;
  double elapsed = 0.0;
  double first = 0.0;
  double second = 0.0;
};

// Shape codes: 0 sine, 1 saw, 2 pulse, 3 triangle; only the low byte counts.
double evaluate_wave_shape(std::uint32_t shape, double phase, double pulse_width);
double evaluate_wave_point(std::uint32_t shape, const WaveShaping& w, const WavePointPhases& phases);
// Integral over the record's segments of the waveform times c + d v, v the
// position 0..1 in the interval; 0 without segments.
double integrate_wave_segments(std::uint32_t shape, const SyncSegmentRecord& record, double pulse_width,
                               double phase_offset, double c, double d);
double evaluate_sync_wave_kernel(std::uint32_t shape, const SyncSegmentRecord& previous, const WaveShaping& w,
                                 const SyncSegmentRecord& current);
std::array<double, 4> evaluate_four_wave_kernels(std::uint32_t shapes, const SyncSegmentRecord& previous,
                                                 const WaveShaping& w, const SyncSegmentRecord& current);
// The source-filter law: the four contributions of this sample's waveform
// (over the record's segments) to this output and the next three.
std::array<double, 4> evaluate_sync_wave(std::uint32_t shape, const SyncSegmentRecord& record, double pulse_width,
                                         double phase_offset);
// One output of the source filter from its three pending sums; an unprimed
// history is first primed from the waveform value `primer` as if it had
// been constant.
double step_source_filter(std::array<double, 3>& history, bool& primed, double primer,
                          const std::array<double, 4>& contributions);
std::array<double, 4> evaluate_four_wave_points(std::uint32_t shapes, const WaveShaping& w,
                                                const WavePointPhases& phases);

// Tag 2: the kernel law keeps the previous interval.
struct SyncKernelLaw {
  SyncSegmentRecord previous;
  // The previous interval's integral against the kernel's rising half, per
  // output shape, kept from the sample in which it was the current one.
  std::array<double, 4> rising{};
};

// evaluate_four_wave_kernels against the law's previous interval, reusing
// the rising integrals it kept; then the current interval becomes the
// previous one.
std::array<double, 4> evaluate_four_held_wave_kernels(std::uint32_t shapes, SyncKernelLaw& kernel,
                                                      const WaveShaping& w, const SyncSegmentRecord& current);
// Tag 3: the source-filter law's history words and primed flag.
struct SyncSourceFilterLaw {
  std::uint64_t word = 0;
  std::array<std::uint64_t, 2> pair{};
  std::uint8_t primed = 0;
};

struct SyncFilterState {
  std::variant<SyncKernelLaw, SyncSourceFilterLaw> law;
  // Phases, single-precision rate and the direction flag.
  SyncState phases;
  // Set to 1 by a phase reset: the next interval starts from a point.
  std::uint32_t pending = 0;
  Waveform waveform = Waveform::Sine;

  std::uint8_t law_tag() const { return law.index() == 1 ? 3 : 2; }
};

// Copies a checkpoint of the same node; laws that differ are a broken
// invariant.
void restore_sync_filter_checkpoint(SyncFilterState& target, const SyncFilterState& checkpoint);
void reset_sync_phases(SyncFilterState& core, double leading, double following);

struct SyncFrameLaws {
  double pulse_width = 0.5;
  double sync_target = 0.0;
  double sync_strength = 1.0;
  double read_offset = 0.0;
  SyncMode mode = SyncMode::Free;
};

struct SyncSource {
  enum class Kind : std::uint8_t { None, External, Internal } kind = Kind::Internal;
  double fraction = 0.0;
};

// The phase pair and law of a sync or multi-wave oscillator at its node
// rate (non-finite 48000, clamped to 8000..=1536000), reset to its start
// phases.
SyncFilterState new_sync_filter_state(float sample_rate, Waveform waveform, bool source_filter, double leading,
                                      double following);
// The frame laws both oscillators read from their ports: pulse width (input
// 3 plus control 4), sync target (6 plus 12), strength (7 plus 13) and the
// read offset (control 14 times input 10 radians, in cycles).
SyncFrameLaws read_sync_frame_laws(std::span<const float> inputs, std::span<const float> controls, SyncMode mode);
// 2^(s / 12) of the second phase's transpose s = control 9 / 100 + control 8
// + input 4 (clamped to +-192), computed again only when the bits of s
// change.
float second_phase_factor(std::uint32_t& semitone_bits, float& factor, std::span<const float> inputs,
                          std::span<const float> controls);

// The event source of a sample: an external edge at its fraction, none when
// the sync input is wired but did not rise, else the internal leading phase.
SyncSource sync_source_of(bool edge, bool external_wired, float fraction);

// The events of one sample of the sync law, reported by both oscillators:
// a cycle of the leading phase and a sync of the following one, each at
// its fraction of the sample, and the following phase's direction.
struct SyncEvents {
  bool cycle = false;
  double cycle_fraction = 0.0;
  bool sync = false;
  double sync_fraction = 0.0;
  double polarity = 1.0;
};

// Writes the five event outputs, in port order: cycle, its fraction, sync,
// its fraction, polarity.
void write_sync_event_outputs(std::span<float> out, const SyncEvents& events);

// One sample of the sync law shared by the sync and multi-wave oscillators,
// up to the waveform: the phase step, the interval record the kernels read
// with the sanitised pulse width and read offset, and the phases and events
// the step reports.
struct SyncLawSample : SyncEvents {
  SyncStep step;
  SyncSegmentRecord current;
  double width = 0.5;
  double offset = 0.0;
  double leading_phase = 0.0;
  double following_phase = 0.0;
  // The post-event phase when a sync event happened at fraction zero.
  double following_phase_after_event = 0.0;
};

SyncLawSample step_sync_law_sample(SyncFilterState& core, const SyncFrameLaws& laws, const SyncSource& source,
                                   double leading_frequency, double following_frequency);
// Whether the source filter's pending sums continue (not after a reset);
// clears the reset mark and leaves the law primed.
bool continue_source_filter(SyncFilterState& core, SyncSourceFilterLaw& filter);
// The source-filter output of one shape for the sample; unless `primed` the
// history is first primed from the shape's value at the interval's start.
double filter_sync_wave(std::array<double, 3>& history, bool primed, std::uint32_t shape, const SyncLawSample& sample);
// The kernel law's previous interval, a point after a reset (clears the
// mark).
const SyncSegmentRecord& previous_sync_interval(SyncFilterState& core, SyncKernelLaw& kernel);

struct SyncSample : SyncEvents {
  double audio = 0.0;
  double raw = 0.0;
  double leading_phase = 0.0;
  double following_phase_after_event = 0.0;
  double following_phase = 0.0;
};

SyncSample render_sync_oscillator_sample(SyncFilterState& core, const SyncFrameLaws& laws, const SyncSource& source,
                                         double leading_frequency, double following_frequency);

struct SyncOscillatorState {
  SyncFilterState core;
  FrequencyCacheF32 frequency_cache;
  std::uint32_t following_semitones = 0xffffffffu;  // bit pattern
  float following_factor = 1.0f;
  bool external_wired = false;
  bool external_high = false;
  bool reset_high = false;
  bool free_next = false;
};

SyncOscillatorState new_sync_oscillator_state(Waveform waveform, bool source_filter, std::span<const float> controls,
                                              bool external_wired, float sample_rate);
void process_sync_oscillator(SyncOscillatorState& state, std::span<const float> inputs,
                             std::span<const float> controls, std::span<float> outputs);
void copy_sync_oscillator_state(SyncOscillatorState& destination, const SyncOscillatorState& source);
// The voice's note start: with "Restart both phases on note" at 0.5 or more
// both phases restart and the next frame runs free; true when it did.
bool restart_sync_oscillator_on_note(SyncOscillatorState& state, std::span<const float> controls);

// Steps the sync oscillators of several voices of one program as
// process_sync_oscillator steps each alone (outputs zeroed first and
// sanitised after, as the single step does). A held saw on the kernel law
// steps in lanes over voices; a voice whose sample holds a wrap, a
// breakpoint inside, a sync event, a reset or any other law takes the
// single step.
bool step_sync_oscillators_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                         std::uint32_t output_count);

}  // namespace velloran::synth
