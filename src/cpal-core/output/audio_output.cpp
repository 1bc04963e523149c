/*
 * Brings the audio worker's start result and later failures to whoever holds the handle. Polling
 * must be repeated: one poll takes the start result, attaches the session and keeps the running
 * output, and from then on polls watch the stream's status code. Inserts go through the handle's
 * mailbox, whose used values both polling and publishing reclaim.
 */
#include "cpal-core/output/audio_output.hpp"

namespace velloran::cpal {

base::Result<OutputHandle, std::string> start_audio_output(std::uint8_t instrument_kind,
                                                           std::shared_ptr<player::OutputShared> output,
                                                           player::RepaintHook hook) {
  return start_audio_output<player::InstrumentSet>(instrument_kind, std::move(output), std::move(hook),
                                                   player::part_instrument_set_builder());
}

std::optional<std::string> poll_audio_output(OutputHandle& handle, player::Session& session) {
  if (handle.inserts) sync::reclaim_mailbox_values(*handle.inserts);
  if (handle.start_receiver) {
    std::optional<StarterResult> result;
    ReceiveStatus got = handle.start_receiver.try_receive(result);
    if (got == ReceiveStatus::Empty || got == ReceiveStatus::Timeout) return std::nullopt;
    // The result comes once, so the receiver is dropped before the result is examined and later
    // polls skip this block.
    handle.start_receiver.reset();
    if (got == ReceiveStatus::Disconnected) return std::string("Audio worker unavailable");
    if (auto* text = std::get_if<std::string>(&*result)) return std::move(*text);
    auto& started = std::get<StartedOutput>(*result);
    player::attach_session_output(session, std::move(started.port_link));
    handle.running.emplace(std::move(started.output));
  }
  if (handle.running) {
    if (auto text = describe_output_status(handle.running->status().code.load())) {
      // The text views a string literal and so outlives the output; emptying the handle makes the
      // failure reported once.
      handle.running.reset();  // stops and joins the worker
      return std::string(*text);
    }
  }
  return std::nullopt;
}

std::optional<std::string> publish_output_insert(OutputHandle& handle, player::InsertValue value) {
  sync::reclaim_mailbox_values(*handle.inserts);
  // Spares the allocation; publish can still find the mailbox closed in between.
  if (handle.inserts->closed()) return std::string("Device offline");
  if (handle.inserts->publish(std::make_unique<player::InsertValue>(std::move(value))) ==
      sync::PublishOutcome::Closed) {
    return std::string("Device offline");
  }
  return std::nullopt;
}

}  // namespace velloran::cpal
