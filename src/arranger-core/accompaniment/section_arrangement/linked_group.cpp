#include "arranger-core/accompaniment/section_arrangement/linked_group.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "arranger-core/accompaniment/performance/measure_plan.hpp"
#include "arranger-core/accompaniment/playability/bass_fretboard.hpp"
#include "base/text.hpp"

namespace velloran::arranger {

namespace {

std::string optional_pitch(const BassEvent& note) {
  return note.pitched ? fmt::format("Some({})", note.pitch) : std::string("None");
}

const BassEvent& written_of(const SourceBassMap& sources, const MappedNote& note) {
  return source_of(sources, note.source).written.at(note.index);
}

// The performed note a failure points at: the named event, else the first.
std::size_t failing_note(const TechniqueSegment& segment, const LineFailure& failure) {
  const std::size_t event = failure.event.value_or(0);
  return segment.notes.at(event < segment.notes.size() ? event : 0);
}

// Every copy of a canonical note plays one pitch, and preserved notes keep
// their performed pitch.
bool is_shared_witness(const TechniqueSegment& segment, const GroupWitness& witness,
                       std::span<const MappedNote> notes, const SourceBassMap& sources) {
  std::map<CanonicalNote, std::optional<std::uint8_t>> pitch_of;
  const auto& realization = witness.realization;
  for (std::size_t k = 0; k < realization.kept.size(); ++k) {
    const MappedNote& note = notes[segment.notes.at(realization.kept[k])];
    const BassEvent& played = realization.played.at(k);
    const std::optional<std::uint8_t> pitch =
        played.pitched ? std::optional<std::uint8_t>(played.pitch) : std::nullopt;
    const auto [entry, first] = pitch_of.try_emplace(note.canonical(), pitch);
    if (!first && entry->second != pitch) return false;
    if (!source_of(sources, note.source).editable &&
        (played.pitched != note.note.pitched || (played.pitched && played.pitch != note.note.pitch))) {
      return false;
    }
  }
  return true;
}

// The arrangement's hand limits: one set for electric hands, one for
// acoustic ones. A finger source whose notes are all picked plays with
// alternate picking.
BassHandPolicy arrangement_hand_policy(BassTimbreKind technique, std::span<const BassEvent> line,
                                       bool octave_substitution) {
  BassHandPolicy policy = technique == BassTimbreKind::Acoustic
                              ? BassHandPolicy{35, 70, 10, 28, 3, 12, BassTechnique::Fingerstyle,
                                               octave_substitution}
                              : BassHandPolicy{30, 60, 8, 18, 4, 12, BassTechnique::Fingerstyle,
                                               octave_substitution};
  // Only a finger source asks what its notes are: a long line is read once
  // less per solve.
  const auto all_picked = [&] {
    return !line.empty() && std::ranges::all_of(line, [](const BassEvent& note) {
      return note.articulation == BassArticulation::Pick;
    });
  };
  if (technique == BassTimbreKind::Pick || (technique == BassTimbreKind::Finger && all_picked())) {
    policy.technique = BassTechnique::AlternatePick;
  }
  return policy;
}

LineFailure line_failure(const FretboardError& error) {
  LineFailure failure{std::nullopt, fmt_fretboard_error(error)};
  std::visit(
      [&](const auto& e) {
        if constexpr (requires { e.index; }) failure.event = e.index;
      },
      error.value);
  return failure;
}

}  // namespace

namespace {

// Copies the fields the fretboard reads, without the chord and section texts
// it never reads: copying texts into every solve of a long line costs more
// than the solve of a few changed notes.
void copy_bare(const BassEvent& note, BassEvent& bare) {
  bare.chord.reset();
  bare.section.reset();
  bare.start = note.start;
  bare.duration = note.duration;
  bare.pitched = note.pitched;
  bare.pitch = note.pitch;
  bare.required = note.required;
  bare.role = note.role;
  bare.articulation = note.articulation;
  bare.energy = note.energy;
  bare.velocity = note.velocity;
}

// The song of one group check, compared once for all of its solves.
struct CheckedSong {
  std::shared_ptr<const sequencer::Song>& validated;  // by one of the check's line memos
  bool equal = false;  // `validated` is the song of this check
};

// Exact registers first, then octave moves when `octave` allows them and
// the exact line does not play; with `exact` clear (the caller already saw
// the exact registers of this very line fail) octave moves only. `bare` is
// the line without its texts; the policy reads its articulations.
base::Result<FretboardSolution, LineFailure> solve_line(const sequencer::Song& song,
                                                        BassTimbreKind technique,
                                                        const std::vector<BassEvent>& bare,
                                                        bool exact, bool octave, LineMemo* memo,
                                                        CheckedSong* checked) {
  const auto solve = [&](bool octave_moves) {
    BassFretboardMemo* kind = memo == nullptr ? nullptr : octave_moves ? &memo->octave : &memo->exact;
    if (kind != nullptr && checked != nullptr && checked->equal) {
      // A memo that validated no song yet takes the shared one; one that
      // validated this very copy needs no second compare. A memo with a copy
      // of its own compares as before: what it knows of its events holds
      // under the song it last saw.
      if (!kind->validated_song) kind->validated_song = checked->validated;
      kind->song_unchanged = kind->validated_song == checked->validated;
    }
    auto solved = solve_bass_fretboard_keeping(arrangement_hand_policy(technique, bare, octave_moves),
                                               song, bare, 0, 100, true, song.tempo_bpm, kind);
    if (kind != nullptr) {
      // From here on the group check tells the memo which notes it changes.
      kind->changed.emplace();
      if (checked != nullptr && !checked->equal && kind->validated_song &&
          *kind->validated_song == song) {
        checked->validated = kind->validated_song;
        checked->equal = true;
      }
    }
    return solved;
  };
  auto solved = solve(!exact);
  if (!solved && exact && octave) solved = solve(true);
  if (!solved) return base::unexpected(line_failure(solved.error()));
  return std::move(solved).value();
}

// The witness of a solved line; the played notes are made from the line.
GroupWitness witness_of(std::vector<BassEvent> line, FretboardSolution solved) {
  GroupWitness witness;
  auto& realization = witness.realization;
  realization.played.reserve(solved.fingerings.size());
  auto released = solved.released.begin();
  for (std::size_t k = 0; k < solved.fingerings.size(); ++k) {
    const BassFingering& fingering = solved.fingerings[k];
    BassEvent note = line.at(fingering.event_index);
    note.pitched = true;
    note.pitch = fingering.pitch;
    if (released != solved.released.end() && released->first == fingering.event_index) {
      note.duration -= released->second;
      ++released;
    }
    realization.played.push_back(std::move(note));
    realization.kept.push_back(fingering.event_index);
    realization.positions.push_back(
        {fingering.position, fingering.string, fingering.fretted, fingering.fret});
  }
  realization.omitted = std::move(solved.dropped);
  witness.line = std::move(line);
  return witness;
}

// Note `k` of the segment line as the fretboard reads it, without the chord
// and section texts it never reads (copying them into every check of a long
// line costs more than solving a few changed notes), once as written into
// `relaxed` and once required into `strict`.
void write_bare_note(const TechniqueSegment& segment, std::span<const MappedNote> notes,
                     PieceBuffers& piece, std::size_t k) {
  const MappedNote& note = notes[segment.notes[k]];
  for (BassEvent* bare : {&piece.relaxed[k], &piece.strict[k]}) {
    copy_bare(note.note, *bare);
    bare->articulation = played_articulation(bare->articulation, *piece.sources[k], segment.technique);
  }
  piece.strict[k].required = true;
}

// Both bare lines of the segment and the source of each note.
void build_bare_lines(const TechniqueSegment& segment, std::span<const MappedNote> notes,
                      const SourceBassMap& sources, PieceBuffers& piece) {
  const std::size_t count = segment.notes.size();
  piece.relaxed.resize(count);
  piece.strict.resize(count);
  piece.sources.resize(count);
  const SourceBass* source = nullptr;  // consecutive notes mostly share a source
  const std::string* key = nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    const MappedNote& note = notes[segment.notes[k]];
    if (key == nullptr || *key != note.source) {
      source = &source_of(sources, note.source);
      key = &note.source;
    }
    piece.sources[k] = source;
    write_bare_note(segment, notes, piece, k);
  }
  piece.built = true;
  piece.ascending = std::ranges::adjacent_find(segment.notes, std::greater_equal<>{}) ==
                    segment.notes.end();
  piece.relaxed_made = false;
}

// The segment line with its texts, for a witness.
std::vector<BassEvent> full_line(const TechniqueSegment& segment,
                                 std::span<const MappedNote> notes, const PieceBuffers& piece) {
  std::vector<BassEvent> line;
  line.reserve(segment.notes.size());
  for (std::size_t k = 0; k < segment.notes.size(); ++k) {
    line.push_back(
        bass_note_from_mapped_note(notes[segment.notes[k]], *piece.sources[k], segment.technique));
  }
  return line;
}

// Which notes of a source are metrical, by index.
std::vector<bool> metrical_indices(const std::set<CanonicalNote>& metrical, const std::string& key,
                                   std::size_t count) {
  std::vector<bool> flags(count);
  for (auto at = metrical.lower_bound(CanonicalNote{key, 0});
       at != metrical.end() && at->source == key; ++at) {
    if (at->index < count) flags[at->index] = true;
  }
  return flags;
}

// Every note required.
void make_strict(std::vector<BassEvent>& line) {
  for (auto& note : line) note.required = true;
}

// Notes of preserved sources are required and keep their gates; editable
// notes are required in the native pass or when metrical, and take the
// shortest gate the budget admits.
void relax_event(BassEvent& event, const SourceBass& source, std::uint64_t index, bool metrical,
                 bool first_pass, std::uint64_t budget) {
  if (!source.editable) {
    event.required = true;
    return;
  }
  if (!first_pass || metrical) event.required = true;
  event.duration = shortest_admitted_gate(source.written.at(index).duration, budget);
}

void make_relaxed(std::vector<BassEvent>& line, const TechniqueSegment& segment,
                  std::span<const MappedNote> notes, const PieceBuffers& piece,
                  const std::set<CanonicalNote>& metrical, bool first_pass, std::uint64_t budget) {
  // The metrical flags of the last source looked up.
  const SourceBass* flagged = nullptr;
  std::vector<bool> flags;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const MappedNote& note = notes[segment.notes[k]];
    const SourceBass& source = *piece.sources[k];
    if (first_pass && source.editable && flagged != &source) {
      flags = metrical_indices(metrical, note.source, source.written.size());
      flagged = &source;
    }
    const bool is_metrical = first_pass && note.index < flags.size() && flags[note.index];
    relax_event(line[k], source, note.index, is_metrical, first_pass, budget);
  }
}

// The same for one note of the relaxed buffer.
void relax_note(PieceBuffers& piece, const TechniqueSegment& segment,
                std::span<const MappedNote> notes, const std::set<CanonicalNote>& metrical,
                std::size_t k) {
  const MappedNote& note = notes[segment.notes[k]];
  const SourceBass& source = *piece.sources[k];
  // A metrical note is one of its source's written notes, as above.
  const bool is_metrical = piece.relaxed_pass && source.editable &&
                           note.index < source.written.size() &&
                           metrical.contains(note.canonical());
  relax_event(piece.relaxed[k], source, note.index, is_metrical, piece.relaxed_pass,
              piece.relaxed_budget);
}

// The changed performed notes of a piece: their notes are written again in
// both lines and every memo of the piece learns which notes of its line
// changed. A memo that would look at more than a quarter of the line
// compares it all.
void rewrite_changed_notes(const TechniqueSegment& segment, std::span<const MappedNote> notes,
                           const std::set<CanonicalNote>& metrical,
                           const std::vector<std::size_t>& changed, GroupMemo& memo) {
  PieceBuffers& piece = memo.piece;
  BassFretboardMemo* const line_memos[] = {&memo.strict.exact, &memo.strict.octave,
                                           &memo.relaxed.exact, &memo.relaxed.octave};
  const std::size_t count = segment.notes.size();
  for (const std::size_t n : changed) {
    const auto at = std::ranges::lower_bound(segment.notes, n);
    if (at == segment.notes.end() || *at != n) continue;  // of another piece
    const auto k = static_cast<std::size_t>(at - segment.notes.begin());
    write_bare_note(segment, notes, piece, k);
    if (piece.relaxed_made) relax_note(piece, segment, notes, metrical, k);
    for (BassFretboardMemo* line : line_memos) {
      if (!line->changed) continue;
      if (line->changed->size() >= count / 4) {
        line->changed.reset();
      } else {
        line->changed->push_back(k);
      }
    }
  }
}

}  // namespace

base::Result<GroupWitness, LineFailure> realize_group_line(const sequencer::Song& song,
                                                           BassTimbreKind technique,
                                                           const std::vector<BassEvent>& line,
                                                           bool mode) {
  std::vector<BassEvent> bare(line.size());
  for (std::size_t k = 0; k < line.size(); ++k) copy_bare(line[k], bare[k]);
  auto solved = VL_TRY(solve_line(song, technique, bare, true, mode, nullptr, nullptr));
  return witness_of(line, std::move(solved));
}

GroupVerdict check_linked_group(const sequencer::Song& song, const TechniqueSegment& segment,
                                std::span<const MappedNote> notes, const SourceBassMap& sources,
                                const std::set<CanonicalNote>& metrical, bool first_pass,
                                GroupMemo* memo, const std::vector<std::size_t>* changed) {
  const std::string_view technique = bass_timbre_kind_name(segment.technique);
  PieceBuffers local;
  PieceBuffers& piece = memo == nullptr ? local : memo->piece;
  LineMemo* strict_memo = memo ? &memo->strict : nullptr;
  LineMemo* relaxed_memo = memo ? &memo->relaxed : nullptr;
  std::optional<CheckedSong> checked_song;
  if (memo != nullptr) checked_song.emplace(memo->song, memo->song && *memo->song == song);
  CheckedSong* const checked = checked_song ? &*checked_song : nullptr;
  // A witness names the notes of its line as they are, texts and all.
  const auto witness_from = [&](const auto& relax, FretboardSolution solved) {
    std::vector<BassEvent> line = full_line(segment, notes, piece);
    relax(line);
    return witness_of(std::move(line), std::move(solved));
  };
  const auto strict_line = [](std::vector<BassEvent>& line) { make_strict(line); };

  const std::uint64_t budget = bass_gate_budget(song);
  // Told what changed since the last check, only those notes are written
  // again; on any doubt both lines are built anew and the memos compare
  // them whole.
  const bool follows =
      memo != nullptr && changed != nullptr && piece.built && piece.ascending &&
      piece.strict.size() == segment.notes.size() &&
      (!piece.relaxed_made || (piece.relaxed_pass == first_pass && piece.relaxed_budget == budget));
  if (follows) {
    rewrite_changed_notes(segment, notes, metrical, *changed, *memo);
  } else {
    build_bare_lines(segment, notes, sources, piece);
    if (memo != nullptr) {
      for (LineMemo* line : {strict_memo, relaxed_memo}) {
        line->exact.changed.reset();
        line->octave.changed.reset();
      }
    }
  }
  std::vector<BassEvent>& strict = piece.strict;
  std::vector<BassEvent>& relaxed = piece.relaxed;  // the line as it is, until relaxed below
  auto strict_solution = solve_line(song, segment.technique, strict, true, false, strict_memo, checked);
  GroupVerdict verdict;
  if (strict_solution) {
    verdict.admitted = true;
    verdict.witness = witness_from(strict_line, std::move(strict_solution).value());
    return verdict;
  }
  if (memo != nullptr) {
    // A group that breaks is repaired and checked again, and its lines
    // mostly break until a repair holds.
    for (LineMemo* line : {strict_memo, relaxed_memo}) {
      line->exact.reach_first = true;
      line->octave.reach_first = true;
    }
  }
  {
    const std::size_t n = failing_note(segment, strict_solution.error());
    verdict.strict_failure = n;
    verdict.message = fmt::format("{} source {} note {} at tick {} pitch {}: {}", technique,
                                  notes[n].source, notes[n].index, notes[n].note.start,
                                  optional_pitch(notes[n].note), strict_solution.error().text);
  }

  const auto relaxed_line = [&](std::vector<BassEvent>& line) {
    make_relaxed(line, segment, notes, piece, metrical, first_pass, budget);
  };
  if (!piece.relaxed_made) {
    relaxed_line(relaxed);
    piece.relaxed_made = true;
    piece.relaxed_pass = first_pass;
    piece.relaxed_budget = budget;
  }

  std::optional<GroupWitness> shared;
  if (first_pass) {
    // The exact registers of this line just failed.
    auto solution = solve_line(song, segment.technique, strict, false, true, strict_memo, checked);
    if (solution) {
      GroupWitness witness = witness_from(strict_line, std::move(solution).value());
      if (is_shared_witness(segment, witness, notes, sources)) shared = std::move(witness);
    }
  }

  auto relaxed_solution = solve_line(song, segment.technique, relaxed, true, false, relaxed_memo, checked);
  if (!relaxed_solution) {
    const std::size_t n = failing_note(segment, relaxed_solution.error());
    verdict.relaxed_failure = n;
    verdict.message = fmt::format("{}; {}", relaxed_solution.error().text,
                                  describe_mapped_window(notes, sources, n));
  }

  if (shared) {
    verdict.witness = std::move(shared);
  } else if (relaxed_solution) {
    verdict.witness = witness_from(relaxed_line, std::move(relaxed_solution).value());
  } else {
    // The exact registers of the relaxed line just failed: only octave
    // moves, where allowed, can still play it.
    auto last = first_pass
                    ? solve_line(song, segment.technique, relaxed, false, true, relaxed_memo, checked)
                    : std::move(relaxed_solution);
    if (last) {
      verdict.witness = witness_from(relaxed_line, std::move(last).value());
    } else {
      const std::size_t n = failing_note(segment, last.error());
      verdict.message = fmt::format("{} at mapped note {}: {}; {}", technique, n, last.error().text,
                                    describe_mapped_window(notes, sources, n));
    }
  }
  return verdict;
}

WitnessProjection project_group_witness(const sequencer::Song& song,
                                        const TechniqueSegment& segment,
                                        const GroupWitness& witness,
                                        std::span<const MappedNote> notes,
                                        const SourceBassMap& sources, bool admitted) {
  WitnessProjection projection;
  const auto& realization = witness.realization;
  for (const std::size_t event : realization.omitted) {
    const MappedNote& note = notes[segment.notes.at(event)];
    if (source_of(sources, note.source).editable) {
      projection.omitted_editable.push_back(note.canonical());
    } else {
      projection.altered_preserved.insert(note.source);
    }
  }

  const std::uint16_t ms_per_fret = hand_shift_ms_per_fret(segment.technique);
  for (std::size_t k = 0; k < realization.kept.size(); ++k) {
    const std::size_t m = segment.notes.at(realization.kept[k]);
    const MappedNote& note = notes[m];
    const BassHandPosition& position = realization.positions.at(k);
    const std::uint64_t written_gate = written_of(sources, note).duration;
    projection.positions[m] = position;

    std::uint64_t gate = written_gate;
    if (admitted) {
      gate = note.note.duration;
    } else if (k + 1 < realization.kept.size() && position.held) {
      const BassHandPosition& next = realization.positions.at(k + 1);
      const std::uint64_t next_tick = realization.played.at(k + 1).start;
      // As the fretboard measured it: frets within one position or an open
      // string need no shift.
      const std::uint64_t shift = hand_shift_ticks(song, ms_per_fret, position, next);
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      const std::uint64_t end =
          note.note.start > kMax - written_gate ? kMax : note.note.start + written_gate;
      const std::uint64_t free = next_tick > end ? next_tick - end : 0;
      const std::uint64_t deficit = shift > free ? shift - free : 0;
      gate = written_gate > deficit ? written_gate - deficit : 0;
    }
    const BassEvent& played = realization.played.at(k);
    if (!played.pitched) base::panic("a fingering witness plays pitched notes");
    projection.projected.push_back({note.canonical(), ProjectedNote{m, gate, played.pitch}});

    if (!source_of(sources, note.source).editable &&
        (!note.note.pitched || note.note.pitch != played.pitch || note.note.duration != gate)) {
      projection.altered_preserved.insert(note.source);
    }
  }
  return projection;
}

std::string describe_mapped_note(const MappedNote& note, const SourceBassMap& sources,
                                 bool failing) {
  const BassEvent& written = written_of(sources, note);
  return fmt::format("{}{}:{}@{} {}->{}/gate{}({})/{}/accent{}", failing ? "*" : "", note.source,
                     note.index, note.note.start, optional_pitch(written),
                     optional_pitch(note.note), note.note.duration, written.duration,
                     bass_role_name(written.role), written.required);
}

std::string describe_mapped_window(std::span<const MappedNote> notes,
                                   const SourceBassMap& sources, std::size_t failing) {
  const std::size_t first = failing > 5 ? failing - 5 : 0;
  const std::size_t last = std::min(notes.size(), first + 11);
  std::vector<std::string> parts;
  for (std::size_t i = first; i < last; ++i) {
    parts.push_back(describe_mapped_note(notes[i], sources, i == failing));
  }
  return base::join(parts, "; ");
}

}  // namespace velloran::arranger
