#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cpal-core/output/audio_output.hpp"
#include "player-core/document/player_document.hpp"
#include "player-core/session/session.hpp"
#include "player-core/stream/audition.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::cpal {
namespace {

using namespace std::chrono_literals;

// A small sine keyboard: each sounding key is a sine at its pitch with its
// velocity, the pedal holds released keys. Deterministic for a given order
// of calls at given frames, so the device path and the offline render must
// agree sample for sample.
struct SineVoice {
  player::InstrumentKind kind = player::InstrumentKind::Keys;
  std::uint32_t sample_rate = 48000;
  struct Key {
    bool sounding = false;
    bool held = false;
    double phase = 0.0;
    double step = 0.0;
    float level = 0.0f;
  };
  std::array<Key, 128> keys{};
  bool pedal = false;
  std::shared_ptr<std::atomic<std::uint64_t>> rendered;
};
void play_part_note(SineVoice& v, const player::ScoreNote& note, bool on) {
  SineVoice::Key& k = v.keys[note.key & 127];
  if (on) {
    k.sounding = k.held = true;
    k.phase = 0.0;
    k.step = 440.0 * std::pow(2.0, (note.key - 69) / 12.0) / v.sample_rate;
    k.level = 0.05f * static_cast<float>(note.velocity) / 127.0f;
  } else {
    k.held = false;
    if (!v.pedal) k.sounding = false;
  }
}
void set_part_sustain(SineVoice& v, bool down) {
  v.pedal = down;
  if (!down) {
    for (auto& k : v.keys) k.sounding = k.sounding && k.held;
  }
}
void stop_part_notes(SineVoice& v, bool) {
  for (auto& k : v.keys) k.sounding = k.held = false;
}
void render_part_instrument(SineVoice& v, std::span<float> left, std::span<float> right) {
  for (std::size_t i = 0; i < left.size(); ++i) {
    float sum = 0.0f;
    for (auto& k : v.keys) {
      if (!k.sounding) continue;
      sum += k.level * static_cast<float>(std::sin(6.283185307179586 * k.phase));
      k.phase += k.step;
      if (k.phase >= 1.0) k.phase -= 1.0;
    }
    left[i] = sum;
    right[i] = -0.5f * sum;
  }
  if (v.rendered) v.rendered->fetch_add(left.size());
}
void retarget_kit_channel_gains(SineVoice&, const player::KitMix&) {}

struct SineSlot {
  player::ScoreNote note = player::empty_score_note();
  std::uint64_t remaining = 0;
};
struct SineSet {
  std::array<SineSlot, player::kAuditionSlots> audition_slots{};
  SineVoice audition;
  std::uint64_t audition_counter = 0;
  std::uint64_t audition_remaining = 0;
  SineVoice part;
};

player::InstrumentSetBuilder<SineSet> sine_builder(std::shared_ptr<std::atomic<std::uint64_t>> rendered) {
  return [rendered](player::InstrumentKind kind, std::uint32_t rate,
                    const player::Sound&) -> base::Result<std::unique_ptr<SineSet>, std::string> {
    auto set = std::make_unique<SineSet>();
    set->part.kind = set->audition.kind = kind;
    set->part.sample_rate = set->audition.sample_rate = rate;
    set->part.rendered = rendered;
    return set;
  };
}

template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 20000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBlock = 256;

// Loop length of a score in frames at its tempo.
std::uint64_t score_frames(const player::PreparedScore& score) {
  double quarters = static_cast<double>(score.length) / score.ticks_per_quarter;
  return static_cast<std::uint64_t>(quarters * 60.0 / score.tempo * kRate);
}

// The offline render of the same chart: the session's own render port at
// 48000 Hz through the engine block render, in blocks of the device's size.
template <class Set>
std::vector<float> render_offline(player::InstrumentSetBuilder<Set> builder, std::uint64_t& loop_frames) {
  auto shared = player::new_output_shared();
  auto opened = player::open_session(player::builtin_chart_preset(), player::new_repaint_hook());
  if (!opened) return {};
  player::Session& session = **opened;
  auto port = player::attach_render_port<Set>(session, kRate, std::move(builder));
  if (!port) return {};
  eventually([&] {
    player::poll_session(session);
    return session.score != nullptr && session.prepared_revision == session.revision;
  });
  if (!session.score) return {};
  loop_frames = score_frames(*session.score);
  auto inserts = sync::new_mailbox<player::InsertValue>(kInsertMailboxSlots);
  auto engine = player::new_output_engine<Set>(std::move(*port), sync::MailboxConsumer<player::InsertValue>(inserts),
                                                   shared, nullptr, kRate);
  shared->playing.store(true);
  std::uint64_t total = loop_frames + kRate;
  std::vector<float> left(kBlock), right(kBlock), out;
  out.reserve(2 * total);
  for (std::uint64_t done = 0; done < total; done += kBlock) {
    player::render_engine_block(engine, left, right);
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      out.push_back(left[i]);
      out.push_back(right[i]);
    }
  }
  return out;
}

// Compares the capture with the offline render, aligned on the first
// non-silent frame of each, in numpy; prints the compared frames, the largest
// difference in 16-bit steps and the offset search's result.
constexpr const char* kCompare = R"PY(
import sys, wave
import numpy as np
with wave.open(sys.argv[1], 'rb') as w:
    assert w.getnchannels() == 2 and w.getsampwidth() == 2 and w.getframerate() == 48000, w.getparams()
    cap = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64).reshape(-1, 2)
off = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64).reshape(-1, 2) * 32768.0
first_cap = int(np.argmax(np.any(cap != 0, axis=1)))
first_off = int(np.argmax(np.any(np.abs(off) >= 1.0, axis=1)))
assert np.any(cap != 0) and np.any(np.abs(off) >= 1.0)
# A first sample below one step may round either way: try a few frames
# around the first non-silent frame of the render.
best = None
for shift in range(-4, 5):
    start = first_off + shift
    if start < 0:
        continue
    n = min(len(cap) - first_cap, len(off) - start)
    d = np.max(np.abs(cap[first_cap:first_cap + n] - off[start:start + n]))
    if best is None or d < best[1]:
        best = (shift, d, n)
print(best[2], best[1], best[0])
)PY";

struct InstrumentCase {
  std::string name;
  bool program_instruments;  // else the sine keyboard above
};

class ReferenceCapture : public testing::TestWithParam<InstrumentCase> {};

// Plays the default chart to a default PCM that is a `plug` converting to
// S16_LE stereo into a `file` PCM over `null`, then compares the capture with
// the offline render. ALSA's configuration is per process, so the device
// half runs in a child whose HOME holds that asoundrc.
TEST_P(ReferenceCapture, TheDeviceGetsTheOfflineRenderWithinOneStep) {
  const bool program = GetParam().program_instruments;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("cpal-reference-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::path capture = dir / "capture.wav";
  std::filesystem::path offline = dir / "offline.f32";
  std::ofstream(dir / ".asoundrc") << "pcm.!default { type plug slave { pcm \"velloran_capture\" format S16_LE "
                                      "channels 2 } }\n"
                                      "pcm.velloran_capture { type file slave.pcm \"null\" file \""
                                   << capture.string() << "\" format \"wav\" }\n";
  std::uint64_t loop_frames = 0;
  std::vector<float> render = program ? render_offline(player::part_instrument_set_builder(), loop_frames)
                                      : render_offline(sine_builder(nullptr), loop_frames);
  ASSERT_FALSE(render.empty());
  ASSERT_GT(loop_frames, std::uint64_t{kRate});
  {
    std::ofstream out(offline, std::ios::binary);
    out.write(reinterpret_cast<const char*>(render.data()), static_cast<std::streamsize>(render.size() * 4));
  }

  pid_t child = ::fork();
  if (child == 0) {
    ::setenv("HOME", dir.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ALSA_CONFIG_PATH");
    snd_config_update_free_global();
    int code = 0;
    {
      auto rendered = std::make_shared<std::atomic<std::uint64_t>>(0);
      auto shared = player::new_output_shared();
      auto hook = player::new_repaint_hook();
      auto opened = player::open_session(player::builtin_chart_preset(), hook);
      if (!opened) ::_exit(3);
      shared->playing.store(true);
      OutputConfig config{std::nullopt, kRate, kBlock, false};
      auto handle = program ? start_audio_output<player::InstrumentSet>(0, shared, hook,
                                                                        player::part_instrument_set_builder(), config)
                            : start_audio_output<SineSet>(0, shared, hook, sine_builder(rendered), config);
      if (!handle) ::_exit(4);
      std::optional<std::string> text;
      bool started = eventually([&] {
        text = poll_audio_output(*handle, **opened);
        return text.has_value() || handle->running.has_value();
      });
      if (!started || text) {
        std::fprintf(stderr, "start: %s\n", text.value_or("timed out").c_str());
        ::_exit(5);
      }
      if (handle->running->info().device_name != "default" || handle->running->info().sample_rate != kRate) ::_exit(6);
      // The capture grows as the device takes frames (4 bytes each). The
      // device takes silence as fast as it can until the score arrives, so
      // count from the moment the port reports the score playing: the loop
      // and two seconds more.
      auto file_size = [&] {
        std::error_code error;
        std::uintmax_t size = std::filesystem::file_size(capture, error);
        return error ? std::uintmax_t{0} : size;
      };
      std::uintmax_t base = 0;
      bool playing = eventually([&] {
        player::poll_session(**opened);
        auto link = (**opened).output;
        if (link == nullptr || link->shared().playing_revision.load() == 0) return false;
        base = file_size();
        return true;
      }, 60000ms);
      bool played = playing && eventually([&] { return file_size() >= base + 4 * (loop_frames + 2 * kRate); },
                                          120000ms);
      code = played ? 0 : 7;
    }  // stopping the output closes the capture file
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  test::ProgramRun run = test::run_program(
      "/usr/bin/python3 - " + test::shell_quote(capture.string()) + " " + test::shell_quote(offline.string()) + " 2>&1",
      kCompare);
  ASSERT_TRUE(run.succeeded()) << run.output;
  std::vector<double> numbers = test::parse_numbers(run.output);
  ASSERT_EQ(numbers.size(), 3u) << run.output;
  RecordProperty("frames_largest_step_shift", run.output);
  // The whole loop of the chart was compared, and no sample is more than
  // one 16-bit step away.
  EXPECT_GE(numbers[0], static_cast<double>(loop_frames)) << run.output;
  EXPECT_LE(numbers[1], 1.0) << run.output;
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Instruments, ReferenceCapture,
                         testing::Values(InstrumentCase{"sine_keyboard", false},
                                         InstrumentCase{"program_keys", true}),
                         [](const testing::TestParamInfo<InstrumentCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::cpal
