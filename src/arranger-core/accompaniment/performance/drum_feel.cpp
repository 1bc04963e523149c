/*
 * Holds the fixed table of drum feels and two per-feel fill settings, all looked up by feel code.
 * find_drum_feel reports an unknown code as empty, while the other lookups fall back to entry 0,
 * so their callers get a usable value for any byte.
 */
#include "arranger-core/accompaniment/performance/drum_feel.hpp"

#include <array>

namespace velloran::arranger {
namespace {

// clang-format off
constexpr std::array<DrumFeelRecord, kDrumFeelCount> kFeels = {{
    {std::nullopt, "neutral", "Neutral Drums", 32, 0.76f, 0.0f, 0.0f, DrumFeel::Neutral, 1},
    {128.0f, "rock_backbeat", "Rock Backbeat", 64, 0.92f, 0.0f, 0.08f, DrumFeel::RockBackbeat, 2},
    {104.0f, "funk_ghost_pocket", "Funk Ghost Pocket", 96, 0.88f, 0.06f, 0.38f, DrumFeel::FunkGhostPocket, 4},
    {136.0f, "jazz_ride_swing", "Jazz Ride Swing", 96, 0.74f, 0.18f, 0.26f, DrumFeel::JazzRideSwing, 3},
    {160.0f, "metal_double_kick", "Metal Double Kick", 128, 1.05f, 0.0f, 0.0f, DrumFeel::MetalDoubleKick, 4},
    {118.0f, "pop_four_on_floor", "Pop Four-on-the-Floor", 96, 0.84f, 0.0f, 0.04f, DrumFeel::PopFourOnFloor, 4},
    {92.0f, "post_rock_build", "Post-Rock Build", 96, 0.78f, 0.0f, 0.12f, DrumFeel::PostRockBuild, 2},
    {168.0f, "punk_d_beat", "Punk D-Beat", 128, 0.96f, 0.0f, 0.0f, DrumFeel::PunkDBeat, 2},
    {112.0f, "country_train", "Country Train", 96, 0.82f, 0.0f, 0.72f, DrumFeel::CountryTrain, 2},
    {136.0f, "jazz_swing", "Jazz Swing Combo", 96, 0.84f, 0.0f, 0.46f, DrumFeel::JazzSwing, 2},
}};

// Index = feel code; index 0 is the default column of every other code.
constexpr std::array<float, kDrumFeelCount> kFillShortening = {
    0.16f, 0.18f, 0.18f, 0.10f, 0.16f, 0.12f, 0.16f, 0.18f, 0.12f, 0.10f};
// A new feel needs an entry in both fill tables: a list shorter than kDrumFeelCount still compiles
// and leaves 0 in the last places.
constexpr std::array<float, kDrumFeelCount> kFillAccentSpread = {
    0.20f, 0.24f, 0.32f, 0.20f, 0.22f, 0.18f, 0.20f, 0.24f, 0.22f, 0.20f};
// clang-format on

std::size_t fill_column(std::uint8_t code) { return code < kDrumFeelCount ? code : 0; }

}  // namespace

// The code is used directly as the row number, so the rows must stay in the order of the DrumFeel
// values.
std::optional<DrumFeelRecord> find_drum_feel(std::uint8_t code) {
  if (code >= kFeels.size()) return std::nullopt;
  return kFeels[code];
}

DrumFeelRecord drum_feel_record(std::uint8_t code) { return find_drum_feel(code).value_or(kFeels[0]); }

// Code 3 gives 0.10; an out-of-range code such as 200 gives the 0.16 of entry 0.
float fill_shortening(std::uint8_t code) { return kFillShortening[fill_column(code)]; }

float fill_accent_spread(std::uint8_t code) { return kFillAccentSpread[fill_column(code)]; }

}  // namespace velloran::arranger
