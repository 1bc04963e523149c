// The self-test's whole run (player state, the session's first preparation,
// 750 blocks of 256 frames at 48 kHz, the two files) against the four
// seconds of audio it renders: "realtime_factor" should stay at 50 or more.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "player-kit/native/acceptance_smoke.hpp"

namespace velloran::player_kit {
namespace {

void BM_AcceptanceSmoke(benchmark::State& bench) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velloran-smoke-bench-" + std::to_string(::getpid()));
  const double audio_seconds = static_cast<double>(kSmokeBlock) * kSmokeBlocks / kSmokeRate;
  double spent = 0.0;
  // The report goes to standard output; keep the benchmark's table clean.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, STDOUT_FILENO);
  for (auto _ : bench) {
    auto start = std::chrono::steady_clock::now();
    auto done = render_acceptance_proof(velloran_app_descriptor(), dir);
    spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) {
      bench.SkipWithError(done.error().c_str());
      break;
    }
  }
  std::fflush(stdout);
  if (saved >= 0) ::dup2(saved, STDOUT_FILENO);
  if (null >= 0) ::close(null);
  if (saved >= 0) ::close(saved);
  std::filesystem::remove_all(dir);
  bench.counters["realtime_factor"] =
      audio_seconds * static_cast<double>(bench.iterations()) / std::max(spent, 1e-9);
}

BENCHMARK(BM_AcceptanceSmoke)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velloran::player_kit
