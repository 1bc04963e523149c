#pragma once

// What plays the player's part on the audio thread: the built-in piano, a
// SoundFont synthesiser over a recorded bank, the six-channel drum kit, or
// only the sound's modular layer; then the part's drive and soft clip.
// Built on the session worker; from then on the four operations (note,
// sustain, render, stop) run on the audio thread without allocation, lock
// or system call.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "player-core/stream/kit/drum_kit.hpp"
#include "sound-design-core/tone/tone.hpp"
#include "synth-core/synth/instruments/piano/instrument.hpp"
#include "synth-core/synth/instruments/soundfont/soundfont_synth.hpp"

namespace velloran::player {

inline constexpr std::uint32_t kMinPartRate = 16000;
inline constexpr std::uint32_t kMaxPartRate = 192000;
inline constexpr std::uint8_t kAuditionMidiChannel = 15;
inline constexpr std::size_t kPartPianoVoices = 24;
inline constexpr std::int32_t kBassVoices = 12;
inline constexpr std::int32_t kGuitarVoices = 48;

// The MIDI channel of a part's note: keys 7, bass 0, drums 9, guitar 1 plus
// the string (16 and above for a string past 14: no channel).
unsigned part_midi_channel(InstrumentKind kind, std::uint8_t string);

// The channel a guitar string's release noise plays on, or 16 (none) for a
// string past 5.
unsigned release_noise_channel(std::uint8_t string);

// The gain in front of the soft clip: keys 1.48 (1.0 when a modular layer
// plays), bass 6.5, drums 6.0, guitar 1.8.
float part_drive(InstrumentKind kind, bool layered);

// The part's output law: y = x · drive, kept up to the knee at 0.82, bent
// towards 0.98 above it; a non-finite y gives 0.
float soft_clip_sample(float x, float drive);
void soft_clip_block(std::span<float> samples, float drive);

// Voices, in the order of their kinds.
enum class PartVoiceKind : std::uint8_t { Piano = 0, Layer = 1, Kit = 2, SoundFont = 3 };

struct PianoVoice {
  std::unique_ptr<synth::PianoInstrument> piano;
};
// No voice of its own: only the modular layer sounds.
struct LayerVoice {};
struct SoundFontVoice {
  synth::SoundFontSynth synthesizer;
};

struct PartInstrument {
  // An instrument not yet built is silent.
  std::variant<PianoVoice, LayerVoice, DrumKit, SoundFontVoice> voice{LayerVoice{}};
  // The sound's modular layer with its effects, or none. On a keys part it
  // is the voice; on a bass or guitar part only its effects hear the
  // recorded voice.
  sound_design::BoxedTone layer;
  std::uint32_t sample_rate = 48000;
  InstrumentKind kind = InstrumentKind::Keys;

  PartVoiceKind voice_kind() const { return static_cast<PartVoiceKind>(voice.index()); }
  bool layered() const { return layer != nullptr; }
};

// Fails with "Unsupported audio clock" for a rate outside 16000..=192000 Hz
// or a sound that does not suit the kind, and otherwise with the recorded
// bank's or the synthesiser's message.
base::Result<PartInstrument, std::string> build_part_instrument(InstrumentKind kind, std::uint32_t sample_rate,
                                                                const Sound& sound);

// The instrument around a modular layer already loaded for the sound (none
// for a direct program): keys play the layer alone when there is one, the
// piano otherwise; drums never take a layer. Fails as above.
base::Result<PartInstrument, std::string> assemble_part_instrument(InstrumentKind kind, std::uint32_t sample_rate,
                                                                   const Sound& sound,
                                                                   sound_design::BoxedTone layer);

// Starts (on) or ends one note of the part. A guitar note ended with its
// release-noise flag also plays the string's release noise.
void play_part_note(PartInstrument& instrument, const ScoreNote& note, bool on);

void set_part_sustain(PartInstrument& instrument, bool down);

// Renders min(len) frames of both slices, shaped by the part's drive and
// soft clip, and zero-fills the rest of the longer slice. The piano adds
// into the slices: callers pass them cleared.
void render_part_instrument(PartInstrument& instrument, std::span<float> left, std::span<float> right);

// immediate false: all notes off, with release; true: all sound off.
void stop_part_notes(PartInstrument& instrument, bool immediate);

// Retargets the kit's gains; an instrument that is not a kit ignores it.
void retarget_kit_channel_gains(PartInstrument& instrument, const KitMix& mix);

}  // namespace velloran::player
