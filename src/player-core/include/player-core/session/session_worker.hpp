#pragma once

// The session's background thread "instrument-prepare": it takes the
// newest request, prepares its score (reusing what it composed for the
// previous request where it can), insists that a requested new take really
// differs from the take it replaces, and leaves the result for the session.
// Only the newest request counts: older ones are dropped unseen, and a
// result is never stored for a request that has been superseded.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/result.hpp"
#include "player-core/app/coded_error.hpp"
#include "player-core/app/repaint_hook.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "player-core/stream/audio_port.hpp"

namespace velloran::player {

// Composes the whole chart for a composition key (its take set, its
// variations empty) into the preset's part score, or gives a message.
using TakeComposer = std::function<base::Result<PreparedScore, std::string>(const ChartPreset&, const Settings&)>;

// The arranger's generation and the part builders.
TakeComposer arranger_take_composer();

struct SessionEvent {
  enum class Outcome : std::uint8_t { Prepared, Identical, Failed };
  Outcome outcome = Outcome::Prepared;
  std::string message;           // Failed only
  std::uint64_t microseconds = 0;  // Prepared only: taking the request to storing the result
  friend bool operator==(const SessionEvent&, const SessionEvent&) = default;
};

struct WorkerRequest {
  Settings settings;
  // The port every prepared score is published to, when one is attached.
  std::shared_ptr<PortLink> output;
  std::uint64_t revision = 0;
  // Present only for a take edit; the new take must differ from it.
  SharedScore previous;
};

struct WorkerResult {
  Settings settings;  // as the take attempts changed them
  SessionEvent event;
  SharedScore score;  // present only when prepared
};

// The composition the worker keeps from one request to the next.
struct ScoreCache {
  std::optional<std::pair<Settings, SharedScore>> entry;
};

// The settings with everything that does not change the composition reset:
// the default sound and shaping {0.5, 1.0}.
Settings composition_key(const Settings& settings);

// The take rule: without a region a new take of the whole chart; with one,
// a new take of beats [first, end) replacing the regions inside it.
base::Result<void, std::string> apply_take_rule(Settings& settings,
                                                std::optional<std::pair<std::uint16_t, std::uint16_t>> region);

base::Result<SharedScore, std::string> prepare_score(const ChartPreset& preset, const Settings& settings,
                                                     ScoreCache& cache, const TakeComposer& composer);

struct WorkerSlot {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<WorkerRequest> pending;
  std::optional<WorkerResult> finished;
  bool stop = false;
};

class SessionWorker {
 public:
  SessionWorker() = default;
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;
  ~SessionWorker();

  std::shared_ptr<WorkerSlot> slot;
  std::thread thread;
};

base::Result<std::unique_ptr<SessionWorker>, CodedError> start_session_worker(const ChartPreset& preset,
                                                                              RepaintHook hook,
                                                                              TakeComposer composer);
void post_worker_request(SessionWorker& worker, WorkerRequest request);
std::optional<WorkerResult> take_worker_result(SessionWorker& worker);
// Sets stop and joins; also run when the worker is dropped.
void stop_session_worker(SessionWorker& worker);

}  // namespace velloran::player
