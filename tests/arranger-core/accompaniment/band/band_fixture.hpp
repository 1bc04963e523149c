#pragma once

// Charts and requests for the generator entry and band assembly tests: the
// default chart in a built-in style, and a chart of two sections A and B
// that a performance can play in any order.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "accompaniment/chart_fixtures.hpp"
#include "arranger-core/accompaniment/band/accompaniment_generator.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"
#include "sequencer-core/model/performance.hpp"

namespace velloran::arranger::testing {

inline const StyleManifest& style_named(std::string_view id) {
  auto found = lookup_style(global_style_registry(), id);
  if (!found) base::panic("fixture style is registered");
  return **found;
}

// The chart with its one section split in two: A before bar `split_bar`
// (counted from 0), B from there on.
inline sequencer::Song two_section_chart(const ChartSpec& spec, std::size_t split_bar) {
  sequencer::Song song = chart_song(spec);
  const std::vector<std::string> bars = split_text(spec.chart, '|');
  std::size_t first_chord = 0;
  for (std::size_t bar = 0; bar < split_bar; ++bar) first_chord += chord_cells(bars[bar]).size();
  const std::uint64_t boundary = song.chords.at(first_chord).start_tick;
  song.sections = {{"A", "A", 0, boundary, 1.0f, 5}, {"B", "B", boundary, song.length_ticks, 1.0f, 7}};
  return song;
}

struct Request {
  sequencer::Song song;
  sequencer::PerformanceSequence performance;
  StyleManifest manifest;
  GenerationOptions options;
};

// The song as the player hands it over: with its performed form.
inline base::Result<Accompaniment, std::string> compose(const Request& request,
                                                        const Accompaniment* previous = nullptr) {
  auto performed = sequencer::expand_performance(request.song, request.performance);
  if (!performed) return base::unexpected(performed.error().display());
  return compose_accompaniment(request.song, request.performance, performed->song, request.manifest,
                               request.options, previous);
}

// The default chart at the style's preferred tempo in a meter it plays.
inline Request default_request(std::string_view style_id) {
  const StyleManifest& manifest = style_named(style_id);
  return Request{
      .song = chart_song({.tempo = manifest.tempo.preferred_bpm, .meters = {style_meter(manifest)}}),
      .performance = {},
      .manifest = manifest,
      .options = {},
  };
}

// A change to the default pop ballad request and the refusal it must meet.
struct RequestRefusal {
  const char* name;
  std::function<void(Request&)> change;
  std::string text;
};

inline void expect_refusals(std::span<const RequestRefusal> cases) {
  for (const RequestRefusal& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = default_request("pop-ballad");
    c.change(request);
    const auto plan = compose(request);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), c.text);
  }
}

}  // namespace velloran::arranger::testing
