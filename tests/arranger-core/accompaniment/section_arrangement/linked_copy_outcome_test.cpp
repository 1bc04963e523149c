// Whole compositions of a section played A, A x2, A, whose bass must find one
// fingering across every linked copy: each case's plan (or refusal) is
// reduced to a digest that was recorded from a known-good build, so any
// change to what the linked-copy admission decides shows up here. The case
// grid (every style, four charts, four option sets) can be written out for
// a local before/after comparison: set VELLORAN_LINKED_COPY_SWEEP to a file
// path and run the Sweep case.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "accompaniment/band/band_fixture.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"

namespace velloran::arranger {
namespace {

using testing::builtin_manifest;
using testing::compose;
using testing::Request;

struct ChartShape {
  std::string_view name;
  std::string_view chart;
  // 0/0: the style's own meter.
  sequencer::TimeSignature meter;
  // 0: the style's preferred tempo; -1: its maximum.
  float tempo;
};

constexpr ChartShape kCharts[] = {
    {"default", "Cmaj7 | Am7 | Dm7 G7 | Cmaj7", {0, 0}, 0.0f},
    {"power", "E5 | G5 A5 | C5 | Bb5 A5 | E5 | F5 | G5 | D5 E5", {11, 8}, 154.65f},
    {"changes", "C | Am7 | Dm7 G7 | Em7 A7 | Fmaj7 | Fm6 | C Am | D7 G7 | C | E7 | Am D7 | G7",
     {7, 8}, 132.0f},
    {"fast", "Gm7 C7 | Fmaj7 | Bbmaj7 | Em7b5 A7 | Dm | Dm", {5, 4}, -1.0f},
};

enum class OptionSet { SlowPractice, SlowPracticeKeys, ChartMeter, ChartMeterTouch };

constexpr std::string_view option_set_name(OptionSet set) {
  switch (set) {
    case OptionSet::SlowPractice: return "slow";
    case OptionSet::SlowPracticeKeys: return "slow_keys";
    case OptionSet::ChartMeter: return "chart";
    case OptionSet::ChartMeterTouch: return "chart_touch";
  }
  return "";
}

constexpr OptionSet kOptionSets[] = {OptionSet::SlowPractice, OptionSet::SlowPracticeKeys,
                                     OptionSet::ChartMeter, OptionSet::ChartMeterTouch};

Request linked_copy_request(BuiltinStyle style, const ChartShape& shape, OptionSet set) {
  const StyleManifest& manifest = builtin_manifest(style);
  const float tempo = shape.tempo > 0.0f    ? shape.tempo
                      : shape.tempo < 0.0f ? manifest.tempo.maximum_bpm
                                           : manifest.tempo.preferred_bpm;
  const sequencer::TimeSignature meter =
      shape.meter.numerator == 0 ? testing::style_meter(manifest) : shape.meter;
  Request request{
      .song = testing::chart_song(
          {.chart = shape.chart, .tempo = tempo, .meters = {meter}}),
      .performance = {.steps = {{"a", "section-a", 1}, {"b", "section-a", 2}, {"c", "section-a", 1}}},
      .manifest = manifest,
      .options = {},
  };
  GenerationOptions& options = request.options;
  switch (set) {
    case OptionSet::SlowPracticeKeys: options.keyboard_mode = 1; [[fallthrough]];
    case OptionSet::SlowPractice:
      options.slow_practice = 1;
      options.slow_practice_revision = 1;
      break;
    case OptionSet::ChartMeterTouch: options.bass_touch_mode = 3; [[fallthrough]];
    case OptionSet::ChartMeter: options.chart_meter = ChartMeterSetting{}; break;
  }
  return request;
}

// FNV-1a over a text rendering of everything the bass admission decides
// (the performed bass line and the notes it adds to the warnings) and of
// the rest of the bass-and-drum plan.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  return hash;
}

std::string plan_text(const base::Result<Accompaniment, std::string>& plan) {
  if (!plan) return "refused " + plan.error();
  std::string text = fmt::format("schema {} length {} tempo {}\n", plan->schema_version,
                                 plan->length_ticks, plan->tempo_bpm);
  for (const BassEvent& e : plan->bass_events) {
    text += fmt::format("b {} {} {} {} {} {} {} {} {} {} {}\n", e.chord.value_or("-"),
                        e.section.value_or("-"), e.start, e.duration, e.pitched, e.pitch, e.required,
                        static_cast<int>(e.role), static_cast<int>(e.articulation), e.energy,
                        e.velocity);
  }
  for (const DrumEvent& e : plan->drum_events) {
    text += fmt::format("d {} {} {} {} {} {} {} {} {} {}\n", e.chord_id.value_or("-"), e.section_id,
                        e.start, e.duration, e.accent, e.fill, e.articulation, e.voice, e.energy,
                        e.velocity);
  }
  for (const std::string& warning : plan->warnings) text += "w " + warning + "\n";
  for (const auto& part : plan->sections) {
    text += fmt::format("s {} {} {}\n", part.section_id, part.performance_start,
                        part.performance_end);
  }
  if (plan->keyboard) text += fmt::format("k {}\n", plan->keyboard->sources.size());
  return text;
}

std::string outcome_line(BuiltinStyle style, const ChartShape& shape, OptionSet set) {
  const auto plan = compose(linked_copy_request(style, shape, set));
  const std::string summary = plan ? "composed" : plan.error().substr(0, 100);
  return fmt::format("{} {} {} {:016x} {}", builtin_style_id(style), shape.name,
                     option_set_name(set), fnv1a(plan_text(plan)), summary);
}

struct OutcomeCase {
  const char* name;
  BuiltinStyle style;
  std::size_t chart;
  OptionSet set;
  std::uint64_t digest;
  const char* summary;  // "composed" or the start of the refusal

  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class LinkedCopyOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(LinkedCopyOutcome, MatchesTheRecordedPlan) {
  const OutcomeCase& c = GetParam();
  const auto plan = compose(linked_copy_request(c.style, kCharts[c.chart], c.set));
  const std::string summary = plan ? "composed" : plan.error();
  EXPECT_TRUE(summary.starts_with(c.summary)) << summary;
  EXPECT_EQ(fmt::format("{:016x}", fnv1a(plan_text(plan))), fmt::format("{:016x}", c.digest))
      << summary;
}

constexpr const char* kNoCommonWitness =
    "locked accompaniment is incompatible: source-canonical bass admission has no common witness "
    "after ";

// Digests recorded before the search was made incremental; each case names
// what its search went through.
const OutcomeCase kOutcomeCases[] = {
    // The first state plays in both passes.
    {"FirstStatePlays", BuiltinStyle::ModernPop, 0, OptionSet::SlowPractice, 0x2bcca8c324dfc2ba,
     "composed"},
    // Admitted after a few repairs at the maximum clock.
    {"RepairsAtTheMaximumClock", BuiltinStyle::Classical, 0, OptionSet::SlowPracticeKeys,
     0x900506669ef81816, "composed"},
    {"RepairsAnOddMeterAtTheStyleCeiling", BuiltinStyle::Bebop, 3, OptionSet::SlowPractice,
     0xe4897e0753e09480, "composed"},
    {"RepairsOnTheChartClock", BuiltinStyle::Orchestral, 2, OptionSet::ChartMeter,
     0x29aaee6ef3eedf19, "composed"},
    {"RepairsAndTouchesOnTheChartClock", BuiltinStyle::SmoothJazz, 0, OptionSet::ChartMeterTouch,
     0xafb255c0ea95b822, "composed"},
    // Refused: no successor is left, or the evaluation limit is reached.
    {"RunsOutOfSuccessors", BuiltinStyle::AlternativeMetal, 2, OptionSet::SlowPractice,
     0x211fdddb3588ae5b, kNoCommonWitness},
    {"ReachesTheEvaluationLimit", BuiltinStyle::Samba, 1, OptionSet::SlowPractice,
     0x153ca32826fa2973, kNoCommonWitness},
};

INSTANTIATE_TEST_SUITE_P(Recorded, LinkedCopyOutcome, ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkedCopyOutcomeSweep, WritesEveryCase) {
  const char* path = std::getenv("VELLORAN_LINKED_COPY_SWEEP");
  if (path == nullptr) GTEST_SKIP() << "set VELLORAN_LINKED_COPY_SWEEP to write the case grid";
  std::ofstream out(path);
  ASSERT_TRUE(out.good()) << path;
  for (std::size_t s = 0; s < kBuiltinStyleCount; ++s) {
    for (const ChartShape& shape : kCharts) {
      for (const OptionSet set : kOptionSets) {
        const auto start = std::chrono::steady_clock::now();
        const std::string line = outcome_line(static_cast<BuiltinStyle>(s), shape, set);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        out << line << "\t" << fmt::format("{:.0f} ms", took.count()) << "\n" << std::flush;
      }
    }
  }
  // The long section of the benchmark, played six times.
  Request request = linked_copy_request(BuiltinStyle::GrooveMetal, kCharts[1], OptionSet::SlowPracticeKeys);
  std::string bars;
  for (std::size_t b = 0; b < 61; ++b) {
    constexpr const char* kBars[] = {"E5", "G5 A5", "C5", "Bb5 A5", "E5", "F5", "G5", "D5 E5"};
    bars += fmt::format("{}{}", b == 0 ? "" : " | ", kBars[b % std::size(kBars)]);
  }
  request.song = testing::chart_song({.chart = bars, .tempo = 154.65f, .meters = {{11, 8}}});
  request.performance.steps = {
      {"a", "section-a", 1}, {"b", "section-a", 2}, {"c", "section-a", 2}, {"d", "section-a", 1}};
  const auto plan = compose(request);
  out << fmt::format("groove-metal long six slow_keys {:016x} {}\n", fnv1a(plan_text(plan)),
                     plan ? "composed" : plan.error().substr(0, 100));
  EXPECT_TRUE(out.good());
}

}  // namespace
}  // namespace velloran::arranger
