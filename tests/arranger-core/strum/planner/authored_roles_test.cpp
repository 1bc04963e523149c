/*
 * Checks the lookups that decide how a written guitar figure is played: which span covers a tick,
 * how far a hold lasts, whether a sweep fits between controls, which string takes the bass and
 * whether a role rings on. Each test passes small hand-made tables to free functions, with no
 * shared state. Spans and controls are half-open throughout, so a tick on an end belongs to what
 * follows.
 */
#include "arranger-core/strum/planner/catalog/roles/authored.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "guitar_fixtures.hpp"

namespace velloran::arranger {
namespace {

using test::comping;

TEST(FindSpanAtTick, HalfOpenSpansByBisection) {
  // The spans are sorted and do not overlap, as bisection requires. Tick 20 ends the first span
  // and starts the second, so it yields index 1. The result is the position in the list, not the
  // third field of the range. Ticks in the gap from 30 to 39 yield nothing.
  const std::vector<RestControlRange> spans = {{10, 20, 0}, {20, 30, 3}, {40, 50, 0}};
  struct Case {
    std::uint64_t tick;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {{0, std::nullopt}, {9, std::nullopt}, {10, 0}, {19, 0}, {20, 1},
                        {29, 1},           {30, std::nullopt}, {35, std::nullopt}, {40, 2},
                        {49, 2},           {50, std::nullopt}, {1000, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(find_span_at_tick(spans, c.tick), c.index) << c.tick;
  EXPECT_EQ(find_span_at_tick(std::vector<RestControlRange>{}, 5), std::nullopt);
}

TEST(HoldEnd, CarriesThroughContiguousContinuations) {
  // From tick 0 the chain runs 100, 200, 300, 400, each continuation starting where the previous
  // control ended. The one at 601 misses the end at 600 by a single tick, so that hold stops at
  // 600.
  const std::vector<sequencer::PlaybackInstruction> controls = {
      comping(0, 100, kControlHold),         comping(100, 200, kControlHoldContinuation),
      comping(200, 300, kControlHoldContinuation), comping(300, 400, kControlHoldContinuation),
      comping(500, 600, kControlHold),       comping(601, 700, kControlHoldContinuation),
      comping(800, 900, kControlShot),       comping(900, 950, kControlHoldContinuation),
  };
  EXPECT_EQ(hold_end_at(controls, 0), std::optional<std::uint64_t>(400));
  EXPECT_EQ(hold_end_at(controls, 500), std::optional<std::uint64_t>(600));  // a gap ends it
  EXPECT_EQ(hold_end_at(controls, 50), std::nullopt);   // not at the hold's start
  EXPECT_EQ(hold_end_at(controls, 100), std::nullopt);  // a continuation is no hold
  EXPECT_EQ(hold_end_at(controls, 800), std::nullopt);  // a shot is no hold
  EXPECT_EQ(hold_end_at(controls, 450), std::nullopt);
}

TEST(ControlWindow, SweepsStartOnStrikesOrStayClearOfControls) {
  const std::vector<sequencer::PlaybackInstruction> controls = {
      comping(100, 200, kControlHold), comping(300, 400, kControlSilence),
      comping(500, 600, kControlShot), comping(700, 800, kControlStrike),
      comping(900, 1000, kControlSuppressAttacks)};
  struct Case {
    std::uint64_t first;
    std::uint64_t last;
    bool passes;
  };
  // The last tick is inclusive: 0 to 99 is clear, while 0 to 100 touches the hold. A sweep may
  // start exactly on a hold, shot or strike, but must end within it, so 100 to 199 passes and 100
  // to 200 does not. Silence and suppressed attacks refuse even a sweep that starts with them.
  const Case cases[] = {
      {0, 99, true},     {0, 100, false},   {100, 199, true}, {100, 200, false},
      {101, 150, false}, {250, 299, true},  {300, 310, false}, {350, 360, false},
      {500, 599, true},  {700, 710, true},  {900, 901, false}, {1000, 5000, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(control_window_test(controls, c.first, c.last), c.passes) << c.first << ".." << c.last;
  }
  EXPECT_TRUE(control_window_test({}, 5, 50));
}

// A negative pitch leaves its string unset, meaning silent. The check must precede the cast, which
// would turn -1 into 255.
HarmonicSpan span_with(std::array<int, 6> pitches) {
  HarmonicSpan span;
  for (std::size_t s = 0; s < 6; ++s) {
    if (pitches[s] >= 0) span.pitches[s] = static_cast<std::uint8_t>(pitches[s]);
  }
  return span;
}

TEST(AuthoredBassString, FirstOctaveOrFifthAboveTheLowest) {
  struct Case {
    std::array<int, 6> pitches;
    std::uint8_t lowest;
    std::vector<std::uint8_t> others;
    std::optional<std::uint8_t> bass;
  };
  // A string qualifies if it lies above the lowest one by an octave or a fifth, plus further
  // octaves: 47 - 40 = 7, 52 - 40 = 12 and 67 - 48 = 19 all match. The order of the other strings
  // decides between several matches. In the fourth case the distances are 4, 8 and 15, so none
  // fits.
  const Case cases[] = {
      {{40, 47, 52, 56, 59, 64}, 0, {1, 2, 3, 4, 5}, 1},  // E: the fifth B2
      {{40, 47, 52, 56, 59, 64}, 0, {2, 3, 4, 5}, 2},     // then the octave E3
      {{-1, 48, 52, 55, 60, 64}, 1, {2, 3, 4, 5}, 3},     // C: G3
      {{-1, 48, 52, 56, 63, -1}, 1, {2, 3, 4}, std::nullopt},
      {{-1, 48, 60, -1, -1, -1}, 1, {2}, 2},              // an octave
      {{-1, 48, 48, -1, -1, -1}, 1, {2}, std::nullopt},   // a unison is not above
      {{-1, 48, 67, -1, -1, -1}, 1, {2}, 2},              // a fifth plus an octave
      {{-1, -1, 52, 59, -1, -1}, 1, {2, 3}, std::nullopt}, // the lowest string is silent
  };
  for (const Case& c : cases) {
    EXPECT_EQ(authored_bass_string(span_with(c.pitches), c.lowest, c.others), c.bass)
        << int{c.lowest};
  }
}

TEST(LetsRing, ByPlayingModeFigureFamilyAndRole) {
  auto context = [](BuiltinStyle style, std::uint8_t mode) {
    VoicingContext c;
    c.style_manifest = test::builtin(style);
    c.options.playing_mode = mode;
    // The family is derived from the manifest, so the manifest must be assigned first.
    c.pattern_code = guitar_family_of(c.style_manifest).value();
    return c;
  };
  const AuthoredRole full{.role_type = kRoleFullChord};
  const AuthoredRole bass{.role_type = kRoleBassString};
  const AuthoredRole pick0{.role_type = kRolePositionalString, .position = 0};
  const AuthoredRole pick3{.role_type = kRolePositionalString, .position = 3};
  struct Case {
    BuiltinStyle style;
    std::uint8_t mode;
    AuthoredRole role;
    bool rings;
  };
  // Modes 1 and 3 ring here, while 0, 4, 6 and no mode do not. In modes 5 and 7 the family
  // decides: World rings in mode 5 but not in mode 7.
  const Case cases[] = {
      {BuiltinStyle::ModernPop, 0, full, false},  {BuiltinStyle::ModernPop, 4, full, false},
      {BuiltinStyle::ModernPop, 6, bass, false},  {BuiltinStyle::ModernPop, kNoPlayingMode, full, false},
      {BuiltinStyle::Funk, 1, full, true},        {BuiltinStyle::Funk, 3, full, true},
      {BuiltinStyle::ModernPop, 5, full, true},   // family 0
      {BuiltinStyle::Funk, 5, bass, false},       // family 3
      {BuiltinStyle::Techno, 7, pick3, true},     // family 8
      {BuiltinStyle::HardRock, 7, pick0, false},  // family 9
      {BuiltinStyle::World, 5, bass, true},       // family 6
      {BuiltinStyle::World, 5, pick0, true},      {BuiltinStyle::World, 7, pick3, false},
      {BuiltinStyle::BossaNova, 7, full, false},  // family 6
      {BuiltinStyle::Ballad, 7, full, true},      // family 12
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lets_ring(context(c.style, c.mode), c.role), c.rings)
        << builtin_style_id(c.style) << " mode " << int{c.mode} << " role " << int{c.role.role_type};
  }
}

TEST(RolesOutsideSpans, KeepRolesInNoSpan) {
  const std::vector<sequencer::PlaybackInstruction> controls = {comping(100, 200, kControlShot)};
  // Only the ticks differ. The control covers 100 to 199, so the roles on 100 and 199 are dropped,
  // and those on 99 and 200 stay in their order.
  const std::vector<AuthoredRole> roles = {{.tick = 99}, {.tick = 100}, {.tick = 199}, {.tick = 200}};
  EXPECT_EQ(roles_outside_spans(std::span<const AuthoredRole>(roles),
                                std::span<const sequencer::PlaybackInstruction>(controls)),
            (std::vector<AuthoredRole>{{.tick = 99}, {.tick = 200}}));
}

}  // namespace
}  // namespace velloran::arranger
