#pragma once

// The performed keyboard part, projected from a plan's keyboard capture:
// every source placed at its segments, the played keyboard controls (Hold,
// Shot, SuppressAttacks, Silence) applied, and the result checked as a
// keyboard performance. The performed part is never stored.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "arranger-core/comp/keys/keyboard_records.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

// Kinds of the played controls on the comping part.
enum class KeyboardControlKind : std::uint8_t {
  Hold = 1,
  SuppressAttacks = 2,
  Silence = 3,
  Shot = 4,
};

struct KeyboardControlRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  KeyboardControlKind kind = KeyboardControlKind::Hold;
  std::uint8_t part = sequencer::kPartComping;

  friend bool operator==(const KeyboardControlRange&, const KeyboardControlRange&) = default;
};

// The comping controls in order, each hold continuation folded into the
// Hold it continues.
base::Result<std::vector<KeyboardControlRange>, std::string> keyboard_control_ranges(
    std::span<const sequencer::PlaybackInstruction> controls, std::uint64_t length_ticks);

base::Result<KeyboardPhrase, std::string> project_keyboard_segments(
    std::span<const sequencer::PerformedPart> segments,
    const std::map<std::string, KeyboardSource>& sources,
    std::span<const sequencer::PlaybackInstruction> controls, std::uint64_t length_ticks,
    std::uint16_t ticks_per_quarter);

base::Result<KeyboardPhrase, std::string> project_keyboard_performance(
    const KeyboardCapture& capture);

}  // namespace velloran::arranger
