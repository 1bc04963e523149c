/*
 * Ties an accompaniment plan to the meter clocks of its chart, so that a plan can be shown to
 * match its song. Attaching clones the plan, sets schema 6, stores the song's meter points with
 * the source clocks, then validates and verifies the result. Checking needs only plan and capture:
 * membership, budgets and pulse policy come first, then a walk over the performed segments that
 * compares each with its slice of source clock. Verifying runs that check and then compares
 * against the live song. No state survives between calls.
 */
#include "arranger-core/accompaniment/chart/meter_capture/plan.hpp"

#include <set>
#include <utility>
#include <vector>

#include "arranger-core/accompaniment/band/plan_copy.hpp"
#include "arranger-core/accompaniment/band/plan_validation.hpp"
#include "arranger-core/accompaniment/band/rhythm_capture.hpp"
#include "base/float_bits.hpp"
#include "sequencer-core/timing/chart_meter.hpp"

namespace velloran::arranger {

namespace {

using sequencer::MeterClock;

constexpr const char* kMembership = "chart meter capture requires schema 6 and exact source membership";

base::Unexpected<std::string> fail(std::string text) { return base::unexpected(std::move(text)); }

std::string meter_text(const sequencer::MeterMapError& error) { return error.display(); }

bool same_pulse(const ChartMeterSetting& setting, std::uint32_t revision,
                sequencer::BeatGrouping pulse) {
  return setting.revision == revision && setting.pulse == pulse;
}

bool same_pulse(const ChartMeterSetting& a, const ChartMeterSetting& b) {
  return same_pulse(a, b.revision, b.pulse);
}

// Both callers drop the returned clock: they call this to prove that the song's meter map can be
// built.
base::Result<MeterClock, std::string> song_clock(const sequencer::Song& song) {
  auto clock = sequencer::build_meter_clock(song.time_signature, song.ticks_per_quarter,
                                            song.length_ticks, song.meter_points, 0);
  if (!clock) return fail(sequencer::SongError::model(meter_text(clock.error())).display());
  return std::move(clock).value();
}

base::Result<MeterClock, std::string> slice(const MeterClock& clock, std::uint64_t start,
                                            std::uint64_t end) {
  return VL_TRY_MAP(meter_text, sequencer::slice_meter_clock(clock, start, end));
}

}  // namespace

// Adds to `bars` instead of resetting it, so one counter passed through several sources enforces a
// shared budget. The composed meters are discarded; composing them proves that each bar accepts
// this revision and pulse.
base::Result<void, std::string> compose_clock_bars(const MeterClock& clock,
                                                   std::uint32_t revision,
                                                   sequencer::BeatGrouping pulse,
                                                   std::uint64_t& bars) {
  sequencer::ClockWalk walk = sequencer::walk_clock(clock, 0, clock.length_ticks);
  while (auto piece = sequencer::next_clock_segment(walk)) {
    // Incremented before the comparison, so exactly kMaxChartCaptureBars bars pass and the next
    // one fails.
    if (++bars > kMaxChartCaptureBars) return fail("captured chart sources exceed the bar budget");
    auto composed =
        sequencer::compose_chart_meter(piece->meter.numerator, piece->meter.denominator,
                                       clock.ticks_per_quarter, piece->groups, revision, pulse);
    if (!composed) return fail(composed.error().display());
  }
  return {};
}

// The clock is rebased to zero: a source stored at 1920..3840 yields ticks 0..1920. Callers that
// slice it must subtract `start` first.
base::Result<MeterClock, std::string> build_source_meter_clock(const ChartSourceClock& source,
                                                               std::uint16_t ticks_per_quarter) {
  // Rejecting empty and reversed ranges also keeps the unsigned subtraction below from wrapping.
  if (source.end <= source.start) return fail("invalid captured chart source range");
  return VL_TRY_MAP(meter_text, sequencer::build_meter_clock(
                                    source.time_signature, ticks_per_quarter,
                                    source.end - source.start, source.meter_points, 0));
}

base::Result<MeterClock, std::string> build_plan_meter_clock(const Accompaniment& plan,
                                                             const ChartClockCapture& capture) {
  return VL_TRY_MAP(meter_text,
                    sequencer::build_meter_clock(plan.time_signature, plan.ticks_per_quarter,
                                                 plan.length_ticks, capture.meter_points, 0));
}

// Places the song at address `base` of a larger source range. Only `start` and `end` are shifted;
// the meter points stay relative to the song's own beginning, as build_source_meter_clock expects.
base::Result<ChartSourceClock, std::string> capture_chart_source_clock(
    const sequencer::Song& song, std::uint64_t base, std::uint32_t revision,
    sequencer::BeatGrouping pulse) {
  VL_TRY(song_clock(song));
  // Written as a subtraction because `base + length_ticks` could itself wrap.
  if (song.length_ticks > UINT64_MAX - base) return fail("chart source address overflow");
  ChartSourceClock source{
      .meter_points = song.meter_points,
      .pulse_revision = revision,
      .pulse = pulse,
      .start = base,
      .end = base + song.length_ticks,
      .time_signature = song.time_signature,
  };
  const MeterClock clock = VL_TRY(build_source_meter_clock(source, song.ticks_per_quarter));
  // Starting from zero limits this source alone; check_chart_clock_capture later counts all
  // sources of a capture together.
  std::uint64_t bars = 0;
  VL_TRY(compose_clock_bars(clock, revision, pulse, bars));
  return source;
}

// Compares the bars that two clocks produce rather than their meter points, so slices cut from
// different places can still match. The bar number is left out on purpose of that: a source's
// opening bar may be performed much later in the plan.
bool chart_clock_slices_equal(const MeterClock& a, const MeterClock& b) {
  if (a.length_ticks != b.length_ticks) return false;
  sequencer::ClockWalk walk_a = sequencer::walk_clock(a, 0, a.length_ticks);
  sequencer::ClockWalk walk_b = sequencer::walk_clock(b, 0, b.length_ticks);
  while (true) {
    const auto piece_a = sequencer::next_clock_segment(walk_a);
    const auto piece_b = sequencer::next_clock_segment(walk_b);
    // Both walks must run out together; one clock ending early counts as a difference.
    if (!piece_a || !piece_b) return !piece_a && !piece_b;
    const bool same = piece_a->start_tick == piece_b->start_tick &&
                      piece_a->end_tick == piece_b->end_tick &&
                      piece_a->offset_ticks == piece_b->offset_ticks &&
                      piece_a->bar_ticks == piece_b->bar_ticks &&
                      piece_a->unit_ticks == piece_b->unit_ticks &&
                      piece_a->meter == piece_b->meter &&
                      std::ranges::equal(piece_a->groups, piece_b->groups);
    if (!same) return false;
  }
}

// An empty result means the sum does not fit in size_t, which the caller treats like an exceeded
// budget.
std::optional<std::size_t> count_chart_meter_points(const ChartClockCapture& capture) {
  std::size_t total = capture.meter_points.size();
  for (const auto& [id, source] : capture.sources) {
    if (source.meter_points.size() > SIZE_MAX - total) return std::nullopt;
    total += source.meter_points.size();
  }
  return total;
}

base::Result<Accompaniment, GenerationError> attach_chart_clock_capture(
    const Accompaniment& plan, const sequencer::Song& song,
    std::map<std::string, ChartSourceClock> sources) {
  Accompaniment captured = clone_accompaniment(plan);
  // Schema and capture are both set before validation, because the capture check accepts no schema
  // but 6.
  set_base_schema(captured, 6);
  captured.meter_capture = ChartClockCapture{
      .meter_points = song.meter_points,
      .sources = std::move(sources),
      .revision = kChartClockCaptureRevision,
  };
  VL_TRY(validate_accompaniment(captured));
  VL_TRY_MAP(song_model_error, verify_chart_clock_capture(*captured.meter_capture, captured, song));
  return captured;
}

// Returns at the first broken rule. The early rules support the later ones: once sources, section
// settings and performed sections are known to share the same ids, the `at()` lookups below cannot
// miss.
base::Result<void, std::string> check_chart_clock_capture(const ChartClockCapture& capture,
                                                          const Accompaniment& plan) {
  const auto& segments = plan.sections;
  // An empty source map is accepted only together with an empty segment list. Requiring
  // `chart_meter` here allows it to be dereferenced as `primary` further down.
  bool members = capture.revision == kChartClockCaptureRevision && base_schema(plan) == 6 &&
                 capture.sources.size() <= kMaxChartSources &&
                 segments.size() <= kMaxChartSegments &&
                 capture.sources.size() == plan.section_settings.size() &&
                 capture.sources.empty() == segments.empty() && plan.options.chart_meter;
  // The sizes already match, so `setting` cannot run past the end. Comparing keys pair by pair
  // relies on both containers iterating in the same key order.
  if (members) {
    auto setting = plan.section_settings.begin();
    for (const auto& [id, source] : capture.sources) {
      if (setting->first != id) {
        members = false;
        break;
      }
      ++setting;
    }
  }
  if (!members) return fail(kMembership);

  const auto points = count_chart_meter_points(capture);
  if (!points || *points > kMaxChartCapturePoints) {
    return fail("captured chart maps exceed the point budget");
  }
  const MeterClock plan_clock = VL_TRY(build_plan_meter_clock(plan, capture));

  // Repeats collapse in the set: segments A, A, B with sources A, B give two sizes of 2. Equal
  // sizes plus every source being performed make the two id sets identical.
  std::set<std::string_view> performed;
  for (const auto& segment : segments) performed.insert(segment.section_id);
  bool same_sources = performed.size() == capture.sources.size();
  for (const auto& [id, source] : capture.sources) same_sources = same_sources && performed.contains(id);
  if (!same_sources) return fail("chart capture must contain exactly its performed source clocks");

  const ChartMeterSetting& primary = *plan.options.chart_meter;
  // The plan-wide pulse has to follow the section performed first, which need not be the first key
  // in the map.
  if (!segments.empty()) {
    const auto& first = plan.section_settings.at(segments.front().section_id).options.chart_meter;
    if (!first || !same_pulse(*first, primary)) {
      return fail("chart plan's primary pulse differs from its first source");
    }
  }

  // One counter runs over all sources. Without sources, the plan's own clock is composed and
  // counted instead.
  std::uint64_t bars = 0;
  if (capture.sources.empty()) {
    VL_TRY(compose_clock_bars(plan_clock, primary.revision, primary.pulse, bars));
  }
  // Each source clock is built once and reused by every segment that repeats it. The keys are
  // views into the ids owned by `capture.sources`, which outlives this map.
  std::map<std::string_view, MeterClock> source_clocks;
  for (const auto& [id, source] : capture.sources) {
    const auto& setting = plan.section_settings.at(id).options.chart_meter;
    if (!setting || !same_pulse(*setting, source.pulse_revision, source.pulse)) {
      return fail("captured chart policy differs from its source settings");
    }
    MeterClock clock = VL_TRY(build_source_meter_clock(source, plan.ticks_per_quarter));
    VL_TRY(compose_clock_bars(clock, source.pulse_revision, source.pulse, bars));
    source_clocks.emplace(id, std::move(clock));
  }

  // A plan without occurrences is one canonical source itself: its own clock
  // was composed above and there is nothing to cover.
  if (segments.empty()) return {};
  // `position` is the end of the segments accepted so far. Each segment must start exactly there,
  // which rules out gaps, overlaps and reordering, and the last must end at the plan's length.
  std::uint64_t position = 0;
  for (const auto& segment : segments) {
    if (segment.performance_start != position || segment.performance_end <= position) {
      return fail("captured chart occurrences must cover one contiguous performance");
    }
    const auto source = capture.sources.find(segment.section_id);
    if (source == capture.sources.end()) {
      return fail("chart occurrence has no captured source clock");
    }
    const ChartSourceClock& clock = source->second;
    // Source ticks include the source's start address, so the slice below subtracts it: with
    // `clock.start` 1000, a `source_start` of 1480 becomes 480. Containment keeps that subtraction
    // from wrapping, and equal lengths mean a segment can be neither stretched nor cut in
    // performance.
    if (!(clock.start <= segment.source_start && segment.source_start < segment.source_end &&
          segment.source_end <= clock.end &&
          segment.performance_end - segment.performance_start ==
              segment.source_end - segment.source_start)) {
      return fail("chart occurrence is outside its canonical source");
    }
    const MeterClock source_slice =
        VL_TRY(slice(source_clocks.at(segment.section_id), segment.source_start - clock.start,
                     segment.source_end - clock.start));
    const MeterClock performed_slice =
        VL_TRY(slice(plan_clock, segment.performance_start, segment.performance_end));
    if (!chart_clock_slices_equal(source_slice, performed_slice)) {
      return fail("performed chart meter, grouping or phase differs from its source");
    }
    position = segment.performance_end;
  }
  if (position != plan.length_ticks) {
    return fail("captured chart occurrences do not cover the whole performance");
  }
  return {};
}

// The song is consulted only after the capture has proved consistent with the plan, so a mismatch
// reported at the end concerns the song and not the capture's structure.
base::Result<void, std::string> verify_chart_clock_capture(const ChartClockCapture& capture,
                                                           const Accompaniment& plan,
                                                           const sequencer::Song& song) {
  VL_TRY(check_chart_clock_capture(capture, plan));
  VL_TRY(song_clock(song));
  // An instruction for any part other than comping counts as played rhythm, and a plan for such a
  // song must carry a rhythm capture.
  bool played_rhythm = false;
  for (const auto& instruction : song.playback_instructions) {
    played_rhythm = played_rhythm || instruction.part != sequencer::kPartComping;
  }
  if (played_rhythm && !plan.rhythm_capture) {
    return fail("chart clock capture cannot discard played rhythm instructions");
  }
  if (plan.rhythm_capture) {
    VL_TRY_MAP(fmt_rhythm_control_error, check_rhythm_capture_song(*plan.rhythm_capture, song));
  }
  // Tempo is compared without a rounding tolerance; a song whose tempo was edited slightly no
  // longer matches its plan.
  const bool same_clock =
      base::same_bits(plan.tempo_bpm, song.tempo_bpm) &&
      plan.time_signature == song.time_signature &&
      plan.ticks_per_quarter == song.ticks_per_quarter && plan.length_ticks == song.length_ticks &&
      sequencer::meter_points_equal(capture.meter_points, song.meter_points);
  if (!same_clock) return fail("captured chart clock differs from the current performed song");
  return {};
}

// Without a capture, a single trace of chart settings is enough to fail: schema 6, a plan-wide
// `chart_meter`, or one in any section.
base::Result<void, std::string> check_chart_pulse_settings(const Accompaniment& plan) {
  if (plan.meter_capture) return check_chart_clock_capture(*plan.meter_capture, plan);
  bool chart_settings = base_schema(plan) == 6 || plan.options.chart_meter.has_value();
  for (const auto& [id, settings] : plan.section_settings) {
    chart_settings = chart_settings || settings.options.chart_meter.has_value();
  }
  if (chart_settings) return fail("chart pulse settings require an explicit schema 6 clock capture");
  return {};
}

}  // namespace velloran::arranger
