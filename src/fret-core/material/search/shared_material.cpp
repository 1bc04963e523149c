/*
 * Collects playable guitar shapes for each chord span and then picks one shape per span with a
 * search over the whole phrase. The two public entry points share one SharedSearch, and a non-null
 * gate selects the catalog form, which has its own limits and budgets, reuses shapes by chord
 * symbol and passes the gate on. The steps handed to arrange_phrase and the results for the caller
 * are filled in the same order, so one index means the same span in both and in the returned plan.
 * The first span that fails ends the run with an error instead of a partial result.
 */
#include "fret-core/material/search/shared_material.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "harmony-core/note/chord.hpp"

namespace velloran::fret {
namespace {

using Kind = SharedMaterialError::Kind;

// Failures of kind Chord pass the index of their span. The other kinds leave it at 0, so there 0
// does not point at the first span.
base::Unexpected<SharedMaterialError> fail(Kind kind, std::string message, std::size_t span = 0) {
  return base::unexpected(SharedMaterialError{kind, span, std::move(message)});
}

// The sounding pitches rise from string to string, with no crossing or
// repeated note.
bool rises_strictly(const PhysicalVoicing& voicing) {
  // Starting at -1, below every MIDI pitch, lets the first sounding string pass. Muted strings
  // leave the previous pitch in place, so 64, muted, 64 still counts as a repeat and fails.
  int previous = -1;
  for (const SoundingNote& note : voicing.notes) {
    if (!note.sounding) continue;
    if (note.pitch <= previous) return false;
    previous = note.pitch;
  }
  return true;
}

// Open and muted strings do not count: frets 0, 2, 2, 1, 0, 0 give 2 - 1 = 1. A shape with nothing
// fretted has span 0.
int fret_span(const PhysicalVoicing& voicing) {
  int low = -1;
  int high = -1;
  for (const StringState state : voicing.states) {
    if (!state.is_fretted()) continue;
    low = low < 0 ? state.fret : std::min<int>(low, state.fret);
    high = std::max<int>(high, state.fret);
  }
  return low < 0 ? 0 : high - low;
}

// The strict catalog voicing prefers shapes whose notes stay in string
// order, and among those the compact ones.
std::vector<VoicingCandidate> filter_strict(std::vector<VoicingCandidate> candidates) {
  // The predicate names what stays. remove_if keeps the survivors in their order, so the ranking
  // from the voicing search is preserved.
  auto drop = [&](auto&& keep) {
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const VoicingCandidate& c) { return !keep(c); }),
                     candidates.end());
  };
  auto rising = [](const VoicingCandidate& c) { return rises_strictly(c.voicing); };
  // This step may empty the list when no shape rises, and shapes_of() relies on that to fall back
  // to the wider search.
  if (!std::all_of(candidates.begin(), candidates.end(), rising)) drop(rising);
  auto compact = [](const VoicingCandidate& c) { return fret_span(c.voicing) <= 3; };
  // Guarded by any_of, this step cannot empty the list: spans 2, 4, 5 keep just the 2, while 4, 5
  // keep both.
  if (std::any_of(candidates.begin(), candidates.end(), compact)) drop(compact);
  return candidates;
}

struct ShapeOutcome {
  std::vector<VoicingCandidate> candidates;
  bool budget_exhausted = false;
};

// With both_mode_flags the second transition weight falls from 48 to 13, while the span and finger
// weights rise from 1 to 5 and 3. The other weights are the same in both modes.
ArrangementBudgets phrase_budgets(const SharedMaterialSettings& settings, bool catalog) {
  ArrangementBudgets budgets;
  budgets.candidate_edge_budget = catalog ? 4'194'304 : 2'000'000;
  budgets.path_search_budget = catalog ? 64'000'000 : 16'000'000;
  budgets.transition_weights = {4, 48, 2, 3, 6, 2, 2, 2};
  budgets.span_weight = 1;
  budgets.finger_weight = 1;
  budgets.barre_weight = 1;
  if (settings.both_mode_flags) {
    budgets.transition_weights[1] = 13;
    budgets.span_weight = 5;
    budgets.finger_weight = 3;
  }
  budgets.cyclic = settings.cyclic;
  return budgets;
}

// Refers to the caller's spans, settings and gate without copying them, so an instance must not
// outlive the call that created it.
class SharedSearch {
 public:
  SharedSearch(std::span<const SharedMaterialSpan> spans, const SharedMaterialSettings& settings,
               std::size_t max_results, const TransitionGate* gate)
      : spans_(spans), settings_(settings), max_results_(max_results), gate_(gate) {}

  base::Result<std::vector<SpanMaterial>, SharedMaterialError> run(std::size_t anchor_count) {
    const bool catalog = gate_ != nullptr;
    if (!catalog && spans_.size() > kPlainSharedMaterialSpans) {
      return fail(Kind::BoundedPreparation, "at most64 harmonic spans per canonical source");
    }
    if (catalog && spans_.size() > kCatalogSharedMaterialSpans) {
      return fail(Kind::BoundedPreparation, "catalog source exceeds4096 harmonic spans");
    }
    if (catalog && anchor_count != spans_.size()) {
      return fail(Kind::Performance, "catalog anchor count differs from concrete harmonic spans");
    }
    // An empty phrase succeeds with no material, but in the catalog form a nonzero anchor count
    // has already failed above.
    if (spans_.empty()) return std::vector<SpanMaterial>{};

    std::vector<SpanMaterial> result;
    std::vector<PhraseStep> steps;
    std::map<std::string, ShapeOutcome> by_symbol;  // catalog form only
    for (std::size_t s = 0; s < spans_.size(); ++s) {
      const SharedMaterialSpan& span = spans_[s];
      ShapeOutcome outcome;
      const auto cached = catalog ? by_symbol.find(span.chord_symbol) : by_symbol.end();
      if (cached != by_symbol.end()) {
        outcome = cached->second;
      } else {
        outcome = VL_TRY(shapes_of(s));
        // The map needs its own copy because the candidates of this outcome are moved into the
        // result further down.
        if (catalog) by_symbol.emplace(span.chord_symbol, outcome);
      }
      if (outcome.candidates.empty()) {
        return fail(Kind::Chord,
                    "bounded shared material search found no candidate; other fingerings may exist",
                    s);
      }
      // The voicings keep the order of the candidates, which is what lets an index chosen by the
      // phrase search be applied to the candidate list.
      auto voicings = collect_voicings(outcome.candidates, settings_.open_pitches);
      if (!voicings) return fail(Kind::Performance, voicings.error().display());
      steps.push_back({std::nullopt, std::move(voicings).value()});
      // The move has to come after collect_voicings(), which still reads the candidates.
      result.push_back({std::move(outcome.candidates), 0, outcome.budget_exhausted});
    }

    const ArrangementBudgets budgets = phrase_budgets(settings_, catalog);
    auto plan = catalog ? arrange_phrase(steps, budgets, kCatalogPhraseStepLimit, *gate_)
                        : arrange_phrase(steps, budgets, kPlainPhraseStepLimit);
    if (!plan) {
      // A phrase without a route gets its own kind, so a caller can tell it from a search that
      // failed for another reason.
      if (plan.error().is<ArrangementError::NoRoute>()) {
        return fail(Kind::NoRoute,
                    "no complete shared candidate route fits minimum gates and real chord-change "
                    "preparation at the captured ceiling");
      }
      return fail(Kind::Performance,
                  "shared candidate-graph phrase search: " + plan.error().display());
    }
    for (std::size_t s = 0; s < result.size(); ++s) result[s].chosen = plan->voicing_indices[s];
    return result;
  }

 private:
  base::Result<ShapeOutcome, SharedMaterialError> shapes_of(std::size_t s) const {
    const SharedMaterialSpan& span = spans_[s];
    if (span.unresolved) {
      return fail(Kind::Chord, "unresolved evidence is not concrete guitar harmony", s);
    }
    auto chord = harmony::normalize_chord_symbol(span.chord_symbol);
    if (!chord) return fail(Kind::Chord, chord.error().display(), s);

    VoicingSearchRequest request;
    request.allowed_pitch_classes =
        harmony::transpose_pitch_classes(chord->root, chord->formula->intervals);
    request.required_pitch_classes =
        harmony::transpose_pitch_classes(chord->root, chord->formula->voicing_intervals);
    request.max_results = max_results_;
    request.open_pitches = settings_.open_pitches;
    request.barre_allowed = settings_.barre_allowed;
    request.interior_mutes_allowed = gate_ != nullptr;
    // The root is a preference here. When no bass is required, the voicing search adds 2.0 to the
    // score of a shape with another lowest pitch class.
    request.preferred_bass = chord->root;
    request.required_bass = chord->bass;
    request.required_top = kNoPitchClass;
    request.window_low = settings_.window_low;
    request.window_high = settings_.window_high;
    request.max_fret_span = settings_.max_fret_span;
    request.min_sounding_strings = settings_.min_sounding_strings;

    const bool strict =
        gate_ != nullptr && max_results_ == kSharedMaterialResults && settings_.both_mode_flags;
    if (strict) {
      // The tight request is a copy, so the original limits are still there for the fallback when
      // filtering leaves nothing.
      VoicingSearchRequest tight = request;
      tight.interior_mutes_allowed = false;
      // Raises a lower minimum to 4 strings and keeps a higher one: 3 becomes 4, 5 stays 5.
      tight.min_sounding_strings = std::max<std::uint8_t>(tight.min_sounding_strings, 4);
      // The root turns from preference into requirement unless the chord has its own bass: root C
      // with bass G needs G lowest.
      tight.required_bass = chord->bass != harmony::kNoPitchClass ? chord->bass : chord->root;
      ShapeOutcome outcome = VL_TRY(search(s, tight));
      outcome.candidates = filter_strict(std::move(outcome.candidates));
      if (!outcome.candidates.empty()) return outcome;
    }
    return search(s, request);
  }

  base::Result<ShapeOutcome, SharedMaterialError> search(
      std::size_t s, const VoicingSearchRequest& request) const {
    const NeverCancelled never;
    auto found = search_physical_voicings(request, never);
    if (!found) return fail(Kind::Chord, found.error().display(), s);
    return ShapeOutcome{std::move(found->candidates), found->budget_exhausted};
  }

  std::span<const SharedMaterialSpan> spans_;
  const SharedMaterialSettings& settings_;
  std::size_t max_results_;
  const TransitionGate* gate_;
};

}  // namespace

// Rebuilds each voicing from its string states and the given tuning. One invalid candidate fails
// the whole list, so a successful result has exactly one voicing per candidate.
base::Result<std::vector<PhysicalVoicing>, ArrangementError> collect_voicings(
    std::span<const VoicingCandidate> candidates, const OpenPitches& open_pitches) {
  std::vector<PhysicalVoicing> voicings;
  voicings.reserve(candidates.size());
  for (const VoicingCandidate& candidate : candidates) {
    auto voicing = build_physical_voicing(open_pitches, candidate.voicing.states);
    if (!voicing) {
      return base::unexpected(
          ArrangementError{ArrangementError::InvalidVoicing{voicing.error().display()}});
    }
    voicings.push_back(std::move(voicing).value());
  }
  return voicings;
}

base::Result<std::vector<SpanMaterial>, SharedMaterialError> search_shared_material(
    std::span<const SharedMaterialSpan> spans, const SharedMaterialSettings& settings,
    std::size_t max_results) {
  return SharedSearch(spans, settings, max_results, nullptr).run(spans.size());
}

base::Result<std::vector<SpanMaterial>, SharedMaterialError> search_shared_material(
    std::span<const SharedMaterialSpan> spans, const SharedMaterialSettings& settings,
    std::size_t max_results, std::size_t anchor_count, const TransitionGate& gate) {
  // The address of a reference is not null, which is how this overload selects the catalog form.
  return SharedSearch(spans, settings, max_results, &gate).run(anchor_count);
}

}  // namespace velloran::fret
