/*
 * Runs a left and a right oversampler per history, but only the left one for as long as both
 * channels carry the same bits. While `linked` is set, the right engine lies idle and its state is
 * out of date; the first differing block copies the left state over and clears the flag. It then
 * stays clear until a reset, or until a linked history is copied in. The batch call follows the
 * same steps as the single-sample call, but gathers the engines of up to 16 histories into one
 * run.
 */
#include "synth-core/synth/modular/patch/legacy_stereo_history.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "base/float_bits.hpp"
#include "base/result.hpp"

namespace velloran::synth {
namespace {

// Codes 0, 1 and 2 give 1, 2 and 4 sub-samples per output sample; any other code panics.
std::size_t factor_of(std::uint8_t quality_code) {
  switch (quality_code) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      base::panic("legacy stereo history built for a quality code other than x1, x2 or x4");
  }
}

// A view into the caller's block, not a copy, so the block must outlive its use. With factor 2 it
// covers samples 0 and 1 of the four.
std::span<const float> head(const OversampledBlock& block, std::size_t factor) {
  return std::span<const float>(block.data(), factor);
}

}  // namespace

LegacyStereoHistory new_legacy_stereo_history(std::uint8_t quality_code, std::size_t fir_length,
                                              std::size_t further_value) {
  LegacyStereoHistory history;
  history.factor = factor_of(quality_code);
  history.left = fx::new_oversampler(quality_code, fir_length, further_value);
  history.right = fx::new_oversampler(quality_code, fir_length, further_value);
  // Both engines were just built from the same arguments, so the right one can wait until the
  // channels differ.
  history.linked = true;
  return history;
}

std::pair<float, float> process_legacy_stereo_sample(LegacyStereoHistory& history,
                                                     const OversampledBlock& left,
                                                     const OversampledBlock& right, float gain) {
  const std::size_t factor = history.factor;
  // At factor 1 only the gain applies: no engine runs and `linked` keeps its value.
  if (factor == 1) return {left[0] * gain, right[0] * gain};
  if (history.linked) {
    if (factor > 4) base::panic("legacy stereo history with a factor above 4");
    bool same = true;
    for (std::size_t i = 0; i < factor; ++i) same = same && base::same_bits(left[i], right[i]);
    if (same) {
      const float y = fx::run_oversampler_sample(history.left, head(left, factor)) * gain;
      return {y, y};
    }
    // The copy has to come before either engine runs on this block. Up to now both channels had
    // the same past, and the left state holds it; after the left run it would also contain the
    // left channel's new block.
    if (!fx::copy_oversampler_state(history.right, history.left)) {
      base::panic("legacy stereo engines of different quality codes");
    }
    history.linked = false;
  }
  const float l = fx::run_oversampler_sample(history.left, head(left, factor)) * gain;
  const float r = fx::run_oversampler_sample(history.right, head(right, factor)) * gain;
  return {l, r};
}

namespace {

// Histories whose engines can share a batch: the same factor and FIR length.
bool one_design(std::span<const LegacyStereoJob> jobs) {
  // Calls front(), so the list must not be empty.
  const LegacyStereoHistory& first = *jobs.front().history;
  for (const LegacyStereoJob& job : jobs) {
    const LegacyStereoHistory& h = *job.history;
    if (h.factor != first.factor || h.left.factor_code != first.left.factor_code ||
        h.right.factor_code != first.left.factor_code || h.left.fir.ring.size() != first.left.fir.ring.size() ||
        h.right.fir.ring.size() != first.left.fir.ring.size()) {
      return false;
    }
  }
  return true;
}

// A chunk holds up to 16 histories and so up to 32 engines, which is why the engine arrays have
// twice this size.
constexpr std::size_t kJobChunk = 16;

// Whether the channels' first `factor` sub-samples (2 or 4) have the same
// bits: one comparison of the bytes, where a float at a time cost a
// comparison and a branch each.
[[gnu::always_inline]] inline bool same_head_bits(const OversampledBlock& left, const OversampledBlock& right,
                                                  std::size_t factor) {
  static_assert(sizeof(OversampledBlock) == 4 * sizeof(float));
  // Comparing bytes is stricter than == for zeros, since 0.0 and -0.0 differ, and looser for NaNs,
  // since two with the same bits match.
  if (factor == 4) return std::memcmp(left.data(), right.data(), 4 * sizeof(float)) == 0;
  return std::memcmp(left.data(), right.data(), 2 * sizeof(float)) == 0;
}

// The engines' inputs of a chunk, in thread storage: in the frame a span's
// constructor would clear them all on every frame.
constinit thread_local std::array<std::span<const float>, 2 * kJobChunk> t_chunk_inputs{};

// Expects one to 16 jobs with a shared design and a factor of 2 or 4, which
// process_legacy_stereo_samples ensures. The local arrays start uninitialised, and only the
// entries filled below are read.
void process_chunk(std::span<const LegacyStereoJob> jobs, std::span<std::pair<float, float>> out) {
  const std::size_t factor = jobs.front().history->factor;
  std::array<fx::Oversampler*, 2 * kJobChunk> engines;
  std::array<std::span<const float>, 2 * kJobChunk>& inputs = t_chunk_inputs;
  std::array<float, 2 * kJobChunk> results;
  std::array<bool, kJobChunk> mono;
  std::size_t count = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    LegacyStereoHistory& h = *jobs[i].history;
    const OversampledBlock& left = *jobs[i].left;
    const OversampledBlock& right = *jobs[i].right;
    // An unlinked history stays at false even if its blocks match again, because its two engines
    // may hold different pasts.
    mono[i] = false;
    if (h.linked) {
      const bool same = same_head_bits(left, right, factor);
      mono[i] = same;
      if (!same) {
        // The right engine takes the left's state before either runs on
        // this frame, as in the plain call.
        if (!fx::copy_oversampler_state(h.right, h.left)) {
          base::panic("legacy stereo engines of different quality codes");
        }
        h.linked = false;
      }
    }
    // A mono job adds one engine, any other job adds left and then right. Jobs that are mono,
    // split and mono give L0, L1, R1, L2 and a count of 4.
    engines[count] = &h.left;
    inputs[count] = head(left, factor);
    ++count;
    if (!mono[i]) {
      engines[count] = &h.right;
      inputs[count] = head(right, factor);
      ++count;
    }
  }
  fx::run_oversamplers(std::span<fx::Oversampler* const>(engines.data(), count),
                       std::span<const std::span<const float>>(inputs.data(), count),
                       std::span<float>(results.data(), count));
  // Walks the results in the order the engines were queued, so both loops must agree: in the
  // example above the split job takes results 1 and 2.
  std::size_t r = 0;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const float gain = jobs[i].gain;
    if (mono[i]) {
      const float y = results[r++] * gain;
      out[i] = {y, y};
      continue;
    }
    const float l = results[r++] * gain;
    const float rr = results[r++] * gain;
    out[i] = {l, rr};
  }
}

}  // namespace

void process_legacy_stereo_samples(std::span<const LegacyStereoJob> jobs, std::span<std::pair<float, float>> out) {
  // A longer `out` is allowed; entries past the last job are left untouched.
  if (out.size() < jobs.size()) base::panic("legacy stereo batch gives one frame per history");
  if (jobs.empty()) return;
  const std::size_t factor = jobs.front().history->factor;
  // Factor 1 has no engines to batch, and mixed designs can't share a run, so these jobs go one by
  // one.
  if ((factor != 2 && factor != 4) || !one_design(jobs)) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      out[i] = process_legacy_stereo_sample(*jobs[i].history, *jobs[i].left, *jobs[i].right, jobs[i].gain);
    }
    return;
  }
  // 40 jobs run as chunks of 16, 16 and 8.
  for (std::size_t start = 0; start < jobs.size(); start += kJobChunk) {
    const std::size_t m = std::min(kJobChunk, jobs.size() - start);
    process_chunk(jobs.subspan(start, m), out.subspan(start, m));
  }
}

// Linking again is valid only because both engines are reset together.
void reset_legacy_stereo_history(LegacyStereoHistory& history) {
  fx::reset_oversampler(history.left);
  fx::reset_oversampler(history.right);
  history.linked = true;
}

void copy_legacy_stereo_history(LegacyStereoHistory& destination,
                                const LegacyStereoHistory& source) {
  if (!fx::copy_oversampler_state(destination.left, source.left) ||
      !fx::copy_oversampler_state(destination.right, source.right) ||
      destination.factor != source.factor) {
    base::panic("legacy stereo history copied into a twin of another layout");
  }
  // The flag must travel with the engine states: a linked source has an outdated right engine,
  // which would be heard if the twin believed itself unlinked.
  destination.linked = source.linked;
}

}  // namespace velloran::synth
