/*
 * Checks lists of timed instructions and cuts or rearranges them to follow a changed timeline.
 * validate_playback_instructions is the centre: clipping and remapping run it on their input, cut
 * pieces with clip_one, and run it again on the result. Its output has no overlaps within a part,
 * has adjoining equal states merged, and is ordered by start tick and then part. Work on single
 * parts needs the other order, by part and then start, so remapping sorts again before it splits
 * the list.
 */
#include "sequencer-core/timing/playback_instruction.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

namespace velloran::sequencer {
namespace {

using Error = PlaybackInstructionError;
using Instructions = std::vector<PlaybackInstruction>;

template <class V>
base::Unexpected<Error> fail(V variant) {
  return base::unexpected(Error{std::move(variant)});
}

// The order that puts each part in one unbroken run, needed for the overlap check and by part_run.
bool by_part_then_start(const PlaybackInstruction& a, const PlaybackInstruction& b) {
  if (a.part != b.part) return a.part < b.part;
  return a.start_tick < b.start_tick;
}

bool by_start_then_part(const PlaybackInstruction& a, const PlaybackInstruction& b) {
  if (a.start_tick != b.start_tick) return a.start_tick < b.start_tick;
  return a.part < b.part;
}

// Kinds that describe a lasting state, so two adjoining spans mean the same as one long span.
// Other kinds must stay separate, since merging them would lose an instruction.
bool continuous_state(std::uint8_t kind) { return kind == 2 || kind == 3; }

// A span that lost its beginning no longer strikes: strikes become a hold
// continuation (0, 1, 5) or no control (4).
std::uint8_t headless_kind(std::uint8_t kind) {
  switch (kind) {
    case 0:
    case 1:
    case 5:
      return 0;
    case 4:
      return 2;
    default:
      return kind;
  }
}

// The part of `instruction` inside s0..s1, moved so that s0 lands on `base`.
base::Result<std::optional<PlaybackInstruction>, Error> clip_one(
    const PlaybackInstruction& instruction, std::uint64_t s0, std::uint64_t s1,
    std::uint64_t base) {
  // Intersects the two half-open ranges; touching ends give lo == hi and no piece.
  const std::uint64_t lo = std::max(instruction.start_tick, s0);
  const std::uint64_t hi = std::min(instruction.end_tick, s1);
  if (lo >= hi) return std::optional<PlaybackInstruction>{};
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // One test covers both ticks, because lo is below hi. It is written as a subtraction so that the
  // test cannot wrap.
  if (hi - s0 > kMax - base) return fail(Error::TickOverflow{hi - s0});
  return std::optional<PlaybackInstruction>{PlaybackInstruction{
      .start_tick = lo - s0 + base,
      .end_tick = hi - s0 + base,
      .kind = instruction.start_tick < s0 ? headless_kind(instruction.kind) : instruction.kind,
      .part = instruction.part,
  }};
}

// Binary search by part alone, so the input must be sorted by part. The result is a view into
// `sorted`, and is empty if the part does not occur.
std::span<const PlaybackInstruction> part_run(std::span<const PlaybackInstruction> sorted,
                                              std::uint8_t part) {
  auto [first, last] = std::equal_range(
      sorted.begin(), sorted.end(), PlaybackInstruction{.part = part},
      [](const PlaybackInstruction& a, const PlaybackInstruction& b) { return a.part < b.part; });
  return {first, last};
}

}  // namespace

std::string instruction_part_name(std::uint8_t part) {
  switch (part) {
    case kPartBass:
      return "Bass";
    case kPartDrums:
      return "Drums";
    case kPartComping:
      return "Comping";
    default:
      return fmt::format("part {}", part);
  }
}

// The closing static_assert makes a newly added error type fail to compile until it has its own
// message.
std::string PlaybackInstructionError::display() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using V = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<V, EmptyTimeline>) {
          return "playback instruction timeline must be nonempty";
        } else if constexpr (std::is_same_v<V, TooManyInstructions>) {
          return fmt::format("playback instruction count exceeds {}", kMaxPlaybackInstructions);
        } else if constexpr (std::is_same_v<V, InvalidInstructionSpan>) {
          return fmt::format("instruction {} has an empty, reversed, or out-of-bounds span",
                             e.index);
        } else if constexpr (std::is_same_v<V, Overlap>) {
          return fmt::format("playback instructions overlap for {} at tick {}",
                             instruction_part_name(e.part), e.tick);
        } else if constexpr (std::is_same_v<V, InvalidClipRange>) {
          return "clip range is empty, reversed, or outside the source timeline";
        } else if constexpr (std::is_same_v<V, InvalidRemapSpanCount>) {
          return fmt::format("instruction remapping needs 1..={} spans", kMaxRemapSpans);
        } else if constexpr (std::is_same_v<V, InvalidRemapSpan>) {
          return fmt::format("instruction remapping span {}: {}", e.index, e.reason);
        } else {
          static_assert(std::is_same_v<V, TickOverflow>);
          return "playback instruction tick arithmetic overflowed";
        }
      },
      value);
}

std::string fmt_playback_instruction_error(const PlaybackInstructionError& error) {
  return error.display();
}

// Returns a normalised copy and leaves the input untouched. An empty list is valid as long as the
// timeline has a length.
base::Result<Instructions, Error> validate_playback_instructions(
    std::span<const PlaybackInstruction> instructions, std::uint64_t length_ticks) {
  if (length_ticks == 0) return fail(Error::EmptyTimeline{});
  if (instructions.size() > kMaxPlaybackInstructions) return fail(Error::TooManyInstructions{});
  // Runs before sorting so that the reported index refers to the caller's order.
  for (std::size_t i = 0; i < instructions.size(); ++i) {
    const PlaybackInstruction& instruction = instructions[i];
    if (instruction.start_tick >= instruction.end_tick || instruction.end_tick > length_ticks) {
      return fail(Error::InvalidInstructionSpan{i});
    }
  }
  Instructions sorted(instructions.begin(), instructions.end());
  std::stable_sort(sorted.begin(), sorted.end(), by_part_then_start);

  Instructions out;
  out.reserve(sorted.size());
  for (const PlaybackInstruction& instruction : sorted) {
    if (!out.empty() && out.back().part == instruction.part) {
      PlaybackInstruction& last = out.back();
      // Only the last kept span needs checking: within a part the starts ascend, and the spans
      // kept so far do not overlap. Different parts may sound at the same time.
      if (instruction.start_tick < last.end_tick) {
        return fail(Error::Overlap{instruction.part, instruction.start_tick});
      }
      // Kind 2 at 0..480 followed by kind 2 at 480..960 becomes 0..960. With a gap between them,
      // or with kind 1, both remain.
      if (instruction.start_tick == last.end_tick && continuous_state(instruction.kind) &&
          instruction.kind == last.kind) {
        last.end_tick = instruction.end_tick;
        continue;
      }
    }
    out.push_back(instruction);
  }
  // Starts are unique within a part by now, so start and part together fix the order completely.
  std::stable_sort(out.begin(), out.end(), by_start_then_part);
  return out;
}

// The instructions must already be sorted by part, and the returned runs are views that stay valid
// only as long as that storage does.
InstructionsByPart playback_instructions_by_part(std::span<const PlaybackInstruction> instructions,
                                                 std::uint8_t first, std::uint8_t second,
                                                 std::uint8_t third) {
  return InstructionsByPart{
      .first = part_run(instructions, first),
      .second = part_run(instructions, second),
      .third = part_run(instructions, third),
  };
}

base::Result<Instructions, Error> clip_playback_instructions(
    std::span<const PlaybackInstruction> instructions, std::uint64_t length_ticks,
    std::uint64_t start, std::uint64_t end) {
  const Instructions valid = VL_TRY(validate_playback_instructions(instructions, length_ticks));
  if (start >= end || end > length_ticks) return fail(Error::InvalidClipRange{});
  Instructions clipped;
  for (const PlaybackInstruction& instruction : valid) {
    auto piece = VL_TRY(clip_one(instruction, start, end, 0));
    if (piece) clipped.push_back(*piece);
  }
  // Validating again is more than a check, since cutting can create new neighbours to merge. Kind
  // 4 at 0..480 and kind 2 at 480..960, clipped from 240, both become kind 2 and join into 0..720.
  return validate_playback_instructions(clipped, end - start);
}

// Applies the same span rules as remap_meter_clock, so that instructions and meter can follow one
// span list. Source ranges may repeat or come in any order; performance ranges must run on without
// gaps from zero.
base::Result<Instructions, Error> remap_playback_instructions(
    std::span<const PlaybackInstruction> instructions, std::uint64_t length_ticks,
    std::span<const SpanMap> spans) {
  Instructions valid = VL_TRY(validate_playback_instructions(instructions, length_ticks));
  if (spans.empty() || spans.size() > kMaxRemapSpans) {
    return fail(Error::InvalidRemapSpanCount{});
  }
  std::uint64_t performed = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const SpanMap& span = spans[i];
    if (span.source_start >= span.source_end || span.source_end > length_ticks) {
      return fail(Error::InvalidRemapSpan{i, "invalid source range"});
    }
    if (span.performance_start != performed || span.performance_start >= span.performance_end) {
      return fail(Error::InvalidRemapSpan{
          i, "performance ranges must be nonempty, contiguous, and start at zero"});
    }
    if (span.source_end - span.source_start != span.performance_end - span.performance_start) {
      return fail(Error::InvalidRemapSpan{i, "range lengths differ"});
    }
    performed = span.performance_end;
  }

  // Validation returned start order, but the runs below need each part together. The runs point
  // into `valid`, which must not change after this.
  std::stable_sort(valid.begin(), valid.end(), by_part_then_start);
  const InstructionsByPart runs =
      playback_instructions_by_part(valid, kPartBass, kPartDrums, kPartComping);
  const std::array<std::span<const PlaybackInstruction>, 3> parts{runs.first, runs.second,
                                                                  runs.third};
  Instructions collected;
  for (const SpanMap& span : spans) {
    for (std::span<const PlaybackInstruction> run : parts) {
      // Within one part the spans are disjoint and sorted, so their ends are too.
      auto it = std::partition_point(run.begin(), run.end(), [&](const PlaybackInstruction& x) {
        return x.end_tick <= span.source_start;
      });
      for (; it != run.end() && it->start_tick < span.source_end; ++it) {
        auto piece =
            VL_TRY(clip_one(*it, span.source_start, span.source_end, span.performance_start));
        if (!piece) continue;
        // Counts pieces before any merging, and stops repeated spans from growing the list without
        // bound.
        if (collected.size() >= kMaxPlaybackInstructions) {
          return fail(Error::TooManyInstructions{});
        }
        collected.push_back(*piece);
      }
    }
  }
  // Merges states that were split at a span junction. A kind 1 instruction split there stays in
  // two pieces, the second one of kind 0.
  return validate_playback_instructions(collected, performed);
}

bool playback_instructions_equal(std::span<const PlaybackInstruction> a,
                                 std::span<const PlaybackInstruction> b) {
  return std::ranges::equal(a, b);
}

}  // namespace velloran::sequencer
