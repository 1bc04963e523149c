#pragma once

// The system's JSON documents (patches, effects, presets, player documents):
// one reader and one writer with the exact texts and positions every
// document shares.
//
// - json_reader.hpp: JsonReader, a pull reader over a document's bytes.
//   Syntax errors carry the 1-based line and byte column of the byte where
//   they were detected; at most 127 nested arrays and objects.
// - json_value.hpp: JsonValue (a value held whole) and ValueReader, which
//   reads a held value with JsonReader's operations. Tagged unions are read
//   this way.
// - json_record.hpp: the shared record rules on either reader. read_record
//   (unknown, duplicate and missing fields, the positional array form),
//   read_unit_enum, read_tagged (internally tagged unions),
//   read_external_tagged (a name, or an object whose only key names the
//   variant), read_sequence,
//   read_map, read_optional, read_u8..read_u64, read_buffered and
//   read_document. Every serde-style text ("invalid length 0, expected
//   struct variant NodeKind::Oscillator with 1 element", "unknown field
//   `gain`, there are no fields", "invalid type: null, expected a
//   sequence", "invalid value: integer `256`, expected u8") comes out of
//   these helpers and the builders of json_error.hpp.
// - json_number.hpp: rounding a number token once to binary32 or binary64;
//   shortest writing in the documents' notation.
// - json_writer.hpp: JsonWriter, the pretty writer with a configurable
//   indent unit.
// - json_error.hpp: JsonError (message and optional position) and the
//   message builders.

#include "base/json/json_error.hpp"
#include "base/json/json_number.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_value.hpp"
#include "base/json/json_writer.hpp"
