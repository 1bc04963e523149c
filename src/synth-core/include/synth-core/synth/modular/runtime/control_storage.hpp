#pragma once

// A node's controls and the smoothers that glide them. Smoothers come in
// three precisions (binary32, binary64, and the extended pair of
// `WideSmoother`); the active ones are tracked by bit masks so that a node
// whose controls are at rest costs one test per sample, and a smoother
// retires on the first step that leaves it bitwise unchanged.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "synth-core/synth/modular/parameter/wide_smoother.hpp"

namespace velloran::synth {

struct SmootherF32 {
  float current = 0.0f;
  float target = 0.0f;
  float coefficient = 1.0f;
};

struct SmootherF64 {
  double current = 0.0;
  double target = 0.0;
  double coefficient = 1.0;
};

using SmootherEntries = std::variant<std::vector<SmootherF32>, std::vector<SmootherF64>, std::vector<WideSmoother>>;

struct ControlStorage {
  // One value per catalogue parameter; the adapters read these.
  std::vector<float> controls;
  // Authoritative when present; `controls` then mirrors it rounded.
  std::optional<std::vector<double>> wide_controls;
  // Entry i smooths control i; there may be fewer entries than controls.
  SmootherEntries smoothers;
  std::uint64_t active = 0;
  // Word h covers smoothers 64 + 64h .. 127 + 64h.
  std::vector<std::uint64_t> overflow;
  // Bit h: overflow word h may hold active bits.
  std::uint64_t summary = 0;
  // Whether the last refresh stepped a smoother.
  bool smoothed = false;
  // Set when a control moves other than by its smoother or modulation (a
  // base write, a checkpoint copy); cleared by a node that has looked again
  // at every control it keeps derived state for.
  bool rewritten = false;

  std::size_t smoother_count() const;
  bool any_active() const { return (active | summary) != 0; }
};

// Controls from the given values; `smoothers` entries (current = target =
// the control, coefficient 1) of the given kind, none active.
ControlStorage new_control_storage(std::vector<float> controls, std::optional<std::vector<double>> wide_controls,
                                   std::uint8_t smoother_kind, std::size_t smoother_count);

// The parameter-change path: a new target and coefficient, marked active.
void set_smoother_target(ControlStorage& storage, std::size_t index, double target, double coefficient);
bool smoother_is_active(const ControlStorage& storage, std::size_t index);

double step_wide_smoother(WideSmoother& smoother);

// Steps every active smoother in ascending order and writes each value into
// the binary32 controls.
void advance_control_smoothers(ControlStorage& storage);
// The same, writing into the binary64 controls (binary32 values widened).
void advance_wide_control_smoothers(ControlStorage& storage);

// Note start: every smoother jumps to a finite target and all are marked
// active, so the next refresh steps each once and retires it.
void snap_node_controls(ControlStorage& storage);

}  // namespace velloran::synth
