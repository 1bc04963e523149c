/*
 * Saves and loads a performance in two formats: the bare document when there is no insert, and an
 * envelope with a version, the document and the insert when there is one. Export and import both
 * go through encode_performance, which applies the document and insert rules, so a file that
 * breaks them is neither written nor accepted. Import tells the formats apart by trying the bare
 * one first.
 */
#include "player-core/document/performance_file.hpp"

#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "player-core/document/document_json.hpp"
#include "player-core/document/insert_state.hpp"

namespace velloran::player {

namespace json = base::json;

namespace {

constexpr json::FieldShape kEnvelopeFields[] = {{"version"}, {"performance"}, {"insert"}};
constexpr json::RecordShape kEnvelopeShape{"struct Envelope", kEnvelopeFields};

// Reads without validating; the nested document and insert are checked later, in
// import_performance_file.
base::Result<Envelope, json::JsonError> read_envelope(json::JsonReader& r) {
  Envelope envelope;
  VL_TRY(json::read_record(r, kEnvelopeShape, [&](json::JsonReader& f, std::size_t field) -> base::Result<void, json::JsonError> {
    switch (field) {
      case 0: envelope.version = VL_TRY(json::read_u16(f)); break;
      case 1: envelope.performance = VL_TRY(read_document_json(f)); break;
      default: envelope.insert = VL_TRY(read_insert_state(f)); break;
    }
    return {};
  }));
  return envelope;
}

std::string text(std::string_view message) { return std::string(message); }

}  // namespace

void write_envelope(json::JsonWriter& w, const Envelope& envelope) {
  w.begin_object();
  w.key("version");
  w.unsigned_integer(envelope.version);
  w.key("performance");
  write_document(w, envelope.performance);
  w.key("insert");
  write_insert_state(envelope.insert, w);
  w.end_object();
}

base::Result<std::string, std::string> encode_performance(const SavedPerformance& performance,
                                                          const ChartPreset& preset) {
  std::string bytes = VL_TRY(write_performance_document(performance.document, preset));
  if (bytes.size() > kMaxDocumentBytes) return base::unexpected(text("Performance too large"));
  // Drums may not carry an insert at all, however well formed. The returned bytes hold the
  // document only, so callers must store the insert separately.
  if (performance.insert &&
      (preset.instrument == InstrumentKind::Drums ||
       !validate_insert_state(*performance.insert, kInsertStateBase64Budget))) {
    return base::unexpected(text("Invalid processor data"));
  }
  return bytes;
}

base::Result<std::string, std::string> export_performance_file(const SavedPerformance& performance,
                                                               const ChartPreset& preset) {
  // Needed even when an insert follows, because it runs the checks; its bytes are returned only
  // for the bare format.
  std::string bytes = VL_TRY(encode_performance(performance, preset));
  if (!performance.insert) return bytes;
  std::string out;
  out.reserve(128);
  json::JsonWriter w = json::JsonWriter::compact(out);
  write_envelope(w, Envelope{kEnvelopeVersion, performance.document, *performance.insert});
  if (out.size() > kMaxPerformanceFileBytes) return base::unexpected(text("File too large"));
  return out;
}

base::Result<SavedPerformance, std::string> import_performance_file(std::string_view bytes,
                                                                    const ChartPreset& preset) {
  if (bytes.size() > kMaxPerformanceFileBytes) return base::unexpected(text("File too large"));
  // Any failure here, including a well-formed document with invalid controls, falls through to the
  // envelope attempt, and the specific message is lost.
  if (auto bare = parse_performance_document(bytes, preset)) {
    return SavedPerformance{std::move(*bare), std::nullopt};
  }
  auto envelope = json::read_document(bytes, read_envelope);
  if (!envelope) return base::unexpected(text("Invalid performance file"));
  if (envelope->version != kEnvelopeVersion) return base::unexpected(text("Incompatible performance file"));
  SavedPerformance performance{std::move(envelope->performance), std::move(envelope->insert)};
  // Called for its checks alone, and the encoded text is dropped. The envelope path has validated
  // nothing but the version so far.
  VL_TRY(encode_performance(performance, preset));
  return performance;
}

}  // namespace velloran::player
