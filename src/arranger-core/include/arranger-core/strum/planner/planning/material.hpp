#pragma once

// Strum material for the shared chord-shape search: whether a change from a
// shape of one span to a shape of the next leaves time for the strum sweep,
// the pick's recovery and the fretting hand before the next anchor, and the
// harmonic spans built from the chosen shapes.

#include <cstdint>
#include <span>
#include <vector>

#include "arranger-core/strum/planner/guitar_options.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "fret-core/material/search/shared_material.hpp"
#include "fret-core/octave/physical_voicing.hpp"
#include "fret-core/phrase/arrangement.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// ceil(ms x tempo x ticks per quarter / 60000) in double precision: the one
// conversion of physical durations throughout the guitar planner. Negative
// (and NaN) results are 0, results past the 64-bit range its largest value.
std::uint64_t guitar_ms_to_ticks(double milliseconds, float tempo_bpm,
                                 std::uint16_t ticks_per_quarter);

// One harmonic span as the edge test sees it: the tick of its first stroke
// and the sounding extent of its chord.
struct StrumMaterialSpan {
  std::uint64_t anchor_tick = 0;
  std::uint64_t chord_start = 0;
  std::uint64_t chord_length = 0;

  friend bool operator==(const StrumMaterialSpan&, const StrumMaterialSpan&) = default;
};

struct StrumMaterialContext {
  GuitarPlannerOptions options{};  // the hand limits are read
  float tempo_ceiling = 0.0f;
  std::uint16_t ticks_per_quarter = 960;
  std::uint64_t song_length = 0;
  std::vector<StrumMaterialSpan> spans{};  // one per span the search voices

  friend bool operator==(const StrumMaterialContext&, const StrumMaterialContext&) = default;
};

// The spans of the song's chords that are not N.C., in chord order, with
// their anchor ticks (one per such chord).
StrumMaterialContext strum_material_context(const sequencer::Song& song,
                                            const GuitarPlannerOptions& options,
                                            float tempo_ceiling,
                                            std::span<const std::uint64_t> anchors);

struct StrumMaterialEdge {
  bool feasible = false;
  std::uint64_t pick_recovery_ticks = 0;

  friend bool operator==(const StrumMaterialEdge&, const StrumMaterialEdge&) = default;
};

// The search's edge test from `current` on span `current_span` to `next` on
// span `next_span`; a next span not after the current one is reached one
// song length later (the wrap of a looped part). Both shapes must sound at
// least one string.
StrumMaterialEdge prepare_strum_material(const StrumMaterialContext& context,
                                         std::size_t current_span, std::size_t next_span,
                                         const fret::PhysicalVoicing& current,
                                         const fret::PhysicalVoicing& next);

// The phrase search's chord-change gate over a material context, which must
// outlive it.
class StrumMaterialGate final : public fret::TransitionGate {
 public:
  explicit StrumMaterialGate(const StrumMaterialContext& context) : context_(context) {}
  StrumMaterialGate(StrumMaterialContext&&) = delete;

  bool allows_change(std::size_t from_step, std::size_t to_step, const fret::PhysicalVoicing& from,
                     const fret::PhysicalVoicing& to) const override {
    return prepare_strum_material(context_, from_step, to_step, from, to).feasible;
  }

 private:
  const StrumMaterialContext& context_;
};

// One harmonic span per chord that is not N.C., from the shape chosen for
// it; `material` holds the search's outcome for each such chord.
std::vector<HarmonicSpan> harmonic_spans_from_choice(const sequencer::Song& song,
                                                     std::span<const fret::SpanMaterial> material);

}  // namespace velloran::arranger
