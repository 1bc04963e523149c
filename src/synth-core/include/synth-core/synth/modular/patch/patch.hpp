#pragma once

// The patch document: one JSON object (or its positional array form) holding
// a modular patch's nodes, routing, voice, play mode, tuning, asset banks and
// numeric precisions.
//
//   auto patch = parse_patch_json(bytes);   // at most 64 MiB, form checked,
//                                           // then the schema check
//   std::string out;
//   base::json::JsonWriter w(out);
//   VL_TRY(write_patch(patch, w));          // the pretty text
//
// Reading checks form only (types, integer widths, key presence, enumeration
// names); value limits are tested when a patch is compiled, so a patch that
// breaks one reads, writes and reads back unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"
#include "synth-core/synth/modular/patch/node_spec.hpp"
#include "synth-core/synth/modular/patch/patch_values.hpp"
#include "synth-core/synth/modular/patch/routing.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/modular/patch/tuning_spec.hpp"
#include "synth-core/synth/modular/patch/voice_config.hpp"

namespace velloran::synth {

struct Patch {
  std::uint32_t schema_version = 0;
  ControlPrecision control_precision = ControlPrecision::LegacyF32;
  Precision signal_precision = Precision::LegacyF32;
  Precision parameter_precision = Precision::LegacyF32;
  Precision target_precision = Precision::LegacyF32;
  Precision mapping_precision = Precision::LegacyF32;
  std::string name;
  std::vector<NodeSpec> nodes;
  std::vector<Cable> cables;
  std::vector<ParameterModulation> modulations;
  NodeId output = 0;
  VoiceConfig voice;
  VoiceEnvelopeLaw voice_envelope_law = VoiceEnvelopeLaw::LegacyF32;
  PlayMode play_mode;
  std::vector<MacroSpec> macros;
  RenderQuality quality = RenderQuality::X1;
  std::vector<WavetableSpec> wavetables;
  TuningSpec tuning = EqualTemperament{};
  TuningControls tuning_controls;
  std::optional<ControlMemory> control_memory;
  std::vector<SpectrumSpec> spectra;
  std::vector<SampleSpec> samples;

  friend bool operator==(const Patch&, const Patch&) = default;
};

// The 22 keys in declaration order: the written order, the positional form's
// element order and the list of the unknown-field text.
inline constexpr std::size_t kPatchFieldCount = 22;
std::span<const std::string_view, kPatchFieldCount> patch_field_names();

// The largest document read or written: 64 MiB.
inline constexpr std::size_t kMaxPatchDocumentBytes = 67108864;

// The record reader; only whitespace may follow the document's value, which
// read_patch leaves to its caller.
base::Result<Patch, JsonError> read_patch(base::json::JsonReader& r);

// Appends the document. Refuses an indexed parameter identity beyond its
// bound ("indexed parameter exceeds its bound") and a non-finite number,
// which would be written as null and refused on reading ("non-finite number
// in field `{key}`", a parameter named by its identity). After a failure the
// text written so far is incomplete and is discarded by the caller.
base::Result<void, JsonError> write_patch(const Patch& patch, base::json::JsonWriter& w);

// The document entry: refuses a buffer longer than 64 MiB before reading it
// ("invalid modular patch: document exceeds 64 MiB"), reads one Patch with
// nothing but whitespace after it (a JSON error shown as "modular patch
// JSON: {}"), then applies check_legacy_patch_schema.
base::Result<Patch, SynthError> parse_patch_json(std::span<const std::byte> bytes);
base::Result<Patch, SynthError> parse_patch_json(std::string_view bytes);

}  // namespace velloran::synth
