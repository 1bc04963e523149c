#pragma once

// Refusal of a spectrum's frames: a frame shape outside its limits, or the
// first invalid field of a partial.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velloran::synth {

enum class SpectralField : std::uint8_t { Ratio, Level, Phase };

// "ratio", "level", "phase".
std::string_view spectral_field_name(SpectralField field);

struct SpectrumFrameError {
  struct Shape {
    std::string_view message;  // "expected 1..=64 frames", ...
    friend bool operator==(const Shape&, const Shape&) = default;
  };
  struct Value {
    SpectralField field = SpectralField::Ratio;
    std::size_t frame = 0;    // 0-based
    std::size_t partial = 0;  // 0-based
    friend bool operator==(const Value&, const Value&) = default;
  };

  std::variant<Shape, Value> value;

  static constexpr std::string_view kFrameCount = "expected 1..=64 frames";
  static constexpr std::string_view kPartialCount = "expected 1..=64 equal-length partial frames";

  static SpectrumFrameError shape(std::string_view message) { return {Shape{message}}; }
  static SpectrumFrameError invalid_value(SpectralField field, std::size_t frame, std::size_t partial) {
    return {Value{field, frame, partial}};
  }

  // "invalid spectral frame shape: {}" or "invalid spectral {} at frame {}, partial {}".
  std::string display() const;
  friend bool operator==(const SpectrumFrameError&, const SpectrumFrameError&) = default;
};

}  // namespace velloran::synth
