/*
 * Maps a node shape to its ordered list of parameter descriptors, and a parameter identity to its
 * slot in that list. The lists are built at compile time in three forms: plain arrays, one
 * full-length array per counted kind whose shorter lists are prefixes of it, and back-to-back
 * lists where ranges depend on the count. Lookups choose the form by kind code and then work out
 * positions from the same layout. Row order therefore defines slot numbers, and moving a row
 * renumbers the slots after it. Returned spans and pointers view static tables and own nothing.
 */
#include "synth-core/synth/modular/parameter/parameter_catalogue.hpp"

#include <array>

namespace velloran::synth {
namespace {

using F = FixedParameter;
using Family = ParameterFamily;
using D = ParameterDescriptor;

constexpr ParameterUnit kHz = ParameterUnit::Hertz;
constexpr ParameterUnit kMs = ParameterUnit::Milliseconds;
constexpr ParameterUnit kSt = ParameterUnit::Semitones;
constexpr ParameterUnit kCt = ParameterUnit::Cents;
constexpr ParameterUnit kPlain = ParameterUnit::Plain;
constexpr ParameterUnit kCyc = ParameterUnit::Cycles;
constexpr ParameterUnit kIdx = ParameterUnit::ModulationIndex;
// Each row with this unit also uses the discrete scale and a smoothing time of 0, because a value
// between two choices has no meaning. Keep the three together when adding a switch, mode or seed.
constexpr ParameterUnit kChoice = ParameterUnit::Choice;
constexpr ParameterUnit kDb = ParameterUnit::Decibels;
constexpr ParameterUnit kDbOct = ParameterUnit::DecibelsPerOctave;
constexpr ParameterUnit kQ = ParameterUnit::Quality;
constexpr ParameterUnit kPerS = ParameterUnit::PerSecond;
constexpr ParameterScale kLin = ParameterScale::Linear;
// Rows on this scale all have a minimum above zero, since a logarithm has no value at 0. A range
// that must reach 0, such as the LFO rate, uses the linear scale instead.
constexpr ParameterScale kLog = ParameterScale::Logarithmic;
constexpr ParameterScale kDisc = ParameterScale::Discrete;

// Columns as the rows read: identity, label, range, default, ms, unit, scale.
constexpr D row(ParameterId id, std::string_view label, float lo, float hi, float def, float ms,
                ParameterUnit unit, ParameterScale scale) {
  // The descriptor stores the identity after the four floats, while the rows give it first, so
  // this is the one place where the two orders meet. The four floats share a type, and swapping
  // two of them would still compile.
  return D{label, lo, hi, def, ms, id, unit, scale};
}

// Transpose and fine tune overlap: 96 semitones is 8 octaves either way, and 1200 cents adds up to
// one more. The start phase has no smoothing time, unlike the pitch and level rows, because it is
// a note-start value.
constexpr D kOscillator[] = {
    row(F::Ratio, "Frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
    row(F::PulseWidth, "Pulse width", 0.05f, 0.95f, 0.5f, 5, kPlain, kLin),
    row(F::Phase, "Note start phase", 0, 1, 0, 0, kCyc, kLin),
    row(F::Retrigger, "Restart phase on note", 0, 1, 0, 0, kChoice, kDisc),
};

// The first seven rows keep the order of the plain oscillator, so those parameters have the same
// slots, but the restart switch defaults to 1 here. The follower has its own ratio, transpose,
// fine tune and start phase, with a default ratio of 2.5 against 1 for the leading oscillator.
// Sync mode defaults to 1, which the label lists as hard.
constexpr D kSyncOscillator[] = {
    row(F::Ratio, "Frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
    row(F::PulseWidth, "Pulse width", 0.05f, 0.95f, 0.5f, 5, kPlain, kLin),
    row(F::Phase, "Note start phase", 0, 1, 0, 0, kCyc, kLin),
    row(F::Retrigger, "Restart both phases on note", 0, 1, 1, 0, kChoice, kDisc),
    row(F::FollowerRatio, "Following frequency ratio", 0, 64, 2.5f, 5, kPlain, kLin),
    row(F::FollowerCoarse, "Following transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::FollowerFine, "Following fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::FollowerPhase, "Following note start phase", 0, 1, 0, 0, kCyc, kLin),
    row(F::SyncMode, "Sync mode: free / hard / reverse / soft", 0, 3, 1, 0, kChoice, kDisc),
    row(F::SyncPhase, "Sync reset/pull target", 0, 1, 0, 5, kCyc, kLin),
    row(F::SyncStrength, "Soft circular phase pull", 0, 1, 1, 5, kPlain, kLin),
    row(F::PhaseModDepth, "Following read phase modulation index", 0, 64, 0, 5, kIdx, kLin),
};

// Here the extra pitch rows belong to the sync clock, not to the audible oscillator, the reverse
// of the table above where they tune the following one. Sync mode defaults to 0, free, so the
// clock ratio and the audible ratio can both start at 1.
constexpr D kMultiWaveOscillator[] = {
    row(F::Ratio, "Frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
    row(F::PulseWidth, "Pulse width", 0.05f, 0.95f, 0.5f, 5, kPlain, kLin),
    row(F::Phase, "Note start phase", 0, 1, 0, 0, kCyc, kLin),
    row(F::Retrigger, "Restart audible and sync phases on note", 0, 1, 1, 0, kChoice, kDisc),
    row(F::SyncClockRatio, "Sync clock frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::SyncClockCoarse, "Sync clock transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::SyncClockFine, "Sync clock fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::SyncClockPhase, "Sync clock note start phase", 0, 1, 0, 0, kCyc, kLin),
    row(F::SyncMode, "Sync mode: free / hard / reverse / soft", 0, 3, 0, 0, kChoice, kDisc),
    row(F::SyncPhase, "Audible sync reset/pull target", 0, 1, 0, 5, kCyc, kLin),
    row(F::SyncStrength, "Soft circular phase pull", 0, 1, 1, 5, kPlain, kLin),
    row(F::PhaseModDepth, "Audible read phase modulation index", 0, 64, 0, 5, kIdx, kLin),
};

// The threshold is on a logarithmic scale and stops at 0.01, so it cannot reach zero. Output gain
// is signed, which lets a negative setting invert the result.
constexpr D kWavefolder[] = {
    row(F::Drive, "Fold drive", 0, 32, 2, 5, kPlain, kLin),
    row(F::Bias, "Input bias", -8, 8, 0, 5, kPlain, kLin),
    row(F::Threshold, "Fold threshold", 0.01f, 4, 1, 5, kPlain, kLog),
    row(F::Mix, "Aligned dry / folded mix", 0, 1, 1, 5, kPlain, kLin),
    row(F::OutputGain, "Output gain", -4, 4, 1, 10, kPlain, kLin),
    row(F::Offset, "Output offset", -4, 4, 0, 10, kPlain, kLin),
    row(F::Retrigger, "Reset folding history on note", 0, 1, 1, 0, kChoice, kDisc),
};

// Feedback stops just short of 1 in both directions, because a loop whose gain reaches 1 in
// magnitude no longer dies away. Damping likewise ends at 0.95, below a memory that would hold its
// value for good.
constexpr D kCombFeedback[] = {
    row(F::Ratio, "Fundamental ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Feedback, "Signed loop feedback", -0.999999f, 0.999999f, 0.8f, 5, kPlain, kLin),
    row(F::Damping, "Loop damping memory", 0, 0.95f, 0.25f, 5, kPlain, kLin),
    row(F::InputGain, "Excitation gain", 0, 4, 1, 10, kPlain, kLin),
    row(F::OutputGain, "Output gain", -4, 4, 1, 10, kPlain, kLin),
    row(F::Mix, "Dry/resonant mix", 0, 1, 1, 10, kPlain, kLin),
    row(F::Retrigger, "Clear resonance on note", 0, 1, 1, 0, kChoice, kDisc),
};

// Matches the feedback variant row for row except in slot 3, where a decay time in milliseconds
// replaces the loop feedback. Keep the other eight rows aligned if either table changes, so that
// shared parameters stay in the same slot when the comb mode differs.
constexpr D kCombDecay[] = {
    row(F::Ratio, "Fundamental ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::ResonanceDecay, "Fundamental decay target", 50, 60000, 1000, 10, kMs, kLog),
    row(F::Damping, "Loop damping memory", 0, 0.95f, 0.25f, 5, kPlain, kLin),
    row(F::InputGain, "Excitation gain", 0, 4, 1, 10, kPlain, kLin),
    row(F::OutputGain, "Output gain", -4, 4, 1, 10, kPlain, kLin),
    row(F::Mix, "Dry/resonant mix", 0, 1, 1, 10, kPlain, kLin),
    row(F::Retrigger, "Clear resonance on note", 0, 1, 1, 0, kChoice, kDisc),
};

// Phase modulation depth sits in slot 4, ahead of the start phase, and defaults to 1 instead of
// the 0 used by the sync oscillators.
constexpr D kFmOperator[] = {
    row(F::Ratio, "Frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
    row(F::PhaseModDepth, "Phase modulation index", 0, 64, 1, 5, kIdx, kLin),
    row(F::Phase, "Note start phase", 0, 1, 0, 0, kCyc, kLin),
    row(F::Retrigger, "Restart phase on note", 0, 1, 0, 0, kChoice, kDisc),
};

// Phase modulation depth comes last here, in slot 7, while the FM operator has it in slot 4. A
// slot number is thus valid only for the shape it was looked up with and must not be carried over
// to another kind.
constexpr D kWavetable[] = {
    row(F::Ratio, "Frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
    row(F::Position, "Frame position", 0, 1, 0, 10, kPlain, kLin),
    row(F::Phase, "Note start phase", 0, 1, 0, 0, kCyc, kLin),
    row(F::Retrigger, "Restart phase on note", 0, 1, 0, 0, kChoice, kDisc),
    row(F::PhaseModDepth, "Phase modulation index", 0, 64, 1, 5, kIdx, kLin),
};

// The level identity is reused as a depth limited to 1, where audio sources allow 4. The rate is
// linear because it may go down to 0.
constexpr D kLfo[] = {
    row(F::Rate, "Rate", 0, 40, 1, 5, kHz, kLin),
    row(F::Level, "Depth", 0, 1, 1, 10, kPlain, kLin),
    row(F::Offset, "Offset", -1, 1, 0, 10, kPlain, kLin),
    row(F::Retrigger, "Restart on note", 0, 1, 0, 0, kChoice, kDisc),
};

// The attack, decay and release times start above zero, which the logarithmic scale needs. The
// four stage rows have no smoothing time; only the level does.
constexpr D kEnvelope[] = {
    row(F::Attack, "Attack", 0.5f, 20000, 5, 0, kMs, kLog),
    row(F::Decay, "Decay", 1, 20000, 150, 0, kMs, kLog),
    row(F::Sustain, "Sustain", 0, 1, 0.7f, 0, kPlain, kLin),
    row(F::Release, "Release", 2, 30000, 250, 0, kMs, kLog),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
};

constexpr D kFilter[] = {
    row(F::Cutoff, "Cutoff", 20, 20000, 1200, 5, kHz, kLog),
    row(F::Resonance, "Resonance", 0, 1, 0.2f, 10, kPlain, kLin),
    row(F::KeyTracking, "Key tracking around MIDI 60", -2, 2, 0, 5, kPlain, kLin),
};

// The default Q is 1/√2 rounded to a float, the value at which a second-order lowpass has no
// resonant peak. Input and output gain are in decibels here with a default of 0, while the comb
// tables use the same identities as plain factors with a default of 1. An identity alone therefore
// does not tell a value's unit or range.
constexpr D kStateVariableFilter[] = {
    row(F::Cutoff, "Cutoff", 20, 20000, 1200, 5, kHz, kLog),
    row(F::Quality, "Q", 0.25f, 32, 0.70710677f, 5, kQ, kLog),
    row(F::KeyTracking, "Key tracking around MIDI 60", -2, 2, 0, 5, kPlain, kLin),
    row(F::LowpassGain, "Lowpass mix gain", -4, 4, 1, 10, kPlain, kLin),
    row(F::BandpassGain, "Raw bandpass mix gain", -4, 4, 0, 10, kPlain, kLin),
    row(F::HighpassGain, "Highpass mix gain", -4, 4, 0, 10, kPlain, kLin),
    row(F::InputGain, "Input gain", -96, 24, 0, 10, kDb, kLin),
    row(F::OutputGain, "Output gain", -96, 24, 0, 10, kDb, kLin),
};

// Resonance runs to 1.25, a quarter beyond the point its label gives for self-oscillation. The
// slope is linear and smoothed over 10 ms, so it is a continuous value between 6 and 24 dB per
// octave and not a choice of four taps.
constexpr D kLadderFilter[] = {
    row(F::Cutoff, "Stage cutoff / resonance tuning", 20, 20000, 1200, 5, kHz, kLog),
    row(F::Resonance, "Resonance (1 = self-oscillation threshold)", 0, 1.25f, 0.2f, 10, kPlain, kLin),
    row(F::KeyTracking, "Key tracking around MIDI 60", -2, 2, 0, 5, kPlain, kLin),
    row(F::Drive, "Input drive", -24, 36, 0, 10, kDb, kLin),
    row(F::Saturation, "Stage saturation", 0, 1, 1, 10, kPlain, kLin),
    row(F::PassbandCompensation, "Low-frequency gain compensation", 0, 1, 0, 10, kPlain, kLin),
    row(F::Slope, "Output tap slope", 6, 24, 24, 10, kDbOct, kLin),
    row(F::OutputGain, "Output gain", -36, 12, 0, 10, kDb, kLin),
};

// The level and centre identities are offset by one. Band01 is the lowpass level and Band14 the
// highpass level, so the level of band 4 is Band05, while its centre is Center04. The list has 8
// global rows, 14 levels and 12 centres, 34 in all; the lowpass and highpass take their
// frequencies from the two cutoff rows.
constexpr D kFilterBank[] = {
    row(F::Coarse, "Global tuning", -48, 48, 0, 5, kSt, kLin),
    row(F::Quality, "Bandpass Q", 0.5f, 32, 7, 5, kQ, kLog),
    row(F::Spacing, "Log-frequency spacing around 1 kHz", 0.25f, 4, 1, 5, kPlain, kLog),
    row(F::LowCutoff, "Lowpass cutoff", 20, 20000, 100, 5, kHz, kLog),
    row(F::HighCutoff, "Highpass cutoff", 20, 20000, 7500, 5, kHz, kLog),
    row(F::OutputGain, "Output gain", -36, 12, 0, 10, kDb, kLin),
    row(F::Mix, "Dry/wet", 0, 1, 1, 10, kPlain, kLin),
    row(F::KeyTracking, "Key tracking around MIDI 60", -2, 2, 0, 5, kPlain, kLin),
    row(F::Band01, "Lowpass level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band02, "Band 1 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band03, "Band 2 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band04, "Band 3 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band05, "Band 4 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band06, "Band 5 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band07, "Band 6 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band08, "Band 7 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band09, "Band 8 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band10, "Band 9 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band11, "Band 10 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band12, "Band 11 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band13, "Band 12 level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Band14, "Highpass level", -4, 4, 1, 10, kPlain, kLin),
    row(F::Center01, "Band 1 center", 20, 20000, 125, 5, kHz, kLog),
    row(F::Center02, "Band 2 center", 20, 20000, 175, 5, kHz, kLog),
    row(F::Center03, "Band 3 center", 20, 20000, 250, 5, kHz, kLog),
    row(F::Center04, "Band 4 center", 20, 20000, 350, 5, kHz, kLog),
    row(F::Center05, "Band 5 center", 20, 20000, 500, 5, kHz, kLog),
    row(F::Center06, "Band 6 center", 20, 20000, 700, 5, kHz, kLog),
    row(F::Center07, "Band 7 center", 20, 20000, 1000, 5, kHz, kLog),
    row(F::Center08, "Band 8 center", 20, 20000, 1400, 5, kHz, kLog),
    row(F::Center09, "Band 9 center", 20, 20000, 2000, 5, kHz, kLog),
    row(F::Center10, "Band 10 center", 20, 20000, 2800, 5, kHz, kLog),
    row(F::Center11, "Band 11 center", 20, 20000, 4000, 5, kHz, kLog),
    row(F::Center12, "Band 12 center", 20, 20000, 5600, 5, kHz, kLog),
};

// The inputs are fixed at four and the gains are signed, so an input can be subtracted. The first
// three identities return in the control sequencer with a range of ±16, which is why a range must
// be read from the shape's own list.
constexpr D kMixer[] = {
    row(F::Gain1, "Input 1", -4, 4, 1, 10, kPlain, kLin),
    row(F::Gain2, "Input 2", -4, 4, 1, 10, kPlain, kLin),
    row(F::Gain3, "Input 3", -4, 4, 1, 10, kPlain, kLin),
    row(F::Gain4, "Input 4", -4, 4, 1, 10, kPlain, kLin),
};

// Gain cannot go below 0, while the control bias can, down to -1. A curve of 0 selects the linear
// response named in the label.
constexpr D kVca[] = {
    row(F::Gain, "Gain", 0, 4, 1, 10, kPlain, kLin),
    row(F::Bias, "Control bias", -1, 1, 0, 10, kPlain, kLin),
    row(F::Curve, "Exponential response (0 = linear)", 0, 8, 0, 10, kPlain, kLin),
};

constexpr D kMath[] = {
    row(F::Scale, "Scale", -16, 16, 1, 10, kPlain, kLin),
    row(F::Offset, "Offset", -16, 16, 0, 10, kPlain, kLin),
};

constexpr D kNoise[] = {
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
};

// The default slope of -3.0103 dB per octave is 10·log10(1/2), which halves the power density with
// each doubling of frequency. The seed tops out at 16777215, or 2^24 - 1, so each whole number in
// its range is held exactly by a float. The number of spectrum sections does not change this list.
constexpr D kColoredNoise[] = {
    row(F::Level, "Output level", 0, 4, 1, 10, kPlain, kLin),
    row(F::Slope, "Bilinear spectrum slope", -6, 6, -3.0103f, 5, kDbOct, kLin),
    row(F::LowCutoff, "Approximation range start", 1, 20000, 20, 5, kHz, kLog),
    row(F::HighCutoff, "Approximation range end", 1, 20000, 20000, 5, kHz, kLog),
    row(F::ReferenceFrequency, "Unity magnitude frequency", 1, 20000, 1000, 5, kHz, kLog),
    row(F::RandomSeed, "Note-start seed", 0, 16777215, 0, 0, kChoice, kDisc),
    row(F::Retrigger, "Restart history on note", 0, 1, 0, 0, kChoice, kDisc),
    row(F::Offset, "Output offset", -4, 4, 0, 10, kPlain, kLin),
};

// Same identities, ranges and order as the coloured noise table; only the slope's label differs. A
// change to one table usually needs the same change in the other to keep slots and ranges alike.
constexpr D kPhysicalNoise[] = {
    row(F::Level, "Output level", 0, 4, 1, 10, kPlain, kLin),
    row(F::Slope, "Physical-Hz spectrum slope", -6, 6, -3.0103f, 5, kDbOct, kLin),
    row(F::LowCutoff, "Approximation range start", 1, 20000, 20, 5, kHz, kLog),
    row(F::HighCutoff, "Approximation range end", 1, 20000, 20000, 5, kHz, kLog),
    row(F::ReferenceFrequency, "Unity magnitude frequency", 1, 20000, 1000, 5, kHz, kLog),
    row(F::RandomSeed, "Note-start seed", 0, 16777215, 0, 0, kChoice, kDisc),
    row(F::Retrigger, "Restart history on note", 0, 1, 0, 0, kChoice, kDisc),
    row(F::Offset, "Output offset", -4, 4, 0, 10, kPlain, kLin),
};

// Rates are per second and may be 0. Only slots 0 and 1 differ in identity from the exponential
// variant; the reset value, restart switch, gain and offset keep slots 2 to 5 in both.
constexpr D kSlewLinear[] = {
    row(F::RiseRate, "Rise rate", 0, 1000000000, 24, 5, kPerS, kLin),
    row(F::FallRate, "Fall rate", 0, 1000000000, 36, 5, kPerS, kLin),
    row(F::InitialValue, "Reset value", -1000000, 1000000, 0, 0, kPlain, kLin),
    row(F::Retrigger, "Reset on note", 0, 1, 0, 0, kChoice, kDisc),
    row(F::Gain, "Output gain", -4, 4, 1, 10, kPlain, kLin),
    row(F::Offset, "Output offset", -1000000, 1000000, 0, 10, kPlain, kLin),
};

// The time constants start at 0.01 ms because their scale is logarithmic. These are separate
// identities from the linear rates, so a rise rate looked up on an exponential slew is not found.
constexpr D kSlewExponential[] = {
    row(F::RiseTime, "Rise time constant", 0.01f, 60000, 120, 5, kMs, kLog),
    row(F::FallTime, "Fall time constant", 0.01f, 60000, 250, 5, kMs, kLog),
    row(F::InitialValue, "Reset value", -1000000, 1000000, 0, 0, kPlain, kLin),
    row(F::Retrigger, "Reset on note", 0, 1, 0, 0, kChoice, kDisc),
    row(F::Gain, "Output gain", -4, 4, 1, 10, kPlain, kLin),
    row(F::Offset, "Output offset", -1000000, 1000000, 0, 10, kPlain, kLin),
};

// The 32 step rows share one label and range; their identities are the fixed
// codes step01..step32.
constexpr std::array<D, 35> make_step_sequencer() {
  std::array<D, 35> list{};
  list[0] = row(F::Rate, "Internal step clock", 0, 40, 4, 5, kHz, kLin);
  list[1] = row(F::Length, "Steps", 1, 32, 8, 0, kChoice, kDisc);
  list[2] = row(F::Duty, "Gate fraction", 0.01f, 0.99f, 0.5f, 5, kPlain, kLin);
  // The identity is computed by adding k to the code of the first step, so the 32 step codes must
  // stay consecutive. For k = 4 the code is Step01 + 4 and the row lands in slot 7. With three
  // rows ahead of them, the steps fill slots 3 to 34 of the 35.
  for (std::uint8_t k = 0; k < 32; ++k) {
    const auto code = static_cast<F>(static_cast<std::uint8_t>(F::Step01) + k);
    list[3 + k] = row(code, "Step pitch offset", -96, 96, 0, 0, kSt, kLin);
  }
  return list;
}
constexpr std::array<D, 35> kStepSequencer = make_step_sequencer();

// The lowest ratio is 1/64 and the highest 64, so on the logarithmic scale the default of 1 lies
// exactly in the middle. None of the three rows has a smoothing time.
constexpr D kMusicalClock[] = {
    row(F::Ratio, "Cycles / quarter", 0.015625f, 64, 1, 0, kPlain, kLog),
    row(F::Offset, "Phase offset", 0, 1, 0, 0, kCyc, kLin),
    row(F::Duty, "Pulse duty", 0, 1, 0.5f, 0, kPlain, kLin),
};

constexpr D kConstant[] = {
    row(F::Value, "Value", -1000000, 1000000, 0, 10, kPlain, kLin),
};

constexpr D kOutput[] = {
    row(F::Gain, "Gain", 0, 4, 1, 10, kPlain, kLin),
    row(F::Pan, "Stereo balance", -1, 1, 0, 10, kPlain, kLin),
};

// Unlike the plain envelope, the stage times may be 0, so they use the linear scale. The
// curvatures are smoothed over 5 ms while the times are not, and a curvature of 0 is the centre of
// its range.
constexpr D kContourEnvelope[] = {
    row(F::Delay, "Delay", 0, 20000, 0, 0, kMs, kLin),
    row(F::Attack, "Attack", 0, 20000, 5, 0, kMs, kLin),
    row(F::Hold, "Hold", 0, 20000, 0, 0, kMs, kLin),
    row(F::Decay, "Decay", 0, 20000, 150, 0, kMs, kLin),
    row(F::Sustain, "Sustain", 0, 1, 0.7f, 0, kPlain, kLin),
    row(F::Release, "Release", 0, 30000, 250, 0, kMs, kLin),
    row(F::AttackCurve, "Attack curvature", -8, 8, 0, 5, kPlain, kLin),
    row(F::DecayCurve, "Decay curvature", -8, 8, 0, 5, kPlain, kLin),
    row(F::ReleaseCurve, "Release curvature", -8, 8, 0, 5, kPlain, kLin),
    row(F::Retrigger, "Reset envelope level on gate", 0, 1, 0, 0, kChoice, kDisc),
    row(F::Level, "Contour level", 0, 4, 1, 10, kPlain, kLin),
};

// Position is a displacement from -1 to 1 around the cursor here, while the wavetable and granular
// tables use the same identity for an absolute place from 0 to 1. Start, end and offset are
// fractions; the offset is relative to the region and has no smoothing because it applies at note
// start.
constexpr D kSamplePlayer[] = {
    row(F::Ratio, "Frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
    row(F::Speed, "Signed playback speed", -4, 4, 1, 5, kPlain, kLin),
    row(F::SampleStart, "Source region start", 0, 1, 0, 5, kPlain, kLin),
    row(F::SampleEnd, "Source region end", 0, 1, 1, 5, kPlain, kLin),
    row(F::SampleOffset, "Note start within source region", 0, 1, 0, 0, kPlain, kLin),
    row(F::LoopMode, "One shot / forward / ping pong", 0, 2, 0, 0, kChoice, kDisc),
    row(F::Crossfade, "Source loop overlap", 0, 2000, 0, 5, kMs, kLin),
    row(F::CrossfadeCurve, "Linear to cosine overlap", 0, 1, 1, 5, kPlain, kLin),
    row(F::Retrigger, "Restart on note", 0, 1, 1, 0, kChoice, kDisc),
    row(F::Freeze, "Freeze source cursor/scan", 0, 1, 0, 0, kChoice, kDisc),
    row(F::Position, "Live read-position displacement", -1, 1, 0, 5, kPlain, kLin),
    row(F::PositionCvAmount, "Source position CV amount", -4, 4, 1, 5, kPlain, kLin),
};

// The shape of this kind carries a grain count, yet the 27 rows apply to the source as a whole and
// there is no group per grain. The list is therefore the same for each count, and the kind is
// served as a fixed list.
constexpr D kGranular[] = {
    row(F::Ratio, "Frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
    row(F::Speed, "Signed playback speed", -4, 4, 1, 5, kPlain, kLin),
    row(F::Position, "Grain scan position", 0, 1, 0.5f, 5, kPlain, kLin),
    row(F::SampleStart, "Source region start", 0, 1, 0, 5, kPlain, kLin),
    row(F::SampleEnd, "Source region end", 0, 1, 1, 5, kPlain, kLin),
    row(F::Rate, "Grain density", 0, 1000, 40, 5, kHz, kLin),
    row(F::GrainSize, "Grain duration", 1, 2000, 100, 5, kMs, kLin),
    row(F::GrainPositionSpread, "Birth-position spread", 0, 1, 0, 5, kPlain, kLin),
    row(F::GrainPitchSpread, "Birth-pitch spread", 0, 2400, 0, 5, kCt, kLin),
    row(F::Pan, "Stereo balance", -1, 1, 0, 10, kPlain, kLin),
    row(F::GrainPanSpread, "Birth-pan spread", 0, 1, 0, 5, kPlain, kLin),
    row(F::GrainGainSpread, "Birth-gain spread", 0, 24, 0, 5, kDb, kLin),
    row(F::GrainSizeSpread, "Birth-duration spread", 0, 1, 0, 5, kPlain, kLin),
    row(F::GrainTimingSpread, "Launch-interval spread", 0, 1, 0, 5, kPlain, kLin),
    row(F::GrainReverseChance, "Reverse-grain probability", 0, 1, 0, 5, kPlain, kLin),
    row(F::GrainWindowShape, "Hann / triangle / Gaussian / Tukey", 0, 3, 0, 0, kChoice, kDisc),
    row(F::GrainWindowWidth, "Gaussian width / Tukey taper", 0.05f, 1, 0.5f, 5, kPlain, kLin),
    row(F::GrainWindowSkew, "Window peak position", 0.05f, 0.95f, 0.5f, 5, kPlain, kLin),
    row(F::ScanRate, "Independent source scan rate", -4, 4, 0, 5, kHz, kLin),
    row(F::Retrigger, "Restart on note", 0, 1, 1, 0, kChoice, kDisc),
    row(F::Freeze, "Freeze source cursor/scan", 0, 1, 0, 0, kChoice, kDisc),
    row(F::GrainBoundaryMode, "Clamp / wrap / reflect grains", 0, 2, 0, 0, kChoice, kDisc),
    row(F::RandomSeed, "Birth-randomness seed", 0, 16777215, 0, 0, kChoice, kDisc),
    row(F::PositionCvAmount, "Source position CV amount", -4, 4, 1, 5, kPlain, kLin),
};

// --- Counted kinds: a head, then one group per member index. ---

// How a group row's default depends on the member index k.
enum class DefaultRule : std::uint8_t { Fixed, IndexPlusOne, OneForFirst };

// Describes one parameter that is repeated for each member. It holds a family where a finished
// descriptor holds an identity, since the member index is only added on expansion. Rows that leave
// out the rule get the plain stored default.
struct GroupRow {
  Family family;
  std::string_view label;
  float minimum;
  float maximum;
  float default_value;
  float smoothing_ms;
  ParameterUnit unit;
  ParameterScale scale;
  DefaultRule rule = DefaultRule::Fixed;
};

// Turns a group row into the descriptor of member k, counted from 0. The two special rules replace
// the stored default: with IndexPlusOne member 0 gets 1 and member 63 gets 64, just reaching the
// partial ratio's maximum, and with OneForFirst member 0 gets 1 and the others 0.
constexpr D group_member(const GroupRow& g, std::uint8_t k) {
  float def = g.default_value;
  if (g.rule == DefaultRule::IndexPlusOne) def = static_cast<float>(k + 1);
  if (g.rule == DefaultRule::OneForFirst) def = k == 0 ? 1.0f : 0.0f;
  return D{g.label, g.minimum, g.maximum, def, g.smoothing_ms, ParameterId(g.family, k), g.unit,
           g.scale};
}

// Lays out the head, then a whole group per member, so row j of member k sits at Head + k * Group
// + j. Fine tune (row 1) of unison member 2 is at 11 + 2 * 6 + 1 = 24. Because members follow each
// other, the list for a smaller count is a prefix of this one, and one array serves each count up
// to Max. That holds only while no head row depends on the count.
template <std::size_t Head, std::size_t Group, std::size_t Max>
constexpr std::array<D, Head + Group * Max> make_counted(const D (&head)[Head],
                                                          const GroupRow (&group)[Group]) {
  std::array<D, Head + Group * Max> list{};
  for (std::size_t i = 0; i < Head; ++i) list[i] = head[i];
  for (std::size_t k = 0; k < Max; ++k) {
    for (std::size_t j = 0; j < Group; ++j) {
      list[Head + k * Group + j] = group_member(group[j], static_cast<std::uint8_t>(k));
    }
  }
  return list;
}

// The first seven rows repeat the plain oscillator's, in the same slots. The four after them act
// on the whole stack, before the per-oscillator rows begin at slot 11.
constexpr D kUnisonHead[] = {
    row(F::Ratio, "Frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
    row(F::PulseWidth, "Pulse width", 0.05f, 0.95f, 0.5f, 5, kPlain, kLin),
    row(F::Phase, "Note start phase", 0, 1, 0, 0, kCyc, kLin),
    row(F::Retrigger, "Restart phase on note", 0, 1, 0, 0, kChoice, kDisc),
    row(F::UnisonDetune, "Outer unison detune", 0, 2400, 15, 5, kCt, kLin),
    row(F::UnisonSpread, "Symmetric stereo spread", 0, 1, 0.6f, 10, kPlain, kLin),
    row(F::UnisonPhaseSpread, "Restart phase span", 0, 1, 0, 0, kCyc, kLin),
    row(F::UnisonNormalization, "Count gain normalization exponent", 0, 1, 1, 10, kPlain, kLin),
};
// The pulse width here is an offset: added to the head's default of 0.5, its ±0.45 spans 0.05 to
// 0.95, the same limits as the head row. Fine tune reaches 2400 cents either way, twice the head's
// range.
constexpr GroupRow kUnisonGroup[] = {
    {Family::UnisonRatio, "Oscillator frequency ratio", 0, 64, 1, 5, kPlain, kLin},
    {Family::UnisonFine, "Oscillator fine tune", -2400, 2400, 0, 5, kCt, kLin},
    {Family::UnisonLevel, "Oscillator signed level", -4, 4, 1, 10, kPlain, kLin},
    {Family::UnisonPan, "Oscillator pan offset", -1, 1, 0, 10, kPlain, kLin},
    {Family::UnisonPhase, "Oscillator restart phase offset", -1, 1, 0, 0, kCyc, kLin},
    {Family::UnisonPulseWidth, "Oscillator pulse width offset", -0.45f, 0.45f, 0, 5, kPlain, kLin},
};

constexpr D kAdditiveHead[] = {
    row(F::Ratio, "Frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
    row(F::PhaseModDepth, "Phase modulation index", 0, 64, 1, 5, kIdx, kLin),
    row(F::Phase, "Note start phase", 0, 1, 0, 0, kCyc, kLin),
    row(F::Retrigger, "Restart phase on note", 0, 1, 0, 0, kChoice, kDisc),
};
// With the two default rules a new additive source starts with whole-number ratios 1, 2, 3 and so
// on, but only its first partial has a level above 0. The envelope amount defaults to 0, and the
// ten rows after it hold that partial's own contour.
constexpr GroupRow kAdditiveGroup[] = {
    {Family::PartialRatio, "Partial frequency ratio", 0, 64, 0, 5, kPlain, kLin, DefaultRule::IndexPlusOne},
    {Family::PartialLevel, "Partial signed level", -4, 4, 0, 10, kPlain, kLin, DefaultRule::OneForFirst},
    {Family::PartialPhase, "Partial phase offset", -1, 1, 0, 5, kCyc, kLin},
    {Family::PartialEnvelopeAmount, "Partial envelope amount", 0, 1, 0, 5, kPlain, kLin},
    {Family::PartialDelay, "Delay", 0, 20000, 0, 0, kMs, kLin},
    {Family::PartialAttack, "Attack", 0, 20000, 5, 0, kMs, kLin},
    {Family::PartialHold, "Hold", 0, 20000, 0, 0, kMs, kLin},
    {Family::PartialDecay, "Decay", 0, 20000, 150, 0, kMs, kLin},
    {Family::PartialSustain, "Sustain", 0, 1, 0.7f, 0, kPlain, kLin},
    {Family::PartialRelease, "Release", 0, 30000, 250, 0, kMs, kLin},
    {Family::PartialAttackCurve, "Attack curvature", -8, 8, 0, 5, kPlain, kLin},
    {Family::PartialDecayCurve, "Decay curvature", -8, 8, 0, 5, kPlain, kLin},
    {Family::PartialReleaseCurve, "Release curvature", -8, 8, 0, 5, kPlain, kLin},
    {Family::PartialEnvelopeRetrigger, "Reset envelope level on gate", 0, 1, 0, 0, kChoice, kDisc},
};

constexpr D kSampleHoldBankHead[] = {
    row(F::Retrigger, "Reset hold bank on note", 0, 1, 1, 0, kChoice, kDisc),
};
// Thresholds, hysteresis and the reset value have no smoothing time, while the live gain and
// offset use 5 ms.
constexpr GroupRow kSampleHoldBankGroup[] = {
    {Family::CaptureMode, "Capture (0 rising, 1 falling, 2 both, 3 track high, 4 track low)", 0, 4, 0, 0, kChoice, kDisc},
    {Family::CaptureThreshold, "Clock threshold", -16, 16, 0.5f, 0, kPlain, kLin},
    {Family::CaptureHysteresis, "Clock hysteresis width", 0, 32, 0, 0, kPlain, kLin},
    {Family::CaptureGain, "Live mapped gain", -16, 16, 1, 5, kPlain, kLin},
    {Family::CaptureOffset, "Live mapped offset", -1000000, 1000000, 0, 5, kPlain, kLin},
    {Family::CaptureResetValue, "Reset held value", -1000000, 1000000, 0, 0, kPlain, kLin},
};

// These two rows apply to the bank as a whole. Coupling defaults to 1, parallel, not to the lowest
// choice.
constexpr D kTriggerDelayHead[] = {
    row(F::Coupling, "Coupling (0 independent, 1 parallel, 2 series)", 0, 2, 1, 0, kChoice, kDisc),
    row(F::Retrigger, "Reset bank on note", 0, 1, 1, 0, kChoice, kDisc),
};
// Delay and width have no smoothing time, in line with their labels, which say they are latched on
// arrival. The pulse level is the one row that is smoothed.
constexpr GroupRow kTriggerDelayGroup[] = {
    {Family::TriggerDelayMs, "Delay (latched on arrival)", 0, 60000, 0, 0, kMs, kLin},
    {Family::TriggerWidthMs, "Pulse width (latched on arrival)", 0, 60000, 10, 0, kMs, kLin},
    {Family::TriggerThreshold, "Trigger threshold", -16, 16, 0.5f, 0, kPlain, kLin},
    {Family::TriggerHysteresis, "Trigger hysteresis width", 0, 32, 0, 0, kPlain, kLin},
    {Family::TriggerPolicy, "Busy retrigger (0 ignore, 1 restart, 2 extend)", 0, 2, 1, 0, kChoice, kDisc},
    {Family::TriggerLevel, "Live pulse level", -16, 16, 1, 5, kPlain, kLin},
};

// The first seven rows match the additive head, and the four morph rows push the partial groups on
// to slot 11. The scan defaults to the full range from 0 to 1.
constexpr D kSpectralMorphHead[] = {
    row(F::Ratio, "Frequency ratio", 0, 64, 1, 5, kPlain, kLin),
    row(F::Coarse, "Transpose", -96, 96, 0, 5, kSt, kLin),
    row(F::Fine, "Fine tune", -1200, 1200, 0, 5, kCt, kLin),
    row(F::Level, "Level", 0, 4, 1, 10, kPlain, kLin),
    row(F::PhaseModDepth, "Phase modulation index", 0, 64, 1, 5, kIdx, kLin),
    row(F::Phase, "Note start phase", 0, 1, 0, 0, kCyc, kLin),
    row(F::Retrigger, "Restart phase on note", 0, 1, 0, 0, kChoice, kDisc),
    row(F::MorphPosition, "Morph position", 0, 1, 0, 5, kPlain, kLin),
    row(F::MorphCvAmount, "Morph position CV amount", -4, 4, 1, 5, kPlain, kLin),
    row(F::MorphStart, "Scan start", 0, 1, 0, 5, kPlain, kLin),
    row(F::MorphEnd, "Scan end", 0, 1, 1, 5, kPlain, kLin),
};
// Uses the additive families in the same order, but ratio and level are multipliers here. They
// therefore default to 1 for each member, which leaves a value unchanged, and need neither of the
// index-based rules.
constexpr GroupRow kSpectralMorphGroup[] = {
    {Family::PartialRatio, "Partial frequency multiplier", 0, 64, 1, 5, kPlain, kLin},
    {Family::PartialLevel, "Partial signed level multiplier", -4, 4, 1, 10, kPlain, kLin},
    {Family::PartialPhase, "Partial phase offset", -1, 1, 0, 5, kCyc, kLin},
    {Family::PartialEnvelopeAmount, "Partial envelope amount", 0, 1, 0, 5, kPlain, kLin},
    {Family::PartialDelay, "Delay", 0, 20000, 0, 0, kMs, kLin},
    {Family::PartialAttack, "Attack", 0, 20000, 5, 0, kMs, kLin},
    {Family::PartialHold, "Hold", 0, 20000, 0, 0, kMs, kLin},
    {Family::PartialDecay, "Decay", 0, 20000, 150, 0, kMs, kLin},
    {Family::PartialSustain, "Sustain", 0, 1, 0.7f, 0, kPlain, kLin},
    {Family::PartialRelease, "Release", 0, 30000, 250, 0, kMs, kLin},
    {Family::PartialAttackCurve, "Attack curvature", -8, 8, 0, 5, kPlain, kLin},
    {Family::PartialDecayCurve, "Decay curvature", -8, 8, 0, 5, kPlain, kLin},
    {Family::PartialReleaseCurve, "Release curvature", -8, 8, 0, 5, kPlain, kLin},
    {Family::PartialEnvelopeRetrigger, "Reset envelope level on gate", 0, 1, 0, 0, kChoice, kDisc},
};

// The first two template arguments must equal the array sizes or the call does not compile. The
// third, the largest count, is not checked against anything, and must match both the layout table
// below and the limit used when a shape is validated.
constexpr auto kUnison = make_counted<11, 6, 16>(kUnisonHead, kUnisonGroup);
constexpr auto kAdditive = make_counted<7, 14, 64>(kAdditiveHead, kAdditiveGroup);
constexpr auto kSampleHoldBank = make_counted<1, 6, 32>(kSampleHoldBankHead, kSampleHoldBankGroup);
constexpr auto kTriggerDelay = make_counted<2, 6, 32>(kTriggerDelayHead, kTriggerDelayGroup);
constexpr auto kSpectralMorph = make_counted<11, 14, 64>(kSpectralMorphHead, kSpectralMorphGroup);
// The size is 11 + 14 * 64 = 907, just ahead of the additive list at 903. The check stops the
// shared constant from drifting away from this table when a morph row is added or removed.
static_assert(kSpectralMorph.size() == kLongestParameterList);

// --- Counted kinds whose head depends on the count: one list per count,
// stored back to back. ---

constexpr float as_float(std::size_t n) { return static_cast<float>(n); }

// Writes exactly eight rows to out, for a switch with n channels. The count sets the ranges: with
// n = 4 the length runs from 1 to 4 and defaults to 4, and the reset stage runs from 0 to 3. This
// is why a prefix of the longest list will not do for this kind. With n = 1 the reset stage can
// only be 0.
constexpr void sequential_switch_head(D* out, std::size_t n) {
  out[0] = row(F::Length, "Active stages", 1, as_float(n), as_float(n), 0, kChoice, kDisc);
  out[1] = row(F::InitialStep, "Reset stage (zero-based)", 0, as_float(n - 1), 0, 0, kChoice, kDisc);
  out[2] = row(F::Direction, "Direction (0 forward, 1 reverse, 2 ping-pong)", 0, 2, 0, 0, kChoice, kDisc);
  out[3] = row(F::Threshold, "Clock/reset threshold", -16, 16, 0.5f, 0, kPlain, kLin);
  out[4] = row(F::Hysteresis, "Clock/reset hysteresis width", 0, 32, 0, 0, kPlain, kLin);
  out[5] = row(F::Retrigger, "Reset on note", 0, 1, 1, 0, kChoice, kDisc);
  out[6] = row(F::Gain, "Output gain", -16, 16, 1, 5, kPlain, kLin);
  out[7] = row(F::Offset, "Output offset", -1000000, 1000000, 0, 5, kPlain, kLin);
}
constexpr GroupRow kSequentialSwitchGroup[] = {
    {Family::ChannelGain, "Channel signed gain", -16, 16, 1, 5, kPlain, kLin},
};

// Writes exactly fourteen rows to out. Only the length and the reset step depend on n, but that is
// enough to need a separate list per count. Gain and offset come in three pairs, one for each
// value row of the steps.
constexpr void control_sequencer_head(D* out, std::size_t n) {
  out[0] = row(F::Rate, "Internal rate", 0, 1000, 4, 5, kHz, kLin);
  out[1] = row(F::Length, "Active steps", 1, as_float(n), as_float(n), 0, kChoice, kDisc);
  out[2] = row(F::InitialStep, "Reset step (zero-based)", 0, as_float(n - 1), 0, 0, kChoice, kDisc);
  out[3] = row(F::Direction, "Direction (0 forward, 1 reverse, 2 ping-pong)", 0, 2, 0, 0, kChoice, kDisc);
  out[4] = row(F::Threshold, "Trigger threshold", -16, 16, 0.5f, 0, kPlain, kLin);
  out[5] = row(F::Hysteresis, "Trigger hysteresis width", 0, 32, 0, 0, kPlain, kLin);
  out[6] = row(F::Retrigger, "Reset on note", 0, 1, 1, 0, kChoice, kDisc);
  out[7] = row(F::LoopMode, "Traversal (0 once, 1 loop)", 0, 1, 1, 0, kChoice, kDisc);
  out[8] = row(F::Gain1, "Row 1 gain", -16, 16, 1, 5, kPlain, kLin);
  out[9] = row(F::Gain2, "Row 2 gain", -16, 16, 1, 5, kPlain, kLin);
  out[10] = row(F::Gain3, "Row 3 gain", -16, 16, 1, 5, kPlain, kLin);
  out[11] = row(F::Offset1, "Row 1 offset", -1000000, 1000000, 0, 5, kPlain, kLin);
  out[12] = row(F::Offset2, "Row 2 offset", -1000000, 1000000, 0, 5, kPlain, kLin);
  out[13] = row(F::Offset3, "Row 3 offset", -1000000, 1000000, 0, 5, kPlain, kLin);
}
// Duration, gate fraction and mode have no smoothing time, while the three row values are smoothed
// over 5 ms. The duration multiplier starts at 0.125, so a step cannot be given zero length
// through it.
constexpr GroupRow kControlSequencerGroup[] = {
    {Family::StageValue1, "Row 1 value", -1000000, 1000000, 0, 5, kPlain, kLin},
    {Family::StageValue2, "Row 2 value", -1000000, 1000000, 0, 5, kPlain, kLin},
    {Family::StageValue3, "Row 3 value", -1000000, 1000000, 0, 5, kPlain, kLin},
    {Family::StageTimeScale, "Step duration multiplier (latched on entry)", 0.125f, 128, 1, 0, kPlain, kLin},
    {Family::StageDuty, "Internal gate fraction", 0, 1, 0.5f, 0, kPlain, kLin},
    {Family::StageMode, "Step mode (0 normal, 1 skip, 2 stop; latched on entry)", 0, 2, 0, 0, kChoice, kDisc},
};

// Writes exactly ten rows to out, and these mix two ways of counting segments. Loop start, loop
// end and release start are zero-based, while the hold point counts from 1 so that 0 can mean off.
// With n = 4 the loop end defaults to 3, the hold point runs from 0 to 4, and the release start
// runs from 0 to 4, where 4 is no segment but completes the function. Its default, 3, is the last
// segment.
constexpr void function_generator_head(D* out, std::size_t n) {
  out[0] = row(F::InitialValue, "Initial value", -1000000, 1000000, 0, 0, kPlain, kLin);
  out[1] = row(F::TimeScale, "Segment time multiplier", 0.001f, 1000, 1, 5, kPlain, kLog);
  out[2] = row(F::LoopMode, "Loop: off / while gate / always", 0, 2, 0, 0, kChoice, kDisc);
  out[3] = row(F::LoopStart, "First loop segment (zero based)", 0, as_float(n - 1), 0, 0, kChoice, kDisc);
  out[4] = row(F::LoopEnd, "Last loop segment (inclusive)", 0, as_float(n - 1), as_float(n - 1), 0, kChoice, kDisc);
  out[5] = row(F::SustainPoint, "Hold after segment: 0 off, 1..count", 0, as_float(n), 0, 0, kChoice, kDisc);
  out[6] = row(F::ReleaseStart, "Release segment (count completes)", 0, as_float(n), as_float(n - 1), 0, kChoice, kDisc);
  out[7] = row(F::Retrigger, "Restart level: current / initial", 0, 1, 1, 0, kChoice, kDisc);
  out[8] = row(F::Gain, "Function gain", -4, 4, 1, 10, kPlain, kLin);
  out[9] = row(F::Offset, "Function offset", -1000000, 1000000, 0, 10, kPlain, kLin);
}
// A duration may be 0. Time and target have no smoothing; only the curvature does.
constexpr GroupRow kFunctionGeneratorGroup[] = {
    {Family::SegmentTime, "Segment duration", 0, 60000, 100, 0, kMs, kLin},
    {Family::SegmentValue, "Segment target", -1000000, 1000000, 0, 0, kPlain, kLin},
    {Family::SegmentCurve, "Segment curvature", -8, 8, 0, 5, kPlain, kLin},
};

// Total length of the lists for counts 1..=max, head h and group g.
constexpr std::size_t per_count_total(std::size_t h, std::size_t g, std::size_t max) {
  // Sums h + g * n for n from 1 to max. For the sequential switch this is 8 * 16 + 1 * 16 * 17 / 2
  // = 264 descriptors. One of max and max + 1 is even, so the division leaves no remainder.
  return h * max + g * max * (max + 1) / 2;
}
constexpr std::size_t per_count_offset(std::size_t h, std::size_t g, std::size_t n) {
  // The list for count n starts where the lists for 1 to n - 1 end. With h = 8 and g = 1, count 1
  // starts at 0 and count 3 at 9 + 10 = 19. n must be at least 1, as the unsigned subtraction
  // would wrap around for 0.
  return per_count_total(h, g, n - 1);
}

template <std::size_t Head, std::size_t Group, std::size_t Max>
constexpr auto make_per_count(void (*head)(D*, std::size_t), const GroupRow (&group)[Group]) {
  std::array<D, per_count_total(Head, Group, Max)> all{};
  for (std::size_t n = 1; n <= Max; ++n) {
    // Each count gets its own complete list, so member groups are repeated in all lists long
    // enough to hold them. Storage grows with the square of Max: 3616 descriptors for the control
    // sequencer and 6880 for the function generator.
    D* list = all.data() + per_count_offset(Head, Group, n);
    // The head goes in first and must fill all Head slots, since a slot it skipped would keep an
    // empty descriptor. A row written beyond Head would be overwritten by the first group below.
    head(list, n);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t j = 0; j < Group; ++j) {
        list[Head + k * Group + j] = group_member(group[j], static_cast<std::uint8_t>(k));
      }
    }
  }
  return all;
}

// The compiler checks the second template argument against the group array, but nothing ties the
// first to the head function. The values 8, 14 and 10 must therefore be kept equal to the number
// of rows those functions write.
constexpr auto kSequentialSwitch = make_per_count<8, 1, 16>(sequential_switch_head, kSequentialSwitchGroup);
constexpr auto kControlSequencer = make_per_count<14, 6, 32>(control_sequencer_head, kControlSequencerGroup);
constexpr auto kFunctionGenerator = make_per_count<10, 3, 64>(function_generator_head, kFunctionGeneratorGroup);

// The layout of a counted kind: where its lists live and how a family member
// finds its slot.
struct CountedLayout {
  // Number of rows before the first member group, and so the slot of member 0's first row.
  std::size_t head;
  std::size_t max;
  std::span<const GroupRow> group;
  const D* lists;       // the list of the largest count, or the first per-count list
  // True when lists points to the back-to-back lists, so that the count also decides where a list
  // starts. False when the count only decides how much of one list is used.
  bool per_count;
};

// Returns no value for kinds without member groups, which tells callers to use the fixed lists.
// Granular and the two coloured noises land there too, although their shapes have a count. The
// head sizes and maxima repeat the template arguments above by hand and must be changed with them,
// or slots would be computed wrongly.
std::optional<CountedLayout> counted_layout(NodeKindCode code) {
  using C = NodeKindCode;
  switch (code) {
    case C::Unison: return CountedLayout{11, 16, kUnisonGroup, kUnison.data(), false};
    case C::Additive: return CountedLayout{7, 64, kAdditiveGroup, kAdditive.data(), false};
    case C::SampleHoldBank:
      return CountedLayout{1, 32, kSampleHoldBankGroup, kSampleHoldBank.data(), false};
    case C::TriggerDelay: return CountedLayout{2, 32, kTriggerDelayGroup, kTriggerDelay.data(), false};
    case C::SequentialSwitch:
      return CountedLayout{8, 16, kSequentialSwitchGroup, kSequentialSwitch.data(), true};
    case C::ControlSequencer:
      return CountedLayout{14, 32, kControlSequencerGroup, kControlSequencer.data(), true};
    case C::FunctionGenerator:
      return CountedLayout{10, 64, kFunctionGeneratorGroup, kFunctionGenerator.data(), true};
    case C::SpectralMorph:
      return CountedLayout{11, 64, kSpectralMorphGroup, kSpectralMorph.data(), false};
    default: return std::nullopt;
  }
}

std::span<const D> counted_list(const CountedLayout& layout, std::size_t n) {
  // This must come before the offset is computed, which is not valid for n = 0. A count outside 1
  // to max yields an empty list, not a shortened one.
  if (n < 1 || n > layout.max) return {};
  const std::size_t length = layout.head + layout.group.size() * n;
  // For three unison oscillators this is the first 11 + 6 * 3 = 29 rows of the shared array. For a
  // function generator with two segments, the return below gives 16 rows starting at offset 13.
  if (!layout.per_count) return {layout.lists, length};
  return {layout.lists + per_count_offset(layout.head, layout.group.size(), n), length};
}

// Expects callers to have tried the counted layouts first, because a counted kind reaching this
// switch would get the empty default and seem to have no parameters.
std::span<const D> fixed_list(const NodeShape& shape) {
  using C = NodeKindCode;
  switch (shape.code()) {
    // These kinds are listed on purpose with an empty list: they have no parameters to look up.
    case C::Performance:
    case C::SampleHold:
    case C::UnitDelay: return {};
    case C::Oscillator: return kOscillator;
    case C::SyncOscillator: return kSyncOscillator;
    case C::MultiWaveOscillator: return kMultiWaveOscillator;
    case C::Wavefolder: return kWavefolder;
    case C::CombResonator:
      // Any mode other than feedback gets the decay table. The casts give both branches one type,
      // as the arrays themselves are distinct objects.
      return shape.comb_mode() == CombMode::Feedback ? std::span<const D>(kCombFeedback)
                                                     : std::span<const D>(kCombDecay);
    case C::FmOperator: return kFmOperator;
    case C::Wavetable: return kWavetable;
    case C::Lfo: return kLfo;
    case C::Envelope: return kEnvelope;
    case C::Filter: return kFilter;
    case C::StateVariableFilter: return kStateVariableFilter;
    case C::LadderFilter: return kLadderFilter;
    case C::FilterBank: return kFilterBank;
    case C::Mixer: return kMixer;
    case C::Vca: return kVca;
    case C::Math: return kMath;
    case C::Noise: return kNoise;
    case C::ColoredNoise: return kColoredNoise;
    case C::PhysicalNoise: return kPhysicalNoise;
    case C::Slew:
      // Any mode other than linear gets the exponential table, in the same way as for the comb.
      return shape.slew_mode() == SlewMode::Linear ? std::span<const D>(kSlewLinear)
                                                   : std::span<const D>(kSlewExponential);
    case C::StepSequencer: return kStepSequencer;
    case C::MusicalClock: return kMusicalClock;
    case C::Constant: return kConstant;
    case C::Output: return kOutput;
    case C::ContourEnvelope: return kContourEnvelope;
    case C::SamplePlayer: return kSamplePlayer;
    case C::Granular: return kGranular;
    default: return {};
  }
}

// Scans for the first row with this exact identity, index included. It is used only for fixed
// lists and heads, the longest of which has 35 rows, so the scan stays short.
std::optional<std::size_t> linear_slot(std::span<const D> list, ParameterId id) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].identity == id) return i;
  }
  return std::nullopt;
}

}  // namespace

std::span<const ParameterDescriptor> list_node_parameters(const NodeShape& shape) {
  // A counted kind without a count is treated as having 0 members, which gives an empty list with
  // not even the head rows in it.
  if (const auto layout = counted_layout(shape.code())) {
    return counted_list(*layout, shape.count().value_or(0));
  }
  return fixed_list(shape);
}

// Finds head rows by scanning and member rows by arithmetic, so a spectral morph list of 907 rows
// takes at most 14 comparisons for a partial. The result is an index into what
// list_node_parameters returns for the same shape, and should not be kept if the kind, mode or
// count changes.
std::optional<std::size_t> find_parameter_slot(const NodeShape& shape, ParameterId id) {
  const auto layout = counted_layout(shape.code());
  if (!layout) return linear_slot(fixed_list(shape), id);
  const std::size_t n = shape.count().value_or(0);
  const std::span<const D> list = counted_list(*layout, n);
  // An invalid count stops here, before the head is cut from the list; taking the first rows of an
  // empty span is undefined behaviour.
  if (list.empty()) return std::nullopt;
  // Identities without an index can only be in the head, so the search is limited to it.
  if (!id.is_indexed()) return linear_slot(list.first(layout->head), id);
  // Indices start at 0, so a count of 3 accepts 0, 1 and 2. Without this test the slot would fall
  // beyond the list, on the rows of an unused member or in the list of the next count.
  if (id.index() >= n) return std::nullopt;
  for (std::size_t j = 0; j < layout->group.size(); ++j) {
    if (static_cast<std::uint8_t>(layout->group[j].family) == id.code()) {
      // Mirrors the layout used when the tables were built. For the phase of partial 5 in a
      // spectral morph, row 2 of its group, this is 11 + 5 * 14 + 2 = 83.
      return layout->head + id.index() * layout->group.size() + j;
    }
  }
  return std::nullopt;
}

// Returns null when the shape does not have the parameter. Otherwise the pointer goes into a
// static table, so it stays valid and must not be freed.
const ParameterDescriptor* lookup_parameter_descriptor(const NodeShape& shape, ParameterId id) {
  const auto slot = find_parameter_slot(shape, id);
  if (!slot) return nullptr;
  // The index needs no further check, because the slot was found in the list for this same shape.
  return &list_node_parameters(shape)[*slot];
}

// Looks at the code alone, so the unison phase matches for any member index and the node kind
// plays no part. The codes listed must all differ, fixed and family alike, or the switch does not
// compile. All of them have a smoothing time of 0 in the tables above; the partial phase, which is
// smoothed over 5 ms, is not one of them.
bool is_note_start_parameter(ParameterId id) {
  switch (id.code()) {
    case static_cast<std::uint8_t>(F::Phase):
    case static_cast<std::uint8_t>(F::SampleOffset):
    case static_cast<std::uint8_t>(F::UnisonPhaseSpread):
    case static_cast<std::uint8_t>(F::InitialValue):
    case static_cast<std::uint8_t>(F::FollowerPhase):
    case static_cast<std::uint8_t>(F::SyncClockPhase):
    case static_cast<std::uint8_t>(Family::UnisonPhase):
      return true;
    default:
      return false;
  }
}

}  // namespace velloran::synth
