/*
 * Value types and functions that turn an ordered list of section ids into a song laid out as it is
 * played. A sequence refers to sections by id and holds no ticks of its own, so it has meaning
 * only beside the song it was written for. A caller can settle an absent order with
 * sequence_or_default, then pass the sequence and song to expand_performance, which yields a
 * Performance or a SequenceError. The functions take their inputs by const reference and return
 * new values.
 */
#pragma once

// The performance order of a song's sections and its expansion into a
// compiled song on the performed timeline.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::sequencer {

inline constexpr std::size_t kMaxSequenceSteps = 128;
inline constexpr std::uint16_t kMaxSequenceRepeat = 32;
// Counted after repeats are unrolled, so the step and repeat limits do not imply it: 128 steps of
// 32 repeats would make 4096 parts.
inline constexpr std::size_t kMaxPerformedParts = 512;
inline constexpr std::size_t kMaxSequenceIdChars = 256;
inline constexpr std::uint32_t kSequenceSchemaVersion = 1;

struct SequenceStep {
  std::string id;       // unique in the sequence
  std::string section;  // id of a section of the song
  std::uint16_t repeat = 1;

  friend bool operator==(const SequenceStep&, const SequenceStep&) = default;
};

struct PerformanceSequence {
  // List order is playing order, and a section may be named by several steps. An empty list means
  // no order was given, and sequence_or_default then falls back to the song's own.
  std::vector<SequenceStep> steps;
  std::uint32_t schema_version = kSequenceSchemaVersion;

  friend bool operator==(const PerformanceSequence&, const PerformanceSequence&) = default;
};

// One performed occurrence of a section.
struct PerformedPart {
  std::string step_id;
  std::string section_id;
  // Source ticks lie on the written song, performance ticks on the performed one. A section at
  // 3840..7680 played twice from the start keeps that source range in both parts, while its
  // performance ranges are 0..3840 and 3840..7680.
  std::uint64_t source_start = 0;
  std::uint64_t source_end = 0;
  std::uint64_t performance_start = 0;
  std::uint64_t performance_end = 0;
  // A step with repeat 3 gives parts numbered 0, 1 and 2, all sharing its step_id.
  std::uint16_t repetition = 0;  // 0-based within the step

  friend bool operator==(const PerformedPart&, const PerformedPart&) = default;
};

struct Performance {
  Song song;  // on the performed timeline; the written song itself when linear
  std::vector<PerformedPart> parts;
  bool linear = false;

  friend bool operator==(const Performance&, const Performance&) = default;
};

struct SequenceError {
  struct SongInvalid {
    std::string text;
    friend bool operator==(const SongInvalid&, const SongInvalid&) = default;
  };
  struct UnsupportedSchema {
    std::uint32_t found = 0;
    std::uint32_t supported = kSequenceSchemaVersion;
    friend bool operator==(const UnsupportedSchema&, const UnsupportedSchema&) = default;
  };
  struct TooManySteps {
    std::size_t count = 0;
    std::size_t maximum = kMaxSequenceSteps;
    friend bool operator==(const TooManySteps&, const TooManySteps&) = default;
  };
  struct TooManyParts {
    std::size_t count = 0;
    std::size_t maximum = kMaxPerformedParts;
    friend bool operator==(const TooManyParts&, const TooManyParts&) = default;
  };
  struct InvalidId {
    std::string label;  // "sequence step" or "section reference"
    std::string id;
    friend bool operator==(const InvalidId&, const InvalidId&) = default;
  };
  struct DuplicateStep {
    std::string id;
    friend bool operator==(const DuplicateStep&, const DuplicateStep&) = default;
  };
  struct UnknownSection {
    std::string id;
    friend bool operator==(const UnknownSection&, const UnknownSection&) = default;
  };
  struct InvalidRepeat {
    std::string step_id;
    std::uint16_t count = 0;
    std::uint16_t maximum = kMaxSequenceRepeat;
    friend bool operator==(const InvalidRepeat&, const InvalidRepeat&) = default;
  };
  struct EmptyPerformance {
    friend bool operator==(const EmptyPerformance&, const EmptyPerformance&) = default;
  };
  struct TimelineOverflow {
    friend bool operator==(const TimelineOverflow&, const TimelineOverflow&) = default;
  };
  // The limit is the one for written songs: at 960 ticks per quarter, 268435455 ticks is a little
  // over 69905 bars of 4/4.
  struct PerformanceTooLong {
    std::uint64_t length = 0;
    std::uint64_t maximum = kMaxSongLengthTicks;
    friend bool operator==(const PerformanceTooLong&, const PerformanceTooLong&) = default;
  };
  struct CompiledInvalid {
    std::string text;
    friend bool operator==(const CompiledInvalid&, const CompiledInvalid&) = default;
  };

  using Value = std::variant<SongInvalid, UnsupportedSchema, TooManySteps, TooManyParts,
                             InvalidId, DuplicateStep, UnknownSection, InvalidRepeat,
                             EmptyPerformance, TimelineOverflow, PerformanceTooLong,
                             CompiledInvalid>;
  // A default-constructed error holds the first alternative, SongInvalid with empty text, so
  // reordering the variant changes that default.
  Value value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string display() const;

  friend bool operator==(const SequenceError&, const SequenceError&) = default;
};

std::string fmt_sequence_error(const SequenceError& error);

// One step per section, sorted by start, end, then id.
PerformanceSequence default_sequence(const Song& song);

// A copy of `sequence` when it has steps, else the default sequence.
PerformanceSequence sequence_or_default(const PerformanceSequence& sequence, const Song& song);

bool sequence_is_linear(const PerformanceSequence& sequence, const Song& song);

// The error holds a single alternative, so a sequence with several faults reports just one of
// them.
base::Result<void, SequenceError> validate_sequence(const PerformanceSequence& sequence,
                                                    const Song& song);

base::Result<Performance, SequenceError> expand_performance(const Song& song,
                                                            const PerformanceSequence& sequence);

}  // namespace velloran::sequencer
