/*
 * Lays a 4/4 song with possibly incomplete bars out on a nominal clock of full bars, and maps
 * nominal ticks back to written ones. The meter clock is walked into spans, each pairing a nominal
 * range with a written range of equal length. Chords and sections are shifted through those spans,
 * and nominal time that no span covers is filled with padding chords. The adapted song is
 * validated again and returned with its spans, which update_span_cursor needs for the way back.
 */
#include "arranger-core/accompaniment/meter_adapter/meter_adapter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "sequencer-core/model/song_lookup.hpp"
#include "sequencer-core/timing/meter_clock.hpp"

namespace velloran::arranger {
namespace {

using sequencer::ChordKind;
using sequencer::Song;
using sequencer::SongChord;
using sequencer::SongSection;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// The nominal timeline must stay inside the song model's length limit.
constexpr std::uint64_t kNominalLengthLimit = sequencer::kMaxSongLengthTicks + 1;

base::Unexpected<GenerationError> model_error(std::string text) {
  return base::unexpected(GenerationError::song_model(std::move(text)));
}

GenerationError from_song_error(const sequencer::SongError& error) {
  return GenerationError::from_song(error);
}

base::Result<std::vector<MeterSpan>, GenerationError> nominal_spans(
    const sequencer::MeterClock& clock, std::uint64_t length_ticks,
    std::uint64_t nominal_bar_ticks) {
  std::vector<MeterSpan> spans;
  auto walk = sequencer::walk_clock(clock, 0, length_ticks);
  while (auto piece = sequencer::next_clock_segment(walk)) {
    if (piece->meter != sequencer::TimeSignature{4, 4} || !piece->groups.empty()) {
      return model_error(
          "this phase-aware adapter admits actual uniform 4/4 only; mixed meter and grouping "
          "need the per-meter composer");
    }
    // Bounds the bar number before it is multiplied by the bar length.
    if (piece->bar >= kMaxNominalBars) {
      return model_error("phase-aware composition exceeds 4096 nominal bars");
    }
    // Bar number and offset fix the nominal place, whatever came before in written time. With
    // 1920-tick bars, bar 2 at offset 0 starts at 3840 even if it is written at 2400.
    const std::uint64_t nominal_start = piece->bar * nominal_bar_ticks + piece->offset_ticks;
    const std::uint64_t nominal_end = nominal_start + (piece->end_tick - piece->start_tick);
    // Pieces are joined when they touch on both clocks, so a single shift holds for the whole
    // span. A jump on either clock starts a new span.
    if (!spans.empty() && spans.back().nominal_end == nominal_start &&
        spans.back().written_end == piece->start_tick) {
      spans.back().nominal_end = nominal_end;
      spans.back().written_end = piece->end_tick;
    } else {
      spans.push_back(MeterSpan{
          .nominal_start = nominal_start,
          .nominal_end = nominal_end,
          .written_start = piece->start_tick,
          .written_end = piece->end_tick,
      });
    }
  }
  return spans;
}

// The nominal range of a section: from the mapped start of the first span it
// overlaps to the mapped end of the last one.
std::optional<SongSection> nominal_section(const SongSection& section,
                                           std::span<const MeterSpan> spans) {
  std::optional<std::uint64_t> start;
  std::uint64_t end = 0;
  for (const MeterSpan& span : spans) {
    if (section.start_tick >= span.written_end || span.written_start >= section.end_tick) {
      continue;
    }
    // With a span written 1920..3840 and nominal 3840..5760, a section 2000..2600 maps to
    // 3920..4520. A section crossing several spans also takes in the padding between them, so it
    // can grow longer.
    if (!start) {
      start = span.nominal_start +
              (std::max(section.start_tick, span.written_start) - span.written_start);
    }
    end = span.nominal_start + (std::min(section.end_tick, span.written_end) - span.written_start);
  }
  // A section that overlaps no span has no nominal place, and the caller leaves it out.
  if (!start) return std::nullopt;
  SongSection mapped = section;
  mapped.start_tick = *start;
  mapped.end_tick = end;
  return mapped;
}

}  // namespace

// The end must not lie before the start, or the unsigned length wraps. The index goes into the id
// to keep padding chords apart.
SongChord make_meter_padding_chord(std::uint64_t start, std::uint64_t end, std::uint64_t index) {
  return SongChord{
      .id = fmt::format("meter-padding:{}", index),
      .symbol = "N.C.",
      .source = "unheard-meter-padding",
      .start_tick = start,
      .length_ticks = end - start,
      .weight = 1.0f,
      .root = 0,
      .bass = 12,
      .kind = ChordKind::Unknown,
  };
}

// Chords must be sorted by start, since just neighbours are compared. A chord starting exactly
// where the last one ends does not count as overlapping.
bool chord_spans_overlap(std::span<const SongChord> chords) {
  for (std::size_t i = 1; i < chords.size(); ++i) {
    if (chords[i].start_tick < sequencer::chord_end_tick(chords[i - 1])) return true;
  }
  return false;
}

base::Result<AdaptedSong, GenerationError> adapt_phase_aware_meter(const Song& song) {
  VL_TRY_MAP(from_song_error, sequencer::validate_song(song));

  auto clock = sequencer::build_meter_clock(song.time_signature, song.ticks_per_quarter,
                                            song.length_ticks, song.meter_points, 0);
  if (!clock.has_value()) return model_error(clock.error().display());
  // A clock shorter than the song would leave the song's tail without spans.
  if (clock->length_ticks < song.length_ticks) {
    return model_error(sequencer::MeterMapError{
        sequencer::MeterMapError::InvalidRange{
            .start = 0,
            .end = song.length_ticks,
            .length_ticks = clock->length_ticks,
        }}.display());
  }

  const std::uint64_t bar_ticks = 4 * static_cast<std::uint64_t>(song.ticks_per_quarter);
  std::vector<MeterSpan> spans = VL_TRY(nominal_spans(*clock, song.length_ticks, bar_ticks));
  if (spans.empty()) return model_error("empty meter clock");

  const std::uint64_t last_end = spans.back().nominal_end;
  // Rounds up to a full bar: with 1920-tick bars, an end at 4320 leaves 480 over, so 1440 is added
  // and the length becomes 5760.
  const std::uint64_t remainder = last_end % bar_ticks;
  const std::uint64_t pad = remainder == 0 ? 0 : bar_ticks - remainder;
  // The first test keeps the sum in the second from wrapping. The second still admits a length
  // equal to the song model's limit.
  if (last_end > kU64Max - pad || last_end + pad >= kNominalLengthLimit) {
    return model_error("nominal composition clock is too long");
  }
  const std::uint64_t nominal_length = last_end + pad;

  // Works on a sorted copy because both the overlap check and the search below rely on start
  // order.
  std::vector<SongChord> sorted = song.chords;
  std::ranges::stable_sort(sorted, {}, &SongChord::start_tick);
  if (chord_spans_overlap(sorted)) {
    return model_error("phase-aware harmony must not contain overlapping chord spans");
  }

  AdaptedSong adapted;
  std::vector<SongChord> chords;
  std::uint64_t reached = 0;
  for (const MeterSpan& span : spans) {
    // Spans leave a nominal gap where a written bar was incomplete; padding keeps the chords
    // continuous across it.
    if (reached < span.nominal_start) {
      chords.push_back(make_meter_padding_chord(reached, span.nominal_start, chords.size()));
    }
    // Sorted chords that do not overlap end in order too, so the first one
    // reaching into the span is found by halving.
    auto chord = std::ranges::partition_point(
        sorted, [&](const SongChord& c) { return sequencer::chord_end_tick(c) <= span.written_start; });
    // A chord that runs past the span is met again in the next one, so it is cut into a piece for
    // each. Chord 1800..2000 across spans meeting at written tick 1920 gives pieces of 120 and 80
    // ticks.
    for (; chord != sorted.end() && chord->start_tick < span.written_end; ++chord) {
      const std::uint64_t from = std::max(chord->start_tick, span.written_start);
      const std::uint64_t to = std::min(sequencer::chord_end_tick(*chord), span.written_end);
      // A chord of zero length would otherwise leave an empty piece.
      if (from >= to) continue;
      SongChord piece = *chord;
      // The running count makes the id unique even when several pieces come from one chord;
      // chord_origins leads from the piece back to that chord's id.
      piece.id = fmt::format("meter-composition:{}:{}", chords.size(), chord->id);
      piece.start_tick = span.nominal_start + (from - span.written_start);
      piece.length_ticks = to - from;
      adapted.chord_origins.emplace(piece.id, chord->id);
      chords.push_back(std::move(piece));
    }
    reached = span.nominal_end;
  }
  // Fills the rest of the last bar, so the chords reach the rounded length.
  if (reached < nominal_length) {
    chords.push_back(make_meter_padding_chord(reached, nominal_length, chords.size()));
  }

  // Copies the whole song first, so fields not replaced below carry over. Meter points and
  // playback instructions are dropped because their ticks belong to the written clock.
  adapted.song = song;
  adapted.song.meter_points.clear();
  adapted.song.playback_instructions.clear();
  adapted.song.length_ticks = nominal_length;
  adapted.song.chords = std::move(chords);
  adapted.song.sections.clear();
  for (const SongSection& section : song.sections) {
    if (auto mapped = nominal_section(section, spans)) {
      adapted.song.sections.push_back(std::move(*mapped));
    }
  }
  VL_TRY_MAP(from_song_error, sequencer::validate_song(adapted.song));
  // Moved last, since the section mapping above still reads the spans.
  adapted.spans = std::move(spans);
  return adapted;
}

// Maps a nominal range to written time; spans must be in nominal order. A tick in padding, past
// the last span, or whose end would overflow gives nullopt. The length is cut at the span's end:
// with nominal 3840..5760 written at 1920..3840, tick 5700 and length 100 give tick 3780 and
// length 60.
std::optional<SpanPlacement> update_span_cursor(std::span<const MeterSpan> spans,
                                                std::uint64_t tick, std::uint64_t length) {
  auto span = std::ranges::partition_point(
      spans, [tick](const MeterSpan& s) { return s.nominal_end <= tick; });
  if (span == spans.end() || tick < span->nominal_start || tick > kU64Max - length) {
    return std::nullopt;
  }
  const std::uint64_t end = std::min(span->nominal_end, tick + length);
  // The tick lies before the span's end here, so this catches a length of zero.
  if (end <= tick) return std::nullopt;
  return SpanPlacement{
      .tick = span->written_start + (tick - span->nominal_start),
      .length = end - tick,
  };
}

}  // namespace velloran::arranger
