#pragma once

// Records passed between the panel stages of the phase-mixture integration
// (amplitude factors, preflight tables, sub-interval contexts, component
// records, derivative anchors, completion), so each stage builds on them
// without depending on the stages that fill them.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <variant>

#include "dsp-core/periodic/affine_moments.hpp"
#include "dsp-core/periodic/derivative_table.hpp"
#include "dsp-core/periodic/entry.hpp"
#include "synth-core/synth/phase_reconstruction/channels/panel_controls.hpp"
#include "synth-core/synth/phase_reconstruction/enclosure_arithmetic.hpp"
#include "synth-core/synth/phase_reconstruction/mixture_work.hpp"
#include "synth-core/synth/phase_reconstruction/panels/bernstein_integrals.hpp"

namespace velloran::synth {

struct WavetableMixturePlan;
struct MomentTreeEntry;

// One component of a prepared wavetable mixture, per frame and mip level.
// The harmonic data is borrowed from the mixture that owns the component;
// components are told apart by identity (address), never by value.
struct HarmonicComponent {
  // (a_k, b_k) of harmonics k = 1..count; (0, 0) contributes nothing.
  std::span<const dsp::HarmonicPair> harmonics;
  // Per harmonic: 2 pi k, then (2 pi k)^2 / (j (j + 1)) for j = 1..23.
  std::span<const dsp::DerivativeEntry> series;
  // B0..B24: bounds of the Taylor coefficient of each order.
  std::array<double, 25> bounds{};
  // The rates the Taylor cell is centred with.
  std::array<double, 2> cell_values{};
  bool silent = false;
  // The frame's span table and its moment tree, for reading the table cell
  // by cell; empty for a component made from harmonics alone.
  std::span<const dsp::PeriodicCell> cells;
  const MomentTreeEntry* moment_tree = nullptr;
  // Bound on the distance between the span table and the harmonic series.
  double table_deviation = 0.0;

  std::size_t harmonic_count() const { return harmonics.size(); }
};

using AmplitudeSeries = Series25;

// Each control channel's coefficient storage, product table and degree, then
// the four rounding-widened control values.
struct PartitionHead {
  ChannelBundle channels{};
  std::array<Enclosure, 4> widened{};
};

inline constexpr std::uint8_t kTableNotBuilt = 2;
inline constexpr std::uint8_t kTableBuilt = 0;
inline constexpr std::uint8_t kTableFailed = 1;

// The projection table of the whole-sub-interval span, built once for a
// family of contexts by its first user; safe for concurrent first use. A
// cache: its readers hold it const, so one built table can be shared.
struct SharedProjectionTable {
  mutable std::once_flag once;
  mutable std::uint8_t state = kTableNotBuilt;
  mutable PhaseMixtureFailure failure = PhaseMixtureFailure::NonfiniteEnclosure;
  mutable MomentRows table{};
};

// The Gauss rows of the affine-moment cells, built on first use (a cache
// like the projection table).
struct GaussRowsCell {
  mutable std::once_flag once;
  mutable std::optional<dsp::AffineGaussRule> rule;
};

// What the panel stages read of the partition of one integration.
struct PartitionContext {
  PartitionHead head;
  // False for a partition that carries no channels: the channel checks of
  // the component stages then have nothing to compare.
  bool holds_channels = true;
  const SharedProjectionTable* shared_table = nullptr;
  const GaussRowsCell* gauss_rows = nullptr;
  bool packed_kernels = false;
  // The bound mixture the panels read; none for a partition without tables.
  const WavetableMixturePlan* plan = nullptr;
};

struct SubIntervalContext {
  PartitionHead head;
  // Also identifies the partition context the context was built from.
  const SharedProjectionTable* shared_table = nullptr;
  std::uint64_t interval_index = 0;
  double begin = 0.0;
  double end = 1.0;
  double midpoint = 0.5;
  double half_width = 0.5;
  // Channels re-expanded at the panel's midpoint in its local variable;
  // local_series[0][0] is the phase at the panel's centre.
  LocalSeriesSet local_series{};
  Enclosure local_begin{};
  Enclosure local_end{};
  MomentVector radius_factors{};
  bool packed_kernels = false;
};

enum class SubIntervalContextFailure : std::uint8_t {
  IntervalIndex = 0,
  PanelEnds = 1,
  LocalSeries = 2,
  Geometry = 3,
};

struct AffineSeriesFactor {
  Enclosure scale{};
  Enclosure offset{};
  // 0 the channel-1 series, 1 the channel-3 series, else the channel-2 series.
  std::uint8_t selector = 0;
};

struct PanelComponentRecord {
  const SubIntervalContext* context = nullptr;
  const HarmonicComponent* component = nullptr;
  AmplitudeSeries amplitude_series{};
  std::array<double, 8> radii{};
  // The remainder bound the radii were formed from.
  double remainder_bound = 0.0;
};

using PowerRows24 = std::array<Series24, 24>;
using PowerRows8 = std::array<Series24, 8>;

// The completion cache's slot: state 2 not initialised, 0 rows with the
// shared table, 1 rows with its own table.
struct PanelPreflightSlot {
  std::uint32_t state = kTableNotBuilt;
  MomentRows table{};
  PowerRows24 rows{};
};

struct ReaderPreflightSlot {
  std::uint32_t state = kTableNotBuilt;
  MomentRows table{};
  PowerRows8 rows{};
};

struct PanelPreflight {
  const SubIntervalContext* context = nullptr;
  std::span<const Series24> rows;
  const MomentRows* table = nullptr;
};

struct ReaderPolynomial {
  const SubIntervalContext* context = nullptr;
  std::span<const dsp::PeriodicCell> cells;
  Enclosure start{};
  Enclosure scale{};
  std::array<Enclosure, 20> deviation{};
  SeriesFactorSet factors;
  AmplitudeSeries amplitude{};
};

// One-time slots of the partition: a panel's context (success or failure).
struct SubIntervalContextSlot {
  std::optional<std::variant<SubIntervalContext, SubIntervalContextFailure>> value;
};

struct SubIntervalRequest {
  const PartitionContext* partition = nullptr;
  std::uint64_t interval_index = 0;
  MomentVector radius_factors{};
  double begin = 0.0;
  double end = 1.0;
};

// Fills an empty slot with prepare_panel_context's answer; a filled slot
// stops the program.
const std::variant<SubIntervalContext, SubIntervalContextFailure>& init_sub_interval_context(
    SubIntervalContextSlot& slot, const SubIntervalRequest& request);
// Builds the shared table for the default span [0, 1] from a context of that
// span; only while the table is not built.
void init_reconstruction_table_once(const SharedProjectionTable& cell, const SubIntervalContext& context);
const dsp::AffineGaussRule& gauss_rows_for_view(const GaussRowsCell& cell);

}  // namespace velloran::synth
