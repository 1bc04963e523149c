#pragma once

// Copies one voice's complete run state into a twin built from the same
// Program and layout, without allocating (checkpoints of the staged render).

#include "synth-core/synth/modular/runtime/modular_voice.hpp"

namespace velloran::synth {

// The four values that tie a voice to its Program and rates agree.
bool same_voice_resources(const ModularVoice& a, const ModularVoice& b);
// True (a mismatch, nothing copied) when the twins differ in Program or
// layout; false after a complete copy.
bool copy_checkpoint_state(ModularVoice& destination, const ModularVoice& source);
void copy_voice_transport(ModularVoice& destination, const ModularVoice& source);

}  // namespace velloran::synth
