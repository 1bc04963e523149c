/*
 * Stores node parameters in a map sorted by identity and moves whole NodeSpec records to and from
 * JSON. A ParameterValues keeps its entries in one of two vectors, narrow_ for floats or wide_ for
 * doubles, and form_ tells which one is in use. Lookups and writes share one binary search, so
 * each insertion has to keep the order. The JSON reader fills the map through
 * write_parameter_value, whose return value also reveals duplicates, and the node writer leaves
 * out laws that hold their default.
 */
#include "synth-core/synth/modular/patch/node_spec.hpp"

#include <cmath>

#include "base/json/json_record.hpp"
#include "synth-core/synth/modular/parameter/parameter_json.hpp"
#include "synth-core/synth/modular/patch/node_kind_json.hpp"

namespace velloran::synth {
namespace json = base::json;
using Done = base::Result<void, JsonError>;

namespace {

// Lower bound over entries sorted by identity: the position of an equal
// identity or where it would be inserted.
template <class Entries>
std::size_t search(const Entries& entries, ParameterId id) {
  std::size_t low = 0;
  // high starts one past the end, so an id greater than all entries yields entries.size(), which
  // callers must test before indexing. With ids ranked 10, 20, 30 and a search for 20, mid 1 sets
  // high to 1, mid 0 sets low to 1, and 1 is returned.
  std::size_t high = entries.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (compare_parameter_identity(entries[mid].id, id) < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Replaces the value of an existing id and returns the old one, or inserts at the position search
// found and returns nullopt. The vector therefore stays sorted and holds an id only once.
template <class Entry, class Value>
std::optional<Value> put(std::vector<Entry>& entries, ParameterId id, Value value) {
  const std::size_t at = search(entries, id);
  if (at < entries.size() && entries[at].id == id) {
    const Value old = entries[at].value;
    entries[at].value = value;
    return old;
  }
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), Entry{id, value});
  return std::nullopt;
}

// The order is a contract with read_node_spec, whose switch receives the position in this table:
// id is 0, parameters is 13. A field inserted in the middle shifts the case numbers after it.
constexpr json::FieldShape kNodeFields[] = {
    {"id"},
    {"kind"},
    {"stochastic_identity", json::FieldRule::Defaulted},
    {"sync_filter", json::FieldRule::Defaulted},
    {"phase_source_law", json::FieldRule::Defaulted},
    {"lfo_phase_law", json::FieldRule::Defaulted},
    {"oscillator_phase_law", json::FieldRule::Defaulted},
    {"oscillator_tuning_law", json::FieldRule::Defaulted},
    {"oscillator_precision", json::FieldRule::Defaulted},
    {"envelope_law", json::FieldRule::Defaulted},
    {"filter_numerics", json::FieldRule::Defaulted},
    {"function_numerics", json::FieldRule::Defaulted},
    {"fm_numerics", json::FieldRule::Defaulted},
    {"parameters", json::FieldRule::Defaulted},
};
constexpr json::RecordShape kNodeShape{"struct NodeSpec", kNodeFields};

// Reads one entry's identity and value into the map; a second entry of the
// same identity is "duplicate parameter".
template <class Read>
Done read_entry(json::JsonReader& r, ParameterValues& values, std::string_view key, Read&& read_value) {
  const ParameterId id = VL_TRY(parameter_id_from_key(r, key));
  const MappingValue value = VL_TRY(read_value());
  // A returned old value means the id was already there. The new value has replaced it by then,
  // but read_parameter_values drops the whole map on an error.
  if (write_parameter_value(values, id, value)) return base::unexpected(r.error("duplicate parameter"));
  return {};
}

}  // namespace

// Values are compared by bits, which is stricter than == on floats: 0.0 and -0.0 differ. Both
// loops can run unconditionally since the vector not in use is empty. A narrow and a wide map are
// unequal even when they hold the same numbers.
bool operator==(const ParameterValues& a, const ParameterValues& b) {
  if (a.form_ != b.form_ || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.narrow_.size(); ++i) {
    if (a.narrow_[i].id != b.narrow_[i].id || !base::same_bits(a.narrow_[i].value, b.narrow_[i].value)) return false;
  }
  for (std::size_t i = 0; i < a.wide_.size(); ++i) {
    if (a.wide_[i].id != b.wide_[i].id || !base::same_bits(a.wide_[i].value, b.wide_[i].value)) return false;
  }
  return true;
}

// The result carries the form of the map, not that of the value once written: a float stored into
// a wide map comes back as binary64.
std::optional<MappingValue> read_parameter_value(const ParameterValues& values, ParameterId id) {
  if (values.is_binary64()) {
    const auto entries = values.binary64_entries();
    const std::size_t at = search(entries, id);
    if (at < entries.size() && entries[at].id == id) return MappingValue::binary64(entries[at].value);
    return std::nullopt;
  }
  const auto entries = values.binary32_entries();
  const std::size_t at = search(entries, id);
  if (at < entries.size() && entries[at].id == id) return MappingValue::binary32(entries[at].value);
  return std::nullopt;
}

// Widening goes one way. The first binary64 value turns a narrow map wide, and later binary32
// values are widened to fit. The old value is returned in the form the map has after the write, so
// a replaced float comes back as a double if this call caused the conversion.
std::optional<MappingValue> write_parameter_value(ParameterValues& values, ParameterId id, MappingValue value) {
  if (value.is_binary64() && !values.is_binary64()) {
    // Room for the existing entries plus the one that may be inserted below: with 4 floats stored,
    // 5 slots. Copying in sequence keeps the identity order that search relies on.
    values.wide_.reserve(values.narrow_.size() + 1);
    for (const auto& e : values.narrow_) values.wide_.push_back({e.id, static_cast<double>(e.value)});
    values.narrow_.clear();
    values.narrow_.shrink_to_fit();
    values.form_ = ParameterValues::Form::Binary64;
  }
  if (values.is_binary64()) {
    auto old = put(values.wide_, id, value.widened());
    if (!old) return std::nullopt;
    return MappingValue::binary64(*old);
  }
  // Only a binary32 value gets here, since a binary64 one has made the map wide above, so
  // alternative 0 is the one held.
  auto old = put(values.narrow_, id, std::get<0>(value.value));
  if (!old) return std::nullopt;
  return MappingValue::binary32(*old);
}

NodeSpec with_node_parameter(NodeSpec node, ParameterId id, float value) {
  write_parameter_value(node.parameters, id, MappingValue::binary32(value));
  return node;
}

// Accepts two layouts: identity keys directly in the object with float values, or a single
// "binary64" member whose own object holds doubles.
base::Result<ParameterValues, JsonError> read_parameter_values(json::JsonReader& r) {
  if (VL_TRY(r.peek()) != json::JsonKind::Object) return base::unexpected(r.invalid_type(kExpectParameterMap));
  ParameterValues values;
  VL_TRY(r.begin_object());
  while (auto key = VL_TRY(r.next_key())) {
    if (*key != "binary64") {
      VL_TRY(read_entry(r, values, *key, [&]() -> base::Result<MappingValue, JsonError> {
        return MappingValue::binary32(VL_TRY(r.read_f32()));
      }));
      continue;
    }
    // Float entries read before the "binary64" member would have to share a map with doubles, so
    // that member must come first.
    if (!values.empty()) return base::unexpected(r.error("mixed physical precision maps"));
    // Set here rather than left to the first write, so that {"binary64":{}} still yields a wide
    // map.
    values = ParameterValues::empty_binary64();
    if (VL_TRY(r.peek()) != json::JsonKind::Object) {
      return base::unexpected(r.invalid_type(kExpectBinary64ParameterMap));
    }
    VL_TRY(r.begin_object());
    while (auto inner = VL_TRY(r.next_key())) {
      VL_TRY(read_entry(r, values, *inner, [&]() -> base::Result<MappingValue, JsonError> {
        return MappingValue::binary64(VL_TRY(r.read_f64()));
      }));
    }
    // Refuses a float entry after the inner object as well as a second "binary64" member.
    if (VL_TRY(r.next_key())) return base::unexpected(r.error("mixed or duplicate binary64 map"));
    return values;
  }
  return values;
}

// Fields absent from the input keep the initial values of NodeSpec. The node is returned only once
// the whole record has been read.
base::Result<NodeSpec, JsonError> read_node_spec(json::JsonReader& r) {
  NodeSpec node;
  VL_TRY(json::read_record(r, kNodeShape, [&](json::JsonReader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: node.id = VL_TRY(json::read_u32(f)); break;
      case 1: node.kind = VL_TRY(read_node_kind(f)); break;
      case 2:
        node.stochastic_identity = VL_TRY(json::read_optional(f, [](json::JsonReader& v) { return json::read_u32(v); }));
        break;
      case 3:
        node.sync_filter =
            VL_TRY(json::read_optional(f, [](json::JsonReader& v) { return read_enum<SourceFilterLaw>(v); }));
        break;
      case 4: node.phase_source_law = VL_TRY(read_enum<PhaseSourceLaw>(f)); break;
      case 5: node.lfo_phase_law = VL_TRY(read_enum<PhaseLaw>(f)); break;
      case 6: node.oscillator_phase_law = VL_TRY(read_enum<PhaseLaw>(f)); break;
      case 7: node.oscillator_tuning_law = VL_TRY(read_enum<Precision>(f)); break;
      case 8: node.oscillator_precision = VL_TRY(read_enum<NumericsLaw>(f)); break;
      case 9: node.envelope_law = VL_TRY(read_enum<VoiceEnvelopeLaw>(f)); break;
      case 10: node.filter_numerics = VL_TRY(read_enum<NumericsLaw>(f)); break;
      case 11: node.function_numerics = VL_TRY(read_enum<NumericsLaw>(f)); break;
      case 12: node.fm_numerics = VL_TRY(read_enum<NumericsLaw>(f)); break;
      default: node.parameters = VL_TRY(read_parameter_values(f)); break;
    }
    return {};
  }));
  return node;
}

base::Result<void, JsonError> write_parameter_values(json::JsonWriter& w, const ParameterValues& values) {
  // Refuse before writing anything, so a failed write leaves no open object.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ParameterId id = values.identity_at(i);
    if (!is_within_bound(id)) return base::unexpected(JsonError{"indexed parameter exceeds its bound", std::nullopt});
    const bool finite = values.is_binary64() ? std::isfinite(values.binary64_entries()[i].value)
                                             : std::isfinite(values.binary32_entries()[i].value);
    if (!finite) return base::unexpected(non_finite_field_error(parameter_identity_name(id)));
  }
  w.begin_object();
  if (values.is_binary64()) {
    // The wrapper is written for an empty wide map too, which lets read_parameter_values restore
    // the form.
    w.key("binary64");
    w.begin_object();
    for (const auto& e : values.binary64_entries()) {
      VL_TRY(write_parameter_id_key(w, e.id));
      w.f64(e.value);
    }
    w.end_object();
  } else {
    for (const auto& e : values.binary32_entries()) {
      VL_TRY(write_parameter_id_key(w, e.id));
      w.f32(e.value);
    }
  }
  w.end_object();
  return {};
}

base::Result<void, JsonError> write_node_spec(json::JsonWriter& w, const NodeSpec& node) {
  w.begin_object();
  w.key("id");
  w.unsigned_integer(node.id);
  w.key("kind");
  write_node_kind(w, node.kind);
  if (node.stochastic_identity) {
    w.key("stochastic_identity");
    w.unsigned_integer(*node.stochastic_identity);
  }
  if (node.sync_filter) {
    w.key("sync_filter");
    write_enum(w, *node.sync_filter);
  }
  // Writes a law only when it differs from the default passed in. That default must equal the
  // initial value in NodeSpec, or an omitted field would read back as a different law.
  auto law = [&](std::string_view key, auto value, auto default_value) {
    if (value == default_value) return;
    w.key(key);
    write_enum(w, value);
  };
  law("phase_source_law", node.phase_source_law, PhaseSourceLaw::LegacyPoint);
  law("lfo_phase_law", node.lfo_phase_law, PhaseLaw::LegacyF32);
  law("oscillator_phase_law", node.oscillator_phase_law, PhaseLaw::LegacyF32);
  law("oscillator_tuning_law", node.oscillator_tuning_law, Precision::LegacyF32);
  law("oscillator_precision", node.oscillator_precision, NumericsLaw::Original);
  law("envelope_law", node.envelope_law, VoiceEnvelopeLaw::LegacyF32);
  law("filter_numerics", node.filter_numerics, NumericsLaw::Original);
  law("function_numerics", node.function_numerics, NumericsLaw::Original);
  law("fm_numerics", node.fm_numerics, NumericsLaw::Original);
  // Written even when empty, though the reader accepts its absence.
  w.key("parameters");
  VL_TRY(write_parameter_values(w, node.parameters));
  w.end_object();
  return {};
}

}  // namespace velloran::synth
