#pragma once

// Coarse but always valid bounds of a wavetable read when the phase, the
// morph position and the playing frequency are known only as intervals: the
// range of everything the oscillator could read, first within one mip level
// (with the crossfade between adjacent frames), then across the levels the
// frequency interval can select (with their crossfades). Pure functions of the
// prepared mixture; nothing allocates.

#include <cstddef>
#include <optional>

#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"

namespace velloran::synth {

// Phase in cycles, morph position nominally in [0, 1]. A level at or beyond
// the storage's level count or the reader count stops the program.
std::optional<Enclosure> enclose_table_read(const PreparedWavetableMixture& mixture, std::size_t level,
                                            const Enclosure& phase, const Enclosure& morph);

// Frequency in Hz (either sign), sample rate in Hz. None for non-finite input,
// a rate that is not positive, an empty mixture or an unreadable level.
std::optional<Enclosure> enclose_mip_read(const PreparedWavetableMixture& mixture, const Enclosure& phase,
                                          const Enclosure& morph, const Enclosure& frequency, double sample_rate);

}  // namespace velloran::synth
