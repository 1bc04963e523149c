// Bass-and-drum generation time for the default chart and for a 64-bar
// chart, through each generation engine; and the whole band (drums, bass,
// guitar and keys) through the generator entry.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "arranger-core/accompaniment/band/accompaniment_generator.hpp"
#include "arranger-core/accompaniment/chart_meter/chart_meter_source.hpp"
#include "arranger-core/accompaniment/generate/engine/generation_engines.hpp"
#include "arranger-core/accompaniment/performance/option_resolution.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "arranger-core/style/assembly/style_registry.hpp"

namespace {

using namespace velloran;
using arranger::BuiltinStyle;

constexpr const char* kDefaultBars[] = {"Cmaj7", "Am7", "Dm7 G7", "Cmaj7"};
constexpr const char* kLongBars[] = {"Cmaj7", "Am7", "Dm7 G7", "Cmaj7", "Fmaj7", "Em7 A7",
                                     "Dm7",   "G7",  "Em7",    "A7",    "Dm7 G7", "C"};
// The meters the long chart cycles through when it changes meter.
constexpr sequencer::TimeSignature kMeterCycle[] = {{4, 4}, {7, 8}, {3, 4}, {6, 8}, {5, 4}, {4, 4}};

// One chord cell per symbol, splitting each bar evenly; one section.
sequencer::Song make_chart(const std::vector<std::string>& bars, bool meter_changes,
                           sequencer::TimeSignature plain = {4, 4}) {
  sequencer::Song song;
  song.tempo_bpm = 112.0f;
  song.time_signature = plain;
  std::uint64_t at = 0;
  std::size_t number = 0;
  for (std::size_t b = 0; b < bars.size(); ++b) {
    const sequencer::TimeSignature meter =
        meter_changes ? kMeterCycle[b % std::size(kMeterCycle)] : plain;
    if (b > 0 && meter_changes && meter != kMeterCycle[(b - 1) % std::size(kMeterCycle)]) {
      sequencer::MeterPoint point;
      point.start_tick = at;
      point.meter = meter;
      song.meter_points.push_back(point);
    }
    const std::uint64_t bar = std::uint64_t{meter.numerator} * 4 * song.ticks_per_quarter / meter.denominator;
    std::vector<std::string> cells;
    std::string cell;
    for (char c : bars[b] + " ") {
      if (c != ' ') {
        cell.push_back(c);
      } else if (!cell.empty()) {
        cells.push_back(cell);
        cell.clear();
      }
    }
    for (std::size_t c = 0; c < cells.size(); ++c) {
      sequencer::SongChord chord;
      chord.id = fmt::format("chord-{}", ++number);
      chord.source = "user";
      chord.start_tick = at + bar * c / cells.size();
      chord.length_ticks = at + bar * (c + 1) / cells.size() - chord.start_tick;
      if (!sequencer::set_chord_symbol(chord, cells[c])) std::abort();
      song.chords.push_back(std::move(chord));
    }
    at += bar;
  }
  song.length_ticks = at;
  song.schema_version = song.meter_points.empty() ? 2 : 3;
  song.sections.push_back({"section-a", "A", 0, at, 1.0f, 10});
  return song;
}

sequencer::Song default_chart() {
  return make_chart({std::begin(kDefaultBars), std::end(kDefaultBars)}, false);
}

sequencer::Song long_chart(bool meter_changes) {
  std::vector<std::string> bars;
  for (std::size_t i = 0; i < 64; ++i) bars.push_back(kLongBars[i % std::size(kLongBars)]);
  return make_chart(bars, meter_changes);
}

const arranger::StyleManifest& builtin(BuiltinStyle style) {
  return arranger::builtin_style_manifests()[static_cast<std::size_t>(style)];
}

void check(bool ok, benchmark::State& state, const std::string& error) {
  if (!ok) state.SkipWithError(error.c_str());
}

// Catalog style: the compatibility generator, then the planning-ceiling pass
// that admits the bass at the style's maximum tempo.
void BM_CatalogStyle(benchmark::State& state, sequencer::Song song) {
  const arranger::StyleManifest& manifest = builtin(BuiltinStyle::ModernPop);
  const arranger::GenerationOptions options = arranger::default_generation_options();
  for (auto _ : state) {
    auto plan = arranger::generate_compatible_accompaniment(
        song, arranger::capture_generation_style(manifest.style_id.text, manifest), options,
        std::nullopt, false, 1.0f);
    if (!plan) return check(false, state, plan.error().display());
    auto finished = arranger::generate_meter_aware_accompaniment(song, std::move(*plan), manifest);
    if (!finished) return check(false, state, finished.error().display());
    benchmark::DoNotOptimize(finished->bass_events.data());
  }
}

// A family style without a catalog recipe, through the section path.
void BM_FamilyStyle(benchmark::State& state, sequencer::Song song) {
  const arranger::StyleManifest& manifest = arranger::compatibility_style_manifests().front();
  const arranger::GenerationOptions options = arranger::default_generation_options();
  for (auto _ : state) {
    auto plan = arranger::generate_meter_aware_or_fallback(song, manifest, options, std::nullopt);
    if (!plan) return check(false, state, plan.error().display());
    benchmark::DoNotOptimize(plan->drum_events.data());
  }
}

// ALT TIME: the half-time song composed and mapped back.
void BM_HalfTime(benchmark::State& state, sequencer::Song song) {
  const arranger::StyleManifest& manifest = builtin(BuiltinStyle::Funk);
  arranger::GenerationOptions options = arranger::default_generation_options();
  options.alt_time = arranger::AltTimeMode::HalfTime;
  for (auto _ : state) {
    auto plan = arranger::generate_compatible_accompaniment(
        song, arranger::capture_generation_style(manifest.style_id.text, manifest), options,
        std::nullopt, false, 1.0f);
    if (!plan) return check(false, state, plan.error().display());
    benchmark::DoNotOptimize(plan->bass_events.data());
  }
}

// The chart clock: every written bar cut into composition measures.
void BM_ChartMeter(benchmark::State& state, sequencer::Song song) {
  const arranger::StyleRegistry& registry = arranger::global_style_registry();
  const arranger::GenerationOptions options = arranger::default_generation_options();
  for (auto _ : state) {
    auto source = arranger::compose_chart_meter_source(song, "pop", options, 1,
                                                       sequencer::BeatGrouping::EvenEighths, registry);
    if (!source) return check(false, state, source.error().display());
    benchmark::DoNotOptimize(source->plan.drum_events.data());
  }
}

// The whole band as the player asks for it: the song, its performed form,
// the style and options with the guitar and the keyboard on.
void BM_WholeBand(benchmark::State& state, sequencer::Song song, BuiltinStyle style,
                  bool chart_meter) {
  const arranger::StyleManifest& manifest = builtin(style);
  arranger::GenerationOptions options = arranger::default_generation_options();
  options.guitar = arranger::GuitarConfiguration{};
  options.keyboard_mode = 1;
  if (chart_meter) options.chart_meter = arranger::ChartMeterSetting{};
  const sequencer::PerformanceSequence performance;
  auto performed = sequencer::expand_performance(song, performance);
  if (!performed) return check(false, state, performed.error().display());
  for (auto _ : state) {
    auto plan = arranger::compose_accompaniment(song, performance, performed->song, manifest,
                                                options, nullptr);
    if (!plan) return check(false, state, plan.error());
    benchmark::DoNotOptimize(plan->keyboard);
  }
}

// A long 11/8 section played six times (A, A x2, A x2, A) in slow practice,
// with the keys on: the section bass is admitted across every linked copy,
// and a line that no common fingering plays runs the whole bounded repair
// search until the compose is refused; the label says so. Beside it, one
// compose of that section played once, and a four-bar 4/4 section played six
// times that composes.
sequencer::Song odd_meter_chart() {
  constexpr const char* kBars[] = {"E5", "G5 A5", "C5", "Bb5 A5", "E5", "F5", "G5", "D5 E5"};
  std::vector<std::string> bars;
  for (std::size_t i = 0; i < 61; ++i) bars.push_back(kBars[i % std::size(kBars)]);
  sequencer::Song song = make_chart(bars, false, {11, 8});
  song.tempo_bpm = 154.65f;
  return song;
}

sequencer::Song four_bar_chart() { return make_chart({"C", "Am", "F", "G"}, false, {4, 4}); }

enum class Expect : std::uint8_t { Composed, Refused };

void BM_RepeatedSection(benchmark::State& state, sequencer::Song song, std::uint16_t repeats, Expect expect) {
  const arranger::StyleManifest& manifest = builtin(BuiltinStyle::GrooveMetal);
  arranger::GenerationOptions options = arranger::default_generation_options();
  options.keyboard_mode = 1;
  options.slow_practice = 1;
  options.slow_practice_revision = 1;
  sequencer::PerformanceSequence performance;
  if (repeats > 1) {
    performance.steps = {{"a", "section-a", 1}, {"b", "section-a", 2}, {"c", "section-a", 2}, {"d", "section-a", 1}};
  }
  auto performed = sequencer::expand_performance(song, performance);
  if (!performed) return check(false, state, performed.error().display());
  bool composed = false;
  std::string refusal;
  for (auto _ : state) {
    auto plan = arranger::compose_accompaniment(song, performance, performed->song, manifest,
                                                options, nullptr);
    composed = plan.has_value();
    if (!plan) refusal = plan.error();
    benchmark::DoNotOptimize(plan);
  }
  if (composed != (expect == Expect::Composed)) {
    return state.SkipWithError(composed ? "composed where a refusal was timed" : refusal.substr(0, 120).c_str());
  }
  state.SetLabel(composed ? "composed" : "refused (the time is the refusal's): " + refusal.substr(0, 100));
}

// The compatibility engines take no meter map, so they play the long chart
// in 4/4; the chart clock plays it with its meter changes.
BENCHMARK_CAPTURE(BM_CatalogStyle, default_chart, default_chart())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CatalogStyle, long_chart_4_4, long_chart(false))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FamilyStyle, default_chart, default_chart())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FamilyStyle, long_chart_4_4, long_chart(false))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HalfTime, default_chart, default_chart())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HalfTime, long_chart_4_4, long_chart(false))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChartMeter, default_chart, default_chart())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ChartMeter, long_chart_meter_changes, long_chart(true))
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_WholeBand, default_chart, default_chart(), BuiltinStyle::Ballad, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeBand, long_chart_4_4, long_chart(false), BuiltinStyle::ModernPop, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeBand, long_chart_meter_changes, long_chart(true), BuiltinStyle::ModernPop,
                  true)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_RepeatedSection, played_once, odd_meter_chart(), 1, Expect::Composed)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedSection, played_six_times_refused, odd_meter_chart(), 6, Expect::Refused)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepeatedSection, four_bars_played_six_times, four_bar_chart(), 6, Expect::Composed)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
