/*
 * Tests search_physical_voicings against a plain exhaustive walk over the string states and
 * against figures worked out by hand. A request starts from guitar_request, is altered by the test
 * and goes through search. On the reference side, physical_states expands each string, enumerated
 * decides which shapes count as complete, and judge turns a shape into a scored candidate or
 * rejects it; reference_search then sorts and trims the list. Counting comes before judging, so
 * complete_shapes can exceed the number of candidates. The later tests fix where the node and
 * shape budgets stop a search and when cancellation is polled.
 */
#include "fret-core/material/search/voicing_search.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velloran::fret {
namespace {

constexpr StringState M = StringState::muted();
constexpr StringState O = StringState::open();
// A free string is left for the search to decide, while M, O and F pin a string to one state.
constexpr StringState X = StringState::free();
constexpr StringState F(std::uint8_t fret) { return StringState::fretted(fret); }

const std::vector<std::uint8_t> kAllClasses = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Gives the tests a valid request to alter. Fields not set here, such as the tuning, the string
// constraints and the bass and top rules, keep their defaults, so changing a default shifts the
// expected numbers below.
VoicingSearchRequest guitar_request(std::vector<std::uint8_t> allowed,
                                    std::vector<std::uint8_t> required) {
  VoicingSearchRequest request;
  request.allowed_pitch_classes = std::move(allowed);
  request.required_pitch_classes = std::move(required);
  request.max_results = 24;
  request.window_low = 0;
  request.window_high = 5;
  request.max_fret_span = 4;
  request.min_sounding_strings = 3;
  return request;
}

// Passes NeverCancelled, so an error seen through this helper stems from the request itself.
base::Result<VoicingSearchResult, VoicingSearchError> search(
    const VoicingSearchRequest& request, const VoicingSearchBudgets& budgets = {}) {
  return search_physical_voicings(request, NeverCancelled{}, budgets);
}

// ---------------------------------------------------------------------------
// An exhaustive reference: every assignment of physical states, judged by the
// rules directly, in shape-key order (muted, open, then frets ascending).

bool has(const std::vector<std::uint8_t>& set, int value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// A pinned string yields its one state, even a muted one. A free string yields muted, open and the
// window frets: a window of 2..=6 gives 2 + 5 = 7 states.
std::vector<StringState> physical_states(const VoicingSearchRequest& r, std::size_t string) {
  if (r.string_constraints[string].tag != StringStateTag::Free) return {r.string_constraints[string]};
  std::vector<StringState> states = {M, O};
  // Starting at fret 1 keeps fret zero out, since open already stands for it. Open is offered even
  // when the window begins higher up the neck.
  for (int f = std::max(1, int(r.window_low)); f <= r.window_high; ++f) {
    states.push_back(F(static_cast<std::uint8_t>(f)));
  }
  return states;
}

// For a muted string this returns the open pitch, so callers must skip muted strings first.
int pitch_of(const VoicingSearchRequest& r, std::size_t string, StringState s) {
  return r.open_pitches[string] + (s.is_fretted() ? s.fret : 0);
}

// Whether the search enumerates the shape as complete.
bool enumerated(const VoicingSearchRequest& r, const StringStates& states) {
  int sounding = 0;
  // Open strings leave these sentinels alone. If high is still -1 at the end, nothing is fretted
  // and the span rule does not apply.
  int low = 99, high = -1;
  bool seen_sound = false, gap = false;
  for (std::size_t i = 0; i < 6; ++i) {
    const StringState s = states[i];
    // Pinned strings bypass the material test: the request asked for that exact note, whatever its
    // class.
    if (r.string_constraints[i].tag == StringStateTag::Free && !s.is_muted()) {
      const int p = pitch_of(r, i, s);
      // Looser than judge: a required bass or top class is admitted on any string here, although
      // judge later wants it at the lowest or highest pitch. Such a shape still counts as
      // complete. The comparison has no test for kNoPitchClass, so that constant must stay outside
      // 0 to 11.
      const bool admitted = has(r.allowed_pitch_classes, p % 12) || p % 12 == r.required_bass ||
                            p % 12 == r.required_top || (r.exact_top_note && p == *r.exact_top_note);
      if (!admitted) return false;
    }
    if (s.is_muted()) {
      // A mute after a sounding string is only a possible gap; it becomes an interior mute once
      // another string sounds. Leading and trailing mutes therefore pass: {O, O, M, O, M, M} fails
      // at the fourth string, not at the last two.
      if (seen_sound) gap = true;
    } else {
      if (gap && !r.interior_mutes_allowed) return false;
      seen_sound = true;
      ++sounding;
    }
    if (s.is_fretted()) {
      low = std::min<int>(low, s.fret);
      high = std::max<int>(high, s.fret);
    }
  }
  if (high >= 0 && high - low > r.max_fret_span) return false;
  return sounding >= r.min_sounding_strings;
}

// Applies the note rules, then the fingering, then the score. An empty result means the shape was
// complete but is no candidate.
std::optional<VoicingCandidate> judge(const VoicingSearchRequest& r, const StringStates& states) {
  VoicingCandidate c;
  c.voicing.states = states;
  int lowest = 999, highest = -1;
  for (std::size_t i = 0; i < 6; ++i) {
    if (states[i].is_muted()) continue;
    const int p = pitch_of(r, i, states[i]);
    c.voicing.notes[i] = {true, static_cast<std::uint8_t>(p)};
    // Classes are kept in order of first appearance from string index 0, not sorted. The F barre
    // sounds 41, 48, 53, 57, 60, 65 and so gives {5, 0, 9}.
    if (!has(c.pitch_classes, p % 12)) c.pitch_classes.push_back(static_cast<std::uint8_t>(p % 12));
    // Bass and top go by pitch and not by string index, which matters in tunings where a later
    // string sounds lower.
    lowest = std::min(lowest, p);
    highest = std::max(highest, p);
  }
  // Must come before the bass test: with all strings muted lowest is still 999, and 999 % 12 = 3
  // would pass for a real bass class.
  if (highest < 0) return std::nullopt;
  for (auto required : r.required_pitch_classes) {
    if (!has(c.pitch_classes, required)) return std::nullopt;
  }
  if (r.required_bass != kNoPitchClass && lowest % 12 != r.required_bass) return std::nullopt;
  if (r.required_top != kNoPitchClass && highest % 12 != r.required_top) return std::nullopt;
  if (r.exact_top_note && highest != *r.exact_top_note) return std::nullopt;
  for (std::size_t i = 0; i < 6; ++i) {
    if (!c.voicing.notes[i].sounding) continue;
    const int p = c.voicing.notes[i].pitch;
    // A note outside the material is excused in three cases: it is the required bass at the lowest
    // pitch, the required or exact top at the highest pitch, or it sits on a pinned string. With B
    // as required bass under C major, a second B an octave higher on a free string rejects the
    // shape.
    const bool ok = has(r.allowed_pitch_classes, p % 12) ||
                    (p == lowest && p % 12 == r.required_bass) ||
                    (p == highest && (p % 12 == r.required_top ||
                                      (r.exact_top_note && p == *r.exact_top_note))) ||
                    r.string_constraints[i] == states[i];
    if (!ok) return std::nullopt;
  }
  // Shares assign_fingers with the code under test, so the comparison does not check fingerings
  // independently; fingering_test.cpp does that.
  auto fingering = assign_fingers(states, r.barre_allowed);
  if (!fingering) return std::nullopt;
  c.fingering = *fingering;

  // low starts at -1 to mean that no fret has been seen, so the first fretted string sets it
  // instead of losing to the sentinel in a minimum.
  int low = -1, high = -1, open_weight = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    if (states[i].is_fretted()) {
      low = low < 0 ? states[i].fret : std::min<int>(low, states[i].fret);
      high = std::max<int>(high, states[i].fret);
    }
    if (states[i].is_open()) open_weight += r.open_string_weights[i];
  }
  const int span = low < 0 ? 0 : high - low;
  const bool barre = c.fingering.barre.has_value();
  // Terms are added one by one in float. Regrouping them could change the rounding, and ties in
  // the sort depend on exact equality.
  float score = 0.0f;
  if (low >= 0) score += float(span) * 1.4f;
  score += float(c.fingering.fingers_used) * 0.8f;
  if (low >= 0) score += float(low) * 0.25f;
  if (barre) score += 1.5f;
  score += -0.4f * float(open_weight);
  // The preferred bass is a soft wish: missing it costs 2.0 and rejects nothing. It is ignored
  // once a required bass is set.
  if (r.required_bass == kNoPitchClass && r.preferred_bass != kNoPitchClass &&
      lowest % 12 != r.preferred_bass) {
    score += 2.0f;
  }
  c.score = score;
  // The lowest level needs all four conditions. The open C shape (highest fret 3, span 2, no
  // barre, score 4.65) gets 0; the F barre (span 2, score 7.75) fails on the barre and gets 1.
  c.difficulty = (std::max(high, 0) <= 3 && span <= 3 && !barre && score <= 5.5f) ? 0
                 : (span <= 4 && score <= 11.5f)                                  ? 1
                                                                                  : 2;
  return c;
}

struct Reference {
  std::vector<VoicingCandidate> candidates;
  std::uint64_t enumerated = 0;
};

// Judges the shapes in enumeration order, stopping after `shape_limit`
// enumerated shapes.
Reference reference_search(const VoicingSearchRequest& r, std::uint64_t shape_limit = UINT64_MAX) {
  std::array<std::vector<StringState>, 6> states;
  for (std::size_t i = 0; i < 6; ++i) states[i] = physical_states(r, i);
  Reference ref;
  StringStates shape{};
  std::function<void(std::size_t)> walk = [&](std::size_t i) {
    // The count is tested on entry, so once the limit is reached the remaining recursive calls
    // return at once and the shape that reached it is kept.
    if (ref.enumerated >= shape_limit) return;
    if (i == 6) {
      if (!enumerated(r, shape)) return;
      // Counted before judge runs, to match complete_shapes, which includes shapes that yield no
      // candidate.
      ++ref.enumerated;
      if (auto c = judge(r, shape)) ref.candidates.push_back(*c);
      return;
    }
    // With string 0 outermost and states in ascending order, shapes appear in shape-key order. A
    // shape limit depends on this: the first N shapes here must be the same N the search reaches.
    for (StringState s : states[i]) {
      shape[i] = s;
      walk(i + 1);
    }
  };
  walk(0);
  auto key = [](const VoicingCandidate& c) {
    std::array<int, 6> k{};
    for (std::size_t i = 0; i < 6; ++i) {
      const StringState s = c.voicing.states[i];
      // Maps muted to 0, open to 1 and fret f to f + 1, so fret 3 becomes 4. Distinct shapes get
      // distinct keys, which leaves no ties after the key comparison.
      k[i] = s.is_muted() ? 0 : s.is_open() ? 1 : s.fret + 1;
    }
    return k;
  };
  std::stable_sort(ref.candidates.begin(), ref.candidates.end(),
                   [&](const VoicingCandidate& a, const VoicingCandidate& b) {
                     if (a.score != b.score) return a.score < b.score;  // scores are finite
                     return key(a) < key(b);
                   });
  // Trimming has to follow the sort, otherwise the earliest shapes would be kept in place of the
  // best ones.
  if (ref.candidates.size() > r.max_results) ref.candidates.resize(r.max_results);
  return ref;
}

// ---------------------------------------------------------------------------

TEST(SearchPhysicalVoicings, RejectsInvalidRequestsInOrder) {
  struct Case {
    const char* what;
    std::function<void(VoicingSearchRequest&)> change;
    std::string message;
  };
  const std::string bounds = "Invalid physical voicing search bounds";
  const std::string pinned = "A pinned fret lies outside the hand window";
  const std::string material = "Required notes are outside the allowed material";
  const std::vector<Case> cases = {
      {"window_high 25", [](auto& r) { r.window_high = 25; }, bounds},
      {"window_low above window_high", [](auto& r) { r.window_low = 6; }, bounds},
      {"max_fret_span 9", [](auto& r) { r.max_fret_span = 9; }, bounds},
      {"min_sounding_strings 0", [](auto& r) { r.min_sounding_strings = 0; }, bounds},
      {"min_sounding_strings 7", [](auto& r) { r.min_sounding_strings = 7; }, bounds},
      {"max_results 0", [](auto& r) { r.max_results = 0; }, bounds},
      {"max_results 257", [](auto& r) { r.max_results = 257; }, bounds},
      {"open pitch 110 with window_high 18",
       [](auto& r) {
         // 110 + 18 = 128, one past the highest MIDI pitch.
         r.open_pitches[3] = 110;
         r.window_high = 18;
       },
       bounds},
      {"bounds before a pinned fret",
       [](auto& r) {
         r.max_fret_span = 9;
         r.string_constraints[0] = F(9);
       },
       bounds},
      {"pinned fret 2 in window 3..=7",
       [](auto& r) {
         r.window_low = 3;
         r.window_high = 7;
         r.string_constraints[2] = F(2);
       },
       pinned},
      {"pinned fret past the window", [](auto& r) { r.string_constraints[5] = F(6); }, pinned},
      {"pinned fret before required material",
       [](auto& r) {
         r.required_pitch_classes = {1};
         r.string_constraints[1] = F(9);
       },
       pinned},
      {"pinned fret zero", [](auto& r) { r.string_constraints[1] = F(0); },
       "Fret zero must be represented as Open"},
      {"required class outside the material", [](auto& r) { r.required_pitch_classes = {0, 1}; },
       material},
  };
  for (const auto& c : cases) {
    VoicingSearchRequest request = guitar_request({0, 4, 7}, {0, 4, 7});
    c.change(request);
    auto result = search(request);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().display(), c.message) << c.what;
  }
}

TEST(SearchPhysicalVoicings, AcceptsTheEdgesOfTheBounds) {
  VoicingSearchRequest request = guitar_request({0, 4, 7}, {0, 4, 7});
  // 109 + 18 = 127, the highest pitch that passes; the rejecting case above uses 110.
  request.open_pitches[3] = 109;
  request.window_high = 18;
  request.max_fret_span = 8;
  request.max_results = 256;
  request.min_sounding_strings = 6;
  EXPECT_TRUE(search(request).has_value());
  request.max_results = 1;
  request.min_sounding_strings = 1;
  // A window of a single fret at the upper limit. The last string reaches 103 + 24 = 127.
  // Acceptance is all that is asserted, not that candidates exist.
  request.window_low = request.window_high = 24;
  request.open_pitches = {40, 45, 50, 55, 59, 103};
  EXPECT_TRUE(search(request).has_value());
}

// Class 11 is required but not in the material, so each request is valid just because of its one
// change. For the exact top note, 71 % 12 = 11.
TEST(SearchPhysicalVoicings, RequiredClassesMayComeFromBassTopOrPinnedStrings) {
  struct Case {
    const char* what;
    std::function<void(VoicingSearchRequest&)> change;
  };
  const std::vector<Case> cases = {
      {"required bass", [](auto& r) { r.required_bass = 11; }},
      {"required top", [](auto& r) { r.required_top = 11; }},
      {"exact top note", [](auto& r) { r.exact_top_note = 71; }},
      {"pinned open string", [](auto& r) { r.string_constraints[4] = O; }},  // B3
      {"pinned fretted string", [](auto& r) { r.string_constraints[3] = F(4); }},  // G3 + 4
  };
  for (const auto& c : cases) {
    VoicingSearchRequest request = guitar_request({0, 4, 7}, {11});
    c.change(request);
    EXPECT_TRUE(search(request).has_value()) << c.what;
  }
}

TEST(SearchPhysicalVoicings, FindsTheOpenCShape) {
  VoicingSearchRequest request = guitar_request({0, 4, 7}, {0, 4, 7});
  request.preferred_bass = 0;
  request.min_sounding_strings = 5;
  auto result = search(request);
  ASSERT_TRUE(result.has_value());
  // Without this, a failure to find the shape below could simply mean that the search stopped
  // early.
  ASSERT_FALSE(result->budget_exhausted);
  const StringStates open_c = {M, F(3), F(2), O, F(1), O};
  auto it = std::find_if(result->candidates.begin(), result->candidates.end(),
                         [&](const auto& c) { return c.voicing.states == open_c; });
  ASSERT_NE(it, result->candidates.end());
  // Span 2 x 1.4 + three fingers x 0.8 + lowest fret 1 x 0.25 - two open strings x 0.4.
  EXPECT_FLOAT_EQ(it->score, 4.65f);
  // Highest fret 3, span 2, no barre and a score under 5.5 meet the conditions for the lowest
  // level.
  EXPECT_EQ(it->difficulty, 0);
  EXPECT_EQ(it->pitch_classes, (std::vector<std::uint8_t>{0, 4, 7}));
  // String index 1 is tuned to 45, and 45 + 3 = 48.
  EXPECT_EQ(it->voicing.notes[1], (SoundingNote{true, 48}));
  EXPECT_FALSE(it->voicing.notes[0].sounding);
  EXPECT_EQ(it->fingering.fingers_used, 3);
}

TEST(SearchPhysicalVoicings, ScoresAPinnedBarreShape) {
  VoicingSearchRequest request = guitar_request({5, 9, 0}, {5, 9, 0});
  request.string_constraints = {F(1), F(3), F(3), F(2), F(1), F(1)};
  request.preferred_bass = 5;
  auto result = search(request);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->candidates.size(), 1u);
  const VoicingCandidate& f = result->candidates[0];
  EXPECT_EQ(f.fingering.barre, (Barre{1, 6, 1}));
  // Span 2 x 1.4, four fingers x 0.8, lowest fret 1 x 0.25 and the barre charge, 7.75 in all. The
  // bass 41 has class 5, as preferred, so no penalty is added.
  EXPECT_FLOAT_EQ(f.score, 2.8f + 3.2f + 0.25f + 1.5f);
  EXPECT_EQ(f.difficulty, 1);
  EXPECT_EQ(f.pitch_classes, (std::vector<std::uint8_t>{5, 0, 9}));
  EXPECT_EQ(result->complete_shapes, 1u);
  // One root node plus one for each of the six pinned strings.
  EXPECT_EQ(result->visited_nodes, 7u);

  request.barre_allowed = false;  // six fretted notes need six fingers
  result = search(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->candidates.empty());
  // The shape is still counted: a failed fingering removes the candidate, not the complete shape.
  EXPECT_EQ(result->complete_shapes, 1u);
}

TEST(SearchPhysicalVoicings, EqualScoresFollowTheShapeKey) {
  // Only the lowest string is free; it may be muted or ring open, and its
  // open weight is 0, so both shapes score the same.
  VoicingSearchRequest request = guitar_request({4, 7, 11}, {});
  request.string_constraints = {X, M, M, F(4), O, O};
  // Needed for the open variant, where strings 1 and 2 are muted between sounding strings.
  request.interior_mutes_allowed = true;
  request.open_string_weights = {0, 1, 1, 1, 1, 1};
  // With room for one result, the trim itself has to honour the tie order; keeping whichever equal
  // score came last would return the open variant.
  request.max_results = 1;
  auto result = search(request);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->candidates.size(), 1u);
  EXPECT_EQ(result->candidates[0].voicing.states[0], M);

  request.max_results = 2;
  result = search(request);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->candidates.size(), 2u);
  EXPECT_EQ(result->candidates[0].voicing.states[0], M);
  EXPECT_EQ(result->candidates[1].voicing.states[0], O);
  EXPECT_EQ(result->candidates[0].score, result->candidates[1].score);
}

TEST(SearchPhysicalVoicings, InteriorMutesOnlyWhenAllowed) {
  VoicingSearchRequest request = guitar_request(kAllClasses, {});
  request.string_constraints = {O, O, M, O, M, M};
  auto result = search(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->candidates.empty());
  // An interior mute stops a shape from being counted at all, unlike a failed fingering.
  EXPECT_EQ(result->complete_shapes, 0u);

  request.interior_mutes_allowed = true;
  result = search(request);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->candidates.size(), 1u);
  EXPECT_EQ(result->candidates[0].voicing.states, request.string_constraints);
}

TEST(SearchPhysicalVoicings, ShapesNeedingFiveFingersGiveNoCandidates) {
  VoicingSearchRequest request = guitar_request(kAllClasses, {});
  // Frets 1 to 5 span exactly the permitted 4 and lie in the window, so the finger count is what
  // rules the shape out.
  request.string_constraints = {M, F(1), F(2), F(3), F(4), F(5)};
  request.barre_allowed = false;
  auto result = search(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->candidates.empty());
  EXPECT_EQ(result->complete_shapes, 1u);
}

// The cases vary window, tuning, weights, pins and outer-note rules so that the search's pruning
// is compared with the unpruned walk under each of them.
TEST(SearchPhysicalVoicings, MatchesAnExhaustiveSearch) {
  struct Case {
    const char* what;
    VoicingSearchRequest request;
  };
  std::vector<Case> cases;
  {
    auto r = guitar_request({0, 4, 7}, {0, 4, 7});
    r.window_high = 4;
    r.max_fret_span = 3;
    r.preferred_bass = 0;
    r.max_results = 12;
    cases.push_back({"C major", r});
  }
  {
    auto r = guitar_request({9, 0, 4, 7}, {9, 0, 4});
    r.required_bass = 7;
    r.window_low = 2;
    r.window_high = 6;
    r.max_results = 40;
    r.interior_mutes_allowed = true;
    cases.push_back({"Am7 over G, window 2..=6", r});
  }
  {
    auto r = guitar_request({0, 4, 7}, {0, 4});
    r.required_bass = 11;  // a bass outside the chord
    r.preferred_bass = 0;
    r.window_high = 4;
    // 256 is the largest accepted limit, used here so that trimming does not hide differences
    // further down the list.
    r.max_results = 256;
    r.barre_allowed = false;
    cases.push_back({"C over B, every candidate", r});
  }
  {
    auto r = guitar_request({2, 5, 9}, {2});
    // Agrees with the other top rules: the pinned last string sounds 64 + 5 = 69, and 69 % 12 = 9.
    // With a span of 2, the other fretted notes are confined to frets 3 to 5.
    r.exact_top_note = 69;
    r.required_top = 9;
    r.string_constraints = {M, X, X, X, X, F(5)};
    r.open_string_weights = {0, 3, 2, 1, 0, 2};
    r.window_low = 1;
    r.window_high = 5;
    r.max_fret_span = 2;
    r.min_sounding_strings = 2;
    r.max_results = 30;
    r.preferred_bass = 2;
    cases.push_back({"D minor under a pinned top A", r});
  }
  {
    auto r = guitar_request({1, 6}, {});
    r.required_top = 3;  // an added top note outside the material
    r.window_high = 3;
    r.max_fret_span = 1;
    r.min_sounding_strings = 1;
    r.max_results = 256;
    r.interior_mutes_allowed = true;
    r.open_pitches = {38, 45, 50, 55, 59, 62};
    cases.push_back({"sparse material, open D tuning", r});
  }
  {
    auto r = guitar_request({5, 9, 0, 3}, {5, 9, 3});
    r.string_constraints = {F(1), X, X, X, X, F(1)};
    r.window_low = 1;
    r.window_high = 4;
    r.max_fret_span = 3;
    r.min_sounding_strings = 4;
    r.max_results = 8;
    cases.push_back({"F7 barre between pinned outer strings", r});
  }
  for (const auto& c : cases) {
    auto result = search(c.request);
    ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error().display();
    Reference expected = reference_search(c.request);
    EXPECT_FALSE(result->budget_exhausted) << c.what;
    EXPECT_EQ(result->complete_shapes, expected.enumerated) << c.what;
    // Guards against a hollow pass in which both sides return an empty list.
    EXPECT_FALSE(expected.candidates.empty()) << c.what;
    EXPECT_EQ(result->candidates, expected.candidates) << c.what;
  }
}

// Every string free, every pitch class allowed, frets 1..=7 within the span:
// nine options per string and nothing pruned except the all-muted shape.
VoicingSearchRequest odometer_request() {
  // Nine options are muted, open and seven frets. Frets 1 to 7 differ by at most 6, so the span
  // limit of 8 removes nothing.
  VoicingSearchRequest r = guitar_request(kAllClasses, {});
  r.window_low = 1;
  r.window_high = 7;
  r.max_fret_span = 8;
  r.min_sounding_strings = 1;
  r.interior_mutes_allowed = true;
  r.max_results = 24;
  return r;
}

TEST(SearchPhysicalVoicings, StopsExactlyAtTheShapeBudget) {
  // 9^6 shapes in key order; shape 0 (all muted) is pruned, so the
  // 250,000th complete shape is number 250,000.
  const VoicingSearchRequest request = odometer_request();
  auto result = search(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->budget_exhausted);
  // Comes from the default budgets, since search is called without any.
  EXPECT_EQ(result->complete_shapes, 250'000u);

  // Nodes entered on the way to that shape, plus the one entered after it
  // that meets the budget.
  const std::uint64_t last = 250'000;
  std::uint64_t nodes = 1;
  std::uint64_t below = 1;
  for (int depth = 6; depth >= 1; --depth) {
    // Shapes 0 to last are numbered in base 9, so the prefixes entered at a depth are last / below
    // + 1. That gives 250,001 at depth 6, 27,778 at depth 5 and 5 at depth 1; with the root they
    // add up to 281,254.
    nodes += last / below + 1;
    below *= 9;
  }
  EXPECT_EQ(result->visited_nodes, nodes + 1);

  // A stopped search still returns a ranked list, drawn from the shapes it had reached.
  EXPECT_EQ(result->candidates, reference_search(request, 250'000).candidates);
}

TEST(SearchPhysicalVoicings, CompletesBelowTheShapeBudget) {
  VoicingSearchRequest request = odometer_request();
  // Pinning the first string open also means the all-muted shape cannot occur, so each leaf is a
  // complete shape.
  request.string_constraints[0] = O;  // 9^5 shapes, none pruned
  auto result = search(request);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->budget_exhausted);
  EXPECT_EQ(result->complete_shapes, 59'049u);
  // The root, one node for the pinned string, then powers of nine for the five free strings,
  // 66,431 in total.
  EXPECT_EQ(result->visited_nodes, 1u + 1 + 9 + 81 + 729 + 6'561 + 59'049);
  EXPECT_EQ(result->candidates, reference_search(request).candidates);
}

TEST(SearchPhysicalVoicings, BudgetsStopAtTheirExactBoundary) {
  VoicingSearchRequest request = guitar_request({0, 4, 7, 11}, {0, 4});
  request.max_results = 6;
  auto full = search(request);
  ASSERT_TRUE(full.has_value());
  ASSERT_FALSE(full->budget_exhausted);
  const std::uint64_t nodes = full->visited_nodes;
  const std::uint64_t shapes = full->complete_shapes;

  // Exactly enough budget finishes the same search.
  EXPECT_EQ(search(request, {nodes, shapes + 1}).value(), full.value());
  EXPECT_EQ(search(request, {nodes, UINT64_MAX}).value(), full.value());

  auto node_stop = search(request, {nodes - 1, UINT64_MAX});
  ASSERT_TRUE(node_stop.has_value());
  EXPECT_TRUE(node_stop->budget_exhausted);
  // The node that goes over the budget is counted before the search stops, so a limit of nodes - 1
  // reports nodes.
  EXPECT_EQ(node_stop->visited_nodes, nodes);

  // Reaching the shape budget stops at the next node, so a search whose last
  // node is its last shape still completes.
  auto shape_stop = search(request, {UINT64_MAX, shapes - 1});
  ASSERT_TRUE(shape_stop.has_value());
  EXPECT_TRUE(shape_stop->budget_exhausted);
  EXPECT_EQ(shape_stop->complete_shapes, shapes - 1);
  EXPECT_EQ(shape_stop->candidates, reference_search(request, shapes - 1).candidates);
}

class CountingCancellation final : public CancellationCheck {
 public:
  explicit CountingCancellation(std::uint64_t cancel_at) : cancel_at_(cancel_at) {}
  // Counts each poll and answers true from poll number cancel_at_ onwards: with 2, the first
  // answer is false and the second true. The counter is mutable because the interface method is
  // const.
  bool is_cancelled() const override { return ++polls_ >= cancel_at_; }
  std::uint64_t polls() const { return polls_; }

 private:
  std::uint64_t cancel_at_;
  mutable std::uint64_t polls_ = 0;
};

TEST(SearchPhysicalVoicings, PollsCancellationEvery128Nodes) {
  VoicingSearchRequest request = guitar_request({0, 4, 7}, {0, 4, 7});
  request.window_high = 9;
  CountingCancellation never(UINT64_MAX);
  auto result = search_physical_voicings(request, never);
  ASSERT_TRUE(result.has_value());
  // Ensures a second poll takes place, which the cancellation at poll 2 below relies on.
  ASSERT_GE(result->visited_nodes, 256u);
  // Integer division gives one poll per full block of 128 nodes; a remainder adds none.
  EXPECT_EQ(never.polls(), result->visited_nodes / 128);

  CountingCancellation second(2);
  auto cancelled = search_physical_voicings(request, second);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().display(), "Voicing search cancelled");
  // The search must stop asking once it has been told to cancel.
  EXPECT_EQ(second.polls(), 2u);

  // A search of fewer than 128 nodes never asks.
  request.string_constraints = {M, F(3), F(2), O, F(1), O};
  // Would cancel at the very first poll, so a successful result shows that none was made. All
  // strings are pinned, which keeps the search to 7 nodes.
  CountingCancellation first(1);
  auto small = search_physical_voicings(request, first);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->candidates.size(), 1u);
  EXPECT_EQ(first.polls(), 0u);
}

TEST(SearchPhysicalVoicings, CancellationAtTheBudgetNodeWins) {
  // The budget node is a multiple of 128 (as the default 2,000,000th is): its
  // poll comes before the budget check.
  VoicingSearchRequest request = odometer_request();
  CountingCancellation never(UINT64_MAX);
  // A budget of 255 is exceeded at node 256, which is also the second polling point after node
  // 128.
  auto result = search_physical_voicings(request, never, {255, UINT64_MAX});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->budget_exhausted);
  EXPECT_EQ(result->visited_nodes, 256u);
  EXPECT_EQ(never.polls(), 2u);

  CountingCancellation at_second(2);
  // Both stops fall on node 256. The result must be the cancellation error and not a partial list
  // marked as exhausted.
  auto cancelled = search_physical_voicings(request, at_second, {255, UINT64_MAX});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().display(), "Voicing search cancelled");
}

}  // namespace
}  // namespace velloran::fret
