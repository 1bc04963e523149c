#pragma once

// What a hosted plug-in in the part's insert hears of the performance: the
// transport of the sub-block and the note and pedal events the hands and
// the audition played in it, in frame order. Fixed storage; a full buffer
// drops further events and raises the overflow flag.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "player-core/hosting/gates/note_gates.hpp"

namespace velloran::player {

inline InsertEvent insert_event(std::uint64_t offset, std::uint8_t channel, InsertEventKind kind,
                                std::uint8_t data1, std::uint8_t data2) {
  return {offset, channel, static_cast<std::uint8_t>(kind), data1, data2};
}

struct InsertEvents {
  std::uint64_t transport_present = 0;  // 1 once written
  double position = 0.0;                // quarter notes
  std::uint64_t tempo_present = 0;
  double tempo = 0.0;  // BPM
  bool playing = false;
  std::array<InsertEvent, kMaxInsertEvents> events{};
  std::uint64_t count = 0;
  bool overflow = false;

  std::span<const InsertEvent> used() const { return std::span(events).first(count); }
};

// Keeps the events ordered by offset; an event goes after those with an
// equal or smaller offset. A full buffer drops it and sets overflow.
void push_insert_event(InsertEvents& events, const InsertEvent& event);

// Mirrors one played note or pedal change when a plug-in listens.
inline void mirror_insert_event(InsertEvents* events, const InsertEvent& event) {
  if (events != nullptr) push_insert_event(*events, event);
}

// The block operation of whatever sits in the insert slot: it reads the
// sub-block's events and processes the part's left and right in place. It
// runs on the audio thread and must neither wait nor allocate; an error is
// one of its fixed texts, and the block then stays as the part rendered it.
class InsertBlock {
 public:
  virtual ~InsertBlock() = default;
  virtual std::optional<std::string_view> process_block(const InsertEvents& events, std::span<float> left,
                                                        std::span<float> right) = 0;
};

// What the insert mailbox carries: no processor means no plug-in is inserted.
struct InsertValue {
  std::unique_ptr<InsertBlock> processor;
};

}  // namespace velloran::player
