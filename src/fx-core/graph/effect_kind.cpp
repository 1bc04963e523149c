/*
 * Holds the tables that tie effect kind tags to their JSON names and payloads, and reads, writes
 * and compares kinds. A kind is a tag plus payload fields, of which only the one belonging to the
 * tag counts. Kinds without a payload are written as a plain string, the five with one as an
 * object whose single key is the name. The tables are indexed by tag, so names, payload flags and
 * the enum must stay in the same order.
 */
#include "fx-core/graph/effect_kind.hpp"

#include "base/json/json_record.hpp"

namespace velloran::fx {
namespace json = base::json;
using json::JsonError;
using Done = base::Result<void, JsonError>;

namespace {

// A name's position becomes the tag when a kind is read, so moving a name without its tag makes
// documents read as another kind. A list that is too short still compiles and leaves empty names
// at the end.
constexpr std::string_view kKindNames[kEffectKindCount] = {
    "input",          "gain",          "mixer",
    "equalizer",      "echo",          "reverb",
    "stereo_width",   "linked_bus_dynamics", "compressor",
    "soft_clipper",   "chorus",        "phaser",
    "stereo_delay",   "room_reverb",   "de_esser",
    "transient_shaper", "stereo_tremolo", "auto_pan",
    "flanger",        "saturation",    "stereo_chorus",
    "true_peak_limiter", "dynamic_equalizer", "multiband_compressor",
    "expander",       "rotary_speaker", "stereo_phaser",
    "acoustic_room",  "pattern_delay", "harmonic_drive",
    "resonance_suppressor", "octave_synth", "stereo_detune",
    "harmonic_tremolo", "envelope_filter",
};

// True for equalizer, echo, soft clipper, phaser and expander. Each true entry needs a case in
// read_payload, which panics otherwise.
constexpr bool kCarriesPayload[kEffectKindCount] = {
    false, false, false, true,  true,  false, false, false, false, true,  false, true,
    false, false, false, false, false, false, false, false, false, false, false, false,
    true,  false, false, false, false, false, false, false, false, false, false,
};

// Reading casts the matched position to the mode enum and writing looks it up again, so each list
// must follow its enum's order.
constexpr std::string_view kEqualizerModeNames[5] = {"peak", "low_shelf", "high_shelf", "lowpass", "highpass"};
constexpr std::string_view kSoftClipperModeNames[4] = {"cubic", "tanh", "hard", "asymmetric"};
constexpr std::string_view kLookaheadNames[4] = {"off", "short", "medium", "long"};

constexpr json::FieldShape kEchoFields[] = {{"maximum_delay_ms"}};
constexpr json::FieldShape kModeFields[] = {{"mode"}};
constexpr json::FieldShape kStagesFields[] = {{"stages"}};
constexpr json::FieldShape kLookaheadFields[] = {{"lookahead"}};
constexpr json::RecordShape kEchoShape{"struct variant EffectKind::Echo", kEchoFields};
constexpr json::RecordShape kSoftClipperShape{"struct variant EffectKind::SoftClipper", kModeFields};
constexpr json::RecordShape kEqualizerShape{"struct variant EffectKind::Equalizer", kModeFields};
constexpr json::RecordShape kPhaserShape{"struct variant EffectKind::Phaser", kStagesFields};
constexpr json::RecordShape kExpanderShape{"struct variant EffectKind::Expander", kLookaheadFields};

// Reads the payload record of a struct variant into `kind`.
Done read_payload(json::JsonReader& r, EffectKind& kind) {
  // Relies on the caller having set the tag already. The callbacks ignore the field index, since
  // these records have one field each.
  switch (kind.tag) {
    case EffectKindTag::Echo:
      return json::read_record(r, kEchoShape, [&](json::JsonReader& f, std::size_t) -> Done {
        // Read at full precision, then narrowed once.
        kind.maximum_delay_ms = static_cast<float>(VL_TRY(f.read_f64()));
        return {};
      });
    case EffectKindTag::SoftClipper:
      return json::read_record(r, kSoftClipperShape, [&](json::JsonReader& f, std::size_t) -> Done {
        kind.soft_clipper_mode = static_cast<SoftClipperMode>(VL_TRY(json::read_unit_enum(f, kSoftClipperModeNames)));
        return {};
      });
    case EffectKindTag::Equalizer:
      return json::read_record(r, kEqualizerShape, [&](json::JsonReader& f, std::size_t) -> Done {
        kind.equalizer_mode = static_cast<EqualizerMode>(VL_TRY(json::read_unit_enum(f, kEqualizerModeNames)));
        return {};
      });
    case EffectKindTag::Phaser:
      return json::read_record(r, kPhaserShape, [&](json::JsonReader& f, std::size_t) -> Done {
        kind.stages = VL_TRY(json::read_u32(f));
        return {};
      });
    case EffectKindTag::Expander:
      return json::read_record(r, kExpanderShape, [&](json::JsonReader& f, std::size_t) -> Done {
        kind.lookahead = static_cast<ExpanderLookahead>(VL_TRY(json::read_unit_enum(f, kLookaheadNames)));
        return {};
      });
    default:
      base::panic("only the five payload kinds carry a payload record");
  }
}

template <std::size_t N, class Mode>
std::string_view mode_name(const std::string_view (&names)[N], Mode mode) {
  const auto code = static_cast<std::size_t>(mode);
  if (code >= N) base::panic("a payload mode holds one of its named codes");
  return names[code];
}

}  // namespace

bool operator==(const EffectKind& a, const EffectKind& b) {
  // Past this test the tags agree, and only the payload of that tag is compared; leftovers in
  // other fields do not make kinds differ. An echo whose delay is NaN is unequal even to itself.
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case EffectKindTag::Echo: return a.maximum_delay_ms == b.maximum_delay_ms;
    case EffectKindTag::Phaser: return a.stages == b.stages;
    case EffectKindTag::Equalizer: return a.equalizer_mode == b.equalizer_mode;
    case EffectKindTag::SoftClipper: return a.soft_clipper_mode == b.soft_clipper_mode;
    case EffectKindTag::Expander: return a.lookahead == b.lookahead;
    default: return true;
  }
}

std::span<const std::string_view, kEffectKindCount> effect_kind_names() { return kKindNames; }

std::string_view effect_kind_name(EffectKindTag tag) {
  const auto code = static_cast<std::size_t>(tag);
  if (code >= kEffectKindCount) base::panic("an effect kind code is below 35");
  return kKindNames[code];
}

std::span<const std::string_view, 5> equalizer_mode_names() { return kEqualizerModeNames; }
std::span<const std::string_view, 4> soft_clipper_mode_names() { return kSoftClipperModeNames; }
std::span<const std::string_view, 4> expander_lookahead_names() { return kLookaheadNames; }

bool effect_kind_has_payload(EffectKindTag tag) {
  const auto code = static_cast<std::size_t>(tag);
  // A code outside the table gives false here, where effect_kind_name panics; the range test must
  // come first to protect the lookup.
  return code < kEffectKindCount && kCarriesPayload[code];
}

std::uint32_t expander_lookahead_frames(ExpanderLookahead lookahead) {
  // Fixed in frames rather than time, so 240 frames last 5 ms at 48000 and 2.5 ms at 96000. There
  // is no default case, so a value outside the enum falls through to the panic.
  switch (lookahead) {
    case ExpanderLookahead::Off: return 0;
    case ExpanderLookahead::Short: return 96;
    case ExpanderLookahead::Medium: return 240;
    case ExpanderLookahead::Long: return 480;
  }
  base::panic("an expander look-ahead is one of four");
}

base::Result<EffectKind, JsonError> read_effect_kind(json::JsonReader& r) {
  EffectKind kind;
  const json::ExternalTaggedShape shape{kKindNames, kCarriesPayload};
  const std::size_t code = VL_TRY(json::read_external_tagged(r, shape, [&](std::size_t variant, json::JsonReader& c) {
    // The tag is set before the payload is read, because read_payload chooses the record by it.
    kind.tag = static_cast<EffectKindTag>(variant);
    return read_payload(c, kind);
  }));
  // The returned code also gives the tag to kinds that have no payload to read.
  kind.tag = static_cast<EffectKindTag>(code);
  return kind;
}

void write_effect_kind(json::JsonWriter& w, const EffectKind& kind) {
  const std::string_view name = effect_kind_name(kind.tag);
  if (!effect_kind_has_payload(kind.tag)) {
    w.string(name);
    return;
  }
  w.begin_object();
  w.key(name);
  w.begin_object();
  switch (kind.tag) {
    case EffectKindTag::Echo:
      w.key("maximum_delay_ms");
      w.f32(kind.maximum_delay_ms);
      break;
    case EffectKindTag::SoftClipper:
      w.key("mode");
      w.string(mode_name(kSoftClipperModeNames, kind.soft_clipper_mode));
      break;
    case EffectKindTag::Equalizer:
      w.key("mode");
      w.string(mode_name(kEqualizerModeNames, kind.equalizer_mode));
      break;
    case EffectKindTag::Phaser:
      w.key("stages");
      w.unsigned_integer(kind.stages);
      break;
    // Only the expander is left here, as kinds without a payload returned above. Another payload
    // kind without its own case would be written as a look-ahead.
    default:
      w.key("lookahead");
      w.string(mode_name(kLookaheadNames, kind.lookahead));
      break;
  }
  w.end_object();
  w.end_object();
}

}  // namespace velloran::fx
