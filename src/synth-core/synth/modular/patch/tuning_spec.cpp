/*
 * Reads and writes tuning specifications and tuning controls as JSON. A tuning is a tagged
 * variant: read_tagged finds the kind, read_tuning_variant reads the rest through a ValueReader,
 * and scales descend further into intervals and a keyboard mapping. The write functions mirror
 * this, taking the tag name from the variant's index. Range checks on the musical values are not
 * part of reading; only the JSON types and integer widths are enforced here.
 */
#include "synth-core/synth/modular/patch/tuning_spec.hpp"

#include <cmath>
#include <limits>

#include "base/float_bits.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_value.hpp"
#include "synth-core/synth/modular/patch/tagged_index.hpp"

namespace velloran::synth {
namespace json = base::json;
using Done = base::Result<void, JsonError>;
using Held = json::ValueReader;

namespace {

// The order of both tag lists is fixed by the variants: the writers index them with index(), and
// the readers turn the same position back into an alternative. Moving a name would silently swap
// the meaning of stored tunings.
constexpr std::string_view kTuningTags[] = {"equal_temperament", "scale", "key_frequencies"};
constexpr std::string_view kIntervalTags[] = {"cents", "ratio"};

// Each callback receives a field's position in its table, so the tables and the branches must
// change together. In kMappingFields, "formal_octave" is position 5, and "degrees", at position 6,
// is taken by the default branch.
constexpr json::FieldShape kScaleTuningFields[] = {{"scale"}, {"mapping"}};
constexpr json::RecordShape kScaleTuningShape{"struct variant TuningSpec::Scale", kScaleTuningFields};
constexpr json::FieldShape kKeyFrequenciesFields[] = {{"name"}, {"reference_key"}, {"frequencies_hz"}};
constexpr json::RecordShape kKeyFrequenciesShape{"struct variant TuningSpec::KeyFrequencies", kKeyFrequenciesFields};
constexpr json::FieldShape kScaleFields[] = {{"name"}, {"intervals"}};
constexpr json::RecordShape kScaleShape{"struct Scale", kScaleFields};
constexpr json::FieldShape kMappingFields[] = {{"first_key"},     {"last_key"},      {"middle_key"}, {"reference_key"},
                                               {"reference_hz"},  {"formal_octave"}, {"degrees"}};
constexpr json::RecordShape kMappingShape{"struct KeyboardMapping", kMappingFields};
constexpr json::FieldShape kCentsFields[] = {{"value"}};
constexpr json::RecordShape kCentsShape{"struct variant Interval::Cents", kCentsFields};
constexpr json::FieldShape kRatioFields[] = {{"numerator"}, {"denominator"}};
constexpr json::RecordShape kRatioShape{"struct variant Interval::Ratio", kRatioFields};
constexpr json::FieldShape kControlsFields[] = {
    {"transpose_semitones"}, {"fine_cents"}, {"reference_hz", json::FieldRule::Optional}};
constexpr json::RecordShape kControlsShape{"struct TuningControls", kControlsFields};

// Accepts whole numbers from -2147483648 to 2147483647. The two ways to fail give different
// errors: 2147483648 has the right type but breaks out of the switch to the invalid value message,
// whereas a number held as neither Unsigned nor Negative, such as 1.5, is an invalid type.
base::Result<std::int32_t, JsonError> read_i32(Held& r) {
  if (VL_TRY(r.peek()) != json::JsonKind::Number) return base::unexpected(r.invalid_type("i32"));
  const json::JsonValue value = VL_TRY(r.read_value());
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  switch (value.type) {
    case json::JsonValue::Type::Unsigned:
      // The limit is widened to 64 bits before comparing, and the cast happens only after the
      // check, so no value is cut down to fit.
      if (value.unsigned_value <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int32_t>(value.unsigned_value);
      break;
    case json::JsonValue::Type::Negative:
      if (value.negative_value >= kMin) return static_cast<std::int32_t>(value.negative_value);
      break;
    default: return base::unexpected(r.error(json::invalid_type_message(value.describe(), "i32")));
  }
  return base::unexpected(r.error(json::invalid_value_message(value.describe(), "i32")));
}

// For a kind that has no members. In array form the sequence is opened and closed at once, which
// leaves no room for an element after the tag; in object form other members are ignored.
Done read_no_further_element(Held& rest) {
  if (VL_TRY(rest.peek()) != json::JsonKind::Array) return {};
  VL_TRY(rest.begin_array());
  return rest.end_sequence();
}

// Takes the whole value into memory first because the tag may be given as an index: 1 is rewritten
// to "ratio" before the tagged read begins. The held value has to outlive the reader built on it,
// so both stay in this function until the result is ready.
base::Result<Interval, JsonError> read_interval(Held& r) {
  json::JsonValue held = VL_TRY(r.read_value());
  VL_TRY(replace_tag_index(held, kIntervalTags, "type"));
  Held inner(held);
  const json::TaggedShape shape{"internally tagged enum Interval", kIntervalTags};
  return json::read_tagged(inner, shape, [](std::size_t kind, Held& rest) -> base::Result<Interval, JsonError> {
    if (kind == 0) {
      CentsInterval cents;
      // The shape has a single field, so the position carries no information and is left unnamed.
      VL_TRY(json::read_record(rest, kCentsShape, [&](Held& f, std::size_t) -> Done {
        cents.value = VL_TRY(f.read_f64());
        return {};
      }));
      return Interval{cents};
    }
    RatioInterval ratio;
    VL_TRY(json::read_record(rest, kRatioShape, [&](Held& f, std::size_t field) -> Done {
      (field == 0 ? ratio.numerator : ratio.denominator) = VL_TRY(json::read_u64(f));
      return {};
    }));
    return Interval{ratio};
  });
}

// Intervals are appended in file order, and the first one that fails ends the read of the whole
// scale.
base::Result<Scale, JsonError> read_scale(Held& r) {
  Scale scale;
  VL_TRY(json::read_record(r, kScaleShape, [&](Held& f, std::size_t field) -> Done {
    if (field == 0) {
      scale.name = std::string(VL_TRY(f.read_string("a string")));
      return {};
    }
    return json::read_sequence(f, [&](Held& e) -> Done {
      scale.intervals.push_back(VL_TRY(read_interval(e)));
      return {};
    });
  }));
  return scale;
}

base::Result<KeyboardMapping, JsonError> read_mapping(Held& r) {
  KeyboardMapping mapping;
  VL_TRY(json::read_record(r, kMappingShape, [&](Held& f, std::size_t field) -> Done {
    switch (field) {
      case 0: mapping.first_key = VL_TRY(json::read_u8(f)); break;
      case 1: mapping.last_key = VL_TRY(json::read_u8(f)); break;
      case 2: mapping.middle_key = VL_TRY(json::read_u8(f)); break;
      case 3: mapping.reference_key = VL_TRY(json::read_u8(f)); break;
      case 4: mapping.reference_hz = VL_TRY(f.read_f64()); break;
      case 5: mapping.formal_octave = VL_TRY(read_i32(f)); break;
      default:
        return json::read_sequence(f, [&](Held& e) -> Done {
          // A degree may be null, which is stored as an empty optional and keeps its place in the
          // list; dropping it would shift the degrees that follow.
          mapping.degrees.push_back(VL_TRY(json::read_optional(e, read_i32)));
          return {};
        });
    }
    return {};
  }));
  return mapping;
}

// The kind is the position in kTuningTags: 0 is equal temperament, 1 a scale with its mapping, and
// what remains is the key frequency table.
base::Result<TuningSpec, JsonError> read_tuning_variant(std::size_t kind, Held& rest) {
  if (kind == 0) {
    VL_TRY(read_no_further_element(rest));
    return TuningSpec{EqualTemperament{}};
  }
  if (kind == 1) {
    ScaleTuning tuning;
    VL_TRY(json::read_record(rest, kScaleTuningShape, [&](Held& f, std::size_t field) -> Done {
      if (field == 0) {
        tuning.scale = VL_TRY(read_scale(f));
      } else {
        tuning.mapping = VL_TRY(read_mapping(f));
      }
      return {};
    }));
    return TuningSpec{std::move(tuning)};
  }
  KeyFrequencies keys;
  VL_TRY(json::read_record(rest, kKeyFrequenciesShape, [&](Held& f, std::size_t field) -> Done {
    switch (field) {
      case 0: keys.name = std::string(VL_TRY(f.read_string("a string"))); break;
      case 1: keys.reference_key = VL_TRY(json::read_u8(f)); break;
      default:
        return json::read_sequence(f, [&](Held& e) -> Done {
          // The lambda is needed because read_f64 is a member of the reader, while read_optional
          // wants something it can call with the reader. Null entries stay in the list as empty
          // optionals.
          keys.frequencies_hz.push_back(VL_TRY(json::read_optional(e, [](Held& v) { return v.read_f64(); })));
          return {};
        });
    }
    return {};
  }));
  return TuningSpec{std::move(keys)};
}

// Writes null for an empty degree, the counterpart of the optional read in read_mapping, so the
// list comes back with the same length.
Done write_mapping(json::JsonWriter& w, const KeyboardMapping& m) {
  w.begin_object();
  w.key("first_key");
  w.unsigned_integer(m.first_key);
  w.key("last_key");
  w.unsigned_integer(m.last_key);
  w.key("middle_key");
  w.unsigned_integer(m.middle_key);
  w.key("reference_key");
  w.unsigned_integer(m.reference_key);
  VL_TRY(write_finite_f64(w, "reference_hz", m.reference_hz));
  w.key("formal_octave");
  w.signed_integer(m.formal_octave);
  w.key("degrees");
  w.begin_array();
  for (const auto& degree : m.degrees) {
    if (degree) {
      w.signed_integer(*degree);
    } else {
      w.null();
    }
  }
  w.end_array();
  w.end_object();
  return {};
}

// Only two alternatives exist here, so anything that is not cents is fetched as a ratio; std::get
// would throw for a third.
Done write_interval(json::JsonWriter& w, const Interval& interval) {
  w.begin_object();
  w.key("type");
  w.string(kIntervalTags[interval.index()]);
  if (const auto* cents = std::get_if<CentsInterval>(&interval)) {
    VL_TRY(write_finite_f64(w, "value", cents->value));
  } else {
    const auto& ratio = std::get<RatioInterval>(interval);
    w.key("numerator");
    w.unsigned_integer(ratio.numerator);
    w.key("denominator");
    w.unsigned_integer(ratio.denominator);
  }
  w.end_object();
  return {};
}

}  // namespace

// Compares bit patterns, not values, so -0.0 does not count as default even though it equals 0.0.
// A reference frequency that is set makes the controls non-default whatever its value.
bool TuningControls::is_default() const {
  return base::same_bits(transpose_semitones, 0.0f) && base::same_bits(fine_cents, 0.0f) && !reference_hz;
}

base::Result<TuningSpec, JsonError> read_tuning_spec(json::JsonReader& r) {
  const json::TaggedShape shape{"internally tagged enum TuningSpec", kTuningTags};
  return json::read_tagged(r, shape, read_tuning_variant);
}

base::Result<TuningControls, JsonError> read_tuning_controls(json::JsonReader& r) {
  TuningControls controls;
  VL_TRY(json::read_record(r, kControlsShape, [&](json::JsonReader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: controls.transpose_semitones = VL_TRY(f.read_f32()); break;
      case 1: controls.fine_cents = VL_TRY(f.read_f32()); break;
      default:
        // The result is itself an optional, so null in the JSON clears the reference frequency.
        controls.reference_hz = VL_TRY(json::read_optional(f, [](json::JsonReader& v) { return v.read_f64(); }));
        break;
    }
    return {};
  }));
  return controls;
}

// Equal temperament matches neither branch and is written as its type alone, giving
// {"type":"equal_temperament"}.
Done write_tuning_spec(json::JsonWriter& w, const TuningSpec& tuning) {
  w.begin_object();
  w.key("type");
  w.string(kTuningTags[tuning.index()]);
  if (const auto* scale = std::get_if<ScaleTuning>(&tuning)) {
    w.key("scale");
    w.begin_object();
    w.key("name");
    w.string(scale->scale.name);
    w.key("intervals");
    w.begin_array();
    for (const Interval& interval : scale->scale.intervals) VL_TRY(write_interval(w, interval));
    w.end_array();
    w.end_object();
    w.key("mapping");
    VL_TRY(write_mapping(w, scale->mapping));
  } else if (const auto* keys = std::get_if<KeyFrequencies>(&tuning)) {
    w.key("name");
    w.string(keys->name);
    w.key("reference_key");
    w.unsigned_integer(keys->reference_key);
    w.key("frequencies_hz");
    w.begin_array();
    for (const auto& hz : keys->frequencies_hz) {
      if (!hz) {
        w.null();
        continue;
      }
      // Array elements have no key of their own, so the finite check is done by hand here and the
      // error names the field that holds the list. An empty entry has already been written as
      // null.
      if (!std::isfinite(*hz)) return base::unexpected(non_finite_field_error("frequencies_hz"));
      w.f64(*hz);
    }
    w.end_array();
  }
  w.end_object();
  return {};
}

// An unset reference frequency is written as an explicit null, so the object always has the same
// three keys.
Done write_tuning_controls(json::JsonWriter& w, const TuningControls& controls) {
  w.begin_object();
  VL_TRY(write_finite_f32(w, "transpose_semitones", controls.transpose_semitones));
  VL_TRY(write_finite_f32(w, "fine_cents", controls.fine_cents));
  if (controls.reference_hz) {
    VL_TRY(write_finite_f64(w, "reference_hz", *controls.reference_hz));
  } else {
    w.key("reference_hz");
    w.null();
  }
  w.end_object();
  return {};
}

}  // namespace velloran::synth
