/*
 * Drives the player headlessly from argument check to files on disk. The argument check hands over
 * to the proof, which builds a player state, attaches a render port to its session and polls until
 * the chart is prepared. It then pulls stereo blocks through the port and the master gain into
 * memory, tracking the peak. Files are written only after the whole take has passed its checks, so
 * a failed render leaves the output directory untouched. Success also prints the report to
 * standard output, while errors go to standard error.
 */
#include "player-kit/native/acceptance_smoke.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "base/json/json_writer.hpp"
#include "player-core/stream/engine_render.hpp"
#include "player-kit/native/player_state.hpp"

namespace velloran::player_kit {
namespace {

constexpr auto kPreparationLimit = std::chrono::seconds(45);
constexpr auto kPreparationPoll = std::chrono::milliseconds(2);
constexpr float kSilence = 1e-5f;

// Keys in byte order, compact.
std::string smoke_report(const ProductDescriptor& product, std::uint64_t notes, float peak) {
  std::string out;
  base::json::JsonWriter w = base::json::JsonWriter::compact(out);
  w.begin_object();
  w.key("channels");
  w.unsigned_integer(2);
  w.key("frames");
  // 256 × 750 = 192000 frames, which at 48000 Hz is four seconds; widened first so the product is
  // computed in 64 bits.
  w.unsigned_integer(std::uint64_t{kSmokeBlock} * kSmokeBlocks);
  w.key("notes");
  w.unsigned_integer(notes);
  w.key("peak");
  if (std::isinf(peak)) {
    w.null();
  } else {
    w.f32(peak);
  }
  w.key("product");
  w.string(product.product_id);
  w.key("sampleRate");
  w.unsigned_integer(kSmokeRate);
  // The order is kept by hand: "sampleRate" precedes "schema" because 'a' sorts before 'c', so a
  // new key must be inserted at its sorted place.
  w.key("schema");
  w.string(fmt::format("{}.acceptance-smoke.v1", product.product_id));
  w.key("version");
  w.string(product.version);
  w.end_object();
  return out;
}

base::Result<void, std::string> write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return base::unexpected(std::string(std::strerror(errno)));
  bool ok = std::fwrite(data, 1, size, file) == size;
  int saved = errno;
  // fclose stands left of && so the file is closed even after a short write. Its result counts
  // too, since buffered bytes may reach the disk only here.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) return base::unexpected(std::string(std::strerror(saved != 0 ? saved : errno)));
  return {};
}

}  // namespace

std::uint8_t run_acceptance_smoke(std::span<const std::string> arguments, const AppDescriptor& descriptor) {
  if (arguments.size() != 2 || arguments[0] != "--output-dir" || arguments[1].empty()) return 2;
  auto done = render_acceptance_proof(descriptor, arguments[1]);
  if (done) return 0;
  std::fprintf(stderr, "%s\n", done.error().c_str());
  return 1;
}

base::Result<void, std::string> render_acceptance_proof(const AppDescriptor& descriptor,
                                                        const std::filesystem::path& directory) {
  const ProductDescriptor product = velloran_product_descriptor();
  std::unique_ptr<PlayerState> state = VL_TRY(new_player_state(descriptor, false, player::new_repaint_hook()));
  const auto start = std::chrono::steady_clock::now();
  auto port = player::attach_render_port<player::InstrumentSet>(*state->session, kSmokeRate,
                                                                player::part_instrument_set_builder());
  if (!port) return base::unexpected(port.error().message);
  // Each turn folds in the worker's results before testing for pending work. The time limit is
  // tested only while work is still pending, so a preparation that ends late but before the test
  // still passes.
  for (;;) {
    update_player(*state);
    if (!player::session_snapshot(*state->session).pending) break;
    if (std::chrono::steady_clock::now() - start > kPreparationLimit) {
      return base::unexpected(std::string("Opening chart timed out"));
    }
    std::this_thread::sleep_for(kPreparationPoll);
  }
  // The end of pending work does not prove success, so the score is checked before its notes are
  // counted.
  if (!state->session->score) return base::unexpected(std::string("Missing opening score"));
  const std::uint64_t notes = state->session->score->notes.size();

  state->output->playing.store(true);
  // Starts equal to the target, and is carried from block to block.
  float gain = state->output->gain_target.load();
  const player::BlockTransport transport{true, std::nullopt, std::nullopt};
  std::vector<float> left(kSmokeBlock), right(kSmokeBlock);
  std::vector<float> preview;
  preview.reserve(std::size_t{2} * kSmokeBlock * kSmokeBlocks);
  float peak = 0.0f;
  for (std::uint32_t block = 0; block < kSmokeBlocks; ++block) {
    player::render_port_block(*port, transport, left, right, true, nullptr, false);
    player::apply_output_gain(*state->output, left, right, gain, kSmokeRate);
    for (std::uint32_t i = 0; i < kSmokeBlock; ++i) {
      // Tested before the peak is updated, because comparisons with NaN are false and std::max
      // could let one slip by.
      if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
        return base::unexpected(std::string("Invalid sample in opening take"));
      }
      preview.push_back(left[i]);
      preview.push_back(right[i]);
      peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
  }
  // Both conditions matter: a score with notes can still render to nothing audible, and a peak of
  // exactly 1e-5 counts as silence.
  if (notes == 0 || peak <= kSilence) return base::unexpected(std::string("Silent opening take"));
  const std::string report = smoke_report(product, notes, peak);

  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return base::unexpected(error.message());
  static_assert(std::endian::native == std::endian::little, "the preview is little-endian binary32");
  // Interleaved left, right without a header: 384000 floats, 1536000 bytes. It goes first, so if
  // it fails no new report is written.
  VL_TRY(write_file(directory / "preview.f32le", preview.data(), preview.size() * sizeof(float)));
  VL_TRY(write_file(directory / "report.json", report.data(), report.size()));
  std::printf("%s\n", report.c_str());
  std::fflush(stdout);
  return {};
}

}  // namespace velloran::player_kit
