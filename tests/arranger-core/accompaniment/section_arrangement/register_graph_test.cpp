/*
 * Checks the graph that decides how far groups of bass notes may shift in pitch.
 * register_components merges nodes that must move together, register_edges turns neighbouring
 * nodes of a segment into interval bounds between those components, and solve_register_graph
 * narrows each component's list of shifts to a single value. The calls follow that order because
 * edges name components by the indices the first step assigns. The solver edits the domains in
 * place and separates an unsolvable graph, value false, from a spent budget, which is an error.
 */
#include "arranger-core/accompaniment/section_arrangement/register_graph.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/section_arrangement/section_bass_fixtures.hpp"

namespace velloran::arranger {
namespace {

using testing::bass_note;
using testing::mapped;
using testing::source_bass;

// One source "s" whose written notes are performed once each, in order, all
// of them nodes.
struct Graph {
  SourceBassMap sources;
  std::vector<MappedNote> notes;
  std::vector<std::optional<std::size_t>> node_of_note;
  std::vector<TechniqueSegment> segments;
};

Graph graph_of(const std::vector<std::pair<std::uint8_t, BassRole>>& written) {
  Graph g;
  std::vector<BassEvent> notes;
  for (std::size_t i = 0; i < written.size(); ++i) {
    notes.push_back(bass_note(i * 100, 100, written[i].first, written[i].second));
  }
  g.sources["s"] = source_bass(notes);
  TechniqueSegment segment;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    g.notes.push_back(mapped("s", i, notes[i]));
    g.node_of_note.push_back(i);
    segment.notes.push_back(i);
  }
  g.segments.push_back(segment);
  return g;
}

// The chain is 4, 3, 2, 1, 0. Entry 4 is pointed at 2 and the walk continues from there; entry 2
// is pointed at 0, which is the root. Entries 1 and 3 are stepped over and keep their parents.
TEST(UnionFindRoot, HalvesThePath) {
  std::vector<std::size_t> parent = {0, 0, 1, 2, 3};
  EXPECT_EQ(union_find_root(parent, 4), 0u);
  // 4 -> 2 and 2 -> 0 were re-pointed to their grandparents.
  EXPECT_EQ(parent, (std::vector<std::size_t>{0, 0, 0, 2, 2}));
}

// Two neighbours merge when written 12 apart with an Octave role on either side, or when a leading
// approach is within 2 semitones of its target. In the five-note case only 40 to 52 and 53 to 54
// qualify, which leaves 54 alone between them.
TEST(RegisterComponents, MergesOctavesAndResolvingApproaches) {
  using R = BassRole;
  struct Case {
    std::vector<std::pair<std::uint8_t, BassRole>> written;
    std::vector<std::size_t> component_of_node;
  };
  const std::vector<Case> cases = {
      {{{40, R::Octave}, {52, R::Root}}, {0, 0}},
      {{{52, R::Octave}, {40, R::Root}}, {0, 0}},
      {{{40, R::Root}, {52, R::Octave}}, {0, 0}},
      {{{40, R::Octave}, {47, R::Octave}}, {0, 1}},
      {{{40, R::Octave}, {41, R::Root}}, {0, 1}},  // a leading octave never merges a step
      {{{41, R::Approach}, {43, R::Root}}, {0, 0}},
      {{{41, R::Approach}, {40, R::Root}}, {0, 0}},
      {{{41, R::Approach}, {44, R::Root}}, {0, 1}},
      {{{40, R::Root}, {41, R::Approach}}, {0, 1}},
      {{{40, R::PassingTone}, {52, R::Root}}, {0, 1}},
      {{{40, R::Root}, {52, R::Octave}, {54, R::Root}, {53, R::Approach}, {54, R::Root}},
       {0, 0, 1, 2, 2}},
  };
  for (const auto& c : cases) {
    const Graph g = graph_of(c.written);
    const auto result = register_components(c.written.size(), g.segments, g.notes,
                                            g.node_of_note, g.sources, {});
    EXPECT_EQ(result.component_of_node, c.component_of_node) << c.written.size();
  }
}

TEST(RegisterComponents, SkipsOmittedAndNonNodeNotesAndOrdersByRoot) {
  Graph g = graph_of({{40, BassRole::Root}, {52, BassRole::Octave}, {64, BassRole::Octave}});
  // Performed order plays node 2 before node 0: node 2 becomes the root.
  g.node_of_note = {2, 0, 1};
  // The mapped notes still carry 40, 52 and 64, which would all merge; the expected split shows
  // that pitches and roles come from the source's written entries. Components are sorted by root,
  // so {1} with root 1 precedes {0, 2} with root 2.
  g.sources["s"].written[0].role = BassRole::Octave;
  g.sources["s"].written[0].pitch = 40;
  g.sources["s"].written[1].pitch = 28;
  g.sources["s"].written[2].pitch = 50;  // 40 -> 28 merges; 28 -> 50 does not
  auto result = register_components(3, g.segments, g.notes, g.node_of_note, g.sources, {});
  EXPECT_EQ(result.components,
            (std::vector<RegisterComponent>{{{1}}, {{0, 2}}}));
  EXPECT_EQ(result.component_of_node, (std::vector<std::size_t>{1, 0, 1}));

  // Listing note 1 as omitted makes 40 and 50 neighbours. They are 10 semitones apart, so nothing
  // merges and each node stands alone.
  result = register_components(3, g.segments, g.notes, g.node_of_note, g.sources,
                               {CanonicalNote{"s", 1}});
  EXPECT_EQ(result.components.size(), 3u);

  g.node_of_note = {0, std::nullopt, 1};
  result = register_components(2, g.segments, g.notes, g.node_of_note, g.sources, {});
  EXPECT_EQ(result.components.size(), 2u);
}

// The rules have a precedence. An octave pair written 12 apart is exact even after an approach;
// next, a leading approach gets -2 to 2 even if written 12 apart; then a passing tone written
// within 7 gets -7 to 7. The remaining pairs get -12 to 12.
TEST(RegisterEdges, BoundsTheRealizedIntervalByRoles) {
  using R = BassRole;
  struct Case {
    BassRole prev;
    BassRole cur;
    std::uint8_t from;
    std::uint8_t to;
    std::int16_t lowest;
    std::int16_t highest;
  };
  const std::vector<Case> cases = {
      {R::Octave, R::Root, 40, 52, 12, 12},
      {R::Octave, R::PassingTone, 40, 52, 12, 12},
      {R::Octave, R::PassingTone, 40, 45, -7, 7},
      {R::Octave, R::PassingTone, 40, 49, -12, 12},
      {R::Octave, R::Root, 40, 45, -12, 12},
      {R::PassingTone, R::Octave, 52, 40, -12, -12},
      {R::PassingTone, R::Octave, 40, 47, -7, 7},
      {R::PassingTone, R::Root, 40, 48, -12, 12},
      {R::Approach, R::Octave, 40, 52, 12, 12},
      {R::Approach, R::Root, 40, 52, -2, 2},
      {R::Approach, R::Root, 41, 40, -2, 2},
      {R::Root, R::Octave, 40, 52, 12, 12},
      {R::Root, R::Octave, 40, 45, -12, 12},
      {R::Fifth, R::PassingTone, 40, 43, -7, 7},
      {R::Fifth, R::PassingTone, 40, 50, -12, 12},
      {R::Root, R::Fifth, 40, 47, -12, 12},
      {R::Sustain, R::Approach, 40, 41, -12, 12},
  };
  for (const auto& c : cases) {
    const Graph g = graph_of({{c.from, c.prev}, {c.to, c.cur}});
    // The components are set by hand so that pairs register_components would merge, such as
    // octaves, still give an edge from 0 to 1 instead of a self edge.
    const std::vector<std::size_t> components = {0, 1};
    const auto edges =
        register_edges(g.segments, g.notes, g.node_of_note, components, g.sources);
    ASSERT_EQ(edges.size(), 1u);
    const RegisterEdge expected{0, 1, static_cast<std::int16_t>(c.to - c.from), c.lowest,
                                c.highest};
    EXPECT_EQ(edges[0], expected) << bass_role_name(c.prev) << " " << bass_role_name(c.cur)
                                  << " " << int(c.from) << "->" << int(c.to);
  }
}

// Note 1 is no node, so the edge runs from 40 to 45 with a written interval of 5. Note 3 has its
// own segment and gets no edge.
TEST(RegisterEdges, JoinNodesAcrossNonNodesWithinSegmentsOnly) {
  Graph g = graph_of({{40, BassRole::Root}, {43, BassRole::Root}, {45, BassRole::Root},
                      {47, BassRole::Root}});
  g.node_of_note = {0, std::nullopt, 1, 2};
  g.segments = {{{0, 1, 2}, BassTimbreKind::Finger}, {{3}, BassTimbreKind::Finger}};
  const std::vector<std::size_t> components = {0, 1, 2};
  const auto edges = register_edges(g.segments, g.notes, g.node_of_note, components, g.sources);
  EXPECT_EQ(edges, (std::vector<RegisterEdge>{{0, 1, 5, -12, 12}}));
}

// Both ends of a self edge shift by the same amount, which cancels out: 12 + t - t is 12 for every
// t. The edge therefore rules out no shift, and the first value in the domain is taken.
TEST(SolveRegisterGraph, SelfEdgeOfAnOctaveHoldsItsExactRange) {
  const Graph g = graph_of({{40, BassRole::Octave}, {52, BassRole::Root}});
  const auto parts = register_components(2, g.segments, g.notes, g.node_of_note, g.sources, {});
  ASSERT_EQ(parts.components.size(), 1u);
  const auto edges =
      register_edges(g.segments, g.notes, g.node_of_note, parts.component_of_node, g.sources);
  ASSERT_EQ(edges, (std::vector<RegisterEdge>{{0, 0, 12, 12, 12}}));
  std::vector<RegisterDomain> domains = {{0, -12, 12}};
  EXPECT_EQ(solve_register_graph(domains, edges, {{0, 0}}).value(), true);
  EXPECT_EQ(domains, (std::vector<RegisterDomain>{{0}}));

  // Here the same constant 12 lies outside -7 to 7, so no shift can help and the solver has to
  // report false even for a single-value domain.
  const std::vector<RegisterEdge> broken = {{0, 0, 12, -7, 7}};
  domains = {{0}};
  EXPECT_EQ(solve_register_graph(domains, broken, {{0, 0}}).value(), false);
}

TEST(SolveRegisterGraph, TrialOfTheFirstValueReducesTheNeighbour) {
  // A passing tone followed 3 semitones higher: pairs (0, 12) and (12, 0)
  // realize 15 and -9, but every value keeps a support.
  const std::vector<RegisterEdge> edges = {{0, 1, 3, -7, 7}};
  std::vector<RegisterDomain> domains = {{0, 12}, {0, 12}};
  std::deque<std::size_t> queue = {0};
  RegisterTrail trail;
  std::uint64_t budget = 10;
  // The adjacency is indexed by component and lists the edges touching it, so a reduced domain can
  // requeue just those edges.
  const std::vector<std::vector<std::size_t>> adjacency = {{0}, {0}};
  EXPECT_TRUE(propagate_register_domains(domains, edges, adjacency, queue, trail, budget));
  EXPECT_EQ(domains, (std::vector<RegisterDomain>{{0, 12}, {0, 12}}));
  EXPECT_TRUE(trail.empty());
  EXPECT_EQ(budget, 9u);

  // Fixing the first component to 0 leaves only 0 for the second, since 3 + 12 = 15 breaks the
  // bound. Propagation alone could not choose, because (0, 0) and (12, 12) both realize 3.
  EXPECT_EQ(solve_register_graph(domains, edges, {{0, 0}, {0, 1}}).value(), true);
  EXPECT_EQ(domains, (std::vector<RegisterDomain>{{0}, {0}}));

  // Assigned in the other order, the second component's first value leads.
  domains = {{12, 0}, {12, 0}};
  EXPECT_EQ(solve_register_graph(domains, edges, {{0, 1}, {0, 0}}).value(), true);
  EXPECT_EQ(domains, (std::vector<RegisterDomain>{{12}, {12}}));
}

TEST(SolveRegisterGraph, FailedTrialIsUndoneBeforeTheNextValue) {
  // Each edge alone supports 0 for the first component, together they do
  // not: the trial of 0 empties the second domain and must be undone.
  const std::vector<RegisterEdge> edges = {{0, 1, 10, -12, 12}, {0, 1, -6, -12, 12}};
  // With 0 first, the edge of 10 admits only -12 for the second component and the edge of -6 only
  // 12. With -12 first, the intervals become 22 + t and 6 + t, and t = -12 gives 10 and -6.
  // Without the undo that value would already be gone.
  std::vector<RegisterDomain> domains = {{0, -12, 12, -24, 24}, {-12, 12, -24, 24}};
  EXPECT_EQ(solve_register_graph(domains, edges, {{0, 0}, {0, 1}}).value(), true);
  EXPECT_EQ(domains, (std::vector<RegisterDomain>{{-12}, {-12}}));
}

// All edges hold at shift 0, so the false result comes from the budget: the first revision spends
// it and the second edge is still queued.
TEST(PropagateRegisterDomains, StopsWhenTheBudgetRunsOut) {
  const std::vector<RegisterEdge> edges = {{0, 1, 0, -12, 12}, {1, 2, 0, -12, 12}};
  const std::vector<std::vector<std::size_t>> adjacency = {{0}, {0, 1}, {1}};
  std::vector<RegisterDomain> domains = {{0}, {0}, {0}};
  std::deque<std::size_t> queue = {0, 1};
  RegisterTrail trail;
  std::uint64_t budget = 1;
  EXPECT_FALSE(propagate_register_domains(domains, edges, adjacency, queue, trail, budget));
  EXPECT_EQ(budget, 0u);
}

TEST(SolveRegisterGraph, SpendsOneRevisionPerQueuedEdgeAndReportsTheBudget) {
  // Singleton domains: no trial, every edge taken once.
  std::vector<RegisterEdge> edges(kRegisterRevisionBudget, RegisterEdge{0, 1, 0, -12, 12});
  std::vector<RegisterDomain> domains = {{0}, {0}};
  EXPECT_EQ(solve_register_graph(domains, edges, {{0, 0}, {0, 1}}).value(), true);

  // One edge past the budget turns success into an error, even though the graph itself remains
  // solvable.
  edges.push_back(edges.back());
  const auto result = solve_register_graph(domains, edges, {{0, 0}, {0, 1}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            GenerationError::options("source-canonical register graph exceeded 65536 edge "
                                     "revisions; no playability witness was committed"));
}

// Every assignment the solver returns satisfies every edge, and whenever it
// reports none an exhaustive search finds none either or the trial order
// committed a value that cannot be extended.
TEST(SolveRegisterGraph, AgreesWithExhaustiveSearchOnSmallGraphs) {
  // A fixed seed with std::mt19937 and plain modulo gives the same graphs on every platform; the
  // standard distributions do not promise that.
  std::mt19937 random(7);
  const std::vector<std::int16_t> shifts = {0, -12, 12, -24, 24};
  const std::vector<std::pair<std::int16_t, std::int16_t>> ranges = {
      {-7, 7}, {-12, 12}, {-2, 2}, {12, 12}, {-12, -12}, {0, 0}};
  int solved = 0;
  int unsolvable = 0;
  for (int round = 0; round < 600; ++round) {
    const std::size_t count = 1 + random() % 4;
    std::vector<RegisterDomain> domains(count);
    for (auto& domain : domains) {
      for (const auto s : shifts) {
        if (random() % 2 == 0) domain.push_back(s);
      }
      if (domain.empty()) domain.push_back(shifts[random() % shifts.size()]);
    }
    std::vector<RegisterEdge> edges;
    const std::size_t edge_count = random() % 5;
    for (std::size_t e = 0; e < edge_count; ++e) {
      const auto [lo, hi] = ranges[random() % ranges.size()];
      // Both ends may name the same component, so self edges are covered too. The cast to int has
      // to come before the subtraction, as the generator returns an unsigned value and 3 - 12
      // would wrap.
      edges.push_back({random() % count, random() % count,
                       static_cast<std::int16_t>(static_cast<int>(random() % 25) - 12), lo,
                       hi});
    }
    const auto fits = [&](const std::vector<std::int16_t>& t) {
      for (const auto& e : edges) {
        const int r = e.written + t[e.second] - t[e.first];
        if (r < e.lowest || r > e.highest) return false;
      }
      return true;
    };
    // The reference search tries at most 5 shifts for each of 4 components, 625 assignments, and
    // stops once one fits.
    bool exists = false;
    std::vector<std::int16_t> pick(count);
    const std::function<void(std::size_t)> search = [&](std::size_t c) {
      if (exists) return;
      if (c == count) {
        exists = fits(pick);
        return;
      }
      for (const auto v : domains[c]) {
        pick[c] = v;
        search(c + 1);
      }
    };
    search(0);

    RegisterOrder order;
    for (std::size_t c = 0; c < count; ++c) order.push_back({0, c});
    // The solver overwrites the domains, so a copy is needed to check that each chosen shift was
    // on offer at the start.
    const auto initial = domains;
    const bool found = solve_register_graph(domains, edges, order).value();
    if (found) {
      ++solved;
      std::vector<std::int16_t> chosen;
      for (std::size_t c = 0; c < count; ++c) {
        ASSERT_EQ(domains[c].size(), 1u);
        ASSERT_NE(std::ranges::find(initial[c], domains[c][0]), initial[c].end());
        chosen.push_back(domains[c][0]);
      }
      EXPECT_TRUE(fits(chosen)) << "round " << round;
    } else {
      EXPECT_FALSE(exists) << "round " << round;
      ++unsolvable;
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(solved, 0);
  EXPECT_GT(unsolvable, 0);
}

}  // namespace
}  // namespace velloran::arranger
