/*
 * Composes the guitar for an already performed song, stores it in a plan as the guitar capture and
 * validates the whole plan before returning it. finish_band_guitar works on its own by-value plan
 * in a fixed order: compose, choose the schema, refresh the settings, clear old performance state,
 * attach the capture, carry seeds over, validate. Failures return text alone, so a half-finished
 * plan never comes out.
 */
#include "arranger-core/accompaniment/band/guitar_finish.hpp"

#include <utility>

#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/band/seed_locks.hpp"
#include "arranger-core/accompaniment/generate/engine/plan_state.hpp"
#include "arranger-core/accompaniment/generation_error.hpp"
#include "arranger-core/strum/planner/compose/controlled_segments.hpp"

namespace velloran::arranger {

namespace {

base::Unexpected<std::string> fail(std::string text) { return base::unexpected(std::move(text)); }

struct ComposedGuitar {
  CatalogGuitarScore score{};
  bool control_policy = false;
};

// Without controls the score is assembled in one go. With controls it is composed by segments,
// strictly at first; only a ControlledSpanTemplate error leads to the second, looser attempt, and
// other errors are returned at once. control_policy is therefore true only when the strict attempt
// failed and the looser one succeeded.
base::Result<ComposedGuitar, std::string> compose_performed_guitar(
    const sequencer::Performance& performed, const CanonicalGuitarSources& canonical,
    bool controls_present) {
  if (!controls_present) {
    auto assembled =
        assemble_guitar_source_composition(performed.song, canonical, performed.parts, true);
    if (!assembled) return fail(assembled.error().display());
    return ComposedGuitar{std::move(assembled).value(), false};
  }
  auto composed =
      compose_controlled_guitar_segments(performed.song, canonical, performed.parts, true, false);
  if (composed) return ComposedGuitar{std::move(composed).value(), false};
  if (!composed.error().is<GuitarError::ControlledSpanTemplate>()) {
    return fail(composed.error().display());
  }
  // The one retry: a strike whose span has no captured whole chord entry
  // may take it from its canonical source, and the capture says so.
  auto retried =
      compose_controlled_guitar_segments(performed.song, canonical, performed.parts, true, true);
  if (!retried) return fail(retried.error().display());
  return ComposedGuitar{std::move(retried).value(), true};
}

// Picks the number check_schema will demand once the guitar capture is attached, so both must test
// the features in the same order. A plan with rhythm capture and a section arrangement gets 5, not
// 4; a plan with neither captures, seeds nor arrangement gets 3, which is valid only with a guitar
// capture.
std::uint32_t finished_schema(const Accompaniment& plan) {
  if (plan.meter_capture) return 6;
  if (plan.rhythm_capture) return 5;
  if (plan.sampled_seeds || plan_has_section_arrangement(plan)) return 4;
  return 3;
}

// The looser control policy outranks the meter capture, which outranks the plain choice between
// controlled and ordinary.
std::uint32_t capture_revision(const Accompaniment& plan, bool control_policy,
                               bool controls_present) {
  if (control_policy) return kControlEntryGuitarCapture;
  if (plan.meter_capture) return kChartPulseGuitarCapture;
  return controls_present ? kCatalogGuitarCapture : kOrdinaryGuitarCapture;
}

}  // namespace

base::Result<Accompaniment, std::string> finish_band_guitar(
    const sequencer::Performance& performed, const SectionSettings& default_settings,
    const std::map<std::string, SectionSettings>& settings_by_section, bool controls_present,
    const CapturedGuitarSources& captured, const CanonicalGuitarSources& canonical,
    const Accompaniment* previous, Accompaniment plan) {
  // The capture records the occurrences the part was composed along; a plan
  // that arranges other occurrences cannot hold it.
  if (!plan.sections.empty() && plan.sections != performed.parts) {
    return fail(
        "The guitar performance disagrees with the plan's section occurrences; the existing "
        "arrangement is retained.");
  }
  ComposedGuitar composed = VL_TRY(compose_performed_guitar(performed, canonical, controls_present));

  // Written into the keyboard's base schema when there is one, so that taking
  // the keyboard out below keeps it.
  set_base_schema(plan, finished_schema(plan));
  // Plan-wide options follow the first occurrence's section when there are occurrences, and the
  // defaults otherwise.
  plan.options = plan.sections.empty()
                     ? default_settings.options
                     : settings_of(plan.sections.front().section_id, default_settings,
                                   settings_by_section)
                           .options;
  for (auto& [id, settings] : plan.section_settings) {
    settings = settings_of(id, default_settings, settings_by_section);
  }
  reset_plan_performance_state(plan);

  // Read before the capture is built, while the plan still carries the meter capture that decides
  // it.
  const std::uint32_t revision = capture_revision(plan, composed.control_policy, controls_present);
  plan.guitar_capture = GuitarCapture{
      .composition = std::move(composed.score),
      .segments = performed.parts,
      .sources = captured,
      .revision = revision,
      .control_policy = composed.control_policy,
  };

  if (previous != nullptr && previous->sampled_seeds) {
    if (auto seeded = capture_sampled_seeds(plan, previous); !seeded) {
      return fail(fmt_generation_error(seeded.error()));
    }
  }
  // Last on purpose: it sees the schema, settings, capture and seeds together, exactly as they
  // will be returned.
  if (auto valid = validate_accompaniment(plan); !valid) {
    return fail(fmt_generation_error(valid.error()));
  }
  return plan;
}

}  // namespace velloran::arranger
