#pragma once

// Songs written the way a user types a chart ("Cmaj7 | Am7 | Dm7 G7"), in
// one meter or with a meter per bar, and the built-in styles they are
// played in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger::testing {

inline constexpr std::string_view kDefaultChart = "Cmaj7 | Am7 | Dm7 G7 | Cmaj7";

inline std::vector<std::string> split_text(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  return parts;
}

inline std::vector<std::string> chord_cells(std::string_view bar) {
  std::vector<std::string> cells;
  for (const std::string& word : split_text(bar, ' ')) {
    if (!word.empty()) cells.push_back(word);
  }
  return cells;
}

struct ChartSpec {
  std::string_view chart = kDefaultChart;
  float tempo = 120.0f;
  // One meter per bar (the last repeats); a change adds a meter point.
  std::vector<sequencer::TimeSignature> meters = {{4, 4}};
  std::uint16_t ticks_per_quarter = 960;
  // Ticks cut from the end of the last bar.
  std::uint64_t short_last_bar = 0;
};

// Chords split each bar evenly; one section over the whole song. A cell
// that is no chord symbol stays as a label.
inline sequencer::Song chart_song(const ChartSpec& spec) {
  sequencer::Song song;
  song.title = "chart";
  song.tempo_bpm = spec.tempo;
  song.ticks_per_quarter = spec.ticks_per_quarter;
  song.time_signature = spec.meters.front();
  const std::vector<std::string> bars = split_text(spec.chart, '|');
  std::uint64_t at = 0;
  std::size_t chord_number = 0;
  for (std::size_t b = 0; b < bars.size(); ++b) {
    const sequencer::TimeSignature meter = spec.meters[std::min(b, spec.meters.size() - 1)];
    if (b > 0 && meter != spec.meters[std::min(b - 1, spec.meters.size() - 1)]) {
      sequencer::MeterPoint point;
      point.start_tick = at;
      point.meter = meter;
      song.meter_points.push_back(point);
    }
    std::uint64_t bar = std::uint64_t{meter.numerator} * 4 * spec.ticks_per_quarter / meter.denominator;
    if (b + 1 == bars.size()) bar -= spec.short_last_bar;
    const std::vector<std::string> cells = chord_cells(bars[b]);
    for (std::size_t c = 0; c < cells.size(); ++c) {
      sequencer::SongChord chord;
      chord.id = fmt::format("chord-{}", ++chord_number);
      chord.source = "user";
      chord.start_tick = at + bar * c / cells.size();
      chord.length_ticks = at + bar * (c + 1) / cells.size() - chord.start_tick;
      if (!sequencer::set_chord_symbol(chord, cells[c])) {
        chord.symbol = cells[c];
        chord.kind = sequencer::ChordKind::Unknown;
      }
      song.chords.push_back(std::move(chord));
    }
    at += bar;
  }
  song.length_ticks = at;
  song.schema_version = song.meter_points.empty() ? 2 : 3;
  song.sections.push_back({"section-a", "A", 0, at, 1.0f, 10});
  return song;
}

inline const StyleManifest& builtin_manifest(BuiltinStyle style) {
  return builtin_style_manifests()[static_cast<std::size_t>(style)];
}

// 4/4 when the style plays it, else its first meter.
inline sequencer::TimeSignature style_meter(const StyleManifest& manifest) {
  for (const sequencer::TimeSignature& meter : manifest.supported_time_signatures) {
    if (meter == sequencer::TimeSignature{4, 4}) return meter;
  }
  return manifest.supported_time_signatures.front();
}

}  // namespace velloran::arranger::testing
