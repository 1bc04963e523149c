#pragma once

// Drum fills: three or four strokes written into the drum part just before
// a chosen bar end, replacing the groove hits they cover. The schedule
// picks the ends section by section; the planner writes one fill per end.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "arranger-core/accompaniment/catalog_composition/catalog_clock.hpp"
#include "arranger-core/accompaniment/generate/engine/bass_drum_records.hpp"
#include "arranger-core/accompaniment/generation_options.hpp"
#include "arranger-core/style/assembly/style_manifest.hpp"
#include "rhythm-core/feel/seeded_noise.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// One slot of a fill template.
struct FillStroke {
  float velocity = 0.0f;  // a fraction of full scale
  std::uint8_t voice = drum_voice::kSnare;
  bool accent = false;
  bool ghost = false;

  friend bool operator==(const FillStroke&, const FillStroke&) = default;
};

inline constexpr std::size_t kFillSlots = 4;

// Four slots; a three-stroke template leaves the last one empty.
using FillTemplate = std::array<std::optional<FillStroke>, kFillSlots>;

// Tags of the fill planner's seeded draws, each keyed by the fill's end tick.
inline constexpr std::uint32_t kTagFillSlot1 = rhythm::four_letter_tag("FIL1");
inline constexpr std::uint32_t kTagFillSlot2 = rhythm::four_letter_tag("FIL2");
inline constexpr std::uint32_t kTagFillSlot3 = rhythm::four_letter_tag("FIL3");
inline constexpr std::uint32_t kTagFillSlot4 = rhythm::four_letter_tag("FIL4");
inline constexpr std::uint32_t kTagFillTemplate = rhythm::four_letter_tag("TEMP");
inline constexpr std::uint32_t kTagFillGesture = rhythm::four_letter_tag("GEST");

// Where one fill goes: it ends just before `end_tick` inside `section` and
// lasts at most `max_length` ticks (and never reaches before the section).
struct FillWindow {
  const sequencer::SongSection& section;
  std::uint64_t end_tick;
  std::uint64_t max_length;
};

// The catalog style's fill: its bank by style, a variant drawn from the seed
// and the end tick. Codes past the catalogue use the default bank.
FillTemplate select_catalog_fill(std::uint8_t style_code, std::uint64_t seed, std::uint64_t end_tick);

// Writes one fill into `events`. The style is its engine settings (groove
// feel, drum intensity, fill density, drum feel) with its catalog or phrase
// recipe; the options give seed, intensity and fill level. With a catalog
// clock the strokes are timed on it, else on the groove feel. A window that
// leaves no room (its end at the section start) is a caller fault.
void plan_performance_fills(const sequencer::Song& song, const StyleEngineSettings& engine,
                            std::optional<BuiltinStyle> catalog_recipe,
                            std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
                            std::vector<DrumEvent>& events, const FillWindow& window,
                            const CatalogClock* clock = nullptr);

// A fill at every kept four-bar point of every section and at each
// section's end, a quarter note long at most.
void schedule_section_fills(const sequencer::Song& song, const StyleEngineSettings& engine,
                            std::optional<BuiltinStyle> catalog_recipe,
                            std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
                            std::vector<DrumEvent>& events);

}  // namespace velloran::arranger
