/*
 * Adds the storage needs of nodes to the numbered counters of a demand, and plans the byte sizes
 * of value arrays. tally_node_storage_demand adds to what is already there, so calls for several
 * nodes build up one demand. plan_value_arrays keeps no state and reports a count that is too
 * large through the plan's tag.
 */
#include "synth-core/synth/modular/storage/node_storage_tally.hpp"

namespace velloran::synth {

void tally_node_storage_demand(const NodeSpec& node, StorageDemand& demand) {
  // A kind without a count gives 0, which leaves just the fixed part of the sums below.
  const std::uint64_t n = node.kind.count().value_or(0);
  const bool cubic_filter = node.sync_filter == SourceFilterLaw::Cubic;
  auto c = [&demand](std::size_t counter) -> std::uint64_t& { return demand.counter(counter); };
  switch (node.kind.code()) {
    case NodeKindCode::Oscillator:
      // The two laws count separately, so an oscillator with neither on its legacy setting adds 2.
      if (node.oscillator_phase_law != PhaseLaw::LegacyF32) c(2) += 1;
      if (node.oscillator_tuning_law != Precision::LegacyF32) c(2) += 1;
      break;
    case NodeKindCode::SyncOscillator: c(2) += cubic_filter ? 34 : 18; break;
    case NodeKindCode::MultiWaveOscillator: c(2) += cubic_filter ? 121 : 57; break;
    case NodeKindCode::Wavefolder: c(2) += 16; break;
    case NodeKindCode::CombResonator: c(2) += 32; break;
    case NodeKindCode::Unison: c(17) += n; break;
    case NodeKindCode::FmOperator:
      if (node.phase_source_law != PhaseSourceLaw::LegacyPoint) {
        c(7) += 32;
        c(2) += 3878;
      } else {
        c(7) += 1;
      }
      break;
    case NodeKindCode::Additive:
      c(12) += n;
      c(13) += n;
      break;
    case NodeKindCode::Wavetable:
      if (node.phase_source_law == PhaseSourceLaw::Moment20) {
        c(9) += 1;
        c(10) += 16385;
        c(11) += 81921;
      } else {
        c(8) += 1;
      }
      break;
    case NodeKindCode::Lfo:
      if (node.lfo_phase_law != PhaseLaw::LegacyF32) c(2) += 1;
      break;
    case NodeKindCode::Envelope:
      c(13) += 1;
      if (node.envelope_law != VoiceEnvelopeLaw::LegacyF32) c(2) += 1;
      break;
    case NodeKindCode::Filter: c(5) += 1; break;
    case NodeKindCode::StateVariableFilter:
      c(5) += 1;
      c(2) += 8;
      break;
    case NodeKindCode::LadderFilter: c(6) += 1; break;
    case NodeKindCode::FilterBank: c(5) += 28; break;
    case NodeKindCode::Noise: c(19) += 1; break;
    case NodeKindCode::ColoredNoise: c(19) += n + 1; break;
    // A count of 3 adds 2 * 3 + 1 = 7.
    case NodeKindCode::PhysicalNoise: c(19) += 2 * n + 1; break;
    case NodeKindCode::SampleHoldBank: c(2) += 7 * n + 1; break;
    case NodeKindCode::TriggerDelay: c(2) += 5 * n + 32; break;
    case NodeKindCode::Slew: c(18) += 1; break;
    case NodeKindCode::MusicalClock: c(2) += 8; break;
    case NodeKindCode::SequentialSwitch: c(2) += n; break;
    case NodeKindCode::ControlSequencer: c(2) += 4 * n + 32; break;
    case NodeKindCode::UnitDelay: c(2) += 1; break;
    case NodeKindCode::ContourEnvelope: c(13) += 1; break;
    case NodeKindCode::FunctionGenerator: c(13) += n; break;
    case NodeKindCode::SpectralMorph:
      c(12) += n;
      c(13) += n;
      c(14) += n;
      break;
    case NodeKindCode::SamplePlayer: c(15) += 2; break;
    case NodeKindCode::Granular:
      c(15) += n;
      c(16) += n;
      c(13) += n;
      break;
    // The switch has no default label, so a compiler that warns of unhandled enumerators will
    // point here when a kind is added.
    case NodeKindCode::Performance:
    case NodeKindCode::Mixer:
    case NodeKindCode::Vca:
    case NodeKindCode::Math:
    case NodeKindCode::SampleHold:
    case NodeKindCode::StepSequencer:
    case NodeKindCode::Constant:
    case NodeKindCode::Output: break;
  }
}

// For a base count of 10 and spans of 3 and 5, t is 18: 144 element bytes when wide, 72 when
// narrow, and 144 total bytes in both cases. A requested count of 4 adds a second array of 32
// bytes, or 64 with sixteen-byte elements.
ValueArrayPlan plan_value_arrays(const ValueArrayRequest& request, bool wide) {
  // The largest count whose 8-byte elements stay below 2^63 bytes.
  constexpr std::uint64_t kWideLimit = (std::uint64_t{1} << 60) - 1;
  ValueArrayPlan plan;
  // Spans of length zero do not make the request empty; they lead to a tagged plan of zero bytes.
  if (request.base_count == 0 && request.span_lengths.empty()) return plan;
  auto overflow = [] {
    ValueArrayPlan p;
    p.tag = ValueArrayPlan::Tag::Overflow;
    return p;
  };
  std::uint64_t t = request.base_count;
  for (std::uint64_t length : request.span_lengths) {
    if (__builtin_add_overflow(t, length, &t)) return overflow();
  }
  if (wide) {
    if (t > kWideLimit) return overflow();
    plan.element_bytes = 8 * t;
  } else {
    // The check on the 8-byte total below is tighter, so a narrow count of 2^60 passes here and
    // overflows there.
    if (t >= (std::uint64_t{1} << 61)) return overflow();
    plan.element_bytes = 4 * t;
  }
  plan.element_count = t;
  if (t > kWideLimit) return overflow();
  plan.total_count = t;
  plan.total_bytes = 8 * t;
  // A request for as many elements as t, or more, gets no second array.
  const std::uint64_t d = request.requested_count < t ? request.requested_count : 0;
  if (request.sixteen_byte) {
    if (d >= (std::uint64_t{1} << 59)) return overflow();
    plan.second_bytes = 16 * d;
  } else {
    if (d > kWideLimit) return overflow();
    plan.second_bytes = 8 * d;
  }
  plan.second_count = d;
  plan.second_sixteen_byte = request.sixteen_byte;
  plan.tag = wide ? ValueArrayPlan::Tag::Wide : ValueArrayPlan::Tag::Narrow;
  return plan;
}

}  // namespace velloran::synth
