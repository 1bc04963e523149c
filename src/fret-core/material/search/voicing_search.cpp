/*
 * Enumerates six-string shapes depth first, one string per level, and returns the best-scoring
 * ones in ascending score order. After validation, Search lists the options of each string,
 * visit() combines them while pruning, and evaluate() tests, fingers and scores each complete
 * shape. A bounded heap holds the best shapes so far until finish() sorts and empties it.
 * Cancellation discards what was found, while a spent budget returns it with a flag.
 */
#include "fret-core/material/search/voicing_search.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace velloran::fret {
namespace {

using Kind = VoicingSearchError::Kind;
using ShapeKey = std::array<std::uint8_t, kGuitarStrings>;

base::Unexpected<VoicingSearchError> fail(Kind kind) {
  return base::unexpected(VoicingSearchError{kind});
}

bool contains(const std::vector<std::uint8_t>& set, std::uint8_t value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int32_t total_order_key(float value) {
  // The arithmetic shift yields all ones for a negative float, and the unsigned shift by one then
  // clears the top bit. The XOR thus flips every bit but the sign, reversing the order of
  // negatives: -2.0 becomes 0xBFFFFFFF, below -1.0 at 0xC07FFFFF. Other values stay unchanged.
  auto bits = std::bit_cast<std::int32_t>(value);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// The score key and shape exist for ordering. The candidate stays empty until the entry is known
// to be kept.
struct Entry {
  std::int32_t score_key;
  ShapeKey shape;
  VoicingCandidate candidate;
};

// The lower score wins and the shape breaks ties, so the ranking of equal scores does not depend
// on the order in which shapes are visited.
bool entry_less(const Entry& a, const Entry& b) {
  if (a.score_key != b.score_key) return a.score_key < b.score_key;
  return a.shape < b.shape;
}

// Encodes muted as 0, open as 1 and fret f as f + 1. The shape muted, 3, 2, open, 1, open becomes
// 0, 4, 3, 1, 2, 1, and among equal scores a muted string sorts before an open one.
ShapeKey shape_key(const StringStates& states) {
  ShapeKey key{};
  for (std::size_t i = 0; i < kGuitarStrings; ++i) {
    switch (states[i].tag) {
      case StringStateTag::Open:
        key[i] = 1;
        break;
      case StringStateTag::Fretted:
        key[i] = static_cast<std::uint8_t>(states[i].fret + 1);
        break;
      case StringStateTag::Muted:
      case StringStateTag::Free:
        key[i] = 0;
        break;
    }
  }
  return key;
}

base::Result<void, VoicingSearchError> validate(const VoicingSearchRequest& request) {
  // A minimum of one result matters to evaluate(), which reads the front of the heap as soon as
  // the heap is full.
  bool bounds = request.window_low <= request.window_high && request.window_high <= kHighestFret &&
                request.max_fret_span <= 8 && request.min_sounding_strings >= 1 &&
                request.min_sounding_strings <= kGuitarStrings && request.max_results >= 1 &&
                request.max_results <= kMaxVoicingResults;
  // Checking the highest fret on each string keeps later pitches within MIDI range, so narrowing
  // them to eight bits loses nothing.
  for (std::uint8_t open : request.open_pitches) {
    if (open + request.window_high > 127) bounds = false;
  }
  if (!bounds) return fail(Kind::InvalidBounds);

  // Gathers the pitch classes that could sound at all. With 0, 4, 7 allowed, a required 10 fails
  // here unless the bass, the top or a pinned string supplies it, instead of running a search that
  // cannot succeed.
  std::vector<std::uint8_t> material = request.allowed_pitch_classes;
  if (request.required_bass != kNoPitchClass) material.push_back(request.required_bass);
  if (request.required_top != kNoPitchClass) material.push_back(request.required_top);
  if (request.exact_top_note) material.push_back(*request.exact_top_note % 12);
  for (std::size_t i = 0; i < kGuitarStrings; ++i) {
    const StringState pinned = request.string_constraints[i];
    const unsigned open = request.open_pitches[i];
    if (pinned.is_open()) material.push_back(open % 12);
    if (pinned.is_fretted()) {
      if (pinned.fret < request.window_low || pinned.fret > request.window_high) {
        return fail(Kind::PinnedFretOutsideWindow);
      }
      // A window that starts at 0 would otherwise let an open string
      // through as a fretted one, which no voicing may hold.
      if (pinned.fret == 0) return fail(Kind::PinnedFretZero);
      material.push_back(static_cast<std::uint8_t>((open + pinned.fret) % 12));
    }
  }
  for (std::uint8_t required : request.required_pitch_classes) {
    if (!contains(material, required)) return fail(Kind::RequiredOutsideMaterial);
  }
  return {};
}

// Keeps references to the request and the cancellation check, which must outlive it. An instance
// serves one run(), followed by one finish().
class Search {
 public:
  Search(const VoicingSearchRequest& request, const CancellationCheck& cancellation,
         const VoicingSearchBudgets& budgets)
      : request_(request), cancellation_(cancellation), budgets_(budgets) {
    for (std::size_t i = 0; i < kGuitarStrings; ++i) build_options(i);
  }

  // The -1 values mean that no string is fretted yet.
  void run() { visit(0, 0, false, false, -1, -1); }

  bool cancelled() const { return cancelled_; }

  VoicingSearchResult finish() {
    VoicingSearchResult result;
    // Sorting in ascending order puts the best entry first and ends the heap property, so no shape
    // may be added afterwards.
    std::sort_heap(heap_.begin(), heap_.end(), entry_less);
    for (auto& entry : heap_) result.candidates.push_back(std::move(entry.candidate));
    result.complete_shapes = complete_shapes_;
    result.visited_nodes = visited_nodes_;
    result.budget_exhausted = budget_exhausted_;
    return result;
  }

 private:
  // The bass and top pitch classes pass for any string here, because which note is lowest or
  // highest is unknown until the shape is complete. evaluate() checks the position later.
  bool admits(unsigned pitch) const {
    const auto pitch_class = static_cast<std::uint8_t>(pitch % 12);
    return contains(request_.allowed_pitch_classes, pitch_class) ||
           pitch_class == request_.required_bass || pitch_class == request_.required_top ||
           (request_.exact_top_note && pitch == *request_.exact_top_note);
  }

  void build_options(std::size_t string) {
    auto& options = options_[string];
    const StringState pinned = request_.string_constraints[string];
    // A pinned string has this single option, even if its pitch is outside the allowed material.
    if (pinned.tag != StringStateTag::Free) {
      options.push_back(pinned);
      return;
    }
    options.push_back(StringState::muted());
    const unsigned open = request_.open_pitches[string];
    for (unsigned fret = 0; fret <= request_.window_high; ++fret) {
      // An open string is offered whatever the lower edge of the window: a window of 5 to 8 tries
      // frets 0, 5, 6, 7 and 8, as far as their pitches are admitted.
      if (fret >= 1 && fret < request_.window_low) continue;
      if (!admits(open + fret)) continue;
      options.push_back(fret == 0 ? StringState::open()
                                  : StringState::fretted(static_cast<std::uint8_t>(fret)));
    }
  }

  bool stopped() const { return cancelled_ || budget_exhausted_; }

  // The running state is passed by value, so backtracking has nothing to undo, and states_ is
  // simply overwritten by the next option. gap turns true once a muted string follows a sounding
  // one.
  void visit(std::size_t depth, unsigned sounding, bool any_sounding, bool gap, int fret_low,
             int fret_high) {
    ++visited_nodes_;
    if (visited_nodes_ % kVoicingSearchPollInterval == 0 && cancellation_.is_cancelled()) {
      cancelled_ = true;
      return;
    }
    // The node that crosses the limit is counted too: with max_nodes at 100, the 101st visit sets
    // the flag and visited_nodes_ ends at 101.
    if (visited_nodes_ > budgets_.max_nodes || complete_shapes_ >= budgets_.max_complete_shapes) {
      budget_exhausted_ = true;
      return;
    }
    // Gives up when even sounding all remaining strings would be too few: at depth 4 with one
    // sounding, 1 + 2 = 3 misses a minimum of 4.
    if (sounding + (kGuitarStrings - depth) < request_.min_sounding_strings) return;
    if (depth == kGuitarStrings) {
      ++complete_shapes_;
      evaluate();
      return;
    }
    for (const StringState option : options_[depth]) {
      const bool sounds = !option.is_muted();
      if (sounds && gap && !request_.interior_mutes_allowed) continue;
      int low = fret_low;
      int high = fret_high;
      if (option.is_fretted()) {
        low = low < 0 ? option.fret : std::min<int>(low, option.fret);
        high = std::max<int>(high, option.fret);
        // Further strings can only widen the span, so the whole branch is cut here.
        if (high - low > request_.max_fret_span) continue;
      }
      states_[depth] = option;
      visit(depth + 1, sounding + (sounds ? 1 : 0), any_sounding || sounds,
            gap || (!sounds && any_sounding), low, high);
      // Without this check, the callers up the recursion would go on to their next options after a
      // stop.
      if (stopped()) return;
    }
  }

  // A shape rejected here has already been counted in complete_shapes_, so that total also
  // includes shapes that are not returned.
  void evaluate() {
    std::array<SoundingNote, kGuitarStrings> notes{};
    std::vector<std::uint8_t> pitch_classes;
    int lowest = -1;
    int highest = -1;
    for (std::size_t i = 0; i < kGuitarStrings; ++i) {
      const StringState state = states_[i];
      if (state.is_muted()) continue;
      const unsigned pitch = request_.open_pitches[i] + (state.is_fretted() ? state.fret : 0);
      notes[i] = {true, static_cast<std::uint8_t>(pitch)};
      const auto pitch_class = static_cast<std::uint8_t>(pitch % 12);
      if (!contains(pitch_classes, pitch_class)) pitch_classes.push_back(pitch_class);
      lowest = lowest < 0 ? static_cast<int>(pitch) : std::min<int>(lowest, pitch);
      highest = std::max<int>(highest, pitch);
    }
    for (std::uint8_t required : request_.required_pitch_classes) {
      if (!contains(pitch_classes, required)) return;
    }
    if (lowest < 0) return;
    if (request_.required_bass != kNoPitchClass && lowest % 12 != request_.required_bass) return;
    if (request_.required_top != kNoPitchClass && highest % 12 != request_.required_top) return;
    if (request_.exact_top_note && highest != *request_.exact_top_note) return;

    // A note outside the allowed material needs a reason: it is the required bass at the lowest
    // pitch, the required top at the highest, or pinned. With 0, 4, 7 allowed and bass 2 required,
    // a D higher up rejects the shape.
    for (std::size_t i = 0; i < kGuitarStrings; ++i) {
      if (!notes[i].sounding) continue;
      const int pitch = notes[i].pitch;
      const auto pitch_class = static_cast<std::uint8_t>(pitch % 12);
      if (contains(request_.allowed_pitch_classes, pitch_class)) continue;
      const bool bass = pitch == lowest && pitch_class == request_.required_bass;
      const bool top = pitch == highest &&
                       (pitch_class == request_.required_top ||
                        (request_.exact_top_note && pitch == *request_.exact_top_note));
      const bool pinned = request_.string_constraints[i] == states_[i];
      if (!bass && !top && !pinned) return;
    }

    // Comes after the pitch tests, so shapes that fail those cost no finger assignment.
    std::optional<Fingering> fingering = assign_fingers(states_, request_.barre_allowed);
    if (!fingering) return;

    int fret_low = -1;
    int fret_high = -1;
    unsigned open_weight = 0;
    for (std::size_t i = 0; i < kGuitarStrings; ++i) {
      const StringState state = states_[i];
      if (state.is_fretted()) {
        fret_low = fret_low < 0 ? state.fret : std::min<int>(fret_low, state.fret);
        fret_high = std::max<int>(fret_high, state.fret);
      } else if (state.is_open()) {
        open_weight += request_.open_string_weights[i];
      }
    }
    const bool any_fretted = fret_low >= 0;
    const int span = any_fretted ? fret_high - fret_low : 0;
    const bool barre = fingering->barre.has_value();

    // Lower is better. For muted, 3, 2, open, 1, open the span gives 2.8, three fingers 2.4 and
    // the lowest fret 0.25, so 5.45 in total. Open strings with weight 1 each then take off 0.8,
    // leaving 4.65.
    float score = 0.0f;
    if (any_fretted) score += static_cast<float>(span) * 1.4f;
    score += static_cast<float>(fingering->fingers_used) * 0.8f;
    if (any_fretted) score += static_cast<float>(fret_low) * 0.25f;
    if (barre) score += 1.5f;
    score += -0.4f * static_cast<float>(open_weight);
    if (request_.required_bass == kNoPitchClass && request_.preferred_bass != kNoPitchClass &&
        lowest % 12 != request_.preferred_bass) {
      score += 2.0f;
    }

    // Starts at the top grade and is lowered by the tests. A barre rules out 0 but may still reach
    // 1.
    std::uint8_t difficulty = 2;
    const int top_fret = any_fretted ? fret_high : 0;
    if (top_fret <= 3 && span <= 3 && !barre && score <= 5.5f) {
      difficulty = 0;
    } else if (span <= 4 && score <= 11.5f) {
      difficulty = 1;
    }

    Entry entry{total_order_key(score), shape_key(states_), {}};
    // A full collection keeps the new shape only when it beats the greatest.
    if (heap_.size() >= request_.max_results && !entry_less(entry, heap_.front())) return;
    entry.candidate.voicing.notes = notes;
    entry.candidate.voicing.states = states_;
    entry.candidate.pitch_classes = std::move(pitch_classes);
    entry.candidate.fingering = std::move(*fingering);
    entry.candidate.score = score;
    entry.candidate.difficulty = difficulty;
    heap_.push_back(std::move(entry));
    std::push_heap(heap_.begin(), heap_.end(), entry_less);
    // The heap holds one entry too many for a moment, and popping the greatest removes the worst
    // shape.
    if (heap_.size() > request_.max_results) {
      std::pop_heap(heap_.begin(), heap_.end(), entry_less);
      heap_.pop_back();
    }
  }

  const VoicingSearchRequest& request_;
  const CancellationCheck& cancellation_;
  const VoicingSearchBudgets budgets_;
  std::array<std::vector<StringState>, kGuitarStrings> options_;
  StringStates states_{};
  std::vector<Entry> heap_;  // max-heap: the greatest entry on top
  std::uint64_t visited_nodes_ = 0;
  std::uint64_t complete_shapes_ = 0;
  bool budget_exhausted_ = false;
  bool cancelled_ = false;
};

}  // namespace

std::string VoicingSearchError::display() const {
  switch (kind) {
    case Kind::InvalidBounds:
      return "Invalid physical voicing search bounds";
    case Kind::PinnedFretOutsideWindow:
      return "A pinned fret lies outside the hand window";
    case Kind::PinnedFretZero:
      return "Fret zero must be represented as Open";
    case Kind::RequiredOutsideMaterial:
      return "Required notes are outside the allowed material";
    case Kind::Cancelled:
      break;
  }
  return "Voicing search cancelled";
}

base::Result<VoicingSearchResult, VoicingSearchError> search_physical_voicings(
    const VoicingSearchRequest& request, const CancellationCheck& cancellation,
    const VoicingSearchBudgets& budgets) {
  // Must come first, since the search relies on the checked bounds without testing them again.
  VL_TRY(validate(request));
  Search search(request, cancellation, budgets);
  search.run();
  if (search.cancelled()) return fail(Kind::Cancelled);
  return search.finish();
}

}  // namespace velloran::fret
