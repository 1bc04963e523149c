#pragma once

// Chooses one concrete six-string shape for every chord span of a guitar
// source so that the whole sequence can be played and moves smoothly: the
// best few shapes of each chord, then one exact phrase search over them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fret-core/material/search/voicing_search.hpp"
#include "fret-core/octave/physical_voicing.hpp"
#include "fret-core/phrase/arrangement.hpp"

namespace velloran::fret {

inline constexpr std::size_t kPlainSharedMaterialSpans = 64;
inline constexpr std::size_t kCatalogSharedMaterialSpans = 4096;
// Shapes kept per span; the catalog caller retries with the wider count.
inline constexpr std::size_t kSharedMaterialResults = 24;
inline constexpr std::size_t kWideSharedMaterialResults = 64;

// One sounding chord span of the source. Silent "N.C." spans are left out
// by the caller before the search.
struct SharedMaterialSpan {
  std::string id;
  std::string chord_symbol;
  std::uint64_t start_tick = 0;
  bool unresolved = false;  // the span's harmony is not concrete

  friend bool operator==(const SharedMaterialSpan&, const SharedMaterialSpan&) = default;
};

// The part of the guitar setup that the search reads.
struct SharedMaterialSettings {
  bool barre_allowed = true;
  OpenPitches open_pitches = {40, 45, 50, 55, 59, 64};
  std::uint8_t window_low = 0;
  std::uint8_t window_high = 12;
  std::uint8_t max_fret_span = 4;
  std::uint8_t min_sounding_strings = 4;
  bool cyclic = false;
  // Both mode flags set: lighter transition weights, and in the catalog form
  // at 24 results the strict catalog voicing.
  bool both_mode_flags = false;

  friend bool operator==(const SharedMaterialSettings&, const SharedMaterialSettings&) = default;
};

// The outcome for one span: its shapes, best first, and the one chosen.
struct SpanMaterial {
  std::vector<VoicingCandidate> candidates;
  std::size_t chosen = 0;         // index into candidates
  bool budget_exhausted = false;  // the span's shape search stopped at a budget

  const VoicingCandidate& chosen_candidate() const { return candidates[chosen]; }

  friend bool operator==(const SpanMaterial&, const SpanMaterial&) = default;
};

// The four ways the search fails; the guitar planner shows each under its
// own prefix.
struct SharedMaterialError {
  enum class Kind : std::uint8_t {
    BoundedPreparation,  // span-count limits
    Performance,         // anchors, shapes that do not build, phrase errors
    NoRoute,             // no route through the shapes passes every change
    Chord,               // the failing span's own harmony or shape search
  };
  Kind kind = Kind::Performance;
  std::size_t span = 0;  // index into the spans, Chord only
  std::string message;

  std::string display() const { return message; }

  friend bool operator==(const SharedMaterialError&, const SharedMaterialError&) = default;
};

// Each shape as a voicing over the open strings, in order; the first shape
// that does not build fails with its message.
base::Result<std::vector<PhysicalVoicing>, ArrangementError> collect_voicings(
    std::span<const VoicingCandidate> candidates, const OpenPitches& open_pitches);

// The plain form: at most 64 spans, every chord change allowed.
base::Result<std::vector<SpanMaterial>, SharedMaterialError> search_shared_material(
    std::span<const SharedMaterialSpan> spans, const SharedMaterialSettings& settings,
    std::size_t max_results);

// The catalog form: at most 4,096 spans, one shape search per distinct chord
// symbol, and only the chord changes that `gate` allows. `anchor_count` must
// equal the number of spans.
base::Result<std::vector<SpanMaterial>, SharedMaterialError> search_shared_material(
    std::span<const SharedMaterialSpan> spans, const SharedMaterialSettings& settings,
    std::size_t max_results, std::size_t anchor_count, const TransitionGate& gate);

}  // namespace velloran::fret
