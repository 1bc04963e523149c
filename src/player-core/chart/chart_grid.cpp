/*
 * Parses a typed chord chart into a sequencer song. The text is cut into bars and chord symbols,
 * the four quarters of a bar are shared among its chords, and the chords are laid end to end from
 * tick 0. A default song supplies the remaining fields, and the result must pass validate_song
 * before it is returned. For "C | F G" the chords last 4, 2 and 2 quarters.
 */
#include "player-core/chart/chart_grid.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/text.hpp"
#include "player-core/document/player_document.hpp"

namespace velloran::player {
namespace {

// The words are views into `text`, so they are valid only as long as its characters are.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, i);
    if (base::is_unicode_whitespace(c.code_point)) {
      if (in_word) words.push_back(text.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = i;
    }
    i += c.length;
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

// Empty pieces are kept, so "C||G" yields an empty middle bar that the parser refuses instead of
// skipping.
std::vector<std::string_view> split_bars(std::string_view text) {
  std::vector<std::string_view> bars;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar_line = text.find('|', start);
    if (bar_line == std::string_view::npos) {
      bars.push_back(text.substr(start));
      return bars;
    }
    bars.push_back(text.substr(start, bar_line - start));
    start = bar_line + 1;
  }
}

// Quarter lengths of the chords of a bar with `count` chords.
std::uint64_t chord_quarters(std::size_t count, std::size_t index) {
  // The lengths add up to four quarters for one to four chords; three chords split as 2, 1, 1.
  switch (count) {
    case 1: return 4;
    case 2: return 2;
    case 3: return index == 0 ? 2 : 1;
    default: return 1;
  }
}

}  // namespace

base::Result<sequencer::Song, std::string> parse_chart_grid(std::string_view text, std::uint16_t bpm) {
  if (bpm < kMinBpm || bpm > kMaxBpm || text.size() > kMaxChartBytes) {
    return base::unexpected(std::string("Outside the supported tempo or chart length"));
  }
  // Looked up before the outer bar lines are stripped: "|C G|" loses both yet is still one bar of
  // two chords, while "C G" is two bars.
  const bool has_bar_lines = text.find('|') != std::string_view::npos;
  std::string_view body = base::trim_unicode_whitespace(text);
  if (!body.empty() && body.front() == '|') body.remove_prefix(1);
  if (!body.empty() && body.back() == '|') body.remove_suffix(1);

  auto made = sequencer::new_default_song({"C", "C", "C", "C"}, static_cast<float>(bpm));
  if (!made) return base::unexpected(sequencer::fmt_song_error(made.error()));
  sequencer::Song song = std::move(*made);
  // Copied before the list is cleared, so that each parsed chord starts with the default chord's
  // other fields.
  const sequencer::SongChord chord_template = song.chords.front();
  song.title = "Accompaniment";
  song.chords.clear();

  std::vector<std::vector<std::string_view>> bars;
  if (has_bar_lines) {
    for (std::string_view bar : split_bars(body)) bars.push_back(split_unicode_whitespace(bar));
  } else {
    for (std::string_view word : split_unicode_whitespace(body)) bars.push_back({word});
  }

  const std::uint64_t quarter = song.ticks_per_quarter;
  const std::uint64_t bar_ticks = 4 * quarter;
  std::uint64_t position = 0;
  for (const std::vector<std::string_view>& symbols : bars) {
    if (position >= kMaxChartBars * bar_ticks) return base::unexpected(std::string("Too many measures"));
    if (symbols.empty() || symbols.size() > kMaxChordsPerBar) {
      return base::unexpected(std::string("Enter one to four chords per bar"));
    }
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (symbols[i].size() > kMaxChordSymbolBytes) {
        return base::unexpected(std::string("Chord symbol is too long"));
      }
      sequencer::SongChord chord = chord_template;
      chord.id = fmt::format("chord-{}", song.chords.size() + 1);
      if (auto set = sequencer::set_chord_symbol(chord, symbols[i]); !set) {
        return base::unexpected(sequencer::fmt_song_error(set.error()));
      }
      chord.start_tick = position;
      chord.length_ticks = chord_quarters(symbols.size(), i) * quarter;
      position += chord.length_ticks;
      song.chords.push_back(std::move(chord));
    }
  }
  // Blank text gets here with no bars at all. A lone "|" does not: it leaves one empty bar, which
  // the loop refuses.
  if (position == 0) return base::unexpected(std::string("Enter a chord progression"));
  // Until these two assignments, the section end and the song length are still those of the
  // default song.
  song.sections.front().end_tick = song.sections.front().start_tick + position;
  song.length_ticks = position;
  if (auto valid = sequencer::validate_song(song); !valid) {
    return base::unexpected(sequencer::fmt_song_error(valid.error()));
  }
  return song;
}

}  // namespace velloran::player
