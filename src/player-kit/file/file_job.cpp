/*
 * Carries out one open, save or export. build_file_job_request gathers what the job needs into a
 * request, and run_file_job asks the chooser for a path, then either reads and imports a
 * performance or produces the content into an AtomicWrite and commits it. Error texts from the
 * steps are dropped: the caller sees Failed, or Cancelled when no path was chosen.
 */
#include "player-kit/file/file_job.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "player-core/export/midi_export.hpp"
#include "player-kit/file/atomic_write.hpp"

namespace velloran::player_kit {

namespace fs = std::filesystem;

namespace {

FileJobOutcome outcome(FileJobOutcomeCode code) { return FileJobOutcome{code, std::nullopt}; }

FileJobOutcome open_file(const fs::path& path, const player::ChartPreset& preset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return outcome(FileJobOutcomeCode::Failed);
  struct stat st {};
  // Examining the open descriptor and not the path ensures that the file checked is the file read.
  // Folders and devices are refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return outcome(FileJobOutcomeCode::Failed);
  }
  // One byte beyond the limit is enough to refuse an oversized file
  // without reading the rest of it; the buffer grows with what arrives.
  const std::size_t cap = kMaxOpenBytes + 1;
  std::string bytes;
  // The reported size is only a hint, and the extra byte saves a resize: a 1000-byte file gets
  // 1001 bytes, so the read that finds the end still has room. With no room, read would return 0
  // and look like the end.
  bytes.resize(std::min<std::size_t>(cap, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1));
  std::size_t used = 0;
  while (used < cap) {
    // The file held more than its reported size. Doubling, up to cap, keeps the number of resizes
    // small.
    if (used == bytes.size()) bytes.resize(std::min(cap, bytes.size() * 2));
    const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return outcome(FileJobOutcomeCode::Failed);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  auto performance = player::import_performance_file(bytes, preset);
  if (!performance) return outcome(FileJobOutcomeCode::Failed);
  return FileJobOutcome{FileJobOutcomeCode::Loaded, std::move(*performance)};
}

bool write_bytes(int fd, std::string_view bytes) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Produces the file's content into the temporary file; false on any failure.
bool produce(FileJobRequest& request, int fd) {
  switch (request.action) {
    case FileAction::SaveFile: {
      auto file = player::export_performance_file(player::SavedPerformance{request.document, request.insert},
                                                   request.preset);
      return file && write_bytes(fd, *file);
    }
    case FileAction::ExportMidi: {
      if (!request.score) return false;
      auto bytes = player::export_take_midi(*request.score, request.product_title);
      return bytes && write_all(fd, *bytes);
    }
    case FileAction::ExportWav: {
      if (!request.score || !request.render_wav) return false;
      BufferedFdSink sink(fd);
      // The alternate flag picks the second take. Only its sound is used here; the notes come from
      // the score.
      const player::Settings& take = request.document.takes[request.document.alternate ? 1 : 0];
      InsertFactory* factory = request.insert_factory ? &*request.insert_factory : nullptr;
      auto frames = request.render_wav(request.document.level, sink, *request.score, kExportRate, take.sound, factory);
      // A finished render is not enough, as the last bytes may still sit in the sink's buffer; a
      // failed flush fails the export.
      return frames && sink.flush();
    }
    // run_file_job handles opening before it gets here, so this case only falls through to the
    // failure below.
    case FileAction::OpenFile:
      break;
  }
  return false;
}

}  // namespace

std::string_view extension_of(FileAction action) {
  switch (action) {
    case FileAction::ExportWav: return "wav";
    case FileAction::ExportMidi: return "mid";
    // Saving and opening share this extension, so a saved file matches the filter of the open
    // dialog.
    default: return "trellin";
  }
}

ChooserRequest chooser_request_for(FileAction action, std::string_view product_title) {
  const std::string extension(extension_of(action));
  ChooserRequest request;
  request.title = std::string(product_title);
  request.filters = {ChooserFilter{extension, {extension}}};
  request.save = action != FileAction::OpenFile;
  // Only a save has a name to suggest: the title "Demo" with ExportWav gives "Demo.wav".
  if (request.save) request.suggested_name = fmt::format("{}.{}", product_title, extension);
  return request;
}

FileJobRequest build_file_job_request(FileJobStart start) {
  FileJobRequest request;
  request.action = start.action;
  request.product_title = std::move(start.product_title);
  request.preset = std::move(start.preset);
  // A null document leaves the request's default one in place. Otherwise the job works on a copy.
  if (start.document != nullptr) request.document = *start.document;
  if (start.action == FileAction::SaveFile && start.insert != nullptr) request.insert = *start.insert;
  request.score = std::move(start.score);
  if (start.action == FileAction::ExportWav && start.insert_factory) {
    request.insert_factory = std::move(start.insert_factory);
    // With an insert factory every take in the request goes back to a default Sound, so produce
    // hands the renderer the factory together with that default. This must follow the document
    // copy above, which would bring the sounds back.
    for (player::Settings& take : request.document.takes) take.sound = player::Sound{};
  }
  request.repaint = std::move(start.repaint);
  request.chooser = std::move(start.chooser);
  return request;
}

FileJobOutcome run_file_job(FileJobRequest& request) {
  if (!request.chooser) return outcome(FileJobOutcomeCode::Failed);
  const std::optional<fs::path> chosen = request.chooser(chooser_request_for(request.action, request.product_title));
  if (!chosen) return outcome(FileJobOutcomeCode::Cancelled);
  if (request.action == FileAction::OpenFile) return open_file(*chosen, request.preset);

  fs::path target = *chosen;
  // Only a name the user typed with its extension may replace a file.
  const bool overwrite = target.has_extension();
  // "take" becomes "take.wav" in a WAV export, a name the dialog did not show, so an existing file
  // of that name makes prepare fail. A typed "take.wav" stays as it is and may replace one.
  if (!overwrite) target += fmt::format(".{}", extension_of(request.action));
  auto write = AtomicWrite::prepare(target, overwrite);
  if (!write) return outcome(FileJobOutcomeCode::Failed);
  // Returning early destroys write, which removes the temporary file and leaves an existing target
  // as it was.
  if (!produce(request, write->fd())) return outcome(FileJobOutcomeCode::Failed);
  if (!write->commit()) return outcome(FileJobOutcomeCode::Failed);
  return outcome(FileJobOutcomeCode::Written);
}

}  // namespace velloran::player_kit
