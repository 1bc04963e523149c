/*
 * Plans and builds band-limited polynomial tables for one wavetable: a level per harmonic limit,
 * and a table per frame in each level. plan_reconstruction_storage checks the shape and counts
 * bytes and allocations; build_reconstruction_storage then transforms each source frame once and
 * resynthesizes it for every planned level. The plan points at the caller's spec, so that spec
 * must stay alive and unchanged until the build returns. prepare_reconstruction_wavetable runs
 * both steps and passes the validator's message on for bad input.
 */
#include "synth-core/synth/wavetable/reconstruction/reconstruction_storage.hpp"

#include <algorithm>
#include <bit>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/memory/shared_record.hpp"
#include "fft-core/prepared_fft.hpp"
#include "synth-core/synth/wavetable/wavetable_bank.hpp"

namespace velloran::synth {
namespace {

SynthError storage_error(dsp::StorageLayoutError error) {
  return SynthError::memory(dsp::SynthesisMemoryError::storage(error));
}

// False means overflow, and out then holds the wrapped value. Operands are taken by value, so out
// may also be one of them, as with the running totals.
bool mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

struct FrameSpectrum {
  std::vector<double> re;
  std::vector<double> im;
};

// The level's band-limited table of one frame: bins 1..=c and their mirror
// images N - l moved to T - l, scaled by T / N, then back to T samples.
ReconstructionFrameTable resynthesize_frame(const FrameSpectrum& source, std::size_t table_length,
                                            std::uint64_t harmonics, double scale,
                                            const fft::PreparedFft<double>& plan, std::vector<double>& re,
                                            std::vector<double>& im) {
  const std::size_t n = source.re.size();
  // The inverse transform leaves its output in these buffers, which the next frame reuses, so they
  // are cleared first. Bins 0 and N / 2 are not copied, so a frame's mean is dropped.
  std::fill(re.begin(), re.end(), 0.0);
  std::fill(im.begin(), im.end(), 0.0);
  for (std::size_t l = 1; l <= harmonics; ++l) {
    re[l] = scale * source.re[l];
    im[l] = scale * source.im[l];
    re[table_length - l] = scale * source.re[n - l];
    im[table_length - l] = scale * source.im[n - l];
  }
  fft::inverse_fft(plan, re, im);
  // Only the real part is used: the source samples are real, so mirrored bins are conjugates and
  // im holds no more than rounding residue.
  std::vector<SpanPolynomial> cells = dsp::build_periodic_entry_table(table_length, re);
  ReconstructionFrameTable table;
  table.cells = dsp::ExactArray<SpanPolynomial>(table_length);
  std::copy(cells.begin(), cells.end(), table.cells.begin());
  return table;
}

}  // namespace

base::Result<ReconstructionStoragePlan, SynthError> plan_reconstruction_storage(const WavetableSpec& spec) {
  using dsp::StorageLayoutError;
  if (!validate_wavetable_frames(std::span<const WavetableSpec>(&spec, 1))) {
    return base::unexpected(storage_error(StorageLayoutError::InvalidShape));
  }
  ReconstructionStoragePlan plan;
  plan.wavetable = &spec;
  const std::uint64_t frames = spec.frames.size();
  std::uint64_t c = spec.frames.front().size() / 2 - 1;
  for (;;) {
    // c is one less than a power of two and the halving keeps it so, which makes t a power of two.
    // N = 256 gives limits 127, 63, 31, 15, 7, 3, 1 and tables from 4096 down to 64 cells; N =
    // 4096 starts at c = 2047, where 32 * c is exactly 65504.
    const std::uint64_t t = 32 * (c + 1);
    if (32 * c > 65504 || !std::has_single_bit(t)) {
      return base::unexpected(storage_error(StorageLayoutError::InvalidShape));
    }
    plan.levels.push_back({frames, 16 * frames, t, 64 * t, c, t});
    plan.level_list_bytes += 24;
    if (c == 1) break;
    c >>= 1;
  }
  plan.level_count = plan.levels.size();
  dsp::StorageSize total;
  for (const MipLevelPlan& level : plan.levels) {
    std::uint64_t tables = 0;
    std::uint64_t bytes = 0;
    std::uint64_t allocations = (level.table_bytes != 0 ? level.frame_count : 0) + (level.frame_header_bytes != 0);
    if (!mul(level.frame_count, level.table_bytes, tables) || !add(tables, level.frame_header_bytes, bytes) ||
        !add(total.bytes, bytes, total.bytes) || !add(total.allocations, allocations, total.allocations)) {
      return base::unexpected(storage_error(StorageLayoutError::CapacityOverflow));
    }
  }
  // The level list is one more allocation. A single frame of 256 samples needs 8128 cells of 64
  // bytes, 7 frame headers of 16 and 7 list entries of 24: 520472 bytes in 15 allocations.
  if (!add(total.bytes, plan.level_list_bytes, total.bytes) ||
      !add(total.allocations, plan.level_count > 0 ? 1 : 0, total.allocations)) {
    return base::unexpected(storage_error(StorageLayoutError::CapacityOverflow));
  }
  plan.total = total;
  return plan;
}

std::shared_ptr<const ReconstructionStorage> build_reconstruction_storage(const ReconstructionStoragePlan& plan,
                                                                          dsp::Reservation lease) {
  // A lease without a budget skips this check. The spectra and work buffers below are not part of
  // the plan's total.
  if (lease.budget() && lease.size() != plan.total) {
    base::panic("reconstruction storage lease differs from its plan");
  }
  const WavetableSpec& spec = *plan.wavetable;
  const std::size_t n = spec.frames.front().size();
  const fft::PreparedFft<double> source_plan = fft::prepare_fft<double>(n);
  std::vector<FrameSpectrum> spectra(spec.frames.size());
  for (std::size_t f = 0; f < spec.frames.size(); ++f) {
    spectra[f].re.assign(spec.frames[f].begin(), spec.frames[f].end());
    spectra[f].im.assign(n, 0.0);
    fft::forward_fft(source_plan, spectra[f].re, spectra[f].im);
  }

  auto storage = dsp::make_shared_record<ReconstructionStorage>();
  storage->level_list = dsp::ExactArray<ReconstructionLevel>(plan.levels.size());
  for (std::size_t k = 0; k < plan.levels.size(); ++k) {
    const MipLevelPlan& level = plan.levels[k];
    const std::size_t t = level.cell_count;
    const fft::PreparedFft<double> level_plan = fft::prepare_fft<double>(t);
    const double scale = static_cast<double>(t) / static_cast<double>(n);
    std::vector<double> re(t);
    std::vector<double> im(t);
    ReconstructionLevel& built = storage->level_list[k];
    built.frames = dsp::ExactArray<ReconstructionFrameTable>(level.frame_count);
    built.harmonic_count = level.harmonic_count;
    for (std::size_t f = 0; f < level.frame_count; ++f) {
      built.frames[f] = resynthesize_frame(spectra[f], t, level.harmonic_count, scale, level_plan, re, im);
    }
  }
  storage->wavetable_id = spec.id;
  storage->kernel_level = dsp::detect_enclosure_simd_level();
  // The record takes over the lease, so the reservation stays with the tables it pays for.
  storage->lease = std::move(lease);
  return storage;
}

base::Result<std::shared_ptr<const ReconstructionStorage>, std::string> prepare_reconstruction_wavetable(
    const WavetableSpec& spec) {
  if (auto checked = validate_wavetable_frames(std::span<const WavetableSpec>(&spec, 1)); !checked) {
    return base::unexpected(std::move(checked.error()));
  }
  auto plan = plan_reconstruction_storage(spec);
  // The same validation has just passed, so a failed plan here is a broken invariant and not bad
  // input.
  if (!plan) base::panic("validated reconstruction shape");
  return build_reconstruction_storage(*plan);
}

}  // namespace velloran::synth
