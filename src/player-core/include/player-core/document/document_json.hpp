#pragma once

// The record-level JSON of the player document, for the performance file
// and the tests; `write_performance_document` and
// `parse_performance_document` are the document entry points.

#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "player-core/document/player_document.hpp"

namespace velloran::player {

void write_document(base::json::JsonWriter& w, const Document& document);
base::Result<Document, base::json::JsonError> read_document_json(base::json::JsonReader& r);
base::Result<Settings, base::json::JsonError> read_settings_json(base::json::JsonReader& r);

}  // namespace velloran::player
