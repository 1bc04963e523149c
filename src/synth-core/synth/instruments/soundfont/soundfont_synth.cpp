/*
 * Plays a loaded bank through a library synthesiser of its own, held in an engine behind the
 * handle. Building comes first; rendering, notes and queries then all act on that one library
 * object. The API lock is switched off when it is built, so calls on one synthesiser must not
 * overlap.
 */
#include "synth-core/synth/instruments/soundfont/soundfont_synth.hpp"

#include <algorithm>
#include <climits>

#include "base/result.hpp"
#include "soundfont_library.hpp"

namespace velloran::synth {

struct SoundFontEngine {
  soundfont_library::LibrarySynth library;
};

// The library objects go first, since their pointers live inside the engine that is deleted last.
void SoundFontEngineDeleter::operator()(SoundFontEngine* engine) const noexcept {
  if (engine == nullptr) return;
  soundfont_library::destroy_library_synth(engine->library);
  delete engine;
}

namespace {
// The library counts frames in int; long slices go through in pieces.
constexpr std::size_t kMostFramesPerCall = std::size_t{1} << 24;
}  // namespace

base::Result<SoundFontSynth, AudioError> new_soundfont_synthesizer(SoundFontBankHandle bank,
                                                                   std::int32_t sample_rate,
                                                                   std::int32_t polyphony) {
  if (!bank) base::panic("a SoundFont synthesiser needs a loaded bank");
  auto library = soundfont_library::build_library_synth(*bank, sample_rate, polyphony);
  if (!library) return base::unexpected(std::move(library).error());
  SoundFontSynth synth;
  // Copies two raw pointers. LibrarySynth has no destructor, so the engine's deleter is what frees
  // them.
  synth.engine.reset(new SoundFontEngine{*library});
  synth.bank = std::move(bank);
  synth.sample_rate = sample_rate;
  synth.polyphony = polyphony;
  return synth;
}

// Overwrites the slices rather than adding to them. With 512 frames on the left and 480 on the
// right, 480 are rendered and the last 32 on the left become silence.
void render_soundfont_synthesizer(SoundFontSynth& synth, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  std::size_t done = 0;
  while (done < n) {
    // 20,000,000 frames go through as 16,777,216 and then 3,222,784, so the cast to int stays in
    // range.
    const std::size_t frames = std::min(n - done, kMostFramesPerCall);
    const int status = fluid_synth_write_float(synth.engine->library.synth, static_cast<int>(frames),
                                               left.data() + done, 0, 1, right.data() + done, 0, 1);
    if (status != FLUID_OK) base::panic("the SoundFont library renders every block it is given");
    done += frames;
  }
  std::fill(left.begin() + static_cast<std::ptrdiff_t>(n), left.end(), 0.0f);
  std::fill(right.begin() + static_cast<std::ptrdiff_t>(n), right.end(), 0.0f);
}

// The program is set before the note starts, because a note takes the preset its channel has at
// that moment. Values outside the MIDI ranges are dropped silently, and velocity 0 acts as a
// note-off.
void start_soundfont_note(SoundFontSynth& synth, std::uint8_t channel, std::uint8_t program, std::uint8_t key,
                          std::uint8_t velocity) {
  if (channel > 15 || program > 127 || key > 127 || velocity > 127) return;
  fluid_synth_t* s = synth.engine->library.synth;
  fluid_synth_program_change(s, channel, program);
  fluid_synth_noteon(s, channel, key, velocity);
}

void end_soundfont_note(SoundFontSynth& synth, std::uint8_t channel, std::uint8_t key) {
  if (channel > 15 || key > 127) return;
  fluid_synth_noteoff(synth.engine->library.synth, channel, key);
}

void stop_soundfont_notes(SoundFontSynth& synth, bool immediate) {
  fluid_synth_t* s = synth.engine->library.synth;
  if (immediate) {
    // The library's reset returns channels to their initial state but leaves
    // sounding voices playing, and even revives voices cut just before it:
    // they are cut after it.
    fluid_synth_system_reset(s);
    fluid_synth_all_sounds_off(s, -1);
  } else {
    // Here -1 means all channels. Notes are released and fade through their release stage instead
    // of being cut.
    fluid_synth_all_notes_off(s, -1);
  }
}

std::size_t soundfont_active_voice_count(const SoundFontSynth& synth) {
  const int count = fluid_synth_get_active_voice_count(synth.engine->library.synth);
  // A negative result becomes 0, as the cast would turn it into a huge count.
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::optional<std::uint8_t> soundfont_channel_program(const SoundFontSynth& synth, std::uint8_t channel) {
  if (channel > 15) return std::nullopt;
  int sfont = 0;
  int bank = 0;
  int program = 0;
  // The range is tested before narrowing, otherwise 256 would come back as program 0.
  if (fluid_synth_get_program(synth.engine->library.synth, channel, &sfont, &bank, &program) != FLUID_OK ||
      program < 0 || program > 127) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(program);
}

}  // namespace velloran::synth
