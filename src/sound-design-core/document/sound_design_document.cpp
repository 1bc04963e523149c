/*
 * Builds the sound-design document from a compiled synth program and an effect document, and
 * compiles patches into such programs. Failures from the synth and effects libraries are wrapped
 * in AuthoringError so that callers handle one error type. The comparison functions decide whether
 * the effects still equal the default document, which sets the document's custom flag.
 */
#include "sound-design-core/document/sound_design_document.hpp"

#include <utility>

#include "synth-core/synth/instruments/patch_entry_points.hpp"
#include "synth-core/synth/modular/compile/compile_patch.hpp"

namespace velloran::sound_design {

namespace {

bool same_connection(const fx::EffectConnection& a, const fx::EffectConnection& b) {
  // A numeric comparison on purpose: a gain written as -0.0 is no change.
  return a.source == b.source && a.gain == b.gain;
}

bool same_node(const fx::EffectNodeSpec& a, const fx::EffectNodeSpec& b) {
  if (a.id != b.id || !(a.kind == b.kind) || a.inputs.size() != b.inputs.size()) return false;
  // Equal sizes are needed before the loop below, which advances both iterators but tests only pb
  // for the end.
  if (a.parameters.size() != b.parameters.size()) return false;
  auto pa = a.parameters.begin();
  for (auto pb = b.parameters.begin(); pb != b.parameters.end(); ++pa, ++pb) {
    if (!(pa->first == pb->first) || pa->second != pb->second) return false;
  }
  for (std::size_t i = 0; i < a.inputs.size(); ++i) {
    if (!same_connection(a.inputs[i], b.inputs[i])) return false;
  }
  return true;
}

}  // namespace

// Nodes are compared by position, so the same nodes in a different order count as a different
// document.
bool same_effect_document(const fx::EffectDocument& a, const fx::EffectDocument& b) {
  if (a.schema_version != b.schema_version || a.nodes.size() != b.nodes.size()) return false;
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    if (!same_node(a.nodes[i], b.nodes[i])) return false;
  }
  return a.output == b.output;
}

bool is_default_effect_document(const fx::EffectDocument& document) {
  return same_effect_document(document, fx::default_effect_document());
}

base::Result<SoundDesignDocument, AuthoringError> build_sound_design_document(synth::SharedProgram program,
                                                                              fx::EffectDocument effects) {
  // A null program is a caller's mistake and panics; the checks that follow return errors instead.
  if (!program) base::panic("a sound-design document is built from a compiled program");
  // The written JSON is discarded. Writing serves as a check that the patch can be saved, and the
  // effects get the same test below.
  if (auto written = synth::write_patch_json(program->document); !written.has_value()) {
    return base::unexpected(AuthoringError::synth(std::move(written).error()));
  }
  if (auto written = fx::write_effect_document_json(effects); !written.has_value()) {
    return base::unexpected(AuthoringError::effects(std::move(written).error()));
  }
  // Has to be computed before effects is moved into the shared pointer.
  const bool custom = !is_default_effect_document(effects);
  return SoundDesignDocument{std::move(program), std::make_shared<const fx::EffectDocument>(std::move(effects)),
                             custom};
}

base::Result<synth::SharedProgram, AuthoringError> compile_sound_patch(const synth::Patch& patch) {
  auto program = synth::compile_patch(patch);
  if (!program.has_value()) return base::unexpected(AuthoringError::synth(std::move(program).error()));
  return std::move(program).value();
}

// Like compile_sound_patch, but starts from JSON text, so whatever compile_patch_json reports
// about that text also arrives as a synth error.
base::Result<synth::SharedProgram, AuthoringError> compile_preset_patch(std::string_view patch_json) {
  auto program = synth::compile_patch_json(patch_json);
  if (!program.has_value()) return base::unexpected(AuthoringError::synth(std::move(program).error()));
  return std::move(program).value();
}

}  // namespace velloran::sound_design
