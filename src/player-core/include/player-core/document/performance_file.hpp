#pragma once

// The performance file: the bare player document when no plug-in sits in
// the part's insert slot, otherwise an envelope {version 2, performance,
// insert} that carries the plug-in's identity and state with it. Pure
// functions over bytes; the window's file job reads and writes the disk.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "player-core/document/player_document.hpp"

namespace velloran::player {

inline constexpr std::size_t kMaxPerformanceFileBytes = 8388608;
inline constexpr std::uint16_t kEnvelopeVersion = 2;

struct SavedPerformance {
  Document document;
  std::optional<InsertState> insert;
  friend bool operator==(const SavedPerformance&, const SavedPerformance&) = default;
};

struct Envelope {
  std::uint16_t version = kEnvelopeVersion;
  Document performance;
  InsertState insert;
};

void write_envelope(base::json::JsonWriter& w, const Envelope& envelope);

// The document's own bytes, once the document passed its checks, its size
// limit and, with an insert, the insert's checks.
base::Result<std::string, std::string> encode_performance(const SavedPerformance& performance,
                                                          const ChartPreset& preset);
base::Result<std::string, std::string> export_performance_file(const SavedPerformance& performance,
                                                               const ChartPreset& preset);
base::Result<SavedPerformance, std::string> import_performance_file(std::string_view bytes,
                                                                    const ChartPreset& preset);

}  // namespace velloran::player
