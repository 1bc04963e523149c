/*
 * Answers small questions about authored roles and playback controls: how far a hold extends,
 * whether a stroke may sound among the controls, which string serves as bass and whether a role
 * rings on. The functions keep no state, and the control queries treat the instructions as a list
 * ordered by start tick.
 */
#include "arranger-core/strum/planner/catalog/roles/authored.hpp"

#include "arranger-core/strum/planner/catalog/controls/lane.hpp"
#include "arranger-core/strum/planner/catalog/phrasing/figures.hpp"

namespace velloran::arranger {

std::optional<std::uint64_t> hold_end_at(std::span<const sequencer::PlaybackInstruction> controls,
                                         std::uint64_t tick) {
  const std::optional<std::size_t> at = find_span_at_tick(controls, tick);
  // Only a hold that starts exactly on the tick counts; a tick inside one yields nothing.
  if (!at.has_value() || controls[*at].start_tick != tick || controls[*at].kind != kControlHold) {
    return std::nullopt;
  }
  std::uint64_t end = controls[*at].end_tick;
  // Extends the hold through continuations that touch end to start: a hold 0-480 followed by a
  // continuation 480-960 returns 960, while a gap or another kind stops the chain.
  for (std::size_t i = *at + 1; i < controls.size(); ++i) {
    if (controls[i].start_tick != end || controls[i].kind != kControlHoldContinuation) break;
    end = controls[i].end_tick;
  }
  return end;
}

bool control_window_test(std::span<const sequencer::PlaybackInstruction> controls,
                         std::uint64_t first_onset, std::uint64_t last_onset) {
  // Inside a control, the first onset must land on its start, the last must fall before its end,
  // and the kind must be an attack.
  if (const std::optional<std::size_t> at = find_span_at_tick(controls, first_onset)) {
    const sequencer::PlaybackInstruction& control = controls[*at];
    return first_onset == control.start_tick && last_onset < control.end_tick &&
           is_attack_control(control.kind);
  }
  auto next = std::upper_bound(
      controls.begin(), controls.end(), first_onset,
      [](std::uint64_t t, const sequencer::PlaybackInstruction& c) { return t < c.start_tick; });
  // Outside controls, the whole sweep must finish before the next one starts, or nothing may
  // follow.
  return next == controls.end() || last_onset < next->start_tick;
}

std::optional<std::uint8_t> authored_bass_string(const HarmonicSpan& span,
                                                 std::uint8_t lowest_string,
                                                 std::span<const std::uint8_t> others) {
  if (lowest_string >= kGuitarStringCount || !span.pitches[lowest_string].has_value()) {
    return std::nullopt;
  }
  const int lowest = *span.pitches[lowest_string];
  for (std::uint8_t s : others) {
    if (s >= kGuitarStringCount || !span.pitches[s].has_value()) continue;
    // Accepts octaves and fifths, including compound ones: above pitch 40, both 47 and 52 qualify.
    // Unisons and lower pitches are skipped, and the order of others decides between several
    // matches.
    const int above = int{*span.pitches[s]} - lowest;
    if (above > 0 && (above % 12 == 0 || above % 12 == 7)) return s;
  }
  return std::nullopt;
}

bool lets_ring(const VoicingContext& context, const AuthoredRole& role) {
  const std::uint8_t mode = context.options.playing_mode;
  if (mode >= kNoPlayingMode || mode % 2 == 0) return false;
  if (mode == 1 || mode == 3) return true;
  const std::uint8_t family = figure_family_of(context);
  if (family > 11) return true;
  switch (family) {
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
    case 11: return false;
    // Families 6 and 7 ring only for the bass role or positional place 0.
    case 6:
    case 7:
      return role.role_type == kRoleBassString ||
             (role.role_type == kRolePositionalString && role.position == 0);
    default: return true;
  }
}

}  // namespace velloran::arranger
