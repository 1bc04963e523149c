#pragma once

// What a plan keeps of its guitar: the performed part and everything that
// rebuilds it, the canonical source scores, the occurrences that map them
// onto the performed song and the configuration each source was planned
// with. Captures are data, not trust: each validation checks them again.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arranger-core/accompaniment/band/guitar_configuration.hpp"
#include "arranger-core/strum/planner/catalog/score/builder.hpp"
#include "sequencer-core/model/performance.hpp"

namespace velloran::arranger {

// Capture revisions: ordinary, catalog, chart pulse, and catalog with
// captured control entries (the only one with the control policy).
inline constexpr std::uint32_t kOrdinaryGuitarCapture = 1;
inline constexpr std::uint32_t kCatalogGuitarCapture = 2;
inline constexpr std::uint32_t kChartPulseGuitarCapture = 3;
inline constexpr std::uint32_t kControlEntryGuitarCapture = 4;

inline constexpr std::size_t kMaxCapturedGuitarSegments = 512;
inline constexpr std::uint64_t kMaxCapturedGuitarNotes = 65536;

// One canonical source as captured: its score and configuration (both none
// for a disabled guitar) and its span on the source timeline, taken from
// the source's first occurrence.
struct CapturedGuitarSource {
  std::optional<CatalogGuitarScore> score{};
  std::optional<GuitarConfiguration> configuration{};
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const CapturedGuitarSource&, const CapturedGuitarSource&) = default;
};

// Keyed by section id; walks run in key order.
using CapturedGuitarSources = std::map<std::string, CapturedGuitarSource>;

struct GuitarCapture {
  CatalogGuitarScore composition{};  // on the performed song's timeline
  std::vector<sequencer::PerformedPart> segments{};  // the plan's, in performed order
  CapturedGuitarSources sources{};
  std::uint32_t revision = kCatalogGuitarCapture;  // 1..=4
  bool control_policy = false;  // set exactly for revision 4

  friend bool operator==(const GuitarCapture&, const GuitarCapture&) = default;
};

}  // namespace velloran::arranger
