/*
 * Keeps a bounded event list sorted by offset; an event that finds it full is dropped and sets
 * overflow.
 */
#include "player-core/stream/insert_events.hpp"

#include <algorithm>

namespace velloran::player {

void push_insert_event(InsertEvents& events, const InsertEvent& event) {
  if (events.count >= kMaxInsertEvents) {
    events.overflow = true;
    return;
  }
  const auto begin = events.events.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(events.count);
  // Events with equal offsets keep the order in which they were pushed.
  const auto place = std::upper_bound(begin, end, event.offset,
                                      [](std::uint64_t offset, const InsertEvent& e) { return offset < e.offset; });
  std::move_backward(place, end, end + 1);
  *place = event;
  ++events.count;
}

}  // namespace velloran::player
