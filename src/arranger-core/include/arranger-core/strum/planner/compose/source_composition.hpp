#pragma once

// A performed guitar part assembled from canonical sources: catalog guitar
// scores planned and admitted once per source section, and the performed
// occurrences that say which stretch of which source fills which stretch of
// the performed song. Events are copied and re-timed, never planned again;
// a stretch that cannot be copied whole is refused.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "arranger-core/strum/planner/guitar_error.hpp"
#include "base/result.hpp"
#include "sequencer-core/model/performance.hpp"
#include "sequencer-core/model/song.hpp"

namespace velloran::arranger {

// Work bounds of one composition.
inline constexpr std::size_t kMaxCanonicalGuitarSources = 256;
inline constexpr std::size_t kMaxGuitarSegments = 4096;
inline constexpr std::uint64_t kMaxSourceValidationEvents = 4'000'000;
inline constexpr std::uint64_t kMaxSourceScanEvents = 4'000'000;
inline constexpr std::size_t kMaxComposedGuitarEvents = 65536;
inline constexpr std::size_t kMaxComposedVoicingContexts = 256;

// One canonical source: its admitted score (none for a disabled source) and
// the span [start, end) it occupies on the source timeline. The score's own
// timeline starts at 0, so source tick t lies at score tick t - start.
struct CanonicalGuitarSource {
  std::optional<CatalogGuitarScore> score{};
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  bool enabled() const { return score.has_value(); }

  friend bool operator==(const CanonicalGuitarSource&, const CanonicalGuitarSource&) = default;
};

// Canonical sources keyed by source identity; walks run in key (byte) order.
using CanonicalGuitarSources = std::map<std::string, CanonicalGuitarSource>;

// A segment is one performed occurrence (`sequencer::PerformedPart`): its
// section id names the source, its source span is the stretch played and its
// performance span the stretch of the performed song it fills.

// Whether the segment continues the composition at `output_end` (the end of
// the previous segment) inside a song of `song_length` ticks, and plays an
// equally long stretch that lies inside the source's span.
bool segment_maps_onto_source(const sequencer::PerformedPart& segment,
                              const CanonicalGuitarSource& source, std::uint64_t output_end,
                              std::uint64_t song_length);

// The highest policy revision among the enabled sources; none without one.
std::optional<std::uint32_t> max_source_policy(const CanonicalGuitarSources& sources);

// A copied voicing context, keyed by the source identity and its index in
// that source's score.
using VoicingContextKey = std::pair<std::string, std::uint64_t>;
using VoicingContextCopies = std::map<VoicingContextKey, std::uint64_t>;

// The index in `contexts` of the copy of `context` (index `index` of source
// `source`): appended on first use with the source identity stamped on it,
// reused by every later segment of the same source. `stamp_source` false
// keeps the context's own identity.
std::uint64_t copy_voicing_context_once(std::vector<VoicingContext>& contexts,
                                        VoicingContextCopies& copies, const std::string& source,
                                        std::uint64_t index, const VoicingContext& context,
                                        bool stamp_source = true);

// The performed guitar part of `song`, copied from the sources along the
// segments (in performed order, covering the whole song), every copied
// harmony bound to the performed chart. With `verify_admission` the
// physical witness of the result is computed and verified.
base::Result<CatalogGuitarScore, GuitarError> assemble_guitar_source_composition(
    const sequencer::Song& song, const CanonicalGuitarSources& sources,
    std::span<const sequencer::PerformedPart> segments, bool verify_admission);

}  // namespace velloran::arranger
