/*
 * Prepares scores on a background thread and hands them back through a slot with room for one
 * request and one result. post_worker_request fills the slot, WorkerLoop composes, splices and
 * shapes the score and publishes it if there is an output, and take_worker_result collects the
 * outcome. The slot's mutex guards pending, finished and stop, while composing runs outside it. A
 * newer request replaces a waiting one and causes the product of a running one to be dropped.
 */
#include "player-core/session/session_worker.hpp"

#include <chrono>
#include <pthread.h>

#include "player-core/chart/generation_request.hpp"
#include "player-core/parts/part_score.hpp"

namespace velloran::player {
namespace {

using Region = std::optional<std::pair<std::uint16_t, std::uint16_t>>;

// Composes one whole take. The variations are cleared from the request because prepare_score
// splices them in itself.
base::Result<SharedScore, std::string> compose_take(const ChartPreset& preset, const Settings& key,
                                                   std::uint32_t take, const TakeComposer& composer) {
  Settings request = key;
  request.take = take;
  request.variations.clear();
  auto score = VL_TRY(composer(preset, request));
  return std::make_shared<const PreparedScore>(std::move(score));
}

void name_thread(std::thread& thread) {
  // The kernel keeps 15 bytes of a thread name.
  if (pthread_setname_np(thread.native_handle(), "instrument-prepare") != 0) {
    // The first name has 18 bytes and is refused with an error; this one has exactly 15.
    pthread_setname_np(thread.native_handle(), "instrument-prep");
  }
}

// The thread's closure keeps this object alive, and the object keeps the slot alive. The cache is
// used by that thread alone and needs no lock.
struct WorkerLoop {
  ChartPreset preset;
  std::shared_ptr<WorkerSlot> slot;
  RepaintHook hook;
  TakeComposer composer;
  ScoreCache cache;

  void run() {
    for (;;) {
      WorkerRequest request;
      {
        std::unique_lock lock(slot->mutex);
        // The condition covers spurious wakeups and a request posted before the wait began. Stop
        // is tested first, so it wins over a pending request.
        slot->wake.wait(lock, [&] { return slot->stop || slot->pending.has_value(); });
        if (slot->stop) return;
        if (!slot->pending) base::panic("notified with pending edit");
        request = std::move(*slot->pending);
        slot->pending.reset();
      }
      const auto started = std::chrono::steady_clock::now();

      SharedScore score;
      std::optional<std::string> failure;
      bool abandoned = false;
      // With no previous score there is nothing to differ from, so one preparation is enough.
      if (!request.previous) {
        auto prepared = prepare_score(preset, request.settings, cache, composer);
        if (prepared) {
          score = std::move(*prepared);
        } else {
          failure = std::move(prepared.error());
        }
      } else {
        Region region;
        // apply_take_rule puts the newest region at the back. After a new take of the whole there
        // are no variations and the region stays empty.
        if (!request.settings.variations.empty()) {
          const Variation& last = request.settings.variations.back();
          region = std::pair{last.beats.first, last.beats.end};
        }
        // Up to four takes are tried until one differs from the previous score. The first uses the
        // number already in the settings, so a start at take 5 tries 5, 6, 7 and 8. If none
        // differs, score and failure both stay empty and the outcome is Identical.
        for (int attempt = 0; attempt < 4; ++attempt) {
          if (attempt > 0) {
            {
              std::lock_guard lock(slot->mutex);
              // Checked before each further attempt, so that no more takes are composed for a
              // request that is already superseded.
              if (slot->stop || slot->pending) {
                abandoned = true;
                break;
              }
            }
            if (auto rule = apply_take_rule(request.settings, region); !rule) {
              failure = std::move(rule.error());
              break;
            }
          }
          auto prepared = prepare_score(preset, request.settings, cache, composer);
          if (!prepared) {
            failure = std::move(prepared.error());
            break;
          }
          if (take_region_differs(*request.previous, **prepared, region)) {
            score = std::move(*prepared);
            break;
          }
        }
      }
      if (abandoned) continue;

      // The instrument is prepared outside the lock; it is rebuilt only
      // when the sound changed.
      std::unique_ptr<PreparedInstrument> instrument;
      // With no output, or with a closed mailbox, this step is skipped and the score still goes
      // back to the session.
      if (score && !failure && request.output && !request.output->score_mailbox_closed()) {
        auto prepared = prepare_part_instrument(*request.output, request.settings.sound);
        if (prepared) {
          instrument = std::move(*prepared);
        } else {
          failure = std::move(prepared.error());
        }
      }

      {
        std::lock_guard lock(slot->mutex);
        if (slot->stop) return;
        // A newer request may have come in during the preparation. Testing for it under the lock
        // that also covers storing the result ensures that finished belongs to the last request
        // posted.
        if (slot->pending) continue;
        // Publishing under the lock: the port never receives the product of
        // a request that was already superseded.
        if (!failure && score && request.output && !request.output->score_mailbox_closed()) {
          const Sound& sound = request.settings.sound;
          const std::optional<KitMix> kit = sound.bypass ? std::nullopt : std::optional<KitMix>(sound.kit);
          if (auto published = publish_to_audio_port(*request.output, score, request.revision, kit,
                                                     std::move(instrument));
              !published) {
            failure = std::move(published.error());
          }
        }
        instrument.reset();
        WorkerResult result;
        result.settings = std::move(request.settings);
        // A failed publish ends here too: the prepared score is withheld and the session keeps its
        // old one.
        if (failure) {
          result.event = {SessionEvent::Outcome::Failed, std::move(*failure), 0};
        } else if (score) {
          const auto elapsed = std::chrono::steady_clock::now() - started;
          result.event = {SessionEvent::Outcome::Prepared, {},
                          static_cast<std::uint64_t>(
                              std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count())};
          result.score = std::move(score);
        } else {
          result.event = {SessionEvent::Outcome::Identical, {}, 0};
        }
        slot->finished = std::move(result);
      }
      slot->wake.notify_all();
      // Called after the lock is released, so a hook that leads to take_worker_result does not
      // deadlock.
      notify_repaint(hook);
    }
  }
};

}  // namespace

TakeComposer arranger_take_composer() {
  return [](const ChartPreset& preset, const Settings& key) -> base::Result<PreparedScore, std::string> {
    ComposedTake take = VL_TRY(request_accompaniment(preset, key));
    return build_part_score(&take.performance, take.plan, static_cast<std::uint8_t>(preset.instrument),
                            preset.builder_byte != 0);
  };
}

// Resets sound and shaping to their defaults, so that a change in those alone still matches the
// cached composition.
Settings composition_key(const Settings& settings) {
  Settings key = settings;
  key.sound = Sound{};
  key.shaping = Shaping{};
  return key;
}

// Picks the next take number and assigns it to the whole or to one region. The number follows the
// newest variation: with take 3 and a last variation at take 6, the next is 7. On an error the
// settings are unchanged.
base::Result<void, std::string> apply_take_rule(Settings& settings, Region region) {
  const std::uint32_t next =
      (settings.variations.empty() ? settings.take : settings.variations.back().take) + 1;
  if (!region) {
    settings.variations.clear();
    settings.take = next;
    return {};
  }
  const auto [first, end] = *region;
  // The range is half open: 4 to 8 means beats 4, 5, 6 and 7, while 8 to 8 is empty and refused.
  if (first >= end || end > 128) return base::unexpected(std::string("Select complete beats"));
  auto covered = [&](const Variation& v) { return v.beats.first >= first && v.beats.end <= end; };
  // A full list still accepts a region that covers an existing one, since erasing that one frees a
  // place.
  if (settings.variations.size() >= kMaxVariations &&
      std::none_of(settings.variations.begin(), settings.variations.end(), covered)) {
    return base::unexpected(std::string("Too many individual regions"));
  }
  // Only variations wholly inside the new region go. A new region 4 to 12 removes 4 to 8 but keeps
  // 0 to 8, and is spliced after it.
  std::erase_if(settings.variations, covered);
  settings.variations.push_back({{first, end}, next});
  return {};
}

// Works in two layers: the composition with its variations, which is cached, and the shaping on
// top, which is redone on each call.
base::Result<SharedScore, std::string> prepare_score(const ChartPreset& preset, const Settings& settings,
                                                     ScoreCache& cache, const TakeComposer& composer) {
  const Settings key = composition_key(settings);
  const float balance = settings.shaping.balance;
  const float ring = settings.shaping.ring;

  SharedScore base;
  if (cache.entry && cache.entry->first == key) {
    base = cache.entry->second;
  } else {
    SharedScore score;
    std::size_t from = 0;
    // The cached score can be extended if its settings equal the new ones cut to the same number
    // of variations. With two cached and three wanted, from is 2 and only the third is composed.
    if (cache.entry && cache.entry->first.variations.size() <= key.variations.size()) {
      Settings cut = key;
      cut.variations.resize(cache.entry->first.variations.size());
      if (cut == cache.entry->first) {
        score = cache.entry->second;
        from = cut.variations.size();
      }
    }
    if (!score) score = VL_TRY(compose_take(preset, key, key.take, composer));
    for (std::size_t i = from; i < key.variations.size(); ++i) {
      const Variation& variation = key.variations[i];
      SharedScore full = VL_TRY(compose_take(preset, key, variation.take, composer));
      PreparedScore spliced = VL_TRY(splice_region_take(*score, variation.beats.first, variation.beats.end, *full));
      score = std::make_shared<const PreparedScore>(std::move(spliced));
    }
    // Reached only when all splices succeeded, so an error leaves the former entry in place.
    cache.entry = std::pair{key, score};
    base = std::move(score);
  }
  // At 0.5 and 1.0 no shaping is applied and the cached score itself is shared.
  if (balance != 0.5f || ring != 1.0f) {
    PreparedScore shaped = VL_TRY(apply_shaping(*base, balance, ring));
    return std::make_shared<const PreparedScore>(std::move(shaped));
  }
  return base;
}

// Destroying a std::thread that is still joinable would terminate the program, so it is joined
// first.
SessionWorker::~SessionWorker() { stop_session_worker(*this); }

base::Result<std::unique_ptr<SessionWorker>, CodedError> start_session_worker(const ChartPreset& preset,
                                                                              RepaintHook hook,
                                                                              TakeComposer composer) {
  auto worker = std::make_unique<SessionWorker>();
  worker->slot = std::make_shared<WorkerSlot>();
  auto loop = std::make_shared<WorkerLoop>(WorkerLoop{preset, worker->slot, std::move(hook), std::move(composer), {}});
  try {
    worker->thread = std::thread([loop] {
      try {
        loop->run();
      } catch (...) {
        // A failure inside the thread ends it; the join still returns.
      }
    });
  } catch (const std::system_error& error) {
    return base::unexpected(new_coded_error("worker_start", error.what()));
  }
  name_thread(worker->thread);
  return worker;
}

void post_worker_request(SessionWorker& worker, WorkerRequest request) {
  {
    std::lock_guard lock(worker.slot->mutex);
    // An unread result belongs to an older revision and must not pass for the answer to this
    // request.
    worker.slot->finished.reset();
    worker.slot->pending = std::move(request);
  }
  worker.slot->wake.notify_one();
}

std::optional<WorkerResult> take_worker_result(SessionWorker& worker) {
  std::lock_guard lock(worker.slot->mutex);
  // Does not wait for a result, and hands each one out once.
  return std::exchange(worker.slot->finished, std::nullopt);
}

// May be called again, since a joined thread is no longer joinable. Setting stop under the lock
// keeps the thread from missing it between its test and its sleep. The join waits for a
// composition under way.
void stop_session_worker(SessionWorker& worker) {
  if (!worker.slot) return;
  {
    std::lock_guard lock(worker.slot->mutex);
    worker.slot->stop = true;
  }
  worker.slot->wake.notify_one();
  if (worker.thread.joinable()) worker.thread.join();
}

}  // namespace velloran::player
