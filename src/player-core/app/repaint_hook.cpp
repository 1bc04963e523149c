/*
 * Holds one repaint callback behind a shared lock; once a callback throws, the hook is poisoned
 * and later installs and notifications do nothing.
 */
#include "player-core/app/repaint_hook.hpp"

#include <mutex>
#include <utility>

namespace velloran::player {

void RepaintHookState::install(std::function<void()> callback) {
  // Declared outside the locked block so that the replaced callback is destroyed after the lock is
  // released.
  std::function<void()> previous;
  {
    std::unique_lock guard(lock_);
    if (poisoned_) return;
    previous = std::exchange(callback_, std::move(callback));
  }
}

void RepaintHookState::notify() {
  bool failed = false;
  {
    std::shared_lock guard(lock_);
    if (poisoned_ || !callback_) return;
    try {
      callback_();
    } catch (...) {
      // Only noted here, since the exclusive lock cannot be taken while the shared one is held.
      failed = true;
    }
  }
  if (failed) {
    std::unique_lock guard(lock_);
    poisoned_ = true;
  }
}

bool RepaintHookState::poisoned() const {
  std::shared_lock guard(lock_);
  return poisoned_;
}

RepaintHook new_repaint_hook() { return std::make_shared<RepaintHookState>(); }

void install_repaint_callback(const RepaintHook& hook, std::function<void()> callback) {
  if (hook) hook->install(std::move(callback));
}

void notify_repaint(const RepaintHook& hook) {
  if (hook) hook->notify();
}

}  // namespace velloran::player
