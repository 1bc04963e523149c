#pragma once

// Pieces of the sync oscillator that stand alone: the sync mode a control
// selects, and the exact integral of a linearly weighted sine piece over a
// sample interval, with series forms for short intervals so that small
// arguments keep full relative precision.

#include <cstdint>

#include "synth-core/synth/modular/runtime/sync_phase_law.hpp"

namespace velloran::synth {

// The control clamped to 0..=255, truncated and limited to 3 (NaN: free).
SyncMode resolve_sync_mode(float control);

// sin x / x and (sin x - x cos x) / x^2; Taylor series below |x| = 0.125.
double sine_piece_s(double x);
double sine_piece_t(double x);

// Integral over [t0, t1] of (c0 + c1 t) sin(2 pi (phase + f (t - m))), m the
// midpoint, `phase` the phase at m.
double integrate_sine_piece(double t0, double t1, double phase, double frequency, double c0, double c1);

}  // namespace velloran::synth
