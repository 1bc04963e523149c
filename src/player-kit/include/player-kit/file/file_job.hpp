#pragma once

// The player's four file actions as one job on the "performance-file"
// thread: ask the file chooser for a path, then read a performance file or
// write a performance file, a MIDI file or a WAV render through an atomic
// replace. One outcome; failures carry no detail.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "player-core/app/repaint_hook.hpp"
#include "player-core/document/performance_file.hpp"
#include "player-core/parts/prepared_score.hpp"
#include "player-kit/render/take_render.hpp"

namespace velloran::player_kit {

enum class FileAction : std::uint8_t { OpenFile = 20, SaveFile = 21, ExportWav = 22, ExportMidi = 23 };

inline constexpr std::size_t kMaxOpenBytes = player::kMaxPerformanceFileBytes;

struct ChooserFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct ChooserRequest {
  std::string title;
  std::vector<ChooserFilter> filters;
  std::optional<std::string> suggested_name;  // save requests only
  bool save = false;  // false: pick one existing file
};

// The platform's file chooser: blocks until the user answers; none when the
// chooser was closed without a choice.
using FileChooser = std::function<std::optional<std::filesystem::path>(const ChooserRequest&)>;

struct FileJobRequest {
  FileAction action = FileAction::OpenFile;
  // The product title: dialog title, file-name stem and MIDI track name.
  std::string product_title;
  player::ChartPreset preset;
  player::Document document;
  std::optional<player::InsertState> insert;  // SaveFile only
  player::SharedScore score;                   // absent while nothing is prepared
  std::optional<InsertFactory> insert_factory;  // ExportWav only
  // ExportWav: the offline render, over the player's part instruments
  // unless a caller renders through instruments of its own.
  WavRender render_wav = engine_wav_render();
  player::RepaintHook repaint;
  FileChooser chooser;
};

enum class FileJobOutcomeCode : std::uint8_t { Loaded = 0, Written = 1, Cancelled = 2, Failed = 3 };

struct FileJobOutcome {
  FileJobOutcomeCode code = FileJobOutcomeCode::Failed;
  std::optional<player::SavedPerformance> loaded;  // Loaded only
};

// "wav", "mid" or "trellin".
std::string_view extension_of(FileAction action);
ChooserRequest chooser_request_for(FileAction action, std::string_view product_title);

// Runs the whole job on the calling thread.
FileJobOutcome run_file_job(FileJobRequest& request);

}  // namespace velloran::player_kit
