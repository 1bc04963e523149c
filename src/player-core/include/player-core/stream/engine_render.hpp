#pragma once

// The real-time entry of the player: the device callback hands it two
// planar buffers and it fills them with the current performance, in
// sub-blocks of at most 512 frames, through the audio side of the port
// (with or without a plug-in insert), then applies the master gain ramp and
// the peak meter and, about 45 times a second while playing or audible,
// raises the window's wake flag. No lock, no allocation, no wait: new
// scores, instruments and inserts arrive through wait-free mailboxes, and
// replaced values go back to their slots to be freed by their publisher.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "player-core/stream/audio_port.hpp"
#include "player-core/stream/audition.hpp"
#include "player-core/stream/cursor.hpp"
#include "player-core/stream/hands.hpp"
#include "player-core/stream/insert_events.hpp"
#include "player-core/stream/output_shared.hpp"
#include "sync-core/channel/owned/mailbox/mailbox.hpp"

namespace velloran::player {

inline constexpr std::size_t kEngineSubBlock = 512;
// The meter wakes the window about 45 times a second.
inline constexpr std::uint32_t kRepaintsPerSecond = 45;
inline constexpr float kAudiblePeak = 0.0005f;

// The stand-alone output passes no host position and no host tempo.
using BlockTransport = CursorTransport;

// Calling it only raises the meter thread's wake flag.
using RepaintNotifier = std::shared_ptr<const std::function<void()>>;

template <class Set>
struct BasicOutputEngine {
  BasicRenderPort<Set> port;
  sync::MailboxConsumer<InsertValue> inserts;
  std::unique_ptr<InsertEvents> insert_events = std::make_unique<InsertEvents>();
  std::shared_ptr<OutputShared> output;
  RepaintNotifier repaint;
  sync::Lease<InsertValue> insert_lease;
  std::uint64_t repaint_countdown = 0;
  std::uint32_t sample_rate = 48000;
  // Starts at the gain target, so playback does not fade in from 0.
  float current_gain = 0.0f;
};

template <class Set>
BasicOutputEngine<Set> new_output_engine(BasicRenderPort<Set> port, sync::MailboxConsumer<InsertValue> inserts,
                                         std::shared_ptr<OutputShared> output, RepaintNotifier repaint,
                                         std::uint32_t sample_rate) {
  const float gain = output->gain_target.load(std::memory_order_relaxed);
  return BasicOutputEngine<Set>{std::move(port),      std::move(inserts), std::make_unique<InsertEvents>(),
                                std::move(output),    std::move(repaint), sync::Lease<InsertValue>{},
                                0,                    sample_rate,        gain};
}

// The master gain ramp (at most 200 per second) over min(L, R) frames and
// the held peak meter; `current_gain` carries the ramp between blocks.
void apply_output_gain(OutputShared& output, std::span<float> left, std::span<float> right, float& current_gain,
                       std::uint32_t sample_rate);

// Quarter notes of a cursor position, 0 before the cursor has a tempo.
inline double cursor_quarters(const CursorState& cursor) {
  return cursor.frames_per_quarter > 0.0 ? static_cast<double>(cursor.position) / cursor.frames_per_quarter : 0.0;
}

// One sub-block of the audio side: new score (and with it a new instrument
// set), the insert transport, the cursor over the part, the live and
// audition notes, and the play position for the window.
template <class Set>
void render_port_block(BasicRenderPort<Set>& port, const BlockTransport& transport, std::span<float> left,
                       std::span<float> right, bool audition, InsertEvents* events, bool fresh_insert) {
  if (sync::Lease<ScoreRelease> release = port.scores.acquire(); !release.empty()) {
    if (sync::Lease<Set> set = port.instruments.acquire(); !set.empty()) {
      if (port.cursor.running) broadcast_sustain_to_parts(port.hands, set->part);
      port.instrument_lease = std::move(set);
    }
    if (!port.instrument_lease.empty()) {
      const KitMix mix = release->kit.value_or(KitMix{});
      retarget_kit_channel_gains(port.instrument_lease->part, mix);
      retarget_kit_channel_gains(port.instrument_lease->audition, mix);
    }
    port.score_lease = std::move(release);
  }

  if (events != nullptr) {
    events->transport_present = 1;
    events->position = cursor_quarters(port.cursor);
    events->tempo_present = port.score_lease.empty() ? 0 : 1;
    events->tempo = port.score_lease.empty() ? 0.0 : static_cast<double>(port.score_lease->score->tempo);
    events->playing = transport.playing;
    events->count = 0;
    events->overflow = false;
    if (fresh_insert && port.cursor.running) resend_held_notes(port.hands, *events);
  }

  if (port.instrument_lease.empty() || port.score_lease.empty()) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    return;
  }
  Set& set = *port.instrument_lease;
  const ScoreRelease& release = *port.score_lease;
  HandsPlayer<std::remove_reference_t<decltype(set.part)>> player{port.hands, set.part};
  run_cursor<InsertEvents>(port.cursor, player, *release.score, release.revision, transport, left, right, events);
  if (audition) {
    render_audition(set, port.shared->live_notes, left, right, events);
  } else {
    drain_live_notes(set, port.shared->live_notes);
  }
  port.shared->playing_revision.store(release.revision, std::memory_order_relaxed);
  port.shared->play_position.store(cursor_quarters(port.cursor), std::memory_order_relaxed);
}

template <class Set>
void render_engine_block(BasicOutputEngine<Set>& engine, std::span<float> left, std::span<float> right) {
  const bool playing = engine.output->playing.load(std::memory_order_relaxed);
  const BlockTransport transport{playing, std::nullopt, std::nullopt};
  const std::size_t l = left.size();
  const std::size_t r = right.size();
  const std::size_t blocks =
      r == 0 ? 0 : std::min((l + kEngineSubBlock - 1) / kEngineSubBlock, (r + kEngineSubBlock - 1) / kEngineSubBlock);
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t start = k * kEngineSubBlock;
    const std::span<float> sub_left = left.subspan(start, std::min(kEngineSubBlock, l - start));
    const std::span<float> sub_right = right.subspan(start, std::min(kEngineSubBlock, r - start));
    bool fresh = false;
    if (sync::Lease<InsertValue> insert = engine.inserts.acquire(); !insert.empty()) {
      engine.insert_lease = std::move(insert);
      fresh = true;
    }
    if (!engine.insert_lease.empty() && engine.insert_lease->processor) {
      render_port_block(engine.port, transport, sub_left, sub_right, true, engine.insert_events.get(), fresh);
      // An error leaves the block as the part rendered it.
      (void)engine.insert_lease->processor->process_block(*engine.insert_events, sub_left, sub_right);
    } else {
      render_port_block(engine.port, transport, sub_left, sub_right, true, nullptr, false);
    }
  }

  apply_output_gain(*engine.output, left, right, engine.current_gain, engine.sample_rate);

  if (engine.repaint_countdown > l) {
    engine.repaint_countdown -= l;
    return;
  }
  engine.repaint_countdown = 0;
  if (playing || engine.output->peak.load(std::memory_order_relaxed) > kAudiblePeak) {
    engine.repaint_countdown = engine.sample_rate / kRepaintsPerSecond;
    if (engine.repaint && *engine.repaint) (*engine.repaint)();
  }
}

// The player's own port and engine, over the part instruments.
using RenderPort = BasicRenderPort<InstrumentSet>;
using OutputEngine = BasicOutputEngine<InstrumentSet>;

// Boxes `build_instrument_set` for the port.
InstrumentSetBuilder<InstrumentSet> part_instrument_set_builder();

inline AudioPortSides<InstrumentSet> new_audio_port(std::uint32_t sample_rate, InstrumentKind kind) {
  return new_audio_port<InstrumentSet>(sample_rate, kind, part_instrument_set_builder());
}

extern template void render_port_block<InstrumentSet>(RenderPort&, const BlockTransport&, std::span<float>,
                                                      std::span<float>, bool, InsertEvents*, bool);
extern template void render_engine_block<InstrumentSet>(OutputEngine&, std::span<float>, std::span<float>);

}  // namespace velloran::player
