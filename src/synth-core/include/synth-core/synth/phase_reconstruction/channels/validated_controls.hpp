#pragma once

// The record a sample interval's control trajectory becomes before any
// integration step reads it, and the finiteness check of a phase-source
// node's step input. Both succeed completely or not at all.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "synth-core/synth/phase_reconstruction/channels/control_channels.hpp"
#include "synth-core/synth/phase_reconstruction/trajectory_summary.hpp"

namespace velloran::synth {

// Channel 0 the phase, 1 the amplitude, 2 the playing frequency, 3 the morph
// position.
struct ValidatedControls {
  std::array<Enclosure, 4> widened{};
  std::array<ControlChannel, 4> channels{};
};

std::optional<ValidatedControls> validate_phase_controls(const TrajectorySummary& summary);
std::array<ControlChannel, 4> pack_control_channels(
    const std::array<ChannelCoefficients20, 4>& coefficients);

struct ValidatedStep {
  std::array<Enclosure, 32> head{};  // source 0..27, then checked 0..3
  std::array<Enclosure, 14> source_tail{};  // source 28..41
  std::array<double, 4> scalars_head{};
  std::array<Enclosure, 28> checked_tail{};  // checked 4..31
  std::array<double, 28> scalars_tail{};
};

struct StepShapeError {
  std::uint8_t kind = 0;  // 0 a scalar is not finite, 1 an enclosure end is not finite
  std::uint8_t index = 0;
  friend bool operator==(const StepShapeError&, const StepShapeError&) = default;
};

std::variant<ValidatedStep, StepShapeError> validate_step_shape(
    const std::array<Enclosure, 42>& source, const std::array<double, 32>& scalars,
    const std::array<Enclosure, 32>& checked);

}  // namespace velloran::synth
