#pragma once

// Played guitar controls laid over a control-free base composition: the
// song's Comping instructions cut at every edge of the base's silences, and
// the base's harmonic spans cut into one controlled span per stretch that
// sounds, with the rests that remain between them.

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/song.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

// Most resolved control pieces, and most controlled spans and ranges.
inline constexpr std::size_t kMaxResolvedGuitarControls = 65536;
inline constexpr std::size_t kMaxControlledGuitarSpans = 65536;

struct ControlledGuitarTimeline {
  // Copies of base harmonic spans cut to the stretch each one sounds over.
  std::vector<HarmonicSpan> spans{};
  // Per controlled span, the base harmonic span it was copied from.
  std::vector<std::uint64_t> source_span_indices{};
  // Kinds 0 (N.C.), 2 (disabled source) and 3 (Silence).
  std::vector<RestControlRange> ranges{};
  // The base contexts the spans use, in order of first use.
  std::vector<VoicingContext> voicing_contexts{};

  friend bool operator==(const ControlledGuitarTimeline&, const ControlledGuitarTimeline&) = default;
};

// The song's Comping instructions cut into pieces at every edge of the
// base's disabled and silent stretches: a silenced piece becomes Silence, a
// Hold that sounded before a silence resumes after it without a new attack,
// and a piece that lost its instruction's start keeps no attack of its own.
base::Result<std::vector<sequencer::PlaybackInstruction>, GuitarError> resolve_guitar_controls(
    const sequencer::Song& song, const CatalogGuitarScore& base);

// The base's harmonic spans cut along the resolved controls: a strike starts
// a span of the shape it strikes, a held or suppressed stretch carries the
// sounding shape on (across chord changes too), a silence sounds nothing.
base::Result<ControlledGuitarTimeline, GuitarError> build_controlled_guitar_spans(
    const CatalogGuitarScore& base, std::span<const sequencer::PlaybackInstruction> controls);

// Base context index -> index of its copy in the new list.
using VoicingContextIndexCopies = std::map<std::uint64_t, std::uint64_t>;

// The index in `contexts` of the copy of base context `base_index`, copied
// from `base_contexts` on first use.
std::uint64_t copy_voicing_context_by_index(std::vector<VoicingContext>& contexts,
                                            VoicingContextIndexCopies& copies,
                                            std::span<const VoicingContext> base_contexts,
                                            std::uint64_t base_index);

}  // namespace velloran::arranger
