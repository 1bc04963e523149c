// The packed register solver against the list form it replaces on the
// repair path: on random graphs, and on one solver solving one graph again
// and again with a few domains changed (as the repair calls of one
// evaluation do), both must give the same result, the same domains and
// the same revision count, budget exhaustion included.

#include "arranger-core/accompaniment/section_arrangement/register_graph.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::arranger {
namespace {

struct Outcome {
  std::optional<bool> solved;  // none: the revision error
  std::vector<RegisterDomain> domains;
  std::uint64_t revisions = 0;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.solved ? (*o.solved ? "solved" : "no assignment") : "budget exhausted") << " after "
      << o.revisions << " revisions, domains";
  for (const auto& domain : o.domains) {
    *os << " [";
    for (const auto v : domain) *os << v << " ";
    *os << "]";
  }
}

const GenerationError kRevisionError = GenerationError::options(
    "source-canonical register graph exceeded 65536 edge revisions; no playability witness was "
    "committed");

Outcome outcome_of(const base::Result<bool, GenerationError>& result,
                   std::vector<RegisterDomain> domains, std::uint64_t revisions) {
  Outcome o{.solved = std::nullopt, .domains = std::move(domains), .revisions = revisions};
  if (result) {
    o.solved = *result;
  } else {
    EXPECT_EQ(result.error(), kRevisionError);
  }
  return o;
}

struct Problem {
  std::vector<RegisterDomain> domains;
  std::vector<RegisterEdge> edges;
  RegisterOrder order;
  std::uint64_t budget = kRegisterRevisionBudget;
};

Outcome solve_as_lists(const Problem& p) {
  std::vector<RegisterDomain> domains = p.domains;
  std::uint64_t revisions = 0;
  const auto result = solve_register_lists(
      domains, p.edges, register_adjacency(domains.size(), p.edges), p.order, p.budget, revisions);
  return outcome_of(result, std::move(domains), revisions);
}

// Revisions the packed solves of a test counted without taking them.
std::uint64_t replayed = 0;

void add_domains(RegisterSolver& solver, const Problem& p) {
  solver.clear_domains();
  for (const auto& domain : p.domains) {
    if (!solver.add_domain(domain)) ADD_FAILURE() << "domain not packable";
  }
}

// Solves the domains the solver holds; `p` gives the order and budget.
Outcome solve_held(RegisterSolver& solver, const Problem& p) {
  const auto result = solver.solve(p.order, p.budget);
  replayed += solver.replayed_revisions();
  std::vector<RegisterDomain> domains;
  for (std::size_t c = 0; c < p.domains.size(); ++c) domains.push_back(solver.domain(c));
  return outcome_of(result, std::move(domains), solver.revisions());
}

Outcome solve_packed(RegisterSolver& solver, const Problem& p) {
  add_domains(solver, p);
  return solve_held(solver, p);
}

struct Shape {
  const char* name;
  std::size_t components;  // at most
  std::size_t edges;       // at most
  std::vector<std::int16_t> values;  // drawn from, distinct per domain
  std::vector<std::pair<std::int16_t, std::int16_t>> ranges;
  std::uint64_t budget;  // at most; 0: the full budget
  // Consistent enough from the start that solving again replays.
  bool replays = false;
  int written_spread = 18;  // written intervals within +-this
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

const std::vector<std::pair<std::int16_t, std::int16_t>> kBassRanges = {
    {-7, 7}, {-12, 12}, {-2, 2}, {12, 12}, {-12, -12}, {0, 0}, {5, 5}};

// Bass domains mostly hold every shift that keeps the notes in range; the
// replaying shapes draw those most of the time.
RegisterDomain random_domain(std::mt19937& random, const Shape& shape) {
  const std::vector<std::int16_t>& pool = shape.values;
  RegisterDomain domain;
  const bool whole = shape.replays && random() % 4 != 0;
  for (const auto v : pool) {
    if (whole || random() % 3 == 0) domain.push_back(v);
  }
  if (domain.empty() && random() % 8 != 0) domain.push_back(pool[random() % pool.size()]);
  std::shuffle(domain.begin(), domain.end(), random);
  return domain;
}

Problem random_problem(std::mt19937& random, const Shape& shape) {
  Problem p;
  const std::size_t count = 1 + random() % shape.components;
  for (std::size_t c = 0; c < count; ++c) p.domains.push_back(random_domain(random, shape));
  const std::size_t edge_count = random() % (shape.edges + 1);
  for (std::size_t e = 0; e < edge_count; ++e) {
    const auto [lo, hi] = shape.ranges[random() % shape.ranges.size()];
    // Mostly neighbours, as consecutive notes are, sometimes far apart or
    // the component itself.
    const std::size_t first = random() % count;
    const std::size_t second = random() % 4 == 0 ? random() % count : (first + 1) % count;
    const int spread = shape.written_spread;
    p.edges.push_back({first, second,
                       static_cast<std::int16_t>(static_cast<int>(random() % (2 * spread + 1)) -
                                                 spread),
                       lo, hi});
  }
  for (std::size_t c = 0; c < count; ++c) p.order.push_back({random() % 3, c});
  std::ranges::sort(p.order);
  p.budget = shape.budget == 0 ? kRegisterRevisionBudget : random() % (shape.budget + 1);
  return p;
}

class PackedRegisterSolver : public ::testing::TestWithParam<Shape> {};

const Shape kShapes[] = {
    {"OctaveShifts", 6, 10, {-24, -12, 0, 12, 24}, kBassRanges, 0},
    {"OctaveShiftsTightBudget", 6, 10, {-24, -12, 0, 12, 24}, kBassRanges, 40},
    {"EveryShiftOfTheBassRange", 8, 14, {-13, -12, -11, -7, -2, 0, 1, 2, 5, 7, 12, 14}, kBassRanges,
     0},
    {"SpreadOverSixtyThree", 5, 8, {-40, -31, -1, 0, 9, 23}, {{-70, 70}, {-64, 64}, {-3, 40}, {63, 63}},
     60},
    {"EmptyAndReversedRanges", 5, 8, {-12, 0, 12}, {{3, -3}, {0, 0}, {-12, 12}}, 0},
    // Mostly consistent from the start, as the bass lines are: a change
    // narrows a few neighbours and leaves the rest to be replayed.
    {"WideChain", 12, 20, {-12, 0, 12}, {{-24, 24}, {-30, 30}, {-12, 12}, {12, 12}}, 0,
     true},
    {"WideChainTightBudget", 12, 20, {-12, 0, 12}, {{-24, 24}, {-30, 30}, {-12, 12}}, 60,
     true},
    // Octave shifts a step apart: a trial of +-12 narrows its neighbours, one
    // of 0 leaves them as they are.
    {"OctaveSteps", 14, 18, {-12, 0, 12}, {{-12, 12}, {-14, 14}}, 0, true, 2},
    {"OctaveStepsTightBudget", 14, 18, {-12, 0, 12}, {{-12, 12}, {-14, 14}}, 50, true, 2},
    // A long line of small steps and octaves, as a bass line is: most trials
    // keep their neighbours, some narrow a stretch of them.
    {"LongLine", 48, 60, {-12, 0, 12}, {{-7, 7}, {-12, 12}, {12, 12}, {-2, 2}}, 0, true, 7},
    {"LongLineTightBudget", 48, 60, {-12, 0, 12}, {{-7, 7}, {-12, 12}, {-2, 2}}, 120, true, 7},
};

// Every outcome must be seen across the rounds, or the comparison is weak.
struct Seen {
  int solved = 0;
  int unsolved = 0;
  int exhausted = 0;
  int with_trials = 0;
  void count(const Outcome& o, const Problem& p) {
    if (!o.solved) ++exhausted;
    else if (*o.solved) ++solved;
    else ++unsolved;
    if (o.revisions > p.edges.size()) ++with_trials;
  }
};

TEST_P(PackedRegisterSolver, MatchesTheListsOnRandomGraphs) {
  const Shape& shape = GetParam();
  std::mt19937 random(11);
  Seen seen;
  for (int round = 0; round < 400; ++round) {
    const Problem p = random_problem(random, shape);
    RegisterSolver solver;
    solver.prepare(p.edges, register_adjacency(p.domains.size(), p.edges));
    const Outcome expected = solve_as_lists(p);
    ASSERT_EQ(solve_packed(solver, p), expected) << "round " << round;
    seen.count(expected, p);
  }
  EXPECT_GT(seen.solved, 0);
  EXPECT_GT(seen.unsolved, 0);
  EXPECT_GT(seen.with_trials, 0);
  if (shape.budget != 0) {
    EXPECT_GT(seen.exhausted, 0);
  }
}

// One solver, one graph, domains changed a few at a time between solves.
TEST_P(PackedRegisterSolver, MatchesTheListsWhenSolvedAgainWithChangedDomains) {
  const Shape& shape = GetParam();
  std::mt19937 random(23);
  Seen seen;
  replayed = 0;
  for (int graph = 0; graph < 60; ++graph) {
    Problem p = random_problem(random, shape);
    RegisterSolver solver;
    solver.prepare(p.edges, register_adjacency(p.domains.size(), p.edges));
    for (int change = 0; change < 12; ++change) {
      SCOPED_TRACE(testing::Message() << "graph " << graph << " change " << change);
      const Outcome expected = solve_as_lists(p);
      ASSERT_EQ(solve_packed(solver, p), expected);
      seen.count(expected, p);
      // A forced value, a redrawn domain, a value beyond the pool (a domain
      // the recorded solve never held), or none at all.
      const std::size_t c = random() % p.domains.size();
      switch (random() % 5) {
        case 0: p.domains[c] = {shape.values[random() % shape.values.size()]}; break;
        case 1: p.domains[c] = random_domain(random, shape); break;
        case 2:
          p.domains[(c + 1) % p.domains.size()] = random_domain(random, shape);
          p.domains[c] = random_domain(random, shape);
          break;
        case 3: {
          const auto beyond = static_cast<std::int16_t>(
              random() % 2 == 0 ? shape.values.front() - 12 : shape.values.back() + 12);
          if (std::ranges::find(p.domains[c], beyond) == p.domains[c].end() &&
              std::ranges::max(shape.values) - std::ranges::min(shape.values) + 24 < 64) {
            p.domains[c].insert(p.domains[c].begin() + random() % (p.domains[c].size() + 1),
                                beyond);
          }
          break;
        }
        default: break;
      }
      if (shape.budget != 0) p.budget = random() % (shape.budget + 1);
    }
  }
  EXPECT_GT(seen.solved, 0);
  EXPECT_GT(seen.unsolved, 0);
  if (shape.budget != 0) {
    EXPECT_GT(seen.exhausted, 0);
  }
  if (shape.replays) {
    EXPECT_GT(replayed, 0u) << "only full runs were compared";
  }
}

// As the repair calls of one evaluation: the domains are added once, each
// call restores them, leaves one value to at most one component and solves
// with the full budget, exactly the revisions the call needs, one fewer or
// fewer still; now and then the domains are added again with a few of them
// changed.
TEST_P(PackedRegisterSolver, MatchesTheListsWhenNarrowedAndRestored) {
  const Shape& shape = GetParam();
  std::mt19937 random(37);
  Seen seen;
  int exhausted_replaying = 0;
  int solved_at_the_exact_budget = 0;
  replayed = 0;
  for (int graph = 0; graph < 40; ++graph) {
    Problem p = random_problem(random, shape);
    RegisterSolver solver;
    solver.prepare(p.edges, p.domains.size());
    add_domains(solver, p);
    for (int call = 0; call < 16; ++call) {
      SCOPED_TRACE(testing::Message() << "graph " << graph << " call " << call);
      if (call % 6 == 5) {
        for (int k = 0; k < 2; ++k) {
          p.domains[random() % p.domains.size()] = random_domain(random, shape);
        }
        add_domains(solver, p);
      }
      Problem q = p;
      solver.restore_domains();
      const std::size_t c = random() % p.domains.size();
      if (random() % 4 != 0 && !p.domains[c].empty()) {
        const std::int16_t v = p.domains[c][random() % p.domains[c].size()];
        ASSERT_TRUE(solver.narrow_domain(c, v));
        q.domains[c] = {v};
      } else {
        const auto absent = static_cast<std::int16_t>(shape.values.back() + 1);
        ASSERT_FALSE(solver.narrow_domain(c, absent));  // changes nothing
      }
      q.budget = kRegisterRevisionBudget;
      const std::uint64_t needed = solve_as_lists(q).revisions;
      switch (random() % 4) {
        case 0: break;
        case 1: q.budget = needed; break;
        case 2: q.budget = needed == 0 ? 0 : needed - 1; break;
        default: q.budget = needed == 0 ? 0 : random() % needed; break;
      }
      const Outcome expected = solve_as_lists(q);
      const std::uint64_t before = replayed;
      ASSERT_EQ(solve_held(solver, q), expected);
      seen.count(expected, q);
      if (!expected.solved && replayed > before) ++exhausted_replaying;
      if (expected.solved && q.budget == needed && replayed > before) ++solved_at_the_exact_budget;
    }
  }
  EXPECT_GT(seen.solved, 0);
  EXPECT_GT(seen.exhausted, 0);
  if (shape.replays) {
    EXPECT_GT(replayed, 0u) << "only full runs were compared";
    EXPECT_GT(exhausted_replaying, 0) << "no budget ran out in a replay";
    EXPECT_GT(solved_at_the_exact_budget, 0) << "no replay used its budget to the last revision";
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, PackedRegisterSolver, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// A solve recorded on one set of domains, then solved again with another.
struct SolvedAgain {
  const char* name;
  std::vector<RegisterEdge> edges;
  std::vector<RegisterDomain> recorded;
  std::vector<RegisterDomain> changed;
  bool all_replayed;  // nothing the recorded solve read has changed
};

void PrintTo(const SolvedAgain& c, std::ostream* os) { *os << c.name; }

class PackedRegisterSolverAgain : public ::testing::TestWithParam<SolvedAgain> {};

TEST_P(PackedRegisterSolverAgain, MatchesTheLists) {
  const SolvedAgain& c = GetParam();
  RegisterOrder order;
  for (std::size_t i = 0; i < c.recorded.size(); ++i) order.push_back({0, i});
  RegisterSolver solver;
  solver.prepare(c.edges, register_adjacency(c.recorded.size(), c.edges));
  const Problem recorded{c.recorded, c.edges, order};
  ASSERT_EQ(solve_packed(solver, recorded), solve_as_lists(recorded));
  EXPECT_EQ(solver.replayed_revisions(), 0u);

  const Problem changed{c.changed, c.edges, order};
  const Outcome expected = solve_as_lists(changed);
  EXPECT_EQ(solve_packed(solver, changed), expected);
  EXPECT_GT(solver.replayed_revisions(), 0u);
  EXPECT_EQ(solver.replayed_revisions() == expected.revisions, c.all_replayed);
}

// Six notes a step apart, each free to move by an octave.
const std::vector<RegisterEdge> kSteps = {
    {0, 1, 0, -12, 12}, {1, 2, 0, -12, 12}, {2, 3, 0, -12, 12}, {3, 4, 0, -12, 12}, {4, 5, 0, -12, 12}};
const std::vector<RegisterDomain> kOctaves(6, RegisterDomain{0, 12});

std::vector<RegisterDomain> octaves_with(std::size_t component, RegisterDomain domain) {
  std::vector<RegisterDomain> domains = kOctaves;
  domains[component] = std::move(domain);
  return domains;
}

const SolvedAgain kSolvedAgain[] = {
    {"SameDomainsReplayEveryRevision", kSteps, kOctaves, kOctaves, true},
    // The trial of 0 keeps its neighbour's 0 and 12 but not the new 24: the
    // neighbour narrows and its edges are taken again.
    {"WiderNeighbourIsNarrowedByTheTrial", kSteps, kOctaves, octaves_with(1, {0, 12, 24}), false},
    // The first pass narrows both neighbours of the forced 24; the line
    // beyond them is replayed.
    {"ForcedValueNarrowsTheFirstPass", kSteps, kOctaves, octaves_with(1, {24}), false},
    // A change at the end of the line leaves the trials before it alone.
    {"ChangeAtTheEndOfTheLine", kSteps, octaves_with(0, {12, 0}), octaves_with(5, {-12}), false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PackedRegisterSolverAgain, ::testing::ValuesIn(kSolvedAgain),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackedRegisterSolver, RefusesDomainsItCannotPack) {
  RegisterSolver solver;
  solver.clear_domains();
  EXPECT_TRUE(solver.add_domain(RegisterDomain{-31, 32}));
  EXPECT_FALSE(solver.add_domain(RegisterDomain{-32, 32}));  // 64 apart
  EXPECT_FALSE(solver.add_domain(RegisterDomain{0, 12, 0}));  // repeated
  EXPECT_TRUE(solver.add_domain(RegisterDomain{}));
  EXPECT_EQ(solver.domain_count(), 2u);
}

// Domains the packed form refuses go to the lists, with the same result.
TEST(SolveRegisterGraph, SolvesUnpackableDomainsAsLists) {
  const std::vector<RegisterEdge> edges = {{0, 1, 0, -12, 12}, {1, 2, 0, -12, 12}};
  const RegisterOrder order = {{0, 0}, {0, 1}, {0, 2}};
  for (const auto& first : {RegisterDomain{-40, 0, 40}, RegisterDomain{12, 12, 0}}) {
    std::vector<RegisterDomain> domains = {first, {0, 12}, {-12, 0}};
    std::vector<RegisterDomain> expected = domains;
    std::uint64_t revisions = 0;
    const auto lists = solve_register_lists(expected, edges, register_adjacency(3, edges), order,
                                            kRegisterRevisionBudget, revisions);
    EXPECT_EQ(solve_register_graph(domains, edges, order).value(), lists.value());
    EXPECT_EQ(domains, expected);
    EXPECT_EQ(domains[0], (RegisterDomain{first[1] == 0 ? std::int16_t{0} : std::int16_t{12}}));
  }
}

}  // namespace
}  // namespace velloran::arranger
