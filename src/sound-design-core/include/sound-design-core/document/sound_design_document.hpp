#pragma once

// A playable sound's compiled patch bound to its effect document, with a
// flag that says whether the effects do anything beyond passing audio
// through (a Tone builds an effects stage only when they do).
//
//   auto program = VL_TRY(compile_preset_patch(patch_text));
//   auto document = VL_TRY(build_sound_design_document(std::move(program), std::move(effects)));
//   if (document.custom_effects) ... compile document.effects ...

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "fx-core/graph/effect_document.hpp"
#include "sound-design-core/document/sound_design_error.hpp"
#include "synth-core/synth/modular/compile/program.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"

namespace velloran::sound_design {

using SharedEffectDocument = std::shared_ptr<const fx::EffectDocument>;

// Immutable once built; its members are shared by atomic reference count.
struct SoundDesignDocument {
  synth::SharedProgram program;
  SharedEffectDocument effects;
  // The effects differ from the default pass-through document.
  bool custom_effects = false;
};

// Checks that the program's patch and the effect document can both be
// written back as their JSON documents (the texts are not kept), then binds
// them. On failure both inputs are released. `program` must hold a Program.
base::Result<SoundDesignDocument, AuthoringError> build_sound_design_document(synth::SharedProgram program,
                                                                              fx::EffectDocument effects);

// Equal schema, node count and output, and pairwise equal nodes (id, kind
// with its settings, parameter map, inputs), with gains and parameter values
// compared as numbers: 0.0 equals -0.0.
bool same_effect_document(const fx::EffectDocument& a, const fx::EffectDocument& b);
// same_effect_document with the default pass-through document.
bool is_default_effect_document(const fx::EffectDocument& document);

// Compiles a patch without a synthesis budget; a refusal is Synth.
base::Result<synth::SharedProgram, AuthoringError> compile_sound_patch(const synth::Patch& patch);
// Reads (at most 64 MiB) and compiles patch document text without a
// synthesis budget; a refusal is Synth.
base::Result<synth::SharedProgram, AuthoringError> compile_preset_patch(std::string_view patch_json);

}  // namespace velloran::sound_design
