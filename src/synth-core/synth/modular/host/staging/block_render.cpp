/*
 * Renders one frame at a time so that a fault undoes just the frame that failed. An attempt first
 * saves the bank and transport, then renders into a pending frame, which is either added to the
 * outputs or dropped while the saved state is restored. Frames committed earlier in the block stay
 * in the outputs. The attempted flag makes sure one attempt is settled before the next begins.
 */
#include "synth-core/synth/modular/host/staging/block_render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/result.hpp"

namespace velloran::synth {
namespace {

InstrumentRenderFault block_fault(SourcePreparationError cause) {
  return InstrumentRenderFault{std::nullopt, std::nullopt, std::nullopt, std::move(cause)};
}

// Takes the pending frame and adds every active slot at output position p.
void commit_staged_frame(StagedRender& s, std::span<float> left, std::span<float> right, std::size_t p) {
  if (!s.attempted) base::panic("assertion failed: state.attempted");
  if (!s.pending) base::panic("successful pending frame");
  s.pending.reset();
  s.count += 1;
  s.attempted = false;
  for (std::size_t i = 0; i < kMaxBankVoices; ++i) {
    // An attempt clears the active flags but not the slot outputs, so an inactive slot may still
    // hold an earlier frame's values.
    if (!s.frame.slot_active[i]) continue;
    left[p] += s.frame.slot_output[i][0];
    right[p] += s.frame.slot_output[i][1];
  }
}

}  // namespace

void advance_instrument_transport(InstrumentTransport& transport, std::size_t frames) {
  if (!transport.running) return;
  const unsigned __int128 n = frames;
  // Before the counter would wrap, the frames so far are turned into beats and counting restarts
  // at n, so the musical position stays continuous.
  if (transport.frame > std::numeric_limits<unsigned __int128>::max() - n) {
    transport.beat_position +=
        static_cast<double>(transport.frame) * transport.tempo_bpm / (60.0 * transport.sample_rate);
    transport.frame = n;
    return;
  }
  transport.frame += n;
}

std::unique_ptr<StagedRender> new_staged_render(VoiceBank twin, const VoiceBank& live,
                                                const InstrumentTransport& transport) {
  // The checkpoint copy below, and later captures and restores, need both banks to have the same
  // shape.
  if (!compare_voice_bank_shape(live, twin)) base::panic("cold twin uses its owner's exact resources");
  auto s = std::make_unique<StagedRender>();
  s->twin = std::move(twin);
  copy_voice_bank_checkpoint(s->twin, live);
  s->twin_transport = transport;
  s->chunk_transport = transport;
  return s;
}

std::optional<InstrumentRenderFault> attempt_staged_frame(StagedInstrument& in) {
  StagedRender& s = in.staged;
  if (s.attempted || s.count >= s.frames) base::panic("assertion failed: !state.attempted && state.count < state.frames");
  // Stored so that a rollback restores with the same choice the capture used.
  s.twin_clock = in.musical_clock && !s.chunk_idle;
  s.twin_transport = in.transport;
  capture_voice_bank_frame(in.bank, s.twin, s.sounding_at_checkpoint, s.twin_clock);
  s.attempted = true;
  // Worked out from the chunk's start, not from the last frame: a start of 1000 with 3 frames
  // committed gives 1003.
  InstrumentTransport frame_transport = s.chunk_transport;
  if (!s.chunk_idle) advance_instrument_transport(frame_transport, s.count);
  in.transport = frame_transport;
  s.frame.work = RenderWork{};
  s.frame.slot_active.fill(false);
  s.frame.left = 0.0f;
  s.frame.right = 0.0f;
  // An idle chunk renders nothing, but its silent frame still becomes pending and is counted when
  // committed.
  if (!s.chunk_idle) {
    if (in.musical_clock) sync_voice_bank_transport(in.bank, in.transport);
    if (std::optional<BankFrameFault> f = render_voice_bank_staged_frame(in.bank, s.frame, in.route)) {
      return InstrumentRenderFault{static_cast<std::uint8_t>(f->voice), f->fault.node, std::nullopt,
                                   std::move(f->fault.cause)};
    }
    advance_instrument_transport(in.transport, 1);
  }
  // Tested before the frame becomes pending, so a NaN or infinite mix ends in a rollback instead
  // of reaching the outputs.
  if (!std::isfinite(s.frame.left) || !std::isfinite(s.frame.right)) {
    return block_fault(SourcePreparationError{SourcePreparationError::NonfiniteSample{}});
  }
  s.pending = std::array<float, 2>{s.frame.left, s.frame.right};
  return std::nullopt;
}

void roll_back_staged_frame(StagedInstrument& in) {
  StagedRender& s = in.staged;
  if (s.attempted) {
    restore_voice_bank_frame(in.bank, s.twin, s.sounding_at_checkpoint, s.twin_clock);
    in.transport = s.twin_transport;
    s.attempted = false;
  }
  s.pending.reset();
}

StagedBlockResult render_staged_block(StagedInstrument& in, std::span<float> left, std::span<float> right) {
  StagedRender& s = in.staged;
  const std::size_t n = std::min(left.size(), right.size());
  StagedBlockResult result;
  std::size_t done = 0;
  while (done < n && !result.fault) {
    const InstrumentTransport start = in.transport;
    const std::size_t sounding = count_sounding_voice_bank(in.bank);
    if (s.attempted || s.frames > kStagedBlockFrames) {
      base::panic("assertion failed: !state.attempted && frames <= STAGED_BLOCK_FRAMES");
    }
    s.chunk_transport = in.transport;
    s.frames = std::min(n - done, kStagedBlockFrames);
    s.count = 0;
    // Counted once per chunk, so an idle chunk stays idle for all its frames.
    s.chunk_idle = sounding == 0;
    s.pending.reset();
    s.frame.record_slots = true;
    for (std::size_t f = 0; f < s.frames; ++f) {
      std::optional<InstrumentRenderFault> fault = attempt_staged_frame(in);
      // Added before the fault is looked at, so the work of a failed frame counts too.
      add_render_counters(result.work, s.frame.work);
      // A saturated total no longer says what the block cost, so the block
      // ends before it can grow further.
      if (!fault && result.work.saturated) {
        fault = block_fault(SourcePreparationError{SourcePreparationError::WorkOverflow{}});
      }
      if (fault) {
        result.fault = std::move(fault);
        roll_back_staged_frame(in);
        break;
      }
      commit_staged_frame(s, left, right, done);
      done += 1;
    }
    // Recomputed from the start because idle attempts leave the transport unmoved and a failed
    // frame must not count. With 10 frames committed from 1000, a running transport ends at 1010.
    in.transport = start;
    advance_instrument_transport(in.transport, s.count);
  }
  result.committed = done;
  return result;
}

}  // namespace velloran::synth
