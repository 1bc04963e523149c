/*
 * Lays a song out in pattern bars and turns pattern steps into ticks. build_catalog_clock derives
 * an even grid from the time signature; a clock may instead carry an explicit bar list, which
 * catalog_bar and catalog_bar_at prefer. Regular bars count steps from their own start, while
 * chart bars begin at a phase inside an endless pattern cycle, and the step and groove functions
 * branch on that kind. The last function scales a velocity by section energy.
 */
#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "arranger-core/accompaniment/catalog_composition/catalog_recipe.hpp"
#include "arranger-core/accompaniment/phrase/groove_tick.hpp"
#include "rhythm-core/feel/groove.hpp"

namespace velloran::arranger {
namespace {

// Index = section energy 0..=10.
constexpr std::array<float, 11> kSectionVelocityScale = {0.78f, 0.92f, 0.99f, 1.04f, 1.10f, 1.16f,
                                                         0.97f, 0.76f, 0.88f, 0.74f, 1.00f};

// Rounds up without adding to the value first, so large values do not overflow: 1921 over 1920
// gives 2. The divisor must not be zero.
std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

// Builds the bar from its index alone, without a range check. An index past bar_count continues
// the grid with last unset.
CatalogBar grid_bar(const CatalogClock& clock, std::uint64_t index) {
  CatalogBar bar;
  bar.kind = CatalogBarKind::Regular;
  bar.start = index * clock.bar_length;
  bar.length = clock.bar_length;
  bar.pulse = clock.pulse;
  bar.ordinal = index;
  bar.groove_pulse = clock.pulse;
  bar.last = index + 1 == clock.bar_count;
  bar.closing = true;
  return bar;
}

}  // namespace

base::Result<CatalogClock, GenerationError> build_catalog_clock(const sequencer::Song& song) {
  // A valid song has a nonzero resolution and denominator; a broken one must
  // still not divide by zero.
  const std::uint64_t quarter = std::max<std::uint64_t>(song.ticks_per_quarter, 1);
  const std::uint64_t numerator = std::max<std::uint64_t>(song.time_signature.numerator, 1);
  const std::uint64_t denominator = std::max<std::uint64_t>(song.time_signature.denominator, 1);

  // At 480 ticks per quarter, 4/4 gives a pulse of 480, and 6/8 gives 240, tripled to 720.
  std::uint64_t pulse = quarter * 4 / denominator;
  // Compound meters (6/8, 9/8, 12/8) pulse in dotted quarters.
  if (denominator > 7 && numerator % 3 == 0) pulse *= 3;
  // Integer division can reach zero at a coarse resolution, such as 1 * 4 / 8, and later code
  // divides by the pulse.
  pulse = std::max<std::uint64_t>(pulse, 1);

  const std::uint64_t written_bar = std::max<std::uint64_t>(numerator * quarter * 4 / denominator, 1);
  // The limit counts written bars, before 2/4 or 3/8 bars are joined into longer pattern bars.
  if (ceil_div(song.length_ticks, written_bar) > kMaxCatalogBars) {
    return base::unexpected(GenerationError::options(
        fmt::format("catalog composition supports at most {} bars", kMaxCatalogBars)));
  }

  // 2/4 and 3/8 take several written bars per pattern bar, so that one
  // pattern bar holds the recipe's whole group of four pulses.
  std::uint64_t pattern_bar = written_bar;
  // At 480 ticks per quarter a 2/4 bar grows from 960 to 1920, and a 3/8 bar from 720 to 2880,
  // four pulses in both cases.
  if (numerator == 2 && denominator == 4) pattern_bar = written_bar * 2;
  if (numerator == 3 && denominator == 8) pattern_bar = written_bar * 4;

  CatalogClock clock;
  clock.bar_length = pattern_bar;
  clock.pulse = pulse;
  // A partial bar at the end counts as a whole one, so callers must still check ticks against the
  // song length.
  clock.bar_count = ceil_div(song.length_ticks, pattern_bar);
  return clock;
}

CatalogBar catalog_bar(const CatalogClock& clock, std::uint64_t index) {
  if (index < clock.bars.size()) return clock.bars[index];
  return grid_bar(clock, index);
}

CatalogBar catalog_bar_at(const CatalogClock& clock, std::uint64_t tick) {
  if (!clock.bars.empty()) {
    // Finds the last bar starting at or before the tick, which needs the bars sorted by start.
    // Ticks after the final bar belong to that bar.
    const auto after = std::upper_bound(clock.bars.begin(), clock.bars.end(), tick,
                                        [](std::uint64_t t, const CatalogBar& bar) { return t < bar.start; });
    // A tick before the first bar belongs to the first bar.
    return after == clock.bars.begin() ? clock.bars.front() : *(after - 1);
  }
  const std::uint64_t index = clock.bar_length == 0 ? 0 : tick / clock.bar_length;
  return grid_bar(clock, index);
}

std::vector<CatalogStepTick> catalog_step_ticks(const CatalogBar& bar, std::uint64_t pattern_bars,
                                                const std::vector<std::uint8_t>& steps) {
  std::vector<CatalogStepTick> ticks;
  if (bar.pulse == 0 || steps.empty()) return ticks;
  const std::uint64_t bars = std::max<std::uint64_t>(pattern_bars, 1);

  if (bar.kind == CatalogBarKind::Regular) {
    // Selects which bar of a multi-bar pattern this is; steps written for the other bars are
    // skipped.
    const std::uint64_t half = bar.ordinal % bars;
    const std::uint64_t pulses = ceil_div(bar.length, bar.pulse);
    // The pattern repeats after four pulses. A bar of six pulses takes two groups, and the steps
    // of the second that fall past the bar's end are dropped below.
    const std::uint64_t groups = ceil_div(pulses, 4);
    for (std::uint64_t group = 0; group < groups; ++group) {
      for (std::uint8_t step : steps) {
        if (catalog_step_bar(step) != half) continue;
        const std::uint64_t g = catalog_step_position(step) + kCatalogStepsPerGroup * group;
        const std::uint64_t offset = bar.pulse * g / kCatalogStepsPerPulse;
        if (offset < bar.length) ticks.push_back({bar.start + offset, catalog_step_position(step)});
      }
    }
    return ticks;
  }

  // A chart bar covers steps [first, end) of the endless pattern cycle.
  const std::uint64_t cycle = kCatalogStepsPerGroup * bars;
  const std::uint64_t first = bar.phase;
  // With 8 steps to a pulse of 480, a bar of 1440 at phase 24 covers steps 24 to 47. In a cycle of
  // 32, step 28 lands 240 ticks in, and step 4 returns as 36 and lands at 720.
  const std::uint64_t end = first + bar.length * kCatalogStepsPerPulse / bar.pulse;
  // A bar shorter than one step covers nothing, and leaving here also keeps end - 1 from wrapping
  // at zero.
  if (end <= first) return ticks;
  for (std::uint64_t c = first / cycle; c <= (end - 1) / cycle; ++c) {
    for (std::uint8_t step : steps) {
      const std::uint64_t m = c * cycle + step;
      if (m >= first && m < end) {
        ticks.push_back(
            {bar.start + (m - first) * bar.pulse / kCatalogStepsPerPulse, catalog_step_position(step)});
      }
    }
  }
  return ticks;
}

// Rounds down to the step that contains the tick. A tick before the bar, or a bar without a pulse,
// yields the starting phase.
std::uint64_t catalog_step_index(const CatalogBar& bar, std::uint64_t tick) {
  const std::uint64_t phase = bar.kind == CatalogBarKind::Chart ? bar.phase : 0;
  if (bar.pulse == 0 || tick < bar.start) return phase;
  return phase + (tick - bar.start) * kCatalogStepsPerPulse / bar.pulse;
}

// A chart bar counts steps from its phase, so any tick inside a matching step qualifies. A regular
// bar measures from the song's tick 0 and needs an exact multiple of two pulses.
bool is_half_bar_pulse(const CatalogBar& bar, std::uint64_t tick) {
  if (bar.kind == CatalogBarKind::Chart) return catalog_step_index(bar, tick) % 16 == 0;
  if (bar.pulse == 0) return tick == 0;
  return tick % (2 * bar.pulse) == 0;
}

std::uint64_t catalog_groove_tick(const CatalogClock& clock, const sequencer::Song& song,
                                  const StyleEngineSettings& engine, std::uint64_t tick) {
  const CatalogBar bar = catalog_bar_at(clock, tick);
  if (bar.kind == CatalogBarKind::Regular) return groove_tick(song, engine, tick);
  if (engine.groove_feel.code == rhythm::GrooveFeelCode::None || tick < bar.start) return tick;
  const auto offset = rhythm::groove_offset_at(engine.groove_feel, tick - bar.start, bar.groove_pulse);
  if (!offset.has_value()) return tick;
  // The groove is applied relative to the bar, and the cap keeps a late hit from moving past the
  // bar's end.
  return bar.start + std::min(bar.length, offset.value());
}

// Velocity 100 at energy 4 becomes 110, and 120 at energy 5 would be 139 and is held at 127. The
// lower bound of 1 keeps a quiet note from becoming 0. The factors do not rise steadily: energy 7
// is softer than energy 0.
std::uint8_t scale_velocity_for_section(std::uint8_t velocity, std::uint8_t energy) {
  // Energies past the table play as a section of full energy.
  const float factor = kSectionVelocityScale[std::min<std::size_t>(energy, kSectionVelocityScale.size() - 1)];
  const float scaled = std::round(static_cast<float>(velocity) * factor);
  return static_cast<std::uint8_t>(std::clamp(scaled, 1.0f, 127.0f));
}

}  // namespace velloran::arranger
