#pragma once

// The player document: the complete, storable state of one player (two
// takes of settings, the active take, the output level and the instrument
// it belongs to), its compact JSON form, and its checks against the chart
// preset of the running instrument. The same text is the performance
// file's payload and the plug-in's saved state.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json_writer.hpp"
#include "base/result.hpp"
#include "sound-design-core/programs/instrument_program_ref.hpp"

namespace velloran::player {

using sound_design::InstrumentProgramRef;

enum class InstrumentKind : std::uint8_t { Keys = 0, Bass = 1, Drums = 2, Guitar = 3 };
enum class HandPosition : std::uint8_t { Natural = 0, First = 1, Second = 2, Third = 3 };

inline constexpr std::size_t kStyleGenreCount = 54;
// `Settings::style` when the scene's own style plays.
inline constexpr std::uint8_t kNoStyle = 54;
inline constexpr std::size_t kMaxVariations = 16;
inline constexpr std::size_t kMaxChartBytes = 2048;
inline constexpr std::size_t kMaxDocumentBytes = 32768;
inline constexpr std::uint16_t kMinBpm = 40;
inline constexpr std::uint16_t kMaxBpm = 220;

std::string_view instrument_kind_name(InstrumentKind kind);  // "keys" ...
std::string_view hand_position_name(HandPosition hand);      // "natural" ...
// The genre name of built-in style n ("modern_pop", ..., "ballad" for 4).
std::string_view style_genre_name(std::uint8_t genre);

struct Shaping {
  float balance = 0.5f;
  float ring = 1.0f;
  friend bool operator==(const Shaping&, const Shaping&) = default;
};

struct Beats {
  std::uint16_t first = 0;
  std::uint16_t end = 0;  // the beat after the region
  friend bool operator==(const Beats&, const Beats&) = default;
};

struct Variation {
  Beats beats;
  std::uint32_t take = 0;
  friend bool operator==(const Variation&, const Variation&) = default;
};

struct Channel {
  std::int8_t db = 0;
  std::int8_t pan = 0;
  bool mute = false;
  bool solo = false;
  friend bool operator==(const Channel&, const Channel&) = default;
};

inline constexpr std::size_t kKitChannelCount = 6;  // kick, snare, hats, toms, ride, crash

struct KitMix {
  std::array<Channel, kKitChannelCount> channels{};
  friend bool operator==(const KitMix&, const KitMix&) = default;
};

struct Sound {
  InstrumentProgramRef patch{};
  bool bypass = false;
  KitMix kit{};
  friend bool operator==(const Sound&, const Sound&) = default;
};

// Floats compare as numbers: a NaN makes two settings differ.
struct Settings {
  std::string chart;
  std::uint16_t bpm = 0;
  std::uint8_t scene = 0;
  std::uint8_t style = kNoStyle;  // 0..=53, or kNoStyle
  float density = 0.0f;
  float effort = 0.0f;
  HandPosition hand = HandPosition::Natural;
  Shaping shaping{};
  Sound sound{};
  std::uint32_t take = 0;
  std::vector<Variation> variations;
  friend bool operator==(const Settings&, const Settings&) = default;
};

struct InsertState {
  std::string uid;
  std::string name;
  std::string vendor;
  bool bypassed = false;
  std::string component_base64;
  std::string controller_base64;
  friend bool operator==(const InsertState&, const InsertState&) = default;
};

struct Document {
  std::uint16_t version = 1;
  InstrumentKind role = InstrumentKind::Keys;
  std::array<Settings, 2> takes{};
  bool alternate = false;
  float level = 0.85f;
  bool follow = true;
  friend bool operator==(const Document&, const Document&) = default;
};

// One of the preset's three scenes.
struct SceneEntry {
  std::string style_id;
  float density = 0.0f;
  float effort = 0.0f;
  std::uint8_t scene = 0;
  friend bool operator==(const SceneEntry&, const SceneEntry&) = default;
};

// The player's fixed starting point and instrument.
struct ChartPreset {
  std::array<SceneEntry, 3> scenes{};
  std::string chart;
  std::uint16_t bpm = 0;
  InstrumentKind instrument = InstrumentKind::Keys;
  // Handed unchanged to the score builder.
  std::uint32_t builder_word = 0;
  std::uint8_t builder_byte = 0;
  friend bool operator==(const ChartPreset&, const ChartPreset&) = default;
};

// The stand-alone application's keys player.
ChartPreset builtin_chart_preset();

Settings default_settings(const ChartPreset& preset);

bool is_default_sound(const Sound& sound);
bool validate_sound(const Sound& sound, InstrumentKind kind);
// The ranges of one take (variation count, chart size, bpm, scene, the four
// controls, the sound); the chart itself is not parsed.
bool check_settings(const Settings& settings, const ChartPreset& preset);

Document new_performance_document(const ChartPreset& preset);
base::Result<void, std::string> validate_performance_document(const Document& document,
                                                              const ChartPreset& preset);
base::Result<std::string, std::string> write_performance_document(const Document& document,
                                                                  const ChartPreset& preset);
base::Result<Document, std::string> parse_performance_document(std::string_view bytes,
                                                               const ChartPreset& preset);

// Per channel (left, right) gains in channel order.
std::array<std::pair<float, float>, kKitChannelCount> kit_channel_gains(const KitMix& kit);

// The writers of the records; the document writer uses them.
void write_settings(base::json::JsonWriter& w, const Settings& settings);
void write_sound(base::json::JsonWriter& w, const Sound& sound);
void write_program_ref(base::json::JsonWriter& w, const InstrumentProgramRef& reference);

}  // namespace velloran::player
