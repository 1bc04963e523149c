// Chord symbols are typed by the user: any bytes must give a chord or an
// error text. A parsed chord's canonical symbol must read back as the same
// chord, and a refused symbol must leave the song's chord untouched.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harmony-core/note/chord.hpp"
#include "sequencer-core/model/song.hpp"
#include "require.hpp"

using velloran::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto chord = harmony::parse_chord_symbol(text);
  if (chord) {
    const auto again = harmony::parse_chord_symbol(chord->symbol);
    require(again.has_value() && *again == *chord);
  } else {
    require(!chord.error().display().empty());
  }

  sequencer::SongChord song_chord;
  song_chord.id = "chord-1";
  song_chord.symbol = "C";
  song_chord.length_ticks = 3840;
  const sequencer::SongChord before = song_chord;
  const auto written = sequencer::set_chord_symbol(song_chord, text);
  if (written) {
    require(chord.has_value());
  } else {
    require(song_chord == before);
    require(!written.error().display().empty());
  }
  return 0;
}
