/*
 * Converts the wavetable, spectrum and sample specs to and from JSON. Each reader hands a record
 * shape and a callback to read_record, and the callback receives the position of the field in that
 * shape's table, so a table and the numbers tested in its callback have to change together. Nested
 * arrays go through read_sequence, and the first error ends the read and drops the half-filled
 * local spec. The writers emit the same keys in table order.
 */
#include "synth-core/synth/modular/patch/asset_banks_json.hpp"

#include "base/json/json_record.hpp"

namespace velloran::synth {
namespace json = base::json;
using json::JsonError;
using Done = base::Result<void, JsonError>;

namespace {

// The position in the list is the number the callback sees: `id` arrives as 0 and `frames` as 1.
constexpr json::FieldShape kWavetableFields[] = {{"id"}, {"frames"}};
constexpr json::RecordShape kWavetableShape{"struct WavetableSpec", kWavetableFields};
constexpr json::FieldShape kSpectrumFields[] = {{"id"}, {"frames"}};
constexpr json::RecordShape kSpectrumShape{"struct SpectrumSpec", kSpectrumFields};
constexpr json::FieldShape kPartialFields[] = {{"ratio"}, {"level"}, {"phase"}};
constexpr json::RecordShape kPartialShape{"struct SpectralPartial", kPartialFields};
// write_sample_spec leaves out `reduction` for some values, so the field can't be a required one
// here.
constexpr json::FieldShape kSampleFields[] = {
    {"id"},   {"sample_rate"}, {"root_frequency"},
    {"channels"}, {"pcm"},     {"edge", json::FieldRule::Defaulted},
    {"reduction", json::FieldRule::Defaulted}};
constexpr json::RecordShape kSampleShape{"struct SampleSpec", kSampleFields};

// Appends to `out` without clearing it first, so the callers pass a new or still empty vector.
template <class Reader>
Done read_f32_list(Reader& r, std::vector<float>& out) {
  return json::read_sequence(r, [&](Reader& er) -> Done {
    out.push_back(VL_TRY(er.read_f32()));
    return {};
  });
}

// Builds a list of lists. The reference to the new frame stays valid during the inner read,
// because `frames` grows only when the outer sequence moves on to its next element.
template <class Reader, class Element, class ReadElement>
Done read_frames(Reader& r, std::vector<std::vector<Element>>& frames, ReadElement&& read_element) {
  return json::read_sequence(r, [&](Reader& fr) -> Done {
    std::vector<Element>& frame = frames.emplace_back();
    return json::read_sequence(fr, [&](Reader& er) -> Done {
      frame.push_back(VL_TRY(read_element(er)));
      return {};
    });
  });
}

void write_f32_list(json::JsonWriter& w, const std::vector<float>& values) {
  w.begin_array();
  for (const float v : values) w.f32(v);
  w.end_array();
}

}  // namespace

template <class Reader>
base::Result<WavetableSpec, JsonError> read_wavetable_spec(Reader& r) {
  WavetableSpec spec;
  VL_TRY(json::read_record(r, kWavetableShape, [&](Reader& fr, std::size_t field) -> Done {
    if (field == 0) {
      spec.id = VL_TRY(json::read_u32(fr));
      return {};
    }
    // The frame is added before its values are read, so an empty inner array still counts: [[0.5,
    // 1], []] gives two frames, with two values and none. Frame lengths are not compared with each
    // other here.
    return json::read_sequence(fr, [&](Reader& er) -> Done { return read_f32_list(er, spec.frames.emplace_back()); });
  }));
  return spec;
}

template <class Reader>
base::Result<SpectralPartial, JsonError> read_spectral_partial(Reader& r) {
  SpectralPartial partial;
  VL_TRY(json::read_record(r, kPartialShape, [&](Reader& fr, std::size_t field) -> Done {
    // The three fields are all floats, so the value is read once up front and the index only picks
    // where it goes.
    const float v = VL_TRY(fr.read_f32());
    if (field == 0) partial.ratio = v;
    if (field == 1) partial.level = v;
    if (field == 2) partial.phase = v;
    return {};
  }));
  return partial;
}

template <class Reader>
base::Result<SpectrumSpec, JsonError> read_spectrum_spec(Reader& r) {
  SpectrumSpec spec;
  VL_TRY(json::read_record(r, kSpectrumShape, [&](Reader& fr, std::size_t field) -> Done {
    if (field == 0) {
      spec.id = VL_TRY(json::read_u32(fr));
      return {};
    }
    // Reached for field 1, the only other entry in kSpectrumFields.
    return read_frames(fr, spec.frames, [](Reader& er) { return read_spectral_partial(er); });
  }));
  return spec;
}

template <class Reader>
base::Result<SampleSpec, JsonError> read_sample_spec(Reader& r) {
  SampleSpec spec;
  VL_TRY(json::read_record(r, kSampleShape, [&](Reader& fr, std::size_t field) -> Done {
    switch (field) {
      case 0: spec.id = VL_TRY(json::read_u32(fr)); break;
      case 1: spec.sample_rate = VL_TRY(json::read_u32(fr)); break;
      case 2: spec.root_frequency = VL_TRY(fr.read_f32()); break;
      case 3: spec.channels = VL_TRY(json::read_u8(fr)); break;
      case 4: return read_f32_list(fr, spec.pcm);
      // read_unit_enum yields a position in the name table, which is cast straight to the enum.
      // The names must therefore stand in the order of the enum's values, and the same holds for
      // the reduction names.
      case 5: spec.edge = static_cast<SampleEdge>(VL_TRY(json::read_unit_enum(fr, kSampleEdgeNames))); break;
      // Takes index 6, the last entry of kSampleFields. A field added to that table needs a case
      // of its own, or its value would be read as a reduction name.
      default:
        spec.reduction = static_cast<SampleReduction>(VL_TRY(json::read_unit_enum(fr, kSampleReductionNames)));
        break;
    }
    return {};
  }));
  return spec;
}

// The reader templates are defined in this source file, so other translation units can link only
// against the instantiations listed here. A further reader type needs its own line for each spec.
template base::Result<WavetableSpec, JsonError> read_wavetable_spec(json::JsonReader&);
template base::Result<WavetableSpec, JsonError> read_wavetable_spec(json::ValueReader&);
template base::Result<SpectralPartial, JsonError> read_spectral_partial(json::JsonReader&);
template base::Result<SpectralPartial, JsonError> read_spectral_partial(json::ValueReader&);
template base::Result<SpectrumSpec, JsonError> read_spectrum_spec(json::JsonReader&);
template base::Result<SpectrumSpec, JsonError> read_spectrum_spec(json::ValueReader&);
template base::Result<SampleSpec, JsonError> read_sample_spec(json::JsonReader&);
template base::Result<SampleSpec, JsonError> read_sample_spec(json::ValueReader&);

void write_wavetable_spec(json::JsonWriter& w, const WavetableSpec& spec) {
  w.begin_object();
  w.key("id");
  w.unsigned_integer(spec.id);
  w.key("frames");
  w.begin_array();
  for (const auto& frame : spec.frames) write_f32_list(w, frame);
  w.end_array();
  w.end_object();
}

void write_spectral_partial(json::JsonWriter& w, const SpectralPartial& partial) {
  w.begin_object();
  w.key("ratio");
  w.f32(partial.ratio);
  w.key("level");
  w.f32(partial.level);
  w.key("phase");
  w.f32(partial.phase);
  w.end_object();
}

void write_spectrum_spec(json::JsonWriter& w, const SpectrumSpec& spec) {
  w.begin_object();
  w.key("id");
  w.unsigned_integer(spec.id);
  w.key("frames");
  w.begin_array();
  for (const auto& frame : spec.frames) {
    w.begin_array();
    for (const SpectralPartial& p : frame) write_spectral_partial(w, p);
    w.end_array();
  }
  w.end_array();
  w.end_object();
}

void write_sample_spec(json::JsonWriter& w, const SampleSpec& spec) {
  w.begin_object();
  w.key("id");
  w.unsigned_integer(spec.id);
  w.key("sample_rate");
  w.unsigned_integer(spec.sample_rate);
  w.key("root_frequency");
  w.f32(spec.root_frequency);
  w.key("channels");
  w.unsigned_integer(spec.channels);
  w.key("pcm");
  write_f32_list(w, spec.pcm);
  w.key("edge");
  // The reverse of the read: the enum's value indexes the name table, so it must lie within the
  // table.
  w.string(kSampleEdgeNames[static_cast<std::size_t>(spec.edge)]);
  // Only BalancedF64 is spelled out. For any other value the key is absent, and the reader accepts
  // the record because the field is marked Defaulted.
  if (spec.reduction == SampleReduction::BalancedF64) {
    w.key("reduction");
    w.string(kSampleReductionNames[static_cast<std::size_t>(spec.reduction)]);
  }
  w.end_object();
}

}  // namespace velloran::synth
