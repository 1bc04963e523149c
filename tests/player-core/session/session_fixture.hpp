#pragma once

// Waiting for a session's result without a GUI loop, and a composer whose
// calls a test can count, hold at a latch and make repeat the same take.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "player-core/session/session.hpp"

namespace velloran::player::testing {

// Polls as the window would, once a millisecond, until one event arrives.
inline std::vector<SessionEvent> wait_for_event(Session& session,
                                                std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<SessionEvent> events = poll_session(session);
    if (!events.empty()) return events;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "no session event within the limit";
  return {};
}

// Shared between the test and the worker thread.
struct ComposerProbe {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;            // compositions started
  int hold_at = -1;         // the call number (1-based) that waits for release
  bool released = false;
  bool equal_takes = false;  // every take composes the same notes
  bool fail = false;

  void wait_until_entered(int call) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return calls >= call; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  int call_count() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// A one-bar keys score of four quarter notes whose key follows the take (unless equal takes are
// asked for) and the tempo, held at the probe's latch when told.
inline TakeComposer probe_composer(std::shared_ptr<ComposerProbe> probe) {
  return [probe](const ChartPreset& preset, const Settings& key) -> base::Result<PreparedScore, std::string> {
    {
      std::unique_lock lock(probe->mutex);
      const int call = ++probe->calls;
      probe->changed.notify_all();
      if (call == probe->hold_at) probe->changed.wait(lock, [&] { return probe->released; });
      if (probe->fail) return base::unexpected(std::string("composer refused"));
    }
    PreparedScore score;
    score.length = 3840;
    score.tempo = key.bpm;
    score.instrument_kind = static_cast<std::uint8_t>(preset.instrument);
    score.chords = {{"C", 0, 3840}};
    for (std::uint64_t beat = 0; beat < 4; ++beat) {
      ScoreNote note;
      note.start = beat * 960;
      note.end = note.start + 960;
      note.key = static_cast<std::uint8_t>(60 + (probe->equal_takes ? 0 : key.take % 12));
      note.velocity = 100;
      note.string = 1;
      score.notes.push_back(note);
    }
    auto finished = finish_score(score);
    if (!finished) return base::unexpected(finished.error());
    return score;
  };
}

}  // namespace velloran::player::testing
