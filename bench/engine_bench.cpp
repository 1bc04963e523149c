// The engine's whole road per part kind at 48 kHz: the default chart of the
// built-in preset, composed by the session and published with its real part
// instrument to a render port, rendered through render_engine_block in
// 512-frame device blocks (one iteration is one loop of the chart), beside
// the bare part instrument (the piano; the SoundFont synthesiser, which
// writes with fluid_synth_write_float; the kit) playing the same notes at
// the same frames through the same hands, without the engine around it. Reported as multiples of
// real time ("audio_seconds" per second); the engine should stay above 50x
// on one core and within 10 % of the bare instrument, which the last
// benchmark measures block by block in one loop ("engine_over_bare").

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "player-core/session/session.hpp"
#include "player-core/stream/engine_render.hpp"

namespace {

using namespace velloran::player;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 512;

// A session whose first score has been published to a render port.
struct PreparedChart {
  std::unique_ptr<Session> session;
  std::optional<RenderPort> port;
  std::string failure;
};

PreparedChart prepare_chart(InstrumentKind kind) {
  PreparedChart out;
  ChartPreset preset = builtin_chart_preset();
  preset.instrument = kind;
  auto opened = open_session(preset, new_repaint_hook());
  if (!opened) {
    out.failure = opened.error().message;
    return out;
  }
  out.session = std::move(*opened);
  // The opening request first: attaching posts a new one, which would
  // discard an undelivered result.
  auto wait_installed = [&] {
    for (;;) {
      for (const SessionEvent& event : poll_session(*out.session)) {
        if (event.outcome != SessionEvent::Outcome::Prepared) out.failure = event.message;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  wait_installed();
  auto port = attach_render_port(*out.session, kRate);
  if (!port) {
    out.failure = port.error().message;
    return out;
  }
  out.port.emplace(std::move(*port));
  wait_installed();
  if (out.session->prepared_revision != out.session->revision && out.failure.empty()) {
    out.failure = "the port's score was not installed";
  }
  return out;
}

std::uint64_t loop_frames(const PreparedScore& score) {
  return static_cast<std::uint64_t>(std::llround(static_cast<double>(score.length) / score.ticks_per_quarter *
                                                 kRate * 60.0 / static_cast<double>(score.tempo)));
}

// The library voices sounding, summed over blocks: both sides must give the
// library the same work for the comparison to hold.
std::size_t sounding_voices(const PartInstrument& instrument) {
  if (const auto* voice = std::get_if<SoundFontVoice>(&instrument.voice)) {
    return velloran::synth::soundfont_active_voice_count(voice->synthesizer);
  }
  return 0;
}

void report(benchmark::State& state, std::uint64_t frames_per_iteration) {
  state.counters["audio_seconds"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(frames_per_iteration) / kRate,
      benchmark::Counter::kIsRate);
}

void BM_EngineDefaultChart(benchmark::State& state) {
  const auto kind = static_cast<InstrumentKind>(state.range(0));
  PreparedChart chart = prepare_chart(kind);
  if (!chart.failure.empty()) return state.SkipWithError(chart.failure.c_str());
  const std::uint64_t frames = loop_frames(*chart.session->score);
  auto inserts = velloran::sync::new_mailbox<InsertValue>(4);
  OutputEngine engine = new_output_engine(std::move(*chart.port), velloran::sync::MailboxConsumer<InsertValue>(inserts),
                                          new_output_shared(), nullptr, kRate);
  engine.output->playing.store(true);
  std::vector<float> left(kBlock), right(kBlock);
  const std::uint64_t blocks = (frames + kBlock - 1) / kBlock;
  for (auto _ : state) {
    for (std::uint64_t b = 0; b < blocks; ++b) {
      render_engine_block(engine, left, right);
      benchmark::DoNotOptimize(left.data());
      benchmark::DoNotOptimize(right.data());
    }
  }
  report(state, blocks * kBlock);
  std::size_t voices = 0;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    render_engine_block(engine, left, right);
    voices += sounding_voices(engine.port.instrument_lease->part);
  }
  state.counters["voices_per_block"] = static_cast<double>(voices) / static_cast<double>(blocks);
}

// The same notes straight on the part instrument of an instrument set built
// for the same sound (the engine's own layout: a lone instrument sits
// differently in memory and measures a few per cent apart), dispatched
// through the hands at their frames and rendered in the stretches between
// them: no mailbox, cursor, audition or gain ramp.
struct BareChart {
  const PreparedScore& score;
  std::unique_ptr<InstrumentSet> set;
  Hands hands;
  std::vector<std::uint64_t> entry_frames;
  std::uint64_t frames = 0;
  std::uint64_t position = 0;
  std::size_t next = 0;

  BareChart(const PreparedScore& s, std::unique_ptr<InstrumentSet> built) : score(s), set(std::move(built)) {
    const double frames_per_tick = kRate * 60.0 / static_cast<double>(score.tempo) / score.ticks_per_quarter;
    for (const ScoreEntry& entry : score.entries) {
      entry_frames.push_back(
          static_cast<std::uint64_t>(std::llround(static_cast<double>(entry.tick) * frames_per_tick)));
    }
    frames = loop_frames(score);
  }

  void render_block(std::span<float> left, std::span<float> right) {
    PartInstrument& instrument = set->part;
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    std::size_t offset = 0;
    while (offset < left.size()) {
      while (next < score.entries.size() && entry_frames[next] <= position) {
        dispatch_score_entry(hands, instrument, score, score.entries[next++], offset, nullptr);
      }
      if (position >= frames) {
        position = 0;
        next = 0;
        continue;
      }
      const std::uint64_t until = next < score.entries.size() ? std::min(entry_frames[next], frames) : frames;
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(until - position, left.size() - offset));
      render_part_instrument(instrument, left.subspan(offset, chunk), right.subspan(offset, chunk));
      position += chunk;
      offset += chunk;
    }
  }
};

std::unique_ptr<BareChart> bare_chart(const PreparedChart& chart, InstrumentKind kind, std::string& failure) {
  auto built = build_instrument_set(kind, kRate, chart.session->settings.sound);
  if (!built) {
    failure = built.error();
    return nullptr;
  }
  return std::make_unique<BareChart>(*chart.session->score, std::make_unique<InstrumentSet>(std::move(*built)));
}

void BM_BareInstrumentDefaultChart(benchmark::State& state) {
  const auto kind = static_cast<InstrumentKind>(state.range(0));
  PreparedChart chart = prepare_chart(kind);
  if (!chart.failure.empty()) return state.SkipWithError(chart.failure.c_str());
  std::string failure;
  std::unique_ptr<BareChart> bare = bare_chart(chart, kind, failure);
  if (!bare) return state.SkipWithError(failure.c_str());
  const std::uint64_t blocks = (bare->frames + kBlock - 1) / kBlock;
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    for (std::uint64_t b = 0; b < blocks; ++b) {
      bare->render_block(left, right);
      benchmark::DoNotOptimize(left.data());
      benchmark::DoNotOptimize(right.data());
    }
  }
  report(state, blocks * kBlock);
  std::size_t voices = 0;
  for (std::uint64_t b = 0; b < blocks; ++b) {
    bare->render_block(left, right);
    voices += sounding_voices(bare->set->part);
  }
  state.counters["voices_per_block"] = static_cast<double>(voices) / static_cast<double>(blocks);
}

// Both sides in one loop, one 512-frame block each per iteration (their
// order alternating), each timed on its own, over two loops of the chart:
// the machine's load falls on both alike, so "engine_over_bare" is the
// ratio to hold to at most 1.10.
void BM_EngineOverBareDefaultChart(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto kind = static_cast<InstrumentKind>(state.range(0));
  PreparedChart chart = prepare_chart(kind);
  if (!chart.failure.empty()) return state.SkipWithError(chart.failure.c_str());
  std::string failure;
  std::unique_ptr<BareChart> bare = bare_chart(chart, kind, failure);
  if (!bare) return state.SkipWithError(failure.c_str());
  auto inserts = velloran::sync::new_mailbox<InsertValue>(4);
  OutputEngine engine = new_output_engine(std::move(*chart.port), velloran::sync::MailboxConsumer<InsertValue>(inserts),
                                          new_output_shared(), nullptr, kRate);
  engine.output->playing.store(true);
  std::vector<float> left(kBlock), right(kBlock);
  Clock::duration engine_time{}, bare_time{};
  bool engine_first = false;
  auto time_engine = [&] {
    const auto t0 = Clock::now();
    render_engine_block(engine, left, right);
    engine_time += Clock::now() - t0;
  };
  auto time_bare = [&] {
    const auto t0 = Clock::now();
    bare->render_block(left, right);
    bare_time += Clock::now() - t0;
  };
  for (auto _ : state) {
    if (engine_first) {
      time_engine();
      time_bare();
    } else {
      time_bare();
      time_engine();
    }
    engine_first = !engine_first;
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.counters["engine_over_bare"] =
      static_cast<double>(engine_time.count()) / static_cast<double>(std::max<Clock::rep>(bare_time.count(), 1));
  state.counters["engine_x_real_time"] =
      static_cast<double>(state.iterations()) * kBlock / kRate /
      std::chrono::duration<double>(engine_time).count();
}

// Kinds: 0 keys (piano), 1 bass, 2 drums (kit), 3 guitar.
BENCHMARK(BM_EngineDefaultChart)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInstrumentDefaultChart)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineOverBareDefaultChart)->DenseRange(0, 3)->Iterations(2196)->Unit(benchmark::kMicrosecond);

}  // namespace
