#pragma once

// The delay, room and modulation kinds, driven by the runtime through one
// place: whether a kind is served here, what its processor stores, and its
// build, refresh, frame and reset operations. Frames, refreshes and resets
// never allocate.

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "dsp-core/memory/synthesis_memory_error.hpp"
#include "fx-core/delay/echo_engine.hpp"
#include "fx-core/dynamics/dynamic_equalizer.hpp"
#include "fx-core/dynamics/envelope_filter.hpp"
#include "fx-core/dynamics/sibilance.hpp"
#include "fx-core/delay/pattern_delay.hpp"
#include "fx-core/distortion/harmonic_drive.hpp"
#include "fx-core/distortion/saturation.hpp"
#include "fx-core/dynamics/transient_shaper.hpp"
#include "fx-core/gate/expander.hpp"
#include "fx-core/graph/compressor.hpp"
#include "fx-core/graph/effect_kind.hpp"
#include "fx-core/graph/modulation_bindings.hpp"
#include "fx-core/graph/stereobus.hpp"
#include "fx-core/loudness/true_peak_limiter.hpp"
#include "fx-core/multiband/multiband_compressor.hpp"
#include "fx-core/octave/octave_synth.hpp"
#include "fx-core/resonance/resonance_suppressor.hpp"
#include "fx-core/reverb/plate/plate_reverb.hpp"
#include "fx-core/spatial/detune.hpp"
#include "fx-core/spatial/flanger.hpp"
#include "fx-core/spatial/room.hpp"
#include "fx-core/spatial/rotary.hpp"
#include "fx-core/spatial/stereo_chorus.hpp"
#include "fx-core/spatial/stereo_delay.hpp"
#include "fx-core/spatial/stereo_phaser.hpp"
#include "fx-core/tremolo/harmonic_tremolo.hpp"
#include "fx-core/tremolo/stereo_motion.hpp"

namespace velloran::fx {

using KindProcessor = std::variant<
    DeEsserState, TransientShaper, StereoMotion, DynamicEqState, ResonanceSuppressor, HarmonicTremoloState,
    ExpanderState, EnvelopeFilterState,
    CompressorNode, MultibandCompressor,
    StereoImage, SoftClipperPair, ChorusPair, PhaserPair, StereoDelay, Flanger, RoomReverb, StereoPhaser, StereoDetune,
    RotarySpeaker, EchoEngine, PlateReverb, BusDynamicsNode, SaturationProcessor, PatternDelay, StereoChorus,
    TruePeakLimiter, OctaveSynth,
    HarmonicDrive>;

// The processor's state and buffers at the rate, for every kind but the four
// the graph runs itself (input, gain, mixer, equalizer).
dsp::StorageSize kind_processor_storage(const EffectKind& kind, float sample_rate);
// `values` in the kind's descriptor order.
KindProcessor build_kind_processor(const EffectKind& kind, float sample_rate, std::span<const double> values);
void refresh_kind_processor(KindProcessor& processor, std::span<const double> values);
std::pair<float, float> run_kind_processor(KindProcessor& processor, float left, float right, double tempo_bpm);
void reset_kind_processor(KindProcessor& processor);

}  // namespace velloran::fx
