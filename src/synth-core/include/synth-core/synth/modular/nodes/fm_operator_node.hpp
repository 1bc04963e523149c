#pragma once

// The phase-modulation operator: a sine at the shared pitch law's frequency
// whose phase is offset by the modulation input times the index. The
// binary32 operator keeps its phase in binary64 and rounds the sine once;
// the native operator runs the same law in binary64 throughout. The
// reconstructed form rebuilds each sample from 32 sub-samples of a phase
// trajectory instead of reading the phase once.

#include <cmath>
#include <memory>
#include <span>

#include "synth-core/synth/modular/nodes/frequency_law.hpp"

namespace velloran::synth {

// Advances a phase in cycles by one step and wraps it into [0, 1) (a
// non-finite result restarts at 0). Returns the phase before the step, so
// the first sample after a restart reads the start phase. Inline: the
// kernels across voices take it per voice and sub-sample.
[[gnu::always_inline]] inline double advance_source_phase(double& phase, double increment) {
  const double old = phase;
  double x = phase + increment;
  if (x >= 1.0 && x < 2.0) {
    x -= 1.0;
  } else if (x > -1.0 && x < 0.0) {
    x += 1.0;
  } else if (!(x >= 0.0 && x < 1.0)) {
    x = std::fmod(x, 1.0);
    if (x < 0.0) x += 1.0;
    if (!std::isfinite(x)) x = 0.0;
  }
  phase = x;
  return old;
}

// Inputs: frequency, transpose, linear FM, phase modulation. Controls:
// ratio, coarse, fine, level, index, start phase, retrigger.
inline constexpr std::size_t kFmOperatorInputs = 4;
inline constexpr std::size_t kFmOperatorControls = 7;

struct PhaseSourceTables;
struct PhaseTrajectorySource;

// The reconstructed form's own source (trajectory, cascade, shared tables);
// empty in the ordinary form. Copies are deep; copying into a state of the
// same form reuses its storage, so a checkpoint copy allocates nothing.
class ReconstructedFmSource {
 public:
  ReconstructedFmSource();
  explicit ReconstructedFmSource(PhaseTrajectorySource source);
  ReconstructedFmSource(const ReconstructedFmSource& other);
  ReconstructedFmSource(ReconstructedFmSource&&) noexcept;
  ReconstructedFmSource& operator=(const ReconstructedFmSource& other);
  ReconstructedFmSource& operator=(ReconstructedFmSource&&) noexcept;
  ~ReconstructedFmSource();

  explicit operator bool() const { return source_ != nullptr; }
  PhaseTrajectorySource& operator*() { return *source_; }
  const PhaseTrajectorySource& operator*() const { return *source_; }

 private:
  std::unique_ptr<PhaseTrajectorySource> source_;
};

// The ordinary form's phase increment f / rate for the frequency and rate
// whose bits are kept; valid once `keyed`.
struct SourceIncrementCache {
  bool keyed = false;
  std::uint32_t frequency_bits = 0;
  std::uint32_t rate_bits = 0;
  double increment = 0.0;
};

struct FmOperatorState {
  // The ordinary form's phase; the reconstructed form keeps its own.
  double phase = 0.0;
  FrequencyCacheF32 tuning;
  SourceIncrementCache increment;
  ReconstructedFmSource reconstructed;
};

struct NativeFmOperatorState {
  double phase = 0.0;
  FrequencyCacheF64 tuning;
  float sample_rate = 48000.0f;
  ReconstructedFmSource reconstructed;
};

// Non-finite -> 0, floating remainder by 1, plus 1 when negative.
double wrap_restart_phase(double phase);

// Both start at the node's start phase (control 5), wrapped.
FmOperatorState new_fm_operator(std::span<const float> controls);
NativeFmOperatorState new_native_fm_operator(double start_phase, float sample_rate);
// The reconstructed forms on the program's shared tables (built here when
// none are given). Allocate; never on the audio thread.
FmOperatorState new_reconstructed_fm_operator(std::span<const float> controls, float sample_rate,
                                              std::shared_ptr<const PhaseSourceTables> tables);
NativeFmOperatorState new_reconstructed_native_fm_operator(double start_phase, float sample_rate,
                                                           std::shared_ptr<const PhaseSourceTables> tables);

float process_source_oscillator(FmOperatorState& state, std::span<const float> inputs,
                                std::span<const float> controls, float sample_rate);
// Binary64 inputs with binary32 or binary64 controls.
template <class C>
double process_native_fm(NativeFmOperatorState& state, std::span<const double> inputs, std::span<const C> controls,
                         double sample_rate);

// The library's sin(x) rounded to binary32, given a sine of x within 2^-42
// of it relative (operator_sine_batch) or NaN: that rounded when the
// margin around it rounds to one float, the library's otherwise. Exact
// for every x; the library is called about once in 2^15 arguments and
// for every NaN.
inline constexpr double kSineRoundingMargin = 0x1p-40;
float sine_rounded_to_float(double x, double near_sine);

struct LockstepVoiceStep;
// One step of the FM operators of several voices of one program, each as
// the walk steps it alone.
bool step_fm_operators_across_voices(std::span<const LockstepVoiceStep> voices, std::uint32_t input_span,
                                     std::uint32_t output_count, float sample_rate);

// Checkpoint copies between twins of one form; no allocation. Twins of
// different forms are a broken invariant.
void copy_fm_operator_state(FmOperatorState& destination, const FmOperatorState& source);
void copy_fm_operator_state(NativeFmOperatorState& destination, const NativeFmOperatorState& source);

// A reconstructed form also forgets its trajectory and silences its cascade.
void retrigger_source_phase(FmOperatorState& state, double phase);
void retrigger_fm_phase(NativeFmOperatorState& state, double phase);

}  // namespace velloran::synth
