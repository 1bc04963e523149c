/*
 * Tests the search that turns a series of chord symbols into playable guitar shapes, giving each
 * span a candidate list and the index of the chosen shape. The plain form takes spans, settings
 * and a result limit, while the catalog form adds an anchor count and a gate that is asked about
 * chord changes. Refusals are pinned by error kind, span index and exact message. Successful
 * results are checked either by inspecting each shape with the small helpers, or by running the
 * phrase search or the shape search directly and comparing the outcome.
 */
#include "fret-core/material/search/shared_material.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velloran::fret {
namespace {

using Kind = SharedMaterialError::Kind;

// Gives the spans ids c0, c1 and so on, and start ticks 3840 apart, so three symbols start at 0,
// 3840 and 7680.
std::vector<SharedMaterialSpan> spans_of(std::initializer_list<const char*> symbols) {
  std::vector<SharedMaterialSpan> spans;
  std::uint64_t tick = 0;
  for (const char* symbol : symbols) {
    spans.push_back({fmt::format("c{}", spans.size()), symbol, tick, false});
    tick += 3840;
  }
  return spans;
}

// Decides on the step indices alone and ignores both voicings. A test that has to judge the shapes
// themselves needs its own gate, as OnlyOneF below.
class FunctionGate final : public TransitionGate {
 public:
  using Fn = std::function<bool(std::size_t, std::size_t)>;
  explicit FunctionGate(Fn fn) : fn_(std::move(fn)) {}
  bool allows_change(std::size_t from_step, std::size_t to_step, const PhysicalVoicing&,
                     const PhysicalVoicing&) const override {
    return fn_(from_step, to_step);
  }

 private:
  Fn fn_;
};

// Refuses nothing, so a catalog search using it is limited only by its settings and costs.
const FunctionGate kAllowAll([](std::size_t, std::size_t) { return true; });

// Muted strings are skipped and equal neighbours fail, so a unison on two strings does not count
// as rising. Starting from -1 lets a pitch of 0 pass, and a shape with no sounding note counts as
// rising.
bool rises_strictly(const PhysicalVoicing& voicing) {
  int previous = -1;
  for (const SoundingNote& note : voicing.notes) {
    if (!note.sounding) continue;
    if (note.pitch <= previous) return false;
    previous = note.pitch;
  }
  return true;
}

// Only mutes between the first and last sounding strings count. With string 0 muted and strings 1
// to 5 sounding the answer is false, since the mute lies outside. When nothing sounds, first and
// last both stay -1, the second loop does not run and the answer is false.
bool has_interior_mute(const PhysicalVoicing& voicing) {
  int first = -1;
  int last = -1;
  for (int i = 0; i < 6; ++i) {
    if (voicing.notes[i].sounding) {
      if (first < 0) first = i;
      last = i;
    }
  }
  for (int i = first + 1; i < last; ++i) {
    if (!voicing.notes[i].sounding) return true;
  }
  return false;
}

// Open and muted strings do not take part, so frets 3, 2 and 1 with open strings between them span
// 2. With no fretted string, high stays at -1 and the span is 0 rather than a figure made from the
// starting values.
int fret_span(const PhysicalVoicing& voicing) {
  int low = 99;
  int high = -1;
  for (const StringState state : voicing.states) {
    if (!state.is_fretted()) continue;
    low = std::min<int>(low, state.fret);
    high = std::max<int>(high, state.fret);
  }
  return high < 0 ? 0 : high - low;
}

int sounding_count(const PhysicalVoicing& voicing) {
  return static_cast<int>(std::count_if(voicing.notes.begin(), voicing.notes.end(),
                                        [](const SoundingNote& n) { return n.sounding; }));
}

TEST(SharedMaterial, RefusesSourcesOutsideItsLimits) {
  // Both lists are one longer than their limit. Their symbol is not a chord, so getting the limit
  // error shows that the length is checked before any span is examined.
  std::vector<SharedMaterialSpan> many(65, SharedMaterialSpan{"x", "not a chord", 0, true});
  std::vector<SharedMaterialSpan> catalog_many(4097,
                                               SharedMaterialSpan{"x", "not a chord", 0, true});
  const SharedMaterialSettings settings;

  struct Case {
    const char* what;
    base::Result<std::vector<SpanMaterial>, SharedMaterialError> result;
    SharedMaterialError expected;
  };
  // Faults of the whole source carry index 0, even in the last row, which has no spans at all. The
  // 4097 row passes a matching anchor count, so only its length can be at fault.
  const std::vector<Case> cases = {
      {"65 plain spans",
       search_shared_material(many, settings, 24),
       {Kind::BoundedPreparation, 0, "at most64 harmonic spans per canonical source"}},
      {"4097 catalog spans",
       search_shared_material(catalog_many, settings, 24, 4097, kAllowAll),
       {Kind::BoundedPreparation, 0, "catalog source exceeds4096 harmonic spans"}},
      {"anchors do not match the spans",
       search_shared_material(spans_of({"C", "G"}), settings, 24, 3, kAllowAll),
       {Kind::Performance, 0, "catalog anchor count differs from concrete harmonic spans"}},
      {"anchor mismatch on an empty source",
       search_shared_material({}, settings, 24, 1, kAllowAll),
       {Kind::Performance, 0, "catalog anchor count differs from concrete harmonic spans"}},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error(), c.expected) << c.what;
  }
  // 64 plain spans are accepted: the span's own failure is what stops it.
  const auto at_limit =
      search_shared_material(std::span<const SharedMaterialSpan>(many).first(64), settings, 24);
  ASSERT_FALSE(at_limit.has_value());
  EXPECT_EQ(at_limit.error().kind, Kind::Chord);
}

// No spans is a success with nothing in it, not an error, provided the catalog form is also told
// to expect 0 anchors.
TEST(SharedMaterial, EmptySourceGivesEmptyResult) {
  const SharedMaterialSettings settings;
  const auto plain = search_shared_material({}, settings, 24);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->empty());
  const auto catalog = search_shared_material({}, settings, 24, 0, kAllowAll);
  ASSERT_TRUE(catalog.has_value());
  EXPECT_TRUE(catalog->empty());
}

TEST(SharedMaterial, ReportsTheFailingSpan) {
  SharedMaterialSettings open_only;
  open_only.window_high = 0;  // open strings alone hold no C, but an Em
  // Em can ring on the open E, G, B and high E strings with the others muted, which satisfies this
  // minimum, so the search gets past the first span and fails at C.
  open_only.min_sounding_strings = 3;
  SharedMaterialSettings beyond_neck;
  beyond_neck.window_high = 30;

  std::vector<SharedMaterialSpan> unresolved = spans_of({"C", "Am7"});
  unresolved[1].unresolved = true;

  struct Case {
    const char* what;
    std::vector<SharedMaterialSpan> spans;
    SharedMaterialSettings settings;
    SharedMaterialError expected;
  };
  // Three of the faults sit in the second span behind one that works, so the expected index of 1
  // can only come from the failing span. The wording of the parser's error is passed on unchanged.
  const std::vector<Case> cases = {
      {"unresolved harmony",
       unresolved,
       {},
       {Kind::Chord, 1, "unresolved evidence is not concrete guitar harmony"}},
      {"chord symbol does not parse",
       spans_of({"Am", "H7"}),
       {},
       {Kind::Chord, 1, "invalid root: H7"}},
      {"shape search refuses its bounds",
       spans_of({"Em"}),
       beyond_neck,
       {Kind::Chord, 0, "Invalid physical voicing search bounds"}},
      {"no shape at all",
       spans_of({"Em", "C"}),
       open_only,
       {Kind::Chord, 1,
        "bounded shared material search found no candidate; other fingerings may exist"}},
  };
  for (const auto& c : cases) {
    const auto result = search_shared_material(c.spans, c.settings, 24);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
  }
}

// Rebuilds the phrase problem from the returned candidates, solves it with arrange_phrase and
// expects the same choice in every span.
TEST(SharedMaterial, ChoosesTheCheapestRouteThroughEachChordsShapes) {
  // On this progression each of the lighter weights changes the open route.
  const std::vector<SharedMaterialSpan> spans =
      spans_of({"C", "Am7", "F", "G7", "E7", "Dm", "A#", "C/E"});
  struct Case {
    const char* what;
    bool cyclic;
    bool both_mode_flags;
    // These are the cost weights expected for the flag setting of the row: 48, 1 and 1 without
    // both_mode_flags, and 13, 5 and 3 with it. Looping the phrase does not change them.
    std::uint16_t unmatched, span, finger;
  };
  const std::vector<Case> cases = {
      {"open phrase, guitar weights", false, false, 48, 1, 1},
      {"looped phrase, guitar weights", true, false, 48, 1, 1},
      {"open phrase, lighter weights", false, true, 13, 5, 3},
      {"looped phrase, lighter weights", true, true, 13, 5, 3},
  };
  for (const auto& c : cases) {
    SharedMaterialSettings settings;
    settings.cyclic = c.cyclic;
    settings.both_mode_flags = c.both_mode_flags;
    const auto result = search_shared_material(spans, settings, 24);
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().display();
    ASSERT_EQ(result->size(), spans.size()) << c.what;

    // The same shapes and the documented weights through the phrase search.
    std::vector<PhraseStep> steps;
    for (const SpanMaterial& span : *result) {
      EXPECT_FALSE(span.candidates.empty()) << c.what;
      EXPECT_LE(span.candidates.size(), 24u) << c.what;
      ASSERT_LT(span.chosen, span.candidates.size()) << c.what;
      // The collected voicings must keep the order and number of the candidates, since the plan's
      // indices are compared with chosen, which points into the candidate list.
      steps.push_back(
          {std::nullopt, collect_voicings(span.candidates, settings.open_pitches).value()});
    }
    // Only the unmatched, span and finger weights and the cyclic flag vary between the cases; the
    // other weights and the limits are fixed.
    const ArrangementBudgets budgets{
        2'000'000, 16'000'000, {4, c.unmatched, 2, 3, 6, 2, 2, 2}, c.span, c.finger, 1, c.cyclic};
    const auto plan = arrange_phrase(steps, budgets, 64);
    ASSERT_TRUE(plan.has_value()) << c.what;
    for (std::size_t s = 0; s < spans.size(); ++s) {
      // Indices are compared, not costs, so both searches must also settle ties in the same way.
      EXPECT_EQ((*result)[s].chosen, plan->voicing_indices[s]) << c.what << ", span " << s;
    }
    // Every shape of the slash chord keeps its bass: E is the lowest note.
    for (const VoicingCandidate& shape : (*result)[7].candidates) {
      const auto lowest = std::find_if(shape.voicing.notes.begin(), shape.voicing.notes.end(),
                                       [](const SoundingNote& n) { return n.sounding; });
      ASSERT_NE(lowest, shape.voicing.notes.end());
      // Pitch classes count up from C = 0, which makes E 4. The low E string, pitch 40, gives 40 %
      // 12 = 4.
      EXPECT_EQ(lowest->pitch % 12, 4) << c.what;
    }
  }
}

TEST(SharedMaterial, CatalogFormSearchesEachChordSymbolOnce) {
  // The second "Am7" is marked unresolved: only a fresh shape search for it
  // looks at that, so the catalog form, which reuses the first search, passes.
  std::vector<SharedMaterialSpan> spans = spans_of({"Am7", "Am7"});
  spans[1].unresolved = true;
  const SharedMaterialSettings settings;

  const auto catalog = search_shared_material(spans, settings, 24, 2, kAllowAll);
  ASSERT_TRUE(catalog.has_value()) << catalog.error().display();
  // Only the candidate lists are required to match. Each span keeps its own chosen index, which
  // may differ because the neighbouring chords differ.
  EXPECT_EQ((*catalog)[0].candidates, (*catalog)[1].candidates);

  const auto plain = search_shared_material(spans, settings, 24);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(
      plain.error(),
      (SharedMaterialError{Kind::Chord, 1, "unresolved evidence is not concrete guitar harmony"}));
}

TEST(SharedMaterial, CatalogGateDecidesEveryChordChange) {
  const std::vector<SharedMaterialSpan> spans = spans_of({"C", "F", "G"});
  for (bool cyclic : {false, true}) {
    SharedMaterialSettings settings;
    settings.cyclic = cyclic;
    // A set folds repeated questions about the same pair of steps into one, so the test fixes
    // which changes are asked about and not how often or in what order.
    std::set<std::pair<std::size_t, std::size_t>> asked;
    const FunctionGate refuse_all([&](std::size_t a, std::size_t b) {
      asked.emplace(a, b);
      return false;
    });
    const auto result = search_shared_material(spans, settings, 24, 3, refuse_all);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (SharedMaterialError{Kind::NoRoute, 0,
                                   "no complete shared candidate route fits minimum gates and real "
                                   "chord-change preparation at the captured ceiling"}));
    // The change from step 1 to step 2 is expected although every change from 0 to 1 has been
    // refused, so the search may not stop asking at the first dead end. A loop adds the return
    // from the last step, 2, to step 0.
    std::set<std::pair<std::size_t, std::size_t>> expected = {{0, 1}, {1, 2}};
    if (cyclic) expected.emplace(2, 0);
    EXPECT_EQ(asked, expected) << cyclic;
  }

  // A gate that lets only one shape of F follow C, one the free search does
  // not choose, forces that shape.
  const SharedMaterialSettings settings;
  const auto free = search_shared_material(spans, settings, 24, 3, kAllowAll);
  ASSERT_TRUE(free.has_value());
  const SpanMaterial& f = (*free)[1];
  ASSERT_GT(f.candidates.size(), 1u);
  // Takes any shape other than the one chosen freely: index 1 if that was 0, otherwise 0. The
  // check above for more than one candidate keeps index 1 in range.
  const std::size_t target = f.chosen == 0 ? 1 : 0;
  class OnlyOneF final : public TransitionGate {
   public:
    explicit OnlyOneF(PhysicalVoicing f) : f_(f) {}
    bool allows_change(std::size_t from, std::size_t, const PhysicalVoicing&,
                       const PhysicalVoicing& to) const override {
      // Without looping, step 0 is left just once, for F, so this restricts only the change from C
      // to F and lets F to G through.
      return from != 0 || to == f_;
    }

   private:
    PhysicalVoicing f_;
  } gate(f.candidates[target].voicing);
  const auto forced = search_shared_material(spans, settings, 24, 3, gate);
  ASSERT_TRUE(forced.has_value());
  // An index from the first search can be used here because the gate affects only the route: the
  // second search has to list the shapes of F in the same order.
  EXPECT_EQ((*forced)[1].chosen, target);
}

TEST(SharedMaterial, StrictCatalogVoicingKeepsOrderedCompactShapes) {
  SharedMaterialSettings settings;
  settings.both_mode_flags = true;
  // The request asks for only three sounding strings, yet the strict shapes below must have at
  // least four, so the strict form has to raise this minimum itself.
  settings.min_sounding_strings = 3;
  // The first two chords have rising shapes wider than three frets among
  // the strict ones; the slash chord keeps its own bass.
  const std::vector<SharedMaterialSpan> spans = spans_of({"Bm7b5", "F", "D/F#"});

  const auto strict = search_shared_material(spans, settings, 24, 3, kAllowAll);
  ASSERT_TRUE(strict.has_value()) << strict.error().display();
  // The pitch classes of the expected bass notes, counted from C = 0: B is 11, F is 5 and F# is 6.
  // The last is the slash bass and not the root D.
  const std::uint8_t bass[] = {11, 5, 6};
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const auto& candidates = (*strict)[s].candidates;
    ASSERT_FALSE(candidates.empty());
    for (const VoicingCandidate& c : candidates) {
      EXPECT_TRUE(rises_strictly(c.voicing)) << s;
      EXPECT_FALSE(has_interior_mute(c.voicing)) << s;
      EXPECT_GE(sounding_count(c.voicing), 4) << s;
      EXPECT_LE(fret_span(c.voicing), 3) << s;
      // The shape has just been checked to rise strictly, so its first sounding note is also its
      // lowest and shows the bass.
      const auto lowest = std::find_if(c.voicing.notes.begin(), c.voicing.notes.end(),
                                       [](const SoundingNote& n) { return n.sounding; });
      EXPECT_EQ(lowest->pitch % 12, bass[s]) << s;
    }
  }

  // Without the mode flags, or at 64 results, the catalog form may mute
  // inner strings and use fewer strings.
  for (auto [flags, results] : {std::pair{false, 24}, std::pair{true, 64}}) {
    SharedMaterialSettings loose = settings;
    loose.both_mode_flags = flags;
    const auto result = search_shared_material(spans, loose, results, 3, kAllowAll);
    ASSERT_TRUE(result.has_value());
    // Only the first chord is examined, and one loose shape is enough, because these settings
    // permit inner mutes and thin shapes without requiring them.
    const auto& candidates = (*result)[0].candidates;
    EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                            [](const VoicingCandidate& c) {
                              return has_interior_mute(c.voicing) || sounding_count(c.voicing) < 4;
                            }))
        << flags << " " << results;
  }
}

TEST(SharedMaterial, StrictCatalogFallsBackWhenNoShapeRisesInStringOrder) {
  // A guitar strung upside down: within a four-fret span no four strings
  // can rise in string order.
  SharedMaterialSettings settings;
  // The open pitches fall as the string index rises. Any four of these strings drop by at least 14
  // semitones from first to last, so a strictly rising shape would need its fret number to climb
  // by 17 or more.
  settings.open_pitches = {64, 59, 55, 50, 45, 40};
  settings.both_mode_flags = true;
  const std::vector<SharedMaterialSpan> spans = spans_of({"C"});

  const auto result = search_shared_material(spans, settings, 24, 1, kAllowAll);
  ASSERT_TRUE(result.has_value()) << result.error().display();

  // The untightened request, searched directly.
  VoicingSearchRequest request;
  request.allowed_pitch_classes = {0, 4, 7};
  request.required_pitch_classes = {0, 4, 7};
  // This has to equal the limit of 24 passed above, or the two candidate lists could differ in
  // length.
  request.max_results = 24;
  request.open_pitches = settings.open_pitches;
  // The strict form keeps inner mutes out, so allowing them here is part of what makes this the
  // untightened request.
  request.interior_mutes_allowed = true;
  request.preferred_bass = 0;
  request.window_low = settings.window_low;
  request.window_high = settings.window_high;
  request.max_fret_span = settings.max_fret_span;
  request.min_sounding_strings = settings.min_sounding_strings;
  const NeverCancelled never;
  const auto direct = search_physical_voicings(request, never);
  ASSERT_TRUE(direct.has_value());
  ASSERT_FALSE(direct->candidates.empty());
  // Equality covers content and order, so the fallback has to run the plain request and return its
  // list as it is, together with the flag that tells whether the budget ran out.
  EXPECT_EQ((*result)[0].candidates, direct->candidates);
  EXPECT_EQ((*result)[0].budget_exhausted, direct->budget_exhausted);
  // Confirms the premise of the test: if some shape did rise in string order, the strict search
  // might have succeeded and the fallback would not have been exercised.
  EXPECT_TRUE(std::none_of(direct->candidates.begin(), direct->candidates.end(),
                           [](const VoicingCandidate& c) { return rises_strictly(c.voicing); }));
}

TEST(CollectVoicings, BuildsEveryShapeOrFailsWithTheFirstFault) {
  const OpenPitches guitar = {40, 45, 50, 55, 59, 64};
  VoicingCandidate c_major;
  // With this tuning the states give a muted string and then 45 + 3 = 48, 50 + 2 = 52, 55, 59 + 1
  // = 60 and 64, which are the notes C, E, G, C and E.
  c_major.voicing.states = {StringState::muted(), StringState::fretted(3), StringState::fretted(2),
                            StringState::open(),  StringState::fretted(1), StringState::open()};
  VoicingCandidate fret_zero = c_major;
  fret_zero.voicing.states[1] = StringState::fretted(0);
  VoicingCandidate past_neck = c_major;
  past_neck.voicing.states[2] = StringState::fretted(25);

  // The same shape appears twice and two results are expected, so duplicates are kept and
  // positions stay aligned with the input.
  const std::vector<VoicingCandidate> good = {c_major, c_major};
  const auto built = collect_voicings(good, guitar);
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->size(), 2u);
  EXPECT_EQ((*built)[0], build_physical_voicing(guitar, c_major.voicing.states).value());

  // The last two shapes are both invalid, and the one with a fretted zero comes first, so its
  // message is the one expected. The valid shape ahead of them does not lead to a partial result.
  const std::vector<VoicingCandidate> bad = {c_major, fret_zero, past_neck};
  const auto failed = collect_voicings(bad, guitar);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(
      failed.error(),
      ArrangementError{ArrangementError::InvalidVoicing{"Fret zero must be represented as Open"}});
  EXPECT_EQ(failed.error().display(), "Fret zero must be represented as Open");
}

}  // namespace
}  // namespace velloran::fret
