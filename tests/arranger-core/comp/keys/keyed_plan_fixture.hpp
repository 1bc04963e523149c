#pragma once

// A two-section band plan over "Cmaj7 | Am7 | Dm7 G7 | Cmaj7" and what its
// keyboard step is given: the chart, its performance and the band settings
// of both sections with the keyboard turned on.

#include <map>
#include <stdexcept>
#include <string>

#include "accompaniment/band/plan_fixture.hpp"
#include "accompaniment/section_arrangement/section_fixture.hpp"
#include "arranger-core/comp/keys/composition.hpp"
#include "sequencer-core/model/performance.hpp"

namespace velloran::arranger::keys_test {

struct KeyedPlanInputs {
  sequencer::Song song = section_test::two_section_song();
  sequencer::Performance performance;
  SectionSettings defaults = testing::fixture_settings();
  std::map<std::string, SectionSettings> settings;
  Accompaniment plan = testing::sectioned_plan();

  KeyedPlanInputs() {
    auto expanded = sequencer::expand_performance(song, {});
    if (!expanded) throw std::runtime_error(expanded.error().display());
    performance = std::move(expanded).value();
    plan.sections = performance.parts;
    for (const char* id : {"A", "B"}) {
      SectionSettings own = testing::fixture_settings();
      own.options.keyboard_mode = 1;
      settings.emplace(id, own);
    }
  }

  base::Result<Accompaniment, GenerationError> compose(const Accompaniment* previous = nullptr) const {
    return compose_keyboard_part(song, performance, defaults, settings, previous, plan);
  }
};

inline Accompaniment keyed_plan() {
  auto composed = KeyedPlanInputs().compose();
  if (!composed) throw std::runtime_error(composed.error().display());
  return std::move(composed).value();
}

}  // namespace velloran::arranger::keys_test
