#pragma once

// What a plan records so that its played controls, its sampled voices and
// its chart clock can be reproduced and checked again later. Captures are
// data, not trust: every validation of a plan checks them again.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "arranger-core/accompaniment/playability/drummer_setup.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/model/time_signature.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {

inline constexpr std::uint32_t kRhythmCaptureRevision = 1;
inline constexpr std::uint32_t kSampledSeedsRevision = 1;
inline constexpr std::uint32_t kChartClockCaptureRevision = 1;

// What the band hands to the rhythm-control performer.
struct RhythmSettings {
  // Present only when drums are needed.
  std::optional<DrummerSetup> drum_kit;
  float tempo_ceiling = 120.0f;  // the performed song's tempo
  std::uint16_t preparation_ms = 32;
  std::optional<BassHandPolicy> bass_hand;

  friend bool operator==(const RhythmSettings&, const RhythmSettings&) = default;
};

// The ordinary parts that played controls were performed from; performing
// them again must give the plan's events exactly.
struct RhythmCapture {
  sequencer::Song song;  // the ordinary source song
  std::vector<BassEvent> bass_events;
  std::vector<DrumEvent> drum_events;
  // Origins of the ordinary events the performer left out, per part.
  std::vector<std::uint64_t> omitted_bass;
  std::vector<std::uint64_t> omitted_drums;
  RhythmSettings settings;
  std::uint32_t revision = kRhythmCaptureRevision;

  friend bool operator==(const RhythmCapture&, const RhythmCapture&) = default;
};

struct SeedPair {
  std::uint64_t bass_seed = 0;
  std::uint64_t drum_seed = 0;

  friend bool operator==(const SeedPair&, const SeedPair&) = default;
};

// The seeds of the sampled bass and drum voices, for the whole song and per
// section.
struct SampledSeeds {
  std::uint64_t bass_seed = 0;
  std::uint64_t drum_seed = 0;
  std::map<std::string, SeedPair> sections;
  std::uint32_t revision = kSampledSeedsRevision;

  friend bool operator==(const SampledSeeds&, const SampledSeeds&) = default;
};

// The clock one canonical source was planned on.
struct ChartSourceClock {
  std::vector<sequencer::MeterPoint> meter_points;  // of the source song
  std::uint32_t pulse_revision = 0;
  sequencer::BeatGrouping pulse = sequencer::BeatGrouping::EvenEighths;
  // The source's span on the canonical source timeline.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  sequencer::TimeSignature time_signature;

  friend bool operator==(const ChartSourceClock&, const ChartSourceClock&) = default;
};

struct ChartClockCapture {
  std::vector<sequencer::MeterPoint> meter_points;  // of the performed song
  std::map<std::string, ChartSourceClock> sources;  // keyed by section id
  std::uint32_t revision = kChartClockCaptureRevision;

  friend bool operator==(const ChartClockCapture&, const ChartClockCapture&) = default;
};

}  // namespace velloran::arranger
