// The player document's compact JSON writer and its reader. The reader
// takes records in object or positional array form; Settings and Shaping
// skip keys they do not know, every other record refuses them.

#include <bitset>
#include <string>

#include "base/json/json_error.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "player-core/document/document_json.hpp"
#include "player-core/document/insert_state.hpp"

namespace velloran::player {

namespace json = base::json;
using json::JsonError;
using json::JsonReader;
using json::JsonWriter;
using Done = base::Result<void, JsonError>;

namespace {

// The position of a name is its enum value: read_document_record casts the matched index straight
// to InstrumentKind. Writing takes its names from instrument_kind_name instead, so both lists must
// agree in spelling and order, or a written document would not read back as the same role.
constexpr std::string_view kKindNames[] = {"keys", "bass", "drums", "guitar"};
constexpr std::string_view kHandNames[] = {"natural", "first", "second", "third"};
// Used only to list the choices in error messages; read_program_ref compares against its own
// literals, so a new variant has to be added in both places.
constexpr std::string_view kProgramVariants[] = {"direct", "factory", "user"};

// Built once, on first use, from the same function the writer calls, so the index of a matched
// name is the genre number itself. The loop stays below kStyleGenreCount, which keeps it clear of
// the panic in style_genre_name.
const std::array<std::string_view, kStyleGenreCount>& genre_names() {
  static const std::array<std::string_view, kStyleGenreCount> names = [] {
    std::array<std::string_view, kStyleGenreCount> all{};
    for (std::size_t i = 0; i < kStyleGenreCount; ++i) all[i] = style_genre_name(static_cast<std::uint8_t>(i));
    return all;
  }();
  return names;
}

// The order here sets the field index that read_document_record switches on, and also the order of
// values in the array form. Moving an entry means moving its case as well.
constexpr json::FieldShape kDocumentFields[] = {{"version"}, {"role"},  {"takes"},
                                                {"alternate"}, {"level"}, {"follow"}};
constexpr json::RecordShape kDocumentShape{"struct Document", kDocumentFields};
// The entries with a rule are those a document may leave out. write_settings itself omits style,
// sound and variations when they hold nothing special, so making one of these required would
// refuse documents written here.
constexpr json::FieldShape kSettingsFields[] = {
    {"chart"},
    {"bpm"},
    {"scene"},
    {"style", json::FieldRule::Optional},
    {"density"},
    {"effort"},
    {"hand"},
    {"shaping", json::FieldRule::Defaulted},
    {"sound", json::FieldRule::Defaulted},
    {"take"},
    {"variations", json::FieldRule::Defaulted}};
constexpr json::RecordShape kSettingsShape{"struct Settings", kSettingsFields};
constexpr json::FieldShape kShapingFields[] = {{"balance"}, {"ring"}};
constexpr json::RecordShape kShapingShape{"struct Shaping", kShapingFields};
constexpr json::FieldShape kVariationFields[] = {{"beats"}, {"take"}};
constexpr json::RecordShape kVariationShape{"struct Variation", kVariationFields};
constexpr json::FieldShape kBeatsFields[] = {{"first"}, {"end"}};
constexpr json::RecordShape kBeatsShape{"struct Beats", kBeatsFields};
constexpr json::FieldShape kSoundFields[] = {{"patch", json::FieldRule::Defaulted},
                                             {"bypass", json::FieldRule::Defaulted},
                                             {"kit", json::FieldRule::Defaulted}};
constexpr json::RecordShape kSoundShape{"struct Sound", kSoundFields};
constexpr json::FieldShape kKitFields[] = {{"channels", json::FieldRule::Defaulted}};
constexpr json::RecordShape kKitShape{"struct KitMix", kKitFields};
constexpr json::FieldShape kChannelFields[] = {{"db", json::FieldRule::Defaulted},
                                               {"pan", json::FieldRule::Defaulted},
                                               {"mute", json::FieldRule::Defaulted},
                                               {"solo", json::FieldRule::Defaulted}};
constexpr json::RecordShape kChannelShape{"struct Channel", kChannelFields};
constexpr json::FieldShape kInsertFields[] = {{"uid"},      {"name"},           {"vendor"},
                                              {"bypassed"}, {"componentBase64"}, {"controllerBase64"}};
constexpr json::RecordShape kInsertShape{"struct InsertState", kInsertFields};

// As json::read_record, but the object form passes over keys the record
// does not define.
template <class ReadField>
Done read_lenient_record(JsonReader& r, const json::RecordShape& shape, ReadField&& read_field) {
  // Only the object form has names to pass over. Arrays, and values of a wrong kind, go to the
  // strict reader, which also produces the error for them.
  if (VL_TRY(r.peek()) != json::JsonKind::Object) return json::read_record(r, shape, read_field);
  VL_TRY(r.begin_object());
  // Has one bit for each table entry, so a shape passed here must not have more than
  // kMaximumRecordFields fields; indexing past the end of a bitset is undefined.
  std::bitset<json::kMaximumRecordFields> seen;
  while (auto key = VL_TRY(r.next_key())) {
    std::size_t field = 0;
    while (field < shape.fields.size() && shape.fields[field].name != *key) ++field;
    if (field == shape.fields.size()) {
      // The value behind an unknown key still has to be consumed, or the reader would not be
      // standing at the next key. Unknown keys are not recorded, so they may repeat.
      VL_TRY(r.skip_value());
      continue;
    }
    // A repeated known key is refused before its value is read, so a later value cannot silently
    // replace an earlier one.
    if (seen[field]) return base::unexpected(r.error(json::duplicate_field_message(shape.fields[field].name)));
    seen[field] = true;
    VL_TRY(read_field(r, field));
  }
  // Runs once the object has ended, because keys may come in any order. A missing Optional or
  // Defaulted field is no error: the callback is not called for it, and the caller's object keeps
  // the value it was constructed with.
  for (std::size_t field = 0; field < shape.fields.size(); ++field) {
    if (!seen[field] && shape.fields[field].rule == json::FieldRule::Required) {
      return base::unexpected(r.error(json::missing_field_message(shape.fields[field].name)));
    }
  }
  return {};
}

// An array of exactly `count` elements; fewer or more are refused.
template <class ReadElement>
Done read_fixed_array(JsonReader& r, std::size_t count, std::string_view expecting,
                      ReadElement&& read_element) {
  if (VL_TRY(r.peek()) != json::JsonKind::Array) return base::unexpected(r.invalid_type(expecting));
  VL_TRY(r.begin_array());
  for (std::size_t i = 0; i < count; ++i) {
    if (!VL_TRY(r.next_element())) {
      // The index equals the number of elements already read, so an array of one element where two
      // are expected is reported with length 1.
      return base::unexpected(r.error(json::invalid_length_message(i, expecting)));
    }
    VL_TRY(read_element(r, i));
  }
  return r.end_sequence();
}

// Separates two kinds of failure. An integer out of range, such as 128 or -129, breaks out of the
// switch and is reported as an invalid value; a number that is neither Unsigned nor Negative is
// reported as an invalid type.
base::Result<std::int8_t, JsonError> read_i8(JsonReader& r) {
  if (VL_TRY(r.peek()) != json::JsonKind::Number) return base::unexpected(r.invalid_type("i8"));
  const json::JsonValue value = VL_TRY(r.read_value());
  switch (value.type) {
    case json::JsonValue::Type::Unsigned:
      if (value.unsigned_value <= 127) return static_cast<std::int8_t>(value.unsigned_value);
      break;
    case json::JsonValue::Type::Negative:
      if (value.negative_value >= -128) return static_cast<std::int8_t>(value.negative_value);
      break;
    default: return base::unexpected(r.error(json::invalid_type_message(value.describe(), "i8")));
  }
  return base::unexpected(r.error(json::invalid_value_message(value.describe(), "i8")));
}

base::Result<std::string, JsonError> read_text(JsonReader& r) {
  return std::string(VL_TRY(r.read_string("a string")));
}

// Accepts the bare string "direct" or an object with the variant as its key: {"direct": null},
// {"factory": "id"} or {"user": [32 byte values]}. The bare strings "factory" and "user" are known
// names but lack their payload, so they get a type error instead of the unknown variant one.
base::Result<InstrumentProgramRef, JsonError> read_program_ref(JsonReader& r) {
  const json::JsonKind kind = VL_TRY(r.peek());
  if (kind == json::JsonKind::String) {
    const std::string name(VL_TRY(r.read_string("variant identifier")));
    if (name == "direct") return InstrumentProgramRef::direct();
    if (name == "factory" || name == "user") {
      return base::unexpected(r.error(json::invalid_type_message("unit variant", "newtype variant")));
    }
    return base::unexpected(r.error(json::unknown_variant_message(name, kProgramVariants)));
  }
  if (kind != json::JsonKind::Object) return base::unexpected(r.invalid_type("enum InstrumentProgramRef"));
  VL_TRY(r.begin_object());
  auto key = VL_TRY(r.next_key());
  if (!key) return base::unexpected(r.error("expected value"));
  const std::string name(*key);
  InstrumentProgramRef reference;
  if (name == "direct") {
    // Only consumes the null and leaves the reference as constructed, so this branch relies on a
    // default InstrumentProgramRef being the direct one.
    VL_TRY(r.read_null("unit"));
  } else if (name == "factory") {
    reference = InstrumentProgramRef::factory(VL_TRY(read_text(r)));
  } else if (name == "user") {
    sound_design::ProgramDigest digest{};
    // The length check comes from digest.size(); the number in the text is wording for the error
    // and has to be kept in step by hand. The reference is built only after the whole digest has
    // been read.
    VL_TRY(read_fixed_array(r, digest.size(), "an array of length 32", [&](JsonReader& e, std::size_t i) -> Done {
      digest[i] = VL_TRY(json::read_u8(e));
      return {};
    }));
    reference = InstrumentProgramRef::user(digest);
  } else {
    return base::unexpected(r.error(json::unknown_variant_message(name, kProgramVariants)));
  }
  // Moves the reader past the closing brace, so that the caller can carry on with its next field.
  VL_TRY(r.end_object());
  return reference;
}

base::Result<Channel, JsonError> read_channel(JsonReader& r) {
  Channel channel;
  VL_TRY(json::read_record(r, kChannelShape, [&](JsonReader& f, std::size_t field) -> Done {
    // The index is a position in kChannelFields, and default stands for the last one, 3. A field
    // added to the table needs its own case, or its value would land in solo. The other record
    // readers here follow the same pattern.
    switch (field) {
      // Only the i8 range is enforced at this point, so 100 is read without error; the limits of
      // -60 to 12 for db and -100 to 100 for pan are applied by validate_sound.
      case 0: channel.db = VL_TRY(read_i8(f)); break;
      case 1: channel.pan = VL_TRY(read_i8(f)); break;
      case 2: channel.mute = VL_TRY(json::read_boolean(f)); break;
      default: channel.solo = VL_TRY(json::read_boolean(f)); break;
    }
    return {};
  }));
  return channel;
}

base::Result<KitMix, JsonError> read_kit(JsonReader& r) {
  KitMix kit;
  // The field index is ignored because the shape has a single field. If channels is present it
  // must list kKitChannelCount entries, matched to the kit by position.
  VL_TRY(json::read_record(r, kKitShape, [&](JsonReader& f, std::size_t) -> Done {
    return read_fixed_array(f, kKitChannelCount, "an array of length 6", [&](JsonReader& e, std::size_t i) -> Done {
      kit.channels[i] = VL_TRY(read_channel(e));
      return {};
    });
  }));
  return kit;
}

base::Result<Sound, JsonError> read_sound(JsonReader& r) {
  Sound sound;
  VL_TRY(json::read_record(r, kSoundShape, [&](JsonReader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: sound.patch = VL_TRY(read_program_ref(f)); break;
      case 1: sound.bypass = VL_TRY(json::read_boolean(f)); break;
      default: sound.kit = VL_TRY(read_kit(f)); break;
    }
    return {};
  }));
  return sound;
}

// Reads a half-open range: first 4 and end 8 cover beats 4 to 7. Nothing is compared here; the
// order and the upper limit need the parsed chart and are checked in
// validate_performance_document.
base::Result<Beats, JsonError> read_beats(JsonReader& r) {
  Beats beats;
  VL_TRY(json::read_record(r, kBeatsShape, [&](JsonReader& f, std::size_t field) -> Done {
    (field == 0 ? beats.first : beats.end) = VL_TRY(json::read_u16(f));
    return {};
  }));
  return beats;
}

base::Result<Variation, JsonError> read_variation(JsonReader& r) {
  Variation variation;
  VL_TRY(json::read_record(r, kVariationShape, [&](JsonReader& f, std::size_t field) -> Done {
    if (field == 0) {
      variation.beats = VL_TRY(read_beats(f));
    } else {
      variation.take = VL_TRY(json::read_u32(f));
    }
    return {};
  }));
  return variation;
}

// The two values are taken as they come; check_settings later confines them to 0 to 1.
base::Result<Shaping, JsonError> read_shaping(JsonReader& r) {
  Shaping shaping;
  VL_TRY(read_lenient_record(r, kShapingShape, [&](JsonReader& f, std::size_t field) -> Done {
    (field == 0 ? shaping.balance : shaping.ring) = VL_TRY(f.read_f32());
    return {};
  }));
  return shaping;
}

// Gives read_optional a plain function to call, with the genre number as its result.
base::Result<std::size_t, JsonError> read_genre(JsonReader& r) {
  return json::read_unit_enum(r, std::span<const std::string_view>(genre_names()));
}

base::Result<Settings, JsonError> read_settings(JsonReader& r) {
  Settings settings;
  VL_TRY(read_lenient_record(r, kSettingsShape, [&](JsonReader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: settings.chart = VL_TRY(read_text(f)); break;
      case 1: settings.bpm = VL_TRY(json::read_u16(f)); break;
      case 2: settings.scene = VL_TRY(json::read_u8(f)); break;
      case 3: {
        // An empty result becomes kNoStyle, the same state as a missing key, and write_settings
        // then leaves the key out.
        const auto genre = VL_TRY(json::read_optional(f, read_genre));
        settings.style = genre ? static_cast<std::uint8_t>(*genre) : kNoStyle;
        break;
      }
      case 4: settings.density = VL_TRY(f.read_f32()); break;
      case 5: settings.effort = VL_TRY(f.read_f32()); break;
      case 6: settings.hand = static_cast<HandPosition>(VL_TRY(json::read_unit_enum(f, std::span(kHandNames)))); break;
      case 7: settings.shaping = VL_TRY(read_shaping(f)); break;
      case 8: settings.sound = VL_TRY(read_sound(f)); break;
      case 9: settings.take = VL_TRY(json::read_u32(f)); break;
      default:
        // Starts from an empty list so that it holds just the elements read. The number of
        // elements is not limited here; check_settings compares it with kMaxVariations.
        settings.variations.clear();
        VL_TRY(json::read_sequence(f, [&](JsonReader& e) -> Done {
          settings.variations.push_back(VL_TRY(read_variation(e)));
          return {};
        }));
        break;
    }
    return {};
  }));
  return settings;
}

// Checks structure and types only. A document with another version or an out-of-range level is
// still returned, so callers have to pass the result through validate_performance_document before
// using it.
base::Result<Document, JsonError> read_document_record(JsonReader& r) {
  Document document;
  VL_TRY(json::read_record(r, kDocumentShape, [&](JsonReader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: document.version = VL_TRY(json::read_u16(f)); break;
      case 1: document.role = static_cast<InstrumentKind>(VL_TRY(json::read_unit_enum(f, std::span(kKindNames)))); break;
      case 2:
        VL_TRY(read_fixed_array(f, 2, "an array of length 2", [&](JsonReader& e, std::size_t i) -> Done {
          document.takes[i] = VL_TRY(read_settings(e));
          return {};
        }));
        break;
      case 3: document.alternate = VL_TRY(json::read_boolean(f)); break;
      case 4: document.level = VL_TRY(f.read_f32()); break;
      default: document.follow = VL_TRY(json::read_boolean(f)); break;
    }
    return {};
  }));
  return document;
}

}  // namespace

// Writes the forms that read_program_ref accepts, choosing the bare string for direct. Whatever is
// neither factory nor user is written as direct, so a further variant would need its own branch
// here.
void write_program_ref(JsonWriter& w, const InstrumentProgramRef& reference) {
  if (const auto* factory = reference.as_factory()) {
    w.begin_object();
    w.key("factory");
    w.string(factory->id);
    w.end_object();
  } else if (const auto* user = reference.as_user()) {
    w.begin_object();
    w.key("user");
    w.begin_array();
    for (std::uint8_t byte : user->digest) w.unsigned_integer(byte);
    w.end_array();
    w.end_object();
  } else {
    w.string("direct");
  }
}

// Writes every field, defaults included; leaving out a default sound altogether is the decision of
// write_settings. Channels carry no name or number, so their order in the array is what identifies
// them when read back.
void write_sound(JsonWriter& w, const Sound& sound) {
  w.begin_object();
  w.key("patch");
  write_program_ref(w, sound.patch);
  w.key("bypass");
  w.boolean(sound.bypass);
  w.key("kit");
  w.begin_object();
  w.key("channels");
  w.begin_array();
  for (const Channel& channel : sound.kit.channels) {
    w.begin_object();
    w.key("db");
    w.signed_integer(channel.db);
    w.key("pan");
    w.signed_integer(channel.pan);
    w.key("mute");
    w.boolean(channel.mute);
    w.key("solo");
    w.boolean(channel.solo);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.end_object();
}

void write_settings(JsonWriter& w, const Settings& settings) {
  w.begin_object();
  w.key("chart");
  w.string(settings.chart);
  w.key("bpm");
  w.unsigned_integer(settings.bpm);
  w.key("scene");
  w.unsigned_integer(settings.scene);
  // The comparison does two jobs: it omits the key when no style is chosen, and it keeps such a
  // value away from style_genre_name, which panics on it.
  if (settings.style < kStyleGenreCount) {
    w.key("style");
    w.string(style_genre_name(settings.style));
  }
  w.key("density");
  w.f32(settings.density);
  w.key("effort");
  w.f32(settings.effort);
  w.key("hand");
  w.string(hand_position_name(settings.hand));
  w.key("shaping");
  w.begin_object();
  w.key("balance");
  w.f32(settings.shaping.balance);
  w.key("ring");
  w.f32(settings.shaping.ring);
  w.end_object();
  // Omitting a default sound loses nothing, since reading leaves the Settings object's own initial
  // sound in place.
  if (!is_default_sound(settings.sound)) {
    w.key("sound");
    write_sound(w, settings.sound);
  }
  w.key("take");
  w.unsigned_integer(settings.take);
  // No key is written for an empty list; the reader then leaves variations untouched.
  if (!settings.variations.empty()) {
    w.key("variations");
    w.begin_array();
    for (const Variation& variation : settings.variations) {
      w.begin_object();
      w.key("beats");
      w.begin_object();
      w.key("first");
      w.unsigned_integer(variation.beats.first);
      w.key("end");
      w.unsigned_integer(variation.beats.end);
      w.end_object();
      w.key("take");
      w.unsigned_integer(variation.take);
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

// Performs no checks of its own. Both callers, write_performance_document and write_envelope by
// way of export_performance_file, validate the document first.
void write_document(JsonWriter& w, const Document& document) {
  w.begin_object();
  w.key("version");
  w.unsigned_integer(document.version);
  w.key("role");
  w.string(instrument_kind_name(document.role));
  w.key("takes");
  w.begin_array();
  for (const Settings& take : document.takes) write_settings(w, take);
  w.end_array();
  w.key("alternate");
  w.boolean(document.alternate);
  w.key("level");
  w.f32(document.level);
  w.key("follow");
  w.boolean(document.follow);
  w.end_object();
}

// Opens the record reader to other readers, so that a document nested in a larger record can be
// read in place. Like that reader, it does not validate the content.
base::Result<Document, JsonError> read_document_json(JsonReader& r) { return read_document_record(r); }
base::Result<Settings, JsonError> read_settings_json(JsonReader& r) { return read_settings(r); }

base::Result<std::string, std::string> write_performance_document(const Document& document,
                                                                  const ChartPreset& preset) {
  // Comes before any output, so a refused document yields only an error. It also keeps NaN and
  // infinity out of the text, which JSON cannot express, because the float fields must lie within
  // 0 to 1.
  VL_TRY(validate_performance_document(document, preset));
  std::string out;
  out.reserve(128);
  JsonWriter w = JsonWriter::compact(out);
  write_document(w, document);
  return out;
}

base::Result<Document, std::string> parse_performance_document(std::string_view bytes,
                                                               const ChartPreset& preset) {
  // Tested first, so that oversized input costs no parsing.
  if (bytes.size() > kMaxDocumentBytes) return base::unexpected(std::string("File too large"));
  auto document = json::read_document(bytes, read_document_record);
  if (!document) return base::unexpected(document.error().display());
  // Parsing has settled only the structure; this step adds the limits, the match with the preset's
  // instrument and the check of variations against the chart.
  VL_TRY(validate_performance_document(*document, preset));
  return std::move(*document);
}

// Takes the state before the writer, the reverse of the other writers here. The content is written
// unchecked, so validate_insert_state has to run beforehand.
void write_insert_state(const InsertState& state, JsonWriter& w) {
  w.begin_object();
  w.key("uid");
  w.string(state.uid);
  w.key("name");
  w.string(state.name);
  w.key("vendor");
  w.string(state.vendor);
  w.key("bypassed");
  w.boolean(state.bypassed);
  w.key("componentBase64");
  w.string(state.component_base64);
  w.key("controllerBase64");
  w.string(state.controller_base64);
  w.end_object();
}

// Takes all texts as they are, including malformed Base64 or a uid of the wrong length. Callers
// must follow it with validate_insert_state; import_performance_file does so through
// encode_performance.
base::Result<InsertState, JsonError> read_insert_state(JsonReader& r) {
  InsertState state;
  VL_TRY(json::read_record(r, kInsertShape, [&](JsonReader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: state.uid = VL_TRY(read_text(f)); break;
      case 1: state.name = VL_TRY(read_text(f)); break;
      case 2: state.vendor = VL_TRY(read_text(f)); break;
      case 3: state.bypassed = VL_TRY(json::read_boolean(f)); break;
      case 4: state.component_base64 = VL_TRY(read_text(f)); break;
      default: state.controller_base64 = VL_TRY(read_text(f)); break;
    }
    return {};
  }));
  return state;
}

}  // namespace velloran::player
