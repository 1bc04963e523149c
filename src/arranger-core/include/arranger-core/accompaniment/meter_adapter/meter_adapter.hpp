#pragma once

// Composing a uniform 4/4 song whose written bars are off the plain grid (a
// pickup, a barline moved by a meter point, bars cut short): the song is
// re-laid on a nominal 4/4 clock where every written piece of a bar keeps its
// place inside the bar, composed there, and the results are mapped back.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arranger-core/accompaniment/generation_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Most nominal bars the adapter lays out.
inline constexpr std::uint64_t kMaxNominalBars = 4096;

// One stretch of the written timeline and its place on the nominal clock;
// both ranges have the same length.
struct MeterSpan {
  std::uint64_t nominal_start = 0;
  std::uint64_t nominal_end = 0;
  std::uint64_t written_start = 0;
  std::uint64_t written_end = 0;

  friend bool operator==(const MeterSpan&, const MeterSpan&) = default;
};

struct AdaptedSong {
  sequencer::Song song;          // the written song re-laid on the nominal clock
  std::vector<MeterSpan> spans;  // ascending, never overlapping
  // Each new chord id to the id of the written chord it was cut from.
  std::map<std::string, std::string> chord_origins;

  friend bool operator==(const AdaptedSong&, const AdaptedSong&) = default;
};

// A written tick and length mapped back from the nominal clock.
struct SpanPlacement {
  std::uint64_t tick = 0;
  std::uint64_t length = 0;

  friend bool operator==(const SpanPlacement&, const SpanPlacement&) = default;
};

base::Result<AdaptedSong, GenerationError> adapt_phase_aware_meter(const sequencer::Song& song);

// The unheard label chord that fills nominal ticks no written bar covers.
sequencer::SongChord make_meter_padding_chord(std::uint64_t start, std::uint64_t end,
                                              std::uint64_t index);

// `chords` sorted by start: true when one starts before the (saturated) end
// of the chord before it.
bool chord_spans_overlap(std::span<const sequencer::SongChord> chords);

// Maps a nominal event back to the written clock: nothing when it starts in a
// padding gap; an event running past its span is cut at the span's end.
std::optional<SpanPlacement> update_span_cursor(std::span<const MeterSpan> spans,
                                                std::uint64_t tick, std::uint64_t length);

}  // namespace velloran::arranger
