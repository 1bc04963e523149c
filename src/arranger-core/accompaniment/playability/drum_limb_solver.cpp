/*
 * Gives each required stroke one of at most two limbs so that no two strokes conflict, by treating
 * the choice as a 2-SAT problem. Conflicting claims become implications in a graph, and strongly
 * connected components tell whether a solution exists. A second pass then picks limbs in the order
 * of the required list, preferring first choices, and propagates what each pick forces. Every
 * stage charges the caller's work counter.
 */
#include "arranger-core/accompaniment/playability/drum_limb_solver.hpp"

#include <utility>

namespace velloran::arranger {

namespace {

// Stroke k of the required list owns literal 2k (its first candidate) and
// 2k + 1 (its second); a literal's negation flips the lowest bit.
using Literal = std::uint16_t;

constexpr Literal negate(Literal literal) { return literal ^ 1u; }

// Marks a vertex without a component, so real component numbers have to stay below it.
constexpr std::uint16_t kNoComponent = 0xFFFF;

enum class Value : std::uint8_t { Unset, True, False };

// The two lists run in parallel: claims[i] belongs to candidates[i], and i is also the literal's
// lowest bit.
struct RequiredStroke {
  std::vector<LimbCandidate> candidates;
  std::vector<DrumClaims> claims;
};

// An edge from x to y reads "if x is chosen, y must be chosen too". Each edge is stored in both
// directions because the component search walks the graph forwards and then backwards.
struct ImplicationGraph {
  std::vector<std::vector<Literal>> forward;
  std::vector<std::vector<Literal>> reverse;
  // Counts edges that come from clashing claims, not those that pin a one-limb stroke. It lets the
  // solver tell a real conflict from a broken internal assumption.
  std::size_t conflict_edges = 0;

  explicit ImplicationGraph(std::size_t vertices) : forward(vertices), reverse(vertices) {}

  base::Result<void, DrumKitError> add(const DrummerSetup& setup, std::uint64_t& work, Literal from,
                                       Literal to) {
    VL_TRY(count_drum_work(setup, work));
    forward[from].push_back(to);
    reverse[to].push_back(from);
    return {};
  }
};

// Kosaraju: finishing order over the forward lists, then components over the
// reverse lists in reverse finishing order. Iterative, so the depth of the
// graph never reaches the call stack.
base::Result<std::vector<std::uint16_t>, DrumKitError> strongly_connected_components(
    const DrummerSetup& setup, const ImplicationGraph& graph, std::uint64_t& work) {
  const std::size_t vertices = graph.forward.size();
  std::vector<std::uint8_t> visited(vertices, 0);
  std::vector<Literal> finished;
  finished.reserve(vertices);
  std::vector<std::pair<Literal, std::size_t>> stack;

  for (std::size_t root = 0; root < vertices; ++root) {
    if (visited[root] != 0) continue;
    // Vertices are marked when pushed, not when popped, so each one enters the stack once.
    visited[root] = 1;
    VL_TRY(count_drum_work(setup, work));
    stack.emplace_back(static_cast<Literal>(root), 0);
    while (!stack.empty()) {
      auto& [vertex, next] = stack.back();
      const auto& edges = graph.forward[vertex];
      if (next == edges.size()) {
        finished.push_back(vertex);
        stack.pop_back();
        continue;
      }
      // The references into the stack's top may dangle after the emplace_back below, so the target
      // is copied and next advanced beforehand.
      const Literal target = edges[next++];
      VL_TRY(count_drum_work(setup, work));
      if (visited[target] == 0) {
        visited[target] = 1;
        VL_TRY(count_drum_work(setup, work));
        stack.emplace_back(target, 0);
      }
    }
  }

  std::vector<std::uint16_t> component(vertices, kNoComponent);
  std::vector<Literal> pending;
  std::uint16_t next_component = 0;
  // Each unvisited vertex taken in this order gathers exactly its own component, because edges
  // leading elsewhere reach components already numbered.
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
    if (component[*it] != kNoComponent) continue;
    component[*it] = next_component;
    VL_TRY(count_drum_work(setup, work));
    pending.push_back(*it);
    while (!pending.empty()) {
      const Literal vertex = pending.back();
      pending.pop_back();
      for (const Literal source : graph.reverse[vertex]) {
        VL_TRY(count_drum_work(setup, work));
        if (component[source] != kNoComponent) continue;
        component[source] = next_component;
        VL_TRY(count_drum_work(setup, work));
        pending.push_back(source);
      }
    }
    ++next_component;
  }
  return component;
}

}  // namespace

// Returns one candidate per required stroke, in the order of the required list, and an empty list
// if nothing is required. NoWitness names an event index, not a position in that list.
base::Result<std::vector<LimbCandidate>, DrumKitError> solve_required_drum_limbs(
    const DrummerSetup& setup, const sequencer::Song& song, float tempo_ceiling,
    std::span<const DrumEvent> events, std::span<const std::size_t> required, std::uint64_t& work) {
  std::vector<RequiredStroke> strokes;
  strokes.reserve(required.size());
  for (const std::size_t index : required) {
    if (index >= events.size()) {
      return base::unexpected(
          DrumKitError::invalid_setup("required stroke lies outside the drum part"));
    }
    const DrumEvent& event = events[index];
    const HiHatDuty duty = VL_TRY(hi_hat_duty(setup, song, tempo_ceiling, event, index));
    RequiredStroke stroke;
    const DrumLimbChoices choices = drum_limb_choices(setup, event.voice);
    for (const std::uint8_t limb : choices.view()) {
      VL_TRY(count_drum_work(setup, work));
      LimbCandidate candidate{duty, index, limb};
      stroke.claims.push_back(VL_TRY(stroke_claims(setup, song, tempo_ceiling, event, candidate)));
      stroke.candidates.push_back(candidate);
    }
    strokes.push_back(std::move(stroke));
  }
  if (strokes.size() > kMaxDrumKitEvents)
    return base::unexpected(DrumKitError{DrumKitError::TooManyEvents{}});

  const std::size_t n = strokes.size();
  ImplicationGraph graph(2 * n);

  for (std::size_t k = 0; k < n; ++k) {
    VL_TRY(count_drum_work(setup, work));
    const Literal first = static_cast<Literal>(2 * k);
    switch (strokes[k].candidates.size()) {
      case 0:
        return base::unexpected(DrumKitError{DrumKitError::NoWitness{required[k]}});
      case 1:
        // The missing second choice must never be taken.
        VL_TRY(graph.add(setup, work, negate(first), first));
        break;
      case 2:
        break;
      default:
        return base::unexpected(
            DrumKitError::invalid_setup("required 2SAT solver needs at most two limb choices"));
    }
  }

  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t other = 0; other < k; ++other) {
      for (std::size_t a = 0; a < strokes[other].claims.size(); ++a) {
        for (std::size_t b = 0; b < strokes[k].claims.size(); ++b) {
          const bool compatible = VL_TRY(claims_compatible(
              setup, song, tempo_ceiling, strokes[other].claims[a], strokes[k].claims[b], work));
          if (compatible) continue;
          const Literal la = static_cast<Literal>(2 * other + a);
          const Literal lb = static_cast<Literal>(2 * k + b);
          // A clash means "not both", which takes two implications. If stroke 0's first choice
          // (literal 0) clashes with stroke 1's second (literal 3), the edges are 0 to 2 and 3 to
          // 1.
          VL_TRY(graph.add(setup, work, la, negate(lb)));
          VL_TRY(graph.add(setup, work, lb, negate(la)));
          graph.conflict_edges += 2;
        }
      }
    }
  }

  const std::vector<std::uint16_t> component =
      VL_TRY(strongly_connected_components(setup, graph, work));
  for (std::size_t k = 0; k < n; ++k) {
    // A stroke whose two literals share a component would need both and neither, so no assignment
    // exists. Three snare hits on one tick end here, as two hands can't cover them; two hits pass
    // and get one hand each.
    if (component[2 * k] != component[2 * k + 1]) continue;
    if (graph.conflict_edges == 0) {
      base::panic(
          "internal error: entered unreachable code: a graph with only domain units is "
          "satisfiable");
    }
    return base::unexpected(DrumKitError{DrumKitError::NoWitness{required[k]}});
  }

  // Setting a literal and following its implications without a clash keeps a
  // satisfiable formula satisfiable, so each stroke keeps its first choice
  // whenever some complete choice still has it.
  std::vector<Value> value(2 * n, Value::Unset);
  std::vector<Literal> trail;
  std::vector<Literal> stack;
  std::vector<LimbCandidate> chosen;
  chosen.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    bool assigned = false;
    for (std::size_t choice = 0; choice < strokes[k].candidates.size() && !assigned; ++choice) {
      const Literal literal = static_cast<Literal>(2 * k + choice);
      trail.clear();
      stack.clear();
      bool clash = false;
      // Setting a literal also rules out its negation. One that is already true needs no further
      // work, and one already false means the current attempt has failed.
      auto set_true = [&](Literal x) {
        if (value[x] == Value::True) return;
        if (value[x] == Value::False) {
          clash = true;
          return;
        }
        value[x] = Value::True;
        value[negate(x)] = Value::False;
        trail.push_back(x);
        stack.push_back(x);
      };
      set_true(literal);
      while (!clash && !stack.empty()) {
        const Literal x = stack.back();
        stack.pop_back();
        VL_TRY(count_drum_work(setup, work));
        for (const Literal y : graph.forward[x]) {
          VL_TRY(count_drum_work(setup, work));
          set_true(y);
          if (clash) break;
        }
      }
      if (clash) {
        // Undoes just what this attempt set. Values fixed for earlier strokes aren't on the trail
        // and stay as they are.
        for (const Literal x : trail) value[x] = value[negate(x)] = Value::Unset;
        continue;
      }
      assigned = true;
    }
    if (!assigned) return base::unexpected(DrumKitError{DrumKitError::NoWitness{required[k]}});
    // Reads the stored value, as an earlier stroke's implications may have decided this one
    // already. A stroke with a single candidate can't arrive here with choice 1, since its own
    // attempt covers only literal 2k.
    const std::size_t choice = value[2 * k] == Value::True ? 0 : 1;
    chosen.push_back(strokes[k].candidates[choice]);
  }
  return chosen;
}

}  // namespace velloran::arranger
