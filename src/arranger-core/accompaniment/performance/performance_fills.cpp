/*
 * Replaces the drums at the end of a section with a short fill. schedule_section_fills gets the
 * fill end ticks and passes each to plan_performance_fills, which sizes the window, picks a stroke
 * template, and turns its slots into timed, scaled strokes. Strokes are planned in full before the
 * event list is touched, because clearing old hits may depend on where the new ones land; the new
 * events are appended last. Random choices hang on the seed and the fill's end tick, so equal
 * inputs give equal fills. All fills share one event list, so a later fill sees the strokes of
 * earlier ones.
 */
#include "arranger-core/accompaniment/performance/performance_fills.hpp"

#include <algorithm>
#include <cmath>

#include "arranger-core/accompaniment/performance/drum_feel.hpp"
#include "arranger-core/style/assembly/builtin_styles.hpp"
#include "base/result.hpp"
#include "rhythm-core/clock/fill_schedule.hpp"
#include "rhythm-core/feel/groove.hpp"

namespace velloran::arranger {
namespace {

// In these three helpers the last two values are the accent and ghost flags, and no helper sets
// both. Velocity is a fraction that is scaled to 0..127 only when a stroke is planned.
constexpr FillStroke plain(float velocity, std::uint8_t voice) { return {velocity, voice, false, false}; }
constexpr FillStroke ghost(float velocity, std::uint8_t voice) { return {velocity, voice, false, true}; }
constexpr FillStroke accent(float velocity, std::uint8_t voice) { return {velocity, voice, true, false}; }

// The enumerator value is used as the row index into kCatalogBanks, so this order and the order of
// the table's rows must change together.
enum class FillBank : std::uint8_t { FunkSoul, Jazz, Country, Latin, Groove, Cinematic, Default };

// clang-format off
// Four variants per bank, in bank order.
constexpr std::array<std::array<FillTemplate, 4>, 7> kCatalogBanks = {{
    // funk/soul
    {{
        FillTemplate{ghost(0.22f, 1), plain(0.40f, 2), ghost(0.28f, 1), accent(0.78f, 1)},
        FillTemplate{plain(0.42f, 2), ghost(0.24f, 1), plain(0.52f, 1), accent(0.62f, 3)},
        FillTemplate{ghost(0.24f, 1), ghost(0.28f, 1), plain(0.46f, 2), accent(0.80f, 1)},
        FillTemplate{plain(0.54f, 1), ghost(0.20f, 1), plain(0.50f, 8), accent(0.76f, 1)},
    }},
    // jazz
    {{
        FillTemplate{ghost(0.20f, 1), plain(0.40f, 1), plain(0.44f, 9), accent(0.62f, 1)},
        FillTemplate{ghost(0.22f, 1), plain(0.38f, 9), plain(0.44f, 8), accent(0.58f, 7)},
        FillTemplate{plain(0.38f, 9), ghost(0.20f, 1), plain(0.46f, 1), accent(0.60f, 1)},
        FillTemplate{ghost(0.20f, 1), plain(0.42f, 1), ghost(0.24f, 1), accent(0.62f, 1)},
    }},
    // country
    {{
        FillTemplate{ghost(0.22f, 1), plain(0.42f, 1), ghost(0.26f, 1), accent(0.68f, 1)},
        FillTemplate{plain(0.42f, 1), ghost(0.20f, 1), ghost(0.24f, 1), accent(0.66f, 1)},
        FillTemplate{ghost(0.20f, 1), ghost(0.24f, 1), plain(0.48f, 1), accent(0.70f, 1)},
        FillTemplate{plain(0.44f, 1), plain(0.48f, 1), ghost(0.22f, 1), accent(0.68f, 1)},
    }},
    // latin
    {{
        FillTemplate{plain(0.44f, 9), plain(0.50f, 8), plain(0.58f, 7), accent(0.70f, 1)},
        FillTemplate{ghost(0.24f, 1), plain(0.48f, 9), plain(0.54f, 8), accent(0.68f, 7)},
        FillTemplate{plain(0.48f, 1), ghost(0.24f, 1), plain(0.56f, 7), accent(0.72f, 1)},
        FillTemplate{plain(0.46f, 9), plain(0.50f, 9), plain(0.60f, 7), accent(0.72f, 7)},
    }},
    // groove
    {{
        FillTemplate{ghost(0.26f, 1), plain(0.48f, 1), plain(0.60f, 1), accent(0.80f, 1)},
        FillTemplate{plain(0.40f, 2), plain(0.46f, 2), plain(0.58f, 1), accent(0.78f, 1)},
        FillTemplate{ghost(0.24f, 1), ghost(0.30f, 1), plain(0.48f, 2), accent(0.76f, 1)},
        FillTemplate{plain(0.48f, 1), plain(0.40f, 2), ghost(0.28f, 1), accent(0.66f, 3)},
    }},
    // cinematic
    {{
        FillTemplate{plain(0.32f, 9), plain(0.40f, 8), plain(0.48f, 7), accent(0.60f, 7)},
        FillTemplate{plain(0.30f, 7), plain(0.36f, 7), plain(0.42f, 8), accent(0.58f, 7)},
        FillTemplate{plain(0.32f, 9), plain(0.38f, 9), plain(0.46f, 8), accent(0.62f, 7)},
        FillTemplate{plain(0.32f, 8), plain(0.40f, 8), plain(0.48f, 7), accent(0.58f, 7)},
    }},
    // default
    {{
        FillTemplate{plain(0.60f, 1), plain(0.64f, 9), plain(0.70f, 8), accent(0.84f, 7)},
        FillTemplate{plain(0.60f, 1), plain(0.56f, 1), plain(0.66f, 8), accent(0.82f, 7)},
        FillTemplate{plain(0.56f, 9), plain(0.62f, 9), plain(0.70f, 8), accent(0.84f, 7)},
        FillTemplate{plain(0.58f, 1), plain(0.62f, 8), plain(0.72f, 7), accent(0.86f, 1)},
    }},
}};

// The fixed templates of feels 2..=8 (index = feel - 2) without a recipe.
constexpr std::array<FillTemplate, 7> kFeelTemplates = {{
    // 2 `funk_ghost_pocket`
    FillTemplate{ghost(0.24f, 1), plain(0.42f, 2), ghost(0.30f, 1), accent(0.80f, 1)},
    // 3 `jazz_ride_swing`
    FillTemplate{ghost(0.20f, 1), plain(0.50f, 1), plain(0.48f, 9), accent(0.66f, 1)},
    // 4 `metal_double_kick`
    FillTemplate{accent(0.80f, 1), plain(0.74f, 9), plain(0.78f, 8), accent(0.90f, 7)},
    // 5 `pop_four_on_floor`
    FillTemplate{plain(0.46f, 2), plain(0.58f, 1), plain(0.62f, 8), accent(0.80f, 1)},
    // 6 `post_rock_build`
    FillTemplate{plain(0.54f, 9), plain(0.60f, 8), plain(0.66f, 7), accent(0.82f, 7)},
    // 7 `punk_d_beat`
    FillTemplate{accent(0.78f, 1), plain(0.68f, 1), plain(0.72f, 7), accent(0.88f, 1)},
    // 8 `country_train`
    FillTemplate{ghost(0.24f, 1), plain(0.46f, 1), ghost(0.28f, 1), accent(0.74f, 1)},
}};

// The two three-stroke templates of the jazz_swing feel.
constexpr std::array<FillTemplate, 2> kJazzSwingTemplates = {{
    // seed - default seed - 1 (wrapping) a multiple of 3
    FillTemplate{plain(0.54f, 1), plain(0.56f, 9), accent(0.66f, 1), std::nullopt},
    // any other seed
    FillTemplate{plain(0.52f, 1), plain(0.55f, 8), accent(0.62f, 7), std::nullopt},
}};
// clang-format on

FillBank bank_of(std::uint8_t style_code) {
  // Codes outside the builtin range must leave here, before the cast below turns the number into a
  // style.
  if (style_code >= kBuiltinStyleCount) return FillBank::Default;
  const auto style = static_cast<BuiltinStyle>(style_code);
  // Styles named here override their group. LatinJazz, for example, gets the Latin bank whatever
  // style_group_of would say, so this switch has to run first.
  switch (style) {
    case BuiltinStyle::Soul:
    case BuiltinStyle::Funk:
    case BuiltinStyle::Motown:
    case BuiltinStyle::JazzFusion:
    case BuiltinStyle::ContemporaryRnB:
    case BuiltinStyle::NeoSoul:
      return FillBank::FunkSoul;
    case BuiltinStyle::Swing:
    case BuiltinStyle::Bebop:
    case BuiltinStyle::CoolJazz:
    case BuiltinStyle::SmoothJazz:
      return FillBank::Jazz;
    case BuiltinStyle::LatinJazz:
      return FillBank::Latin;
    default:
      break;
  }
  switch (style_group_of(style)) {
    case StyleGroup::FolkAndCountry:
      return FillBank::Country;
    case StyleGroup::LatinAndReggae:
      return FillBank::Latin;
    case StyleGroup::HipHopAndRnb:
    case StyleGroup::Electronic:
      return FillBank::Groove;
    case StyleGroup::CinematicAndTraditional:
      return FillBank::Cinematic;
    default:
      return FillBank::Default;
  }
}

bool is_country_or_jazz_swing(std::uint8_t feel) {
  return feel == static_cast<std::uint8_t>(DrumFeel::CountryTrain) ||
         feel == static_cast<std::uint8_t>(DrumFeel::JazzSwing);
}

// The phrase-recipe template: voices drawn per slot, velocities by feel.
FillTemplate generated_fill(std::uint8_t feel, std::uint64_t seed, std::uint64_t end_tick) {
  // The candidate voices of each slot. A voice listed here is as likely as its neighbours, and
  // changing a list's length changes which voice an existing seed draws.
  constexpr std::array<std::uint8_t, 2> slot0{1, 9};
  constexpr std::array<std::uint8_t, 3> slot1{1, 9, 8};
  constexpr std::array<std::uint8_t, 3> slot2{1, 8, 7};
  constexpr std::array<std::uint8_t, 2> slot3{1, 7};
  const bool soft = is_country_or_jazz_swing(feel);
  // Each slot draws with its own tag, so the four choices do not move in step although seed and
  // tick are the same. The result has no ghost strokes and closes on an accent.
  return FillTemplate{
      plain(soft ? 0.38f : 0.48f, slot0[rhythm::seeded_index(seed, end_tick, kTagFillSlot1, slot0.size())]),
      plain(0.52f, slot1[rhythm::seeded_index(seed, end_tick, kTagFillSlot2, slot1.size())]),
      plain(0.60f, slot2[rhythm::seeded_index(seed, end_tick, kTagFillSlot3, slot2.size())]),
      accent(soft ? 0.66f : 0.78f, slot3[rhythm::seeded_index(seed, end_tick, kTagFillSlot4, slot3.size())]),
  };
}

// The feel's own template, for styles without any recipe.
FillTemplate fixed_fill(std::uint8_t feel, std::uint64_t seed, std::uint64_t end_tick) {
  // Tested before the table lookup, since this feel has its own pair of templates and a rotation
  // by seed instead of a single fixed entry.
  if (feel == static_cast<std::uint8_t>(DrumFeel::JazzSwing)) {
    // The default seed plays the first template; the others rotate by
    // their distance from it.
    const std::uint64_t distance = seed - kDefaultGenerationSeed - 1;
    // The subtraction is unsigned and wraps. For the default seed the distance is 2^64 - 1, which
    // divides by 3, so the first template plays. Default + 1 gives 0 and also plays the first, + 2
    // and + 3 give 1 and 2 and play the second, and + 4 returns to the first.
    return kJazzSwingTemplates[distance % 3 == 0 ? 0 : 1];
  }
  if (feel >= 2 && feel <= 8) return kFeelTemplates[feel - 2];
  // Feels outside 2..8 flip an even coin between two templates, which differ in their second and
  // last voices.
  if (rhythm::seeded_uniform(seed, end_tick, kTagFillTemplate) < 0.5) {
    return FillTemplate{accent(0.70f, 1), plain(0.60f, 9), plain(0.64f, 8), accent(0.84f, 7)};
  }
  return FillTemplate{accent(0.70f, 1), plain(0.58f, 1), plain(0.64f, 8), accent(0.84f, 1)};
}

std::uint8_t clamp_velocity(float value) {
  // Also catches a NaN, which no comparison lets through.
  if (!(value >= 1.0f)) return 1;
  // The upper limit is applied before the cast, because converting a float beyond the range of the
  // integer type is undefined. Results lie in 1..127, so a planned stroke never has velocity 0.
  return static_cast<std::uint8_t>(std::min(value, 127.0f));
}

// The stroke count: the template's last `count` usable slots play.
std::uint64_t stroke_count(std::uint64_t fill_length, std::uint64_t usable, float fill_density,
                           float fill_level) {
  // Density 0 allows two strokes, 0.5 three and 1 four, before the level is applied. With density
  // 0.5, level 0.5 and 4 usable slots: the cap is 3, 3 * 0.5 = 1.5 rounds up to 2, and two strokes
  // play.
  const float cap = std::ceil(2.0f * fill_density + 2.0f);
  // The cap only matters below the usable slots, so it is kept within them;
  // a NaN density caps nothing.
  const float capped =
      std::isnan(cap) ? static_cast<float>(usable) : std::clamp(cap, 0.0f, static_cast<float>(usable));
  const float wanted = std::ceil(capped * fill_level);
  // A NaN or a value below 1 fails the comparison and gives one stroke. The result stays within
  // `usable` as long as that is at least 1, which the caller's `usable - count` relies on to avoid
  // wrapping.
  const std::uint64_t count =
      wanted >= 1.0f ? static_cast<std::uint64_t>(std::min(wanted, static_cast<float>(usable))) : 1;
  return std::min(fill_length, count);
}

const std::string* chord_at(const sequencer::Song& song, std::uint64_t tick) {
  for (const sequencer::SongChord& chord : song.chords) {
    // Comparing the distance from the start avoids adding start and length, which could overflow.
    // The end is exclusive, so a chord of zero length holds no tick. The first match in list order
    // wins.
    if (tick >= chord.start_tick && tick - chord.start_tick < chord.length_ticks) return &chord.id;
  }
  return nullptr;
}

// A stroke with its final values: an absolute start tick, a duration of at least one tick and a
// velocity already limited to 1..127. The slot is kept for its voice and flags.
struct PlannedStroke {
  FillStroke slot;
  std::uint64_t start = 0;
  std::uint64_t duration = 1;
  std::uint8_t velocity = 1;
};

}  // namespace

// The variant depends on seed and end tick, so one song can use different variants of its style's
// bank at different fills.
FillTemplate select_catalog_fill(std::uint8_t style_code, std::uint64_t seed, std::uint64_t end_tick) {
  const auto& bank = kCatalogBanks[static_cast<std::size_t>(bank_of(style_code))];
  return bank[rhythm::seeded_index(seed, end_tick, kTagFillGesture, bank.size())];
}

// Adds one fill ending at window.end_tick and edits `events` in place. The end must lie after the
// section's start and max_length must be nonzero, otherwise the length is zero and the call
// panics. `clock` may be null; if given, it decides the timing in place of the engine's groove.
void plan_performance_fills(const sequencer::Song& song, const StyleEngineSettings& engine,
                            std::optional<BuiltinStyle> catalog_recipe,
                            std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
                            std::vector<DrumEvent>& events, const FillWindow& window,
                            const CatalogClock* clock) {
  const std::uint8_t feel = engine.drum_feel;
  const float shortening = fill_shortening(feel);
  const float spread = fill_accent_spread(feel);
  const float velocity_base = drum_feel_record(feel).velocity_scale * engine.drum_intensity;
  const float intensity = options.intensity;
  const sequencer::SongSection& section = window.section;

  // Size: the fill never reaches before its section.
  const std::uint64_t m = window.end_tick;
  // The comparison guards the unsigned subtraction. With an end at 1920, a section start of 1440
  // and a max_length of 960, only 480 ticks are available, so the fill is 480 long.
  const std::uint64_t available = m > section.start_tick ? m - section.start_tick : 0;
  const std::uint64_t f = std::min(available, window.max_length);
  if (f == 0) base::panic("nonempty fill");
  const rhythm::GrooveFeelCode groove = engine.groove_feel.code;
  // The JazzSwing feel gives way to a catalog recipe and JazzRideSwing to an explicit groove,
  // while a Triplet groove forces three slots in every case.
  const bool three_slots =
      (!catalog_recipe.has_value() && feel == static_cast<std::uint8_t>(DrumFeel::JazzSwing)) ||
      groove == rhythm::GrooveFeelCode::Triplet ||
      (groove == rhythm::GrooveFeelCode::None && feel == static_cast<std::uint8_t>(DrumFeel::JazzRideSwing));
  const std::uint64_t slots = three_slots ? 3 : 4;
  // A fill shorter than its slot count gets one slot per tick, so no slot is empty. With three
  // slots the loop below reads only the first three strokes of a template.
  const std::uint64_t usable = std::min(f, slots);
  const std::uint64_t count = stroke_count(f, usable, engine.fill_density, options.fill_level);

  FillTemplate strokes;
  // The catalog recipe takes precedence over the phrase recipe; the feel's fixed template is used
  // only when neither is present.
  if (catalog_recipe.has_value()) {
    strokes = select_catalog_fill(static_cast<std::uint8_t>(*catalog_recipe), options.seed, m);
  } else if (phrase_recipe.has_value()) {
    strokes = generated_fill(feel, options.seed, m);
  } else {
    strokes = fixed_fill(feel, options.seed, m);
  }

  // Only a full four-slot fill is given the groove's timing.
  const std::uint64_t window_start = m - f;
  const bool timed = slots == 4 && window.max_length <= available;
  // The catalog clock comes first, then the engine's groove. Without a groove, or when the groove
  // gives no value for a tick, the tick is returned unchanged.
  const auto map_tick = [&](std::uint64_t tick) {
    if (clock != nullptr) return catalog_groove_tick(*clock, song, engine, tick);
    if (groove == rhythm::GrooveFeelCode::None) return tick;
    return rhythm::apply_groove_to_tick(engine.groove_feel, tick, window.max_length, song.time_signature)
        .value_or(tick);
  };

  std::array<PlannedStroke, kFillSlots> planned{};
  std::size_t planned_count = 0;
  // Starting at `usable - count` drops strokes from the front, so a sparse fill keeps the ones
  // nearest its end. With 4 usable slots and a count of 2, slots 2 and 3 play.
  for (std::uint64_t k = usable - count; k < usable; ++k) {
    if (!strokes[k].has_value()) continue;
    const FillStroke& slot = *strokes[k];
    // Both bounds use the same integer formula, so one slot ends exactly where the next begins
    // even if the length does not divide evenly. A fill of 10 ticks in 4 slots has the bounds 0,
    // 2, 5, 7 and 10.
    const std::uint64_t slot_begin = k * f / usable;
    const std::uint64_t slot_end = (k + 1) * f / usable;
    std::uint64_t start = window_start + slot_begin;
    // A stroke sounds for three quarters of its slot, so 120 ticks give 90. A one-tick slot rounds
    // down to 0 here and gets its minimum length further on.
    std::uint64_t end = start + 3 * (slot_end - slot_begin) / 4;
    if (timed) {
      // The groove may push a tick out of the window. Holding the start at or before m - 1 leaves
      // at least one tick of duration and keeps `m - start` from wrapping; the bounds are in order
      // because the fill length is at least 1.
      start = std::clamp(map_tick(start), window_start, m - 1);
      end = std::min(map_tick(end), m);
    }

    // Start and end are mapped separately and may meet or cross, so the unsigned difference is
    // taken only when it is positive.
    const float sounding = end > start ? static_cast<float>(end - start) : 0.0f;
    // Full intensity leaves the length alone and lower values shorten it. With a shortening of 0.2
    // and intensity 0.5, 90 ticks become 90 * 0.9 = 81.
    const float shortened = std::round(sounding * (1.0f - shortening * (1.0f - intensity)));
    const std::uint64_t length = shortened >= 1.0f ? static_cast<std::uint64_t>(shortened) : 1;

    const float raw = slot.velocity * velocity_base;
    // The finite check comes before the cast because converting a NaN to an integer is undefined.
    // A raw value of 0.8 becomes 102.
    const auto level = std::isfinite(raw)
                           ? static_cast<std::uint8_t>(std::round(std::clamp(raw, 0.0f, 1.0f) * 127.0f))
                           : std::uint8_t{0};
    const std::uint8_t scaled = scale_velocity_for_section(level, section.energy);
    const float lift = spread * (intensity - 0.5f);
    // Accents move by the full lift and other strokes by half of it the other way. With spread
    // 0.2, intensity 1 and a scaled velocity of 100, an accent becomes 110 and the rest 95.
    // Intensity 0.5 gives no lift, and below it the signs swap, so contrast shrinks.
    const float accent_shift = slot.accent ? lift : -0.5f * lift;
    const float velocity =
        std::round(static_cast<float>(scaled) * (0.4f + 0.6f * std::sqrt(intensity)) * (1.0f + accent_shift));

    // The duration is cut at the window's end, so no stroke rings past the fill.
    planned[planned_count++] = {slot, start, std::min(m - start, length), clamp_velocity(velocity)};
  }

  // Clear what the fill covers. A catalog style keeps its groove and loses
  // only the plain cymbal hits that a stroke lands on.
  const auto covered = [&](const DrumEvent& hit) {
    if (hit.start < window_start || hit.start >= m) return false;
    // Kick and hi-hat pedal survive every fill, whichever recipe is in use.
    if (hit.voice == drum_voice::kKick || hit.voice == drum_voice::kHiHatPedal) return false;
    if (!catalog_recipe.has_value()) return true;
    const bool cymbal = hit.voice == drum_voice::kClosedHiHat || hit.voice == drum_voice::kOpenHiHat ||
                        hit.voice == drum_voice::kRide;
    if (hit.fill || hit.accent || hit.articulation == drum_articulation::kAccent ||
        hit.articulation == drum_articulation::kChoke || !cymbal) {
      return false;
    }
    // Only an exact match of start ticks counts, and the planned starts already include the
    // groove, so a cymbal one tick away from a stroke stays.
    return std::any_of(planned.begin(), planned.begin() + static_cast<std::ptrdiff_t>(planned_count),
                       [&](const PlannedStroke& stroke) { return stroke.start == hit.start; });
  };
  // Must run before the new strokes are appended: they lie inside the window and could otherwise
  // be cleared as covered hits.
  std::erase_if(events, covered);

  events.reserve(events.size() + planned_count);
  for (std::size_t i = 0; i < planned_count; ++i) {
    const PlannedStroke& stroke = planned[i];
    DrumEvent event;
    // Looked up per stroke, because the chord may change inside the fill. If no chord holds the
    // start, chord_id keeps its default.
    if (const std::string* chord = chord_at(song, stroke.start)) event.chord_id = *chord;
    event.section_id = section.id;
    event.start = stroke.start;
    event.duration = stroke.duration;
    event.accent = stroke.slot.accent;
    event.fill = true;
    event.articulation = stroke.slot.ghost    ? drum_articulation::kGhost
                         : stroke.slot.accent ? drum_articulation::kAccent
                                              : drum_articulation::kPlain;
    event.voice = stroke.slot.voice;
    event.energy = section.energy;
    event.velocity = stroke.velocity;
    // Strokes go to the back of the list, which is not sorted again here.
    events.push_back(std::move(event));
  }
}

// Each fill is at most one quarter note long, since ticks_per_quarter is passed as the window's
// max_length. The null clock means that timing comes from the engine's groove alone.
void schedule_section_fills(const sequencer::Song& song, const StyleEngineSettings& engine,
                            std::optional<BuiltinStyle> catalog_recipe,
                            std::optional<PhraseRecipe> phrase_recipe, const GenerationOptions& options,
                            std::vector<DrumEvent>& events) {
  const std::vector<rhythm::FillEnd> ends =
      rhythm::schedule_fill_ends(song, engine.fill_probability, options.fill_level, options.seed);
  for (const rhythm::FillEnd& end : ends) {
    const FillWindow window{song.sections[end.section], end.end_tick, song.ticks_per_quarter};
    plan_performance_fills(song, engine, catalog_recipe, phrase_recipe, options, events, window, nullptr);
  }
}

}  // namespace velloran::arranger
