/*
 * Builds a table of 128 key frequencies from equal temperament, a scale with a keyboard map, or
 * explicit frequencies. A scale is measured in cents from the reference key's degree, and the
 * result is turned into Hz around the reference frequency. All three routes end in the same range
 * check, in which 0 Hz stands for a key that does not sound.
 */
#include "synth-core/synth/tuning/tuning_table.hpp"

#include <cmath>

#include <fmt/format.h>

namespace velloran::synth {
namespace {

using base::unexpected;
using Fail = base::Unexpected<std::string>;

constexpr std::size_t kLongestText = 4096;
constexpr std::size_t kMostDegrees = 4096;
constexpr double kLowestHz = 0.000001;
constexpr double kHighestHz = 1000000.0;

bool supported_hz(double hz) { return std::isfinite(hz) && hz >= kLowestHz && hz <= kHighestHz; }

Fail fail(std::string text) { return unexpected(std::move(text)); }

// Rounds towards negative infinity, where C++ division rounds towards zero: -1 / 12 gives -1 here.
// Keys below the middle key need this to land in the octave beneath it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// For a positive b the result lies in 0..b-1, so it can index a map: -1 modulo 12 is 11.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

// The degree of a key, or none when its mapping slot is null.
std::optional<std::int64_t> key_degree(const KeyboardMapping& mapping, int key) {
  const std::int64_t u = static_cast<std::int64_t>(key) - mapping.middle_key;
  // An empty map is linear, one degree per key counted from the middle key.
  if (mapping.degrees.empty()) return u;
  const auto m = static_cast<std::int64_t>(mapping.degrees.size());
  const auto& entry = mapping.degrees[static_cast<std::size_t>(floor_mod(u, m))];
  if (!entry) return std::nullopt;
  // With middle key 60, seven slots and a formal octave of 7, key 59 has u = -1. It reads slot 6
  // and adds its entry to -7, so an entry of 6 gives degree -1.
  return floor_div(u, m) * mapping.formal_octave + *entry;
}

base::Result<TuningTable, std::string> prepare_key_frequencies(const KeyFrequencies& spec) {
  if (spec.name.size() > kLongestText) return fail("description exceeds 4096 UTF-8 bytes");
  // Both parts must hold before the reference key is used as an index below.
  if (spec.reference_key > 127 || spec.frequencies_hz.size() != kTuningKeys) {
    return fail("absolute tuning requires 128 keys and a 0..127 reference");
  }
  if (!spec.frequencies_hz[spec.reference_key]) return fail("reference key cannot be unmapped");
  TuningTable table;
  // A null entry becomes 0.0, the table's mark for an unmapped key.
  for (std::size_t k = 0; k < kTuningKeys; ++k) table.frequencies_hz[k] = spec.frequencies_hz[k].value_or(0.0);
  table.reference_key = spec.reference_key;
  table.reference_hz = *spec.frequencies_hz[spec.reference_key];
  return table;
}

base::Result<TuningTable, std::string> prepare_scale(const ScaleTuning& spec) {
  VL_TRY(validate_scale(spec.scale));
  const KeyboardMapping& map = spec.mapping;
  if (map.first_key > map.last_key || map.first_key > 127 || map.last_key > 127 || map.middle_key > 127 ||
      map.reference_key > 127) {
    return fail("keyboard keys must be within 0..127 and first <= last");
  }
  if (!supported_hz(map.reference_hz)) return fail("reference frequency must be within 0.000001..1000000 Hz");
  if (map.degrees.size() > kMostDegrees) return fail("keyboard map exceeds 4096 entries");
  // The reference key needs a degree even if it lies outside first_key..last_key, since the other
  // keys are measured from it.
  const std::optional<std::int64_t> reference_degree = key_degree(map, map.reference_key);
  if (!reference_degree) return fail("reference key cannot be unmapped");
  TuningTable table;
  for (int k = 0; k < static_cast<int>(kTuningKeys); ++k) {
    const std::optional<std::int64_t> degree = key_degree(map, k);
    // Keys out of range or without a degree are passed over, so no frequency is computed for them
    // and they cannot fail the range check.
    if (k < map.first_key || k > map.last_key || !degree) continue;
    const double cents = VL_TRY(scale_span_cents(spec.scale, *reference_degree, *degree));
    // 1200 cents double the frequency: with a 440 Hz reference, a span of 1200 gives 880 Hz.
    const double hz = std::exp2(cents / 1200.0) * map.reference_hz;
    if (!supported_hz(hz)) return fail(fmt::format("mapped key {} frequency outside supported Hz range", k));
    table.frequencies_hz[static_cast<std::size_t>(k)] = hz;
  }
  table.reference_key = map.reference_key;
  table.reference_hz = map.reference_hz;
  return table;
}

}  // namespace

base::Result<double, std::string> interval_cents(const Interval& interval) {
  double cents = 0.0;
  if (const auto* c = std::get_if<CentsInterval>(&interval)) {
    cents = c->value;
  } else {
    const auto& r = std::get<RatioInterval>(interval);
    if (r.numerator == 0 || r.denominator == 0) return fail("ratio numerator and denominator must be positive");
    // A ratio of 3 to 2 comes to about 702 cents.
    cents = std::log2(static_cast<double>(r.numerator) / static_cast<double>(r.denominator)) * 1200.0;
  }
  // Negated so that NaN is refused as well. The limit of 96000 cents is 80 octaves either way.
  if (!(std::isfinite(cents) && std::fabs(cents) <= 96000.0)) {
    return fail("interval must be finite and within +/-96000 cents");
  }
  return cents;
}

// Success always carries true; the error text is what tells a bad scale from a good one.
base::Result<bool, std::string> validate_scale(const Scale& scale) {
  if (scale.name.size() > kLongestText) return fail("description exceeds 4096 UTF-8 bytes");
  if (scale.intervals.size() > kMostDegrees) return fail("scale exceeds 4096 degrees");
  for (const Interval& interval : scale.intervals) VL_TRY(interval_cents(interval));
  return true;
}

// The distance in cents between two degrees. The last interval is the period at which the scale
// repeats, and degree 0 is implied at 0 cents. With twelve steps of 100 cents, going from 0 to 14
// is one period of 1200 plus degree 2 at 200, so 1400.
base::Result<double, std::string> scale_span_cents(const Scale& scale, std::int64_t from, std::int64_t to) {
  VL_TRY(validate_scale(scale));
  const auto n = static_cast<std::int64_t>(scale.intervals.size());
  // A scale without intervals puts all mapped keys on the reference frequency.
  if (n == 0) return 0.0;
  const double period = interval_cents(scale.intervals.back()).value();
  const auto degree_cents = [&](std::int64_t k) {
    const std::int64_t r = floor_mod(k, n);
    // Interval r - 1 holds degree r because degree 0 is not stored. The value is present, since
    // validate_scale has checked each interval.
    return r == 0 ? 0.0 : interval_cents(scale.intervals[static_cast<std::size_t>(r - 1)]).value();
  };
  // The period difference is formed exactly: two 64-bit quotients may be
  // 2^64 apart.
  const __int128 periods = static_cast<__int128>(floor_div(to, n)) - static_cast<__int128>(floor_div(from, n));
  return period * static_cast<double>(periods) + degree_cents(to) - degree_cents(from);
}

base::Result<TuningTable, std::string> prepare_tuning_table(const TuningSpec& spec) {
  TuningTable table;
  if (std::holds_alternative<EqualTemperament>(spec)) {
    for (std::size_t k = 0; k < kTuningKeys; ++k) {
      // Key 69 is 440 Hz and 12 keys double it, so key 81 is 880 Hz.
      table.frequencies_hz[k] = std::exp2((static_cast<double>(k) - 69.0) / 12.0) * 440.0;
    }
    table.reference_key = 69;
    table.reference_hz = 440.0;
    table.equal_temperament = true;
  } else if (const auto* scale = std::get_if<ScaleTuning>(&spec)) {
    table = VL_TRY(prepare_scale(*scale));
  } else {
    table = VL_TRY(prepare_key_frequencies(std::get<KeyFrequencies>(spec)));
  }
  for (std::size_t k = 0; k < kTuningKeys; ++k) {
    const double hz = table.frequencies_hz[k];
    if (hz != 0.0 && !supported_hz(hz)) return fail(fmt::format("key {} frequency outside 0.000001..1000000 Hz", k));
  }
  // In the table a given 0 Hz looks the same as a null key, so the spec itself has to be searched
  // to tell them apart.
  if (const auto* keys = std::get_if<KeyFrequencies>(&spec)) {
    for (const auto& entry : keys->frequencies_hz) {
      if (entry && *entry == 0.0) return fail("zero Hz must be an explicit unmapped/null key");
    }
  }
  if (!supported_hz(table.reference_hz)) return fail("invalid tuning reference");
  return table;
}

}  // namespace velloran::synth
