/*
 * Turns a song and an ordered list of section repeats into one playable song. A sequence that
 * merely plays the sections in song order returns the song unchanged; any other one has its
 * sections copied end to end onto a new timeline that starts at tick 0. The parts recorded while
 * copying also become the span map that carries the meter clock and the playback instructions over
 * to the new timeline. Both the input song and the compiled song go through validate_song, and
 * each failure comes back as a SequenceError.
 */
#include "sequencer-core/model/performance.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "sequencer-core/timing/meter_clock.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::sequencer {
namespace {

using Error = SequenceError;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Wraps one error alternative so that the same return statement works in functions with different
// result types, here void and Performance.
template <class V>
base::Unexpected<Error> fail(V variant) {
  return base::unexpected(Error{std::move(variant)});
}

// The pointers lead into song.sections, so the song must outlive the list and its sections must
// not be moved meanwhile.
std::vector<const SongSection*> sorted_sections(const Song& song) {
  std::vector<const SongSection*> sorted;
  sorted.reserve(song.sections.size());
  for (const SongSection& section : song.sections) sorted.push_back(&section);
  // Ties on the start are broken by the end and then the id, so with distinct ids the order
  // doesn't depend on how the song stores its sections.
  std::stable_sort(sorted.begin(), sorted.end(), [](const SongSection* a, const SongSection* b) {
    if (a->start_tick != b->start_tick) return a->start_tick < b->start_tick;
    if (a->end_tick != b->end_tick) return a->end_tick < b->end_tick;
    return a->id < b->id;  // byte-wise, a prefix first
  });
  return sorted;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  // Stepping by the decoded length counts characters, not bytes: "éa" is three bytes long but
  // takes two rounds.
  for (std::size_t i = 0; i < text.size(); ++count) i += base::decode_utf8(text, i).length;
  return count;
}

// An id with whitespace at either end differs from its trimmed form and is refused, not silently
// trimmed. The length limit is in characters, so non-ASCII ids get the same room as ASCII ones.
bool valid_id(std::string_view id) {
  return !id.empty() && base::trim_unicode_whitespace(id) == id &&
         scalar_count(id) <= kMaxSequenceIdChars;
}

// The keys are views of the section ids, so the song must outlive the map. With duplicate ids
// emplace would keep the first, but callers build the map only after validate_song has refused
// duplicates.
std::unordered_map<std::string_view, const SongSection*> sections_by_id(const Song& song) {
  std::unordered_map<std::string_view, const SongSection*> by_id;
  for (const SongSection& section : song.sections) by_id.emplace(section.id, &section);
  return by_id;
}

}  // namespace

std::string SequenceError::display() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using V = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<V, SongInvalid>) {
          return fmt::format("song cannot be sequenced: {}", e.text);
        } else if constexpr (std::is_same_v<V, UnsupportedSchema>) {
          return fmt::format("performance sequence schema {} is unsupported; this build supports {}",
                             e.found, e.supported);
        } else if constexpr (std::is_same_v<V, TooManySteps>) {
          return fmt::format("performance sequence has {} steps; the maximum is {}", e.count,
                             e.maximum);
        } else if constexpr (std::is_same_v<V, TooManyParts>) {
          return fmt::format("performance sequence expands to {} parts; the maximum is {}",
                             e.count, e.maximum);
        } else if constexpr (std::is_same_v<V, InvalidId>) {
          return fmt::format("{} id `{}` must be trimmed, non-empty, and at most 256 characters",
                             e.label, e.id);
        } else if constexpr (std::is_same_v<V, DuplicateStep>) {
          return fmt::format("duplicate sequence step id `{}`", e.id);
        } else if constexpr (std::is_same_v<V, UnknownSection>) {
          return fmt::format("sequence references unknown section id `{}`", e.id);
        } else if constexpr (std::is_same_v<V, InvalidRepeat>) {
          return fmt::format("sequence step `{}` repeat count {} must be in 1..={}", e.step_id,
                             e.count, e.maximum);
        } else if constexpr (std::is_same_v<V, EmptyPerformance>) {
          return "the expanded performance is empty";
        } else if constexpr (std::is_same_v<V, TimelineOverflow>) {
          return "the expanded performance timeline overflowed";
        } else if constexpr (std::is_same_v<V, PerformanceTooLong>) {
          return fmt::format("compiled performance length {} ticks exceeds the maximum {}",
                             e.length, e.maximum);
        } else {
          // Fails the build if an error alternative is added without its own branch, instead of
          // printing it with this text.
          static_assert(std::is_same_v<V, CompiledInvalid>);
          return fmt::format("compiled performance is invalid: {}", e.text);
        }
      },
      value);
}

std::string fmt_sequence_error(const SequenceError& error) { return error.display(); }

PerformanceSequence default_sequence(const Song& song) {
  PerformanceSequence sequence{.steps = {}, .schema_version = kSequenceSchemaVersion};
  for (const SongSection* section : sorted_sections(song)) {
    sequence.steps.push_back(SequenceStep{
        .id = fmt::format("linear:{}", section->id),
        .section = section->id,
        .repeat = 1,
    });
  }
  return sequence;
}

// An empty step list means the song as written, so it is replaced by one step per section in
// sorted order.
PerformanceSequence sequence_or_default(const PerformanceSequence& sequence, const Song& song) {
  if (!sequence.steps.empty()) return sequence;
  return default_sequence(song);
}

// Step ids play no part here, only the sections and their repeats. For sections A, B the steps A,
// B are linear, while B, A or A with repeat 2 are not.
bool sequence_is_linear(const PerformanceSequence& sequence, const Song& song) {
  if (sequence.steps.empty()) return true;
  // Equal sizes are needed before the loop, which indexes both lists with one counter.
  if (sequence.steps.size() != song.sections.size()) return false;
  const auto sorted = sorted_sections(song);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const SequenceStep& step = sequence.steps[i];
    if (step.section != sorted[i]->id || step.repeat != 1) return false;
  }
  return true;
}

base::Result<void, SequenceError> validate_sequence(const PerformanceSequence& sequence,
                                                    const Song& song) {
  // The song goes first because the checks below rely on unique section ids and on every section
  // having a positive length.
  if (auto valid = validate_song(song); !valid.has_value()) {
    return fail(Error::SongInvalid{valid.error().display()});
  }
  if (sequence.schema_version != kSequenceSchemaVersion) {
    return fail(Error::UnsupportedSchema{sequence.schema_version, kSequenceSchemaVersion});
  }
  if (sequence.steps.size() > kMaxSequenceSteps) {
    return fail(Error::TooManySteps{sequence.steps.size(), kMaxSequenceSteps});
  }
  // Must return before the zero-length test at the end, which would otherwise refuse the empty
  // list that stands for song order.
  if (sequence.steps.empty()) return {};

  const auto by_id = sections_by_id(song);
  std::unordered_set<std::string_view> step_ids;
  std::size_t parts = 0;
  std::uint64_t length = 0;
  for (const SequenceStep& step : sequence.steps) {
    if (!valid_id(step.id)) return fail(Error::InvalidId{"sequence step", step.id});
    if (!valid_id(step.section)) return fail(Error::InvalidId{"section reference", step.section});
    if (!step_ids.insert(step.id).second) return fail(Error::DuplicateStep{step.id});
    auto found = by_id.find(step.section);
    if (found == by_id.end()) return fail(Error::UnknownSection{step.section});
    // Besides enforcing the limit, this rules out a zero repeat before the division below.
    if (step.repeat < 1 || step.repeat > kMaxSequenceRepeat) {
      return fail(Error::InvalidRepeat{step.id, step.repeat, kMaxSequenceRepeat});
    }
    parts += step.repeat;
    if (parts > kMaxPerformedParts) return fail(Error::TooManyParts{parts, kMaxPerformedParts});
    // Cannot wrap, since validate_song refuses a section whose start is not before its end.
    const std::uint64_t section_length = found->second->end_tick - found->second->start_tick;
    // Dividing tests the sum without computing a product that could overflow. If the maximum were
    // 10, with length 4 and repeat 3, the limit is 6 / 3 = 2: a section of 2 just fits at 10, one
    // of 3 would reach 13.
    if (section_length > (kU64Max - length) / step.repeat) {
      return fail(Error::TimelineOverflow{});
    }
    length += section_length * step.repeat;
    if (length > kMaxSongLengthTicks) {
      return fail(Error::PerformanceTooLong{length, kMaxSongLengthTicks});
    }
  }
  if (length == 0) return fail(Error::EmptyPerformance{});
  return {};
}

base::Result<Performance, SequenceError> expand_performance(const Song& song,
                                                            const PerformanceSequence& sequence) {
  // Must precede everything else: the lookups with at() would throw on an unknown section, and the
  // tick subtractions need valid spans.
  VL_TRY(validate_sequence(sequence, song));
  const PerformanceSequence steps = sequence_or_default(sequence, song);
  const auto by_id = sections_by_id(song);

  // This path keeps the original ticks, including gaps between sections, whereas the path below
  // closes them. An empty sequence also counts as linear, so the parts are read from steps, where
  // the defaults are filled in.
  if (sequence_is_linear(sequence, song)) {
    Performance performance{.song = song, .parts = {}, .linear = true};
    for (const SequenceStep& step : steps.steps) {
      const SongSection& section = *by_id.at(step.section);
      performance.parts.push_back(PerformedPart{
          .step_id = step.id,
          .section_id = step.section,
          .source_start = section.start_tick,
          .source_end = section.end_tick,
          .performance_start = section.start_tick,
          .performance_end = section.end_tick,
          .repetition = 0,
      });
    }
    return performance;
  }

  std::vector<SongSection> sections;
  std::vector<SongChord> chords;
  std::vector<PerformedPart> parts;
  // The next free tick on the performed timeline; after the loops it is the length of the compiled
  // song.
  std::uint64_t at = 0;
  for (const SequenceStep& step : steps.steps) {
    const SongSection& source = *by_id.at(step.section);
    const std::uint64_t length = source.end_tick - source.start_tick;
    // Ids count repeats from 1 but PerformedPart::repetition counts from 0: step "x" with repeat 2
    // gives "x:1" and "x:2" with repetitions 0 and 1.
    for (std::uint16_t n = 1; n <= step.repeat; ++n) {
      const std::string occurrence = fmt::format("{}:{}", step.id, n);
      if (length > kU64Max - at) return fail(Error::TimelineOverflow{});
      sections.push_back(SongSection{
          .id = fmt::format("performance-section:{}", occurrence),
          .label = source.label,
          .start_tick = at,
          .end_tick = at + length,
          .weight = source.weight,
          .energy = source.energy,
      });
      // Every chord is tested against the section, so chords needn't be sorted, and one that
      // crosses a section border leaves a piece in each section it touches.
      for (const SongChord& chord : song.chords) {
        const std::uint64_t chord_end = chord.length_ticks > kU64Max - chord.start_tick
                                            ? kU64Max
                                            : chord.start_tick + chord.length_ticks;
        // The chord is cut to the section. For a section 3840..7680 and a chord 1920..5760, lo is
        // 3840 and hi is 5760, so the copy starts at the section's first tick and lasts 1920.
        const std::uint64_t lo = std::max(chord.start_tick, source.start_tick);
        const std::uint64_t hi = std::min(chord_end, source.end_tick);
        // Also skips chords that only touch the border, since ends are exclusive and validate_song
        // refuses a zero length.
        if (lo >= hi) continue;
        // The occurrence in the id keeps copies of one chord apart, because validate_song refuses
        // duplicate chord ids.
        chords.push_back(SongChord{
            .id = fmt::format("performance-chord:{}:{}", occurrence, chord.id),
            .symbol = chord.symbol,
            .source = chord.source,
            .start_tick = at + (lo - source.start_tick),
            .length_ticks = hi - lo,
            .weight = chord.weight,
            .root = chord.root,
            .bass = chord.bass,
            .kind = chord.kind,
        });
      }
      parts.push_back(PerformedPart{
          .step_id = step.id,
          .section_id = step.section,
          .source_start = source.start_tick,
          .source_end = source.end_tick,
          .performance_start = at,
          .performance_end = at + length,
          .repetition = static_cast<std::uint16_t>(n - 1),
      });
      at += length;
    }
  }

  // The source song has passed validation by now, so later failures are reported against the
  // compiled song, with the inner error kept as text.
  auto compiled_error = [](const auto& error) {
    return base::unexpected(Error{Error::CompiledInvalid{error.display()}});
  };
  // The performed sides follow each other from tick 0 without gaps, while the source sides may
  // repeat or jump backwards.
  std::vector<SpanMap> spans;
  spans.reserve(parts.size());
  for (const PerformedPart& part : parts) {
    spans.push_back(SpanMap{part.source_start, part.source_end, part.performance_start,
                            part.performance_end});
  }
  // The clock is built over the whole written song first and only then remapped, since a step may
  // start at any section.
  auto clock = build_meter_clock(song.time_signature, song.ticks_per_quarter, song.length_ticks,
                                 song.meter_points, 0);
  if (!clock.has_value()) return compiled_error(clock.error());
  auto remapped = remap_meter_clock(clock.value(), spans);
  if (!remapped.has_value()) return compiled_error(remapped.error());
  auto instructions =
      remap_playback_instructions(song.playback_instructions, song.length_ticks, spans);
  if (!instructions.has_value()) return compiled_error(instructions.error());
  // A performance that opens with a later section can start in another meter than the song does,
  // and validate_song requires time_signature to match the meter at tick 0.
  auto initial = locate_clock_position(remapped.value(), 0);
  if (!initial.has_value()) return compiled_error(initial.error());

  Song compiled{
      .schema_version = 2,
      .title = song.title,
      .tempo_bpm = song.tempo_bpm,
      .time_signature = initial.value().meter,
      .ticks_per_quarter = song.ticks_per_quarter,
      .length_ticks = at,
      .meter_points =
          significant_meter_points(meter_clock_points(remapped.value()), remapped.value()),
      .playback_instructions = std::move(instructions).value(),
      .sections = std::move(sections),
      .chords = std::move(chords),
  };
  // validate_song accepts meter points and playback instructions only from schema 3 on; without
  // either, the song stays at 2.
  if (!compiled.meter_points.empty() || !compiled.playback_instructions.empty()) {
    compiled.schema_version = 3;
  }
  if (auto valid = validate_song(compiled); !valid.has_value()) {
    return compiled_error(valid.error());
  }
  return Performance{.song = std::move(compiled), .parts = std::move(parts), .linear = false};
}

}  // namespace velloran::sequencer
