#pragma once

// Bounded search for the best playable six-string shapes of one harmony.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "fret-core/octave/fingering.hpp"
#include "fret-core/octave/physical_voicing.hpp"
#include "fret-core/octave/tuning.hpp"

namespace velloran::fret {

inline constexpr std::uint64_t kVoicingSearchPollInterval = 128;
inline constexpr std::size_t kMaxVoicingResults = 256;

// The three pitch-class fields use kNoPitchClass for "none".
struct VoicingSearchRequest {
  std::vector<std::uint8_t> allowed_pitch_classes;
  std::vector<std::uint8_t> required_pitch_classes;
  std::size_t max_results = 1;
  StringStates string_constraints = {StringState::free(), StringState::free(), StringState::free(),
                                     StringState::free(), StringState::free(), StringState::free()};
  std::array<std::uint8_t, kGuitarStrings> open_string_weights = {1, 1, 1, 1, 1, 1};
  std::optional<std::uint8_t> exact_top_note;
  OpenPitches open_pitches = {40, 45, 50, 55, 59, 64};
  bool barre_allowed = true;
  bool interior_mutes_allowed = false;
  std::uint8_t preferred_bass = kNoPitchClass;
  std::uint8_t required_bass = kNoPitchClass;
  std::uint8_t required_top = kNoPitchClass;
  std::uint8_t window_low = 0;
  std::uint8_t window_high = 0;
  std::uint8_t max_fret_span = 0;
  std::uint8_t min_sounding_strings = 1;

  friend bool operator==(const VoicingSearchRequest&, const VoicingSearchRequest&) = default;
};

struct VoicingCandidate {
  PhysicalVoicing voicing;
  std::vector<std::uint8_t> pitch_classes;  // distinct, lowest string first
  Fingering fingering;
  float score = 0.0f;  // lower is better
  std::uint8_t difficulty = 0;  // 0, 1 or 2

  friend bool operator==(const VoicingCandidate&, const VoicingCandidate&) = default;
};

struct VoicingSearchResult {
  std::vector<VoicingCandidate> candidates;  // best first
  std::uint64_t complete_shapes = 0;
  std::uint64_t visited_nodes = 0;
  // A budget stopped the enumeration: the candidates are the best of the
  // shapes seen.
  bool budget_exhausted = false;

  friend bool operator==(const VoicingSearchResult&, const VoicingSearchResult&) = default;
};

struct VoicingSearchError {
  enum class Kind : std::uint8_t {
    InvalidBounds,
    PinnedFretOutsideWindow,
    PinnedFretZero,
    RequiredOutsideMaterial,
    Cancelled,
  };
  Kind kind = Kind::InvalidBounds;

  std::string display() const;

  friend bool operator==(const VoicingSearchError&, const VoicingSearchError&) = default;
};

class CancellationCheck {
 public:
  virtual ~CancellationCheck() = default;
  virtual bool is_cancelled() const = 0;
};

class NeverCancelled final : public CancellationCheck {
 public:
  bool is_cancelled() const override { return false; }
};

// The search stops once it has entered more nodes than `max_nodes`, or has
// reached `max_complete_shapes`. Callers keep the defaults; other values
// exist so that the stops can be exercised on small shapes.
struct VoicingSearchBudgets {
  std::uint64_t max_nodes = 1'999'999;
  std::uint64_t max_complete_shapes = 250'000;
};

base::Result<VoicingSearchResult, VoicingSearchError> search_physical_voicings(
    const VoicingSearchRequest& request, const CancellationCheck& cancellation,
    const VoicingSearchBudgets& budgets = {});

}  // namespace velloran::fret
