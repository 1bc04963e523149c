#pragma once

// The schema-version gates of a patch: every feature came with one schema
// version, and a patch may only hold the features its declared version had.
//
// check_legacy_patch_schema runs on every document the reader returns: the
// binary64 consistency gates, the feature ladder of versions 39 down to 5,
// the oldest versions' node rows, and the version range 1..=46, raising
// 1..=26 to 27. Every refusal is the invalid-patch error with the texts of
// the ladder ("schema before 14 cannot contain monophonic performance
// semantics", "unsupported schema 0", ...).

#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"
#include "synth-core/synth/tuning/tuning_table.hpp"

namespace velloran::synth {

inline constexpr std::uint32_t kNewestPatchSchema = 46;
inline constexpr std::uint32_t kUpgradedPatchSchema = 27;

// The limits of a compiled document.
inline constexpr std::size_t kMaxPatchNameBytes = 128;
inline constexpr std::size_t kMaxPatchNodes = 128;
inline constexpr std::size_t kMaxPatchCables = 512;
inline constexpr std::size_t kMaxPatchMacros = 8;

// The binary64 mapping gate: the mapping precision needs schema 44 with
// binary64 signals and parameters; then every macro value (with its routes'
// depths), every cable's and then every modulation's scale and offset must
// be of the mapping precision's form, finite and of magnitude at most
// 1,000,000 (a macro value within 0..=1).
std::optional<std::string_view> check_binary64_mapping_schema(const Patch& patch);
std::optional<std::string_view> check_binary64_fm_schema(const Patch& patch);
std::optional<std::string_view> check_binary64_oscillator_schema(const Patch& patch);

// Gates 1 to 7 (targets, parameter maps, mappings, resonant filtering,
// function generation, FM, oscillator precision), in this order.
std::optional<std::string_view> check_binary64_gates(const Patch& patch);
// Gate 8: binary64 parameters need schema 40 and binary64 signals.
std::optional<std::string_view> check_binary64_parameter_gate(const Patch& patch);

// The feature rows 39 down to 5 for a patch declaring a version below 39;
// nothing for 39 and above.
base::Result<void, SynthError> check_schema_ladder(const Patch& patch);

// Returns the patch (version 1..=26 raised to 27) or the first refusal.
base::Result<Patch, SynthError> check_legacy_patch_schema(Patch patch);

// The feature rows 39 to 28 (the rows a version-27 document can still
// break), the phase-source law's own minimum version, then the control
// memory: present only from 34, and its glide controls within bounds.
base::Result<void, SynthError> check_schema_feature_ladder(const Patch& patch);

// Version 27..=46, then the name, node and cable, and macro limits.
base::Result<void, SynthError> reject_unsupported_schema(const Patch& patch);

// The first compile stage of a version-27-or-later patch: the binary64
// gates, the feature ladder, the version range and limits, the voice
// settings, the monophonic glide, the master tuning and the tuning table
// (both refused as the tuning variant), then the node identities. Returns
// the prepared tuning table.
base::Result<TuningTable, SynthError> check_patch_schema(const Patch& patch);

}  // namespace velloran::synth
