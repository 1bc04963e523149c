#pragma once

// The link between the session worker (the only producer) and the audio
// thread (the only consumer): two owned mailboxes carry the newest score
// release and the newest instrument set, a live-note ring carries the notes
// struck in the window, and a small locked record tells the worker which
// sound the published instrument was built from, so that it is rebuilt only
// when the sound changes. Every value the audio thread gives up goes back
// to the worker, which frees it.
//
// The session side is a `PortLink` (the worker and the session see only
// that); the audio side is a `BasicRenderPort` over the instrument set type
// the port was made for.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "player-core/stream/cursor.hpp"
#include "player-core/stream/hands.hpp"
#include "player-core/stream/live_note.hpp"
#include "sync-core/channel/owned/mailbox/mailbox.hpp"
#include "sync-core/channel/spsc/ring/spsc_ring.hpp"

namespace velloran::player {

inline constexpr std::size_t kPortMailboxSlots = 4;
inline constexpr std::uint64_t kLiveNoteRingCapacity = 32;

// What the worker publishes for each prepared score.
struct ScoreRelease {
  std::optional<KitMix> kit;  // none when the sound is bypassed
  SharedScore score;
  std::uint64_t revision = 0;
};

// Shared by the session side and the audio thread.
struct PortShared {
  sync::SpscRing live_notes{kLiveNoteRingCapacity};
  std::atomic<double> play_position{0.0};  // quarter notes, written after every sub-block
  std::atomic<std::uint64_t> playing_revision{0};
};

// An instrument set built for a sound and not yet published; owned by the
// worker until it publishes or drops it.
class PreparedInstrument {
 public:
  virtual ~PreparedInstrument() = default;
};

// The session side of an audio port.
class PortLink {
 public:
  virtual ~PortLink() = default;

  virtual std::uint32_t sample_rate() const = 0;
  virtual InstrumentKind instrument_kind() const = 0;
  virtual bool score_mailbox_closed() const = 0;
  virtual PortShared& shared() = 0;
  // The sound the published instrument was built from, none before the first.
  virtual std::optional<InstrumentProgramRef> published_sound() const = 0;
  // When set, preparation plays the direct sound whatever the settings say.
  virtual void set_ignore_sound(bool ignore) = 0;

  // None (a null pointer) when the published instrument already plays it.
  virtual base::Result<std::unique_ptr<PreparedInstrument>, std::string> prepare_part_instrument(
      const Sound& sound) = 0;
  virtual base::Result<void, std::string> publish_to_audio_port(const SharedScore& score, std::uint64_t revision,
                                                                std::optional<KitMix> kit,
                                                                std::unique_ptr<PreparedInstrument> instrument) = 0;
  virtual bool push_live_note(const LiveNote& note) = 0;
};

inline base::Result<std::unique_ptr<PreparedInstrument>, std::string> prepare_part_instrument(PortLink& link,
                                                                                              const Sound& sound) {
  return link.prepare_part_instrument(sound);
}
inline base::Result<void, std::string> publish_to_audio_port(PortLink& link, const SharedScore& score,
                                                             std::uint64_t revision, std::optional<KitMix> kit,
                                                             std::unique_ptr<PreparedInstrument> instrument) {
  return link.publish_to_audio_port(score, revision, std::move(kit), std::move(instrument));
}
inline bool push_live_note(PortLink& link, const LiveNote& note) { return link.push_live_note(note); }

// Builds the instrument set of a kind, a rate and a sound, or a message.
template <class Set>
using InstrumentSetBuilder =
    std::function<base::Result<std::unique_ptr<Set>, std::string>(InstrumentKind, std::uint32_t, const Sound&)>;

// The audio side, owned by the audio thread once rendering starts.
// Dropping it closes both mailboxes.
template <class Set>
struct BasicRenderPort {
  Hands hands;
  CursorState cursor;  // its score identity is the revision last played
  sync::MailboxConsumer<Set> instruments;
  sync::MailboxConsumer<ScoreRelease> scores;
  std::shared_ptr<PortShared> shared;
  sync::Lease<Set> instrument_lease;
  sync::Lease<ScoreRelease> score_lease;
};

template <class Set>
class SessionPort final : public PortLink {
 public:
  SessionPort(std::uint32_t rate, InstrumentKind kind, InstrumentSetBuilder<Set> builder)
      : instruments_(sync::new_mailbox<Set>(kPortMailboxSlots)),
        scores_(sync::new_mailbox<ScoreRelease>(kPortMailboxSlots)),
        shared_(std::make_shared<PortShared>()),
        rate_(rate),
        kind_(kind),
        builder_(std::move(builder)) {}

  std::uint32_t sample_rate() const override { return rate_; }
  InstrumentKind instrument_kind() const override { return kind_; }
  bool score_mailbox_closed() const override { return scores_->closed(); }
  PortShared& shared() override { return *shared_; }
  std::optional<InstrumentProgramRef> published_sound() const override {
    std::lock_guard lock(sound_mutex_);
    return sound_;
  }
  void set_ignore_sound(bool ignore) override { ignore_sound_.store(ignore, std::memory_order_relaxed); }

  base::Result<std::unique_ptr<PreparedInstrument>, std::string> prepare_part_instrument(
      const Sound& sound) override {
    if (!validate_sound(sound, kind_)) return base::unexpected(std::string("Incompatible instrument settings"));
    sync::reclaim_mailbox_values(*instruments_);
    Sound effective = ignore_sound_.load(std::memory_order_relaxed) ? Sound{} : sound;
    if (effective.bypass) effective.patch = InstrumentProgramRef::direct();
    {
      std::lock_guard lock(sound_mutex_);
      if (sound_ && *sound_ == effective.patch) return std::unique_ptr<PreparedInstrument>();
    }
    std::unique_ptr<Set> set = VL_TRY(builder_(kind_, rate_, effective));
    auto prepared = std::make_unique<Prepared>();
    prepared->description = effective.patch;
    prepared->set = std::move(set);
    return std::unique_ptr<PreparedInstrument>(std::move(prepared));
  }

  base::Result<void, std::string> publish_to_audio_port(const SharedScore& score, std::uint64_t revision,
                                                        std::optional<KitMix> kit,
                                                        std::unique_ptr<PreparedInstrument> instrument) override {
    if (!score || score->instrument_kind != static_cast<std::uint8_t>(kind_)) {
      return base::unexpected(std::string("Incorrect part for this instrument"));
    }
    if (instrument) {
      auto* prepared = dynamic_cast<Prepared*>(instrument.get());
      if (prepared == nullptr) base::panic("an instrument prepared for another port");
      if (instruments_->publish(std::move(prepared->set)) == sync::PublishOutcome::Closed) {
        return base::unexpected(std::string("Audio port closed"));
      }
      std::lock_guard lock(sound_mutex_);
      sound_ = prepared->description;
    }
    sync::reclaim_mailbox_values(*scores_);
    auto release = std::make_unique<ScoreRelease>(ScoreRelease{std::move(kit), score, revision});
    if (scores_->publish(std::move(release)) == sync::PublishOutcome::Closed) {
      return base::unexpected(std::string("Audio port closed"));
    }
    return {};
  }

  bool push_live_note(const LiveNote& note) override {
    if (note.duration_ms < 25 || note.duration_ms > 2500) return false;
    if (static_cast<std::int8_t>(note.velocity) <= 0) return false;
    if (!accepts_live_note(note, kind_).accepted || scores_->closed()) return false;
    const sync::RingEvent event = to_ring_event(note);
    return sync::push_ring_events(shared_->live_notes, std::span(&event, 1)) == 1;
  }

  BasicRenderPort<Set> audio_side() {
    return BasicRenderPort<Set>{{}, {}, sync::MailboxConsumer<Set>(instruments_),
                                sync::MailboxConsumer<ScoreRelease>(scores_), shared_, {}, {}};
  }

 private:
  struct Prepared final : PreparedInstrument {
    InstrumentProgramRef description;
    std::unique_ptr<Set> set;
  };

  std::shared_ptr<sync::Mailbox<Set>> instruments_;
  mutable std::mutex sound_mutex_;
  std::optional<InstrumentProgramRef> sound_;
  std::shared_ptr<sync::Mailbox<ScoreRelease>> scores_;
  std::shared_ptr<PortShared> shared_;
  std::uint32_t rate_;
  InstrumentKind kind_;
  std::atomic<bool> ignore_sound_{false};
  InstrumentSetBuilder<Set> builder_;
};

template <class Set>
struct AudioPortSides {
  std::shared_ptr<SessionPort<Set>> session;
  BasicRenderPort<Set> audio;
};

template <class Set>
AudioPortSides<Set> new_audio_port(std::uint32_t rate, InstrumentKind kind, InstrumentSetBuilder<Set> builder) {
  auto session = std::make_shared<SessionPort<Set>>(rate, kind, std::move(builder));
  BasicRenderPort<Set> audio = session->audio_side();
  return {std::move(session), std::move(audio)};
}

}  // namespace velloran::player
