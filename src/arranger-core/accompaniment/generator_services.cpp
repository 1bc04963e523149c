/*
 * Independent helpers for generation: scaling intensity, finding the nearest pitch, wording
 * notices, pricing changes to bass events and checking that a plan still fits its song. They share
 * no state, and running results such as the best pitch or the total cost are passed in and
 * returned.
 */
#include "arranger-core/accompaniment/generator_services.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "base/float_bits.hpp"
#include "base/saturating.hpp"

namespace velloran::arranger {

float scale_intensity_by_touch(std::optional<std::uint8_t> touch, std::uint8_t energy_mode,
                               float intensity) {
  // Touch takes priority over energy_mode. Values 0 to 128 scale intensity by 0.14 up to 1.0;
  // higher ones close up to 94 percent of the gap to 1, so 0.5 at touch 255 becomes 0.97.
  if (touch) {
    const std::uint8_t v = *touch;
    if (v > 128) {
      return intensity +
             static_cast<float>(v & 127) * ((1.0f - intensity) * 0.94f) / 127.0f;
    }
    return intensity * (static_cast<float>(v) * 0.86f / 128.0f + 0.14f);
  }
  // For intensity 0.5, mode 0 gives 0.29, mode 1 gives 0.5 and other modes give 0.79.
  switch (energy_mode) {
    case 0: return intensity * 0.58f;
    case 1: return intensity;
    default: return intensity + (1.0f - intensity) * 0.58f;
  }
}

NearestPitch nearest_candidate_value(std::span<const std::optional<std::uint8_t>> candidates,
                                     std::size_t start, std::uint8_t reference,
                                     NearestPitch best) {
  for (std::size_t i = start; i < candidates.size(); ++i) {
    if (!candidates[i]) continue;
    const auto distance =
        static_cast<std::uint8_t>(std::abs(static_cast<int>(reference) - *candidates[i]));
    // The strict comparison lets the earlier candidate, or the incoming best, win a tie. With no
    // candidates best is returned as it came.
    if (distance < best.distance) best = {distance, *candidates[i]};
  }
  return best;
}

std::vector<std::string> bass_source_preservation_notices(std::set<std::string> sources) {
  std::vector<std::string> notices;
  notices.reserve(sources.size());
  for (const auto& source : sources) {
    notices.push_back(fmt::format(
        "Bass source {}: legacy/locked internal performance is preserved; the new "
        "maximum-tempo proof covers new notes and their immediate fixed seam attacks only.",
        source));
  }
  return notices;
}

namespace {

using base::saturating_add;

std::uint64_t sounding_pitch(const BassEvent& event) { return event.pitched ? event.pitch : 0; }

}  // namespace

std::uint64_t bass_event_change_cost(std::uint64_t total, const BassEvent& planned,
                                     const std::optional<BassEvent>& counterpart) {
  // A missing counterpart costs as much as 100 pitch steps, plus velocity: velocity 80 adds
  // 108000.
  if (!counterpart) return saturating_add(total, 100000 + 100 * std::uint64_t{planned.velocity});
  const std::uint64_t a = sounding_pitch(planned);
  const std::uint64_t b = sounding_pitch(*counterpart);
  // The larger value comes first because unsigned subtraction would wrap below zero.
  const std::uint64_t pitch_cost = 1000 * (a > b ? a - b : b - a);
  const std::uint64_t shortened =
      planned.duration > counterpart->duration ? planned.duration - counterpart->duration : 0;
  // Lost length is capped at 999, just under one pitch step, so it cannot outweigh a pitch change.
  // Two steps and 120 ticks lost add 2120; a longer counterpart adds nothing for length.
  return saturating_add(total, pitch_cost + std::min<std::uint64_t>(shortened, 999));
}

bool plan_matches_context(const sequencer::Song& song, const Accompaniment& plan) {
  return base::same_bits(song.tempo_bpm, plan.tempo_bpm) &&
         song.time_signature.numerator == plan.time_signature.numerator &&
         song.time_signature.denominator == plan.time_signature.denominator &&
         song.ticks_per_quarter == plan.ticks_per_quarter &&
         song.length_ticks == plan.length_ticks;
}

}  // namespace velloran::arranger
