#pragma once

// One node of a modular patch: its identity, kind, per-node arithmetic laws
// and the parameter values its author set.
//
// ParameterValues keeps its entries in one sorted array, in the identity
// order of compare_parameter_identity, in one of two forms: binary32 values
// (the default, "legacy physical map") or binary64 values. In the document
// the binary64 form is the map wrapped in the one key "binary64".

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "synth-core/synth/modular/parameter/parameter_id.hpp"
#include "synth-core/synth/modular/parameter/parameter_key.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"

namespace velloran::synth {

enum class SourceFilterLaw : std::uint8_t { Triangle, Cubic };
enum class PhaseSourceLaw : std::uint8_t { LegacyPoint, Reconstructed20, Moment20 };
enum class PhaseLaw : std::uint8_t { LegacyF32, Accurate };
enum class NumericsLaw : std::uint8_t { Original, Binary64 };

inline constexpr std::array<std::string_view, 2> kSourceFilterLawNames{"triangle", "cubic"};
inline constexpr std::array<std::string_view, 3> kPhaseSourceLawNames{"legacy_point", "reconstructed20", "moment20"};
inline constexpr std::array<std::string_view, 2> kPhaseLawNames{"legacy_f32", "accurate"};
inline constexpr std::array<std::string_view, 2> kNumericsLawNames{"original", "binary64"};

constexpr std::span<const std::string_view> enum_names(SourceFilterLaw) { return kSourceFilterLawNames; }
constexpr std::span<const std::string_view> enum_names(PhaseSourceLaw) { return kPhaseSourceLawNames; }
constexpr std::span<const std::string_view> enum_names(PhaseLaw) { return kPhaseLawNames; }
constexpr std::span<const std::string_view> enum_names(NumericsLaw) { return kNumericsLawNames; }

class ParameterValues {
 public:
  enum class Form : std::uint8_t { Binary32, Binary64 };
  struct Entry32 {
    ParameterId id;
    float value;
  };
  struct Entry64 {
    ParameterId id;
    double value;
  };

  ParameterValues() = default;
  static ParameterValues empty_binary64() {
    ParameterValues values;
    values.form_ = Form::Binary64;
    return values;
  }

  Form form() const { return form_; }
  bool is_binary64() const { return form_ == Form::Binary64; }
  std::size_t size() const { return is_binary64() ? wide_.size() : narrow_.size(); }
  bool empty() const { return size() == 0; }
  // The entries of the form held (the other span is empty), in identity order.
  std::span<const Entry32> binary32_entries() const { return narrow_; }
  std::span<const Entry64> binary64_entries() const { return wide_; }
  // The identity of entry i, whichever the form.
  ParameterId identity_at(std::size_t i) const { return is_binary64() ? wide_[i].id : narrow_[i].id; }

  friend bool operator==(const ParameterValues& a, const ParameterValues& b);

 private:
  friend std::optional<MappingValue> write_parameter_value(ParameterValues&, ParameterId, MappingValue);
  friend struct ParameterStorageAccess;
  Form form_ = Form::Binary32;
  std::vector<Entry32> narrow_;
  std::vector<Entry64> wide_;
};

// The stored value in the map's own form, or nothing.
std::optional<MappingValue> read_parameter_value(const ParameterValues& values, ParameterId id);
// Inserts in identity order or replaces the value of an equal identity and
// returns the replaced value (in the map's form after the write). A binary64
// value turns a binary32 map into a binary64 one (each value widened
// exactly); a binary32 value offered to a binary64 map is stored widened.
std::optional<MappingValue> write_parameter_value(ParameterValues& values, ParameterId id, MappingValue value);

struct NodeSpec {
  NodeId id = 0;
  NodeKind kind;
  std::optional<std::uint32_t> stochastic_identity;
  std::optional<SourceFilterLaw> sync_filter;
  PhaseSourceLaw phase_source_law = PhaseSourceLaw::LegacyPoint;
  PhaseLaw lfo_phase_law = PhaseLaw::LegacyF32;
  PhaseLaw oscillator_phase_law = PhaseLaw::LegacyF32;
  Precision oscillator_tuning_law = Precision::LegacyF32;
  NumericsLaw oscillator_precision = NumericsLaw::Original;
  VoiceEnvelopeLaw envelope_law = VoiceEnvelopeLaw::LegacyF32;
  NumericsLaw filter_numerics = NumericsLaw::Original;
  NumericsLaw function_numerics = NumericsLaw::Original;
  NumericsLaw fm_numerics = NumericsLaw::Original;
  ParameterValues parameters;

  friend bool operator==(const NodeSpec&, const NodeSpec&) = default;
};

// Sets the node's stored binary32 value of that identity (replacing an equal
// identity's value, else inserting in identity order); checks nothing against
// the catalogue. Presets build their nodes with it.
NodeSpec with_node_parameter(NodeSpec node, ParameterId id, float value);

base::Result<ParameterValues, JsonError> read_parameter_values(base::json::JsonReader& r);
base::Result<NodeSpec, JsonError> read_node_spec(base::json::JsonReader& r);

// Fails with "indexed parameter exceeds its bound" for a family member beyond
// its bound and with "non-finite number in field `{identity}`" for a value
// that has no JSON form.
base::Result<void, JsonError> write_parameter_values(base::json::JsonWriter& w, const ParameterValues& values);
base::Result<void, JsonError> write_node_spec(base::json::JsonWriter& w, const NodeSpec& node);

}  // namespace velloran::synth
