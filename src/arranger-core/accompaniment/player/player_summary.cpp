/*
 * Derives small read-only views of an accompaniment plan and a keyboard capture. The plan
 * functions give time regions and the bass and drum seeds, and fall back to whole-plan values when
 * section data is absent; the keyboard function projects a capture into notes, pedal spans and
 * stop ticks.
 */
#include "arranger-core/accompaniment/player_summary.hpp"

#include "arranger-core/comp/keys/projection.hpp"

namespace velloran::arranger {

std::vector<AccompanimentRegion> accompaniment_regions(const Accompaniment& plan) {
  std::vector<AccompanimentRegion> regions;
  // A plan without a drummer setup counts as choking; a setup turns it off with a choke_ms of 0.
  const bool chokes = !plan.options.drummer_setup.has_value() || plan.options.drummer_setup->choke_ms > 0;
  for (const sequencer::PerformedPart& part : plan.sections) {
    AccompanimentRegion region;
    region.start = part.performance_start;
    region.end = part.performance_end;
    region.section_id = part.section_id;
    region.chokes = chokes;
    regions.push_back(std::move(region));
  }
  // Callers get at least one region: a plan without sections yields one ending at length_ticks
  // with no section id set.
  if (regions.empty()) {
    AccompanimentRegion whole;
    whole.end = plan.length_ticks;
    whole.chokes = chokes;
    regions.push_back(std::move(whole));
  }
  return regions;
}

SeedPair accompaniment_take_seeds(const Accompaniment& plan) {
  if (plan.sampled_seeds) return {plan.sampled_seeds->bass_seed, plan.sampled_seeds->drum_seed};
  return {plan.options.seed + plan.options.bass_variation, plan.options.seed + plan.options.drum_variation};
}

// Despite its name this returns seeds, not a span.
SeedPair section_span_of(const Accompaniment& plan, std::string_view section_id) {
  if (plan.sampled_seeds) {
    const auto found = plan.sampled_seeds->sections.find(std::string(section_id));
    if (found != plan.sampled_seeds->sections.end()) return found->second;
  }
  return accompaniment_take_seeds(plan);
}

base::Result<PlayerKeysSummary, GenerationError> fmt_accompaniment_summary(const KeyboardCapture& keys) {
  auto performed = project_keyboard_performance(keys);
  if (!performed) return base::unexpected(GenerationError::options(performed.error()));
  PlayerKeysSummary summary;
  summary.notes.reserve(performed->notes.size());
  for (const KeyboardNote& note : performed->notes) {
    summary.notes.push_back({note.start, note.end, note.note, note.velocity, note.hand});
  }
  for (const KeyboardSpan& span : performed->pedal) summary.pedal.push_back({span.start, span.end});
  // Just the start of each rest is kept.
  for (const KeyboardSpan& rest : performed->rests) summary.stops.push_back(rest.start);
  return summary;
}

}  // namespace velloran::arranger
