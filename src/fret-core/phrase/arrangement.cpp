/*
 * Chooses one voicing for each step of a phrase so that the sum of voicing costs and transition
 * costs is lowest. The input is validated and profiled, the work is counted against the budgets
 * before any transition is priced, each change gets a table of pair costs, and a layered
 * shortest-path pass runs over those tables. A cyclic phrase also pays for the change from its
 * last step back to its first, so the pass is repeated for each candidate of one starting step.
 * The winning route is then priced again with full explanations for the plan.
 */
#include "fret-core/phrase/arrangement.hpp"

#include <fmt/format.h>

#include <limits>

namespace velloran::fret {
namespace {

// Marks a forbidden pair or an unreached candidate, and is also where the work counts saturate.
// Costs must be compared with it before they are added, because adding to it would wrap to a small
// and attractive number.
constexpr std::uint64_t kImpossible = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kNoPredecessor = std::numeric_limits<std::size_t>::max();

// An unsigned sum that wrapped is smaller than either operand, so one comparison detects the
// overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? kImpossible : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The test for zero protects the division. Dividing the limit instead of multiplying first keeps
  // the test itself from overflowing.
  if (a != 0 && b > kImpossible / a) return kImpossible;
  return a * b;
}

ArrangementError error(ArrangementError::Value value) { return {std::move(value)}; }

// One step's candidates: the indices into its voicings that may be chosen.
struct StepCandidates {
  std::vector<std::size_t> voicing;      // candidate -> voicing index
  std::vector<VoicingProfile> profiles;  // per voicing of the step
};

// The cost of every candidate pair of one change, row-major by the
// candidate of the step the change leaves.
struct EdgeTable {
  std::size_t columns = 0;
  std::vector<std::uint64_t> cost;

  // With 3 columns, the pair from 1 to 2 is stored at 1 * 3 + 2 = 5.
  std::uint64_t at(std::size_t from, std::size_t to) const { return cost[from * columns + to]; }
};

// Holds the state of one search and serves a single run: prepare appends to the candidates, and
// the evaluation counters are not set back. The steps and budgets are borrowed, and the profiles
// point at the voicings inside the steps, so the caller's data must stay alive and unchanged until
// run returns.
class Search {
 public:
  Search(std::span<const PhraseStep> steps, const ArrangementBudgets& budgets,
         const TransitionGate* gate)
      : steps_(steps), budgets_(budgets), weights_(budgets.cost_weights()), gate_(gate) {}

  base::Result<ArrangementPlan, ArrangementError> run(std::size_t step_limit) {
    VL_TRY(validate(step_limit));
    VL_TRY(prepare());
    const std::size_t n = steps_.size();
    std::vector<std::size_t> chosen;  // candidate per step
    // A single step has no second layer, and estimate reads order_[1] for a cyclic phrase, so this
    // case must leave before the layered search.
    if (n == 1) {
      chosen.push_back(VL_TRY(choose_single()));
      return score(chosen);
    }
    lay_out();
    VL_TRY(estimate());
    VL_TRY(build_edges());
    chosen = VL_TRY(find_path());
    return score(chosen);
  }

 private:
  std::size_t count(std::size_t step) const { return candidates_[step].voicing.size(); }
  // Wraps from the last step to step 0. An open phrase never reaches the wrap, because
  // change_count stops one step earlier.
  std::size_t next(std::size_t step) const { return (step + 1) % steps_.size(); }
  const VoicingProfile& profile(std::size_t step, std::size_t candidate) const {
    // Candidates and voicings are numbered separately. If a step is locked to voicing 3, its only
    // candidate is 0, which maps to voicing 3 and so to profile 3.
    return candidates_[step].profiles[candidates_[step].voicing[candidate]];
  }

  base::Result<void, ArrangementError> validate(std::size_t step_limit) const {
    if (steps_.empty()) return base::unexpected(error(ArrangementError::EmptyPhrase{}));
    if (steps_.size() > step_limit) {
      // The limit itself decides which error is reported: the plain limit gives PhraseTooLong, and
      // a different limit gives the constrained form.
      if (step_limit == kPlainPhraseStepLimit) {
        return base::unexpected(error(ArrangementError::PhraseTooLong{steps_.size(), step_limit}));
      }
      return base::unexpected(
          error(ArrangementError::ConstrainedPhraseTooLong{steps_.size(), step_limit}));
    }
    // The budgets are capped too, so a caller cannot raise them beyond the fixed maximums.
    if (budgets_.candidate_edge_budget > kMaxCandidateEdgeBudget ||
        budgets_.path_search_budget > kMaxPathSearchBudget) {
      return base::unexpected(error(ArrangementError::BudgetsOutOfBounds{}));
    }
    for (std::size_t s = 0; s < steps_.size(); ++s) {
      const PhraseStep& step = steps_[s];
      if (step.voicings.empty()) {
        return base::unexpected(error(ArrangementError::StepWithoutVoicings{s}));
      }
      if (step.voicings.size() > kMaxStepVoicings) {
        return base::unexpected(error(ArrangementError::TooManyVoicings{s, step.voicings.size()}));
      }
      // The lock is an index into the step's voicings and is used unchecked in prepare, so it has
      // to be in range here.
      if (step.locked && *step.locked >= step.voicings.size()) {
        return base::unexpected(error(ArrangementError::LockedVoicingMissing{s, *step.locked}));
      }
    }
    return {};
  }

  base::Result<void, ArrangementError> prepare() {
    // The physical check covers the whole phrase before the first profile is built. An invalid
    // voicing fails the phrase even if its step is locked to a different one.
    for (std::size_t s = 0; s < steps_.size(); ++s) {
      const PhraseStep& step = steps_[s];
      for (std::size_t v = 0; v < step.voicings.size(); ++v) {
        auto checked = check_physical_voicing(step.voicings[v]);
        if (!checked) {
          return base::unexpected(
              error(ArrangementError::StepVoicingInvalid{s, v, checked.error().display()}));
        }
      }
    }
    candidates_.resize(steps_.size());
    for (std::size_t s = 0; s < steps_.size(); ++s) {
      const PhraseStep& step = steps_[s];
      StepCandidates& c = candidates_[s];
      c.profiles.reserve(step.voicings.size());
      // Voicings ruled out by a lock are profiled as well, because the profiles are looked up by
      // voicing index.
      for (const PhysicalVoicing& voicing : step.voicings) {
        c.profiles.push_back(voicing_profile(voicing, weights_));
      }
      if (step.locked) {
        // A lock leaves one candidate, which also shrinks the tables of the changes on both sides
        // of the step.
        c.voicing.push_back(*step.locked);
      } else {
        for (std::size_t v = 0; v < step.voicings.size(); ++v) c.voicing.push_back(v);
      }
    }
    return {};
  }

  bool allowed(std::size_t from_step, std::size_t from, std::size_t to_step, std::size_t to) const {
    if (gate_ == nullptr) return true;
    return gate_->allows_change(from_step, to_step, *profile(from_step, from).voicing,
                                *profile(to_step, to).voicing);
  }

  // Takes the candidate with the lowest own cost, and the earliest one on a tie. In a cyclic
  // phrase the single step follows itself, so the gate must also allow each voicing to change to
  // itself.
  base::Result<std::size_t, ArrangementError> choose_single() const {
    std::optional<std::size_t> best;
    for (std::size_t c = 0; c < count(0); ++c) {
      if (gate_ != nullptr && budgets_.cyclic && !allowed(0, c, 0, c)) continue;
      if (!best || profile(0, c).own_cost < profile(0, *best).own_cost) best = c;
    }
    if (!best) return base::unexpected(error(ArrangementError::NoRoute{}));
    return *best;
  }

  // Sets the order in which pass visits the steps. A cyclic phrase can start anywhere, and every
  // candidate of the starting step costs a full pass, so the step with the fewest candidates goes
  // first. Candidate counts 4, 1, 3 give the order 1, 2, 0. An open phrase has to keep its own
  // order.
  void lay_out() {
    const std::size_t n = steps_.size();
    std::size_t start = 0;
    if (budgets_.cyclic) {
      for (std::size_t s = 1; s < n; ++s) {
        if (count(s) < count(start)) start = s;
      }
    }
    order_.clear();
    for (std::size_t i = 0; i < n; ++i) order_.push_back((start + i) % n);
  }

  // Two steps have one change when open and two when cyclic, there and back.
  std::size_t change_count() const { return budgets_.cyclic ? steps_.size() : steps_.size() - 1; }

  // Works out the full cost of the search from the candidate counts alone, so an oversized phrase
  // is refused before any pair is priced. For a cyclic phrase with counts 2, 3, 4 the edges are 6
  // + 12 + 8 = 26. One pass takes 3 + 12 + 4 = 19 path evaluations, and two starts make 38. For an
  // open phrase both numbers are 18.
  base::Result<void, ArrangementError> estimate() const {
    std::uint64_t edges = 0;
    for (std::size_t t = 0; t < change_count(); ++t) {
      edges = saturating_add(edges, saturating_mul(count(t), count(next(t))));
    }
    if (edges > budgets_.candidate_edge_budget) {
      return base::unexpected(error(ArrangementError::EvaluationLimit{
          edges, ArrangementBudget::CandidateEdges, budgets_.candidate_edge_budget}));
    }
    std::uint64_t paths = edges;
    if (budgets_.cyclic) {
      const std::size_t n = order_.size();
      // With the start pinned, only one candidate of the first layer is reachable, so the second
      // layer costs one evaluation per candidate.
      std::uint64_t per_run = count(order_[1]);
      for (std::size_t i = 2; i < n; ++i) {
        per_run = saturating_add(per_run, saturating_mul(count(order_[i - 1]), count(order_[i])));
      }
      // Closing the loop costs one more evaluation for each candidate of the last layer.
      per_run = saturating_add(per_run, count(order_[n - 1]));
      paths = saturating_mul(count(order_[0]), per_run);
    }
    if (paths > budgets_.path_search_budget) {
      return base::unexpected(error(ArrangementError::EvaluationLimit{
          paths, ArrangementBudget::PathSearch, budgets_.path_search_budget}));
    }
    return {};
  }

  // Fills one table for each change, indexed by the step it leaves. In an open phrase the last
  // step's table stays empty, and pass does not read it.
  base::Result<void, ArrangementError> build_edges() {
    edges_.assign(steps_.size(), {});
    for (std::size_t t = 0; t < change_count(); ++t) {
      const std::size_t u = next(t);
      EdgeTable& table = edges_[t];
      table.columns = count(u);
      // Starting from the impossible cost means that a pair refused by the gate needs no further
      // handling.
      table.cost.assign(count(t) * count(u), kImpossible);
      for (std::size_t i = 0; i < count(t); ++i) {
        for (std::size_t j = 0; j < count(u); ++j) {
          // Testing before counting lets the search spend exactly its budget. The estimate has
          // already established that the total number of pairs fits.
          if (edge_evaluations_ == budgets_.candidate_edge_budget) {
            return base::unexpected(error(ArrangementError::BudgetReached{
                ArrangementBudget::CandidateEdges, edge_evaluations_,
                budgets_.candidate_edge_budget}));
          }
          // Pairs refused by the gate count too, which keeps this number equal to the estimate.
          ++edge_evaluations_;
          if (!allowed(t, i, u, j)) continue;
          table.cost[i * table.columns + j] =
              transition_cost(profile(t, i), profile(u, j), weights_);
        }
      }
    }
    return {};
  }

  base::Result<void, ArrangementError> count_path_evaluation() {
    // This is also tested before the increment: a budget of 38 allows 38 evaluations and fails on
    // the 39th.
    if (path_evaluations_ == budgets_.path_search_budget) {
      return base::unexpected(error(ArrangementError::BudgetReached{
          ArrangementBudget::PathSearch, path_evaluations_, budgets_.path_search_budget}));
    }
    ++path_evaluations_;
    return {};
  }

  struct Route {
    std::uint64_t total = kImpossible;
    std::vector<std::size_t> chosen;  // candidate per step
  };

  // One layered pass over the order; `forced_start` pins the first layer.
  base::Result<Route, ArrangementError> pass(std::optional<std::size_t> forced_start) {
    const std::size_t n = order_.size();
    // The layer tables are members so that the repeated passes of a cyclic search can reuse their
    // storage. Each layer is refilled with assign, so no cost carries over from an earlier pass.
    std::vector<std::vector<std::uint64_t>>& cost = layer_cost_;
    std::vector<std::vector<std::size_t>>& from = layer_from_;
    cost.resize(n);
    from.resize(n);

    const std::size_t first = order_[0];
    cost[0].assign(count(first), kImpossible);
    from[0].assign(count(first), kNoPredecessor);
    for (std::size_t c = 0; c < count(first); ++c) {
      // Candidates other than the pinned one keep the impossible cost and are skipped by the next
      // layer.
      if (!forced_start || *forced_start == c) cost[0][c] = profile(first, c).own_cost;
    }

    for (std::size_t layer = 1; layer < n; ++layer) {
      const std::size_t prev_step = order_[layer - 1];
      const std::size_t step = order_[layer];
      const EdgeTable& edges = edges_[prev_step];
      cost[layer].assign(count(step), kImpossible);
      from[layer].assign(count(step), kNoPredecessor);
      for (std::size_t j = 0; j < count(step); ++j) {
        const std::uint64_t own = profile(step, j).own_cost;
        for (std::size_t k = 0; k < count(prev_step); ++k) {
          // Unreached predecessors are skipped before the count, so the evaluations used can be
          // fewer than estimated.
          if (cost[layer - 1][k] == kImpossible) continue;
          VL_TRY(count_path_evaluation());
          const std::uint64_t edge = edges.at(k, j);
          // This test must come before the addition below, where the impossible value would wrap.
          if (edge == kImpossible) continue;
          const std::uint64_t candidate = cost[layer - 1][k] + edge + own;
          // The strict comparison keeps the lowest-numbered predecessor on a tie, which makes the
          // result repeatable.
          if (candidate < cost[layer][j]) {
            cost[layer][j] = candidate;
            from[layer][j] = k;
          }
        }
      }
    }

    Route route;
    std::size_t end = kNoPredecessor;
    const std::size_t last_step = order_[n - 1];
    for (std::size_t g = 0; g < count(last_step); ++g) {
      if (cost[n - 1][g] == kImpossible) continue;
      std::uint64_t total = cost[n - 1][g];
      if (forced_start) {
        VL_TRY(count_path_evaluation());
        // The order is a rotation of the phrase, so the step after the last layer is the first
        // layer's step, and this table holds the closing change. The closing cost is added before
        // the ends are compared, since the cheapest open route may close badly.
        const std::uint64_t closing = edges_[last_step].at(g, *forced_start);
        if (closing == kImpossible) continue;
        total += closing;
      }
      if (total < route.total) {
        route.total = total;
        end = g;
      }
    }
    // With no reachable end, the route goes back with an impossible total and no choices.
    // find_path turns that into NoRoute only if no other start succeeds.
    if (end == kNoPredecessor) return route;

    route.chosen.assign(n, 0);
    std::size_t candidate = end;
    // Follows the predecessors from the last layer down to layer 0. The decrement inside the
    // condition lets an unsigned counter finish at zero, and order_ turns each layer back into its
    // step. The value read from layer 0 is kNoPredecessor, but the loop ends before it is used.
    for (std::size_t layer = n; layer-- > 0;) {
      route.chosen[order_[layer]] = candidate;
      candidate = from[layer][candidate];
    }
    return route;
  }

  base::Result<std::vector<std::size_t>, ArrangementError> find_path() {
    Route best;
    if (!budgets_.cyclic) {
      best = VL_TRY(pass(std::nullopt));
    } else {
      for (std::size_t s = 0; s < count(order_[0]); ++s) {
        Route route = VL_TRY(pass(s));
        // An unsuccessful pass has the impossible total and can never win here. On equal totals
        // the earlier start is kept.
        if (route.total < best.total) best = std::move(route);
      }
    }
    if (best.total == kImpossible) return base::unexpected(error(ArrangementError::NoRoute{}));
    return std::move(best.chosen);
  }

  // Builds the plan from the chosen candidates and prices their changes again, this time with
  // explanations. These changes are not charged to the budgets. A cyclic phrase of one step gets
  // one transition, from the step to itself.
  ArrangementPlan score(const std::vector<std::size_t>& chosen) const {
    const std::size_t n = steps_.size();
    ArrangementPlan plan;
    plan.cyclic = budgets_.cyclic;
    plan.edge_evaluations = edge_evaluations_;
    plan.path_evaluations = path_evaluations_;
    for (std::size_t s = 0; s < n; ++s) {
      const VoicingProfile& p = profile(s, chosen[s]);
      // The plan reports voicing indices, so the candidate number has to be mapped back; under a
      // lock the two can differ.
      plan.voicing_indices.push_back(candidates_[s].voicing[chosen[s]]);
      plan.fingerings.push_back({p.playable, p.fingers_used, p.any_fretted, p.lowest_fret, p.barre,
                                 p.fretted_count, p.fret_span});
      plan.own_costs.push_back(p.own_cost);
      plan.total_cost += p.own_cost;
    }
    for (std::size_t t = 0; t < change_count(); ++t) {
      TransitionExplanation explanation =
          explain_transition(profile(t, chosen[t]), profile(next(t), chosen[next(t)]), weights_);
      for (std::uint64_t term : explanation.terms) plan.total_cost += term;
      plan.transitions.push_back(std::move(explanation));
    }
    return plan;
  }

  std::span<const PhraseStep> steps_;
  const ArrangementBudgets& budgets_;
  CostWeights weights_;
  const TransitionGate* gate_;

  std::vector<StepCandidates> candidates_;
  std::vector<std::size_t> order_;
  std::vector<EdgeTable> edges_;  // indexed by the step a change leaves
  std::vector<std::vector<std::uint64_t>> layer_cost_;
  std::vector<std::vector<std::size_t>> layer_from_;
  std::uint64_t edge_evaluations_ = 0;
  std::uint64_t path_evaluations_ = 0;
};

}  // namespace

CostWeights ArrangementBudgets::cost_weights() const {
  // The values are matched by position, so the order of transition_weights must follow the member
  // order of CostWeights.
  const auto& w = transition_weights;
  return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], span_weight, finger_weight, barre_weight};
}

std::string_view arrangement_budget_name(ArrangementBudget budget) {
  switch (budget) {
    case ArrangementBudget::CandidateEdges:
      return "CandidateEdges";
    case ArrangementBudget::PathSearch:
      break;
  }
  return "PathSearch";
}

// Each alternative of the variant needs its own overload below, or std::visit does not compile.
// Step and voicing indices are stored from zero and shown from one, so step 0 reads as "Step 1".
std::string ArrangementError::display() const {
  struct Visitor {
    std::string operator()(const EmptyPhrase&) const {
      return "Add a progression step before arranging";
    }
    std::string operator()(const NoRoute&) const {
      return "No route satisfies the supplied physical transition constraints";
    }
    std::string operator()(const ConstrainedPhraseTooLong& e) const {
      return fmt::format("A constrained phrase has {} steps; the limit is {}", e.steps, e.limit);
    }
    std::string operator()(const PhraseTooLong& e) const {
      return fmt::format("A phrase has {} steps; the limit is {}", e.steps, e.limit);
    }
    std::string operator()(const StepWithoutVoicings& e) const {
      return fmt::format("Step {} has no eligible voicings", e.step + 1);
    }
    std::string operator()(const TooManyVoicings& e) const {
      return fmt::format("Step {} has {} voicings; the limit is {}", e.step + 1, e.count,
                         kMaxStepVoicings);
    }
    std::string operator()(const InvalidVoicing& e) const { return e.message; }
    std::string operator()(const StepVoicingInvalid& e) const {
      return fmt::format("Step {}, voicing {}: {}", e.step + 1, e.voicing + 1, e.message);
    }
    std::string operator()(const LockedVoicingMissing& e) const {
      return fmt::format("The locked voicing {} does not exist at step {}", e.voicing + 1,
                         e.step + 1);
    }
    std::string operator()(const BudgetsOutOfBounds&) const {
      return "Arrangement budgets exceed their supported bounds";
    }
    std::string operator()(const EvaluationLimit& e) const {
      return fmt::format(
          "This phrase requires {} {} evaluations; the configured limit is {}. No candidate set "
          "was "
          "silently reduced",
          e.count, arrangement_budget_name(e.budget), e.limit);
    }
    std::string operator()(const BudgetReached& e) const {
      return fmt::format(
          "Phrase arrangement reached the {} budget ({}/{}); no partial result was applied",
          arrangement_budget_name(e.budget), e.used, e.limit);
    }
  };
  return std::visit(Visitor{}, value);
}

base::Result<ArrangementPlan, ArrangementError> arrange_phrase(std::span<const PhraseStep> steps,
                                                               const ArrangementBudgets& budgets,
                                                               std::size_t step_limit) {
  // A null gate makes every change allowed.
  return Search(steps, budgets, nullptr).run(step_limit);
}

base::Result<ArrangementPlan, ArrangementError> arrange_phrase(std::span<const PhraseStep> steps,
                                                               const ArrangementBudgets& budgets,
                                                               std::size_t step_limit,
                                                               const TransitionGate& gate) {
  return Search(steps, budgets, &gate).run(step_limit);
}

}  // namespace velloran::fret
