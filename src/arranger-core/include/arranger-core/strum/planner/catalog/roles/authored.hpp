#pragma once

// Small lookups over sorted tick spans and the authored-role rules that the
// physical witness, the controls validation and the gesture composers share.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "arranger-core/strum/planner/catalog/roles/stroke_admission.hpp"
#include "arranger-core/strum/planner/planning/catalog_strum.hpp"
#include "sequencer-core/timing/playback_instruction.hpp"

namespace velloran::arranger {

template <class Span>
concept TickSpan = requires(const Span& span) {
  { span.start_tick } -> std::convertible_to<std::uint64_t>;
  { span.end_tick } -> std::convertible_to<std::uint64_t>;
};

// Index of the span with start <= tick < end in spans sorted by start and
// disjoint, found by bisection.
template <TickSpan Span>
std::optional<std::size_t> find_span_at_tick(std::span<const Span> spans, std::uint64_t tick) {
  auto after = std::upper_bound(spans.begin(), spans.end(), tick,
                                [](std::uint64_t t, const Span& s) { return t < s.start_tick; });
  if (after == spans.begin()) return std::nullopt;
  const auto index = static_cast<std::size_t>(after - spans.begin()) - 1;
  if (tick < spans[index].end_tick) return index;
  return std::nullopt;
}

template <TickSpan Span>
std::optional<std::size_t> find_span_at_tick(const std::vector<Span>& spans, std::uint64_t tick) {
  return find_span_at_tick(std::span<const Span>(spans), tick);
}

// When a Hold starts exactly at `tick`: its end, carried through every hold
// continuation that directly follows it.
std::optional<std::uint64_t> hold_end_at(std::span<const sequencer::PlaybackInstruction> controls,
                                         std::uint64_t tick);

// Whether a sweep from `first_onset` to `last_onset` respects the controls:
// it starts exactly on a strike-bearing control and ends inside it, or it
// starts in no control and ends before the next one begins.
bool control_window_test(std::span<const sequencer::PlaybackInstruction> controls,
                         std::uint64_t first_onset, std::uint64_t last_onset);

// The first of `others` that sounds an octave or a fifth (plus octaves)
// above the lowest sounding string of the span.
std::optional<std::uint8_t> authored_bass_string(const HarmonicSpan& span,
                                                 std::uint8_t lowest_string,
                                                 std::span<const std::uint8_t> others);

// Whether a stroke of the role rings on to its limit instead of releasing
// after its gate.
bool lets_ring(const VoicingContext& context, const AuthoredRole& role);

// The roles whose tick lies in none of the spans (sorted and disjoint).
template <TickSpan Span>
std::vector<AuthoredRole> roles_outside_spans(std::span<const AuthoredRole> roles,
                                              std::span<const Span> spans) {
  std::vector<AuthoredRole> kept;
  for (const AuthoredRole& role : roles) {
    if (!find_span_at_tick(spans, role.tick).has_value()) kept.push_back(role);
  }
  return kept;
}

}  // namespace velloran::arranger
