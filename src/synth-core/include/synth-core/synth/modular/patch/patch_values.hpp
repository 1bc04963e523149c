#pragma once

// Values shared by the records of the patch document: the binary64 wrapper,
// mapping values and the precision and law enumerations, with their JSON
// forms.
//
// A Wide is the one-key object {"binary64": number}, also accepted as the
// one-element array [number]. A MappingValue is a plain number (Binary32) or
// a Wide (Binary64). The enumerations are read and written by their
// snake_case names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "base/float_bits.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_writer.hpp"

namespace velloran::synth {

using base::json::JsonError;

struct Wide {
  double binary64 = 0;
  friend bool operator==(const Wide& a, const Wide& b) { return base::same_bits(a.binary64, b.binary64); }
};

struct MappingValue {
  std::variant<float, double> value;  // Binary32 or Binary64

  static MappingValue binary32(float v) { return {v}; }
  static MappingValue binary64(double v) { return {v}; }
  bool is_binary64() const { return value.index() == 1; }
  // The value in binary64 (a Binary32 value widened).
  double widened() const { return is_binary64() ? std::get<1>(value) : static_cast<double>(std::get<0>(value)); }
  friend bool operator==(const MappingValue& a, const MappingValue& b) {
    if (a.value.index() != b.value.index()) return false;
    return a.is_binary64() ? base::same_bits(std::get<1>(a.value), std::get<1>(b.value))
                           : base::same_bits(std::get<0>(a.value), std::get<0>(b.value));
  }
};

enum class ControlPrecision : std::uint8_t { LegacyF32, Precise };
enum class Precision : std::uint8_t { LegacyF32, Binary64 };
enum class VoiceEnvelopeLaw : std::uint8_t { LegacyF32, Accurate };
enum class RenderQuality : std::uint8_t { X1, X2, X4 };

// The oversampling factor of a render quality: 1, 2 or 4.
std::size_t render_quality_factor(RenderQuality quality);

inline constexpr std::array<std::string_view, 2> kControlPrecisionNames{"legacy_f32", "precise"};
inline constexpr std::array<std::string_view, 2> kPrecisionNames{"legacy_f32", "binary64"};
inline constexpr std::array<std::string_view, 2> kVoiceEnvelopeLawNames{"legacy_f32", "accurate"};
inline constexpr std::array<std::string_view, 3> kRenderQualityNames{"x1", "x2", "x4"};

constexpr std::span<const std::string_view> enum_names(ControlPrecision) { return kControlPrecisionNames; }
constexpr std::span<const std::string_view> enum_names(Precision) { return kPrecisionNames; }
constexpr std::span<const std::string_view> enum_names(VoiceEnvelopeLaw) { return kVoiceEnvelopeLawNames; }
constexpr std::span<const std::string_view> enum_names(RenderQuality) { return kRenderQualityNames; }

// What the patch readers name when a value has the wrong type.
inline constexpr std::string_view kExpectParameterIdentity = "a known scalar or bounded indexed parameter";
inline constexpr std::string_view kExpectParameterMap = "legacy physical map or one binary64 map";
inline constexpr std::string_view kExpectBinary64ParameterMap = "unique binary64 physical parameters";
inline constexpr std::string_view kExpectVariantIdentifier = "variant identifier";

// Reads one of the enumerations above (any enumeration E with enum_names(E)).
template <class E, class Reader>
base::Result<E, JsonError> read_enum(Reader& r) {
  std::size_t index = VL_TRY(base::json::read_unit_enum(r, enum_names(E{})));
  return static_cast<E>(index);
}

template <class E>
void write_enum(base::json::JsonWriter& w, E value) {
  w.string(enum_names(E{})[static_cast<std::size_t>(value)]);
}

inline constexpr base::json::FieldShape kWideFields[] = {{"binary64"}};
inline constexpr base::json::RecordShape kWideShape{"struct Wide", kWideFields};

template <class Reader>
base::Result<Wide, JsonError> read_wide(Reader& r) {
  Wide wide;
  VL_TRY(base::json::read_record(r, kWideShape, [&](Reader& fields, std::size_t) -> base::Result<void, JsonError> {
    wide.binary64 = VL_TRY(fields.read_f64());
    return {};
  }));
  return wide;
}

void write_wide(base::json::JsonWriter& w, Wide wide);

// Reads the value's complete text first and then reads that text on its own:
// as a Wide when it starts with "{", else as a binary32 number. An error of
// that inner read becomes a message holding its display text (with its
// position inside the value's text), placed at the outer position.
base::Result<MappingValue, JsonError> read_mapping_value(base::json::JsonReader& r);
void write_mapping_value(base::json::JsonWriter& w, const MappingValue& value);

// The patch writer's refusal of a number that would be written as null (which
// no reader takes back): "non-finite number in field `{field}`", no position.
JsonError non_finite_field_error(std::string_view field);
// Write `key` and the value, or refuse a non-finite value before writing
// anything.
base::Result<void, JsonError> write_finite_f32(base::json::JsonWriter& w, std::string_view key, float value);
base::Result<void, JsonError> write_finite_f64(base::json::JsonWriter& w, std::string_view key, double value);
base::Result<void, JsonError> write_finite_mapping_value(base::json::JsonWriter& w, std::string_view key,
                                                         const MappingValue& value);

}  // namespace velloran::synth
