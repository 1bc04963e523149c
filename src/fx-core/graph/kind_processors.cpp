/*
 * Routes each effect kind that has its own processor to the matching storage, construction,
 * update, frame and reset functions. Two switches on the kind tag come first: one reports the
 * memory a processor needs, the other builds it as an alternative of the KindProcessor variant.
 * From then on the stored alternative, not the tag, selects the code through std::visit. A new
 * kind therefore needs a case in both switches, and a new processor type needs a lambda in all
 * three visitors. The storage figures and the constructors work from the same kind and sample rate
 * and have to be kept in step.
 */
#include "fx-core/graph/kind_processors.hpp"

#include "base/result.hpp"
#include "fx-core/history/history_plan.hpp"

namespace velloran::fx {
namespace {

// Merges a set of lambdas into one callable, from which std::visit picks by the stored type. The
// using declaration brings the call operators of all bases into one scope; without it a call would
// be ambiguous. The visitors below have no generic fallback, so a variant alternative that no
// lambda accepts fails to compile instead of being skipped.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types have no names to write out.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Adds the processor object to the bytes of its buffers. The second field counts the buffers
// alone, so a processor without any reports its own size and 0.
dsp::StorageSize state_of(std::uint64_t bytes, std::uint64_t buffer_bytes, std::uint64_t buffers) {
  return {bytes + buffer_bytes, buffers};
}

// The state plus its planned history buffers; a plan that overflows is
// refused when the graph compiles, before any layout is asked for.
template <std::size_t N>
dsp::StorageSize with_history(std::uint64_t bytes, const base::Result<HistoryPlan<N>, HistoryLayoutError>& plan,
                              std::uint64_t sets = 1) {
  // The maximum is returned bare. Passing it through state_of would add the object size, wrap
  // round and yield a small, plausible number.
  if (!plan) return {UINT64_MAX, 0};
  // Only the buffers are multiplied by the sets; the object is counted once. A four-buffer plan
  // with 2 sets reports 8 buffers.
  return state_of(bytes, plan->total_bytes * sets, plan->buffers * sets);
}

}  // namespace

// Reports the bytes and buffer count of one processor without building it. The figures depend on
// the kind's payload and the sample rate, not on parameter values, which are not even passed in,
// so a parameter change leaves them as they are.
dsp::StorageSize kind_processor_storage(const EffectKind& kind, float sample_rate) {
  const double rate = static_cast<double>(sample_rate);
  switch (kind.tag) {
    case EffectKindTag::DeEsser:
      return state_of(sizeof(DeEsserState), 0, 0);
    case EffectKindTag::TransientShaper:
      return state_of(sizeof(TransientShaper), 0, 0);
    case EffectKindTag::StereoTremolo:
    // Both kinds share one state type and so need the same storage; they part only in the mode
    // given at construction.
    case EffectKindTag::AutoPan:
      return state_of(sizeof(StereoMotion), 0, 0);
    case EffectKindTag::DynamicEqualizer:
      return state_of(sizeof(DynamicEqState), 0, 0);
    case EffectKindTag::ResonanceSuppressor:
      // The planner's layout already yields a complete storage size, so nothing is added here.
      // build_kind_processor hands the constructor a layout from the same planner call, which
      // keeps the two in agreement.
      return resonance_storage(plan_resonance_layout(sample_rate));
    case EffectKindTag::HarmonicTremolo:
      return state_of(sizeof(HarmonicTremoloState), 0, 0);
    case EffectKindTag::Expander: {
      // With zero lookahead frames the byte term vanishes by itself, but the buffer count has to
      // be dropped to 0 explicitly.
      const std::uint64_t frames = expander_lookahead_frames(kind.lookahead);
      return state_of(sizeof(ExpanderState), frames * sizeof(LookaheadRecord), frames != 0 ? 1 : 0);
    }
    case EffectKindTag::EnvelopeFilter:
      return state_of(sizeof(EnvelopeFilterState), 0, 0);
    case EffectKindTag::StereoWidth:
      return state_of(sizeof(StereoImage), 0, 0);
    case EffectKindTag::SoftClipper:
      return state_of(sizeof(SoftClipperPair), 0, 0);
    case EffectKindTag::Chorus:
      // A line length of 2000 gives 16000 bytes in 2 buffers, plus the pair itself. The build
      // switch takes the length from the same function, so both sides see the same number.
      return state_of(sizeof(ChorusPair), 8 * chorus_line_length(sample_rate), 2);
    case EffectKindTag::Phaser:
      // The buffer count stays at 8 whatever the number of stages; only the bytes grow. With 12
      // stages they come to 32 * 12 = 384. The stage count is widened to 64 bits before the
      // multiplication.
      return state_of(sizeof(PhaserPair), 32 * std::uint64_t{kind.stages}, 8);
    case EffectKindTag::StereoDelay:
      // The history lengths are constants here, not read from the kind or the current values, so
      // this size varies with the sample rate alone.
      return with_history(sizeof(StereoDelay), plan_two(2006.0, 2006.0, rate));
    case EffectKindTag::Flanger:
      return with_history(sizeof(Flanger), plan_two(20.0, 20.0, rate));
    case EffectKindTag::StereoPhaser:
      return state_of(sizeof(StereoPhaser), 0, 0);
    case EffectKindTag::StereoDetune:
      return with_history(sizeof(StereoDetune), plan_two(147.0, 147.0, rate));
    case EffectKindTag::RotarySpeaker:
      // Two sets from one four-buffer plan: the band signals and the rotor positions.
      return with_history(sizeof(RotarySpeaker),
                          plan_four({kRotorHistoryMs, kRotorHistoryMs, kRotorHistoryMs, kRotorHistoryMs}, rate), 2);
    case EffectKindTag::RoomReverb:
    // Both rooms are RoomReverb objects with the same buffers, so one case serves them.
    case EffectKindTag::AcousticRoom: {
      const auto buffers = room_buffer_storage(rate);
      // A failed plan is reported as in with_history: the maximum byte count and no buffers.
      if (!buffers) return dsp::StorageSize{UINT64_MAX, 0};
      return state_of(sizeof(RoomReverb), buffers->first, buffers->second);
    }
    case EffectKindTag::Echo: {
      // Sized from the maximum delay in the payload, so the delay currently set has no influence
      // on the storage.
      const std::uint64_t frames = echo_line_frames(kind.maximum_delay_ms, sample_rate);
      // Two lines of floats: 48000 frames give 2 * 48000 * 4 = 384000 bytes in 2 buffers, plus the
      // engine.
      return state_of(sizeof(EchoEngine), 2 * frames * sizeof(float), 2);
    }
    case EffectKindTag::Reverb: {
      const auto layout = plan_plate_reverb_layout(sample_rate);
      if (!layout) return dsp::StorageSize{UINT64_MAX, 0};
      // The plan counts its own bytes and allocations; only the reverb object is added to them.
      return state_of(sizeof(PlateReverb), layout->storage.bytes, layout->storage.allocations);
    }
    case EffectKindTag::LinkedBusDynamics:
      return state_of(sizeof(BusDynamicsNode), 0, 0);
    case EffectKindTag::Compressor:
      return state_of(sizeof(CompressorNode), 0, 0);
    case EffectKindTag::MultibandCompressor:
      return state_of(sizeof(MultibandCompressor), 0, 0);
    case EffectKindTag::Saturation:
      return state_of(sizeof(SaturationProcessor), 0, 0);
    case EffectKindTag::PatternDelay:
      return with_history(sizeof(PatternDelay), plan_pattern_delay_history(rate));
    case EffectKindTag::StereoChorus:
      return with_history(sizeof(StereoChorus), plan_stereo_chorus_history(rate));
    case EffectKindTag::TruePeakLimiter:
      return state_of(sizeof(TruePeakLimiter), 0, 0);
    case EffectKindTag::OctaveSynth:
      return state_of(sizeof(OctaveSynth), 0, 0);
    case EffectKindTag::HarmonicDrive:
      return state_of(sizeof(HarmonicDrive), 0, 0);
    // Kinds without a case, such as Input, must be kept away by the caller. Reaching this point is
    // a programming error, not a bad document, so it panics instead of returning a size.
    default:
      base::panic("the graph's own kinds have no kind processor");
  }
}

// Builds the processor that the tag asks for and returns it as a variant. The values are read by
// position, in the order the chosen constructor expects. Some constructors take the values before
// the sample rate and others after it, so check the argument order when adding a case by copying
// another.
KindProcessor build_kind_processor(const EffectKind& kind, float sample_rate, std::span<const double> values) {
  switch (kind.tag) {
    case EffectKindTag::DeEsser:
      return new_de_esser(values, sample_rate);
    case EffectKindTag::TransientShaper:
      return new_transient_shaper(values, sample_rate);
    case EffectKindTag::StereoTremolo:
      // The mode is supplied at construction only; refresh_kind_processor has no tag to consult
      // and passes the values alone.
      return new_stereo_motion(values, sample_rate, kStereoTremoloMode);
    case EffectKindTag::AutoPan:
      return new_stereo_motion(values, sample_rate, kAutoPanMode);
    case EffectKindTag::DynamicEqualizer:
      return new_dynamic_eq(values, sample_rate);
    case EffectKindTag::ResonanceSuppressor:
      return new_resonance_suppressor(plan_resonance_layout(sample_rate), values);
    case EffectKindTag::HarmonicTremolo:
      // The values go through harmonic_tremolo_values first. The refresh visitor applies the same
      // conversion, so a new and an updated processor read them alike.
      return new_harmonic_tremolo(harmonic_tremolo_values(values), sample_rate);
    case EffectKindTag::Expander:
      // The lookahead comes from the kind, not from the values, so a refresh cannot change it; a
      // different lookahead takes a newly built processor.
      return new_expander(kind.lookahead, values, sample_rate);
    case EffectKindTag::EnvelopeFilter:
      return new_envelope_filter(values, sample_rate);
    case EffectKindTag::StereoWidth:
      return new_stereo_image(values, sample_rate);
    case EffectKindTag::SoftClipper:
      // The mode is kept in the pair, where update_soft_clipper finds it again. Clipping depends
      // on the current sample alone, hence no sample rate.
      return new_soft_clipper(kind.soft_clipper_mode, values);
    case EffectKindTag::Chorus:
      return new_chorus(chorus_line_length(sample_rate), sample_rate, values);
    case EffectKindTag::Phaser:
      return new_phaser(kind.stages, sample_rate, values);
    case EffectKindTag::StereoDelay:
      return new_stereo_delay(sample_rate, values);
    case EffectKindTag::Flanger:
      return new_flanger(sample_rate, values);
    case EffectKindTag::RoomReverb:
      return new_room_reverb(sample_rate, values);
    case EffectKindTag::AcousticRoom:
      // This gives the same alternative as the room reverb, so the later visitors can tell the two
      // apart only by a flag inside the object.
      return new_acoustic_room(sample_rate, values);
    case EffectKindTag::StereoPhaser:
      return new_stereo_phaser(values, sample_rate);
    case EffectKindTag::StereoDetune:
      return new_stereo_detune(sample_rate, values);
    case EffectKindTag::RotarySpeaker:
      return new_rotary_speaker(sample_rate, values);
    case EffectKindTag::Echo:
      // The maximum delay has to be the one used for the storage figure, since that figure was
      // sized from it.
      return new_echo_processor(kind.maximum_delay_ms, sample_rate, values);
    case EffectKindTag::Reverb:
      return new_reverb_processor(sample_rate, values);
    case EffectKindTag::LinkedBusDynamics:
      return new_bus_dynamics_node(values, sample_rate);
    case EffectKindTag::Compressor:
      return new_compressor_node(values, sample_rate);
    case EffectKindTag::MultibandCompressor:
      return new_multiband_compressor(values, sample_rate);
    case EffectKindTag::Saturation:
      return new_saturation(values, sample_rate);
    case EffectKindTag::PatternDelay:
      return new_pattern_delay(sample_rate, values);
    case EffectKindTag::StereoChorus:
      return new_stereo_chorus(sample_rate, values);
    case EffectKindTag::TruePeakLimiter:
      return new_true_peak_limiter(values, sample_rate);
    case EffectKindTag::OctaveSynth:
      return new_octave_synth(sample_rate, values);
    case EffectKindTag::HarmonicDrive:
      return new_harmonic_drive(values, sample_rate);
    default:
      base::panic("effect kind not served by its processors");
  }
}

// Hands new values to the existing processor; the variant keeps its alternative, and payload
// settings such as phaser stages or the clipper mode stay as built. The values need the same order
// as at construction. The chorus, phaser and soft clipper updates panic when given too few, and
// return early when the values narrowed to float have not changed.
void refresh_kind_processor(KindProcessor& processor, std::span<const double> values) {
  std::visit(Overloaded{
                 [&](DeEsserState& p) { update_de_esser(p, values); },
                 [&](TransientShaper& p) { update_transient_shaper(p, values); },
                 [&](StereoMotion& p) { update_stereo_motion(p, values); },
                 [&](DynamicEqState& p) { update_dynamic_eq(p, values); },
                 [&](ResonanceSuppressor& p) { update_resonance_suppressor(p, values); },
                 [&](HarmonicTremoloState& p) { update_harmonic_tremolo(p, harmonic_tremolo_values(values)); },
                 [&](ExpanderState& p) { update_expander(p, values); },
                 [&](EnvelopeFilterState& p) { update_envelope_filter(p, values); },
                 [&](StereoImage& p) { update_stereo_image(p, values); },
                 [&](SoftClipperPair& p) { update_soft_clipper(p, values); },
                 [&](ChorusPair& p) { update_chorus(p, values); },
                 [&](PhaserPair& p) { update_phaser(p, values); },
                 [&](StereoDelay& p) { update_stereo_delay(p, values); },
                 [&](Flanger& p) { update_flanger(p, values); },
                 [&](StereoPhaser& p) { update_stereo_phaser(p, values); },
                 [&](StereoDetune& p) { update_stereo_detune(p, values); },
                 [&](RotarySpeaker& p) { update_rotary_speaker(p, values); },
                 [&](EchoEngine& p) { update_echo_processor(p, values); },
                 [&](PlateReverb& p) { set_reverb_parameters(p, values); },
                 [&](BusDynamicsNode& p) { update_bus_dynamics_node(p, values); },
                 [&](CompressorNode& p) { update_compressor_node(p, values); },
                 [&](MultibandCompressor& p) { update_multiband_compressor(p, values); },
                 [&](SaturationProcessor& p) { update_saturation(p, values); },
                 [&](PatternDelay& p) { update_pattern_delay(p, values); },
                 [&](StereoChorus& p) { refresh_stereo_chorus(p, values); },
                 [&](TruePeakLimiter& p) { update_true_peak_limiter(p, values); },
                 [&](OctaveSynth& p) { refresh_octave_synth(p, values); },
                 [&](HarmonicDrive& p) { update_harmonic_drive(p, values); },
                 [&](RoomReverb& p) {
                   // The two room kinds read their values through different functions, and the tag
                   // is not at hand here, so the flag in the object decides.
                   if (p.acoustic) {
                     update_acoustic_room(p, values);
                   } else {
                     update_room_reverb(p, values);
                   }
                 },
             },
             processor);
}

// Processes one stereo frame and returns the output pair. The tempo arrives with every frame and
// reaches the motion, harmonic tremolo, stereo delay, stereo phaser, pattern delay and stereo
// chorus processors; the others ignore it. std::visit requires all lambdas to return the same
// type, so a new process function has to yield a pair of floats as well.
std::pair<float, float> run_kind_processor(KindProcessor& processor, float left, float right, double tempo_bpm) {
  return std::visit(Overloaded{
                        [&](DeEsserState& p) { return process_de_esser_frame(p, left, right); },
                        [&](TransientShaper& p) { return process_transient_shaper(p, left, right); },
                        [&](StereoMotion& p) { return process_stereo_motion(p, left, right, tempo_bpm); },
                        [&](DynamicEqState& p) { return process_dynamic_eq_frame(p, left, right); },
                        [&](ResonanceSuppressor& p) { return process_resonance_frame(p, left, right); },
                        [&](HarmonicTremoloState& p) {
                          return process_harmonic_tremolo_frame(p, left, right, tempo_bpm);
                        },
                        [&](ExpanderState& p) { return process_expander_frame(p, left, right); },
                        [&](EnvelopeFilterState& p) { return process_envelope_filter_frame(p, left, right); },
                        [&](StereoImage& p) { return process_stereo_image(p, left, right); },
                        [&](SoftClipperPair& p) { return process_soft_clipper_frame(p, left, right); },
                        [&](ChorusPair& p) { return process_chorus_frame(p, left, right); },
                        [&](PhaserPair& p) { return process_phaser_frame(p, left, right); },
                        [&](StereoDelay& p) { return process_stereo_delay(p, left, right, tempo_bpm); },
                        [&](Flanger& p) { return process_flanger(p, left, right); },
                        [&](RoomReverb& p) { return process_room(p, left, right); },
                        [&](StereoPhaser& p) { return process_stereo_phaser(p, left, right, tempo_bpm); },
                        [&](StereoDetune& p) { return process_stereo_detune(p, left, right); },
                        [&](RotarySpeaker& p) { return process_rotary_speaker(p, left, right); },
                        [&](EchoEngine& p) { return process_echo_frame(p, left, right); },
                        [&](PlateReverb& p) { return process_plate_reverb(p, left, right); },
                        [&](BusDynamicsNode& p) { return process_bus_dynamics_node(p, left, right); },
                        [&](CompressorNode& p) { return process_compressor_node(p, left, right); },
                        [&](MultibandCompressor& p) { return process_multiband_compressor(p, left, right); },
                        [&](SaturationProcessor& p) { return process_saturation(p, left, right); },
                        [&](PatternDelay& p) { return process_pattern_delay(p, left, right, tempo_bpm); },
                        [&](StereoChorus& p) {
                          // This processor takes the tempo through a setter. It has to be called
                          // before the frame is processed, or the frame would run at the tempo of
                          // the one before.
                          set_stereo_chorus_tempo(p, tempo_bpm);
                          return process_stereo_chorus(p, true, left, right);
                        },
                        [&](TruePeakLimiter& p) { return process_true_peak_limiter(p, left, right); },
                        [&](OctaveSynth& p) { return process_octave_synth(p, left, right); },
                        [&](HarmonicDrive& p) { return process_harmonic_drive(p, left, right); },
                    },
                    processor);
}

// Returns a processor to a fresh start without rebuilding it. The soft clipper's lambda is empty
// because clipping keeps no signal history, yet it must be listed or the visitor would not
// compile. For the stereo image and the chorus a reset also jumps to the current settings, so no
// glide begun earlier carries on afterwards.
void reset_kind_processor(KindProcessor& processor) {
  std::visit(Overloaded{
                 [](DeEsserState& p) { reset_de_esser(p); },
                 [](TransientShaper& p) { reset_transient_shaper(p); },
                 [](StereoMotion& p) { reset_stereo_motion(p); },
                 [](DynamicEqState& p) { reset_dynamic_eq(p); },
                 [](ResonanceSuppressor& p) { reset_resonance_suppressor(p); },
                 [](HarmonicTremoloState& p) { reset_harmonic_tremolo(p); },
                 [](ExpanderState& p) { reset_expander(p); },
                 [](EnvelopeFilterState& p) { reset_envelope_filter(p); },
                 [](StereoImage& p) { reset_stereo_image(p); },
                 [](SoftClipperPair&) {},
                 [](ChorusPair& p) { reset_chorus(p); },
                 [](PhaserPair& p) { reset_phaser(p); },
                 [](StereoDelay& p) { reset_stereo_delay(p); },
                 [](Flanger& p) { reset_flanger(p); },
                 [](RoomReverb& p) { reset_room(p); },
                 [](StereoPhaser& p) { reset_stereo_phaser(p); },
                 [](StereoDetune& p) { reset_stereo_detune(p); },
                 [](RotarySpeaker& p) { reset_rotary_speaker(p); },
                 [](EchoEngine& p) { reset_echo(p); },
                 [](PlateReverb& p) { reset_plate_reverb(p); },
                 [](BusDynamicsNode& p) { reset_bus_dynamics_node(p); },
                 [](CompressorNode& p) { reset_compressor_node(p); },
                 [](MultibandCompressor& p) { reset_multiband_compressor(p); },
                 [](SaturationProcessor& p) { reset_saturation(p); },
                 [](PatternDelay& p) { reset_pattern_delay(p); },
                 [](StereoChorus& p) { reset_stereo_chorus(p); },
                 [](TruePeakLimiter& p) { reset_true_peak_limiter(p); },
                 [](OctaveSynth& p) { reset_octave_synth(p); },
                 [](HarmonicDrive& p) { reset_harmonic_drive(p); },
             },
             processor);
}

}  // namespace velloran::fx
