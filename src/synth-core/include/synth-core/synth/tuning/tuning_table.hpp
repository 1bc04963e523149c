#pragma once

// The tuning of a patch as the compiler sees it (equal temperament, a scale
// laid onto the keyboard by a mapping, or one frequency per key) and the
// 128-key frequency table prepared from it. The readers check nothing; every
// rule is checked here, in a fixed order, so the first broken rule decides
// the message.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace velloran::synth {

struct CentsInterval {
  double value = 0.0;
};
struct RatioInterval {
  std::uint64_t numerator = 1;
  std::uint64_t denominator = 1;
};
using Interval = std::variant<CentsInterval, RatioInterval>;

struct Scale {
  std::string name;
  // Entry i (from 1) is degree i above degree 0; the last is the period.
  std::vector<Interval> intervals;
};

struct KeyboardMapping {
  std::uint8_t first_key = 0;
  std::uint8_t last_key = 127;
  std::uint8_t middle_key = 60;
  std::uint8_t reference_key = 69;
  double reference_hz = 440.0;
  std::int32_t formal_octave = 12;
  // Empty: keys map one to one onto degrees. A null slot is unmapped.
  std::vector<std::optional<std::int32_t>> degrees;
};

struct EqualTemperament {};
struct ScaleTuning {
  Scale scale;
  KeyboardMapping mapping;
};
struct KeyFrequencies {
  std::string name;
  std::uint8_t reference_key = 69;
  std::vector<std::optional<double>> frequencies_hz;
};
using TuningSpec = std::variant<EqualTemperament, ScaleTuning, KeyFrequencies>;

inline constexpr std::size_t kTuningKeys = 128;

struct TuningTable {
  // 0.0 marks an unmapped key; every other entry lies in 0.000001..1000000.
  std::array<double, kTuningKeys> frequencies_hz{};
  double reference_hz = 440.0;
  std::uint8_t reference_key = 69;
  bool equal_temperament = false;
};

base::Result<double, std::string> interval_cents(const Interval& interval);
base::Result<bool, std::string> validate_scale(const Scale& scale);
// Pitch of degree `to` minus pitch of degree `from`, in cents; degrees
// outside one period wrap by floor division.
base::Result<double, std::string> scale_span_cents(const Scale& scale, std::int64_t from, std::int64_t to);
base::Result<TuningTable, std::string> prepare_tuning_table(const TuningSpec& spec);

}  // namespace velloran::synth
