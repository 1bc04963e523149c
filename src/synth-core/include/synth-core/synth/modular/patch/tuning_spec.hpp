#pragma once

// A patch's keyboard tuning: equal temperament, a scale with a keyboard
// mapping, or one frequency per key; and the master transpose, fine tuning
// and reference frequency. Plain values; the limits are tested when a patch
// is compiled. In the document a tuning is read as a value taken in whole,
// so an interval's tag may also be its index (0 cents, 1 ratio).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

struct CentsInterval {
  double value = 0.0;
  friend bool operator==(const CentsInterval&, const CentsInterval&) = default;
};

struct RatioInterval {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  friend bool operator==(const RatioInterval&, const RatioInterval&) = default;
};

// Cents, Ratio: the variant index is the kind's index.
using Interval = std::variant<CentsInterval, RatioInterval>;

struct Scale {
  std::string name;
  std::vector<Interval> intervals;
  friend bool operator==(const Scale&, const Scale&) = default;
};

struct KeyboardMapping {
  std::uint8_t first_key = 0;
  std::uint8_t last_key = 0;
  std::uint8_t middle_key = 0;
  std::uint8_t reference_key = 0;
  double reference_hz = 0.0;
  std::int32_t formal_octave = 0;
  // An absent entry silences its keys.
  std::vector<std::optional<std::int32_t>> degrees;
  friend bool operator==(const KeyboardMapping&, const KeyboardMapping&) = default;
};

struct EqualTemperament {
  friend bool operator==(const EqualTemperament&, const EqualTemperament&) = default;
};

struct ScaleTuning {
  Scale scale;
  KeyboardMapping mapping;
  friend bool operator==(const ScaleTuning&, const ScaleTuning&) = default;
};

struct KeyFrequencies {
  std::string name;
  std::uint8_t reference_key = 0;
  // An absent entry is a silent key.
  std::vector<std::optional<double>> frequencies_hz;
  friend bool operator==(const KeyFrequencies&, const KeyFrequencies&) = default;
};

// EqualTemperament, Scale, KeyFrequencies: the variant index is the kind's
// index.
using TuningSpec = std::variant<EqualTemperament, ScaleTuning, KeyFrequencies>;

struct TuningControls {
  float transpose_semitones = 0.0f;
  float fine_cents = 0.0f;
  std::optional<double> reference_hz;
  // Both values positive zero (a negative zero counts as set) and no
  // reference.
  bool is_default() const;
  friend bool operator==(const TuningControls&, const TuningControls&) = default;
};

base::Result<TuningSpec, JsonError> read_tuning_spec(base::json::JsonReader& r);
base::Result<TuningControls, JsonError> read_tuning_controls(base::json::JsonReader& r);

// Each fails only with "non-finite number in field `{}`".
base::Result<void, JsonError> write_tuning_spec(base::json::JsonWriter& w, const TuningSpec& tuning);
base::Result<void, JsonError> write_tuning_controls(base::json::JsonWriter& w, const TuningControls& controls);

}  // namespace velloran::synth
