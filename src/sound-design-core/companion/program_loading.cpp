/*
 * Turns a stored program reference into a playable tone. Factory references are checked against
 * the product's list and built by id; user references are resolved by walking the preset folder
 * until a file's digest matches. The result has three outcomes: an error for an invalid request or
 * a failed build, an empty optional when there is nothing to load, and otherwise the tone.
 */
#include "sound-design-core/companion/program_loading.hpp"

#include <algorithm>
#include <utility>

namespace velloran::sound_design {

ProgramLoad build_companion_tone(CompanionProduct product, std::optional<std::string_view> factory_id,
                                 std::optional<std::span<const std::uint8_t>> preset_bytes,
                                 std::uint32_t sample_rate) {
  if (product != kCaldrey) return std::optional<BoxedTone>();
  auto tone = build_tone(factory_id, preset_bytes, sample_rate);
  if (!tone.has_value()) return base::unexpected(std::move(tone).error());
  return std::optional<BoxedTone>(std::move(tone).value());
}

ProgramLoad find_companion_program_file(CompanionProduct product, ProgramIdentitySet& seen,
                                        const ProgramDigest& wanted, std::uint32_t sample_rate) {
  // The outer optional tells "no file matched" apart from a match whose build returned an error.
  std::optional<ProgramLoad> found;
  walk_companion_files(product, seen, [&](std::span<const std::uint8_t> bytes, const ProgramDigest& identity) {
    // The walk skips digests already in seen, so the wanted one must not be in the set beforehand.
    if (identity != wanted) return true;
    found.emplace(build_companion_tone(product, std::nullopt, bytes, sample_rate));
    return false;
  });
  if (!found) return std::optional<BoxedTone>();
  return std::move(*found);
}

ProgramLoad load_companion_program(CompanionProduct product, const InstrumentProgramRef& reference,
                                   std::uint32_t sample_rate) {
  // Both ends of the sample rate range are accepted.
  if (sample_rate < kMinimumProgramSampleRate || sample_rate > kMaximumProgramSampleRate ||
      !is_valid_program_name(reference)) {
    return base::unexpected(std::string("Invalid program"));
  }
  if (const auto* factory = reference.as_factory()) {
    const ProgramList factory_programs = list_factory_programs(product);
    const bool listed = std::any_of(factory_programs.begin(), factory_programs.end(),
                                    [&](const InstrumentProgram& p) { return p.reference == reference; });
    // An id outside the product's list gives an empty result, not an error.
    if (!listed) return std::optional<BoxedTone>();
    return build_companion_tone(product, factory->id, std::nullopt, sample_rate);
  }
  if (const auto* user = reference.as_user()) {
    ProgramIdentitySet seen;
    return find_companion_program_file(product, seen, user->digest, sample_rate);
  }
  return std::optional<BoxedTone>();
}

}  // namespace velloran::sound_design
