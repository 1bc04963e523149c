#pragma once

// The program's audio output as the window sees it: starting returns at
// once and leaves the work to a detached starter thread, which starts the
// meter notifier and the output worker and hands back the running output
// with the session side of the audio port it made for the device's rate;
// the window polls for that result and for trouble once per frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "base/result.hpp"
#include "cpal-core/output/output_worker.hpp"
#include "cpal-core/thread/channel.hpp"
#include "cpal-core/thread/meter_notifier.hpp"
#include "player-core/app/repaint_hook.hpp"
#include "player-core/session/session.hpp"
#include "player-core/stream/audio_port.hpp"
#include "player-core/stream/engine_render.hpp"
#include "player-core/stream/output_shared.hpp"
#include "sync-core/channel/owned/mailbox/mailbox.hpp"

namespace velloran::cpal {

inline constexpr std::size_t kInsertMailboxSlots = 4;

// The engine block render behind the callback's engine interface.
template <class Set>
class EngineBlock final : public BlockEngine {
 public:
  explicit EngineBlock(player::BasicOutputEngine<Set> engine) : engine_(std::move(engine)) {}
  void render_block(std::span<float> left, std::span<float> right) override {
    player::render_engine_block(engine_, left, right);
  }

 private:
  player::BasicOutputEngine<Set> engine_;
};

struct StartedOutput {
  RunningOutput output;
  std::shared_ptr<player::PortLink> port_link;
};
// What the starter hands to the window: an error text or the running output.
using StarterResult = std::variant<std::string, StartedOutput>;

struct OutputHandle {
  Receiver<StarterResult> start_receiver;  // empty once the result was taken
  std::optional<RunningOutput> running;
  std::shared_ptr<sync::Mailbox<player::InsertValue>> inserts;
};

// What the worker needs to build the engine for the stream's rate.
template <class Set>
struct OutputWorkerParts {
  Sender<std::shared_ptr<player::PortLink>> port_channel;
  std::optional<sync::MailboxConsumer<player::InsertValue>> inserts;
  std::shared_ptr<player::OutputShared> output;
  player::RepaintNotifier meter;
  player::InstrumentKind kind = player::InstrumentKind::Keys;
  player::InstrumentSetBuilder<Set> builder;
};

// Creates the audio port for the rate, hands its session side over and
// builds the engine; the current gain starts at the target so the output
// does not fade in.
template <class Set>
base::Result<std::unique_ptr<BlockEngine>, AudioStartError> prepare_output_renderer(OutputWorkerParts<Set>& parts,
                                                                                    std::uint32_t sample_rate) {
  if (!parts.inserts) return base::unexpected(AudioStartError::stream("the engine was already prepared"));
  player::AudioPortSides<Set> port = player::new_audio_port<Set>(sample_rate, parts.kind, parts.builder);
  if (!parts.port_channel.send(port.session)) {
    return base::unexpected(AudioStartError::stream("output startup is no longer being awaited"));
  }
  parts.port_channel.reset();
  auto engine = player::new_output_engine<Set>(std::move(port.audio), std::move(*parts.inserts), parts.output,
                                               parts.meter, sample_rate);
  parts.inserts.reset();
  return std::unique_ptr<BlockEngine>(std::make_unique<EngineBlock<Set>>(std::move(engine)));
}

// The starter thread's body.
template <class Set>
void run_output_starter(Sender<StarterResult> start, std::shared_ptr<player::OutputShared> output,
                        player::RepaintHook hook, sync::MailboxConsumer<player::InsertValue> inserts,
                        player::InstrumentKind kind, player::InstrumentSetBuilder<Set> builder, OutputConfig config) {
  name_this_thread("instrument-output");
  auto [port_sender, port_receiver] = make_channel<std::shared_ptr<player::PortLink>>(1);
  StarterResult result = [&]() -> StarterResult {
    auto meter = spawn_meter_notifier([hook] { player::notify_repaint(hook); });
    if (!meter) return meter.error();
    auto parts = std::make_shared<OutputWorkerParts<Set>>();
    parts->port_channel = std::move(port_sender);
    parts->inserts.emplace(std::move(inserts));
    parts->output = std::move(output);
    parts->meter = std::make_shared<const std::function<void()>>([notifier = *meter] { (*notifier)(); });
    parts->kind = kind;
    parts->builder = std::move(builder);
    meter->reset();
    auto running =
        spawn_output_worker(config, [parts](std::uint32_t rate) { return prepare_output_renderer(*parts, rate); });
    if (!running) return fmt_audio_start_error(running.error());
    std::optional<std::shared_ptr<player::PortLink>> link;
    if (port_receiver.receive(link) != ReceiveStatus::Received) {
      // Dropping the running output stops and joins it.
      return std::string("receiving on a closed channel");
    }
    return StartedOutput{std::move(*running), std::move(*link)};
  }();
  if (start.send(std::move(result))) player::notify_repaint(hook);
}

// Returns at once; the error is the system's text when the starter thread
// cannot be spawned.
template <class Set>
base::Result<OutputHandle, std::string> start_audio_output(std::uint8_t instrument_kind,
                                                           std::shared_ptr<player::OutputShared> output,
                                                           player::RepaintHook hook,
                                                           player::InstrumentSetBuilder<Set> builder,
                                                           OutputConfig config = application_output_config()) {
  auto [start_sender, start_receiver] = make_channel<StarterResult>(1);
  OutputHandle handle;
  handle.inserts = sync::new_mailbox<player::InsertValue>(kInsertMailboxSlots);
  sync::MailboxConsumer<player::InsertValue> consumer(handle.inserts);
  try {
    std::thread(run_output_starter<Set>, std::move(start_sender), std::move(output), std::move(hook),
                std::move(consumer), static_cast<player::InstrumentKind>(instrument_kind), std::move(builder),
                std::move(config))
        .detach();
  } catch (const std::system_error& e) {
    return base::unexpected(e.code().message());
  }
  handle.start_receiver = std::move(start_receiver);
  return handle;
}

// The program's output: the part instruments of `instrument_kind` on the
// default device, short buffers, real-time where the device has a clock.
base::Result<OutputHandle, std::string> start_audio_output(std::uint8_t instrument_kind,
                                                           std::shared_ptr<player::OutputShared> output,
                                                           player::RepaintHook hook);

// Once per window frame: the start result, then the running output's
// status; a text means the output has stopped.
std::optional<std::string> poll_audio_output(OutputHandle& handle, player::Session& session);

// Hands a new insert to the audio thread; "Device offline" once the engine
// is gone. An earlier value the audio thread never took is dropped here.
std::optional<std::string> publish_output_insert(OutputHandle& handle, player::InsertValue value);

}  // namespace velloran::cpal
