#pragma once

// Binding a prepared wavetable mixture to an instrument's rate (a band of
// fundamentals per mip level and its crossfade width), and classifying a
// frame position and a frequency into at most four weighted components whose
// weights are affine in their coordinate, so interval inputs stay exact.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "dsp-core/memory/synthesis_budget.hpp"
#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_plan.hpp"
#include "synth-core/synth/wavetable/reconstruction/mixture_preparation.hpp"

namespace velloran::synth {

struct RateBindingGeometry {
  SharedMixture mixture;
  double rate = 0.0;
  std::uint64_t level_count = 0;
  std::uint64_t band_bytes = 0;
};

struct LevelBand {
  std::uint64_t harmonic_count = 0;
  double start = 0.0;
  double width = 0.0;
  double cross_level_bound = 0.0;
};

struct WavetableMixturePlan {
  SharedMixture mixture;
  std::vector<LevelBand> bands;
  double rate = 0.0;
  double cutoff = 0.0;
  std::optional<dsp::Reservation> lease;
};

// slope * x + constant.
struct WeightForm {
  Enclosure slope;
  Enclosure constant;
  friend bool operator==(const WeightForm&, const WeightForm&) = default;
};

struct WeightedComponent {
  std::uint64_t index = 0;
  WeightForm weight;
};

struct WeightedPair {
  std::uint8_t axis = 0;  // 0 frames, 1 levels
  std::uint8_t count = 1;
  std::array<WeightedComponent, 2> components{};
};

struct MixtureComponent {
  std::uint64_t frame = 0;
  std::uint64_t level = 0;
  WeightForm frame_weight;
  WeightForm level_weight;
};

struct MixtureClassification {
  std::array<MixtureComponent, 4> components{};
  std::uint8_t count = 0;
  std::uint64_t level = 0;
  const WavetableMixturePlan* plan = nullptr;
  Enclosure frequency_magnitude;
  bool position_exact = false;
  bool frequency_exact = false;
};

base::Result<RateBindingGeometry, MixturePreparationFailure> bind_mixture_rate(
    SharedMixture mixture, double rate);

base::Result<WavetableMixturePlan, MixturePreparationFailure> plan_wavetable_mixture(
    const RateBindingGeometry& geometry, std::optional<dsp::Reservation> lease);

std::optional<MixtureClassification> classify_mixture(const WavetableMixturePlan& plan,
                                                      bool position_exact, bool frequency_exact,
                                                      Enclosure position, Enclosure weighting,
                                                      Enclosure reported, double exact_position,
                                                      double exact_frequency);

struct CertifiedBound {
  bool ok = false;
  double bound = 0.0;
};
CertifiedBound certify_mixture_bound(const WavetableMixturePlan& plan,
                                     const MixtureClassification& classification, double s1,
                                     double s2, double s3);
// What a certified mixture bound adds beyond the mixture's harmonic bound
// (which bounds the mixture itself): the perturbation of its evaluation,
// rounded up, never negative.
double mixture_bound_excess(const WavetableMixturePlan& plan, double bound);

// Helpers of the classification.
WeightedPair build_weighted_pair(std::uint64_t first, std::uint64_t second, std::uint8_t axis,
                                 double t);
std::optional<WeightedPair> build_affine_weight_pair(const Enclosure& slope,
                                                     const Enclosure& constant,
                                                     std::uint64_t first, std::uint64_t second);
Enclosure band_fraction_allowance(const Enclosure& magnitude, double start, double width);

// The span table of one frame of one level of the plan's mixture; none for a
// plan without a usable rate or an index beyond the last.
std::optional<std::span<const SpanPolynomial>> view_mixture_frame_table(const WavetableMixturePlan& plan,
                                                                        std::size_t level, std::size_t frame);

}  // namespace velloran::synth
