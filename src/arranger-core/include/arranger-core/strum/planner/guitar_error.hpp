/*
 * Carries one failure as a tagged value: a variant holds exactly one of eleven small structs,
 * which keep a text, identifying fields such as a chord id or tick, both, or nothing at all. The
 * static factories wrap each struct, and callers then branch on its type through `is` or on its
 * position through `variant_number`. Song and Performance hold the same single field yet stay
 * distinct types, so the kind of failure never has to be read out of the text.
 */
#pragma once

// The one error type of the whole guitar path. Lower layers' errors (song
// model, style registry, meter clock, groove) travel inside it as their
// display texts.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace velloran::arranger {

struct GuitarError {
  // The variant order is the variant number that callers and captures see.
  struct Options {
    std::string text;
    friend bool operator==(const Options&, const Options&) = default;
  };
  struct Song {
    std::string text;
    friend bool operator==(const Song&, const Song&) = default;
  };
  struct Style {
    std::string style_id;
    std::string text;
    friend bool operator==(const Style&, const Style&) = default;
  };
  struct UnsupportedMeter {
    std::uint8_t numerator = 0;
    std::uint8_t denominator = 0;
    friend bool operator==(const UnsupportedMeter&, const UnsupportedMeter&) = default;
  };
  struct Control {
    std::string text;
    friend bool operator==(const Control&, const Control&) = default;
  };
  // Has no fields, so the kind is the whole message and two of these always compare equal.
  struct ControlledSpanTemplate {
    friend bool operator==(const ControlledSpanTemplate&, const ControlledSpanTemplate&) = default;
  };
  struct Chord {
    std::string chord_id;
    std::string chord_symbol;
    std::string text;
    friend bool operator==(const Chord&, const Chord&) = default;
  };
  struct BoundedPreparation {
    std::string text;
    friend bool operator==(const BoundedPreparation&, const BoundedPreparation&) = default;
  };
  struct PhysicalWitness {
    std::uint64_t tick = 0;
    std::string text;
    friend bool operator==(const PhysicalWitness&, const PhysicalWitness&) = default;
  };
  struct Performance {
    std::string text;
    friend bool operator==(const Performance&, const Performance&) = default;
  };
  struct Assembly {
    std::string text;
    friend bool operator==(const Assembly&, const Assembly&) = default;
  };

  using Value = std::variant<Options, Song, Style, UnsupportedMeter, Control,
                             ControlledSpanTemplate, Chord, BoundedPreparation, PhysicalWitness,
                             Performance, Assembly>;
  // A default-constructed error holds Options with an empty text, because a variant starts on its
  // first alternative. Inserting a type before Chord would shift Chord from 6 to 7 and renumber
  // everything after it, so new kinds belong at the end.
  Value value;

  static GuitarError options(std::string text) { return {Options{std::move(text)}}; }
  static GuitarError song(std::string text) { return {Song{std::move(text)}}; }
  static GuitarError style(std::string style_id, std::string text) {
    return {Style{std::move(style_id), std::move(text)}};
  }
  // Both arguments share one type, so swapping them still compiles; 6/8 is passed as (6, 8).
  static GuitarError unsupported_meter(std::uint8_t numerator, std::uint8_t denominator) {
    return {UnsupportedMeter{numerator, denominator}};
  }
  static GuitarError control(std::string text) { return {Control{std::move(text)}}; }
  static GuitarError controlled_span_template() { return {ControlledSpanTemplate{}}; }
  // Three strings in a row: the compiler cannot catch a wrong order, which must be id, symbol,
  // text.
  static GuitarError chord(std::string chord_id, std::string chord_symbol, std::string text) {
    return {Chord{std::move(chord_id), std::move(chord_symbol), std::move(text)}};
  }
  static GuitarError bounded_preparation(std::string text) {
    return {BoundedPreparation{std::move(text)}};
  }
  static GuitarError physical_witness(std::uint64_t tick, std::string text) {
    return {PhysicalWitness{tick, std::move(text)}};
  }
  static GuitarError performance(std::string text) { return {Performance{std::move(text)}}; }
  static GuitarError assembly(std::string text) { return {Assembly{std::move(text)}}; }

  // V must be one of the listed alternatives; any other type fails to compile.
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  // 0 (Options) ..= 10 (Assembly).
  std::uint8_t variant_number() const { return static_cast<std::uint8_t>(value.index()); }
  std::string display() const;

  // Kinds are compared before fields, so song("x") differs from options("x"). Texts count too:
  // rewording a message makes otherwise equal errors unequal.
  friend bool operator==(const GuitarError&, const GuitarError&) = default;
};

std::string fmt_guitar_error(const GuitarError& error);

}  // namespace velloran::arranger
