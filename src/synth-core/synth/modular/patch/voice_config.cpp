/*
 * Reads, writes and range-checks the voice settings: envelope, play mode, mono behaviour, glide
 * and the remembered controls. Mono and glide settings can be reached two ways, inside a play mode
 * through a ValueReader or inside control memory through a JsonReader, so their read functions are
 * templates over the reader. Reading checks types only; is_valid_glide and
 * validate_mono_glide_controls apply the numeric limits as a separate step that these readers do
 * not perform.
 */
#include "synth-core/synth/modular/patch/voice_config.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/json/json_record.hpp"
#include "base/json/json_value.hpp"
#include "synth-core/synth/modular/patch/tagged_index.hpp"

namespace velloran::synth {
namespace json = base::json;
using Done = base::Result<void, JsonError>;

namespace {

constexpr json::FieldShape kVoiceFields[] = {{"envelope"}, {"velocity_amount"}, {"gain"}};
constexpr json::RecordShape kVoiceShape{"struct VoiceConfig", kVoiceFields};
constexpr json::FieldShape kAdsrFields[] = {{"attack_ms"}, {"decay_ms"}, {"sustain"}, {"release_ms"}};
constexpr json::RecordShape kAdsrShape{"struct AdsrConfig", kAdsrFields};
constexpr json::FieldShape kMonoFields[] = {
    {"priority"}, {"legato"}, {"velocity"}, {"glide_application"}, {"glide"}};
constexpr json::RecordShape kMonoShape{"struct MonoConfig", kMonoFields};
// One field table serves two shapes. The plain glide records and the tagged Glide variants have
// the same members and differ only in the name given to the shape, so a renamed field changes both
// forms at once.
constexpr json::FieldShape kLinearFields[] = {{"rise_semitones_per_second"}, {"fall_semitones_per_second"}};
constexpr json::RecordShape kLinearShape{"struct LinearGlideControls", kLinearFields};
constexpr json::RecordShape kLinearVariantShape{"struct variant Glide::Linear", kLinearFields};
constexpr json::FieldShape kExponentialFields[] = {{"rise_ms"}, {"fall_ms"}};
constexpr json::RecordShape kExponentialShape{"struct ExponentialGlideControls", kExponentialFields};
constexpr json::RecordShape kExponentialVariantShape{"struct variant Glide::Exponential", kExponentialFields};
constexpr json::FieldShape kMonophonicFields[] = {{"config"}};
constexpr json::RecordShape kMonophonicShape{"struct variant PlayMode::Monophonic", kMonophonicFields};
// All four entries are marked Defaulted, which fits write_control_memory: it leaves out whatever
// is unset.
constexpr json::FieldShape kMemoryFields[] = {
    {"mono", json::FieldRule::Defaulted},
    {"linear_glide", json::FieldRule::Defaulted},
    {"exponential_glide", json::FieldRule::Defaulted},
    {"reference_hz", json::FieldRule::Defaulted},
};
constexpr json::RecordShape kMemoryShape{"struct ControlMemory", kMemoryFields};

// The position in kGlideTags must match the alternative's index in Glide, because write_glide
// looks the name up with index(). For play modes, 0 is polyphonic and 1 monophonic on both the
// reading and the writing side.
constexpr std::string_view kPlayModeTags[] = {"polyphonic", "monophonic"};
constexpr std::string_view kGlideTags[] = {"off", "linear", "exponential"};

// A kind without members ignores the other members of its object form but
// takes no further element in its array form.
Done read_unit_variant(json::ValueReader& rest) {
  if (VL_TRY(rest.peek()) != json::JsonKind::Array) return {};
  VL_TRY(rest.begin_array());
  return rest.end_sequence();
}

// Shared by linear and exponential glides, which both hold a rise and a fall value. Position 0 is
// the rise in either table; the record type decides at compile time which pair of members is
// assigned, so the branch for the other type is never compiled against the wrong struct.
template <class Reader, class Record>
base::Result<Record, JsonError> read_glide_pair(Reader& r, const json::RecordShape& shape) {
  Record record;
  VL_TRY(json::read_record(r, shape, [&](Reader& f, std::size_t field) -> Done {
    const float v = VL_TRY(f.read_f32());
    if constexpr (std::is_same_v<Record, LinearGlideControls>) {
      (field == 0 ? record.rise_semitones_per_second : record.fall_semitones_per_second) = v;
    } else {
      (field == 0 ? record.rise_ms : record.fall_ms) = v;
    }
    return {};
  }));
  return record;
}

// The extra parentheses around the calls keep the comma between the template arguments from being
// taken as a separator of macro arguments.
base::Result<Glide, JsonError> read_glide_variant(std::size_t kind, json::ValueReader& rest) {
  switch (kind) {
    case 0: VL_TRY(read_unit_variant(rest)); return Glide{GlideOff{}};
    case 1: return Glide{VL_TRY((read_glide_pair<json::ValueReader, LinearGlideControls>(rest, kLinearVariantShape)))};
    default:
      return Glide{
          VL_TRY((read_glide_pair<json::ValueReader, ExponentialGlideControls>(rest, kExponentialVariantShape)))};
  }
}

const json::TaggedShape kGlideShape{"internally tagged enum Glide", kGlideTags};

// The reader type selects the path at compile time. A reader that holds its whole value gets the
// index form of the tag, so 2 is turned into "exponential" first; a streaming reader goes straight
// to the tagged read. The held value must stay alive while the inner reader uses it.
template <class Reader>
base::Result<Glide, JsonError> read_glide(Reader& r) {
  if constexpr (Reader::kHoldsWholeValue) {
    // Inside play_mode the tag may be the kind's index.
    json::JsonValue held = VL_TRY(r.read_value());
    VL_TRY(replace_tag_index(held, kGlideTags, "type"));
    json::ValueReader inner(held);
    return json::read_tagged(inner, kGlideShape, read_glide_variant);
  } else {
    return json::read_tagged(r, kGlideShape, read_glide_variant);
  }
}

// The reader type is passed on to read_glide, so the same mono object accepts an index as its
// glide tag inside a play mode, while in control memory no such rewrite takes place.
template <class Reader>
base::Result<MonoConfig, JsonError> read_mono_config(Reader& r) {
  MonoConfig config;
  VL_TRY(json::read_record(r, kMonoShape, [&](Reader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: config.priority = VL_TRY(read_enum<NotePriority>(f)); break;
      case 1: config.legato = VL_TRY(json::read_boolean(f)); break;
      case 2: config.velocity = VL_TRY(read_enum<LegatoVelocity>(f)); break;
      case 3: config.glide_application = VL_TRY(read_enum<GlideApplication>(f)); break;
      default: config.glide = VL_TRY(read_glide(f)); break;
    }
    return {};
  }));
  return config;
}

base::Result<AdsrConfig, JsonError> read_adsr(json::JsonReader& r) {
  AdsrConfig adsr;
  VL_TRY(json::read_record(r, kAdsrShape, [&](json::JsonReader& f, std::size_t field) -> Done {
    // The four members share one type, so the value is read before the switch, and a bad number
    // fails the same way for each of them.
    const float v = VL_TRY(f.read_f32());
    switch (field) {
      case 0: adsr.attack_ms = v; break;
      case 1: adsr.decay_ms = v; break;
      case 2: adsr.sustain = v; break;
      default: adsr.release_ms = v; break;
    }
    return {};
  }));
  return adsr;
}

// Both limits are inclusive. The finite test refuses NaN and infinities before any comparison.
bool within(float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; }

// A rate of 0 is allowed here, unlike the times in valid_exponential, which must be at least 0.01.
bool valid_linear(const LinearGlideControls& g) {
  return within(g.rise_semitones_per_second, 0.0f, 1000000000.0f) &&
         within(g.fall_semitones_per_second, 0.0f, 1000000000.0f);
}

// Times run from 0.01 to 60000 milliseconds, so 60000 passes and 0 fails. Both directions must be
// in range.
bool valid_exponential(const ExponentialGlideControls& g) {
  return within(g.rise_ms, 0.01f, 60000.0f) && within(g.fall_ms, 0.01f, 60000.0f);
}

Done write_mono_config(json::JsonWriter& w, const MonoConfig& config);

// Glide off matches neither branch and ends up as {"type":"off"}, which is the form the reader
// accepts for a kind without members.
Done write_glide(json::JsonWriter& w, const Glide& glide) {
  w.begin_object();
  w.key("type");
  w.string(kGlideTags[glide.index()]);
  if (const auto* linear = std::get_if<LinearGlideControls>(&glide)) {
    VL_TRY(write_finite_f32(w, "rise_semitones_per_second", linear->rise_semitones_per_second));
    VL_TRY(write_finite_f32(w, "fall_semitones_per_second", linear->fall_semitones_per_second));
  } else if (const auto* exponential = std::get_if<ExponentialGlideControls>(&glide)) {
    VL_TRY(write_finite_f32(w, "rise_ms", exponential->rise_ms));
    VL_TRY(write_finite_f32(w, "fall_ms", exponential->fall_ms));
  }
  w.end_object();
  return {};
}

// The glide is the one member that can fail, since its values may not be finite; the others are
// enums or a boolean.
Done write_mono_config(json::JsonWriter& w, const MonoConfig& config) {
  w.begin_object();
  w.key("priority");
  write_enum(w, config.priority);
  w.key("legato");
  w.boolean(config.legato);
  w.key("velocity");
  write_enum(w, config.velocity);
  w.key("glide_application");
  write_enum(w, config.glide_application);
  w.key("glide");
  VL_TRY(write_glide(w, config.glide));
  w.end_object();
  return {};
}

}  // namespace

// Switched-off glide has no numbers to check and is therefore valid.
bool is_valid_glide(const Glide& glide) {
  if (const auto* linear = std::get_if<LinearGlideControls>(&glide)) return valid_linear(*linear);
  if (const auto* exponential = std::get_if<ExponentialGlideControls>(&glide)) return valid_exponential(*exponential);
  return true;
}

// A part that is unset passes, so an entirely empty memory is valid. The glide inside the mono
// settings and the two separately remembered glides are checked independently, and one bad value
// rejects the whole memory.
bool validate_mono_glide_controls(const ControlMemory& memory) {
  if (memory.mono && !is_valid_glide(memory.mono->glide)) return false;
  if (memory.linear_glide && !valid_linear(*memory.linear_glide)) return false;
  if (memory.exponential_glide && !valid_exponential(*memory.exponential_glide)) return false;
  if (memory.reference_hz) {
    const double hz = *memory.reference_hz;
    // The range is 0.000001 to 1000000 with both ends allowed. The finite test comes first because
    // NaN would slip past the two comparisons, both of which are false for it.
    if (!std::isfinite(hz) || hz < 0.000001 || hz > 1000000.0) return false;
  }
  return true;
}

base::Result<VoiceConfig, JsonError> read_voice_config(json::JsonReader& r) {
  VoiceConfig voice;
  VL_TRY(json::read_record(r, kVoiceShape, [&](json::JsonReader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: voice.envelope = VL_TRY(read_adsr(f)); break;
      case 1: voice.velocity_amount = VL_TRY(f.read_f32()); break;
      default: voice.gain = VL_TRY(f.read_f32()); break;
    }
    return {};
  }));
  return voice;
}

// Polyphonic mode has no members, while monophonic mode reads one, its configuration. The value is
// built through PlayMode's own functions, not by setting members here.
base::Result<PlayMode, JsonError> read_play_mode(json::JsonReader& r) {
  const json::TaggedShape shape{"internally tagged enum PlayMode", kPlayModeTags};
  return json::read_tagged(r, shape, [](std::size_t kind, json::ValueReader& rest) -> base::Result<PlayMode, JsonError> {
    if (kind == 0) {
      VL_TRY(read_unit_variant(rest));
      return PlayMode::polyphonic();
    }
    MonoConfig config;
    VL_TRY(json::read_record(rest, kMonophonicShape, [&](json::ValueReader& f, std::size_t) -> Done {
      config = VL_TRY(read_mono_config(f));
      return {};
    }));
    return PlayMode::monophonic(config);
  });
}

base::Result<ControlMemory, JsonError> read_control_memory(json::JsonReader& r) {
  ControlMemory memory;
  VL_TRY(json::read_record(r, kMemoryShape, [&](json::JsonReader& f, std::size_t field) -> Done {
    switch (field) {
      case 0:
        // read_mono_config is a template and cannot be passed by name alone for deduction; the
        // lambda fixes the reader type. Null leaves the mono settings empty.
        memory.mono = VL_TRY(json::read_optional(f, [](json::JsonReader& v) { return read_mono_config(v); }));
        break;
      case 1:
        memory.linear_glide = VL_TRY(json::read_optional(f, [](json::JsonReader& v) {
          return read_glide_pair<json::JsonReader, LinearGlideControls>(v, kLinearShape);
        }));
        break;
      case 2:
        memory.exponential_glide = VL_TRY(json::read_optional(f, [](json::JsonReader& v) {
          return read_glide_pair<json::JsonReader, ExponentialGlideControls>(v, kExponentialShape);
        }));
        break;
      default:
        memory.reference_hz = VL_TRY(json::read_optional(f, [](json::JsonReader& v) { return v.read_f64(); }));
        break;
    }
    return {};
  }));
  return memory;
}

// The envelope is written as a nested object in place, and a non-finite value in it stops the
// write before the outer members follow.
Done write_voice_config(json::JsonWriter& w, const VoiceConfig& voice) {
  w.begin_object();
  w.key("envelope");
  w.begin_object();
  VL_TRY(write_finite_f32(w, "attack_ms", voice.envelope.attack_ms));
  VL_TRY(write_finite_f32(w, "decay_ms", voice.envelope.decay_ms));
  VL_TRY(write_finite_f32(w, "sustain", voice.envelope.sustain));
  VL_TRY(write_finite_f32(w, "release_ms", voice.envelope.release_ms));
  w.end_object();
  VL_TRY(write_finite_f32(w, "velocity_amount", voice.velocity_amount));
  VL_TRY(write_finite_f32(w, "gain", voice.gain));
  w.end_object();
  return {};
}

// The tag comes from is_monophonic() and the config from the mono member, so the two must agree
// for read_play_mode to take the result back.
Done write_play_mode(json::JsonWriter& w, const PlayMode& mode) {
  w.begin_object();
  w.key("type");
  w.string(kPlayModeTags[mode.is_monophonic() ? 1 : 0]);
  if (mode.mono) {
    w.key("config");
    VL_TRY(write_mono_config(w, *mode.mono));
  }
  w.end_object();
  return {};
}

// Unset parts are left out instead of being written as null, so an empty memory becomes {}. The
// glides are written without a type tag because their key already says which kind they are.
Done write_control_memory(json::JsonWriter& w, const ControlMemory& memory) {
  w.begin_object();
  if (memory.mono) {
    w.key("mono");
    VL_TRY(write_mono_config(w, *memory.mono));
  }
  if (memory.linear_glide) {
    w.key("linear_glide");
    w.begin_object();
    VL_TRY(write_finite_f32(w, "rise_semitones_per_second", memory.linear_glide->rise_semitones_per_second));
    VL_TRY(write_finite_f32(w, "fall_semitones_per_second", memory.linear_glide->fall_semitones_per_second));
    w.end_object();
  }
  if (memory.exponential_glide) {
    w.key("exponential_glide");
    w.begin_object();
    VL_TRY(write_finite_f32(w, "rise_ms", memory.exponential_glide->rise_ms));
    VL_TRY(write_finite_f32(w, "fall_ms", memory.exponential_glide->fall_ms));
    w.end_object();
  }
  if (memory.reference_hz) VL_TRY(write_finite_f64(w, "reference_hz", *memory.reference_hz));
  w.end_object();
  return {};
}

}  // namespace velloran::synth
