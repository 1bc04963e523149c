#pragma once

// The one error of the sound library: reading a portable preset, compiling
// a sound's patch, binding it to its effects. Its display text is what the
// user sees when a sound cannot be built.

#include <string>
#include <utility>
#include <variant>

#include "base/json/json_error.hpp"
#include "fx-core/graph/effect_graph_error.hpp"
#include "synth-core/synth/modular/patch/synth_error.hpp"

namespace velloran::sound_design {

// A sound's patch or effects could not be compiled or written back.
struct AuthoringError {
  // The variant order is the variant number.
  struct Synth {
    synth::SynthError error;
    friend bool operator==(const Synth&, const Synth&) = default;
  };
  struct Effects {
    fx::EffectGraphError error;
    friend bool operator==(const Effects&, const Effects&) = default;
  };

  using Value = std::variant<Synth, Effects>;
  Value value;

  static AuthoringError synth(synth::SynthError error) { return {Synth{std::move(error)}}; }
  static AuthoringError effects(fx::EffectGraphError error) { return {Effects{std::move(error)}}; }

  // The inner error's own text.
  std::string display() const;
  friend bool operator==(const AuthoringError&, const AuthoringError&) = default;
};

struct SoundDesignError {
  // The variant order is the variant number.
  struct Preset {
    std::string message;
    friend bool operator==(const Preset&, const Preset&) = default;
  };
  struct Synth {
    synth::SynthError error;
    friend bool operator==(const Synth&, const Synth&) = default;
  };
  struct Json {
    base::json::JsonError error;
    friend bool operator==(const Json&, const Json&) = default;
  };
  struct Authoring {
    AuthoringError error;
    friend bool operator==(const Authoring&, const Authoring&) = default;
  };
  struct Effects {
    fx::EffectGraphError error;
    friend bool operator==(const Effects&, const Effects&) = default;
  };

  using Value = std::variant<Preset, Synth, Json, Authoring, Effects>;
  Value value;

  static SoundDesignError preset(std::string message) { return {Preset{std::move(message)}}; }
  static SoundDesignError synth(synth::SynthError error) { return {Synth{std::move(error)}}; }
  static SoundDesignError json(base::json::JsonError error) { return {Json{std::move(error)}}; }
  static SoundDesignError authoring(AuthoringError error) { return {Authoring{std::move(error)}}; }
  static SoundDesignError effects(fx::EffectGraphError error) { return {Effects{std::move(error)}}; }

  // Preset: "preset: {message}"; Json: the reader's text with its line and
  // column; the others: the carried error's own text.
  std::string display() const;
  friend bool operator==(const SoundDesignError&, const SoundDesignError&) = default;
};

}  // namespace velloran::sound_design
