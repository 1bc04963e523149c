/*
 * Reads and writes a whole patch document as JSON. Parsing checks the byte size, lets read_record
 * hand each field to read_patch_field by its position in the field table, and passes the finished
 * patch to check_legacy_patch_schema. Writing follows the same field order, omits a number of
 * optional fields while they hold their default, and refuses non-finite numbers in the asset
 * lists. Either direction stops at the first error and passes it up.
 */
#include "synth-core/synth/modular/patch/patch.hpp"

#include <cmath>

#include "base/json/json_record.hpp"
#include "synth-core/synth/modular/compile/document_size_error.hpp"
#include "synth-core/synth/modular/compile/schema_gates.hpp"
#include "synth-core/synth/modular/patch/asset_banks_json.hpp"

namespace velloran::synth {
namespace json = base::json;
using Done = base::Result<void, JsonError>;
using Reader = json::JsonReader;

namespace {

// The position of a name is its field number in kPatchFields and in the switch of
// read_patch_field, so an insertion in the middle shifts the cases after it. schema_version is 0
// and samples is 21.
constexpr std::string_view kPatchFieldNames[kPatchFieldCount] = {
    "schema_version",   "control_precision", "signal_precision", "parameter_precision", "target_precision",
    "mapping_precision", "name",             "nodes",            "cables",              "modulations",
    "output",           "voice",             "voice_envelope_law", "play_mode",         "macros",
    "quality",          "wavetables",        "tuning",           "tuning_controls",     "control_memory",
    "spectra",          "samples",
};

constexpr json::FieldRule kRequired = json::FieldRule::Required;
constexpr json::FieldRule kDefaulted = json::FieldRule::Defaulted;
// Six fields must be present: schema_version, name, nodes, cables, output and voice. The others
// may be missing and then keep what a new Patch holds.
constexpr json::FieldShape kPatchFields[kPatchFieldCount] = {
    {kPatchFieldNames[0], kRequired},   {kPatchFieldNames[1], kDefaulted},  {kPatchFieldNames[2], kDefaulted},
    {kPatchFieldNames[3], kDefaulted},  {kPatchFieldNames[4], kDefaulted},  {kPatchFieldNames[5], kDefaulted},
    {kPatchFieldNames[6], kRequired},   {kPatchFieldNames[7], kRequired},   {kPatchFieldNames[8], kRequired},
    {kPatchFieldNames[9], kDefaulted},  {kPatchFieldNames[10], kRequired},  {kPatchFieldNames[11], kRequired},
    {kPatchFieldNames[12], kDefaulted}, {kPatchFieldNames[13], kDefaulted}, {kPatchFieldNames[14], kDefaulted},
    {kPatchFieldNames[15], kDefaulted}, {kPatchFieldNames[16], kDefaulted}, {kPatchFieldNames[17], kDefaulted},
    {kPatchFieldNames[18], kDefaulted}, {kPatchFieldNames[19], kDefaulted}, {kPatchFieldNames[20], kDefaulted},
    {kPatchFieldNames[21], kDefaulted},
};
constexpr json::RecordShape kPatchShape{"struct Patch", kPatchFields};

template <class T, class ReadElement>
Done read_list(Reader& r, std::vector<T>& out, ReadElement&& read_element) {
  return json::read_sequence(r, [&](Reader& e) -> Done {
    // Elements are added to whatever out already holds, in input order; a failed element ends the
    // list with its error.
    out.push_back(VL_TRY(read_element(e)));
    return {};
  });
}

// Writes the key and an array even for no items, so callers that want an empty list omitted test
// for that themselves. An element's error returns before end_array, which means the text in w is
// then incomplete.
template <class T, class WriteElement>
Done write_list(json::JsonWriter& w, std::string_view key, const std::vector<T>& items, WriteElement&& write_element) {
  w.key(key);
  w.begin_array();
  for (const T& item : items) VL_TRY(write_element(w, item));
  w.end_array();
  return {};
}

Done check_finite(bool finite, std::string_view field) {
  if (!finite) return base::unexpected(non_finite_field_error(field));
  return {};
}

// Stops at the first bad number; the error names the field but not the index.
Done check_values(const std::vector<float>& values, std::string_view field) {
  for (const float v : values) VL_TRY(check_finite(std::isfinite(v), field));
  return {};
}

// The asset writers have no refusal of their own; their numbers are checked
// first, in the order they are written.
Done write_wavetable(json::JsonWriter& w, const WavetableSpec& spec) {
  // All frames are checked before the writer is called, so a bad number in the last frame leaves
  // no part of this wavetable in w.
  for (const auto& frame : spec.frames) VL_TRY(check_values(frame, "frames"));
  write_wavetable_spec(w, spec);
  return {};
}

Done write_spectrum(json::JsonWriter& w, const SpectrumSpec& spec) {
  for (const auto& frame : spec.frames) {
    for (const SpectralPartial& p : frame) {
      // Within one partial the order is ratio, level, phase: if level and phase are both NaN, the
      // error names level.
      VL_TRY(check_finite(std::isfinite(p.ratio), "ratio"));
      VL_TRY(check_finite(std::isfinite(p.level), "level"));
      VL_TRY(check_finite(std::isfinite(p.phase), "phase"));
    }
  }
  write_spectrum_spec(w, spec);
  return {};
}

Done write_sample(json::JsonWriter& w, const SampleSpec& spec) {
  VL_TRY(check_finite(std::isfinite(spec.root_frequency), "root_frequency"));
  VL_TRY(check_values(spec.pcm, "pcm"));
  write_sample_spec(w, spec);
  return {};
}

// The omitted value must be the one a new Patch starts with, because the reader leaves a missing
// field untouched. With any other value, a patch would change between writing and reading.
template <class E>
void write_enum_unless(json::JsonWriter& w, std::string_view key, E value, E omitted) {
  if (value == omitted) return;
  w.key(key);
  write_enum(w, value);
}

// Single values are assigned and go on to the success return at the end, while lists return the
// result of read_list directly. Field numbers come from kPatchFields, so default stands for 21,
// samples.
Done read_patch_field(Reader& f, std::size_t field, Patch& patch) {
  switch (field) {
    case 0: patch.schema_version = VL_TRY(json::read_u32(f)); break;
    case 1: patch.control_precision = VL_TRY(read_enum<ControlPrecision>(f)); break;
    case 2: patch.signal_precision = VL_TRY(read_enum<Precision>(f)); break;
    case 3: patch.parameter_precision = VL_TRY(read_enum<Precision>(f)); break;
    case 4: patch.target_precision = VL_TRY(read_enum<Precision>(f)); break;
    case 5: patch.mapping_precision = VL_TRY(read_enum<Precision>(f)); break;
    case 6: patch.name = std::string(VL_TRY(f.read_string("a string"))); break;
    case 7: return read_list(f, patch.nodes, read_node_spec);
    case 8: return read_list(f, patch.cables, read_cable);
    case 9: return read_list(f, patch.modulations, read_parameter_modulation);
    case 10: patch.output = VL_TRY(json::read_u32(f)); break;
    case 11: patch.voice = VL_TRY(read_voice_config(f)); break;
    case 12: patch.voice_envelope_law = VL_TRY(read_enum<VoiceEnvelopeLaw>(f)); break;
    case 13: patch.play_mode = VL_TRY(read_play_mode(f)); break;
    case 14: return read_list(f, patch.macros, read_macro_spec);
    case 15: patch.quality = VL_TRY(read_enum<RenderQuality>(f)); break;
    case 16: return read_list(f, patch.wavetables, [](Reader& e) { return read_wavetable_spec(e); });
    case 17: patch.tuning = VL_TRY(read_tuning_spec(f)); break;
    case 18: patch.tuning_controls = VL_TRY(read_tuning_controls(f)); break;
    case 19: patch.control_memory = VL_TRY(json::read_optional(f, read_control_memory)); break;
    case 20: return read_list(f, patch.spectra, [](Reader& e) { return read_spectrum_spec(e); });
    default: return read_list(f, patch.samples, [](Reader& e) { return read_sample_spec(e); });
  }
  return {};
}

}  // namespace

// The span covers a constant array with static storage, so callers may keep it.
std::span<const std::string_view, kPatchFieldCount> patch_field_names() { return kPatchFieldNames; }

base::Result<Patch, JsonError> read_patch(Reader& r) {
  // Built locally and returned only when the record is complete, so a failed read hands out no
  // half-filled patch.
  Patch patch;
  VL_TRY(json::read_record(r, kPatchShape,
                           [&](Reader& f, std::size_t field) { return read_patch_field(f, field, patch); }));
  return patch;
}

// Emits fields in kPatchFieldNames order. nodes, cables, macros and wavetables are written even
// when empty; modulations, spectra and samples only when they have items. quality is written
// whatever its value, although the reader treats it as optional.
Done write_patch(const Patch& patch, json::JsonWriter& w) {
  w.begin_object();
  w.key("schema_version");
  w.unsigned_integer(patch.schema_version);
  write_enum_unless(w, "control_precision", patch.control_precision, ControlPrecision::LegacyF32);
  write_enum_unless(w, "signal_precision", patch.signal_precision, Precision::LegacyF32);
  write_enum_unless(w, "parameter_precision", patch.parameter_precision, Precision::LegacyF32);
  write_enum_unless(w, "target_precision", patch.target_precision, Precision::LegacyF32);
  write_enum_unless(w, "mapping_precision", patch.mapping_precision, Precision::LegacyF32);
  w.key("name");
  w.string(patch.name);
  VL_TRY(write_list(w, "nodes", patch.nodes, write_node_spec));
  VL_TRY(write_list(w, "cables", patch.cables, write_cable));
  if (!patch.modulations.empty()) VL_TRY(write_list(w, "modulations", patch.modulations, write_parameter_modulation));
  w.key("output");
  w.unsigned_integer(patch.output);
  w.key("voice");
  VL_TRY(write_voice_config(w, patch.voice));
  write_enum_unless(w, "voice_envelope_law", patch.voice_envelope_law, VoiceEnvelopeLaw::LegacyF32);
  // Only a monophonic mode is written; any other is left out and reads back as the mode of a new
  // Patch.
  if (patch.play_mode.is_monophonic()) {
    w.key("play_mode");
    VL_TRY(write_play_mode(w, patch.play_mode));
  }
  VL_TRY(write_list(w, "macros", patch.macros, write_macro_spec));
  w.key("quality");
  write_enum(w, patch.quality);
  VL_TRY(write_list(w, "wavetables", patch.wavetables, write_wavetable));
  // The type held by the variant decides here, so a tuning of any type but EqualTemperament is
  // written in full.
  if (!std::holds_alternative<EqualTemperament>(patch.tuning)) {
    w.key("tuning");
    VL_TRY(write_tuning_spec(w, patch.tuning));
  }
  if (!patch.tuning_controls.is_default()) {
    w.key("tuning_controls");
    VL_TRY(write_tuning_controls(w, patch.tuning_controls));
  }
  if (patch.control_memory) {
    w.key("control_memory");
    VL_TRY(write_control_memory(w, *patch.control_memory));
  }
  if (!patch.spectra.empty()) VL_TRY(write_list(w, "spectra", patch.spectra, write_spectrum));
  if (!patch.samples.empty()) VL_TRY(write_list(w, "samples", patch.samples, write_sample));
  w.end_object();
  return {};
}

base::Result<Patch, SynthError> parse_patch_json(std::string_view bytes) {
  // Tested before any parsing, so an oversized document costs no JSON work. One of exactly
  // kMaxPatchDocumentBytes is still accepted.
  if (bytes.size() > kMaxPatchDocumentBytes) return base::unexpected(make_document_size_error());
  auto patch = json::read_document(bytes, read_patch);
  // Reader errors are wrapped here, so callers see one error type for size, JSON and schema
  // failures.
  if (!patch) return base::unexpected(SynthError::json(std::move(patch).error()));
  // The patch is moved into the schema check, whose result becomes the result of the parse, so
  // well-formed JSON alone is not enough for success.
  return check_legacy_patch_schema(std::move(*patch));
}

base::Result<Patch, SynthError> parse_patch_json(std::span<const std::byte> bytes) {
  // Views the same memory as characters without a copy, then takes the path above with its size
  // limit.
  return parse_patch_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace velloran::synth
