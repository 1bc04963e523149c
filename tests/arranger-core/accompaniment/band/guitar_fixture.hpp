#pragma once

// A chart of two sections A and B performed A B A in a built-in style with a
// guitar, the bass-and-drum plan the generators made for it, and the band's
// guitar stage (capture, then finish) over them.

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "accompaniment/band/band_fixture.hpp"
#include "arranger-core/accompaniment/band/guitar_capture.hpp"
#include "arranger-core/accompaniment/band/guitar_finish.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"
#include "sequencer-core/model/performance.hpp"

namespace velloran::arranger::testing {

inline sequencer::PerformanceSequence performance_of(std::initializer_list<std::string_view> order) {
  sequencer::PerformanceSequence sequence;
  for (std::string_view section : order) {
    sequence.steps.push_back({fmt::format("step-{}", sequence.steps.size() + 1), std::string(section), 1});
  }
  return sequence;
}

struct GuitarBand {
  sequencer::Song song;
  sequencer::Performance performed;
  SectionSettings settings;
  std::map<std::string, SectionSettings> by_section;
  Accompaniment plan;  // bass and drums only
};

// "C | Am | F | G" split after two bars, performed `order`, with the
// default guitar.
inline GuitarBand guitar_band(std::initializer_list<std::string_view> order = {"A", "B", "A"},
                              std::string_view style_id = "pop-ballad",
                              std::string_view chart = "C | Am | F | G") {
  const StyleManifest& manifest = style_named(style_id);
  GuitarBand band;
  band.song = two_section_chart(
      {.chart = chart, .tempo = manifest.tempo.preferred_bpm, .meters = {style_meter(manifest)}}, 2);
  auto performed = sequencer::expand_performance(band.song, performance_of(order));
  if (!performed) base::panic("fixture performance expands");
  band.performed = std::move(performed).value();
  GenerationOptions options;
  options.guitar = GuitarConfiguration{};
  band.settings = SectionSettings{manifest.style_id.text, manifest, options};

  StyleRegistry registry;
  if (!register_style_manifest(registry, manifest)) base::panic("fixture style registers");
  auto plan = generate_accompaniment_for_style(band.performed.song, manifest.style_id.text, {}, registry);
  if (!plan) base::panic("fixture plan generates");
  band.plan = std::move(plan).value();
  return band;
}

inline bool has_comping_control(const sequencer::Song& song) {
  for (const auto& instruction : song.playback_instructions) {
    if (instruction.part == sequencer::kPartComping) return true;
  }
  return false;
}

inline base::Result<BandGuitarSources, std::string> capture(const GuitarBand& band,
                                                            const Accompaniment* previous = nullptr) {
  return capture_band_guitar(band.song, band.performed, band.settings, band.by_section,
                             has_comping_control(band.performed.song), previous);
}

// Capture and finish, as the band assembly runs them.
inline base::Result<Accompaniment, std::string> guitar_stage(const GuitarBand& band,
                                                             const Accompaniment* previous = nullptr) {
  const BandGuitarSources sources = VL_TRY(capture(band, previous));
  return finish_band_guitar(band.performed, band.settings, band.by_section,
                            has_comping_control(band.performed.song), sources.captured,
                            sources.canonical, previous, band.plan);
}

}  // namespace velloran::arranger::testing
