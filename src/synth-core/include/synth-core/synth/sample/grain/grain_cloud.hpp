#pragma once

// The engine of the granular node: per output sample it decides whether a
// grain starts, launches it with randomised size, position, pitch,
// direction, pan and gain into a fixed bank of slots, and sums every
// sounding grain into one stereo sample. Built off the audio thread; a
// sample step never allocates.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "synth-core/synth/modular/patch/node_kind.hpp"
#include "synth-core/synth/sample/grain/grain_controls.hpp"
#include "synth-core/synth/sample/grain/grain_window.hpp"
#include "synth-core/synth/sample/prepared_sample.hpp"
#include "synth-core/synth/sample/sample_read.hpp"

namespace velloran::synth {

enum class GrainBoundary : std::uint64_t { Clamp = 0, Wrap = 1, Reflect = 2 };

struct GrainRecord {
  GrainBoundary boundary = GrainBoundary::Clamp;
  double region_start = 0.0;
  double limit = 0.0;          // clamp: last frame; wrap: length; reflect: span
  double reflect_period = 0.0;  // reflect: twice the span
  double position = 0.0;       // frames
  double offset = 0.0;         // reflect: along the 0..period cycle
  GrainWindowClaim window;
  std::uint64_t elapsed = 0;
  double step = 1.0;  // negative when reversed
  double gain = 1.0;
  double left_gain = 1.0;
  double right_gain = 1.0;
  bool active = false;
  // plan_sample_read of this grain's read rate over its cloud's sample,
  // valid while plan_epoch equals its cloud's (the rate changes only with
  // the cloud's speed).
  std::uint32_t plan_epoch = 0;
  SampleReadPlan read_plan;
};
static_assert(sizeof(GrainRecord) == 200);

struct GrainCounters {
  std::uint64_t launched = 0;
  std::uint64_t finished = 0;
  std::uint64_t cut = 0;
  std::uint64_t refused = 0;
  std::uint64_t active = 0;
};

struct GrainCloud {
  GrainWindowMemo window_memo;
  GrainControls controls;
  std::shared_ptr<const PreparedSample> sample;
  std::vector<GrainRecord> grains;
  double sample_rate = 48000.0;
  double rate_ratio = 1.0;
  double launch_sum = 0.0;
  double launch_compensation = 0.0;
  double launch_threshold = 1.0;
  // density / sample_rate and scan_rate / sample_rate of `controls`, kept
  // with them (set wherever the controls are).
  double launch_step = 40.0 / 48000.0;
  double scan_step = 0.0;
  double scan_phase = 0.0;
  double position = 0.0;
  GrainCounters counters;
  // Bit i is set exactly while grains[i].active: the sounding grains are
  // found without visiting every slot.
  std::uint64_t sounding = 0;
  // The speed (bits) the grains' kept read plans were found for, and their
  // epoch; 0 is never current.
  std::uint64_t plan_speed_bits = ~std::uint64_t{0};
  std::uint32_t plan_epoch = 1;
  std::uint32_t base_seed = 0;
  std::uint32_t last_seed = 0;
  std::uint32_t random_state = 1;
  bool position_valid = false;
  bool pending_trigger = false;
  bool last_gate = false;
  bool last_launch = false;
  // The window lanes of the level the cloud was built at.
  NearHannLanes near_hann_lanes = nullptr;
};

struct GrainCloudSample {
  std::uint64_t active_grains = 0;
  double position = 0.0;
  float left = 0.0f;
  float right = 0.0f;
  bool birth_refused = false;
};

// The window memo's layout for a grain bank: one ring entry per slot of
// the bank, its value entries and index mask.
GrainWindowMemoLayout grain_window_memo_layout(const GrainBankLayout& bank);

// A voice's grain storage for one cloud: the bank's grain count (1..=64) of
// idle slots in one list.
std::vector<GrainRecord> build_idle_grain_slots(const GrainBankLayout& bank);

// The prepared sample must hold at least one frame; the bank's grain count
// (1..=64) is the capacity, and the cloud takes its slots from `slots`,
// which must hold exactly that many ("consumed grain storage layout").
GrainCloud build_grain_cloud(std::shared_ptr<const PreparedSample> sample, const GrainBankLayout& bank,
                             std::vector<GrainRecord> slots, std::uint32_t base_seed, PreparedWindowSelector selector,
                             std::shared_ptr<const PreparedGrainWindow> window, float sample_rate);

GrainCloudSample process_grain_cloud_sample(GrainCloud& cloud, const GrainControls& raw, bool gate, bool launch,
                                            double speed);

// Sums one output sample of every active grain and advances them; `speed`
// is the common step in source frames per output sample.
dsp::SincPair render_grains(GrainCloud& cloud, double speed);

// The relative margin of a grain sum taken with near window sines.
inline constexpr double kGrainSumMargin = 0x1p-40;
// True, with `rounded` = float(sum), when every value within
// kGrainSumMargin * magnitude of `sum` rounds to the float `sum` rounds to
// and the interval keeps one sign (magnitude at least 2^-900, both ends
// finite); false otherwise.
bool grain_sum_rounds_alike(double sum, double magnitude, float& rounded);

// A cloud holds at most this many grains.
inline constexpr std::size_t kMostCloudGrains = 64;
// The most clouds process_grain_cloud_samples reads together.
inline constexpr std::size_t kMostSteppedClouds = 16;

// One cloud's sample when several clouds step together: its raw controls,
// gate, launch and speed as process_grain_cloud_sample takes them, and the
// result it gives.
struct GrainCloudStep {
  GrainCloud* cloud = nullptr;
  GrainControls controls;
  bool gate = false;
  bool launch = false;
  double speed = 0.0;
  GrainCloudSample result;
};

// Each step's result and its cloud's new state are those of
// process_grain_cloud_sample on that cloud alone (the clouds are distinct);
// the reads of clouds over one prepared sample share their batches.
void process_grain_cloud_samples(std::span<GrainCloudStep> steps);

struct SampleRegion {
  std::uint64_t start = 0;
  std::uint64_t end = 1;  // exclusive, above start
  friend bool operator==(const SampleRegion&, const SampleRegion&) = default;
};

base::Result<SampleRegion, std::string_view> resolve_sample_region(std::uint64_t frames, float start, float end);

struct GrainCapacityCheck {
  bool covers = false;
  double span = 0.0;
};

GrainCapacityCheck grain_capacity_covers_density(std::size_t capacity, const GrainControls& raw, float sample_rate);

// The voice's node reset: every grain silenced, the scheduler and scan
// restarted, flags cleared, the generator reseeded and the counters zeroed.
void reset_grain_cloud(GrainCloud& cloud);

// Checkpoint copy into a twin of the same capacity; the sample is shared.
void copy_grain_cloud_checkpoint(GrainCloud& twin, const GrainCloud& source);

}  // namespace velloran::synth
