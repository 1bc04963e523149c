/*
 * Builds a tone from a preset or a factory sound and drives it while it plays. Both builders end
 * in finish_tone, which pairs a compiled program with its optional effects and boxes them; errors
 * reach the caller as display text. The playing functions work on that one Tone: notes go to the
 * voices, rendering adds the voices and then runs the effects over the buffers, and a reset
 * touches the effects only when it is hard.
 */
#include "sound-design-core/tone/tone.hpp"

#include <algorithm>
#include <utility>

#include "fx-core/graph/effect_compile.hpp"
#include "fx-core/graph/effect_graph_error.hpp"
#include "sound-design-core/document/sound_design_document.hpp"
#include "sound-design-core/factory/factory_sounds.hpp"
#include "sound-design-core/preset/portable_preset.hpp"

namespace velloran::sound_design {

namespace {

using ToneResult = base::Result<BoxedTone, std::string>;

ToneResult unknown_sound() { return base::unexpected(std::string("Unknown sound")); }

// Takes the effects by value, so they are released with everything else when the instrument cannot
// be built.
ToneResult finish_tone(const synth::SharedProgram& program, std::optional<fx::EffectRuntime> effects,
                       std::uint32_t sample_rate) {
  auto instrument = synth::build_modular_instrument(program, kToneVoiceCount, static_cast<float>(sample_rate));
  if (!instrument.has_value()) return base::unexpected(instrument.error().display());
  auto tone = std::make_unique<Tone>(Tone{std::move(*instrument), std::move(effects)});
  return tone;
}

ToneResult build_preset_tone(std::span<const std::uint8_t> bytes, std::uint32_t sample_rate) {
  // Declared outside the block so that they outlive the loaded preset, which is destroyed before
  // the instrument is built.
  synth::SharedProgram program;
  std::optional<fx::EffectRuntime> effects;
  {
    auto loaded = load_portable_preset(bytes);
    if (!loaded.has_value()) return base::unexpected(loaded.error().display());
    const SoundDesignDocument& document = loaded->document;
    // The graph is compiled for the same sample rate as the instrument. Without custom effects the
    // runtime stays absent and render_tone returns after the voices.
    if (document.custom_effects) {
      auto graph = fx::compile_effect_graph(*document.effects, static_cast<float>(sample_rate));
      if (!graph.has_value()) {
        std::string text;
        fx::format_effect_graph_error(graph.error(), text);
        return base::unexpected(std::move(text));
      }
      effects.emplace(fx::instantiate_effect_runtime(std::move(*graph)));
    }
    // The instrument keeps the only reference once the loaded preset goes.
    program = document.program;
  }
  return finish_tone(program, std::move(effects), sample_rate);
}

ToneResult build_factory_tone(std::string_view id, std::uint32_t sample_rate) {
  const std::optional<std::size_t> index = find_factory_sound(id);
  if (!index.has_value()) return unknown_sound();
  auto program = compile_sound_patch(build_factory_document(*index));
  if (!program.has_value()) return base::unexpected(program.error().display());
  return finish_tone(*program, std::nullopt, sample_rate);
}

}  // namespace

ToneResult build_tone(std::optional<std::string_view> factory_id,
                      std::optional<std::span<const std::uint8_t>> preset_bytes, std::uint32_t sample_rate) {
  if (preset_bytes.has_value()) return build_preset_tone(*preset_bytes, sample_rate);
  if (!factory_id.has_value()) return unknown_sound();
  return build_factory_tone(*factory_id, sample_rate);
}

void send_tone_note(Tone& tone, std::uint8_t key, std::uint8_t velocity) {
  if (velocity > 0) {
    // Velocity 64 becomes 64 / 127, about 0.504, and 127 becomes 1.
    synth::note_on_modular_instrument(tone.instrument, key, 0.0f, static_cast<float>(velocity) / 127.0f);
    return;
  }
  synth::note_off_voice_bank(tone.instrument.voice_bank, std::min<std::uint8_t>(key, 127));
}

void render_tone(Tone& tone, std::span<float> left, std::span<float> right) {
  // A staged frame that faults stays recorded on the instrument; the frames
  // rendered so far are still the block's sound.
  (void)synth::render_modular_instrument(tone.instrument, left, right);
  if (!tone.effect_runtime.has_value()) return;
  const std::size_t n = std::min(left.size(), right.size());
  fx::EffectRuntime& runtime = *tone.effect_runtime;
  // The graph is fed the buffers' full content, so anything already in left and right before the
  // voices were added passes through the effects too.
  for (std::size_t i = 0; i < n; ++i) {
    const fx::StereoFrame out = fx::process_effect_frame(runtime, fx::StereoFrame{left[i], right[i]});
    left[i] = out.left;
    right[i] = out.right;
  }
}

void reset_tone(Tone& tone, bool hard) {
  // The pedal goes up before either path, so the release below does not meet a held pedal.
  synth::set_voice_bank_sustain(tone.instrument.voice_bank, false);
  if (!hard) {
    synth::release_all_voice_bank(tone.instrument.voice_bank);
    return;
  }
  synth::stop_all_voice_bank(tone.instrument.voice_bank);
  if (tone.effect_runtime.has_value()) fx::reset_effect_runtime(*tone.effect_runtime, true);
}

}  // namespace velloran::sound_design
