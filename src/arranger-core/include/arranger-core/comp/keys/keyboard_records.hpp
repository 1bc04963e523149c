#pragma once

// The records of the band's keyboard part: the voiced chords of one source,
// its phrased notes, the settings a source is composed with, the composed
// source and the capture a plan keeps of the whole part.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rhythm-core/feel/groove_feel.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/time_signature.hpp"
#include "sequencer-core/timing/meter_clock.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

// Most notes (and of each kind of span) one keyboard part may hold.
inline constexpr std::size_t kMaxKeyboardEvents = 262144;
// Most chords one keyboard source may voice.
inline constexpr std::size_t kMaxKeyboardHarmonies = 65536;

inline constexpr std::uint8_t kLeftHand = 0;
inline constexpr std::uint8_t kRightHand = 1;

// Ascending, distinct MIDI notes held by one hand.
using KeyboardVoicing = std::vector<std::uint8_t>;

// One chord of a source with the notes the keyboard holds for it: ascending,
// distinct MIDI notes; empty for an explicit N.C.
struct KeyboardChordSlot {
  std::string symbol{};
  KeyboardVoicing voicing{};
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const KeyboardChordSlot&, const KeyboardChordSlot&) = default;
};

// Ordered by (start, note).
struct KeyboardNote {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint8_t note = 0;
  std::uint8_t velocity = 0;
  std::uint8_t hand = kRightHand;

  friend bool operator==(const KeyboardNote&, const KeyboardNote&) = default;
};

// A damper-pedal span, a rest or a silence: [start, end).
struct KeyboardSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const KeyboardSpan&, const KeyboardSpan&) = default;
};

// The phrased keyboard of one source. The performed part has the same form;
// its rests are then the merged silences of rests and Silence controls.
struct KeyboardPhrase {
  std::vector<KeyboardNote> notes{};
  std::vector<KeyboardSpan> pedal{};
  std::vector<KeyboardSpan> rests{};

  friend bool operator==(const KeyboardPhrase&, const KeyboardPhrase&) = default;
};

// The resolved keyboard settings of one source.
struct KeyboardRequest {
  rhythm::GrooveFeelCode groove_kind = rhythm::GrooveFeelCode::Straight;
  float swing_ratio = 0.0f;
  std::uint64_t seed = 0;
  float intensity = 0.0f;
  float spread = 0.0f;  // -1..=1: negative rolls the top first, positive the stressed note
  float fill = 0.0f;
  float humanize = 0.0f;
  float time_scale = 1.0f;  // 1.0, or 0.5 and 2.0 under ALT TIME
  std::uint8_t tight_timing = 0;
  std::uint8_t articulation = 0;  // 0..=3
  std::uint8_t pattern = 1;       // 1..=4
  std::uint8_t keyboard_mode = 1;  // density 0..=2

  friend bool operator==(const KeyboardRequest&, const KeyboardRequest&) = default;
};

// The keyboard of one canonical source section, on the source's own timeline.
struct KeyboardSource {
  std::vector<sequencer::MeterPoint> meter_points{};
  std::vector<KeyboardChordSlot> slots{};
  KeyboardPhrase phrase{};
  std::uint64_t length_ticks = 0;
  std::uint16_t ticks_per_quarter = 0;
  sequencer::TimeSignature time_signature{};

  friend bool operator==(const KeyboardSource&, const KeyboardSource&) = default;
};

// What a plan keeps of its keyboard part; the performed part is projected
// from it whenever it is needed.
struct KeyboardCapture {
  std::vector<sequencer::PerformedPart> segments{};  // the plan's sections
  std::vector<sequencer::PlaybackInstruction> controls{};  // validated
  std::map<std::string, KeyboardSource> sources{};  // by section id
  std::uint64_t length_ticks = 0;
  // The plan's schema before the keyboard was added.
  std::uint32_t base_schema = 1;
  std::uint16_t ticks_per_quarter = 0;

  friend bool operator==(const KeyboardCapture&, const KeyboardCapture&) = default;
};

}  // namespace velloran::arranger
