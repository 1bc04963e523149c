#pragma once

// The kind of a modular node: which of the 38 node types it is, with the few
// structural settings fixed for the life of a compiled patch. The kind code
// (declaration index) is how the catalogue, the ports and the compiler tell
// kinds apart, so the order of NodeKindCode must never change.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velloran::synth {

enum class NodeKindCode : std::uint8_t {
  Performance = 0,
  Oscillator = 1,
  SyncOscillator = 2,
  MultiWaveOscillator = 3,
  Wavefolder = 4,
  CombResonator = 5,
  Unison = 6,
  FmOperator = 7,
  Additive = 8,
  Wavetable = 9,
  Lfo = 10,
  Envelope = 11,
  Filter = 12,
  StateVariableFilter = 13,
  LadderFilter = 14,
  FilterBank = 15,
  Mixer = 16,
  Vca = 17,
  Math = 18,
  Noise = 19,
  ColoredNoise = 20,
  PhysicalNoise = 21,
  SampleHold = 22,
  SampleHoldBank = 23,
  TriggerDelay = 24,
  Slew = 25,
  StepSequencer = 26,
  MusicalClock = 27,
  SequentialSwitch = 28,
  ControlSequencer = 29,
  UnitDelay = 30,
  Constant = 31,
  Output = 32,
  ContourEnvelope = 33,
  FunctionGenerator = 34,
  SpectralMorph = 35,
  SamplePlayer = 36,
  Granular = 37,
};

inline constexpr std::size_t kNodeKindCount = 38;

enum class Waveform : std::uint8_t { Sine, Saw, Pulse, Triangle };
enum class LfoShape : std::uint8_t { Sine, Triangle };
enum class FilterMode : std::uint8_t { Lowpass, Bandpass, Highpass };
enum class LadderMode : std::uint8_t { Lowpass, Highpass };
enum class CombMode : std::uint8_t { Feedback, DecayPositive, DecayNegative };
enum class MathOperation : std::uint8_t { Add, Subtract, Multiply, Minimum, Maximum, Absolute, Clamp };
enum class SlewMode : std::uint8_t { Linear, Exponential };
enum class FunctionMode : std::uint8_t { OneShot, Gated };
enum class SpectralInterpolation : std::uint8_t { Polar, Cartesian };

using WavetableId = std::uint32_t;
using SpectrumId = std::uint32_t;
using SampleId = std::uint32_t;

// The type of one field of a kind; the enumerations name their table.
enum class KindFieldType : std::uint8_t {
  U8,
  U16,
  U32,
  Waveform,
  LfoShape,
  FilterMode,
  LadderMode,
  CombMode,
  MathOperation,
  SlewMode,
  FunctionMode,
  SpectralInterpolation,
};

struct KindField {
  std::string_view name;
  KindFieldType type;
};

// One row of the kind table. A unit kind has no field list at all; two kinds
// (multi_wave_oscillator, wavefolder) are declared with an empty one and are
// read differently.
struct NodeKindInfo {
  NodeKindCode code;
  std::string_view json_name;
  std::string_view variant;
  std::span<const KindField> fields;
  bool unit;
};

std::span<const NodeKindInfo, kNodeKindCount> node_kind_table();
const NodeKindInfo& node_kind_info(NodeKindCode code);
// The 38 JSON names in code order.
std::span<const std::string_view, kNodeKindCount> node_kind_names();
std::optional<NodeKindCode> find_node_kind(std::string_view json_name);

// JSON names of an enumeration field type, in index order (empty for the
// integer types), and the PascalCase variant names used in record renderings.
std::span<const std::string_view> kind_enum_names(KindFieldType type);
std::span<const std::string_view> kind_enum_variants(KindFieldType type);
// "u8", "u16" or "u32".
std::string_view kind_integer_type_name(KindFieldType type);
// Largest value a field of this type can hold.
std::uint32_t kind_field_limit(KindFieldType type);

// A tagged value without owned memory: the code and up to three field values,
// held in declaration order (enumerations as their index).
class NodeKind {
 public:
  constexpr NodeKind() = default;

  // The fields in declaration order; the caller passes exactly as many as the
  // kind declares, each within its type's range (a broken invariant otherwise).
  static NodeKind make(NodeKindCode code, std::span<const std::uint32_t> fields);
  static NodeKind unit(NodeKindCode code);

  static NodeKind oscillator(Waveform waveform);
  static NodeKind sync_oscillator(Waveform waveform);
  static NodeKind comb_resonator(std::uint16_t minimum_frequency_hz, CombMode mode);
  static NodeKind unison(Waveform waveform, std::uint8_t oscillators);
  static NodeKind additive(std::uint8_t partials);
  static NodeKind wavetable(WavetableId bank);
  static NodeKind lfo(LfoShape shape);
  static NodeKind filter(FilterMode mode);
  static NodeKind ladder_filter(LadderMode mode);
  static NodeKind math(MathOperation operation);
  static NodeKind colored_noise(std::uint8_t sections);
  static NodeKind physical_noise(std::uint8_t sections);
  static NodeKind sample_hold_bank(std::uint8_t channels);
  static NodeKind trigger_delay(std::uint8_t channels);
  static NodeKind slew(SlewMode mode);
  static NodeKind sequential_switch(std::uint8_t channels);
  static NodeKind control_sequencer(std::uint8_t steps);
  static NodeKind function_generator(std::uint8_t segments, FunctionMode mode);
  static NodeKind spectral_morph(std::uint8_t partials, SpectrumId bank,
                                 SpectralInterpolation interpolation);
  static NodeKind sample_player(SampleId sample);
  static NodeKind granular(SampleId sample, std::uint8_t grains);

  constexpr NodeKindCode code() const { return code_; }
  constexpr std::uint8_t code_index() const { return static_cast<std::uint8_t>(code_); }
  const NodeKindInfo& info() const { return node_kind_info(code_); }
  // Field i in declaration order (i below the kind's field count).
  std::uint32_t field(std::size_t i) const;

  // The one count of the counted kinds (oscillators, partials, sections,
  // channels, steps, segments, grains); none for the others.
  std::optional<std::uint8_t> count() const;
  // The comb resonator's and the slew's mode; none for other kinds.
  std::optional<CombMode> comb_mode() const;
  std::optional<SlewMode> slew_mode() const;
  std::optional<std::uint16_t> minimum_frequency_hz() const;
  // The asset a wavetable, spectral_morph, sample_player or granular kind names.
  std::optional<std::uint32_t> asset() const;

 private:
  NodeKindCode code_ = NodeKindCode::Performance;
  std::array<std::uint32_t, 3> fields_{};
};

// Equal codes and equal fields of that kind.
bool compare_node_kinds(const NodeKind& a, const NodeKind& b);
inline bool operator==(const NodeKind& a, const NodeKind& b) { return compare_node_kinds(a, b); }

// The record rendering of broken-invariant messages:
// `CombResonator { minimum_frequency_hz: 200, mode: Feedback }`, `Vca`.
std::string debug_node_kind(const NodeKind& kind);

// The grain bank of a granular node: a region of 32-byte slots followed by
// 16-byte entries with a power-of-two index over them.
struct GrainBankLayout {
  std::size_t grain_count = 0;
  std::size_t grain_record_bytes = 0;
  std::size_t slot_count = 0;
  std::size_t slot_bytes = 0;
  std::size_t entry_count = 0;
  std::size_t entry_bytes = 0;
  std::size_t index_mask = 0;
  std::size_t index_size = 0;
  friend bool operator==(const GrainBankLayout&, const GrainBankLayout&) = default;
};

enum class GrainBankLayoutError : std::uint8_t { InvalidCount, LayoutOverflow };

base::Result<GrainBankLayout, GrainBankLayoutError> plan_grain_bank_layout(std::size_t grains);

}  // namespace velloran::synth
