#pragma once

// The 128-key frequency table prepared from a patch's tuning (equal
// temperament, a scale laid onto the keyboard by a mapping, or one frequency
// per key). The document's readers check nothing; every rule is checked
// here, in a fixed order, so the first broken rule decides the message.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/tuning_spec.hpp"

namespace velloran::synth {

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
