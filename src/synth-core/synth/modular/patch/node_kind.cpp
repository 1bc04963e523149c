/*
 * Describes the node kinds in one compile-time table and builds, checks, compares and prints
 * NodeKind values from it. A NodeKind is a code plus numeric field slots, and the row for its code
 * tells what each slot means. Enum fields are stored as positions in the name lists below.
 * NodeKind::make checks the number of fields and the range of each, which is what lets the
 * accessors cast slots back to narrow types without checks. The last function is separate and
 * works out the byte layout of a grain bank.
 */
#include "synth-core/synth/modular/patch/node_kind.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velloran::synth {
namespace {

using T = KindFieldType;

// The position in a field list is the slot number in NodeKind and the argument order in its
// factory. Some accessors use fixed slot numbers, so reordering kCombFields, for instance, would
// also mean changing comb_mode and minimum_frequency_hz.
constexpr KindField kWaveformField[] = {{"waveform", T::Waveform}};
constexpr KindField kCombFields[] = {{"minimum_frequency_hz", T::U16}, {"mode", T::CombMode}};
constexpr KindField kUnisonFields[] = {{"waveform", T::Waveform}, {"oscillators", T::U8}};
constexpr KindField kPartialsField[] = {{"partials", T::U8}};
constexpr KindField kWavetableFields[] = {{"bank", T::U32}};
constexpr KindField kLfoFields[] = {{"shape", T::LfoShape}};
constexpr KindField kFilterFields[] = {{"mode", T::FilterMode}};
constexpr KindField kLadderFields[] = {{"mode", T::LadderMode}};
constexpr KindField kMathFields[] = {{"operation", T::MathOperation}};
constexpr KindField kSectionsField[] = {{"sections", T::U8}};
constexpr KindField kChannelsField[] = {{"channels", T::U8}};
constexpr KindField kSlewFields[] = {{"mode", T::SlewMode}};
constexpr KindField kStepsField[] = {{"steps", T::U8}};
constexpr KindField kFunctionFields[] = {{"segments", T::U8}, {"mode", T::FunctionMode}};
// The bank sits in slot 1 here but in slot 0 for Wavetable, so asset() looks it up by name.
constexpr KindField kSpectralFields[] = {
    {"partials", T::U8}, {"bank", T::U32}, {"interpolation", T::SpectralInterpolation}};
constexpr KindField kSampleFields[] = {{"sample", T::U32}};
constexpr KindField kGranularFields[] = {{"sample", T::U32}, {"grains", T::U8}};

using C = NodeKindCode;
// An empty list does not imply `unit`: MultiWaveOscillator and Wavefolder have no fields yet carry
// false, so the flag can't be derived from the list.
constexpr std::span<const KindField> kNone{};

// Code order; `unit` marks the kinds without a field list.
constexpr NodeKindInfo kKinds[kNodeKindCount] = {
    {C::Performance, "performance", "Performance", kNone, true},
    {C::Oscillator, "oscillator", "Oscillator", kWaveformField, false},
    {C::SyncOscillator, "sync_oscillator", "SyncOscillator", kWaveformField, false},
    {C::MultiWaveOscillator, "multi_wave_oscillator", "MultiWaveOscillator", kNone, false},
    {C::Wavefolder, "wavefolder", "Wavefolder", kNone, false},
    {C::CombResonator, "comb_resonator", "CombResonator", kCombFields, false},
    {C::Unison, "unison", "Unison", kUnisonFields, false},
    {C::FmOperator, "fm_operator", "FmOperator", kNone, true},
    {C::Additive, "additive", "Additive", kPartialsField, false},
    {C::Wavetable, "wavetable", "Wavetable", kWavetableFields, false},
    {C::Lfo, "lfo", "Lfo", kLfoFields, false},
    {C::Envelope, "envelope", "Envelope", kNone, true},
    {C::Filter, "filter", "Filter", kFilterFields, false},
    {C::StateVariableFilter, "state_variable_filter", "StateVariableFilter", kNone, true},
    {C::LadderFilter, "ladder_filter", "LadderFilter", kLadderFields, false},
    {C::FilterBank, "filter_bank", "FilterBank", kNone, true},
    {C::Mixer, "mixer", "Mixer", kNone, true},
    {C::Vca, "vca", "Vca", kNone, true},
    {C::Math, "math", "Math", kMathFields, false},
    {C::Noise, "noise", "Noise", kNone, true},
    {C::ColoredNoise, "colored_noise", "ColoredNoise", kSectionsField, false},
    {C::PhysicalNoise, "physical_noise", "PhysicalNoise", kSectionsField, false},
    {C::SampleHold, "sample_hold", "SampleHold", kNone, true},
    {C::SampleHoldBank, "sample_hold_bank", "SampleHoldBank", kChannelsField, false},
    {C::TriggerDelay, "trigger_delay", "TriggerDelay", kChannelsField, false},
    {C::Slew, "slew", "Slew", kSlewFields, false},
    {C::StepSequencer, "step_sequencer", "StepSequencer", kNone, true},
    {C::MusicalClock, "musical_clock", "MusicalClock", kNone, true},
    {C::SequentialSwitch, "sequential_switch", "SequentialSwitch", kChannelsField, false},
    {C::ControlSequencer, "control_sequencer", "ControlSequencer", kStepsField, false},
    {C::UnitDelay, "unit_delay", "UnitDelay", kNone, true},
    {C::Constant, "constant", "Constant", kNone, true},
    {C::Output, "output", "Output", kNone, true},
    {C::ContourEnvelope, "contour_envelope", "ContourEnvelope", kNone, true},
    {C::FunctionGenerator, "function_generator", "FunctionGenerator", kFunctionFields, false},
    {C::SpectralMorph, "spectral_morph", "SpectralMorph", kSpectralFields, false},
    {C::SamplePlayer, "sample_player", "SamplePlayer", kSampleFields, false},
    {C::Granular, "granular", "Granular", kGranularFields, false},
};

// Collects the JSON names into an array of their own, in code order, so that they can be handed
// out as one span.
constexpr std::array<std::string_view, kNodeKindCount> make_names() {
  std::array<std::string_view, kNodeKindCount> names{};
  for (std::size_t i = 0; i < kNodeKindCount; ++i) names[i] = kKinds[i].json_name;
  return names;
}
constexpr std::array<std::string_view, kNodeKindCount> kKindNames = make_names();

constexpr bool table_in_code_order() {
  for (std::size_t i = 0; i < kNodeKindCount; ++i) {
    if (static_cast<std::size_t>(kKinds[i].code) != i) return false;
  }
  return true;
}
// node_kind_info uses the code as an index, so a row out of place would describe another kind.
// This stops the build instead.
static_assert(table_in_code_order());

// In each pair the first list has the JSON names and the second the names for debug output. Both
// must follow the order of the enum's values: a stored waveform of 1 is "saw" in one and "Saw" in
// the other. Their lengths must match too, since kind_field_limit takes its bound from the first
// list and debug_node_kind indexes the second.
constexpr std::string_view kWaveformNames[] = {"sine", "saw", "pulse", "triangle"};
constexpr std::string_view kWaveformVariants[] = {"Sine", "Saw", "Pulse", "Triangle"};
constexpr std::string_view kLfoShapeNames[] = {"sine", "triangle"};
constexpr std::string_view kLfoShapeVariants[] = {"Sine", "Triangle"};
constexpr std::string_view kFilterModeNames[] = {"lowpass", "bandpass", "highpass"};
constexpr std::string_view kFilterModeVariants[] = {"Lowpass", "Bandpass", "Highpass"};
constexpr std::string_view kLadderModeNames[] = {"lowpass", "highpass"};
constexpr std::string_view kLadderModeVariants[] = {"Lowpass", "Highpass"};
constexpr std::string_view kCombModeNames[] = {"feedback", "decay_positive", "decay_negative"};
constexpr std::string_view kCombModeVariants[] = {"Feedback", "DecayPositive", "DecayNegative"};
constexpr std::string_view kMathNames[] = {"add",     "subtract", "multiply", "minimum",
                                           "maximum", "absolute", "clamp"};
constexpr std::string_view kMathVariants[] = {"Add",     "Subtract", "Multiply", "Minimum",
                                              "Maximum", "Absolute", "Clamp"};
constexpr std::string_view kSlewModeNames[] = {"linear", "exponential"};
constexpr std::string_view kSlewModeVariants[] = {"Linear", "Exponential"};
constexpr std::string_view kFunctionModeNames[] = {"one_shot", "gated"};
constexpr std::string_view kFunctionModeVariants[] = {"OneShot", "Gated"};
constexpr std::string_view kInterpolationNames[] = {"polar", "cartesian"};
constexpr std::string_view kInterpolationVariants[] = {"Polar", "Cartesian"};

// The kinds whose U8 field is a count of something, such as oscillators, sections or grains. Each
// of them declares exactly one U8 field, which count_position relies on.
bool is_counted(NodeKindCode code) {
  switch (code) {
    case C::Unison:
    case C::Additive:
    case C::ColoredNoise:
    case C::PhysicalNoise:
    case C::SampleHoldBank:
    case C::TriggerDelay:
    case C::SequentialSwitch:
    case C::ControlSequencer:
    case C::FunctionGenerator:
    case C::SpectralMorph:
    case C::Granular:
      return true;
    default:
      return false;
  }
}

// Position of the named field in the kind's declaration, if it has one.
std::optional<std::size_t> field_position(const NodeKindInfo& info, std::string_view name) {
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (info.fields[i].name == name) return i;
  }
  return std::nullopt;
}

// Finds the slot of the count by type, not by name, as the names differ between kinds. Granular
// declares a U32 and then a U8, so the result is 1. A second U8 field placed before the count
// would be taken in its stead.
std::optional<std::size_t> count_position(const NodeKindInfo& info) {
  if (!is_counted(info.code)) return std::nullopt;
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    if (info.fields[i].type == T::U8) return i;
  }
  return std::nullopt;
}

}  // namespace

std::span<const NodeKindInfo, kNodeKindCount> node_kind_table() { return kKinds; }

const NodeKindInfo& node_kind_info(NodeKindCode code) {
  const auto index = static_cast<std::size_t>(code);
  // An enum variable can hold a number outside its named values after a cast, so the index is
  // checked before the table is read.
  if (index >= kNodeKindCount) base::panic("node kind code within the kind table");
  return kKinds[index];
}

std::span<const std::string_view, kNodeKindCount> node_kind_names() { return kKindNames; }

// A linear search for an exact match, case included: "lfo" is found, "Lfo" is not. An unknown name
// gives nullopt rather than a panic, so the caller can report it.
std::optional<NodeKindCode> find_node_kind(std::string_view json_name) {
  for (const NodeKindInfo& info : kKinds) {
    if (info.json_name == json_name) return info.code;
  }
  return std::nullopt;
}

// Integer types give an empty span. The switch has no default, which lets the compiler warn when a
// new field type is not handled.
std::span<const std::string_view> kind_enum_names(KindFieldType type) {
  switch (type) {
    case T::Waveform: return kWaveformNames;
    case T::LfoShape: return kLfoShapeNames;
    case T::FilterMode: return kFilterModeNames;
    case T::LadderMode: return kLadderModeNames;
    case T::CombMode: return kCombModeNames;
    case T::MathOperation: return kMathNames;
    case T::SlewMode: return kSlewModeNames;
    case T::FunctionMode: return kFunctionModeNames;
    case T::SpectralInterpolation: return kInterpolationNames;
    case T::U8:
    case T::U16:
    case T::U32: break;
  }
  return {};
}

// Must treat the same types as enums as kind_enum_names does; debug_node_kind takes an empty
// result to mean a plain integer.
std::span<const std::string_view> kind_enum_variants(KindFieldType type) {
  switch (type) {
    case T::Waveform: return kWaveformVariants;
    case T::LfoShape: return kLfoShapeVariants;
    case T::FilterMode: return kFilterModeVariants;
    case T::LadderMode: return kLadderModeVariants;
    case T::CombMode: return kCombModeVariants;
    case T::MathOperation: return kMathVariants;
    case T::SlewMode: return kSlewModeVariants;
    case T::FunctionMode: return kFunctionModeVariants;
    case T::SpectralInterpolation: return kInterpolationVariants;
    case T::U8:
    case T::U16:
    case T::U32: break;
  }
  return {};
}

// The counterpart of the enum lists: here the enum types are the ones with an empty result.
std::string_view kind_integer_type_name(KindFieldType type) {
  switch (type) {
    case T::U8: return "u8";
    case T::U16: return "u16";
    case T::U32: return "u32";
    default: return {};
  }
}

// The largest value allowed, itself included.
std::uint32_t kind_field_limit(KindFieldType type) {
  switch (type) {
    case T::U8: return 0xFFu;
    case T::U16: return 0xFFFFu;
    case T::U32: return 0xFFFFFFFFu;
    // Waveform has four names, so its limit is 3. The integer types must be handled before this
    // point, because their empty name list would make size() - 1 wrap around.
    default: return static_cast<std::uint32_t>(kind_enum_names(type).size() - 1);
  }
}

// Takes the values in declared order and panics on a wrong number of them or on one above its
// limit. A comb resonator with a minimum frequency of 70000 is refused, as a U16 ends at 65535.
// Input from outside therefore has to be checked before it gets here.
NodeKind NodeKind::make(NodeKindCode code, std::span<const std::uint32_t> fields) {
  const NodeKindInfo& info = node_kind_info(code);
  if (fields.size() != info.fields.size()) base::panic("node kind built with its declared fields");
  NodeKind kind;
  kind.code_ = code;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] > kind_field_limit(info.fields[i].type)) {
      base::panic("node kind field within its type");
    }
    kind.fields_[i] = fields[i];
  }
  return kind;
}

// Works for any kind with an empty field list, whatever its `unit` flag, and panics in make for a
// kind that declares fields.
NodeKind NodeKind::unit(NodeKindCode code) { return make(code, {}); }

namespace {
// Widens enums, integers and asset ids to the common slot type and leaves the checks to make. It
// needs at least one value, since an array can't have zero elements; kinds without fields go
// through NodeKind::unit.
template <class... V>
NodeKind make_kind(NodeKindCode code, V... values) {
  const std::uint32_t fields[] = {static_cast<std::uint32_t>(values)...};
  return NodeKind::make(code, fields);
}
}  // namespace

// The parameter types of these factories keep integers within range, but an enum value cast from a
// bad number still panics in make. The arguments are passed on in the order of the kind's field
// list.
NodeKind NodeKind::oscillator(Waveform w) { return make_kind(C::Oscillator, w); }
NodeKind NodeKind::sync_oscillator(Waveform w) { return make_kind(C::SyncOscillator, w); }
NodeKind NodeKind::comb_resonator(std::uint16_t hz, CombMode mode) {
  return make_kind(C::CombResonator, hz, mode);
}
NodeKind NodeKind::unison(Waveform w, std::uint8_t n) { return make_kind(C::Unison, w, n); }
NodeKind NodeKind::additive(std::uint8_t n) { return make_kind(C::Additive, n); }
NodeKind NodeKind::wavetable(WavetableId bank) { return make_kind(C::Wavetable, bank); }
NodeKind NodeKind::lfo(LfoShape shape) { return make_kind(C::Lfo, shape); }
NodeKind NodeKind::filter(FilterMode mode) { return make_kind(C::Filter, mode); }
NodeKind NodeKind::ladder_filter(LadderMode mode) { return make_kind(C::LadderFilter, mode); }
NodeKind NodeKind::math(MathOperation op) { return make_kind(C::Math, op); }
NodeKind NodeKind::colored_noise(std::uint8_t n) { return make_kind(C::ColoredNoise, n); }
NodeKind NodeKind::physical_noise(std::uint8_t n) { return make_kind(C::PhysicalNoise, n); }
NodeKind NodeKind::sample_hold_bank(std::uint8_t n) { return make_kind(C::SampleHoldBank, n); }
NodeKind NodeKind::trigger_delay(std::uint8_t n) { return make_kind(C::TriggerDelay, n); }
NodeKind NodeKind::slew(SlewMode mode) { return make_kind(C::Slew, mode); }
NodeKind NodeKind::sequential_switch(std::uint8_t n) { return make_kind(C::SequentialSwitch, n); }
NodeKind NodeKind::control_sequencer(std::uint8_t n) { return make_kind(C::ControlSequencer, n); }
NodeKind NodeKind::function_generator(std::uint8_t n, FunctionMode mode) {
  return make_kind(C::FunctionGenerator, n, mode);
}
// The order is partials, bank, interpolation, as in kSpectralFields. A swap would compile, because
// make_kind accepts any mix of types.
NodeKind NodeKind::spectral_morph(std::uint8_t n, SpectrumId bank, SpectralInterpolation i) {
  return make_kind(C::SpectralMorph, n, bank, i);
}
NodeKind NodeKind::sample_player(SampleId sample) { return make_kind(C::SamplePlayer, sample); }
NodeKind NodeKind::granular(SampleId sample, std::uint8_t grains) {
  return make_kind(C::Granular, sample, grains);
}

// The bound is the number of declared fields, not the capacity of the slot array, so an unused
// slot can't be read by mistake.
std::uint32_t NodeKind::field(std::size_t i) const {
  if (i >= info().fields.size()) base::panic("node kind field index within its declaration");
  return fields_[i];
}

// Gives nullopt for kinds without a count. The cast loses nothing, because make capped the U8 slot
// at 255. For a Granular with 16 grains it reads slot 1 and returns 16.
std::optional<std::uint8_t> NodeKind::count() const {
  const auto at = count_position(info());
  if (!at) return std::nullopt;
  return static_cast<std::uint8_t>(fields_[*at]);
}

// Slot 1 is `mode` in kCombFields. The check on the code comes first, because the same slot means
// something else in other kinds, such as the oscillator count in Unison.
std::optional<CombMode> NodeKind::comb_mode() const {
  if (code_ != C::CombResonator) return std::nullopt;
  return static_cast<CombMode>(fields_[1]);
}

std::optional<SlewMode> NodeKind::slew_mode() const {
  if (code_ != C::Slew) return std::nullopt;
  return static_cast<SlewMode>(fields_[0]);
}

// Slot 0 of kCombFields, held to 16 bits by make, so the cast keeps the full value.
std::optional<std::uint16_t> NodeKind::minimum_frequency_hz() const {
  if (code_ != C::CombResonator) return std::nullopt;
  return static_cast<std::uint16_t>(fields_[0]);
}

// Returns the bare id of the sample or bank a kind refers to, or nullopt if it has neither field.
// The number doesn't say which collection it belongs to: id 3 may be a wavetable, a spectrum or a
// sample, so the caller has to look at the code as well.
std::optional<std::uint32_t> NodeKind::asset() const {
  const NodeKindInfo& kind = info();
  const auto at = code_ == C::SamplePlayer || code_ == C::Granular ? field_position(kind, "sample")
                                                                    : field_position(kind, "bank");
  if (!at) return std::nullopt;
  return fields_[*at];
}

// Equal codes mean the same field list, so one length serves both sides. Only declared slots are
// compared, and kinds without fields are equal as soon as their codes are.
bool compare_node_kinds(const NodeKind& a, const NodeKind& b) {
  if (a.code() != b.code()) return false;
  const std::size_t n = a.info().fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a.field(i) != b.field(i)) return false;
  }
  return true;
}

std::string debug_node_kind(const NodeKind& kind) {
  const NodeKindInfo& info = kind.info();
  base::DebugStruct out(info.variant);
  for (std::size_t i = 0; i < info.fields.size(); ++i) {
    const KindField& f = info.fields[i];
    // An empty list marks an integer, which is printed as a number. Otherwise the slot indexes the
    // variant names, in bounds because of the limit checked in make: Unison with slots 1 and 5
    // shows Saw and 5.
    const auto variants = kind_enum_variants(f.type);
    if (variants.empty()) {
      out.field(f.name, kind.field(i));
    } else {
      out.field(f.name, variants[kind.field(i)]);
    }
  }
  return out.finish();
}

// Splits one memory region into 32-byte slots, one per grain, followed by as many 16-byte entries
// as fit, and sizes a power-of-two index for those entries. Five grains give p = 512, a region of
// 20480 bytes, 160 bytes of slots, 1270 entries and an index of 1024 with mask 1023; the grain
// records add 760 bytes, counted apart from the region.
base::Result<GrainBankLayout, GrainBankLayoutError> plan_grain_bank_layout(std::size_t grains) {
  if (grains < 1 || grains > 64) return base::unexpected(GrainBankLayoutError::InvalidCount);
  std::size_t region = 0;
  std::size_t slots = 0;
  // Below four grains the region and slots stay at zero, so the plan holds only grain records and
  // has no entries.
  if (grains >= 4) {
    // Rounds 64 * grains up to a power of two: 4 grains need 256 and get 256, 5 need 320 and get
    // 512.
    std::size_t p = 1;
    while (p < 64 * grains) p *= 2;
    region = 40 * p;
    slots = grains;
  }
  // Guards the subtraction below, which is unsigned and would wrap to a huge number if the slots
  // took more than the region. Zero against zero passes.
  if (region < 32 * slots) return base::unexpected(GrainBankLayoutError::LayoutOverflow);
  const std::size_t rest = region - 32 * slots;
  GrainBankLayout layout;
  layout.grain_count = grains;
  layout.grain_record_bytes = 152 * grains;
  layout.slot_count = slots;
  layout.slot_bytes = 32 * slots;
  layout.entry_count = rest / 16;
  // Computed from the rounded-down entry count, so a remainder smaller than one entry is not
  // included.
  layout.entry_bytes = 16 * layout.entry_count;
  // With no entries the loop would still yield a size of 1, so the index fields keep their
  // defaults instead.
  if (layout.entry_count != 0) {
    std::size_t size = 1;
    while (size * 2 <= layout.entry_count) size *= 2;
    // The largest power of two not above the entry count, so that `& index_mask` can stand in for
    // a modulo and a masked value stays below the entry count.
    layout.index_size = size;
    layout.index_mask = size - 1;
  }
  return layout;
}

}  // namespace velloran::synth
