#pragma once

// Picks one six-string voicing per chord step of a phrase so that the sum of
// the voicings' own costs and of every chord change's cost is smallest: an
// exact layered shortest-path search whose work is estimated and bounded
// before it starts.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "fret-core/octave/physical_voicing.hpp"
#include "fret-core/phrase/transition.hpp"

namespace velloran::fret {

inline constexpr std::size_t kMaxStepVoicings = 256;
inline constexpr std::uint64_t kMaxCandidateEdgeBudget = 4'194'304;
inline constexpr std::uint64_t kMaxPathSearchBudget = 64'000'000;
// The step limit of the plain form; any other limit is a constrained phrase.
inline constexpr std::size_t kPlainPhraseStepLimit = 64;
inline constexpr std::size_t kCatalogPhraseStepLimit = 4096;

struct PhraseStep {
  std::optional<std::size_t> locked;  // when set, only this voicing may be chosen
  std::vector<PhysicalVoicing> voicings;

  friend bool operator==(const PhraseStep&, const PhraseStep&) = default;
};

struct ArrangementBudgets {
  std::uint64_t candidate_edge_budget = 0;  // most edge-cost evaluations
  std::uint64_t path_search_budget = 0;     // most path relaxations
  // movement, unmatched, bass, top, hand shift, finger travel, finger change,
  // string change.
  std::array<std::uint16_t, 8> transition_weights{};
  std::uint16_t span_weight = 0;
  std::uint16_t finger_weight = 0;
  std::uint16_t barre_weight = 0;
  bool cyclic = false;  // the last step changes back to the first

  CostWeights cost_weights() const;

  friend bool operator==(const ArrangementBudgets&, const ArrangementBudgets&) = default;
};

enum class ArrangementBudget : std::uint8_t { CandidateEdges = 0, PathSearch = 1 };

// The variant name, as messages show it.
std::string_view arrangement_budget_name(ArrangementBudget budget);

// Step and voicing fields are 0-based indices; the messages show them 1-based.
struct ArrangementError {
  struct EmptyPhrase {
    friend bool operator==(const EmptyPhrase&, const EmptyPhrase&) = default;
  };
  struct NoRoute {
    friend bool operator==(const NoRoute&, const NoRoute&) = default;
  };
  struct ConstrainedPhraseTooLong {
    std::size_t steps = 0;
    std::size_t limit = 0;
    friend bool operator==(const ConstrainedPhraseTooLong&,
                           const ConstrainedPhraseTooLong&) = default;
  };
  struct PhraseTooLong {
    std::size_t steps = 0;
    std::size_t limit = 0;
    friend bool operator==(const PhraseTooLong&, const PhraseTooLong&) = default;
  };
  struct StepWithoutVoicings {
    std::size_t step = 0;
    friend bool operator==(const StepWithoutVoicings&, const StepWithoutVoicings&) = default;
  };
  struct TooManyVoicings {
    std::size_t step = 0;
    std::size_t count = 0;
    friend bool operator==(const TooManyVoicings&, const TooManyVoicings&) = default;
  };
  struct InvalidVoicing {
    std::string message;
    friend bool operator==(const InvalidVoicing&, const InvalidVoicing&) = default;
  };
  struct StepVoicingInvalid {
    std::size_t step = 0;
    std::size_t voicing = 0;
    std::string message;
    friend bool operator==(const StepVoicingInvalid&, const StepVoicingInvalid&) = default;
  };
  struct LockedVoicingMissing {
    std::size_t step = 0;
    std::size_t voicing = 0;
    friend bool operator==(const LockedVoicingMissing&, const LockedVoicingMissing&) = default;
  };
  struct BudgetsOutOfBounds {
    friend bool operator==(const BudgetsOutOfBounds&, const BudgetsOutOfBounds&) = default;
  };
  struct EvaluationLimit {
    std::uint64_t count = 0;
    ArrangementBudget budget = ArrangementBudget::CandidateEdges;
    std::uint64_t limit = 0;
    friend bool operator==(const EvaluationLimit&, const EvaluationLimit&) = default;
  };
  struct BudgetReached {
    ArrangementBudget budget = ArrangementBudget::CandidateEdges;
    std::uint64_t used = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const BudgetReached&, const BudgetReached&) = default;
  };

  using Value =
      std::variant<EmptyPhrase, NoRoute, ConstrainedPhraseTooLong, PhraseTooLong,
                   StepWithoutVoicings, TooManyVoicings, InvalidVoicing, StepVoicingInvalid,
                   LockedVoicingMissing, BudgetsOutOfBounds, EvaluationLimit, BudgetReached>;
  Value value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  std::string display() const;

  friend bool operator==(const ArrangementError&, const ArrangementError&) = default;
};

// How the fretting hand holds the chosen voicing of a step.
struct FingeringSummary {
  bool playable = false;
  std::uint8_t fingers_used = 0;  // 0 when not playable
  bool any_fretted = false;
  std::uint8_t lowest_fret = 0;  // 0 when nothing is fretted
  std::uint8_t barre = 0;        // 0 none, 1 barre, 2 not playable
  std::uint8_t fretted_count = 0;
  std::uint8_t fret_span = 0;

  friend bool operator==(const FingeringSummary&, const FingeringSummary&) = default;
};

struct ArrangementPlan {
  std::vector<std::size_t> voicing_indices;  // per step, into the step's voicings
  std::vector<FingeringSummary> fingerings;  // per step
  std::vector<std::uint64_t> own_costs;      // per step
  // Change t goes from step t to step t + 1; a cyclic phrase ends with the
  // change from its last step back to the first.
  std::vector<TransitionExplanation> transitions;
  std::uint64_t total_cost = 0;
  std::uint64_t edge_evaluations = 0;
  std::uint64_t path_evaluations = 0;
  bool cyclic = false;

  friend bool operator==(const ArrangementPlan&, const ArrangementPlan&) = default;
};

// Decides whether a chord change can be made at all. `from_step` and
// `to_step` are step indices; for the closing change of a cyclic phrase
// `to_step` is smaller than `from_step`.
class TransitionGate {
 public:
  virtual ~TransitionGate() = default;
  virtual bool allows_change(std::size_t from_step, std::size_t to_step,
                             const PhysicalVoicing& from, const PhysicalVoicing& to) const = 0;
};

// The plain form: every change is allowed.
base::Result<ArrangementPlan, ArrangementError> arrange_phrase(std::span<const PhraseStep> steps,
                                                               const ArrangementBudgets& budgets,
                                                               std::size_t step_limit);

// The constrained form: a change the gate refuses is impossible, and a
// single-step cyclic phrase only keeps voicings that can change to themselves.
base::Result<ArrangementPlan, ArrangementError> arrange_phrase(std::span<const PhraseStep> steps,
                                                               const ArrangementBudgets& budgets,
                                                               std::size_t step_limit,
                                                               const TransitionGate& gate);

}  // namespace velloran::fret
