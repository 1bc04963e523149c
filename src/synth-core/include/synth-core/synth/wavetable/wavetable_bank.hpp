#pragma once

// Checks and storage plans of a patch's wavetable banks. The band-limited
// levels themselves are built from the plan with the prepared FFT.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "fft-core/prepared_fft.hpp"
#include "synth-core/synth/modular/patch/asset_banks.hpp"
#include "synth-core/synth/sample/prepared_sample.hpp"
#include "synth-core/synth/spectrum/prepared_spectrum.hpp"
#include "synth-core/synth/wavetable/wavetable_levels.hpp"

namespace velloran::synth {

inline constexpr std::size_t kMaxWavetableFrames = 32;
inline constexpr std::size_t kMaxWavetableSourceSamples = 65536;

// Checks every wavetable of a patch and returns them ordered by identity
// (pointers into `specs`), or the text of the first failure.
base::Result<std::vector<const WavetableSpec*>, std::string> validate_wavetable_frames(
    std::span<const WavetableSpec> specs);

struct WavetableBankPlan {
  const WavetableSpec* spec = nullptr;
  std::size_t levels = 0;  // log2(N) - 1 mip levels
  std::size_t level_table_bytes = 0;
  std::size_t frame_count = 0;
  std::size_t frame_table_bytes = 0;
  std::size_t frame_length = 0;  // N
  std::size_t frame_bytes = 0;
  std::uint64_t payload_bytes = 0;
  std::uint64_t allocations = 0;
};

enum class WavetablePlanError : std::uint8_t { InvalidShape, SizeOverflow };

// The storage a bank's prepared levels need; the spec must outlive the plan.
base::Result<WavetableBankPlan, WavetablePlanError> plan_wavetable_bank(const WavetableSpec& spec);

// Harmonic limit of each level: N/2 - 1, then halved, never below 1.
std::vector<std::uint64_t> wavetable_level_harmonics(std::size_t frame_length, std::size_t levels);

// A prepared bank: levels in order of decreasing bandwidth. Immutable and
// shared once built.
struct WavetableBank {
  WavetableId id = 0;
  std::vector<WavetableLevel> levels;
  dsp::Reservation reservation;
};

// The reservation must hold exactly the plan's payload (a broken invariant
// of the caller otherwise).
WavetableBank build_wavetable_bank(const WavetableBankPlan& plan, dsp::Reservation reservation);
// Unbudgeted preparation of a spec that passed validation.
WavetableBank build_wavetable_bank(const WavetableSpec& spec);

// One sample of a level at a phase in cycles and a frame position in 0..=1:
// Catmull-Rom within each frame, linear between the two nearest frames.
float read_wavetable_level(std::span<const std::vector<float>> frames, double phase, float position);

// One sample of the bank at a frequency: the richest level whose kept
// harmonics stay below 0.45 of the rate, blended towards the next level as
// the frequency approaches its limit. Bad phases and rates give silence.
float read_wavetable_bank(std::span<const WavetableLevel> levels, double phase, float position, float frequency,
                          float sample_rate);

// The level a frequency reads and its blend towards the next level, as
// read_wavetable_bank chooses them; a reader whose frequency holds keeps
// the choice instead of making it every sample.
struct WavetableLevelChoice {
  std::size_t level = 0;
  float blend = 0.0f;
};
// The rate must be finite and positive.
WavetableLevelChoice choose_wavetable_level(std::span<const WavetableLevel> levels, float frequency,
                                            float sample_rate);
// read_wavetable_bank with the choice made: the same sample.
float read_wavetable_bank(std::span<const WavetableLevel> levels, double phase, float position,
                          const WavetableLevelChoice& choice);

// What read_wavetable_bank works out from the level choice and the two
// frames the position falls between, kept while they hold (a frame
// position that moves within its frames only changes the weights): the
// tables it reads and whether they share one power-of-two size (otherwise
// the reading takes the general path). Points into the levels it was made
// for; the key holds their address.
struct WavetableReadPlan {
  enum class Form : std::uint8_t { Unset, OneLevel, TwoLevels, General };
  Form form = Form::Unset;
  // The first level's frame count (0 when above 255) and whether a second
  // level read has as many; in the padding, so the plan's size holds.
  std::uint8_t frames = 0;
  bool same_frames = false;
  const WavetableLevel* levels = nullptr;
  std::size_t level = 0;
  std::uint32_t blend_bits = 0;
  // The levels' count (0 when above 2^32 - 1).
  std::uint32_t level_count = 0;
  std::size_t low_frame = 0;
  std::size_t high_frame = 0;
  std::size_t size = 0;
  const float* tables[4] = {nullptr, nullptr, nullptr, nullptr};
};
// read_wavetable_bank(levels, phase, position, choice), remaking `plan`
// first when its key differs: the same sample.
float read_wavetable_bank(WavetableReadPlan& plan, std::span<const WavetableLevel> levels, double phase,
                          float position, const WavetableLevelChoice& choice);

// The same reading in two halves, so a reader of several voices can place
// every voice's point before it reads a table: where the read falls (the
// plan's tables, the index and fraction in them, the frame weights and
// the level blend), or the finished sample when `tables[0]` is null. The
// fields are left unset until placed (a reader keeps a group of points on
// its stack, and zeroing them costs what the split saves).
struct WavetablePoint {
  const float* tables[4];
  std::size_t size;
  std::size_t index;
  float t;
  float low_weight;
  float high_weight;
  float blend;
  bool two_levels;
  float value;
};
// Sets every field of `point` that read_wavetable_point reads; remakes
// `plan` first when its key differs, as read_wavetable_bank does. The
// point reads the plan's tables, which stay while the levels live.
void locate_wavetable_point(WavetablePoint& point, WavetableReadPlan& plan, std::span<const WavetableLevel> levels,
                            double phase, float position, const WavetableLevelChoice& choice);
// read_wavetable_bank(plan, ...) is read_wavetable_point of the point
// locate_wavetable_point places.
float read_wavetable_point(const WavetablePoint& point);
// One reader's reading as read_wavetable_bank(*plan, levels, phase,
// position, choice) takes it, the spans and the choice spelt out; a null
// plan reads silence. Left unset until filled (a reader keeps a group of
// them on its stack).
struct WavetablePointRequest {
  WavetableReadPlan* plan;
  const WavetableLevel* levels;
  std::size_t level_count;
  double phase;
  float position;
  std::size_t level;
  float blend;
};
// out[i] = that reading for each of n requests: the same samples and
// plans. Readers whose plan holds place their points in vector lanes at
// kernel level `level` (0 SSE2, 1 AVX, 2 AVX2, 3 AVX-512F; the same bits
// at each); the rest one by one.
void read_wavetable_requests(const WavetablePointRequest* requests, std::size_t n, std::uint8_t level, float* out);
// Up to sixteen point-form readers' whole samples in AVX2 or AVX-512F
// lanes, lane = reader: the phase step, the read phase with its
// modulation, the frame and table points, the four Catmull-Rom segments,
// their blends, the level and the signal's limits, each with the scalar
// operations in their order.
// A lane is filled by fill_wavetable_lane (its plan fits) and the node's
// operands; a lane whose sample leaves the cheap cases (a phase wrap the
// step does not take in one subtraction, another frame, a non-finite
// phase) comes back not `held`, its reader to be stepped the plain way.
inline constexpr std::size_t kWavetableLanes = 16;
struct WavetableLanes {
  // Operands: the reader's phase before the step and its increment, the
  // modulation depth and input, the position control and input, the level.
  alignas(64) double phase[kWavetableLanes];
  alignas(64) double increment[kWavetableLanes];
  alignas(64) float depth[kWavetableLanes];
  alignas(64) float modulation[kWavetableLanes];
  alignas(64) float position_control[kWavetableLanes];
  alignas(64) float position_input[kWavetableLanes];
  alignas(64) float level[kWavetableLanes];
  // From the plan: the level blend (0 reading one level), the frames, the
  // frame the plan holds and its table size.
  alignas(64) float blend[kWavetableLanes];
  alignas(64) float last_frame[kWavetableLanes];
  alignas(64) std::int32_t frames_below[kWavetableLanes];
  alignas(64) std::int32_t low_frame[kWavetableLanes];
  alignas(64) std::int32_t two_levels[kWavetableLanes];
  alignas(64) std::int32_t live[kWavetableLanes];
  alignas(64) double size[kWavetableLanes];
  const float* tables[kWavetableLanes][4];
  // Results: the phase after the step, the limited output sample, and -1
  // where they hold.
  alignas(64) double next_phase[kWavetableLanes];
  alignas(64) float out[kWavetableLanes];
  alignas(64) std::int32_t held[kWavetableLanes];
};
// Whether the lanes run at kernel level `level` (every level on x86-64).
bool wavetable_lanes_at(std::uint8_t level);
// Lane i takes the plan's tables when the plan, made earlier, fits the
// reading at `levels`, `level` and `blend` in every respect but the
// frame position and phase; otherwise the lane is left dead (false).
// Inline: the node's gather takes it per voice and sub-sample.
void clear_wavetable_lane(WavetableLanes& lanes, std::size_t i);
[[gnu::always_inline]] inline bool fill_wavetable_lane(WavetableLanes& l, std::size_t i, const WavetableReadPlan& plan,
                                                       const WavetableLevel* levels, std::size_t level_count,
                                                       std::size_t level, float blend) {
  using Form = WavetableReadPlan::Form;
  // The reader's plan_fits but for the phase, which the lanes check; and
  // the plan's frames as one frame (a second level's frame is the first's).
  const bool one = plan.form == Form::OneLevel && plan.high_frame == 0;
  const bool two = plan.form == Form::TwoLevels && plan.same_frames && plan.high_frame == plan.low_frame;
  if (!(one || two) || plan.frames == 0 || plan.levels != levels || plan.level != level ||
      plan.blend_bits != std::bit_cast<std::uint32_t>(blend) || plan.level_count != level_count ||
      level_count == 0) {
    return false;
  }
  l.blend[i] = blend;
  l.last_frame[i] = static_cast<float>(plan.frames - 1);
  l.frames_below[i] = static_cast<std::int32_t>(plan.frames - 1);
  l.low_frame[i] = static_cast<std::int32_t>(plan.low_frame);
  l.two_levels[i] = two ? -1 : 0;
  l.size[i] = static_cast<double>(plan.size);
  for (std::size_t t = 0; t < 4; ++t) l.tables[i][t] = plan.tables[t];
  l.live[i] = -1;
  return true;
}
// The lanes' step at kernel level `level`; only where wavetable_lanes_at
// says so. Each level gives the same bits.
void step_wavetable_lanes(WavetableLanes& lanes, std::uint8_t level);
// out[i] = read_wavetable_point(points[i]) for i < n.
void read_wavetable_points(const WavetablePoint* points, std::size_t n, float* out);

// Footprints of a program's prepared assets, sample data only: 4 bytes per
// wavetable level sample, 48 per prepared spectral partial, and 8 per
// stereo sample frame of every sample level and source.
std::uint64_t measure_wavetable_bytes(std::span<const WavetableBank* const> banks);
std::uint64_t measure_spectrum_bytes(std::span<const PreparedSpectrum* const> spectra);
std::uint64_t measure_sample_bytes(std::span<const PreparedSample* const> samples);

}  // namespace velloran::synth
