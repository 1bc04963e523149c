/*
 * Decides whether a written bass line can be played by a hand, first at the tempo ceiling and then
 * at the song's own tempo. The ceiling pass fixes which notes survive and at what pitch, trying
 * stricter solutions before looser ones. The second pass puts those notes back in their written
 * timing and must keep all of them. Both passes check the melodic motion against the written
 * roles, and a list of written indices ties each realised note to its source throughout. Synth
 * lines skip the hand model and come back unchanged.
 */
#include "arranger-core/accompaniment/catalog_reachability/bass_admission.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace velloran::arranger {
namespace {

constexpr std::string_view kCeilingText =
    "maximum planning tempo must cover the active clock and be at most 320 BPM";

// Built straight from the kind, so no error variant is moved on the way.
template <class Kind>
base::Unexpected<CatalogBassError> fail(Kind&& kind) {
  return base::unexpected(CatalogBassError{std::forward<Kind>(kind)});
}

// Copies the configured limits and leaves the technique to the caller. The numeric
// octave_substitution setting becomes a flag here, so any nonzero value turns it on.
BassHandPolicy hand_policy(const BassHandLimits& limits, bool alternate_picking) {
  return BassHandPolicy{limits.attack_ms,
                        limits.repeat_ms,
                        limits.crossing_ms,
                        limits.shift_ms_per_fret,
                        limits.hand_width,
                        limits.max_leap,
                        alternate_picking ? BassTechnique::AlternatePick : BassTechnique::Fingerstyle,
                        limits.octave_substitution != 0};
}

// The two indices refer to the written line, not the realised one, and interval is the absolute
// realised distance in semitones.
struct MotionFailure {
  std::size_t from = 0;
  std::size_t to = 0;
  std::string_view rule;
  std::uint32_t interval = 0;
};

std::string describe(const MotionFailure& failure) {
  return fmt::format("{}->{} must retain {}, proposed interval is {}", failure.from, failure.to,
                     failure.rule, failure.interval);
}

// `kept[k]` is the written index of realised event k.
std::optional<MotionFailure> verify_motion(std::span<const BassEvent> written,
                                           std::span<const BassEvent> realised,
                                           std::span<const std::size_t> kept) {
  // Compares neighbours in the realised line, so two notes can meet here that had a dropped note
  // between them. Roles come from the written events. The list kept needs an entry for each
  // realised event.
  for (std::size_t k = 0; k + 1 < realised.size(); ++k) {
    const BassEvent& first = written[kept[k]];
    const BassEvent& second = written[kept[k + 1]];
    if (!first.pitched || !second.pitched || !realised[k].pitched || !realised[k + 1].pitched) {
      continue;
    }
    const int w = int(second.pitch) - int(first.pitch);
    const int r = int(realised[k + 1].pitch) - int(realised[k].pitch);
    const auto size = static_cast<std::uint32_t>(std::abs(r));
    // An approach note has to stay within two semitones of whatever now follows it, even if its
    // original target was dropped.
    if (first.role == BassRole::Approach && size > 2) {
      return MotionFailure{kept[k], kept[k + 1], kApproachRule, size};
    }
    const bool passing = first.role == BassRole::PassingTone || second.role == BassRole::PassingTone;
    // Only leaps written smaller than 8 semitones are limited. A written step of 5 that is
    // realised as 7 passes, but 5 turned into -7 passes as well, since the size alone counts.
    if (passing && std::abs(w) < 8 && size > 7) {
      return MotionFailure{kept[k], kept[k + 1], kPassingRule, size};
    }
    const bool adjacent = kept[k + 1] == kept[k] + 1;
    const bool octave = first.role == BassRole::Octave || second.role == BassRole::Octave;
    // A written octave must survive with its direction, provided no note was dropped between the
    // two. Written 36 to 48 gives w = 12, so a realised 36 to 36 (r = 0) or 48 to 36 (r = -12)
    // fails.
    if (adjacent && octave && std::abs(w) == 12 && r != w) {
      return MotionFailure{kept[k], kept[k + 1], kOctaveRule, size};
    }
  }
  return std::nullopt;
}

std::vector<std::size_t> kept_indices(const FretboardSolution& solution) {
  std::vector<std::size_t> kept;
  kept.reserve(solution.fingerings.size());
  for (const BassFingering& fingering : solution.fingerings) kept.push_back(fingering.event_index);
  return kept;
}

// Decides whether the second ceiling attempt, with octave substitution, is tried at all.
bool holds_ringing_note(std::span<const BassEvent> events) {
  return std::any_of(events.begin(), events.end(), [](const BassEvent& e) {
    return e.articulation == BassArticulation::Legato || e.articulation == BassArticulation::Sustain;
  });
}

// The first place the reference leaves the written score; durations may differ.
std::optional<std::size_t> reference_mismatch(std::span<const BassEvent> written,
                                              std::span<const BassEvent> reference) {
  // If one line is a prefix of the other, the shorter length is reported: 8 events against 10 give
  // index 8.
  const std::size_t shared = std::min(written.size(), reference.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const BassEvent& a = written[i];
    const BassEvent& b = reference[i];
    const bool same = a.start == b.start && a.pitched == b.pitched && a.pitch == b.pitch &&
                      a.required == b.required && a.role == b.role &&
                      a.articulation == b.articulation && a.chord == b.chord &&
                      a.section == b.section && a.energy == b.energy && a.velocity == b.velocity;
    if (!same) return i;
  }
  if (written.size() != reference.size()) return shared;
  return std::nullopt;
}

// events and kept run in parallel, so events[k] realises the written event kept[k]. exact_retry
// outlives the attempts because a later contour error quotes it.
struct CeilingLine {
  std::vector<BassEvent> events;  // realised at the ceiling
  std::vector<std::size_t> kept;
  std::string exact_retry;  // why the exact register was not taken, or "not needed"
};

}  // namespace

std::string CatalogBassError::display() const {
  struct Visitor {
    std::string operator()(const MixedAttacks&) const {
      return "finger bass mixes sampled finger and pick attacks; an explicit technique-change "
             "policy is required";
    }
    std::string operator()(const ReferenceMismatch& e) const {
      return fmt::format("maximum-tempo bass reference changes the written score at input event {}",
                         e.index);
    }
    std::string operator()(const NoteRemoved&) const {
      return "active-tempo realization would remove an already selected maximum-tempo note";
    }
    std::string operator()(const Contour& e) const {
      return fmt::format(
          "catalog bass contour {}->{} must retain {}, proposed interval is {}; exact-register "
          "retry: {}",
          e.from, e.to, e.rule, e.interval, e.retry);
    }
    std::string operator()(const Unreachable& e) const {
      return fmt::format("catalog {} bass ({}) is not reachable: {}",
                         bass_timbre_kind_name(e.instrument), bass_technique_name(e.technique),
                         e.error.display());
    }
  };
  return std::visit(Visitor{}, value);
}

std::string fmt_bass_catalog_error(const CatalogBassError& error) { return error.display(); }

// An empty optional means that no hand limits apply, which differs from an error. Otherwise the
// returned policy has passed validate_hand_limits.
base::Result<std::optional<BassHandPolicy>, CatalogBassError> resolve_bass_hand_policy(
    BassTimbreKind instrument, std::span<const BassEvent> events,
    const BassAdmissionPolicy& policy) {
  BassHandPolicy hand;
  switch (instrument) {
    case BassTimbreKind::Synth:
      return std::optional<BassHandPolicy>{};
    case BassTimbreKind::Acoustic:
      hand = hand_policy(policy.acoustic, false);
      break;
    case BassTimbreKind::Finger: {
      // Pick attacks must cover the whole line or none of it. Of 8 events, 3 picked gives
      // MixedAttacks, 8 picked selects alternate picking, and none selects fingerstyle. An empty
      // line also counts as fingerstyle because of the total > 0 test.
      const auto picked = std::count_if(events.begin(), events.end(), [](const BassEvent& e) {
        return e.articulation == BassArticulation::Pick;
      });
      const auto total = static_cast<std::ptrdiff_t>(events.size());
      if (picked > 0 && picked < total) return fail(CatalogBassError::MixedAttacks{});
      hand = hand_policy(policy.electric, total > 0 && picked == total);
      break;
    }
    case BassTimbreKind::Pick:
    default:
      hand = hand_policy(policy.electric, true);
      break;
  }
  if (auto valid = validate_hand_limits(hand); !valid) {
    return fail(CatalogBassError::Unreachable{instrument, hand.technique, valid.error()});
  }
  return std::optional<BassHandPolicy>{hand};
}

base::Result<CatalogBassAdmission, CatalogBassError> admit_catalog_bass(
    const sequencer::Song& song, BassTimbreKind instrument, std::span<const BassEvent> written,
    std::span<const BassEvent> reference, float tempo_ceiling, const BassAdmissionPolicy& policy) {
  const std::optional<BassHandPolicy> resolved =
      VL_TRY(resolve_bass_hand_policy(instrument, written, policy));
  // No hand to satisfy: each event is kept under its own index, and the flag physical is not set
  // here.
  if (!resolved) {
    CatalogBassAdmission admission;
    admission.events.assign(written.begin(), written.end());
    for (std::size_t i = 0; i < written.size(); ++i) admission.kept.push_back(i);
    return admission;
  }
  const BassHandPolicy hand = *resolved;
  auto unreachable = [&](FretboardError error) {
    return fail(CatalogBassError::Unreachable{instrument, hand.technique, std::move(error)});
  };

  // The finiteness test has to be explicit, since both comparisons are false for NaN. A ceiling
  // below the song's tempo is refused, because the first pass has to be at least as demanding as
  // the second.
  if (!std::isfinite(tempo_ceiling) || tempo_ceiling > 320.0f || tempo_ceiling < song.tempo_bpm) {
    return unreachable({FretboardError::InvalidOptions{std::string(kCeilingText)}});
  }
  // The reference has to match event for event, because later steps use one index for both lines.
  if (const auto index = reference_mismatch(written, reference)) {
    return fail(CatalogBassError::ReferenceMismatch{*index});
  }

  sequencer::Song at_ceiling = song;
  at_ceiling.tempo_bpm = tempo_ceiling;
  std::vector<BassEvent> line(reference.begin(), reference.end());
  // Acoustic lines are solved with picked notes treated as finger attacks. The written
  // articulation is put back after the second pass.
  if (instrument == BassTimbreKind::Acoustic) {
    for (BassEvent& event : line) {
      if (event.articulation == BassArticulation::Pick) event.articulation = BassArticulation::Finger;
    }
  }

  // At the ceiling: the exact register first, then octave substitution for
  // ringing lines, then the relaxed release.
  CeilingLine ceiling;
  bool accepted = false;
  {
    BassHandPolicy exact = hand;
    exact.octave_substitution = false;
    // Each attempt works on its own copy, so a failed one leaves the line intact for the next.
    std::vector<BassEvent> events = line;
    auto solved = solve_bass_fretboard(exact, at_ceiling, events, 0, 100, true, tempo_ceiling);
    if (!solved) {
      // A failure here is not final; its reason is stored for the message of a later contour
      // error.
      ceiling.exact_retry = solved.error().display();
    } else if (!solved->dropped.empty()) {
      ceiling.exact_retry = fmt::format("input event {} is dropped", solved->dropped.front());
    } else if (!solved->repitched.empty()) {
      ceiling.exact_retry =
          fmt::format("input event {} leaves its written pitch", solved->repitched.front());
    } else {
      const std::vector<std::size_t> kept = kept_indices(*solved);
      if (const auto failure = verify_motion(written, events, kept)) {
        ceiling.exact_retry = describe(*failure);
      } else {
        ceiling.events = std::move(events);
        ceiling.kept = kept;
        ceiling.exact_retry = "not needed";
        accepted = true;
      }
    }
  }
  // Octave changes are now accepted, but dropped notes are not. A failure falls through to the
  // release attempt and leaves exact_retry describing the first attempt.
  if (!accepted && holds_ringing_note(line)) {
    std::vector<BassEvent> events = line;
    auto solved = solve_bass_fretboard(hand, at_ceiling, events, 0, 100, true, tempo_ceiling);
    if (solved && solved->dropped.empty()) {
      const std::vector<std::size_t> kept = kept_indices(*solved);
      if (!verify_motion(written, events, kept)) {
        ceiling.events = std::move(events);
        ceiling.kept = kept;
        accepted = true;
      }
    }
  }
  if (!accepted) {
    std::vector<BassEvent> events = line;
    // Last resort, so failures return to the caller. Dropped notes are not refused at this point;
    // kept simply lists the survivors.
    auto solved = solve_bass_fretboard_with_release(hand, at_ceiling, events, policy.release_ms,
                                                    policy.retained_gate, tempo_ceiling);
    if (!solved) return unreachable(solved.error());
    const std::vector<std::size_t> kept = kept_indices(*solved);
    if (const auto failure = verify_motion(written, events, kept)) {
      return fail(CatalogBassError::Contour{failure->from, failure->to, std::string(failure->rule),
                                            failure->interval, ceiling.exact_retry});
    }
    ceiling.events = std::move(events);
    ceiling.kept = kept;
  }

  // At the song's own tempo, the notes chosen at the ceiling in their
  // written timing.
  std::vector<BassEvent> played;
  played.reserve(ceiling.events.size());
  for (std::size_t k = 0; k < ceiling.events.size(); ++k) {
    // Pitch comes from the ceiling pass, while start, duration and velocity come from the written
    // event. The articulation is the one the solver saw, which matters for acoustic lines.
    BassEvent event = written[ceiling.kept[k]];
    event.pitched = true;
    event.pitch = ceiling.events[k].pitch;
    event.articulation = line[ceiling.kept[k]].articulation;
    played.push_back(std::move(event));
  }
  std::optional<FretboardSolution> solution;
  {
    // The plain solve is taken only if it neither drops nor repitches a note. Otherwise played is
    // still untouched and the release solver starts from it.
    std::vector<BassEvent> events = played;
    auto solved = solve_bass_fretboard(hand, song, events, 0, 100, true, song.tempo_bpm);
    if (solved && solved->dropped.empty() && solved->repitched.empty()) {
      played = std::move(events);
      solution = std::move(solved).value();
    }
  }
  if (!solution) {
    auto solved = solve_bass_fretboard_with_release(hand, song, played, policy.release_ms,
                                                    policy.retained_gate, song.tempo_bpm);
    if (!solved) return unreachable(solved.error());
    solution = std::move(solved).value();
  }
  // The set of notes was settled at the ceiling, so losing one at the song's tempo is an error
  // rather than a further thinning.
  if (!solution->dropped.empty() || solution->fingerings.size() != ceiling.kept.size()) {
    return fail(CatalogBassError::NoteRemoved{});
  }
  for (std::size_t k = 0; k < played.size(); ++k) {
    played[k].articulation = written[ceiling.kept[k]].articulation;
  }
  // Checked a second time because the release solver may have moved pitches. It must run before
  // kept is moved out below.
  if (const auto failure = verify_motion(written, played, ceiling.kept)) {
    return fail(CatalogBassError::Contour{failure->from, failure->to, std::string(failure->rule),
                                          failure->interval, ceiling.exact_retry});
  }

  CatalogBassAdmission admission;
  admission.physical = true;
  // The solver numbered events within played; these loops translate to written indices. With kept
  // = {0, 2, 3}, solver index 1 becomes 2.
  for (BassFingering& fingering : solution->fingerings) {
    fingering.event_index = ceiling.kept[fingering.event_index];
  }
  for (std::size_t& index : solution->repitched) index = ceiling.kept[index];
  for (auto& [index, ticks] : solution->released) index = ceiling.kept[index];
  for (std::size_t k = 0; k < played.size(); ++k) {
    const std::size_t g = ceiling.kept[k];
    // Compares with the written score, so it also catches changes made at the ceiling. A note
    // written as 40 and lowered to 28 there is listed here even if the second solve left it at 28.
    if (played[k].pitch != written[g].pitch) admission.repitched.push_back(g);
  }
  admission.events = std::move(played);
  admission.solution = std::move(*solution);
  admission.kept = std::move(ceiling.kept);
  admission.policy = hand;
  return admission;
}

// Yields nothing for lines admitted without a hand. Otherwise there is one entry per fingering, in
// order, and an unfretted note has an empty fret.
std::optional<CapturedBassPositions> admitted_bass_positions(const CatalogBassAdmission& admission) {
  if (!admission.physical || !admission.policy) return std::nullopt;
  CapturedBassPositions positions;
  positions.ms_per_fret = admission.policy->shift_ms_per_fret;
  for (const BassFingering& fingering : admission.solution.fingerings) {
    positions.frets.push_back(fingering.fretted ? std::optional<std::uint8_t>(fingering.fret)
                                                : std::nullopt);
  }
  return positions;
}

base::Result<CatalogBassAdmission, CatalogBassError> realize_bass_line(
    const sequencer::Song& song, BassTimbreKind instrument, std::span<const BassEvent> events,
    const BassAdmissionPolicy& policy, float tempo_ceiling) {
  // The line serves as its own reference, so the caller's events set both the score and the
  // ceiling timing.
  return admit_catalog_bass(song, instrument, events, events, tempo_ceiling, policy);
}

}  // namespace velloran::arranger
