/*
 * Varies the rhythm of certain catalog styles by shifting or dropping onsets that fall between
 * pulses. catalog_phrase_tick makes the seeded choice within a bar, and catalog_phrase_onset wraps
 * it so that an onset stays inside its chord. An empty result means the onset is not played.
 */
#include "arranger-core/accompaniment/phrase/catalog_phrasing.hpp"

#include <algorithm>

#include "base/result.hpp"
#include "rhythm-core/feel/seeded_noise.hpp"
#include "sequencer-core/model/song_lookup.hpp"

namespace velloran::arranger {
namespace {

constexpr std::uint32_t kTagPhrase = rhythm::four_letter_tag("PHRA");

}  // namespace

bool is_phrased_catalog_style(BuiltinStyle style) {
  switch (style) {
    case BuiltinStyle::Swing:
    case BuiltinStyle::Bebop:
    case BuiltinStyle::CoolJazz:
    case BuiltinStyle::LatinJazz:
    case BuiltinStyle::ModernHipHop:
    case BuiltinStyle::House:
    case BuiltinStyle::Techno:
    case BuiltinStyle::Trance:
    case BuiltinStyle::DrumAndBass:
    case BuiltinStyle::Bluegrass:
    case BuiltinStyle::Reggae:
    case BuiltinStyle::Ska:
    case BuiltinStyle::BossaNova:
    case BuiltinStyle::Samba:
    case BuiltinStyle::Salsa:
      return true;
    default:
      return false;
  }
}

std::optional<std::uint64_t> catalog_phrase_tick(BuiltinStyle style, std::uint64_t seed,
                                                 const CatalogBar& bar, std::uint64_t tick) {
  if (bar.pulse == 0) base::panic("catalog bars have a nonzero pulse");
  if (!is_phrased_catalog_style(style) || tick < bar.start) return tick;
  const std::uint64_t offset = tick - bar.start;
  // Onsets on a pulse are kept and never dropped.
  if (offset % bar.pulse == 0) return tick;

  // Steps are eighths of a pulse, so 32 steps span four pulses. With a pulse of 480, offset 240 is
  // step 4; a shift of 2 makes it step 6, offset 360.
  const std::uint64_t step = offset * 8 / bar.pulse;
  const bool first_half_group = (step & 16) == 0;
  const bool answer_bar = ((bar.ordinal >> 1) & 1) != 0;
  // True in the first two pulses of a group for bars 0 and 1 of every four, and in the last two
  // pulses for bars 2 and 3.
  const bool contrary = first_half_group != answer_bar;
  int shift = 0;
  // Dividing the ordinal by 4 gives four consecutive bars the same draw.
  switch (rhythm::seeded_index(seed, bar.ordinal / 4, kTagPhrase, 6)) {
    case 1:
      if ((step & 8) != 0) return std::nullopt;
      break;
    case 2:
      shift = -2;
      break;
    case 3:
      shift = 2;
      break;
    case 4:
      shift = contrary ? -2 : 2;
      break;
    case 5:
      if (!contrary) return std::nullopt;
      break;
    default:
      break;
  }
  const auto position =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(step % 32) + shift, 2, 30);
  const std::uint64_t moved = (step & ~std::uint64_t{31}) | static_cast<std::uint64_t>(position);
  const std::uint64_t moved_offset = bar.pulse * moved / 8;
  // A move past the end of a short bar is discarded.
  return moved_offset < bar.length ? bar.start + moved_offset : tick;
}

std::optional<std::uint64_t> catalog_phrase_onset(const sequencer::Song& song, BuiltinStyle style,
                                                  std::uint64_t seed, const CatalogBar& bar,
                                                  std::uint64_t tick) {
  const sequencer::SongChord* chord = sequencer::chord_holding(song, tick);
  // The onset that starts a chord stays put, so the change is still heard on time.
  if (chord != nullptr && chord->start_tick == tick) return tick;
  auto phrased = catalog_phrase_tick(style, seed, bar, tick);
  // Drops are honoured before the chord checks, so they also apply where no chord sounds.
  if (!phrased) return std::nullopt;
  if (chord == nullptr) return tick;
  if (*phrased < chord->start_tick || *phrased >= sequencer::chord_end_tick(*chord)) return tick;
  return phrased;
}

}  // namespace velloran::arranger
