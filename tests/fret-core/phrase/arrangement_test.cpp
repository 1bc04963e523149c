/*
 * Tests arrange_phrase, which picks one voicing per step so that the cost of holding the shapes
 * plus the cost of changing between them is lowest. The tests follow its stages: refusing bad
 * input, estimating the work against the budgets, asking the gate about changes, then choosing a
 * route and explaining it. Expected costs come from voicing_profile, transition_cost and
 * explain_transition, so a change in those moves the expectations here too. The last large test
 * compares the search with a walk over each possible assignment on seeded random phrases.
 */
#include "fret-core/phrase/arrangement.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace velloran::fret {
namespace {

// MIDI numbers of the open strings from E2 up to E4. Shapes below list their strings in this same
// order, lowest first.
constexpr OpenPitches kGuitar = {40, 45, 50, 55, 59, 64};
// One-letter names let a shape read like a chord diagram.
constexpr StringState M = StringState::muted();
constexpr StringState O = StringState::open();
constexpr StringState F(std::uint8_t fret) { return StringState::fretted(fret); }

// Takes the built voicing without checking for failure, so pass states that are known to build.
PhysicalVoicing shape(const StringStates& states) {
  return build_physical_voicing(kGuitar, states).value();
}

const PhysicalVoicing kC = shape({M, F(3), F(2), O, F(1), O});
const PhysicalVoicing kAm = shape({M, O, F(2), F(2), F(1), O});
const PhysicalVoicing kG = shape({F(3), F(2), O, O, O, F(3)});
const PhysicalVoicing kFBarre = shape({F(1), F(3), F(3), F(2), F(1), F(1)});

// The first two numbers limit candidate edges and path evaluations. The eight in braces weigh the
// transition terms, and the three ones after them weigh fret span, fingers and barre in a shape's
// own cost.
ArrangementBudgets plain_budgets(bool cyclic) {
  return {2'000'000, 16'000'000, {4, 48, 2, 3, 6, 2, 2, 2}, 1, 1, 1, cyclic};
}

// The same weights with both limits at the largest accepted values: one edge more (4,194,305) or
// one path evaluation more (64,000,001) is refused in the tests below.
ArrangementBudgets catalog_budgets(bool cyclic) {
  return {4'194'304, 64'000'000, {4, 48, 2, 3, 6, 2, 2, 2}, 1, 1, 1, cyclic};
}

// Rolls 0 to 7 per string: 0 mutes it, 1 leaves it open, and 2 to 7 become frets 1 to 6. Nothing
// checks that a hand could hold the result, so unplayable shapes take part as well.
PhysicalVoicing random_voicing(std::mt19937& rng) {
  StringStates states;
  for (StringState& state : states) {
    const int roll = static_cast<int>(rng() % 8);
    state = roll == 0 ? M : roll == 1 ? O : F(static_cast<std::uint8_t>(roll - 1));
  }
  return shape(states);
}

// Draws from the caller's generator, so changing the count or the order of calls changes the
// random data that follows.
std::vector<PhysicalVoicing> random_voicings(std::mt19937& rng, std::size_t count) {
  std::vector<PhysicalVoicing> voicings;
  for (std::size_t i = 0; i < count; ++i) voicings.push_back(random_voicing(rng));
  return voicings;
}

// Wraps a callable as a TransitionGate so each test can state its rule in place. Many of the
// callables capture locals by reference, so the gate must not outlive them.
class FunctionGate final : public TransitionGate {
 public:
  using Fn =
      std::function<bool(std::size_t, std::size_t, const PhysicalVoicing&, const PhysicalVoicing&)>;
  explicit FunctionGate(Fn fn) : fn_(std::move(fn)) {}
  bool allows_change(std::size_t from_step, std::size_t to_step, const PhysicalVoicing& from,
                     const PhysicalVoicing& to) const override {
    return fn_(from_step, to_step, from, to);
  }

 private:
  Fn fn_;
};

TEST(ArrangePhrase, RefusesInvalidPhrasesWithTheirMessages) {
  PhysicalVoicing inconsistent = kC;
  // Breaks the agreement between the states and the notes of a copy, leaving the shared kC as it
  // was.
  inconsistent.notes[3].sounding = false;  // the open G string says it sounds nothing

  struct Case {
    const char* what;
    std::vector<PhraseStep> steps;
    ArrangementBudgets budgets;
    std::size_t step_limit;
    ArrangementError expected;
    const char* text;
  };
  // The rows also fix which fault is reported first. The edge budget row has a step without
  // voicings, yet the budget error wins. Indices in the errors count from 0 while the texts count
  // from 1, so LockedVoicingMissing{2, 5} reads as voicing 6 at step 3; with five voicings, 5 is
  // the first index past the end.
  const std::vector<Case> cases = {
      {"no steps",
       {},
       plain_budgets(false),
       64,
       {ArrangementError::EmptyPhrase{}},
       "Add a progression step before arranging"},
      {"65 plain steps",
       std::vector<PhraseStep>(65, PhraseStep{std::nullopt, {kC}}),
       plain_budgets(false),
       64,
       {ArrangementError::PhraseTooLong{65, 64}},
       "A phrase has 65 steps; the limit is 64"},
      {"4097 constrained steps",
       std::vector<PhraseStep>(4097, PhraseStep{std::nullopt, {kC}}),
       catalog_budgets(false),
       4096,
       {ArrangementError::ConstrainedPhraseTooLong{4097, 4096}},
       "A constrained phrase has 4097 steps; the limit is 4096"},
      {"edge budget too large",
       {{std::nullopt, {}}},
       {4'194'305, 16'000'000, {}, 0, 0, 0, false},
       64,
       {ArrangementError::BudgetsOutOfBounds{}},
       "Arrangement budgets exceed their supported bounds"},
      {"path budget too large",
       {{std::nullopt, {kC}}},
       {2'000'000, 64'000'001, {}, 0, 0, 0, false},
       64,
       {ArrangementError::BudgetsOutOfBounds{}},
       "Arrangement budgets exceed their supported bounds"},
      {"budgets at their bounds, then an empty step",
       {{std::nullopt, {kC}}, {std::nullopt, {}}},
       catalog_budgets(false),
       4096,
       {ArrangementError::StepWithoutVoicings{1}},
       "Step 2 has no eligible voicings"},
      {"257 voicings at the first step",
       {{std::nullopt, std::vector<PhysicalVoicing>(257, kC)}},
       plain_budgets(false),
       64,
       {ArrangementError::TooManyVoicings{0, 257}},
       "Step 1 has 257 voicings; the limit is 256"},
      {"locked index past the third step's voicings",
       {{std::nullopt, {kC}}, {std::nullopt, {kAm}}, {5, {kC, kAm, kG, kC, kAm}}},
       plain_budgets(false),
       64,
       {ArrangementError::LockedVoicingMissing{2, 5}},
       "The locked voicing 6 does not exist at step 3"},
      {"a later step's structural fault comes before any voicing check",
       {{std::nullopt, {inconsistent}}, {std::nullopt, {}}},
       plain_budgets(false),
       64,
       {ArrangementError::StepWithoutVoicings{1}},
       "Step 2 has no eligible voicings"},
      {"inconsistent voicing",
       {{std::nullopt, {kC}}, {std::nullopt, {kAm, kG, inconsistent}}},
       plain_budgets(false),
       64,
       {ArrangementError::StepVoicingInvalid{
           1, 2, "String frets and sounding pitches disagree or exceed their range"}},
       "Step 2, voicing 3: String frets and sounding pitches disagree or exceed their range"},
  };
  for (const auto& c : cases) {
    const auto result = arrange_phrase(c.steps, c.budgets, c.step_limit);
    ASSERT_FALSE(result.has_value()) << c.what;
    // The error value and its text are checked separately, because a right value could still be
    // shown with wrong numbers.
    EXPECT_EQ(result.error(), c.expected) << c.what;
    EXPECT_EQ(result.error().display(), c.text) << c.what;
  }
}

TEST(ArrangePhrase, EstimatesWorkBeforeComputingAnyCost) {
  struct Case {
    const char* what;
    std::size_t steps;
    bool cyclic;
    ArrangementError expected;
    const char* text;
  };
  // The cyclic row needs 8 x 65,536 = 524,288 edges, which fits, but the search is repeated for
  // each of the 256 start candidates: 256 x (256 + 6 x 65,536 + 256) = 100,794,368. The open row
  // has 31 changes of 65,536 pairs each, which passes the edge limit of 2,000,000 while staying
  // under the path limit.
  const std::vector<Case> cases = {
      {"cyclic, eight steps of 256",
       8,
       true,
       {ArrangementError::EvaluationLimit{100'794'368, ArrangementBudget::PathSearch, 16'000'000}},
       "This phrase requires 100794368 PathSearch evaluations; the configured limit is 16000000. "
       "No candidate set was silently reduced"},
      {"open, 32 steps of 256",
       32,
       false,
       {ArrangementError::EvaluationLimit{31 * 65'536, ArrangementBudget::CandidateEdges,
                                          2'000'000}},
       "This phrase requires 2031616 CandidateEdges evaluations; the configured limit is 2000000. "
       "No candidate set was silently reduced"},
  };
  for (const auto& c : cases) {
    // A gate that fails the test when asked: nothing may be evaluated.
    bool asked = false;
    const FunctionGate gate([&](auto, auto, const auto&, const auto&) {
      asked = true;
      return true;
    });
    // The estimate depends on how many voicings each step has, so copies of one shape are enough.
    const std::vector<PhraseStep> steps(
        c.steps, PhraseStep{std::nullopt, std::vector<PhysicalVoicing>(256, kC)});
    const auto result = arrange_phrase(steps, plain_budgets(c.cyclic), 64, gate);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
    EXPECT_EQ(result.error().display(), c.text) << c.what;
    EXPECT_FALSE(asked) << c.what;
  }
}

TEST(ArrangePhrase, TwoFullStepsFitThePlainBudgets) {
  std::mt19937 rng(7);
  // 256 is the largest number of voicings a step may have.
  const std::vector<PhraseStep> steps = {{std::nullopt, random_voicings(rng, 256)},
                                         {std::nullopt, random_voicings(rng, 256)}};
  const auto plan = arrange_phrase(steps, plain_budgets(false), 64);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  EXPECT_EQ(plan->edge_evaluations, 65'536u);
  // An open phrase of two steps has a single change, so each of the 256 x 256 pairs is one edge
  // and also one path evaluation.
  EXPECT_EQ(plan->path_evaluations, 65'536u);
}

TEST(ArrangePhrase, CyclicLayoutStartsAtTheStepWithFewestCandidates) {
  // Counts 3, 1, 2: starting at step 1 costs 1 x (2 + 2 x 3 + 3) = 11 path
  // evaluations; starting at step 0 would cost 15.
  const std::vector<PhraseStep> steps = {
      {std::nullopt, {kC, kAm, kG}}, {std::nullopt, {kFBarre}}, {std::nullopt, {kAm, kC}}};
  const auto plan = arrange_phrase(steps, plain_budgets(true), 64);
  ASSERT_TRUE(plan.has_value()) << plan.error().display();
  // Edges are counted once per neighbouring pair of steps, with the closing pair last. The sum is
  // 11 as well, the same as the path count, because the run starts from a single candidate.
  EXPECT_EQ(plan->edge_evaluations, 3u * 1 + 1 * 2 + 2 * 3);
  EXPECT_EQ(plan->path_evaluations, 11u);
  EXPECT_TRUE(plan->cyclic);
  EXPECT_EQ(plan->transitions.size(), 3u);
}

TEST(ArrangePhrase, SingleStepTakesTheCheapestVoicing) {
  // Fret span 1 plus three fingers makes 4, against 2 + 4 + 1 = 7 for the F barre.
  const PhysicalVoicing open_e = shape({O, F(2), F(2), F(1), O, O});  // own cost 4
  const PhysicalVoicing e_copy = open_e;
  struct Case {
    const char* what;
    PhraseStep step;
    bool cyclic;
    std::size_t expected_index;
  };
  // The copy ties with the open E, so expecting index 1 rather than 2 also checks that the earlier
  // voicing wins. The lock overrides cost: the barre is kept although a cheaper shape is at hand.
  const std::vector<Case> cases = {
      {"open", {std::nullopt, {kFBarre, open_e, e_copy}}, false, 1},
      {"cyclic", {std::nullopt, {kFBarre, open_e, e_copy}}, true, 1},
      {"locked to the dearer one", {0, {kFBarre, open_e}}, false, 0},
  };
  for (const auto& c : cases) {
    const std::vector<PhraseStep> steps = {c.step};
    const auto plan = arrange_phrase(steps, plain_budgets(c.cyclic), 64);
    ASSERT_TRUE(plan.has_value()) << c.what;
    EXPECT_EQ(plan->voicing_indices, std::vector<std::size_t>{c.expected_index}) << c.what;
    // With a single step no pairs are evaluated, not even in a cyclic phrase, although such a
    // phrase still reports one transition.
    EXPECT_EQ(plan->edge_evaluations, 0u) << c.what;
    EXPECT_EQ(plan->path_evaluations, 0u) << c.what;
    const VoicingProfile p =
        voicing_profile(c.step.voicings[c.expected_index], plain_budgets(false).cost_weights());
    EXPECT_EQ(plan->own_costs, std::vector<std::uint64_t>{p.own_cost}) << c.what;
    // The summary repeats the hand-related part of the profile, field by field.
    EXPECT_EQ(plan->fingerings.at(0),
              (FingeringSummary{p.playable, p.fingers_used, p.any_fretted, p.lowest_fret, p.barre,
                                p.fretted_count, p.fret_span}))
        << c.what;
    // A cyclic phrase changes from its one chord back to itself, at no cost.
    EXPECT_EQ(plan->transitions.size(), c.cyclic ? 1u : 0u) << c.what;
    // A change from a shape to itself costs nothing, so the total is the same whether or not the
    // phrase is cyclic.
    EXPECT_EQ(plan->total_cost, p.own_cost) << c.what;
  }
}

TEST(ArrangePhrase, SingleCyclicStepKeepsOnlyVoicingsTheGateLetsRepeat) {
  const PhysicalVoicing open_e = shape({O, F(2), F(2), F(1), O, O});
  const std::vector<PhraseStep> steps = {{std::nullopt, {kFBarre, open_e, kC}}};
  std::vector<std::pair<std::size_t, std::size_t>> asked;
  // Refuses the open E, which is the cheapest.
  const FunctionGate refuse_e(
      [&](std::size_t a, std::size_t b, const PhysicalVoicing& from, const PhysicalVoicing& to) {
        // The recorded step pairs show how often the gate was asked and for which steps.
        asked.emplace_back(a, b);
        EXPECT_EQ(from, to);
        return !(from == open_e);
      });
  const auto plan = arrange_phrase(steps, catalog_budgets(true), 4096, refuse_e);
  ASSERT_TRUE(plan.has_value());
  // With the open E refused, C (2 + 3 = 5) beats the barre (7).
  EXPECT_EQ(plan->voicing_indices, std::vector<std::size_t>{2});
  // One question per voicing, each about step 0 changing to itself.
  EXPECT_EQ(asked, (std::vector<std::pair<std::size_t, std::size_t>>(3, {0, 0})));

  // An open single step is never asked.
  asked.clear();
  // Without the closing change nothing has to repeat, so the refused open E wins again.
  const auto open_plan = arrange_phrase(steps, catalog_budgets(false), 4096, refuse_e);
  ASSERT_TRUE(open_plan.has_value());
  EXPECT_EQ(open_plan->voicing_indices, std::vector<std::size_t>{1});
  EXPECT_TRUE(asked.empty());

  const FunctionGate refuse_all([](auto, auto, const auto&, const auto&) { return false; });
  // When no voicing may repeat, the outcome is the no-route error and not a plan.
  const auto none = arrange_phrase(steps, catalog_budgets(true), 4096, refuse_all);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(),
            "No route satisfies the supplied physical transition constraints");
}

TEST(ArrangePhrase, EveryRefusedChangeLeavesNoRoute) {
  const std::vector<PhraseStep> steps = {
      {std::nullopt, {kC, kAm}}, {std::nullopt, {kG, kFBarre}}, {std::nullopt, {kAm}}};
  for (bool cyclic : {false, true}) {
    // A set, because the gate may be asked about the same two steps once per pair of voicings.
    // What matters is which changes were asked about and in which direction.
    std::set<std::pair<std::size_t, std::size_t>> changes;
    const FunctionGate refuse_all([&](std::size_t a, std::size_t b, const auto&, const auto&) {
      changes.emplace(a, b);
      return false;
    });
    const auto result = arrange_phrase(steps, catalog_budgets(cyclic), 4096, refuse_all);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ArrangementError{ArrangementError::NoRoute{}});
    // Both changes are expected although refusing the first already rules out any route.
    std::set<std::pair<std::size_t, std::size_t>> expected = {{0, 1}, {1, 2}};
    if (cyclic) expected.emplace(2, 0);  // the closing change leads back to a smaller index
    EXPECT_EQ(changes, expected) << cyclic;
  }
}

TEST(ArrangePhrase, EqualTotalsKeepTheEarlierChoice) {
  // Two copies of one voicing always tie. In the cyclic case step 0 has the
  // fewest candidates, so each copy starts its own run.
  struct Case {
    const char* what;
    std::vector<PhraseStep> steps;
    bool cyclic;
    std::vector<std::size_t> expected;
  };
  // In the first row both copies of C reach Am at 5 + 34 + 4 = 43, so the lower index decides. The
  // second row moves the tie to the last step, the third to the start of a cyclic run.
  const std::vector<Case> cases = {
      {"open: earliest predecessor",
       {{std::nullopt, {kC, kC}}, {std::nullopt, {kAm}}},
       false,
       {0, 0}},
      {"open: earliest final candidate",
       {{std::nullopt, {kC}}, {std::nullopt, {kAm, kAm}}},
       false,
       {0, 0}},
      {"cyclic: earliest start run",
       {{std::nullopt, {kC, kC}}, {std::nullopt, {kAm, kAm, kAm}}},
       true,
       {0, 0}},
  };
  for (const auto& c : cases) {
    const auto plan = arrange_phrase(c.steps, plain_budgets(c.cyclic), 64);
    ASSERT_TRUE(plan.has_value()) << c.what;
    EXPECT_EQ(plan->voicing_indices, c.expected) << c.what;
  }
}

TEST(ArrangePhrase, ScoresTheChosenPathWithItsExplanations) {
  // C to Am costs 34 in transition terms (see the transition tests); C costs
  // 2 + 3 to hold (span and fingers), Am 1 + 3.
  const std::vector<PhraseStep> steps = {{std::nullopt, {kC}}, {std::nullopt, {kAm}}};
  const auto weights = plain_budgets(false).cost_weights();
  const VoicingProfile c = voicing_profile(kC, weights);
  const VoicingProfile am = voicing_profile(kAm, weights);
  const auto open = arrange_phrase(steps, plain_budgets(false), 64);
  ASSERT_TRUE(open.has_value());
  // Own costs of C and Am, then the change between them: 43 in total.
  EXPECT_EQ(open->total_cost, 5u + 4u + 34u);
  EXPECT_EQ(open->transitions,
            std::vector<TransitionExplanation>{explain_transition(c, am, weights)});

  const auto cyclic = arrange_phrase(steps, plain_budgets(true), 64);
  ASSERT_TRUE(cyclic.has_value());
  // Two steps in a cycle give two changes over the same pair of shapes, one in each direction.
  EXPECT_EQ(cyclic->transitions,
            (std::vector<TransitionExplanation>{explain_transition(c, am, weights),
                                                explain_transition(am, c, weights)}));
  // The way back is priced by its own call with the arguments swapped, so the test does not assume
  // that both directions cost the same.
  EXPECT_EQ(cyclic->total_cost, 5u + 4u + 34u + transition_cost(am, c, weights));
}

// The exact search must find the cheapest route that an exhaustive walk over
// every assignment finds.
TEST(ArrangePhrase, MatchesExhaustiveSearchOnSmallPhrases) {
  // A fixed seed makes each run test the same phrases, so a reported trial number can be
  // reproduced.
  std::mt19937 rng(20240611);
  int routes = 0;
  int refused = 0;
  for (int trial = 0; trial < 400; ++trial) {
    // At most four steps of four voicings, so the walk visits no more than 4 x 4 x 4 x 4 = 256
    // assignments.
    const std::size_t n = 1 + rng() % 4;
    const bool cyclic = rng() % 2 == 0;
    const bool gated = rng() % 2 == 0;
    const bool lighter = rng() % 2 == 0;
    std::vector<PhraseStep> steps(n);
    for (PhraseStep& step : steps) {
      step.voicings = random_voicings(rng, 1 + rng() % 4);
      // About one step in five is locked, to an index that exists, so the phrase stays valid.
      if (rng() % 5 == 0) step.locked = rng() % step.voicings.size();
    }
    ArrangementBudgets budgets = gated ? catalog_budgets(cyclic) : plain_budgets(cyclic);
    if (lighter) {
      // Cheaper unmatched notes and dearer hand shapes shift the balance, so the search is tested
      // with more than one set of weights.
      budgets.transition_weights[1] = 13;
      budgets.span_weight = 5;
      budgets.finger_weight = 3;
    }
    // A new salt per trial gives each phrase its own pattern of refusals.
    const std::uint32_t salt = rng();
    // Refuses about a third of the changes, as a fixed function of its inputs.
    const FunctionGate gate(
        [&](std::size_t a, std::size_t b, const PhysicalVoicing& from, const PhysicalVoicing& to) {
          // The step numbers are mixed in, so the same two shapes may be allowed at one change and
          // refused at another. The hash depends on nothing that varies during a trial, which the
          // walk and the search need in order to see the same answers.
          std::uint64_t h = salt ^ (a * 131 + b * 7);
          for (std::size_t s = 0; s < kGuitarStrings; ++s) {
            // Frets here go up to 6, so adding 32 times the tag keeps the kind of state and its
            // fret from running into each other.
            h = h * 1099511628211ULL ^
                (from.states[s].fret + 32u * static_cast<std::uint64_t>(from.states[s].tag));
            h = h * 1099511628211ULL ^
                (to.states[s].fret + 32u * static_cast<std::uint64_t>(to.states[s].tag));
          }
          return (h >> 17) % 3 != 0;
        });
    // Read after the lighter weights are set, so that the walk prices routes the way
    // arrange_phrase will.
    const CostWeights weights = budgets.cost_weights();

    std::vector<std::vector<VoicingProfile>> profiles(n);
    for (std::size_t s = 0; s < n; ++s) {
      // The loop variable has to be a reference: a profile keeps a pointer to the voicing it was
      // built from, and a copy would be gone after the iteration. For the same reason steps must
      // stay unchanged while the profiles are in use.
      for (const PhysicalVoicing& v : steps[s].voicings)
        profiles[s].push_back(voicing_profile(v, weights));
    }
    // A cyclic phrase has one more change, from the last step back to the first. With one step
    // this gives 1 when cyclic and 0 when open.
    const std::size_t changes = cyclic ? n : n - 1;
    // Prices one complete assignment straight from the definition: the own cost of each shape plus
    // the cost of each change. An empty result means that the gate refuses one of its changes.
    auto route_total = [&](const std::vector<std::size_t>& pick) -> std::optional<std::uint64_t> {
      std::uint64_t total = 0;
      for (std::size_t s = 0; s < n; ++s) total += profiles[s][pick[s]].own_cost;
      if (n == 1) {
        if (gated && cyclic &&
            !gate.allows_change(0, 0, steps[0].voicings[pick[0]], steps[0].voicings[pick[0]])) {
          return std::nullopt;
        }
        if (cyclic) total += transition_cost(profiles[0][pick[0]], profiles[0][pick[0]], weights);
        return total;
      }
      for (std::size_t t = 0; t < changes; ++t) {
        // Wraps to step 0 after the last step. An open phrase stops one change earlier and never
        // reaches the wrap.
        const std::size_t u = (t + 1) % n;
        if (gated &&
            !gate.allows_change(t, u, steps[t].voicings[pick[t]], steps[u].voicings[pick[u]])) {
          return std::nullopt;
        }
        total += transition_cost(profiles[t][pick[t]], profiles[u][pick[u]], weights);
      }
      return total;
    };

    // Stays empty when the gate refuses each assignment, which stands for "no route".
    std::optional<std::uint64_t> best;
    std::vector<std::size_t> pick(n, 0);
    // Goes one step deeper per call and prices the assignment once each step has a pick. The
    // levels share pick, and each overwrites its own entry before going deeper. The recursion runs
    // through a std::function because a plain lambda cannot call itself by name.
    std::function<void(std::size_t)> walk = [&](std::size_t s) {
      if (s == n) {
        const auto total = route_total(pick);
        if (total && (!best || *total < *best)) best = total;
        return;
      }
      for (std::size_t v = 0; v < steps[s].voicings.size(); ++v) {
        if (steps[s].locked && *steps[s].locked != v) continue;
        pick[s] = v;
        walk(s + 1);
      }
    };
    walk(0);

    // Ungated trials use the overload without a gate and the limit of 64 steps, so both forms of
    // the call are covered.
    const auto plan =
        gated ? arrange_phrase(steps, budgets, 4096, gate) : arrange_phrase(steps, budgets, 64);
    if (!best) {
      ASSERT_FALSE(plan.has_value()) << "trial " << trial;
      // Failing for another reason, such as a budget, would not count as agreement with the walk.
      EXPECT_TRUE(plan.error().is<ArrangementError::NoRoute>()) << "trial " << trial;
      ++refused;
      continue;
    }
    ++routes;
    ASSERT_TRUE(plan.has_value()) << "trial " << trial << ": " << plan.error().display();
    // Totals are compared rather than picks, since several routes can share the lowest cost.
    EXPECT_EQ(plan->total_cost, *best) << "trial " << trial;
    ASSERT_EQ(plan->voicing_indices.size(), n);
    // Prices the returned picks again, so a plan that states the right total but names another
    // route fails.
    EXPECT_EQ(route_total(plan->voicing_indices), best) << "trial " << trial;
    for (std::size_t s = 0; s < n; ++s) {
      if (steps[s].locked) {
        EXPECT_EQ(plan->voicing_indices[s], *steps[s].locked) << "trial " << trial;
      }
      EXPECT_EQ(plan->own_costs[s], profiles[s][plan->voicing_indices[s]].own_cost);
    }
    ASSERT_EQ(plan->transitions.size(), changes);
    for (std::size_t t = 0; t < changes; ++t) {
      const std::size_t u = (t + 1) % n;
      // Explanations are expected in phrase order, whichever step a cyclic search starts from.
      EXPECT_EQ(plan->transitions[t],
                explain_transition(profiles[t][plan->voicing_indices[t]],
                                   profiles[u][plan->voicing_indices[u]], weights))
          << "trial " << trial;
    }
  }
  // The seeded instances cover both outcomes.
  EXPECT_GT(routes, 100);
  // Guards against a gate or seed that lets nearly everything through, which would leave the
  // no-route branch untested.
  EXPECT_GT(refused, 10);
}

}  // namespace
}  // namespace velloran::fret
