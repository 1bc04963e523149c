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

// What the window hands over when it starts a job: copies of its document
// and plug-in state and a reference to the prepared score. Only a save
// carries the insert state and only a WAV export the offline plug-in
// factory; while a plug-in plays the part, the WAV export renders the
// plug-in through that factory, so both takes' sounds become the built-in
// one (direct, default kit, not bypassed) in the copy.
struct FileJobStart {
  FileAction action = FileAction::OpenFile;
  std::string product_title;
  player::ChartPreset preset;
  const player::Document* document = nullptr;
  const std::optional<player::InsertState>* insert = nullptr;
  player::SharedScore score;
  std::optional<InsertFactory> insert_factory;  // set while a plug-in is loaded
  player::RepaintHook repaint;
  FileChooser chooser;
};
FileJobRequest build_file_job_request(FileJobStart start);

// "wav", "mid" or "trellin".
std::string_view extension_of(FileAction action);
ChooserRequest chooser_request_for(FileAction action, std::string_view product_title);

// Runs the whole job on the calling thread.
FileJobOutcome run_file_job(FileJobRequest& request);

}  // namespace velloran::player_kit
