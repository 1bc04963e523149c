#pragma once

// The staged block render of an instrument whose Program has checked
// sources: the block is cut into chunks of at most 256 frames and every
// frame is rendered voice by voice as one transaction. A frame that fails,
// or whose work saturates the block's counters, is rolled back from a cold
// twin of the voice bank, so the voices keep the state they had before it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "synth-core/synth/modular/patch/source_preparation_error.hpp"
#include "synth-core/synth/phase_reconstruction/render_work.hpp"
#include "synth-core/synth/voice/allocation/voice_bank.hpp"

namespace velloran::synth {

inline constexpr std::size_t kStagedBlockFrames = 256;

// Why a staged block ended early. A fault of the block itself (saturated
// work, a non-finite mix) names no voice, node or lane.
struct InstrumentRenderFault {
  std::optional<std::uint8_t> voice;
  std::optional<std::uint32_t> node;
  std::optional<std::uint8_t> lane;
  SourcePreparationError cause;
  friend bool operator==(const InstrumentRenderFault&, const InstrumentRenderFault&) = default;
};

struct StagedBlockResult {
  std::optional<InstrumentRenderFault> fault;
  // Frames added into the slices; with a fault, the failing frame's
  // position in the block.
  std::size_t committed = 0;
  // Every attempted frame's work, the failing frame's included.
  RenderWork work;
};

// The instrument's staged storage, built once with the instrument.
struct StagedRender {
  // The cold twin: a bank of the same Program holding the checkpoint.
  VoiceBank twin;
  InstrumentTransport twin_transport;
  // Slot recording, the mixed frame and the frame's work.
  StagedFrame frame;
  InstrumentTransport chunk_transport;
  SoundingMarks sounding_at_checkpoint{};
  bool twin_clock = false;
  std::size_t frames = 0;
  std::size_t count = 0;
  std::optional<std::array<float, 2>> pending;
  bool chunk_idle = true;
  bool attempted = false;
};

// What a staged render drives: the live bank and transport of one
// instrument, with its staged storage.
struct StagedInstrument {
  VoiceBank& bank;
  InstrumentTransport& transport;
  StagedRender& staged;
  // The Program has a musical clock: voices take the transport every frame.
  bool musical_clock = false;
  CheckedNodeRoute route{};
};

// Moves a running transport by `frames`; a sum past the 128-bit counter
// first folds the elapsed frames into the beat position, then the count
// restarts at `frames`.
void advance_instrument_transport(InstrumentTransport& transport, std::size_t frames);

// `twin` must be built from the same Program and rates as `live` ("cold twin
// uses its owner's exact resources" otherwise); it receives a full copy.
std::unique_ptr<StagedRender> new_staged_render(VoiceBank twin, const VoiceBank& live,
                                                const InstrumentTransport& transport);

// Adds the committed frames into min(len left, len right) frames of the
// slices. After a fault nothing more is added and the voices and transport
// are as they were before the failing frame.
StagedBlockResult render_staged_block(StagedInstrument& instrument, std::span<float> left, std::span<float> right);

// One frame as a transaction: checkpoint, render into the slots, then the
// pending mixed frame, or a fault with the attempt still outstanding.
std::optional<InstrumentRenderFault> attempt_staged_frame(StagedInstrument& instrument);
// Restores the voices and transport from the twin when an attempt is
// outstanding; the pending frame is dropped in every case.
void roll_back_staged_frame(StagedInstrument& instrument);

}  // namespace velloran::synth
