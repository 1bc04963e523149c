/*
 * Builds and plays the instrument of one part: a voice (piano, sound font, drum kit or a silent
 * placeholder) and an optional tone layer. build_part_instrument loads the layer and hands it to
 * assemble_part_instrument, which picks the voice; the functions for playing, rendering and
 * stopping then dispatch on that voice. For Keys a layer replaces the piano and makes the sound
 * itself, while for Bass and Guitar it processes the sound font's output. Rendering ends in a soft
 * clip.
 */
#include "player-core/stream/voice/part_instrument.hpp"

#include <algorithm>
#include <cmath>

#include "player-core/library/packed/packed_library.hpp"
#include "sound-design-core/companion/program_loading.hpp"

namespace velloran::player {
namespace {

// Up to kKnee a sample passes unbent. Above it the curve flattens towards kKnee + kBend = 0.98, so
// the output stays below full scale.
constexpr float kKnee = 0.82f;
constexpr float kBend = 0.16f;
// One past the last MIDI channel, 15. The channel functions return it for "no channel", and
// play_soundfont_note must test for it before it narrows the value.
constexpr unsigned kNoChannel = 16;

// Both build and assemble call this: build to refuse before it loads a program, assemble because
// it can also be called directly with a ready layer.
bool supported(InstrumentKind kind, std::uint32_t sample_rate, const Sound& sound) {
  return sample_rate >= kMinPartRate && sample_rate <= kMaxPartRate && validate_sound(sound, kind);
}

base::Result<SoundFontVoice, std::string> soundfont_voice(PackedBankKind bank_kind, std::uint32_t sample_rate,
                                                         std::int32_t voices) {
  auto bank = packed_bank(bank_kind);
  if (!bank) return base::unexpected(std::move(bank).error());
  auto synthesizer = synth::new_soundfont_synthesizer(*bank, static_cast<std::int32_t>(sample_rate), voices);
  if (!synthesizer) return base::unexpected(synthesizer.error().display());
  return SoundFontVoice{std::move(*synthesizer)};
}

void play_soundfont_note(InstrumentKind kind, synth::SoundFontSynth& synthesizer, const ScoreNote& note, bool on) {
  const unsigned channel = part_midi_channel(kind, note.string);
  if (channel >= kNoChannel) return;
  const auto midi_channel = static_cast<std::uint8_t>(channel);
  if (on) {
    synth::start_soundfont_note(synthesizer, midi_channel, note.variation, note.key, note.velocity);
    return;
  }
  // The note ends first. A nonzero release_noise then starts a second note at the same key, on a
  // separate channel and with release_program, so the noise does not share the string's channel
  // number for that string.
  synth::end_soundfont_note(synthesizer, midi_channel, note.key);
  if (note.release_noise == 0) return;
  const unsigned noise_channel = release_noise_channel(note.string);
  if (noise_channel >= kNoChannel) return;
  // The velocity is held to 24..94 and then halved, so the noise lies between 12 and 47: a
  // velocity of 100 gives 94 / 2 = 47, and one of 10 gives 24 / 2 = 12.
  const auto velocity = static_cast<std::uint8_t>(std::clamp<std::uint8_t>(note.velocity, 24, 94) / 2);
  synth::start_soundfont_note(synthesizer, static_cast<std::uint8_t>(noise_channel), note.release_program, note.key,
                              velocity);
}

void scale_block(std::span<float> samples, float gain) {
  for (float& s : samples) s *= gain;
}

}  // namespace

unsigned part_midi_channel(InstrumentKind kind, std::uint8_t string) {
  switch (kind) {
    case InstrumentKind::Keys:
      return 7;
    case InstrumentKind::Bass:
      return 0;
    case InstrumentKind::Drums:
      return kKitMidiChannel;
    case InstrumentKind::Guitar:
      // Each guitar string has its own channel: string 0 plays on 1, string 5 on 6. The sum is
      // unsigned int, so a large string number cannot wrap round; from 15 up it becomes kNoChannel
      // and the note is dropped.
      return std::min<unsigned>(1u + string, kNoChannel);
  }
  return kNoChannel;
}

unsigned release_noise_channel(std::uint8_t string) {
  // Around the drum channel 9, and clear of the six string channels 1..=6
  // but for the first string's noise.
  constexpr unsigned kChannels[6] = {6, 7, 8, 10, 11, 12};
  return string < 6 ? kChannels[string] : kNoChannel;
}

// The gain ahead of the soft clip. Only Keys looks at the layered flag, since there the voice
// renders silence and the layer supplies the sound.
float part_drive(InstrumentKind kind, bool layered) {
  switch (kind) {
    case InstrumentKind::Keys:
      return layered ? 1.0f : 1.48f;
    case InstrumentKind::Bass:
      return 6.5f;
    case InstrumentKind::Drums:
      return 6.0f;
    case InstrumentKind::Guitar:
      return 1.8f;
  }
  return 1.0f;
}

float soft_clip_sample(float x, float drive) {
  const float y = x * drive;
  const float magnitude = std::fabs(y);
  // NaN fails this comparison as well, so it reaches the finite test below and becomes silence, as
  // an infinity does. Testing for magnitude > kKnee and returning early otherwise would let NaN
  // through.
  if (magnitude <= kKnee) return y;
  if (!std::isfinite(y)) return 0.0f;
  // The curve leaves the knee with slope 1, so there is no corner. With x = 0.5 and drive 1.8, y
  // is 0.9, the excess 0.08 / 0.16 = 0.5, tanh gives about 0.462, and the result is about 0.894.
  // The sign comes from y.
  return std::copysign(kKnee + kBend * std::tanh((magnitude - kKnee) / kBend), y);
}

void soft_clip_block(std::span<float> samples, float drive) {
  for (float& s : samples) s = soft_clip_sample(s, drive);
}

namespace {

// The companion product whose programs a part's sound may name.
sound_design::CompanionProduct companion_product_of(InstrumentKind kind) {
  switch (kind) {
    case InstrumentKind::Keys:
      return sound_design::kCaldrey;
    case InstrumentKind::Bass:
      return sound_design::kDrubney;
    case InstrumentKind::Guitar:
    // build_part_instrument never asks for Drums, as it loads no program for them; the label keeps
    // the switch complete.
    case InstrumentKind::Drums:
      break;
  }
  return sound_design::kQuillfen;
}

}  // namespace

base::Result<PartInstrument, std::string> build_part_instrument(InstrumentKind kind, std::uint32_t sample_rate,
                                                                const Sound& sound) {
  if (!supported(kind, sample_rate, sound)) return base::unexpected(std::string("Unsupported audio clock"));
  sound_design::BoxedTone layer;
  if (kind != InstrumentKind::Drums) {
    // A bypassed sound plays without its program: no layer.
    const InstrumentProgramRef reference = sound.bypass ? InstrumentProgramRef::direct() : sound.patch;
    auto loaded = sound_design::load_companion_program(companion_product_of(kind), reference, sample_rate);
    if (!loaded) return base::unexpected(std::move(loaded).error());
    // The outer value is the load result, the inner one the program. An empty inner value is no
    // error: the part then plays without a layer.
    if (*loaded) layer = std::move(**loaded);
  }
  return assemble_part_instrument(kind, sample_rate, sound, std::move(layer));
}

base::Result<PartInstrument, std::string> assemble_part_instrument(InstrumentKind kind, std::uint32_t sample_rate,
                                                                   const Sound& sound,
                                                                   sound_design::BoxedTone layer) {
  if (!supported(kind, sample_rate, sound)) return base::unexpected(std::string("Unsupported audio clock"));
  PartInstrument instrument;
  instrument.sample_rate = sample_rate;
  instrument.kind = kind;
  // A layer handed in for Drums is dropped here, so the layer branches in the functions below do
  // not run for a kit built this way.
  if (kind != InstrumentKind::Drums) instrument.layer = std::move(layer);
  switch (kind) {
    case InstrumentKind::Keys:
      // With a layer no piano is built. LayerVoice only marks that notes go to the layer, which is
      // why the layer must be stored before this test.
      if (instrument.layer) {
        instrument.voice = LayerVoice{};
      } else {
        instrument.voice = PianoVoice{std::make_unique<synth::PianoInstrument>(
            synth::build_piano_instrument(static_cast<float>(sample_rate), kPartPianoVoices))};
      }
      break;
    case InstrumentKind::Bass:
    case InstrumentKind::Guitar: {
      const bool bass = kind == InstrumentKind::Bass;
      auto voice = soundfont_voice(bass ? PackedBankKind::Bass : PackedBankKind::Guitar, sample_rate,
                                   bass ? kBassVoices : kGuitarVoices);
      if (!voice) return base::unexpected(std::move(voice).error());
      instrument.voice = std::move(*voice);
      break;
    }
    case InstrumentKind::Drums: {
      // A bypassed sound plays the kit as it comes: every channel at 0 dB, centred.
      auto kit = build_drum_kit(sample_rate, sound.bypass ? KitMix{} : sound.kit);
      if (!kit) return base::unexpected(std::move(kit).error());
      instrument.voice = std::move(*kit);
      break;
    }
  }
  return instrument;
}

void play_part_note(PartInstrument& instrument, const ScoreNote& note, bool on) {
  switch (instrument.voice_kind()) {
    // voice_kind() must agree with the alternative that voice holds: here and in the render and
    // stop functions the get_if pointer is used without a null test.
    case PartVoiceKind::Piano: {
      synth::PianoInstrument& piano = *std::get_if<PianoVoice>(&instrument.voice)->piano;
      if (on) {
        synth::start_piano_note(piano, note.key, 0.0f, static_cast<float>(note.velocity) / 127.0f);
      } else {
        // Releases only a key the piano holds down, and leaves it to the
        // pedal while that is down.
        synth::end_piano_note(piano, note.key);
      }
      break;
    }
    case PartVoiceKind::Layer:
      // The layer has no separate call for note off here; a velocity of 0 carries it.
      if (instrument.layer) sound_design::send_tone_note(*instrument.layer, note.key, on ? note.velocity : 0);
      break;
    case PartVoiceKind::Kit:
      play_kit_note(*std::get_if<DrumKit>(&instrument.voice), note.key, note.velocity, note.variation, on);
      break;
    case PartVoiceKind::SoundFont:
      // The layer's own voices stay silent here: only its effects play, over the recording.
      play_soundfont_note(instrument.kind, std::get_if<SoundFontVoice>(&instrument.voice)->synthesizer, note, on);
      break;
  }
}

void set_part_sustain(PartInstrument& instrument, bool down) {
  // The pedal reaches the layer's voice bank and the piano. A kit, or a sound font without a
  // layer, ignores it.
  if (instrument.layer) synth::set_voice_bank_sustain(instrument.layer->instrument.voice_bank, down);
  if (auto* voice = std::get_if<PianoVoice>(&instrument.voice)) synth::set_piano_sustain(*voice->piano, down);
}

void render_part_instrument(PartInstrument& instrument, std::span<float> left, std::span<float> right) {
  // Only the length both spans share is rendered, and the rest of the longer one is silenced at
  // the end. With 512 samples left and 480 right, 480 are rendered and the last 32 on the left
  // become zero.
  const std::size_t n = std::min(left.size(), right.size());
  const auto l = left.first(n);
  const auto r = right.first(n);
  switch (instrument.voice_kind()) {
    case PartVoiceKind::Piano:
      synth::render_piano_block(*std::get_if<PianoVoice>(&instrument.voice)->piano, l, r);
      break;
    case PartVoiceKind::Layer:
      // render_tone works on these buffers in place, so what the caller left in them must be
      // cleared before the layer plays.
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      break;
    case PartVoiceKind::Kit:
      render_kit(*std::get_if<DrumKit>(&instrument.voice), l, r);
      break;
    case PartVoiceKind::SoundFont:
      synth::render_soundfont_synthesizer(std::get_if<SoundFontVoice>(&instrument.voice)->synthesizer, l, r);
      break;
  }
  // The drive is applied once. A guitar with a layer is scaled by 1.8 before the effects and
  // clipped with drive 1; without a layer the clip itself applies the 1.8.
  float drive = part_drive(instrument.kind, instrument.layered());
  if (instrument.layer) {
    // The layer's effects hear the driven voice; the clip then only bends.
    scale_block(l, drive);
    scale_block(r, drive);
    sound_design::render_tone(*instrument.layer, l, r);
    drive = 1.0f;
  }
  soft_clip_block(l, drive);
  soft_clip_block(r, drive);
  std::fill(left.begin() + static_cast<std::ptrdiff_t>(n), left.end(), 0.0f);
  std::fill(right.begin() + static_cast<std::ptrdiff_t>(n), right.end(), 0.0f);
}

void stop_part_notes(PartInstrument& instrument, bool immediate) {
  // The layer is reset whatever the voice is, so the Layer case below has nothing left to do.
  if (instrument.layer) sound_design::reset_tone(*instrument.layer, immediate);
  switch (instrument.voice_kind()) {
    case PartVoiceKind::Piano:
      synth::stop_all_piano_notes(*std::get_if<PianoVoice>(&instrument.voice)->piano, immediate);
      break;
    case PartVoiceKind::Layer:
      break;
    case PartVoiceKind::Kit:
      stop_kit_notes(*std::get_if<DrumKit>(&instrument.voice), immediate);
      break;
    case PartVoiceKind::SoundFont:
      synth::stop_soundfont_notes(std::get_if<SoundFontVoice>(&instrument.voice)->synthesizer, immediate);
      break;
  }
}

void retarget_kit_channel_gains(PartInstrument& instrument, const KitMix& mix) {
  // Instruments without a kit ignore the call. The inner call picks the overload that takes a
  // DrumKit, so this does not recurse.
  if (auto* kit = std::get_if<DrumKit>(&instrument.voice)) retarget_kit_channel_gains(*kit, mix);
}

}  // namespace velloran::player
