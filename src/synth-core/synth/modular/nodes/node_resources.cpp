/*
 * Plans, reserves against and builds the tables that a program's nodes share: reconstruction and
 * moment tables, wavetable mixtures, grain windows and comb layouts. plan_node_resources adds up
 * the bytes and allocations without building anything, and build_node_resources then constructs
 * the parts while taking the same amounts out of a shared backing. The two must charge alike,
 * because the build panics unless the backing ends at exactly zero. prepare_node_resources finally
 * hands out slots that refer to the built tables.
 */
#include "synth-core/synth/modular/nodes/node_resources.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp-core/memory/shared_record.hpp"
#include "synth-core/synth/modular/nodes/sample_nodes.hpp"
#include "synth-core/synth/phase_reconstruction/integration/moment_kernel_tables.hpp"

namespace velloran::synth {
namespace {

// The builtin returns true on overflow, hence the negations. If the byte sum overflows, the
// allocation count is left alone, so a total that produced false is no longer meaningful and must
// be dropped.
bool checked_add(dsp::StorageSize& total, std::uint64_t bytes, std::uint64_t allocations) {
  return !__builtin_add_overflow(total.bytes, bytes, &total.bytes) &&
         !__builtin_add_overflow(total.allocations, allocations, &total.allocations);
}

double sanitize_instrument_rate(float sample_rate) {
  // Tested before the clamp because NaN would pass through it. Finite rates end up between 8000
  // and 384000, so 1000 becomes 8000.
  if (!std::isfinite(sample_rate)) return 48000.0;
  return std::clamp(static_cast<double>(sample_rate), 8000.0, 384000.0);
}

// Widths and skews are compared by their bits, not by value: a NaN matches an identical NaN, while
// 0.0 and -0.0 count as different requests and get separate tables.
bool same_request(const GrainWindowSpec& a, const GrainWindowSpec& b) {
  return a.length == b.length && std::bit_cast<std::uint32_t>(a.width_f32) == std::bit_cast<std::uint32_t>(b.width_f32) &&
         std::bit_cast<std::uint32_t>(a.skew_f32) == std::bit_cast<std::uint32_t>(b.skew_f32) && a.kind == b.kind;
}

// The base block: the resources header, then the two reconstruction tables.
constexpr std::uint64_t kHeaderBytes = sizeof(BuiltNodeResources);

// The kernel tables with the part of the backing they were built in.
struct PreparedMomentKernels {
  MomentKernelTables tables;
  std::shared_ptr<SharedBacking> backing;
};
}  // namespace

// Reports a program over the limits or a layout whose size overflows as an error; a control row
// count that differs from the node count is a caller's mistake and panics. Each amount added to
// the layout has a matching split in build_node_resources, so a change to one needs the same
// change in the other.
base::Result<NodeResourcePlan, NodeResourcePlanError> plan_node_resources(const NodeResourceProgram& program,
                                                                          float sample_rate,
                                                                          const SharedTableSizes& tables) {
  NodeResourcePlan plan;
  plan.tables = tables;
  plan.macros.binary64 = program.binary64_macros;
  // Mappings past kMacroSlots are ignored, and slots without a mapping keep their default.
  for (std::size_t i = 0; i < std::min(program.macros.size(), kMacroSlots); ++i) {
    store_macro_mapping_value(plan.macros, i, program.macros[i]);
  }
  if (program.nodes.size() > kMaxResourceNodes || program.wavetables.size() > kMaxResourceWavetables) {
    return base::unexpected(NodeResourcePlanError::Limits);
  }
  if (program.controls.size() != program.nodes.size()) base::panic("planned node control rows");
  plan.internal_rate = node_resource_internal_rate(sample_rate, program.oversampling);

  for (const CompiledNode& node : program.nodes) {
    // Any non-zero law needs the reconstruction and prefilter tables; law 2 needs the moment bank
    // on top of them.
    plan.reconstructed = plan.reconstructed || node.phase_source_law != 0;
    plan.moment = plan.moment || node.phase_source_law == 2;
  }
  dsp::StorageSize& layout = plan.layout;
  // `ok` latches the first overflow: every later add stands behind it and is skipped, and the
  // failure is reported once at the end.
  bool ok = checked_add(layout, kHeaderBytes, 1);
  if (plan.reconstructed) ok = ok && checked_add(layout, tables.reconstruction, 1) && checked_add(layout, tables.prefilter, 1);
  if (plan.moment) ok = ok && checked_add(layout, tables.moment_bank, 1);

  plan.wavetables.assign(program.wavetables.begin(), program.wavetables.end());
  for (const WavetableGeometryPlan& w : plan.wavetables) {
    // An absent mixture or one whose geometry failed charges nothing, just as the build takes
    // nothing for it.
    if (!w.planned || !w.geometry) continue;
    // The band bytes are added without an allocation because the next add counts for both: one for
    // the owner record and one more when there are band bytes. The build splits the same sum as
    // two separate takes.
    ok = ok && checked_add(layout, w.bytes, 0) &&
         checked_add(layout, mixture_owner_record_bytes(), w.bytes > 0 ? 2 : 1);
  }

  plan.windows.assign(program.nodes.size(), GrainWindowPlanSlot{});
  std::uint64_t remaining = kGrainWindowBudget;
  const float internal = static_cast<float>(plan.internal_rate);
  for (std::size_t i = 0; i < program.nodes.size(); ++i) {
    const CompiledNode& node = program.nodes[i];
    if (node.kind.code() != NodeKindCode::Granular) continue;
    const auto request =
        plan_granular_node_resources(program.controls[i], node.kind.count().value_or(1), internal);
    if (!request) continue;
    GrainWindowPlanSlot& slot = plan.windows[i];
    slot.spec = *request;
    // The search covers earlier slots that own a table, so a reference leads straight to an owner
    // with a lower index and never to another reference. It also comes before the budget test,
    // which lets a repeated request share a table even after the budget is spent.
    const auto earlier = std::find_if(plan.windows.begin(), plan.windows.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const GrainWindowPlanSlot& s) {
                                        return s.kind == GrainWindowPlanKind::Own && same_request(s.spec, *request);
                                      });
    if (earlier != plan.windows.begin() + static_cast<std::ptrdiff_t>(i)) {
      slot.kind = GrainWindowPlanKind::Reference;
      slot.reference = static_cast<std::size_t>(earlier - plan.windows.begin());
      slot.table_length = earlier->table_length;
      continue;
    }
    if (remaining == 0) continue;  // the node keeps the built-in default window
    slot.kind = GrainWindowPlanKind::Own;
    // The last table that fits may be cut short: with 1000 samples left, a request for 1500 gets
    // 1000 and the budget falls to 0. Later requests that match no earlier table then get none of
    // their own.
    slot.table_length = std::min(request->length, remaining);
    remaining -= slot.table_length;
    // Eight bytes for each double in the table plus the owner record, in two allocations: the
    // record and the table's block.
    slot.bytes = 8 * slot.table_length + grain_window_owner_bytes();
    ok = ok && checked_add(layout, slot.bytes, 2);
  }
  plan.window_samples = kGrainWindowBudget - remaining;
  if (!ok) return base::unexpected(NodeResourcePlanError::LayoutOverflow);
  return plan;
}

double node_resource_internal_rate(float sample_rate, std::uint32_t oversampling) {
  // Factors other than 2 and 4 count as 1. A rate of 48000 with factor 2 gives 96000, and the
  // highest result is 384000 * 4 = 1536000.
  const std::uint32_t factor = oversampling == 2 || oversampling == 4 ? oversampling : 1;
  return sanitize_instrument_rate(sample_rate) * static_cast<double>(factor);
}

std::vector<WavetableGeometryPlan> plan_wavetable_geometries(std::span<const SharedMixture> mixtures,
                                                             double internal_rate) {
  std::vector<WavetableGeometryPlan> plans(mixtures.size());
  for (std::size_t i = 0; i < mixtures.size(); ++i) {
    // A null mixture leaves `planned` false, which is how later steps tell an absent table from a
    // failed one.
    if (mixtures[i] == nullptr) continue;
    WavetableGeometryPlan& plan = plans[i];
    plan.planned = true;
    auto geometry = bind_mixture_rate(mixtures[i], 32.0 * internal_rate);
    if (!geometry) {
      plan.failure = static_cast<std::uint8_t>(geometry.error());
      continue;
    }
    // The size is read before the geometry is moved out on the next line.
    plan.bytes = geometry->band_bytes;
    plan.geometry = std::move(*geometry);
  }
  return plans;
}

// Takes an amount out of the backing's remaining layout and returns a handle for that share. With
// {100 bytes, 3 allocations} left, a split of 60 and 2 leaves {40, 1}; asking for more than is
// left in either count panics. The handle is const, yet the backing behind it is changed. Without
// a backing nothing is accounted and the amounts are just passed on.
ResourceHandle split_consumed_layout(const ResourceHandle& handle, std::uint64_t bytes, std::uint64_t allocations) {
  if (handle.backing == nullptr) return {nullptr, {bytes, allocations}};
  dsp::StorageSize& left = handle.backing->remaining;
  if (left.bytes < bytes || left.allocations < allocations) base::panic("consumed resource layout split");
  left.bytes -= bytes;
  left.allocations -= allocations;
  return {handle.backing, {bytes, allocations}};
}

std::uint64_t mixture_owner_record_bytes() { return dsp::shared_record_size<PreparedMixtureSlot>().bytes; }

std::uint64_t grain_window_owner_bytes() { return dsp::shared_record_size<PreparedGrainWindow>().bytes; }

std::uint64_t moment_kernel_record_bytes() { return dsp::shared_record_size<PreparedMomentKernels>().bytes; }

std::shared_ptr<const MomentKernelTables> build_moment_kernel_record(const ResourceHandle& root,
                                                                     std::uint64_t moment_bank) {
  const ResourceHandle share = split_consumed_layout(root, moment_bank, 1);
  // The record's block is what the backing was charged for it.
  if (share.backing != nullptr && moment_bank != moment_kernel_record_bytes()) {
    base::panic("checked moment kernel tables split");
  }
  auto record = dsp::make_shared_record<PreparedMomentKernels>();
  record->backing = share.backing;
  fill_moment_kernel_tables(record->tables);
  // The returned pointer addresses the tables but shares ownership of the whole record, which in
  // turn holds the backing. The address is taken before the record is moved from.
  const MomentKernelTables* tables = &record->tables;
  return {std::move(record), tables};
}

// Builds a slot for each planned wavetable: unplanned ones stay at their default, failures carry
// their error code, and the rest hold a record marked Owned or Shared depending on whether a
// backing pays for it.
std::vector<WavetableMixtureSlot> prepare_wavetable_mixture_slots(std::size_t count,
                                                                  std::span<const WavetableGeometryPlan> planned,
                                                                  const ResourceHandle& root) {
  if (count > kMaxResourceWavetables || planned.size() < count) base::panic("planned wavetable mixture slot");
  std::vector<WavetableMixtureSlot> slots(count);
  for (std::size_t i = 0; i < count; ++i) {
    const WavetableGeometryPlan& plan = planned[i];
    WavetableMixtureSlot& slot = slots[i];
    if (!plan.planned) continue;  // absent
    if (!plan.geometry) {
      slot = {MixtureSlotForm::Failed, nullptr, plan.failure};
      continue;
    }
    if (plan.geometry->band_bytes != plan.bytes) base::panic("planned wavetable mip geometry");
    const ResourceHandle owner = split_consumed_layout(root, mixture_owner_record_bytes(), 1);
    split_consumed_layout(root, plan.bytes, plan.bytes > 0 ? 1 : 0);
    // The backing accounts for both parts; a refused plan keeps them there
    // until the resources go.
    auto mixture = plan_wavetable_mixture(*plan.geometry, std::nullopt);
    if (!mixture) {
      slot = {MixtureSlotForm::Failed, nullptr, static_cast<std::uint8_t>(mixture.error())};
      continue;
    }
    auto prepared = dsp::make_shared_record<PreparedMixtureSlot>(PreparedMixtureSlot{std::move(*mixture), owner.backing});
    slot = {owner.backing != nullptr ? MixtureSlotForm::Owned : MixtureSlotForm::Shared, std::move(prepared), 0};
  }
  return slots;
}

std::vector<WavetableMixtureSlot> share_resource_slots(std::span<const WavetableMixtureSlot> slots) {
  // Copies the slots; the prepared records behind them are shared, not rebuilt.
  return {slots.begin(), slots.end()};
}

// When the budget cut the count below the requested length, the table holds the first `count`
// values of the window that the full spec describes; the window is not squeezed into the shorter
// table.
std::vector<double> fill_grain_window_table(std::uint64_t count, const GrainWindowSpec& spec) {
  std::vector<double> table(count);
  for (std::uint64_t i = 0; i < count; ++i) table[i] = grain_window_value(spec, i);
  return table;
}

std::vector<GrainWindowSlot> new_absent_window_slots(std::size_t count) {
  return std::vector<GrainWindowSlot>(count);
}

std::vector<GrainWindowSlot> share_resource_slots(std::span<const GrainWindowSlot> slots) {
  return {slots.begin(), slots.end()};
}

std::vector<std::optional<CombHistoryLayout>> plan_comb_layouts(std::span<const CompiledNode> nodes,
                                                                float internal_rate) {
  std::vector<std::optional<CombHistoryLayout>> layouts(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].kind.code() != NodeKindCode::CombResonator) continue;
    const auto layout = plan_comb_history(static_cast<double>(internal_rate),
                                          static_cast<std::uint16_t>(nodes[i].kind.field(0)));
    // Nodes other than combs keep an empty entry, so indices still match the node list. A comb
    // that cannot be planned is treated as a broken invariant, not as an error to report.
    if (!layout) base::panic("prepared comb construction and bounded internal sample rate");
    layouts[i] = *layout;
  }
  return layouts;
}

BuiltNodeResources build_node_resources(const NodeResourcePlan& plan, std::span<const CompiledNode> nodes,
                                        const NodeResourceCounts& counts,
                                        std::optional<dsp::Reservation> reservation) {
  // The reservation is optional, but when given it has to equal the plan exactly, since the
  // closing check tolerates no remainder.
  if (reservation && (reservation->bytes() != plan.layout.bytes || reservation->allocations() != plan.layout.allocations)) {
    base::panic("node resource reservation matches its plan");
  }
  if (counts.nodes != plan.windows.size() || counts.windows != plan.windows.size() ||
      counts.wavetables != plan.wavetables.size() || nodes.size() != plan.windows.size()) {
    base::panic("node resource counts match the storage plan");
  }
  BuiltNodeResources built;
  ResourceHandle root;
  if (reservation) {
    built.backing = std::make_shared<SharedBacking>();
    // The size is read before the reservation is moved into the backing, which then keeps it alive
    // for as long as any table refers to the backing.
    built.backing->remaining = reservation->size();
    built.backing->reservation = std::move(*reservation);
    root.backing = built.backing;
  }
  split_consumed_layout(root, kHeaderBytes, 1);
  if (plan.reconstructed) {
    split_consumed_layout(root, plan.tables.reconstruction, 1);
    built.reconstruction = build_phase_source_tables();
    split_consumed_layout(root, plan.tables.prefilter, 1);
    built.moment.prefilter = std::make_shared<const PrefilterTables>(build_prefilter_tables());
  }
  if (plan.moment) built.moment.kernels = build_moment_kernel_record(root, plan.tables.moment_bank);
  built.mixtures = prepare_wavetable_mixture_slots(plan.wavetables.size(), plan.wavetables, root);
  built.comb_layouts = plan_comb_layouts(nodes, static_cast<float>(plan.internal_rate));
  built.windows = new_absent_window_slots(plan.windows.size());
  for (std::size_t i = 0; i < plan.windows.size(); ++i) {
    const GrainWindowPlanSlot& slot = plan.windows[i];
    if (slot.kind == GrainWindowPlanKind::Reference) {
      // The owner always has the lower index and is therefore already built: if slot 4 refers to
      // slot 1, both end up sharing one window.
      built.windows[i] = built.windows[slot.reference];
      continue;
    }
    if (slot.kind != GrainWindowPlanKind::Own) continue;
    const ResourceHandle share = split_consumed_layout(root, slot.bytes, 2);
    if (share.size.bytes != 8 * slot.table_length + grain_window_owner_bytes() || share.size.allocations != 2) {
      base::panic("checked grain-window owner split");
    }
    auto window = dsp::make_shared_record<PreparedGrainWindow>();
    window->spec = slot.spec;
    window->table = fill_grain_window_table(slot.table_length, slot.spec);
    window->backing = share.backing;
    built.windows[i] = {share.backing != nullptr ? PreparedWindowSelector::Owned : PreparedWindowSelector::Shared,
                        std::move(window)};
  }
  // Catches a plan that charged for something the build did not take; taking too much has already
  // panicked in split_consumed_layout.
  if (built.backing != nullptr &&
      (built.backing->remaining.bytes != 0 || built.backing->remaining.allocations != 0)) {
    base::panic("shared backing must consume its exact reserved layout");
  }
  return built;
}

// Makes another set of handles on the built tables. Copying costs slot vectors and pointers, while
// the tables and the backing stay shared with `built`.
PreparedNodeResources prepare_node_resources(const BuiltNodeResources& built, const NodeResourceCounts& counts) {
  if (counts.windows != built.windows.size() || counts.nodes != built.comb_layouts.size()) {
    base::panic("prepared node resource counts");
  }
  PreparedNodeResources prepared;
  prepared.backing = built.backing;
  prepared.windows = share_resource_slots(built.windows);
  prepared.comb_layouts = built.comb_layouts;
  prepared.reconstruction = built.reconstruction;
  prepared.moment = built.moment;
  if (counts.wavetables != built.mixtures.size()) base::panic("prepared node resource counts");
  prepared.mixtures = share_resource_slots(built.mixtures);
  return prepared;
}

}  // namespace velloran::synth
