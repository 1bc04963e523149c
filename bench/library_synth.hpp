#pragma once

// A bare SoundFont library synthesiser on Debian's GM bank, set up as the
// benchmarks compare against it: no reverb or chorus, no API lock, log
// quiet. Empty when the library cannot load the bank.

#include <fluidsynth.h>

namespace velloran::bench {

class LibrarySynth {
 public:
  LibrarySynth(double rate, int polyphony) {
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    settings_ = new_fluid_settings();
    fluid_settings_setnum(settings_, "synth.sample-rate", rate);
    fluid_settings_setint(settings_, "synth.polyphony", polyphony);
    fluid_settings_setint(settings_, "synth.reverb.active", 0);
    fluid_settings_setint(settings_, "synth.chorus.active", 0);
    fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    synth_ = new_fluid_synth(settings_);
    if (fluid_synth_sfload(synth_, "/usr/share/sounds/sf2/TimGM6mb.sf2", 1) == FLUID_FAILED) {
      delete_fluid_synth(synth_);
      synth_ = nullptr;
    }
  }
  ~LibrarySynth() {
    if (synth_ != nullptr) delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }
  LibrarySynth(const LibrarySynth&) = delete;
  LibrarySynth& operator=(const LibrarySynth&) = delete;

  // Null when the bank did not load.
  fluid_synth_t* get() const { return synth_; }

 private:
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
};

}  // namespace velloran::bench
