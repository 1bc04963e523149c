/*
 * Reads and writes effect documents as JSON and works out the schema version a node needs. Reading
 * goes from document to node to connection, with record shapes naming the fields and callbacks
 * storing them by index. The parse functions and write_effect_document_json add a size limit and
 * graph validation around that; read_effect_document and write_effect_document do neither. Read
 * errors reach the caller of a parse as invalid-graph errors with the reader's text.
 */
#include "fx-core/graph/effect_document.hpp"

#include <algorithm>
#include <utility>

#include "base/json/json_record.hpp"
#include "fx-core/graph/effect_validation.hpp"

namespace velloran::fx {
namespace json = base::json;
using json::JsonError;
using Done = base::Result<void, JsonError>;
using Reader = json::JsonReader;

namespace {

constexpr json::FieldRule kDefaulted = json::FieldRule::Defaulted;
// The position of a name is the field index the callbacks below choose by, so reordering an array
// means changing its callback. Parameters and inputs are marked as defaulted, so a node may leave
// them out.
constexpr json::FieldShape kDocumentFields[] = {{"schema_version"}, {"nodes"}, {"output"}};
constexpr json::FieldShape kNodeFields[] = {{"id"}, {"kind"}, {"parameters", kDefaulted}, {"inputs", kDefaulted}};
constexpr json::FieldShape kConnectionFields[] = {{"source"}, {"gain"}};
constexpr json::RecordShape kDocumentShape{"struct EffectDocument", kDocumentFields};
constexpr json::RecordShape kNodeShape{"struct EffectNodeSpec", kNodeFields};
constexpr json::RecordShape kConnectionShape{"struct EffectConnection", kConnectionFields};

base::Result<EffectConnection, JsonError> read_connection(Reader& r) {
  EffectConnection connection;
  VL_TRY(json::read_record(r, kConnectionShape, [&](Reader& f, std::size_t field) -> Done {
    if (field == 0) {
      connection.source = VL_TRY(json::read_u32(f));
    } else {
      connection.gain = VL_TRY(f.read_f64());
    }
    return {};
  }));
  return connection;
}

Done read_parameters(Reader& r, EffectParameterMap& parameters) {
  // Starts empty, so nothing already in the map mixes with what is read.
  parameters.clear();
  return json::read_map(r, "a map", [&](Reader& e, std::string_view name) -> Done {
    auto key = read_effect_parameter_key(name);
    // An unknown name is reported through the entry's reader, keeping the message of the key
    // lookup.
    if (!key) return base::unexpected(e.error(std::move(key.error().message)));
    // A key given twice keeps the later value.
    parameters.insert_or_assign(*key, VL_TRY(e.read_f64()));
    return {};
  });
}

base::Result<EffectNodeSpec, JsonError> read_node(Reader& r) {
  EffectNodeSpec node;
  VL_TRY(json::read_record(r, kNodeShape, [&](Reader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: node.id = VL_TRY(json::read_u32(f)); return {};
      case 1: node.kind = VL_TRY(read_effect_kind(f)); return {};
      case 2: return read_parameters(f, node.parameters);
      default:
        return json::read_sequence(f, [&](Reader& e) -> Done {
          node.inputs.push_back(VL_TRY(read_connection(e)));
          return {};
        });
    }
  }));
  return node;
}

// The minimum schema of a key that needs more than its kind.
std::uint32_t key_minimum_schema(EffectKindTag tag, EffectParameterKey key) {
  using K = EffectParameterKey;
  // 0 means the key asks for nothing beyond its kind, which is neutral in the maximum taken by
  // minimum_schema_for_node.
  switch (tag) {
    case EffectKindTag::Echo:
      switch (key) {
        case K::Width: case K::LowCutHz: case K::HighCutHz: case K::StereoOffsetMs: return 5;
        default: return 0;
      }
    case EffectKindTag::Reverb:
      switch (key) {
        case K::Width: case K::LowCutHz: case K::HighCutHz: case K::Diffusion: case K::TankDiffusion: return 5;
        default: return 0;
      }
    case EffectKindTag::StereoWidth:
      switch (key) {
        case K::GainDb: case K::ImageBassHz: case K::ImageBassSlope: case K::MidTrimDb: case K::SideShelfHz:
        case K::SideShelfDb: case K::ImageMonitor:
          return 18;
        default: return 0;
      }
    case EffectKindTag::Compressor:
      switch (key) {
        case K::LowCutHz: case K::HighCutHz: case K::RangeDb: case K::DetectorMs: case K::StereoLink:
        case K::ListenKey: case K::RmsBlend: case K::HoldMs: case K::ProgramRelease:
          return 5;
        default: return 0;
      }
    default:
      return 0;
  }
}

// Indexed by the numeric value of EffectKindTag, so a new kind needs its entry at the same
// position as in the kind name table; a short list would be filled with 0 without a compile error.
constexpr std::uint8_t kKindMinimumSchema[kEffectKindCount] = {
    1, 1, 1, 1, 1, 1, 2, 2, 3, 2, 2, 2, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
};

base::Result<EffectDocument, EffectGraphError> refuse_read(const JsonError& error) {
  return base::unexpected(invalid_effect_graph(error.display()));
}

}  // namespace

base::Result<EffectDocument, JsonError> read_effect_document(Reader& r) {
  EffectDocument document;
  VL_TRY(json::read_record(r, kDocumentShape, [&](Reader& f, std::size_t field) -> Done {
    switch (field) {
      case 0: document.schema_version = VL_TRY(json::read_u32(f)); return {};
      case 1:
        return json::read_sequence(f, [&](Reader& e) -> Done {
          document.nodes.push_back(VL_TRY(read_node(e)));
          return {};
        });
      default: document.output = VL_TRY(json::read_u32(f)); return {};
    }
  }));
  return document;
}

// Field names and nesting must match the shapes used for reading. Empty parameters and inputs are
// written too, although reading lets them be absent, and validity is left to the caller.
void write_effect_document(json::JsonWriter& w, const EffectDocument& document) {
  w.begin_object();
  w.key("schema_version");
  w.unsigned_integer(document.schema_version);
  w.key("nodes");
  w.begin_array();
  for (const EffectNodeSpec& node : document.nodes) {
    w.begin_object();
    w.key("id");
    w.unsigned_integer(node.id);
    w.key("kind");
    write_effect_kind(w, node.kind);
    w.key("parameters");
    w.begin_object();
    for (const auto& [key, value] : node.parameters) {
      write_effect_parameter_key(w, key);
      w.f64(value);
    }
    w.end_object();
    w.key("inputs");
    w.begin_array();
    for (const EffectConnection& connection : node.inputs) {
      w.begin_object();
      w.key("source");
      w.unsigned_integer(connection.source);
      w.key("gain");
      w.f64(connection.gain);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("output");
  w.unsigned_integer(document.output);
  w.end_object();
}

base::Result<EffectDocument, EffectGraphError> parse_effect_document(std::string_view bytes) {
  // Refuses oversized input before any parsing work; exactly the maximum is allowed.
  if (bytes.size() > kMaximumEffectDocumentBytes) return base::unexpected(EffectGraphError::limit_exceeded());
  auto document = json::read_document(bytes, read_effect_document);
  if (!document) return refuse_read(document.error());
  // Called only for its error; the document itself is moved out afterwards.
  VL_TRY(validate_effect_document(*document));
  return std::move(*document);
}

base::Result<EffectDocument, EffectGraphError> parse_effect_document(std::span<const std::byte> bytes) {
  // Views the same bytes as characters without copying, so both overloads share one set of checks.
  return parse_effect_document(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

base::Result<std::string, EffectGraphError> write_effect_document_json(const EffectDocument& document) {
  VL_TRY(validate_effect_document(document));
  std::string text;
  text.reserve(128);
  json::JsonWriter w = json::JsonWriter::compact(text);
  write_effect_document(w, document);
  // The size is known only after writing, and this is the same bound that parsing applies, so text
  // returned here is not too long to be read back.
  if (text.size() > kMaximumEffectDocumentBytes) return base::unexpected(EffectGraphError::limit_exceeded());
  return text;
}

EffectDocument default_effect_document() {
  EffectDocument document;
  document.schema_version = 1;
  // One input node with id 0, which the output then names. An input kind needs no more than schema
  // 1.
  document.nodes.push_back(EffectNodeSpec{0, EffectKind::unit(EffectKindTag::Input), {}, {}});
  document.output = 0;
  return document;
}

std::uint32_t effect_kind_minimum_schema(EffectKindTag tag) {
  const auto code = static_cast<std::size_t>(tag);
  if (code >= kEffectKindCount) base::panic("an effect kind code is below 35");
  return kKindMinimumSchema[code];
}

std::uint32_t minimum_schema_for_node(const EffectNodeSpec& node) {
  std::uint32_t minimum = effect_kind_minimum_schema(node.kind.tag);
  // Starts from the kind and is raised by its keys: an echo needs 1, but 5 once it has Width; a
  // compressor with HoldMs goes from 3 to 5.
  for (const auto& entry : node.parameters) minimum = std::max(minimum, key_minimum_schema(node.kind.tag, entry.first));
  return minimum;
}

}  // namespace velloran::fx
