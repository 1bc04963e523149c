#pragma once

// Playback instructions: the song's played controls, tick spans on the bass,
// drum or comping part with a kind code that the part's generator reads.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "sequencer-core/timing/span_map.hpp"

namespace velloran::sequencer {

inline constexpr std::size_t kMaxPlaybackInstructions = 65536;

// Target parts.
inline constexpr std::uint8_t kPartBass = 0;
inline constexpr std::uint8_t kPartDrums = 1;
inline constexpr std::uint8_t kPartComping = 2;

// "Bass", "Drums", "Comping"; another code shows as "part {}".
std::string instruction_part_name(std::uint8_t part);

struct PlaybackInstruction {
  std::uint64_t start_tick = 0;
  std::uint64_t end_tick = 0;
  // 0..=5. Kinds 2 and 3 are continuous states: exactly adjacent spans of one
  // part merge. A span cut so that its beginning is lost turns 0, 1 and 5
  // into 0 (a hold continuation) and 4 into 2.
  std::uint8_t kind = 0;
  std::uint8_t part = 0;

  friend bool operator==(const PlaybackInstruction&, const PlaybackInstruction&) = default;
};

struct PlaybackInstructionError {
  struct EmptyTimeline {
    friend bool operator==(const EmptyTimeline&, const EmptyTimeline&) = default;
  };
  struct TooManyInstructions {
    friend bool operator==(const TooManyInstructions&, const TooManyInstructions&) = default;
  };
  struct InvalidInstructionSpan {
    std::size_t index = 0;
    friend bool operator==(const InvalidInstructionSpan&,
                           const InvalidInstructionSpan&) = default;
  };
  struct Overlap {
    std::uint8_t part = 0;
    std::uint64_t tick = 0;
    friend bool operator==(const Overlap&, const Overlap&) = default;
  };
  struct InvalidClipRange {
    friend bool operator==(const InvalidClipRange&, const InvalidClipRange&) = default;
  };
  struct InvalidRemapSpanCount {
    friend bool operator==(const InvalidRemapSpanCount&, const InvalidRemapSpanCount&) = default;
  };
  struct InvalidRemapSpan {
    std::size_t index = 0;
    std::string_view reason;  // static text
    friend bool operator==(const InvalidRemapSpan&, const InvalidRemapSpan&) = default;
  };
  struct TickOverflow {
    std::uint64_t tick = 0;
    friend bool operator==(const TickOverflow&, const TickOverflow&) = default;
  };

  using Value = std::variant<EmptyTimeline, TooManyInstructions, InvalidInstructionSpan, Overlap,
                             InvalidClipRange, InvalidRemapSpanCount, InvalidRemapSpan,
                             TickOverflow>;
  Value value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string display() const;

  friend bool operator==(const PlaybackInstructionError&,
                         const PlaybackInstructionError&) = default;
};

std::string fmt_playback_instruction_error(const PlaybackInstructionError& error);

// The normalised list (adjacent continuous states merged), sorted by start
// tick, then part.
base::Result<std::vector<PlaybackInstruction>, PlaybackInstructionError>
validate_playback_instructions(std::span<const PlaybackInstruction> instructions,
                               std::uint64_t length_ticks);

struct InstructionsByPart {
  std::span<const PlaybackInstruction> first;
  std::span<const PlaybackInstruction> second;
  std::span<const PlaybackInstruction> third;
};

// `instructions` sorted by part (then start): the contiguous runs of the
// three given parts.
InstructionsByPart playback_instructions_by_part(std::span<const PlaybackInstruction> instructions,
                                                 std::uint8_t first, std::uint8_t second,
                                                 std::uint8_t third);

// The instructions of start..end on a timeline 0..(end - start).
base::Result<std::vector<PlaybackInstruction>, PlaybackInstructionError>
clip_playback_instructions(std::span<const PlaybackInstruction> instructions,
                           std::uint64_t length_ticks, std::uint64_t start, std::uint64_t end);

// The instructions on the performed timeline made of the spans.
base::Result<std::vector<PlaybackInstruction>, PlaybackInstructionError>
remap_playback_instructions(std::span<const PlaybackInstruction> instructions,
                            std::uint64_t length_ticks, std::span<const SpanMap> spans);

bool playback_instructions_equal(std::span<const PlaybackInstruction> a,
                                 std::span<const PlaybackInstruction> b);

}  // namespace velloran::sequencer
