#pragma once

// A part instrument that records what the hands, the audition and the
// cursor ask of it, and an instrument set made of two of them, so that the
// audio side can be tested without real instruments. It renders a constant
// level so that tests can see which frames were rendered.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "player-core/stream/audio_port.hpp"
#include "player-core/stream/hands.hpp"

namespace velloran::player::testing {

struct VoiceCall {
  enum class Kind { On, Off, Sustain, Stop, Render, Retarget } kind;
  std::uint8_t key = 0;
  bool flag = false;  // sustain down, stop immediate
  std::uint8_t release_noise = 0;
  std::uint64_t frame = 0;  // frames rendered before the call
  std::size_t frames = 0;   // Render: how many
  friend bool operator==(const VoiceCall&, const VoiceCall&) = default;
};

struct RecordingVoice {
  InstrumentKind kind = InstrumentKind::Keys;
  std::uint32_t sample_rate = 48000;
  float level = 0.25f;
  std::vector<VoiceCall> calls;
  std::uint64_t frames_rendered = 0;
  KitMix mix{};

  RecordingVoice() { calls.reserve(1 << 16); }
  RecordingVoice(InstrumentKind k, std::uint32_t rate) : RecordingVoice() {
    kind = k;
    sample_rate = rate;
  }

  std::size_t count(VoiceCall::Kind k) const {
    std::size_t n = 0;
    for (const VoiceCall& c : calls) n += c.kind == k;
    return n;
  }
  std::vector<VoiceCall> of(VoiceCall::Kind k) const {
    std::vector<VoiceCall> out;
    for (const VoiceCall& c : calls) {
      if (c.kind == k) out.push_back(c);
    }
    return out;
  }
  // Note ons and offs only, without the frame stamps.
  std::vector<VoiceCall> notes() const {
    std::vector<VoiceCall> out;
    for (const VoiceCall& c : calls) {
      if (c.kind == VoiceCall::Kind::On || c.kind == VoiceCall::Kind::Off) {
        out.push_back({c.kind, c.key, false, c.release_noise, 0, 0});
      }
    }
    return out;
  }
};

inline void play_part_note(RecordingVoice& v, const ScoreNote& note, bool on) {
  v.calls.push_back(
      {on ? VoiceCall::Kind::On : VoiceCall::Kind::Off, note.key, false, note.release_noise, v.frames_rendered, 0});
}
inline void set_part_sustain(RecordingVoice& v, bool down) {
  v.calls.push_back({VoiceCall::Kind::Sustain, 0, down, 0, v.frames_rendered, 0});
}
inline void stop_part_notes(RecordingVoice& v, bool immediate) {
  v.calls.push_back({VoiceCall::Kind::Stop, 0, immediate, 0, v.frames_rendered, 0});
}
inline void render_part_instrument(RecordingVoice& v, std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = v.level;
    right[i] = v.level;
  }
  v.calls.push_back({VoiceCall::Kind::Render, 0, false, 0, v.frames_rendered, n});
  v.frames_rendered += n;
}
inline void retarget_kit_channel_gains(RecordingVoice& v, const KitMix& mix) {
  v.mix = mix;
  v.calls.push_back({VoiceCall::Kind::Retarget, 0, false, 0, v.frames_rendered, 0});
}

static_assert(PartVoice<RecordingVoice>);

struct RecordingSlot {
  ScoreNote note = empty_score_note();
  std::uint64_t remaining = 0;
};

struct RecordingSet {
  std::array<RecordingSlot, 16> audition_slots{};
  RecordingVoice audition;
  std::uint64_t audition_counter = 0;
  std::uint64_t audition_remaining = 0;
  RecordingVoice part;
  int id = 0;  // which build made it

  RecordingSet(InstrumentKind kind, std::uint32_t rate) : audition(kind, rate), part(kind, rate) {}
};

// Builds recording sets; counts the builds and can be told to fail.
struct RecordingBuilder {
  std::shared_ptr<int> builds = std::make_shared<int>(0);
  std::shared_ptr<std::vector<Sound>> sounds = std::make_shared<std::vector<Sound>>();
  std::shared_ptr<std::string> failure = std::make_shared<std::string>();

  InstrumentSetBuilder<RecordingSet> builder() const {
    return [builds = builds, sounds = sounds, failure = failure](InstrumentKind kind, std::uint32_t rate,
                                                                 const Sound& sound)
               -> base::Result<std::unique_ptr<RecordingSet>, std::string> {
      if (!failure->empty()) return base::unexpected(*failure);
      sounds->push_back(sound);
      auto set = std::make_unique<RecordingSet>(kind, rate);
      set->id = ++*builds;
      return set;
    };
  }
};

}  // namespace velloran::player::testing
