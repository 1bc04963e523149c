#pragma once

// How a voice turns the oversampled sub-samples of its Output node into one
// stereo frame at the host rate. Programs with binary64 nodes decimate in
// binary64 through a shared generator return plan, with the amplitude
// applied (delayed) per sub-sample; the others use the effects graph's
// binary32 oversampling engines with the amplitude applied afterwards. Both
// run only the left channel while the two channels have been identical.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "synth-core/synth/modular/patch/legacy_stereo_history.hpp"

namespace velloran::synth {

inline constexpr std::size_t kReturnHalfbandTaps = 24;
inline constexpr std::size_t kReturnFirTaps = 79;
inline constexpr std::size_t kReturnFirRing = 128;
inline constexpr std::size_t kReturnHalfbandRing = 64;
inline constexpr std::size_t kLegacyReturnFilterLength = 79;

struct GeneratorReturnPlan {
  // Side coefficient k belongs to offset 2k - 23; the centre 0.5 is implied.
  std::array<double, kReturnHalfbandTaps> halfband{};
  std::array<double, kReturnFirTaps> fir{};
};

struct GeneratorReturnState {
  std::array<double, kReturnFirRing> fir_ring{};
  std::array<double, kReturnHalfbandRing> halfband_ring{};
  std::uint32_t halfband_position = 0;
  std::uint32_t fir_position = 0;
};

struct GeneratorReturnChannel {
  std::shared_ptr<const GeneratorReturnPlan> plan;
  GeneratorReturnState state;
  std::uint8_t quality_code = 0;
};

struct WideGraphReturn {
  GeneratorReturnChannel left;
  GeneratorReturnChannel right;
  // Internal samples of amplitude delay.
  std::vector<float> amplitude_ring;
  std::size_t amplitude_position = 0;
  std::size_t factor = 1;
  // Host frames a silent voice still rings out.
  std::uint64_t tail_length = 0;
  std::uint64_t tail_counter = 0;
  bool mono = true;
};

using LegacyGraphReturn = LegacyStereoHistory;

struct GraphReturn {
  std::variant<std::unique_ptr<LegacyGraphReturn>, std::unique_ptr<WideGraphReturn>> form;

  bool wide() const { return form.index() == 1; }
};

// From the compiled voice storage: a wide flag and, for a wide return, the
// amplitude delay in internal samples (the legacy return's length is its
// engines' filter length).
struct ReturnLaw {
  bool wide = false;
  std::size_t length = 0;
};

struct StereoFrame {
  float left = 0.0f;
  float right = 0.0f;
};

// The half-band and 79-tap designs widened to binary64.
GeneratorReturnPlan plan_generator_return();

// `plan` is the instrument resources' generator return plan, present exactly
// when the return law is wide (a broken invariant otherwise).
GraphReturn new_graph_return(std::uint8_t quality_code, std::shared_ptr<const GeneratorReturnPlan> plan,
                             const ReturnLaw& law);

// One host frame from `factor` sub-samples per channel, the amplitude and
// the fade multiplier.
StereoFrame return_graph_sample(GraphReturn& graph_return, std::span<const float> left,
                                std::span<const float> right, float amplitude, float fade);
// One host frame of each of several distinct returns, bit for bit as
// return_graph_sample gives it (outputs and states); the binary32 engines
// of returns of one layout run side by side. No member initialisers: a
// frame's jobs are built in scratch that would otherwise be cleared every
// frame; each job is written whole.
struct GraphReturnJob {
  GraphReturn* graph_return;
  const std::array<float, 4>* left;
  const std::array<float, 4>* right;
  float amplitude;
  float fade;
};
void return_graph_samples(std::span<const GraphReturnJob> jobs, std::span<StereoFrame> out);
// Whether the return's frame is the sub-sample times the amplitude and the
// fade, (amplitude x fade) x sub-sample as return_graph_sample gives it, with
// nothing kept: the binary32 return at the node rate. Set for the return's
// life.
bool graph_return_is_gain(const GraphReturn& graph_return);
void reset_graph_return(GraphReturn& graph_return);
void copy_graph_return_state(GraphReturn& destination, const GraphReturn& source);
// The wide return's remaining tail; 0 for the legacy return.
std::uint64_t graph_return_tail(const GraphReturn& graph_return);

double run_halfband_stage(GeneratorReturnState& state, const GeneratorReturnPlan& plan, double x0, double x1);
double run_generator_return(GeneratorReturnState& state, const GeneratorReturnPlan& plan, std::uint8_t quality_code,
                            std::span<const double> sub_samples);
// Host frames of ring-out: (L + D) >> log2(factor).
std::uint64_t generator_return_tail_length(const GeneratorReturnPlan& plan, std::uint8_t quality_code,
                                           std::size_t amplitude_delay);

}  // namespace velloran::synth
