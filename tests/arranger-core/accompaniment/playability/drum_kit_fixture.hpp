#pragma once

// A plain 4/4 song at 960 ticks per quarter, planned at a ceiling of 125 BPM
// so that every millisecond is exactly two ticks, and short drum strokes.

#include <fmt/format.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/playability/drum_kit_model.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

inline void PrintTo(const DrumKitError& e, std::ostream* os) { *os << e.display(); }

inline void PrintTo(const LimbCandidate& c, std::ostream* os) {
  *os << fmt::format("event {} limb {} duty {} {}/{}/{}", c.event_index, c.limb,
                     static_cast<int>(c.duty.kind), c.duty.from, c.duty.start, c.duty.end);
}

inline void PrintTo(const DrumClaim& c, std::ostream* os) {
  *os << fmt::format("claim res {} {}..{} kind {} stroke {} state {}", c.resource, c.from, c.to,
                     c.kind, c.stroke, c.state);
}

namespace drum_fixture {

inline constexpr float kCeiling = 125.0f;  // 1 ms = 2 ticks at 960 per quarter
inline constexpr std::uint64_t kBar = 3840;

inline sequencer::Song song(sequencer::TimeSignature meter = {4, 4},
                            std::uint64_t length = 4 * kBar) {
  sequencer::Song s;
  s.tempo_bpm = 120.0f;
  s.time_signature = meter;
  s.ticks_per_quarter = 960;
  s.length_ticks = length;
  return s;
}

// A loud, accented stroke: always required.
inline DrumEvent hit(std::uint8_t voice, std::uint64_t start, std::uint64_t duration = 1) {
  DrumEvent e;
  e.section_id = "section-a";
  e.start = start;
  e.duration = duration;
  e.accent = true;
  e.voice = voice;
  e.velocity = 100;
  return e;
}

// A soft ghost stroke: optional unless it falls on a barline.
inline DrumEvent ghost(std::uint8_t voice, std::uint64_t start, std::uint8_t velocity = 40) {
  DrumEvent e = hit(voice, start);
  e.accent = false;
  e.articulation = drum_articulation::kGhost;
  e.velocity = velocity;
  return e;
}

inline DrumEvent choke(std::uint8_t voice, std::uint64_t start, std::uint64_t duration = 1) {
  DrumEvent e = hit(voice, start, duration);
  e.accent = false;
  e.articulation = drum_articulation::kChoke;
  e.velocity = 0;
  return e;
}

}  // namespace drum_fixture
}  // namespace velloran::arranger
