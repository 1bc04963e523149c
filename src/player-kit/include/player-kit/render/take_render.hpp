#pragma once

// The WAV export: one pass of the active take's prepared score rendered
// faster than real time on the file worker, with the building blocks the
// audio thread uses (the part's instruments, the cursor with its hands, an
// optional offline copy of the plug-in insert, the master gain), into a
// stereo float WAV file of exactly the score's length. A plug-in's latency
// L is compensated: L more frames are rendered after the score and the
// first L are dropped.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "player-core/stream/audio_port.hpp"
#include "player-core/stream/cursor.hpp"
#include "player-core/stream/engine_render.hpp"
#include "player-core/stream/hands.hpp"
#include "player-core/stream/insert_events.hpp"
#include "player-core/stream/output_shared.hpp"
#include "player-kit/render/byte_sink.hpp"
#include "player-kit/render/wav_writer.hpp"

namespace velloran::player_kit {

inline constexpr std::uint32_t kExportRate = 48000;
inline constexpr std::size_t kRenderBlock = 512;
inline constexpr std::uint64_t kMaxInsertLatency = 131072;

// An independent copy of the loaded plug-in for one render.
class OfflineInsert {
 public:
  virtual ~OfflineInsert() = default;
  // Frames of delay; none when the plug-in cannot tell.
  virtual std::optional<std::uint64_t> latency_frames() = 0;
  // Processes the block in place; an error text fails the render.
  virtual std::optional<std::string> process_block(const player::InsertEvents& events, std::span<float> left,
                                                   std::span<float> right) = 0;
};

// Called once with the rate: a copy, nothing (a null pointer), or an error.
using InsertFactory = std::function<base::Result<std::unique_ptr<OfflineInsert>, std::string>(std::uint32_t)>;

// S: round(length × rate × 60 / (ticks per quarter × tempo)), halves away
// from zero; negative or NaN gives 0.
std::uint64_t score_frames(const player::PreparedScore& score, std::uint32_t rate);

// The offline render as the file job calls it: the number of frames
// written (S), or why it failed.
using WavRender = std::function<base::Result<std::uint64_t, std::string>(
    float volume, ByteSink& sink, const player::PreparedScore& score, std::uint32_t rate, const player::Sound& sound,
    InsertFactory* insert_factory)>;

// The block loop on its own, over any part and insert: `part.render(playing,
// left, right, events)` plays n frames through the cursor and records the
// played notes, `part.position_quarters()` is the cursor's position,
// `part.apply_gain(left, right)` the master gain; `insert->process_block`
// as in OfflineInsert.
template <class Events, class Part, class Insert>
base::Result<std::uint64_t, std::string> render_take_blocks(Part& part, Insert* insert, std::uint64_t latency,
                                                            std::uint64_t score_length, double tempo, Events& events,
                                                            WavFloatWriter& wav) {
  std::array<float, kRenderBlock> left{};
  std::array<float, kRenderBlock> right{};
  const std::uint64_t total = score_length + latency;
  std::uint64_t done = 0;
  while (done < total) {
    const bool playing = done < score_length;
    events.transport_present = 1;
    events.position = part.position_quarters();
    events.tempo_present = 1;
    events.tempo = tempo;
    events.playing = playing;
    events.count = 0;
    events.overflow = false;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kRenderBlock, (playing ? score_length : total) - done));
    const std::span<float> l = std::span(left).first(n);
    const std::span<float> r = std::span(right).first(n);
    part.render(playing, l, r, &events);
    if (insert != nullptr) {
      if (auto error = insert->process_block(events, l, r)) return base::unexpected(std::string(*error));
    }
    part.apply_gain(l, r);
    const std::uint64_t skip = done <= latency ? latency - done : 0;
    if (skip < n) VL_TRY(wav.write(l.subspan(static_cast<std::size_t>(skip)), r.subspan(static_cast<std::size_t>(skip))));
    done += n;
  }
  VL_TRY(wav.finish());
  return score_length;
}

// The revision the offline cursor plays: one score for the whole file.
inline constexpr std::uint64_t kOfflineRevision = 1;

// Nothing is written when the insert cannot be made or reports more than
// 131072 frames of latency, when the volume lies outside 0..=1 (NaN
// included) or when the instruments cannot be built; the instrument set
// comes from the same builder the application's audio port uses.
template <class Set>
base::Result<std::uint64_t, std::string> render_take_wav(const player::InstrumentSetBuilder<Set>& builder,
                                                         float volume, ByteSink& sink,
                                                         const player::PreparedScore& score, std::uint32_t rate,
                                                         const player::Sound& sound, InsertFactory* insert_factory) {
  std::unique_ptr<OfflineInsert> insert;
  std::uint64_t latency = 0;
  if (insert_factory != nullptr && *insert_factory) {
    insert = VL_TRY((*insert_factory)(rate));
    if (insert) latency = insert->latency_frames().value_or(0);
    if (latency > kMaxInsertLatency) return base::unexpected(std::string("Plug-in latency too long"));
  }
  if (!(volume >= 0.0f && volume <= 1.0f)) return base::unexpected(std::string("Invalid volume"));
  if (score.instrument_kind > static_cast<std::uint8_t>(player::InstrumentKind::Guitar)) {
    return base::unexpected(std::string("Incorrect part for this instrument"));
  }
  const auto kind = static_cast<player::InstrumentKind>(score.instrument_kind);
  if (!player::validate_sound(sound, kind)) return base::unexpected(std::string("Incompatible instrument settings"));
  player::Sound effective = sound;
  if (effective.bypass) effective.patch = player::InstrumentProgramRef::direct();
  std::unique_ptr<Set> set = VL_TRY(builder(kind, rate, effective));
  if (!set) return base::unexpected(std::string("No instrument for this part"));
  // A bypassed sound plays the kit with its default mix.
  retarget_kit_channel_gains(set->part, sound.bypass ? player::KitMix{} : sound.kit);

  player::OutputShared output;
  output.gain_target.store(std::min(volume, 1.0f), std::memory_order_relaxed);
  output.playing.store(false, std::memory_order_relaxed);

  const std::uint64_t length = score_frames(score, rate);
  WavFloatWriter wav = VL_TRY(WavFloatWriter::create(sink, rate, length));

  struct Part {
    Set& set;
    const player::PreparedScore& score;
    player::OutputShared& output;
    std::uint32_t rate;
    float gain;
    player::Hands hands{};
    player::CursorState cursor{};

    void render(bool playing, std::span<float> left, std::span<float> right, player::InsertEvents* events) {
      using Voice = std::remove_reference_t<decltype(set.part)>;
      player::HandsPlayer<Voice> player{hands, set.part};
      const player::CursorTransport transport{playing, std::nullopt, std::nullopt};
      player::run_cursor<player::InsertEvents>(cursor, player, score, kOfflineRevision, transport, left, right,
                                               events);
    }
    double position_quarters() const { return player::cursor_quarters(cursor); }
    void apply_gain(std::span<float> left, std::span<float> right) {
      player::apply_output_gain(output, left, right, gain, rate);
    }
  };
  struct Insert {
    OfflineInsert& plugin;
    std::optional<std::string> process_block(const player::InsertEvents& events, std::span<float> left,
                                             std::span<float> right) {
      return plugin.process_block(events, left, right);
    }
  };

  Part part{*set, score, output, rate, volume};
  auto events = std::make_unique<player::InsertEvents>();
  std::optional<Insert> adapter;
  if (insert) adapter.emplace(Insert{*insert});
  return render_take_blocks(part, adapter ? &*adapter : nullptr, latency, length, static_cast<double>(score.tempo),
                            *events, wav);
}

// The render over the player's own part instruments.
base::Result<std::uint64_t, std::string> render_take_wav(float volume, ByteSink& sink,
                                                         const player::PreparedScore& score, std::uint32_t rate,
                                                         const player::Sound& sound, InsertFactory* insert_factory);
WavRender engine_wav_render();

template <class Set>
WavRender make_wav_render(player::InstrumentSetBuilder<Set> builder) {
  return [builder = std::move(builder)](float volume, ByteSink& sink, const player::PreparedScore& score,
                                        std::uint32_t rate, const player::Sound& sound, InsertFactory* factory) {
    return render_take_wav<Set>(builder, volume, sink, score, rate, sound, factory);
  };
}

}  // namespace velloran::player_kit
