/*
 * Holds the static port tables of the node kinds and returns, for a given NodeKind, its input or
 * output list as a span. A row's position is its port index, and processing code such as the wide
 * dispatcher reads signals by that index, so reordering rows changes behaviour. Kinds with
 * repeated members are expanded at compile time to their largest count: member_names spells the
 * numbered names, expand_members places them after the fixed rows, and members_part cuts the list
 * to the node's own count. The spans point into static arrays, so callers hold views and own
 * nothing.
 */
#include "synth-core/synth/modular/parameter/node_ports.hpp"

#include <array>
#include <optional>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

// Short names so that each row reads like the port tables it was written from.
constexpr SignalKind kAudio = SignalKind::Audio;
// Covers oscillator pitch and also event rates, such as the control sequencer's rate_offset and
// the granular density_offset.
constexpr SignalKind kHz = SignalKind::FrequencyHz;
// Used for absolute notes and for relative shifts alike; the port name tells which is meant.
constexpr SignalKind kSt = SignalKind::PitchSemitones;
// Used only by the unison's detune_offset; other tuning offsets in these tables are in semitones,
// where 100 cents make one.
constexpr SignalKind kCt = SignalKind::DetuneCents;
// Marks offsets that are added in decibels, before any conversion to a linear gain.
constexpr SignalKind kDb = SignalKind::GainDecibels;
// Serves held gates, one-frame events and status flags alike, so the kind alone does not say
// whether a port reacts to an edge or to a level.
constexpr SignalKind kTrigger = SignalKind::Trigger;
// Used for phases, fractions and positions as well as for performance controls and envelopes.
constexpr SignalKind kUnipolar = SignalKind::Unipolar;
// Used for signed signals such as the LFO output, the polarity outputs and the granular
// pan_offset.
constexpr SignalKind kBipolar = SignalKind::Bipolar;
// The general kind for numbers without a unit of their own. Some rows state a unit only in the
// description, for instance size_offset, which is added in milliseconds.
constexpr SignalKind kValue = SignalKind::Value;
// Used where a time is added to a time, as in the comb's decay_offset and the exponential slew.
constexpr SignalKind kMs = SignalKind::TimeMilliseconds;
// Used only by the linear slew, whose rise and fall are speeds and not durations.
constexpr SignalKind kPerSecond = SignalKind::RatePerSecond;
// Used only by the slope_offset of the two shaped noise kinds.
constexpr SignalKind kDbPerOctave = SignalKind::SlopeDecibelsPerOctave;
// Used only by the state-variable filter. The filter bank's q_offset is a plain value.
constexpr SignalKind kQ = SignalKind::QualityFactor;

// Suits additive inputs, because an unwired offset then changes nothing. Some zero rows also
// describe an internal source or a missing one, and there the wiring matters besides the value.
constexpr InputFallback kZero = InputFallback::Zero;
// Used for the frequency inputs of sound sources and the comb resonator, so an unpatched node
// follows the played note.
constexpr InputFallback kNoteFrequency = InputFallback::NoteFrequency;
// Lets gates, enables and some triggers follow the played note until a cable replaces them.
constexpr InputFallback kNoteGate = InputFallback::NoteGate;
// Suits multipliers and enables, where a zero fallback would mute or disable an unpatched node.
constexpr InputFallback kOne = InputFallback::One;

// Takes the arguments in reading order, which differs from the field order of PortDescriptor,
// where the description comes second. The trailing 0 is a placeholder: port_lists_addressable
// reads that position only for an EarlierInput fallback.
constexpr PortDescriptor in_port(std::string_view name, SignalKind signal,
                                 InputFallback fallback, std::string_view description) {
  return PortDescriptor{name, description, signal, fallback, 0};
}

// Describes an input that, when unwired, takes the value of another input in the same list. The
// position is an index into that list and must be lower than the row's own index, which
// port_lists_addressable checks.
constexpr PortDescriptor earlier_port(std::string_view name, SignalKind signal,
                                      std::uint8_t position, std::string_view description) {
  return PortDescriptor{name, description, signal, InputFallback::EarlierInput, position};
}

// Outputs have no fallback of their own; Zero and position 0 only fill the shared descriptor
// fields.
constexpr PortDescriptor out_port(std::string_view name, SignalKind signal,
                                  std::string_view description) {
  return PortDescriptor{name, description, signal, InputFallback::Zero, 0};
}

// Member ports repeat a group of rows once per member k, each name followed by
// the two-digit member number k + 1. The names live in their own static array
// so the expanded rows can point into it.
constexpr std::size_t kMemberNameCapacity = 24;

// Owns the characters that the expanded rows refer to. An instance needs static storage, since a
// PortDescriptor name is a string_view and would dangle if the array were a temporary.
template <std::size_t Members, std::size_t PerMember>
struct MemberNames {
  std::array<std::array<char, kMemberNameCapacity>, Members * PerMember> text{};
  // The real length is stored because the text is padded with zero bytes up to the capacity, and
  // the views must stop before that padding.
  std::array<std::size_t, Members * PerMember> length{};
};

// Builds the names in the same flat order that expand_members walks: the whole group for member 1,
// then the whole group for member 2. Members is given explicitly while PerMember is deduced from
// the group, so adding a row to a group needs no other change here.
template <std::size_t Members, std::size_t PerMember>
constexpr MemberNames<Members, PerMember> member_names(
    const std::array<PortDescriptor, PerMember>& group) {
  static_assert(Members <= 99, "member numbers have two digits");
  MemberNames<Members, PerMember> names;
  for (std::size_t k = 0; k < Members; ++k) {
    for (std::size_t j = 0; j < PerMember; ++j) {
      // With three rows per member, k = 1 and j = 2 give index 5, the third name of the second
      // member.
      const std::size_t at = k * PerMember + j;
      const std::string_view prefix = group[j].name;
      // The capacity of 24 leaves 22 characters for the prefix. The tables call this function in
      // constexpr initialisers, so a longer prefix stops the build and does not cut the name
      // short.
      if (prefix.size() + 2 > kMemberNameCapacity) base::panic("member port name too long");
      std::size_t n = 0;
      for (char c : prefix) names.text[at][n++] = c;
      // Numbers start at 1 and keep a leading zero: k = 0 writes 01 and k = 9 writes 10. The fixed
      // width keeps names of one group equally long and in order when sorted as text.
      names.text[at][n++] = static_cast<char>('0' + (k + 1) / 10);
      names.text[at][n++] = static_cast<char>('0' + (k + 1) % 10);
      names.length[at] = n;
    }
  }
  return names;
}

// Lays out the fixed rows first and then one full group per member, so a shorter count is always a
// prefix of the result. Member rows copy the group's row and change only the name. The names
// object must be the one built from the same group, or rows would carry the wrong labels.
template <std::size_t Members, std::size_t Fixed, std::size_t PerMember>
constexpr std::array<PortDescriptor, Fixed + Members * PerMember> expand_members(
    const std::array<PortDescriptor, Fixed>& fixed,
    const std::array<PortDescriptor, PerMember>& group,
    const MemberNames<Members, PerMember>& names) {
  std::array<PortDescriptor, Fixed + Members * PerMember> ports{};
  for (std::size_t i = 0; i < Fixed; ++i) ports[i] = fixed[i];
  // For the trigger delay, index 4 is group row 1 of member 2, so port 2 + 4 = 6 becomes
  // delay_offset02.
  for (std::size_t at = 0; at < Members * PerMember; ++at) {
    // The fallback position is copied unchanged too, so an earlier-input fallback in a group would
    // point every member at the same absolute port.
    PortDescriptor port = group[at % PerMember];
    // This view refers to the caller's names object, which is why that object is passed by
    // reference and kept as a separate constant.
    port.name = std::string_view(names.text[at].data(), names.length[at]);
    ports[Fixed + at] = port;
  }
  return ports;
}

// performance (0) Inputs: none.

// performance (0) Outputs:
constexpr std::array<PortDescriptor, 8> kPerformanceOutputs{{
    /*  0 */ out_port("frequency", kHz, ""),
    /*  1 */ out_port("note", kSt, ""),
    /*  2 */ out_port("gate", kTrigger, ""),
    /*  3 */ out_port("velocity", kUnipolar, ""),
    /*  4 */ out_port("pressure", kUnipolar, ""),
    /*  5 */ out_port("mod_wheel", kUnipolar, ""),
    /*  6 */ out_port("pitch_bend", kSt, ""),
    /*  7 */ out_port("timbre", kUnipolar, ""),
}};

// oscillator (1) Inputs:
constexpr std::array<PortDescriptor, 4> kOscillatorInputs{{
    /*  0 */ in_port("frequency", kHz, kNoteFrequency, ""),
    /*  1 */ in_port("transpose", kSt, kZero, ""),
    /*  2 */ in_port("linear_fm", kHz, kZero, ""),
    /*  3 */ in_port("pulse_width", kValue, kZero, "0; added to parameter"),
}};

// oscillator (1) Outputs:
constexpr std::array<PortDescriptor, 1> kOscillatorOutputs{{
    /*  0 */ out_port("audio", kAudio, ""),
}};

// sync_oscillator (2) Inputs:
constexpr std::array<PortDescriptor, 12> kSyncOscillatorInputs{{
    /*  0 */ in_port("frequency", kHz, kNoteFrequency, ""),
    /*  1 */ in_port("transpose", kSt, kZero, ""),
    /*  2 */ in_port("linear_fm", kHz, kZero, ""),
    /*  3 */ in_port("pulse_width", kValue, kZero, "0; added to parameter"),
    /*  4 */ in_port("following_transpose", kSt, kZero, "0; independent of leading transpose"),
    /*  5 */ in_port("following_linear_fm", kHz, kZero, "0; signed through-zero modulation"),
    /*  6 */ in_port("sync_phase_offset", kValue, kZero, "0 cycles; wrapped reset/pull target"),
    /*  7 */ in_port("sync_strength_offset", kValue, kZero, "0; added and clamped to 0..1"),
    /*  8 */ in_port("external_sync", kTrigger, kZero, "internal cycle clock; connected zero overrides it"),
    /*  9 */ in_port("external_sync_fraction", kValue, kZero, "0; event fraction in [0,1], invalid fractions suppress it"),
    /* 10 */ in_port("phase_modulation", kValue, kZero, "0; unit input times index gives following read radians"),
    /* 11 */ in_port("reset", kTrigger, kZero, "0; rising frame restarts both phases and consumes sync edges"),
}};

// sync_oscillator (2) Outputs:
constexpr std::array<PortDescriptor, 9> kSyncOscillatorOutputs{{
    /*  0 */ out_port("audio", kAudio, "construction-selected continuous source FIR, scaled by level"),
    /*  1 */ out_port("raw", kAudio, "unfiltered unity waveform; deliberate diagnostic/control tap"),
    /*  2 */ out_port("leading_phase", kUnipolar, "current wrapped leading phase"),
    /*  3 */ out_port("following_phase", kUnipolar, "current state after a fraction-zero event; before read PM"),
    /*  4 */ out_port("cycle", kTrigger, "one in the frame owning an internal cycle endpoint"),
    /*  5 */ out_port("cycle_fraction", kUnipolar, "fraction within that frame, valid when cycle is one"),
    /*  6 */ out_port("sync", kTrigger, "one when the selected non-free sync law applies"),
    /*  7 */ out_port("sync_fraction", kUnipolar, "selected event fraction, valid when sync is one"),
    /*  8 */ out_port("polarity", kBipolar, "persistent +1/-1 direction multiplier, before signed following Hz"),
}};

// multi_wave_oscillator (3) Inputs:
constexpr std::array<PortDescriptor, 12> kMultiWaveOscillatorInputs{{
    /*  0 */ in_port("frequency", kHz, kNoteFrequency, ""),
    /*  1 */ in_port("transpose", kSt, kZero, ""),
    /*  2 */ in_port("linear_fm", kHz, kZero, ""),
    /*  3 */ in_port("pulse_width", kValue, kZero, "0; added to parameter"),
    /*  4 */ in_port("sync_clock_transpose", kSt, kZero, "0; independent of audible transpose"),
    /*  5 */ in_port("sync_clock_linear_fm", kHz, kZero, "0; signed through-zero sync clock modulation"),
    /*  6 */ in_port("sync_phase_offset", kValue, kZero, "0 cycles; wrapped reset/pull target"),
    /*  7 */ in_port("sync_strength_offset", kValue, kZero, "0; added and clamped to 0..1"),
    /*  8 */ in_port("external_sync", kTrigger, kZero, "internal cycle clock; connected zero overrides it"),
    /*  9 */ in_port("external_sync_fraction", kValue, kZero, "0; event fraction in [0,1], invalid fractions suppress it"),
    /* 10 */ in_port("phase_modulation", kValue, kZero, "0; unit input times index gives following read radians"),
    /* 11 */ in_port("reset", kTrigger, kZero, "0; rising frame restarts both phases and consumes sync edges"),
}};

// multi_wave_oscillator (3) Outputs:
constexpr std::array<PortDescriptor, 11> kMultiWaveOscillatorOutputs{{
    /*  0 */ out_port("sine", kAudio, "shared audible phase; selected source FIR and level"),
    /*  1 */ out_port("saw", kAudio, "shared audible phase; selected source FIR and level"),
    /*  2 */ out_port("pulse", kAudio, "shared audible phase; selected source FIR, pulse width and level"),
    /*  3 */ out_port("triangle", kAudio, "shared audible phase; selected source FIR and level"),
    /*  4 */ out_port("sync_clock_phase", kUnipolar, "current wrapped synchronization clock phase"),
    /*  5 */ out_port("audible_phase", kUnipolar, "current state after a fraction-zero event; before read PM"),
    /*  6 */ out_port("cycle", kTrigger, "one in the frame owning an internal cycle endpoint"),
    /*  7 */ out_port("cycle_fraction", kUnipolar, "fraction within that frame, valid when cycle is one"),
    /*  8 */ out_port("sync", kTrigger, "one when the selected non-free sync law applies"),
    /*  9 */ out_port("sync_fraction", kUnipolar, "selected event fraction, valid when sync is one"),
    /* 10 */ out_port("polarity", kBipolar, "persistent +1/-1 direction multiplier, before signed following Hz"),
}};

// wavefolder (4) Inputs:
constexpr std::array<PortDescriptor, 6> kWavefolderInputs{{
    /*  0 */ in_port("input", kAudio, kZero, "0; raw audio or CV signal"),
    /*  1 */ in_port("drive_cv", kValue, kZero, "0; added to fold drive before sanitization"),
    /*  2 */ in_port("bias_cv", kValue, kZero, "0; added to input bias before sanitization"),
    /*  3 */ in_port("threshold_cv", kValue, kZero, "0; added to fold threshold before sanitization"),
    /*  4 */ in_port("mix_cv", kValue, kZero, "0; added to aligned dry/folded mix before sanitization"),
    /*  5 */ in_port("reset", kTrigger, kZero, "0; rising edge clears both interval endpoints before this sample"),
}};

// wavefolder (4) Outputs:
constexpr std::array<PortDescriptor, 4> kWavefolderOutputs{{
    /*  0 */ out_port("output", kAudio, "aligned dry/folded mix times output gain plus output offset"),
    /*  1 */ out_port("folded", kAudio, "analytic interval average, scaled by this sample's fold threshold"),
    /*  2 */ out_port("dry", kAudio, "raw input averaged with the preceding sample; half-sample alignment"),
    /*  3 */ out_port("polarity", kBipolar, "current normalized transfer slope, +1 or -1; right-hand cusp slope"),
}};

// comb_resonator (5) Inputs in mode "feedback":
constexpr std::array<PortDescriptor, 9> kCombResonatorFeedbackInputs{{
    /*  0 */ in_port("audio", kAudio, kZero, "0; graph audio excitation, scaled by excitation gain"),
    /*  1 */ in_port("frequency", kHz, kNoteFrequency, "note frequency with pitch bend; fundamental target for either feedback polarity"),
    /*  2 */ in_port("transpose", kSt, kZero, "0; added before the shared exact exponential tuning law"),
    /*  3 */ in_port("linear_fm", kHz, kZero, "0; added after ratio/transposition, then bounded to available pitch"),
    /*  4 */ in_port("feedback_offset", kValue, kZero, "0; added to signed feedback before its strict stable bound"),
    /*  5 */ in_port("damping_offset", kValue, kZero, "0; added to one-pole memory before 0..=0.95 sanitization"),
    /*  6 */ in_port("decay_offset", kMs, kZero, "0; ignored in direct-feedback mode"),
    /*  7 */ in_port("mix_offset", kValue, kZero, "0; added to dry/resonant mix before 0..=1 sanitization"),
    /*  8 */ in_port("reset", kTrigger, kZero, "0; rising edge invalidates resonance history before this sample"),
}};

// comb_resonator (5) Outputs:
constexpr std::array<PortDescriptor, 10> kCombResonatorOutputs{{
    /*  0 */ out_port("audio", kAudio, "dry/resonant mix times output gain; current excitation creates a same-sample dependency"),
    /*  1 */ out_port("wet", kAudio, "resonant response before output gain and mix"),
    /*  2 */ out_port("dry", kAudio, "current excitation after input gain, before output gain and mix"),
    /*  3 */ out_port("loop", kAudio, "current excitation plus filtered feedback, written to delay history"),
    /*  4 */ out_port("damped", kAudio, "delayed history after the one-pole loop filter"),
    /*  5 */ out_port("feedback", kAudio, "damped history times the actual signed feedback coefficient"),
    /*  6 */ out_port("actual_feedback", kValue, "actual signed stable feedback; may differ from decay-mode target"),
    /*  7 */ out_port("delay_samples", kValue, "integer history offset plus interpolation weight; phase tuning includes loop damping, not graph latency"),
    /*  8 */ out_port("decay_limited", kTrigger, "1 when the modal decay target requires feedback above the stable bound; otherwise 0"),
    /*  9 */ out_port("tuning_frequency", kHz, "effective bounded tuning target at the internal graph rate; direct-feedback mode aligns loop phase, uncapped decay modes target a modal pole"),
}};

// comb_resonator (5) Inputs in modes "decay_positive" and "decay_negative" (the same ports; two descriptions and nothing else differ):
constexpr std::array<PortDescriptor, 9> kCombResonatorDecayInputs{{
    /*  0 */ in_port("audio", kAudio, kZero, "0; graph audio excitation, scaled by excitation gain"),
    /*  1 */ in_port("frequency", kHz, kNoteFrequency, "note frequency with pitch bend; fundamental target for either feedback polarity"),
    /*  2 */ in_port("transpose", kSt, kZero, "0; added before the shared exact exponential tuning law"),
    /*  3 */ in_port("linear_fm", kHz, kZero, "0; added after ratio/transposition, then bounded to available pitch"),
    /*  4 */ in_port("feedback_offset", kValue, kZero, "0; ignored in modal-decay modes; polarity is construction-time"),
    /*  5 */ in_port("damping_offset", kValue, kZero, "0; added to one-pole memory before 0..=0.95 sanitization"),
    /*  6 */ in_port("decay_offset", kMs, kZero, "0; added to fundamental decay target before 50..=60000 ms sanitization"),
    /*  7 */ in_port("mix_offset", kValue, kZero, "0; added to dry/resonant mix before 0..=1 sanitization"),
    /*  8 */ in_port("reset", kTrigger, kZero, "0; rising edge invalidates resonance history before this sample"),
}};

// unison (6) Inputs:
constexpr std::array<PortDescriptor, 6> kUnisonInputs{{
    /*  0 */ in_port("frequency", kHz, kNoteFrequency, ""),
    /*  1 */ in_port("transpose", kSt, kZero, ""),
    /*  2 */ in_port("linear_fm", kHz, kZero, ""),
    /*  3 */ in_port("pulse_width", kValue, kZero, "0; added to parameter"),
    /*  4 */ in_port("detune_offset", kCt, kZero, "0; added to outer detune in cents"),
    /*  5 */ in_port("spread_offset", kValue, kZero, "0; added to symmetric stereo spread"),
}};

// unison (6) Outputs (2 fixed, then one per member k):
constexpr std::array<PortDescriptor, 2> kUnisonOutputsFixed{{
    /*  0 */ out_port("left", kAudio, ""),
    /*  1 */ out_port("right", kAudio, ""),
}};
// The group has one row, so a member's port is simply 2 plus its zero-based number.
constexpr std::array<PortDescriptor, 1> kUnisonOutputsMember{{
    /* 2+k */ out_port("oscillator", kAudio, ""),
}};
// Has to be a named constant declared before the expanded table, because that table stores views
// into it.
constexpr auto kUnisonOutputsNames = member_names<16>(kUnisonOutputsMember);
// Holds 2 + 16 = 18 rows, from left and right up to oscillator16 at port 17. A node with fewer
// voices sees only the front part.
constexpr auto kUnisonOutputs = expand_members<16>(kUnisonOutputsFixed, kUnisonOutputsMember, kUnisonOutputsNames);

// fm_operator (7) Inputs:
constexpr std::array<PortDescriptor, 4> kFmOperatorInputs{{
    /*  0 */ in_port("frequency", kHz, kNoteFrequency, ""),
    /*  1 */ in_port("transpose", kSt, kZero, ""),
    /*  2 */ in_port("linear_fm", kHz, kZero, "0; signed through-zero modulation"),
    /*  3 */ in_port("phase_modulation", kValue, kZero, "0; unit input times index gives radians"),
}};

// fm_operator (7) Outputs:
constexpr std::array<PortDescriptor, 1> kFmOperatorOutputs{{
    /*  0 */ out_port("audio", kAudio, ""),
}};

// additive (8) Inputs:
constexpr std::array<PortDescriptor, 5> kAdditiveInputs{{
    /*  0 */ in_port("frequency", kHz, kNoteFrequency, ""),
    /*  1 */ in_port("transpose", kSt, kZero, ""),
    /*  2 */ in_port("linear_fm", kHz, kZero, "0; signed through-zero modulation"),
    /*  3 */ in_port("phase_modulation", kValue, kZero, "0; unit input times index gives radians"),
    /*  4 */ in_port("envelope_gate", kTrigger, kNoteGate, ""),
}};

// additive (8) Outputs:
constexpr std::array<PortDescriptor, 1> kAdditiveOutputs{{
    /*  0 */ out_port("audio", kAudio, ""),
}};

// wavetable (9) Inputs:
constexpr std::array<PortDescriptor, 5> kWavetableInputs{{
    /*  0 */ in_port("frequency", kHz, kNoteFrequency, ""),
    /*  1 */ in_port("transpose", kSt, kZero, ""),
    /*  2 */ in_port("linear_fm", kHz, kZero, "0; signed through-zero modulation"),
    /*  3 */ in_port("phase_modulation", kValue, kZero, "0; unit input times index gives radians"),
    /*  4 */ in_port("position_offset", kValue, kZero, "0; added to normalized frame position"),
}};

// wavetable (9) Outputs:
constexpr std::array<PortDescriptor, 1> kWavetableOutputs{{
    /*  0 */ out_port("audio", kAudio, ""),
}};

// lfo (10) Inputs: none.

// lfo (10) Outputs:
constexpr std::array<PortDescriptor, 1> kLfoOutputs{{
    /*  0 */ out_port("modulation", kBipolar, ""),
}};

// envelope (11) Inputs:
constexpr std::array<PortDescriptor, 1> kEnvelopeInputs{{
    /*  0 */ in_port("gate", kTrigger, kNoteGate, ""),
}};

// envelope (11) Outputs:
constexpr std::array<PortDescriptor, 1> kEnvelopeOutputs{{
    /*  0 */ out_port("envelope", kUnipolar, ""),
}};

// filter (12) Inputs:
constexpr std::array<PortDescriptor, 3> kFilterInputs{{
    /*  0 */ in_port("audio", kAudio, kZero, ""),
    /*  1 */ in_port("cutoff_offset", kSt, kZero, "0; added to key tracking"),
    /*  2 */ in_port("resonance_offset", kValue, kZero, "0; added to parameter"),
}};

// filter (12) Outputs:
constexpr std::array<PortDescriptor, 1> kFilterOutputs{{
    /*  0 */ out_port("audio", kAudio, ""),
}};

// state_variable_filter (13) Inputs:
constexpr std::array<PortDescriptor, 4> kStateVariableFilterInputs{{
    /*  0 */ in_port("audio", kAudio, kZero, ""),
    /*  1 */ in_port("cutoff_offset", kSt, kZero, "0; added before exponential transposition"),
    /*  2 */ in_port("q_offset", kQ, kZero, "0; added to physical Q"),
    /*  3 */ in_port("input_gain_offset", kDb, kZero, "0; added to input gain"),
}};

// state_variable_filter (13) Outputs:
constexpr std::array<PortDescriptor, 7> kStateVariableFilterOutputs{{
    /*  0 */ out_port("mixed", kAudio, ""),
    /*  1 */ out_port("lowpass", kAudio, ""),
    /*  2 */ out_port("bandpass", kAudio, "raw response; peak gain Q"),
    /*  3 */ out_port("highpass", kAudio, ""),
    /*  4 */ out_port("notch", kAudio, "lowpass + highpass"),
    /*  5 */ out_port("allpass", kAudio, "lowpass + highpass - bandpass / Q"),
    /*  6 */ out_port("normalized_bandpass", kAudio, "unity peak gain"),
}};

// ladder_filter (14) Inputs:
constexpr std::array<PortDescriptor, 4> kLadderFilterInputs{{
    /*  0 */ in_port("audio", kAudio, kZero, ""),
    /*  1 */ in_port("cutoff_offset", kSt, kZero, "0; added to key tracking"),
    /*  2 */ in_port("resonance_offset", kValue, kZero, "0; added to parameter"),
    /*  3 */ in_port("drive_offset", kDb, kZero, "0; added to input drive"),
}};

// ladder_filter (14) Outputs:
constexpr std::array<PortDescriptor, 8> kLadderFilterOutputs{{
    /*  0 */ out_port("audio", kAudio, ""),
    /*  1 */ out_port("lowpass_6", kAudio, ""),
    /*  2 */ out_port("lowpass_12", kAudio, ""),
    /*  3 */ out_port("lowpass_18", kAudio, ""),
    /*  4 */ out_port("lowpass_24", kAudio, ""),
    /*  5 */ out_port("highpass_24", kAudio, ""),
    /*  6 */ out_port("bandpass_12", kAudio, ""),
    /*  7 */ out_port("bandpass_24", kAudio, ""),
}};

// filter_bank (15) Inputs:
constexpr std::array<PortDescriptor, 18> kFilterBankInputs{{
    /*  0 */ in_port("audio", kAudio, kZero, ""),
    /*  1 */ in_port("tuning_offset", kSt, kZero, "0; added to global tuning and key tracking"),
    /*  2 */ in_port("q_offset", kValue, kZero, "0; added to bandpass Q"),
    /*  3 */ in_port("mix_offset", kValue, kZero, "0; added to dry/wet"),
    /*  4 */ in_port("lowpass_level_offset", kValue, kZero, "0; added to band level"),
    /*  5 */ in_port("band_1_level_offset", kValue, kZero, "0; added to band level"),
    /*  6 */ in_port("band_2_level_offset", kValue, kZero, "0; added to band level"),
    /*  7 */ in_port("band_3_level_offset", kValue, kZero, "0; added to band level"),
    /*  8 */ in_port("band_4_level_offset", kValue, kZero, "0; added to band level"),
    /*  9 */ in_port("band_5_level_offset", kValue, kZero, "0; added to band level"),
    /* 10 */ in_port("band_6_level_offset", kValue, kZero, "0; added to band level"),
    /* 11 */ in_port("band_7_level_offset", kValue, kZero, "0; added to band level"),
    /* 12 */ in_port("band_8_level_offset", kValue, kZero, "0; added to band level"),
    /* 13 */ in_port("band_9_level_offset", kValue, kZero, "0; added to band level"),
    /* 14 */ in_port("band_10_level_offset", kValue, kZero, "0; added to band level"),
    /* 15 */ in_port("band_11_level_offset", kValue, kZero, "0; added to band level"),
    /* 16 */ in_port("band_12_level_offset", kValue, kZero, "0; added to band level"),
    /* 17 */ in_port("highpass_level_offset", kValue, kZero, "0; added to band level"),
}};

// filter_bank (15) Outputs:
constexpr std::array<PortDescriptor, 15> kFilterBankOutputs{{
    /*  0 */ out_port("audio", kAudio, ""),
    /*  1 */ out_port("lowpass", kAudio, ""),
    /*  2 */ out_port("band_1", kAudio, ""),
    /*  3 */ out_port("band_2", kAudio, ""),
    /*  4 */ out_port("band_3", kAudio, ""),
    /*  5 */ out_port("band_4", kAudio, ""),
    /*  6 */ out_port("band_5", kAudio, ""),
    /*  7 */ out_port("band_6", kAudio, ""),
    /*  8 */ out_port("band_7", kAudio, ""),
    /*  9 */ out_port("band_8", kAudio, ""),
    /* 10 */ out_port("band_9", kAudio, ""),
    /* 11 */ out_port("band_10", kAudio, ""),
    /* 12 */ out_port("band_11", kAudio, ""),
    /* 13 */ out_port("band_12", kAudio, ""),
    /* 14 */ out_port("highpass", kAudio, ""),
}};

// mixer (16) Inputs:
constexpr std::array<PortDescriptor, 4> kMixerInputs{{
    /*  0 */ in_port("input_1", kValue, kZero, ""),
    /*  1 */ in_port("input_2", kValue, kZero, ""),
    /*  2 */ in_port("input_3", kValue, kZero, ""),
    /*  3 */ in_port("input_4", kValue, kZero, ""),
}};

// mixer (16) Outputs:
constexpr std::array<PortDescriptor, 1> kMixerOutputs{{
    /*  0 */ out_port("value", kValue, ""),
}};

// vca (17) Inputs:
constexpr std::array<PortDescriptor, 2> kVcaInputs{{
    /*  0 */ in_port("audio", kAudio, kZero, ""),
    /*  1 */ in_port("control", kUnipolar, kOne, ""),
}};

// vca (17) Outputs:
constexpr std::array<PortDescriptor, 1> kVcaOutputs{{
    /*  0 */ out_port("audio", kAudio, ""),
}};

// math (18) Inputs:
constexpr std::array<PortDescriptor, 2> kMathInputs{{
    /*  0 */ in_port("a", kValue, kZero, ""),
    /*  1 */ in_port("b", kValue, kZero, ""),
}};

// math (18) Outputs:
constexpr std::array<PortDescriptor, 1> kMathOutputs{{
    /*  0 */ out_port("value", kValue, ""),
}};

// noise (19) Inputs: none.

// noise (19) Outputs:
constexpr std::array<PortDescriptor, 1> kNoiseOutputs{{
    /*  0 */ out_port("audio", kAudio, ""),
}};

// colored_noise (20) Inputs:
constexpr std::array<PortDescriptor, 6> kColoredNoiseInputs{{
    /*  0 */ in_port("reset", kTrigger, kZero, "0; rising edge restarts random and filter histories"),
    /*  1 */ in_port("slope_offset", kDbPerOctave, kZero, "0; added at each internal sample"),
    /*  2 */ in_port("range_start_shift", kSt, kZero, "0; multiplies start frequency by 2^(shift/12)"),
    /*  3 */ in_port("range_end_shift", kSt, kZero, "0; multiplies end frequency by 2^(shift/12)"),
    /*  4 */ in_port("reference_shift", kSt, kZero, "0; multiplies reference frequency by 2^(shift/12)"),
    /*  5 */ in_port("amplitude", kValue, kOne, "1; signed output multiplier"),
}};

// colored_noise (20) Outputs:
constexpr std::array<PortDescriptor, 3> kColoredNoiseOutputs{{
    /*  0 */ out_port("audio", kAudio, "colored times level and amplitude plus offset"),
    /*  1 */ out_port("raw", kAudio, "colored before level/amplitude/offset"),
    /*  2 */ out_port("white", kAudio, "same underlying uniform draw before spectrum shaping"),
}};

// physical_noise (21) Inputs:
constexpr std::array<PortDescriptor, 6> kPhysicalNoiseInputs{{
    /*  0 */ in_port("reset", kTrigger, kZero, "0; rising edge restarts random and filter histories"),
    /*  1 */ in_port("slope_offset", kDbPerOctave, kZero, "0; added at each internal sample"),
    /*  2 */ in_port("range_start_shift", kSt, kZero, "0; multiplies start frequency by 2^(shift/12)"),
    /*  3 */ in_port("range_end_shift", kSt, kZero, "0; multiplies end frequency by 2^(shift/12)"),
    /*  4 */ in_port("reference_shift", kSt, kZero, "0; multiplies reference frequency by 2^(shift/12)"),
    /*  5 */ in_port("amplitude", kValue, kOne, "1; signed output multiplier"),
}};

// physical_noise (21) Outputs:
constexpr std::array<PortDescriptor, 3> kPhysicalNoiseOutputs{{
    /*  0 */ out_port("audio", kAudio, "colored times level and amplitude plus offset"),
    /*  1 */ out_port("raw", kAudio, "colored before level/amplitude/offset"),
    /*  2 */ out_port("white", kAudio, "same underlying uniform draw before spectrum shaping"),
}};

// sample_hold (22) Inputs:
constexpr std::array<PortDescriptor, 2> kSampleHoldInputs{{
    /*  0 */ in_port("value", kValue, kZero, ""),
    /*  1 */ in_port("trigger", kTrigger, kNoteGate, ""),
}};

// sample_hold (22) Outputs:
constexpr std::array<PortDescriptor, 1> kSampleHoldOutputs{{
    /*  0 */ out_port("value", kValue, ""),
}};

// sample_hold_bank (23) Inputs (3 fixed, then 3 per member k):
constexpr std::array<PortDescriptor, 3> kSampleHoldBankInputsFixed{{
    /*  0 */ in_port("clock", kTrigger, kNoteGate, "note gate; fallback for each unwired lane clock"),
    /*  1 */ in_port("reset", kTrigger, kZero, "no source; rising edge loads all current reset values"),
    /*  2 */ in_port("enable", kTrigger, kOne, "1; low retains raw samples, consumes edges and mutes capture/track flags"),
}};
// These names repeat the fixed clock and reset, but gain digits: clock is the common input and
// clock01 the first lane's own. Lane clocks fall back to zero here, while the description gives
// the common clock as the real substitute, so the wide bank needs its clock_wired flags.
constexpr std::array<PortDescriptor, 3> kSampleHoldBankInputsMember{{
    /* 3+3k+0 */ in_port("signal", kValue, kZero, "0; finite values captured without changing their bits"),
    /* 3+3k+1 */ in_port("clock", kTrigger, kZero, "common clock; a connected zero or fault overrides the common source"),
    /* 3+3k+2 */ in_port("reset", kTrigger, kZero, "no source; rising edge loads this lane's current reset value"),
}};
// The 32 given here and in the next line must match, since the type of the names object contains
// the member count.
constexpr auto kSampleHoldBankInputsNames = member_names<32>(kSampleHoldBankInputsMember);
// Holds 3 + 32 * 3 = 99 rows, so a full bank fits in the 128 wiring flags that the wide dispatcher
// gathers.
constexpr auto kSampleHoldBankInputs = expand_members<32>(kSampleHoldBankInputsFixed, kSampleHoldBankInputsMember, kSampleHoldBankInputsNames);

// sample_hold_bank (23) Outputs (2 fixed, then 4 per member k):
constexpr std::array<PortDescriptor, 2> kSampleHoldBankOutputsFixed{{
    /*  0 */ out_port("any_sampled", kTrigger, "1 if any lane captured on this internal frame, including continuous tracking"),
    /*  1 */ out_port("any_tracking", kTrigger, "1 if any valid clock opens an enabled track gate"),
}};
// render_wide_value writes these four rows in this order from offset 2, so a new row here needs a
// matching change to its stride of 4.
constexpr std::array<PortDescriptor, 4> kSampleHoldBankOutputsMember{{
    /* 2+4k+0 */ out_port("raw", kValue, "exact finite held bits; mapping does not rewrite this state"),
    /* 2+4k+1 */ out_port("value", kValue, "held * live gain + live offset; saturates at +/-1000000"),
    /* 2+4k+2 */ out_port("sampled", kTrigger, "1 on each successful capture frame; continuous while valid tracking"),
    /* 2+4k+3 */ out_port("tracking", kTrigger, "1 while enabled track gate is open; faulty signal does not close the clock"),
}};
constexpr auto kSampleHoldBankOutputsNames = member_names<32>(kSampleHoldBankOutputsMember);
// Holds 2 + 32 * 4 = 130 rows. The last lane starts at port 126 with raw32 and ends at 129 with
// tracking32.
constexpr auto kSampleHoldBankOutputs = expand_members<32>(kSampleHoldBankOutputsFixed, kSampleHoldBankOutputsMember, kSampleHoldBankOutputsNames);

// trigger_delay (24) Inputs (2 fixed, then 3 per member k):
constexpr std::array<PortDescriptor, 2> kTriggerDelayInputsFixed{{
    /*  0 */ in_port("reset", kTrigger, kZero, "no source; rising edge cancels all jobs before trigger arrivals"),
    /*  1 */ in_port("enable", kTrigger, kOne, "1; low pauses time and mutes pulse/events while tracking edges"),
}};
// An unwired trigger follows the note gate in each channel, so without cables every channel
// receives the same request at a note start and only the delays and widths set them apart.
constexpr std::array<PortDescriptor, 3> kTriggerDelayInputsMember{{
    /* 2+3k+0 */ in_port("trigger", kTrigger, kNoteGate, "note gate; rising edge requests a pulse"),
    /* 2+3k+1 */ in_port("delay_offset", kMs, kZero, "0 ms; sampled at an accepted arrival and added before clamping"),
    /* 2+3k+2 */ in_port("width_offset", kMs, kZero, "0 ms; sampled at an accepted arrival and added before clamping"),
}};
constexpr auto kTriggerDelayInputsNames = member_names<32>(kTriggerDelayInputsMember);
// Holds 2 + 32 * 3 = 98 rows; channel 32 takes ports 95 to 97.
constexpr auto kTriggerDelayInputs = expand_members<32>(kTriggerDelayInputsFixed, kTriggerDelayInputsMember, kTriggerDelayInputsNames);

// trigger_delay (24) Outputs (2 fixed, then 3 per member k):
constexpr std::array<PortDescriptor, 2> kTriggerDelayOutputsFixed{{
    /*  0 */ out_port("any_busy", kTrigger, "1 if any channel waits or has an active pulse, including while paused"),
    /*  1 */ out_port("any_event", kTrigger, "1 on any fired event; includes zero-width pulses"),
}};
// The event row is separate from the gate because a pulse may have zero width or zero level and
// would not show on the gate at all.
constexpr std::array<PortDescriptor, 3> kTriggerDelayOutputsMember{{
    /* 2+3k+0 */ out_port("gate", kTrigger, "active pulse times its live signed level; 0 while paused"),
    /* 2+3k+1 */ out_port("event", kTrigger, "Boolean one-sample fired event, independent of width and level"),
    /* 2+3k+2 */ out_port("busy", kTrigger, "1 while waiting or pulsing, including while paused"),
}};
constexpr auto kTriggerDelayOutputsNames = member_names<32>(kTriggerDelayOutputsMember);
// Has the same shape as the input list, two fixed rows and three per channel, so a channel's group
// begins at the same port number on both sides.
constexpr auto kTriggerDelayOutputs = expand_members<32>(kTriggerDelayOutputsFixed, kTriggerDelayOutputsMember, kTriggerDelayOutputsNames);

// slew (25) Inputs in mode "linear":
constexpr std::array<PortDescriptor, 6> kSlewLinearInputs{{
    /*  0 */ in_port("target", kValue, kZero, "0; units defined by the routed signal"),
    /*  1 */ in_port("reset", kTrigger, kZero, "0; rising edge publishes initial value without advancing"),
    /*  2 */ in_port("bypass", kTrigger, kZero, "0; high tracks target before hold is considered"),
    /*  3 */ in_port("hold", kTrigger, kZero, "0; high retains state while reset edge detection continues"),
    /*  4 */ in_port("rise_offset", kPerSecond, kZero, "0; added to rise rate then sanitized"),
    /*  5 */ in_port("fall_offset", kPerSecond, kZero, "0; added to fall rate then sanitized"),
}};

// slew (25) Outputs:
constexpr std::array<PortDescriptor, 5> kSlewOutputs{{
    /*  0 */ out_port("value", kValue, "raw state times gain plus offset"),
    /*  1 */ out_port("raw", kValue, "internal state before gain/offset"),
    /*  2 */ out_port("rising", kTrigger, "1 when this sample's internal change is positive"),
    /*  3 */ out_port("falling", kTrigger, "1 when this sample's internal change is negative"),
    /*  4 */ out_port("moving", kTrigger, "1 when this sample changes internal state, including reset/bypass"),
}};

// slew (25) Inputs in mode "exponential" (the same ports; the last two take milliseconds):
constexpr std::array<PortDescriptor, 6> kSlewExponentialInputs{{
    /*  0 */ in_port("target", kValue, kZero, "0; units defined by the routed signal"),
    /*  1 */ in_port("reset", kTrigger, kZero, "0; rising edge publishes initial value without advancing"),
    /*  2 */ in_port("bypass", kTrigger, kZero, "0; high tracks target before hold is considered"),
    /*  3 */ in_port("hold", kTrigger, kZero, "0; high retains state while reset edge detection continues"),
    /*  4 */ in_port("rise_offset", kMs, kZero, "0; added to rise time constant then sanitized"),
    /*  5 */ in_port("fall_offset", kMs, kZero, "0; added to fall time constant then sanitized"),
}};

// step_sequencer (26) Inputs:
constexpr std::array<PortDescriptor, 2> kStepSequencerInputs{{
    /*  0 */ in_port("clock", kTrigger, kZero, "internal clock; duty controls its gate width"),
    /*  1 */ in_port("enable", kTrigger, kNoteGate, ""),
}};

// step_sequencer (26) Outputs:
constexpr std::array<PortDescriptor, 2> kStepSequencerOutputs{{
    /*  0 */ out_port("pitch", kSt, ""),
    /*  1 */ out_port("gate", kTrigger, ""),
}};

// musical_clock (27) Inputs: none.

// musical_clock (27) Outputs:
constexpr std::array<PortDescriptor, 6> kMusicalClockOutputs{{
    /*  0 */ out_port("phase", kUnipolar, ""),
    /*  1 */ out_port("pulse", kTrigger, ""),
    /*  2 */ out_port("sine", kBipolar, ""),
    /*  3 */ out_port("cosine", kBipolar, ""),
    /*  4 */ out_port("quarter_hz", kHz, ""),
    /*  5 */ out_port("playing", kTrigger, ""),
}};

// sequential_switch (28) Inputs (4 fixed, then one per member k):
constexpr std::array<PortDescriptor, 4> kSequentialSwitchInputsFixed{{
    /*  0 */ in_port("clock", kTrigger, kZero, "no source; a connected rising edge advances immediately"),
    /*  1 */ in_port("reset", kTrigger, kZero, "no source; a connected rising edge selects reset stage before clock/address"),
    /*  2 */ in_port("enable", kTrigger, kOne, "1; low mutes output and holds stage while tracking edges"),
    /*  3 */ in_port("address", kValue, kZero, "no override; a connected cable selects a rounded zero-based index"),
}};
// The numbered names run from input01 to input16, while the address input and the index output
// count from zero: address 0 selects input01.
constexpr std::array<PortDescriptor, 1> kSequentialSwitchInputsMember{{
    /* 4+k */ in_port("input", kValue, kZero, "0; independently trimmed scalar signal"),
}};
constexpr auto kSequentialSwitchInputsNames = member_names<16>(kSequentialSwitchInputsMember);
// Holds 4 + 16 = 20 rows, with input16 at port 19.
constexpr auto kSequentialSwitchInputs = expand_members<16>(kSequentialSwitchInputsFixed, kSequentialSwitchInputsMember, kSequentialSwitchInputsNames);

// sequential_switch (28) Outputs (4 fixed, then one per member k):
constexpr std::array<PortDescriptor, 4> kSequentialSwitchOutputsFixed{{
    /*  0 */ out_port("value", kValue, "selected input times channel gain/output gain plus offset; zero when disabled"),
    /*  1 */ out_port("index", kValue, "zero-based active stage, including while disabled"),
    /*  2 */ out_port("changed", kTrigger, "1 only when this sample changes stage, including reset/address/length"),
    /*  3 */ out_port("wrapped", kTrigger, "1 on forward/reverse clock wrap; ping-pong turns do not wrap"),
}};
// One flag per stage, in the same order as the inputs. Four fixed rows on both sides make stage k
// and input k share port 4 + k; a fixed row added to only one side would end that match.
constexpr std::array<PortDescriptor, 1> kSequentialSwitchOutputsMember{{
    /* 4+k */ out_port("stage", kTrigger, ""),
}};
constexpr auto kSequentialSwitchOutputsNames = member_names<16>(kSequentialSwitchOutputsMember);
// Also 20 rows, from value at port 0 to stage16 at port 19.
constexpr auto kSequentialSwitchOutputs = expand_members<16>(kSequentialSwitchOutputsFixed, kSequentialSwitchOutputsMember, kSequentialSwitchOutputsNames);

// control_sequencer (29) Inputs (7 fixed, then one per member k):
constexpr std::array<PortDescriptor, 7> kControlSequencerInputsFixed{{
    /*  0 */ in_port("clock", kTrigger, kZero, "internal clock; a connected clock owns gate width and advances on rising edges"),
    /*  1 */ in_port("reset", kTrigger, kZero, "no source; rising edge resets before stop, direct selection and clock"),
    /*  2 */ in_port("enable", kTrigger, kNoteGate, "note gate; low pauses phase and mutes gates while tracking trigger edges"),
    /*  3 */ in_port("address", kValue, kZero, "no override; connected rounded zero-based address holds selection"),
    /*  4 */ in_port("rate_offset", kHz, kZero, "0; added to internal rate then clamped to 0..1000 Hz"),
    /*  5 */ in_port("start", kTrigger, kZero, "no source; rising edge resumes a pause or advances past a Stop step"),
    /*  6 */ in_port("stop", kTrigger, kZero, "no source; rising edge pauses phase before direct selection"),
}};
// One direct-selection trigger per step. The zero fallback means that an unwired step trigger
// produces no edge.
constexpr std::array<PortDescriptor, 1> kControlSequencerInputsMember{{
    /* 7+k */ in_port("trigger", kTrigger, kZero, ""),
}};
constexpr auto kControlSequencerInputsNames = member_names<32>(kControlSequencerInputsMember);
// Holds 7 + 32 = 39 rows; trigger01 is port 7 and trigger32 port 38.
constexpr auto kControlSequencerInputs = expand_members<32>(kControlSequencerInputsFixed, kControlSequencerInputsMember, kControlSequencerInputsNames);

// control_sequencer (29) Outputs (10 fixed, then one per member k):
constexpr std::array<PortDescriptor, 10> kControlSequencerOutputsFixed{{
    /*  0 */ out_port("row1", kValue, "selected row 1 value times gain plus offset; holds while paused"),
    /*  1 */ out_port("row2", kValue, "selected row 2 value times gain plus offset; holds while paused"),
    /*  2 */ out_port("row3", kValue, "selected row 3 value times gain plus offset; holds while paused"),
    /*  3 */ out_port("index", kValue, "zero-based active step"),
    /*  4 */ out_port("gate", kTrigger, "normal running step gate; low when disabled, skipped or stopped"),
    /*  5 */ out_port("entered", kTrigger, "1 on step entry, including reset and direct selection"),
    /*  6 */ out_port("wrapped", kTrigger, "1 on forward/reverse wrap; ping-pong turns do not wrap"),
    /*  7 */ out_port("stopped", kTrigger, "1 while manually paused, at a Stop step, ended or all steps skipped"),
    /*  8 */ out_port("phase", kValue, "internal period phase in [0,1); external clock reports 0"),
    /*  9 */ out_port("ended", kTrigger, "1 on one-shot termination"),
}};
// Ten fixed outputs precede the stages, against seven fixed inputs, so a step's trigger and its
// stage flag have different port numbers: 7 and 10 for the first step.
constexpr std::array<PortDescriptor, 1> kControlSequencerOutputsMember{{
    /* 10+k */ out_port("stage", kTrigger, ""),
}};
constexpr auto kControlSequencerOutputsNames = member_names<32>(kControlSequencerOutputsMember);
// Holds 10 + 32 = 42 rows, with stage32 at port 41.
constexpr auto kControlSequencerOutputs = expand_members<32>(kControlSequencerOutputsFixed, kControlSequencerOutputsMember, kControlSequencerOutputsNames);

// unit_delay (30) Inputs:
constexpr std::array<PortDescriptor, 1> kUnitDelayInputs{{
    /*  0 */ in_port("value", kValue, kZero, ""),
}};

// unit_delay (30) Outputs:
constexpr std::array<PortDescriptor, 1> kUnitDelayOutputs{{
    /*  0 */ out_port("value", kValue, ""),
}};

// constant (31) Inputs: none.

// constant (31) Outputs:
constexpr std::array<PortDescriptor, 1> kConstantOutputs{{
    /*  0 */ out_port("value", kValue, ""),
}};

// output (32) Inputs:
constexpr std::array<PortDescriptor, 2> kOutputInputs{{
    /*  0 */ in_port("left", kAudio, kZero, ""),
    /*  1 */ earlier_port("right", kAudio, 0, ""),
}};

// output (32) Outputs:
constexpr std::array<PortDescriptor, 2> kOutputOutputs{{
    /*  0 */ out_port("left", kAudio, ""),
    /*  1 */ out_port("right", kAudio, ""),
}};

// contour_envelope (33) Inputs:
constexpr std::array<PortDescriptor, 1> kContourEnvelopeInputs{{
    /*  0 */ in_port("gate", kTrigger, kNoteGate, ""),
}};

// contour_envelope (33) Outputs:
constexpr std::array<PortDescriptor, 1> kContourEnvelopeOutputs{{
    /*  0 */ out_port("envelope", kUnipolar, ""),
}};

// function_generator (34) Inputs:
constexpr std::array<PortDescriptor, 5> kFunctionGeneratorInputs{{
    /*  0 */ in_port("gate", kTrigger, kNoteGate, ""),
    /*  1 */ in_port("trigger", kTrigger, kZero, "0; rising edge restarts even with a low gate"),
    /*  2 */ in_port("reset", kTrigger, kZero, "0; rising edge publishes initial value without advancing"),
    /*  3 */ in_port("hold", kTrigger, kZero, "0; freezes time while control edges are observed"),
    /*  4 */ in_port("time_scale_offset", kValue, kZero, "0; added to physical time multiplier"),
}};

// function_generator (34) Outputs:
constexpr std::array<PortDescriptor, 9> kFunctionGeneratorOutputs{{
    /*  0 */ out_port("value", kValue, "raw function times gain plus offset"),
    /*  1 */ out_port("raw", kValue, "unscaled signed function value"),
    /*  2 */ out_port("phase", kUnipolar, "current segment fraction; complete/sustain 1"),
    /*  3 */ out_port("segment", kValue, "one-based active segment; idle/complete 0"),
    /*  4 */ out_port("active", kTrigger, "segment, sustain or blocked loop"),
    /*  5 */ out_port("segment_end", kTrigger, "one or more segments ended at this sample"),
    /*  6 */ out_port("cycle", kTrigger, "loop boundary taken at this sample"),
    /*  7 */ out_port("complete", kTrigger, "final segment finished; endpoint retained"),
    /*  8 */ out_port("blocked_loop", kTrigger, "zero-time loop detected; edit or reset to resume"),
}};

// spectral_morph (35) Inputs:
constexpr std::array<PortDescriptor, 6> kSpectralMorphInputs{{
    /*  0 */ in_port("frequency", kHz, kNoteFrequency, ""),
    /*  1 */ in_port("transpose", kSt, kZero, ""),
    /*  2 */ in_port("linear_fm", kHz, kZero, "0; signed through-zero modulation"),
    /*  3 */ in_port("phase_modulation", kValue, kZero, "0; unit input times index gives radians"),
    /*  4 */ in_port("envelope_gate", kTrigger, kNoteGate, ""),
    /*  5 */ in_port("morph_position", kValue, kZero, "0; scaled by morph_cv_amount before the scan range"),
}};

// spectral_morph (35) Outputs:
constexpr std::array<PortDescriptor, 1> kSpectralMorphOutputs{{
    /*  0 */ out_port("audio", kAudio, ""),
}};

// sample_player (36) Inputs:
constexpr std::array<PortDescriptor, 10> kSamplePlayerInputs{{
    /*  0 */ in_port("frequency", kHz, kNoteFrequency, ""),
    /*  1 */ in_port("transpose", kSt, kZero, ""),
    /*  2 */ in_port("linear_fm", kHz, kZero, "0; signed through-zero modulation"),
    /*  3 */ in_port("speed_offset", kValue, kZero, "0; added to signed playback speed"),
    /*  4 */ in_port("position_offset", kValue, kZero, "0; scaled by position_cv_amount"),
    /*  5 */ in_port("gate", kTrigger, kNoteGate, ""),
    /*  6 */ in_port("trigger", kTrigger, kZero, "0; a rising edge restarts at authored sample_offset"),
    /*  7 */ in_port("crossfade_offset", kValue, kZero, "0; added in source milliseconds"),
    /*  8 */ in_port("gain", kValue, kOne, ""),
    /*  9 */ in_port("freeze", kTrigger, kZero, "0; high freezes the integrated cursor"),
}};

// sample_player (36) Outputs:
constexpr std::array<PortDescriptor, 4> kSamplePlayerOutputs{{
    /*  0 */ out_port("left", kAudio, ""),
    /*  1 */ out_port("right", kAudio, ""),
    /*  2 */ out_port("position", kUnipolar, "whole-asset normalized cursor"),
    /*  3 */ out_port("finished", kTrigger, "1 after one-shot completion until the next launch"),
}};

// granular (37) Inputs:
constexpr std::array<PortDescriptor, 12> kGranularInputs{{
    /*  0 */ in_port("frequency", kHz, kNoteFrequency, ""),
    /*  1 */ in_port("transpose", kSt, kZero, ""),
    /*  2 */ in_port("linear_fm", kHz, kZero, "0; signed through-zero modulation"),
    /*  3 */ in_port("speed_offset", kValue, kZero, "0; added to signed common grain speed"),
    /*  4 */ in_port("position_offset", kValue, kZero, "0; scaled by position_cv_amount"),
    /*  5 */ in_port("density_offset", kHz, kZero, "0; added to grain density"),
    /*  6 */ in_port("size_offset", kValue, kZero, "0; added to duration in milliseconds"),
    /*  7 */ in_port("gate", kTrigger, kNoteGate, "note gate; low stops new automatic grains"),
    /*  8 */ in_port("trigger", kTrigger, kZero, "0; a rising edge launches one grain even with zero density/gate"),
    /*  9 */ in_port("pan_offset", kBipolar, kZero, "0; added to birth pan"),
    /* 10 */ in_port("freeze", kTrigger, kZero, "0; high holds scan position while grains keep reading"),
    /* 11 */ in_port("gain", kValue, kOne, ""),
}};

// granular (37) Outputs:
constexpr std::array<PortDescriptor, 5> kGranularOutputs{{
    /*  0 */ out_port("left", kAudio, ""),
    /*  1 */ out_port("right", kAudio, ""),
    /*  2 */ out_port("active_grains", kValue, "current active grain count"),
    /*  3 */ out_port("overflow", kTrigger, "1 for a refused birth in this graph sample"),
    /*  4 */ out_port("position", kUnipolar, "current scan within source region"),
}};

// The counted kinds whose ports grow with their count: a smaller count's list
// is the first part of the full list.
struct MemberLayout {
  // A view of the table for the largest count; the layout does not own it.
  std::span<const PortDescriptor> full;
  // Rows in front of the first member, present at any valid count.
  std::size_t fixed;
  std::size_t per_member;
  // The largest accepted count, derived from the table size so that it cannot drift from the
  // expansion.
  std::size_t members;
};

// Recovers the layout numbers from array types alone; the fixed and group arrays are unnamed
// because only their sizes matter. For the bank inputs N = 99, Fixed = 3 and PerMember = 3, which
// gives 32 members. The full table must have static storage, because the result keeps a span of
// it.
template <std::size_t N, std::size_t Fixed, std::size_t PerMember>
constexpr MemberLayout member_layout(const std::array<PortDescriptor, N>& full,
                                     const std::array<PortDescriptor, Fixed>&,
                                     const std::array<PortDescriptor, PerMember>&) {
  // Catches a table paired with the wrong group when the sizes do not divide. A wrong group that
  // happens to divide still compiles, a one-row group for instance, so the three arguments have to
  // be kept matching by hand.
  static_assert((N - Fixed) % PerMember == 0);
  return MemberLayout{full, Fixed, PerMember, (N - Fixed) / PerMember};
}

// The first `count` members' share of the list; none outside 1..=members.
std::span<const PortDescriptor> members_part(const MemberLayout& layout, std::optional<std::uint8_t> count) {
  // The order of the tests matters: an empty optional must be rejected before it is dereferenced.
  // A missing count, 0 and a count above the maximum, such as 33 for a bank, share the same
  // answer, an empty list.
  if (!count || *count < 1 || *count > layout.members) return {};
  // A bank with two lanes gets 3 + 3 * 2 = 9 inputs, ports 0 to 8. Cutting from the front keeps
  // port numbers independent of the count, so port 4 is lane 1's clock in a small bank and in a
  // full one.
  return layout.full.first(layout.fixed + layout.per_member * *count);
}

}  // namespace

// Selects the input table by kind code; two kinds also look at their mode and four at their count.
// An empty span means either that the kind has no inputs or that its count is missing or out of
// range, and callers cannot tell these apart from the result.
std::span<const PortDescriptor> list_input_ports(const NodeKind& shape) {
  using C = NodeKindCode;
  switch (shape.code()) {
    case C::Performance: return {};
    // render_wide_oscillator reads these four rows by number, with frequency at 0 and pulse width
    // at 3; inserting a row would shift the modulation onto the wrong input.
    case C::Oscillator: return kOscillatorInputs;
    // Inputs 8 and 9 belong together: one reports the sync event, the other where inside the frame
    // it falls. By its description, a cable carrying zero at input 8 still replaces the internal
    // clock, so the value alone does not decide.
    case C::SyncOscillator: return kSyncOscillatorInputs;
    // Has the same twelve positions as the sync oscillator. Rows 4 and 5 tune the sync clock here
    // instead of the following oscillator, and rows 6 to 11 are the same.
    case C::MultiWaveOscillator: return kMultiWaveOscillatorInputs;
    // The inputs fall back to zero, so unwired CV ports leave the fold drive, bias, threshold and
    // mix at their parameters.
    case C::Wavefolder: return kWavefolderInputs;
    case C::CombResonator:
      // A mode other than Feedback gets the decay table. Port order and kinds agree in both, so a
      // change of mode does not move any cable; only the notes on feedback_offset and decay_offset
      // switch between used and ignored.
      return shape.comb_mode() == CombMode::Feedback ? std::span<const PortDescriptor>(kCombResonatorFeedbackInputs)
                                                     : std::span<const PortDescriptor>(kCombResonatorDecayInputs);
    // The unison's inputs never depend on its count.
    case C::Unison: return kUnisonInputs;
    // These four rows also open the additive, wavetable and spectral morph lists, so pitch and
    // phase modulation keep ports 0 to 3 across the four kinds.
    case C::FmOperator: return kFmOperatorInputs;
    // Port 4 is a gate that follows the note when unwired, so the partials' envelopes start
    // without a cable.
    case C::Additive: return kAdditiveInputs;
    // Port 4 is a position offset here, unlike the gate at the same number in the additive list.
    case C::Wavetable: return kWavetableInputs;
    // Takes no cables, so an empty list is the normal answer for this kind.
    case C::Lfo: return {};
    // The single gate follows the note when unwired, as it does for the contour envelope.
    case C::Envelope: return kEnvelopeInputs;
    // The ladder filter repeats these three rows and adds a drive offset as port 3.
    case C::Filter: return kFilterInputs;
    // Port 2 is an offset to the physical Q, not to a resonance amount as in the plain and ladder
    // filters, so the same modulation signal does not mean the same thing there.
    case C::StateVariableFilter: return kStateVariableFilterInputs;
    case C::LadderFilter: return kLadderFilterInputs;
    // Band n has its level at port 4 + n: band_1 at 5 and band_12 at 16, between lowpass at 4 and
    // highpass at 17. The bands are written out in full because this table does not depend on a
    // count.
    case C::FilterBank: return kFilterBankInputs;
    // Has four inputs whatever is wired, and an unwired one contributes zero.
    case C::Mixer: return kMixerInputs;
    // An unwired control reads 1, where a zero fallback would leave the amplifier without a gain
    // signal.
    case C::Vca: return kVcaInputs;
    // An unwired operand reads zero, including b.
    case C::Math: return kMathInputs;
    case C::Noise: return {};
    // The three shifts are exponents in semitones: 12 gives a factor of 2, -12 a factor of 0.5,
    // and the zero fallback gives 1. The amplitude multiplies, so it falls back to one instead.
    case C::ColoredNoise: return kColoredNoiseInputs;
    // Has rows equal to those of colored_noise but in its own table, so an edit to one kind does
    // not reach the other.
    case C::PhysicalNoise: return kPhysicalNoiseInputs;
    // render_wide_value reads the value at port 0 and the trigger at port 1. With the note-gate
    // fallback, an unwired node takes a new sample when the gate rises.
    case C::SampleHold: return kSampleHoldInputs;
    case C::SampleHoldBank:
      // Valid counts give 6 to 99 ports. The three arrays named here must come from the same input
      // family, not from the outputs with similar names.
      return members_part(member_layout(kSampleHoldBankInputs, kSampleHoldBankInputsFixed, kSampleHoldBankInputsMember),
                          shape.count());
    case C::TriggerDelay:
      // One channel gives five ports, with its trigger at 2; channel k, counted from zero, has its
      // trigger at 2 + 3k.
      return members_part(member_layout(kTriggerDelayInputs, kTriggerDelayInputsFixed, kTriggerDelayInputsMember),
                          shape.count());
    case C::Slew:
      // The two modes differ in the unit of ports 4 and 5: linear adds units per second to a
      // speed, exponential adds milliseconds to a time constant. A larger offset therefore
      // quickens a linear slew and slows an exponential one.
      return shape.slew_mode() == SlewMode::Linear ? std::span<const PortDescriptor>(kSlewLinearInputs)
                                                   : std::span<const PortDescriptor>(kSlewExponentialInputs);
    // An unwired clock is described as the internal clock, although its fallback value is zero, so
    // the node has to know about the wiring as well. The enable follows the note gate.
    case C::StepSequencer: return kStepSequencerInputs;
    case C::MusicalClock: return {};
    case C::SequentialSwitch:
      // Four stages give 8 ports, with the signals at 4 to 7. A count of 17 exceeds the 16 members
      // and gives an empty list.
      return members_part(
          member_layout(kSequentialSwitchInputs, kSequentialSwitchInputsFixed, kSequentialSwitchInputsMember),
          shape.count());
    case C::ControlSequencer:
      // Sixteen steps give 7 + 16 = 23 ports, with the step triggers at 7 to 22.
      return members_part(
          member_layout(kControlSequencerInputs, kControlSequencerInputsFixed, kControlSequencerInputsMember),
          shape.count());
    // The port carries one value; construct_wide_value gives the node its own state, and the
    // dispatcher leaves the transfer to the render loop.
    case C::UnitDelay: return kUnitDelayInputs;
    case C::Constant: return {};
    // The right input falls back to port 0, so a patch that wires only left is heard on both
    // sides. It is the one row in these tables that uses the earlier-input fallback.
    case C::Output: return kOutputInputs;
    // Kept apart from the envelope table although the row is the same, so that either kind can
    // gain ports alone.
    case C::ContourEnvelope: return kContourEnvelopeInputs;
    // The kind carries a count, which the wide constructor passes on when it builds the state, yet
    // these five ports do not depend on it.
    case C::FunctionGenerator: return kFunctionGeneratorInputs;
    // Shares ports 0 to 4 with the additive list and adds the morph position as port 5.
    case C::SpectralMorph: return kSpectralMorphInputs;
    // Gate and trigger are separate ports: the gate follows the note when unwired, while the
    // trigger stays at zero and causes no extra restart.
    case C::SamplePlayer: return kSamplePlayerInputs;
    // Ports 0 to 4 have the same names as in the sample player, but density and size come next and
    // move the gate to port 7, so later port numbers are not interchangeable.
    case C::Granular: return kGranularInputs;
  }
  // Reached only when the code matches no case. The switch has no default label, which lets
  // compiler warnings point out a newly added kind, and the panic ends the function without a
  // return value.
  base::panic("node kind code outside 0..=37");
}

// The counterpart of list_input_ports. The comb resonator and the slew use one output table in
// each of their modes, so only a count can change an output list here; the unison joins the
// counted kinds because its single voices are brought out.
std::span<const PortDescriptor> list_output_ports(const NodeKind& shape) {
  using C = NodeKindCode;
  switch (shape.code()) {
    // The eight rows follow the order of the signal fields that render_wide_node narrows, from
    // frequency to timbre. Pitch bend is in semitones, so it can be added to a note directly.
    case C::Performance: return kPerformanceOutputs;
    case C::Oscillator: return kOscillatorOutputs;
    // Ports 4 and 5, and 6 and 7, are pairs of an event flag and its fraction. The fraction is
    // meaningful only in a frame where its flag is one.
    case C::SyncOscillator: return kSyncOscillatorOutputs;
    // Four waveforms take ports 0 to 3, so phases and events sit two places later than in the sync
    // oscillator: cycle is port 6 here and port 4 there.
    case C::MultiWaveOscillator: return kMultiWaveOscillatorOutputs;
    // Port 0 is the finished mix; ports 1 and 2 bring out its two parts, which are aligned with
    // each other and can be mixed again outside.
    case C::Wavefolder: return kWavefolderOutputs;
    // Ports 0 to 5 are audio taps along the loop; ports 6 to 9 report the coefficients and tuning
    // that were really used after bounding.
    case C::CombResonator: return kCombResonatorOutputs;
    case C::Unison:
      // Three voices give 2 + 3 = 5 ports, left, right and oscillator01 to oscillator03. The
      // inputs ignore the count, so an invalid count leaves the node with six inputs but no
      // outputs.
      return members_part(member_layout(kUnisonOutputs, kUnisonOutputsFixed, kUnisonOutputsMember), shape.count());
    // The FM operator, additive, wavetable and spectral morph sources each bring out one audio
    // port, held in separate tables so that one can grow alone.
    case C::FmOperator: return kFmOperatorOutputs;
    case C::Additive: return kAdditiveOutputs;
    case C::Wavetable: return kWavetableOutputs;
    // Swings both ways, in contrast to the unipolar envelopes, so a receiving offset moves above
    // and below its parameter.
    case C::Lfo: return kLfoOutputs;
    case C::Envelope: return kEnvelopeOutputs;
    case C::Filter: return kFilterOutputs;
    // Port 0 is the mixed response and the pure ones follow. The plain bandpass peaks at gain Q,
    // so raising Q makes port 2 louder; port 6 has that gain removed.
    case C::StateVariableFilter: return kStateVariableFilterOutputs;
    // Port 0 is the filter's main response; the seven taps after it have fixed slopes, given by
    // the number in the name.
    case C::LadderFilter: return kLadderFilterOutputs;
    // Band n is at port 1 + n, from band_1 at 2 to band_12 at 13. That is three lower than its
    // level input, because the inputs have three more rows in front of the bands.
    case C::FilterBank: return kFilterBankOutputs;
    // The result is a plain value, not audio, and matches the kind of the four inputs.
    case C::Mixer: return kMixerOutputs;
    case C::Vca: return kVcaOutputs;
    case C::Math: return kMathOutputs;
    case C::Noise: return kNoiseOutputs;
    // Port 1 is taken before level, amplitude and offset, so it keeps sounding when the amplitude
    // input is zero. Port 2 comes from the same random draw and is therefore correlated with the
    // other two.
    case C::ColoredNoise: return kColoredNoiseOutputs;
    case C::PhysicalNoise: return kPhysicalNoiseOutputs;
    // Carries the held value between triggers, written as out[0] on each wide render.
    case C::SampleHold: return kSampleHoldOutputs;
    case C::SampleHoldBank:
      // Two lanes give 2 + 4 * 2 = 10 ports, the size from which render_wide_value finds that it
      // can write two lanes.
      return members_part(
          member_layout(kSampleHoldBankOutputs, kSampleHoldBankOutputsFixed, kSampleHoldBankOutputsMember),
          shape.count());
    case C::TriggerDelay:
      // Two channels give 8 ports, with gate01 at 2 and gate02 at 5.
      return members_part(member_layout(kTriggerDelayOutputs, kTriggerDelayOutputsFixed, kTriggerDelayOutputsMember),
                          shape.count());
    // One table serves both modes, since the modes change how the state moves and not what is
    // reported.
    case C::Slew: return kSlewOutputs;
    case C::StepSequencer: return kStepSequencerOutputs;
    // Port 4 is a frequency in hertz and port 0 a phase, so following nodes can use either the
    // tempo or the position.
    case C::MusicalClock: return kMusicalClockOutputs;
    case C::SequentialSwitch:
      // Eight stages give 12 ports. The count is the one used for the inputs, so both lists
      // describe the same stages.
      return members_part(
          member_layout(kSequentialSwitchOutputs, kSequentialSwitchOutputsFixed, kSequentialSwitchOutputsMember),
          shape.count());
    case C::ControlSequencer:
      // Sixteen steps give 10 + 16 = 26 ports, with stage01 at 10.
      return members_part(
          member_layout(kControlSequencerOutputs, kControlSequencerOutputsFixed, kControlSequencerOutputsMember),
          shape.count());
    case C::UnitDelay: return kUnitDelayOutputs;
    case C::Constant: return kConstantOutputs;
    // The output node has outputs of its own, so the final stereo pair can be read like that of
    // any other node.
    case C::Output: return kOutputOutputs;
    case C::ContourEnvelope: return kContourEnvelopeOutputs;
    // Port 3 counts segments from one and keeps 0 for idle and complete; ports 4 and 7 separate
    // those two states.
    case C::FunctionGenerator: return kFunctionGeneratorOutputs;
    case C::SpectralMorph: return kSpectralMorphOutputs;
    // Position is port 2 here and port 4 in the granular list, so code that displays a cursor has
    // to look at the kind first.
    case C::SamplePlayer: return kSamplePlayerOutputs;
    // The grain count is a plain number and can exceed one, while overflow is a flag for the
    // current sample only.
    case C::Granular: return kGranularOutputs;
  }
  // The same guard as for the inputs; a new kind needs a case in both functions.
  base::panic("node kind code outside 0..=37");
}

// Checks a pair of lists for two properties: each fits the per-list limit, and each earlier-input
// fallback points backwards. Output rows are not searched, because out_port gives them a Zero
// fallback. Two empty lists pass, so this does not detect an invalid member count.
bool port_lists_addressable(std::span<const PortDescriptor> inputs, std::span<const PortDescriptor> outputs) {
  if (inputs.size() > kMaxPortsPerList || outputs.size() > kMaxPortsPerList) return false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // The comparison includes equality, so a port may not fall back to itself and port 0 may not
    // use this fallback at all. The output node's right input passes, with position 0 below index
    // 1. A caller that resolves inputs in ascending order thus finds the referenced value already
    // set, and no cycle can form.
    if (inputs[i].fallback == InputFallback::EarlierInput && inputs[i].fallback_input >= i) return false;
  }
  return true;
}

}  // namespace velloran::synth
