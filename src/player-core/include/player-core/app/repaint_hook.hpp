#pragma once

// The one path by which threads other than the GUI thread ask the window
// for a new frame: a shared, read-write-locked optional callback. The GUI
// loop only polls, so without a call here it would not wake for a result.

#include <functional>
#include <memory>
#include <shared_mutex>

namespace velloran::player {

class RepaintHookState {
 public:
  // Replaces the callback under the write lock; the previous one is dropped
  // outside it. Skipped once the hook is poisoned.
  void install(std::function<void()> callback);
  // Calls the callback under the read lock, so several threads may notify
  // at once; nothing happens without a callback or once poisoned. A
  // callback that throws poisons the hook: later notifications are ignored.
  void notify();
  bool poisoned() const;

 private:
  mutable std::shared_mutex lock_;
  std::function<void()> callback_;
  bool poisoned_ = false;  // written under the write lock only
};

// Every holder keeps one reference; the worker threads get clones.
using RepaintHook = std::shared_ptr<RepaintHookState>;

RepaintHook new_repaint_hook();
void install_repaint_callback(const RepaintHook& hook, std::function<void()> callback);
// A null hook does nothing as well.
void notify_repaint(const RepaintHook& hook);

}  // namespace velloran::player
