/*
 * Decides which random seeds the bass and drums of a plan use, and stores that choice in the plan.
 * capture_sampled_seeds computes fresh seeds from the options, swaps in the previous plan's seeds
 * for locked voices, and does so per section when the plan has section settings, otherwise once
 * for the whole plan. A lock holds only while the musical clock and source range match the
 * previous plan. section_sampled_seeds reads a pair back, and check_captured_sampled_seeds tests
 * the stored record against the plan's schema and section settings.
 */
#include "arranger-core/accompaniment/band/seed_locks.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "base/float_bits.hpp"

namespace velloran::arranger {

namespace {

base::Unexpected<GenerationError> locked(const char* text) {
  return base::unexpected(GenerationError::locked_accompaniment(text));
}

// The tempos are compared by their bits, with no tolerance, so the smallest tempo change breaks a
// lock.
bool same_tempo(const Accompaniment& a, const Accompaniment& b) {
  return base::same_bits(a.tempo_bpm, b.tempo_bpm);
}

// A section may occur several times in the plan; the first occurrence stands for its source range.
// The pointer refers into the plan's own sections, so it must not outlive them.
const sequencer::PerformedPart* first_occurrence(const Accompaniment& plan,
                                                 std::string_view section) {
  const auto found = std::ranges::find(plan.sections, section, &sequencer::PerformedPart::section_id);
  return found == plan.sections.end() ? nullptr : &*found;
}

// Null covers both a plan without a meter capture and a capture without this section, and the
// caller treats the two alike.
const ChartSourceClock* meter_entry(const Accompaniment& plan, const std::string& section) {
  if (!plan.meter_capture) return nullptr;
  const auto found = plan.meter_capture->sources.find(section);
  return found == plan.meter_capture->sources.end() ? nullptr : &found->second;
}

// The previous seeds a locked section may keep.
base::Result<SeedPair, GenerationError> locked_section_seeds(const Accompaniment& plan,
                                                             const Accompaniment* previous,
                                                             const std::string& section) {
  if (previous == nullptr) return locked("locked sampled source has no previous capture");
  const auto* current = first_occurrence(plan, section);
  if (current == nullptr) return locked("sampled source has no canonical mapping");
  const auto* before = first_occurrence(*previous, section);
  if (before == nullptr) return locked("locked sampled source has no previous canonical mapping");
  const ChartSourceClock* entry = meter_entry(plan, section);
  const ChartSourceClock* previous_entry = meter_entry(*previous, section);
  // Both entries must be missing, or both present and equal. Gaining or losing a meter entry
  // counts as a change.
  const bool same_meter_entry =
      entry == nullptr ? previous_entry == nullptr
                       : previous_entry != nullptr && *entry == *previous_entry;
  // Old seeds belong to the old source range and clock. Moving source_end from 3840 to 4800, for
  // instance, refuses the lock instead of carrying the seeds over.
  const bool unchanged = current->source_start == before->source_start &&
                         current->source_end == before->source_end && same_tempo(plan, *previous) &&
                         plan.ticks_per_quarter == previous->ticks_per_quarter &&
                         plan.time_signature == previous->time_signature && same_meter_entry;
  if (!unchanged) return locked("locked sampled source clock/geometry changed");
  // Reading through section_sampled_seeds lets a previous plan without a captured pair still
  // supply seeds, derived from its options.
  return section_sampled_seeds(*previous, section);
}

}  // namespace

// With seed 100, bass_variation 2 and drum_variation 5 the pair is 102 and 105, so one voice can
// be varied while the other keeps its seed.
SeedPair fresh_sampled_seeds(const GenerationOptions& options) {
  return SeedPair{
      .bass_seed = options.seed + options.bass_variation,
      .drum_seed = options.seed + options.drum_variation,
  };
}

// Picks per voice: fresh {102, 105} and previous {7, 9} with only the bass locked give {7, 105}.
base::Result<SeedPair, GenerationError> resolve_seed_lock(SeedPair fresh, bool lock_bass,
                                                          bool lock_drums,
                                                          std::optional<SeedPair> previous) {
  // Without a lock the previous pair is ignored, so its absence is no error.
  if (!lock_bass && !lock_drums) return fresh;
  if (!previous) return locked("captured sampled-seed locks require a verifiable previous voice");
  return SeedPair{
      .bass_seed = lock_bass ? previous->bass_seed : fresh.bass_seed,
      .drum_seed = lock_drums ? previous->drum_seed : fresh.drum_seed,
  };
}

// The new seeds are built aside and the plan is replaced in the last step, so a failure on the way
// leaves the caller's plan as it was. A null previous plan is accepted as long as no voice is
// locked.
base::Result<void, GenerationError> capture_sampled_seeds(Accompaniment& plan,
                                                          const Accompaniment* previous) {
  VL_TRY(validate_accompaniment(plan));
  if (previous != nullptr) VL_TRY(validate_accompaniment(*previous));

  SampledSeeds seeds;
  if (!plan.section_settings.empty()) {
    for (const auto& [section, settings] : plan.section_settings) {
      const GenerationOptions& options = settings.options;
      std::optional<SeedPair> before;
      // The previous plan is consulted only for a section with a lock, so an unlocked section may
      // be new or have a changed clock.
      if (options.lock_bass || options.lock_drums) {
        before = VL_TRY(locked_section_seeds(plan, previous, section));
      }
      seeds.sections[section] = VL_TRY(resolve_seed_lock(
          fresh_sampled_seeds(options), options.lock_bass, options.lock_drums, before));
    }
    // With section settings, the whole-plan pair comes fresh from the plan's own options; the
    // locks act on the section pairs alone.
    const SeedPair whole = fresh_sampled_seeds(plan.options);
    seeds.bass_seed = whole.bass_seed;
    seeds.drum_seed = whole.drum_seed;
  } else {
    const GenerationOptions& options = plan.options;
    if ((options.lock_bass || options.lock_drums) && previous == nullptr) {
      return locked("locked sampled voice has no previous capture");
    }
    std::optional<SeedPair> before;
    if (previous != nullptr) {
      if (options.lock_bass || options.lock_drums) {
        // A whole-plan lock also needs a previous plan without section settings, and equal length
        // and meter capture, because one pair here covers the entire song.
        const bool unchanged = previous->section_settings.empty() && same_tempo(plan, *previous) &&
                               plan.ticks_per_quarter == previous->ticks_per_quarter &&
                               plan.time_signature == previous->time_signature &&
                               plan.length_ticks == previous->length_ticks &&
                               plan.meter_capture == previous->meter_capture;
        if (!unchanged) {
          return locked("locked sampled voice changed its global clock/source address space");
        }
      }
      // This pair is filled in even when nothing is locked; resolve_seed_lock then drops it.
      before = previous->sampled_seeds
                   ? SeedPair{previous->sampled_seeds->bass_seed, previous->sampled_seeds->drum_seed}
                   : fresh_sampled_seeds(previous->options);
    }
    const SeedPair whole = VL_TRY(
        resolve_seed_lock(fresh_sampled_seeds(options), options.lock_bass, options.lock_drums, before));
    seeds.bass_seed = whole.bass_seed;
    seeds.drum_seed = whole.drum_seed;
  }

  Accompaniment seeded = clone_accompaniment(plan);
  seeded.sampled_seeds = std::move(seeds);
  // The schema is derived from the copy, so the seeds must already be in it. The validation that
  // follows then sees the seeds and the schema together.
  set_base_schema(seeded, captured_plan_schema(seeded));
  VL_TRY(validate_accompaniment(seeded));
  plan = std::move(seeded);
  return {};
}

// A captured pair wins, then the section's own options, then the plan's options. An unknown
// section name therefore still yields a pair and no error.
SeedPair section_sampled_seeds(const Accompaniment& plan, std::string_view section) {
  if (plan.sampled_seeds) {
    const auto captured = plan.sampled_seeds->sections.find(std::string(section));
    if (captured != plan.sampled_seeds->sections.end()) return captured->second;
  }
  const auto settings = plan.section_settings.find(std::string(section));
  return fresh_sampled_seeds(settings == plan.section_settings.end() ? plan.options
                                                                     : settings->second.options);
}

// A plan without captured seeds passes. Otherwise schema, revision, section count and section
// names must all agree.
base::Result<void, GenerationError> check_captured_sampled_seeds(const Accompaniment& plan) {
  if (!plan.sampled_seeds) return {};
  const SampledSeeds& seeds = *plan.sampled_seeds;
  const std::uint32_t schema = base_schema(plan);
  // Schema 4 needs no further capture, while 6 is accepted only with a meter capture and 5 only
  // with a rhythm capture.
  bool valid = (schema == 4 || (schema == 6 && plan.meter_capture) ||
                (schema == 5 && plan.rhythm_capture)) &&
               seeds.revision == kSampledSeedsRevision && seeds.sections.size() <= kMaxSeededSections;
  valid = valid && std::ranges::all_of(seeds.sections, [&](const auto& entry) {
            return plan.section_settings.contains(entry.first);
          });
  // Every seeded section is already known to have settings, so equal sizes prove that both maps
  // hold the same names. Without section settings, the test before this one has already forced the
  // seeded sections to be empty.
  valid = valid && (plan.section_settings.empty() ||
                    plan.section_settings.size() == seeds.sections.size());
  if (!valid) {
    return base::unexpected(GenerationError::options(
        "captured sampled seeds require schema 4, revision 1, and exactly the captured canonical "
        "sources"));
  }
  return {};
}

}  // namespace velloran::arranger
