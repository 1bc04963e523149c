#pragma once

// A four-bar chart (one chord per bar, one section) with its ordinary bass
// and drum parts, for the rhythm-control tests.

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "accompaniment/band/plan_fixture.hpp"
#include "arranger-core/accompaniment/plan_captures.hpp"
#include "arranger-core/accompaniment/playability/drum_kit_model.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger::testing {

inline sequencer::Song rhythm_song(std::vector<sequencer::PlaybackInstruction> instructions = {}) {
  auto song = sequencer::new_default_song({"C", "Am", "F", "G"}, 120.0f);
  EXPECT_TRUE(song.has_value());
  sequencer::Song result = song.value_or(sequencer::Song{});
  result.schema_version = 3;
  result.playback_instructions = std::move(instructions);
  return result;
}

inline sequencer::PlaybackInstruction instruction(std::uint64_t start, std::uint64_t end,
                                                  std::uint8_t kind, std::uint8_t part) {
  return sequencer::PlaybackInstruction{start, end, kind, part};
}

inline BassEvent root_note(std::uint64_t bar, std::uint8_t pitch) {
  BassEvent note = bass_at(bar * kBar, 960, pitch);
  note.chord = fmt::format("chord-{}", bar + 1);
  note.section = "section-a";
  return note;
}

// A root on the downbeat of every bar and, in bar 2, an octave after it.
inline std::vector<BassEvent> ordinary_bass() {
  std::vector<BassEvent> bass = {root_note(0, 36), root_note(1, 33)};
  BassEvent octave = root_note(1, 45);
  octave.start = kBar + 1920;
  octave.role = BassRole::Octave;
  bass.push_back(octave);
  bass.push_back(root_note(2, 41));
  bass.push_back(root_note(3, 43));
  return bass;
}

inline DrumEvent hit(std::uint64_t start, std::uint8_t voice, std::uint8_t velocity = 100) {
  DrumEvent event = drum_at(start);
  event.section_id = "section-a";
  event.voice = voice;
  event.velocity = velocity;
  return event;
}

// Kick and closed hi-hat on every downbeat, a snare on beat 2.
inline std::vector<DrumEvent> ordinary_drums() {
  std::vector<DrumEvent> drums;
  for (std::uint64_t bar = 0; bar < 4; ++bar) {
    drums.push_back(hit(bar * kBar, drum_voice::kKick));
    drums.push_back(hit(bar * kBar, drum_voice::kClosedHiHat));
    drums.push_back(hit(bar * kBar + 960, drum_voice::kSnare));
  }
  return drums;
}

// The band's finger-bass hand.
inline BassHandPolicy finger_hand() {
  return BassHandPolicy{30, 60, 8, 18, 4, 12, BassTechnique::Fingerstyle, true};
}

inline RhythmSettings band_settings() {
  return RhythmSettings{
      .drum_kit = default_drummer_setup(),
      .tempo_ceiling = 120.0f,
      .preparation_ms = 32,
      .bass_hand = finger_hand(),
  };
}

// The plain plan over the ordinary parts of the rhythm song.
inline Accompaniment ordinary_plan() {
  Accompaniment plan = plain_plan();
  plan.bass_events = ordinary_bass();
  plan.drum_events = ordinary_drums();
  return plan;
}

}  // namespace velloran::arranger::testing
