#pragma once

// The windowed-sinc sample reader: band-limited stereo output of a stored
// two-channel sample at any fractional frame position and playback ratio.
// The two process-wide readers (ordered and balanced) share the coefficient
// table and pick their kernels once from the processor's features. Reads
// never allocate, lock or fail: a NaN or infinite position gives NaN, a NaN
// ratio reads at full bandwidth.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp-core/cpu/cpu_features.hpp"
#include "dsp-core/memory/unset_array.hpp"
#include "dsp-core/sample_sinc/sinc_kernels.hpp"
#include "dsp-core/sample_sinc/sinc_table.hpp"

namespace velloran::dsp {

struct SincAddress;

// Addresses eight lanes at once (positions in [0, 2^31), ratios in [0, 2]),
// with the results of address_sinc_read for each.
using SincAddressEight = void (*)(const double* positions, const double* ratios,
                                  SincAddress* out);

struct SincReader {
  const SincCoefficientTable* table = nullptr;
  SincReduction reduction = SincReduction::Ordered;
  SincKernelSet kernels;
  // The widest form the processor has: AVX-512F, else AVX, else SSE2.
  SincAddressEight address_eight = nullptr;
};

// A reader of the given reduction with the kernels the features allow;
// builds the table first if needed (never call it on the audio thread).
SincReader build_sinc_reader(SincReduction reduction, const CpuFeatures& features);

// The process-wide readers, built once on first use from the effective
// processor features.
const SincReader& ordered_sinc_reader();
const SincReader& balanced_sinc_reader();
const SincReader& sinc_reader(SincReduction reduction);

// One lane of a batch read. The right channel is at least as long as the
// left, whose length governs all addressing.
struct SincLane {
  std::span<const float> left;
  std::span<const float> right;
  double position = 0.0;  // frames
  double ratio = 1.0;     // source frames per output frame
};

// Where one read lands: the bandwidth step and phase row, the two blend
// fractions and the first frame of the 64-frame window.
struct SincAddress {
  std::size_t step = 0;
  std::size_t phase = 0;
  double phase_fraction = 0.0;
  double bandwidth_fraction = 0.0;
  std::int64_t window_start = 0;
};

// The part of an address the ratio alone decides: the bandwidth step and
// the blend towards step + 1, as address_sinc_read finds them.
struct SincBandwidth {
  double fraction = 0.0;
  std::uint32_t step = 0;
};

SincBandwidth sinc_bandwidth_of(double ratio);

// A lane whose ratio is given by its bandwidth (sinc_bandwidth_of), for
// callers that keep one ratio over many reads.
struct SincPlannedLane {
  std::span<const float> left;
  std::span<const float> right;
  double position = 0.0;
  SincBandwidth bandwidth;
};

inline constexpr std::size_t kMostPlannedSincReads = 256;

// out[i] is read_sinc_sample of lanes[i] at the ratio its bandwidth came
// from. The lanes go through the widest batches their count allows, and
// the coefficient rows of each batch are fetched while the one before is
// summed. At most kMostPlannedSincReads lanes.
void read_sinc_planned(const SincReader& reader, std::span<const SincPlannedLane> lanes, bool periodic,
                       SincPair* out);

// The planned reads of read_sinc_planned placed one lane at a time, for
// callers that find each lane as they go: each lane's row selection and
// window are kept straight in the kernels' arrays. A lane whose window
// crosses an edge keeps its channels and start until its batch copies the
// window. The last three slots are the spare lanes of a batch of five to
// seven.
struct SincEdgeLane {
  std::span<const float> left;
  std::span<const float> right;
  std::int64_t start = 0;
};

struct SincPlacedReads {
  UnsetArray<SincRowSelection, kMostPlannedSincReads + 3> selections;
  UnsetArray<SincWindow, kMostPlannedSincReads + 3> windows;
  UnsetArray<SincEdgeLane, kMostPlannedSincReads> edges;
  // Some lane placed since the last read_sinc_placed crosses an edge: the
  // batches need not look for edge lanes while none was placed.
  bool has_edges = false;
};

// place_sinc_read for lanes off its inline path: a position outside
// [0, 2^31), a channel too short or a step beyond 31 (which stops the
// program).
void place_sinc_read_outside(const SincReader& reader, SincPlacedReads& reads, std::size_t i,
                             const SincPlannedLane& lane, bool periodic);

// Lane i's window from frame t of the channels, or its edge lane where the
// 64 taps reach past either end of them.
inline void place_sinc_window(SincPlacedReads& reads, std::size_t i, std::span<const float> left,
                              std::span<const float> right, std::int64_t t) {
  const auto length = static_cast<std::int64_t>(left.size());
  if (t >= 0 && t <= length - 64) {
    reads.windows[i].left = left.data() + t;
    reads.windows[i].right = right.data() + t;
  } else {
    reads.windows[i].left = nullptr;
    reads.edges[i] = {left, right, t};
    reads.has_edges = true;
  }
}

// place_sinc_read of a lane known to take its inline path: a position in
// [0, 2^31), a left channel of at least one frame, a right one as long and
// a step of at most 31. `rows` is the reader's coefficient table.
inline void place_sinc_read_inside(const float* rows, SincPlacedReads& reads, std::size_t i,
                                   std::span<const float> left, std::span<const float> right, double position,
                                   SincBandwidth bandwidth) {
  // 512 p is exact below 2^31; its truncation holds the frame above its
  // low nine bits and the phase row in them, as the floor of p and of 512
  // times its fraction give them, and what the truncation leaves is the
  // phase fraction, exactly: one conversion each way instead of two. The
  // added 0.0 turns a -0.0 into the +0.0 its fraction has there.
  const double scaled = (position + 0.0) * 512.0;
  const auto whole = static_cast<std::int64_t>(scaled);
  SincRowSelection& s = reads.selections[i];
  s.row = rows + SincCoefficientTable::row_offset(bandwidth.step, static_cast<std::size_t>(whole & 511));
  s.phase_fraction = scaled - static_cast<double>(whole);
  s.bandwidth_fraction = bandwidth.fraction;
  place_sinc_window(reads, i, left, right, (whole >> 9) - 31);
}

// Lane i (below kMostPlannedSincReads) of a placed set, as read_sinc_planned
// places it. Inline, and with the lane's fields taken apart: placing is a
// few operations per read, and a call, or a lane built in memory for one,
// cost as much again.
inline void place_sinc_read(const SincReader& reader, SincPlacedReads& reads, std::size_t i,
                            std::span<const float> left, std::span<const float> right, double position,
                            SincBandwidth bandwidth, bool periodic) {
  const double p = position;
  if (!(p >= 0.0 && p < 2147483648.0) || left.empty() || right.size() < left.size() || bandwidth.step > 31)
      [[unlikely]] {
    place_sinc_read_outside(reader, reads, i, SincPlannedLane{left, right, position, bandwidth}, periodic);
    return;
  }
  place_sinc_read_inside(reader.table->values().data(), reads, i, left, right, p, bandwidth);
}

// out[i] is read_sinc_planned's value of placed lane i, i < count, through
// the same batches; the spare slots of `reads` are overwritten and its
// edge lanes are forgotten.
void read_sinc_placed(const SincReader& reader, SincPlacedReads& reads, std::size_t count, bool periodic,
                      SincPair* out);

// A finite position of magnitude 2^63 or more: modulo the length with the
// periodic edge, else -64 below zero and length + 64 above.
double normalise_lane_position(double position, std::size_t length, bool periodic);

// Steps 2 to 6 of a read on an already normalised position.
SincAddress address_sinc_read(double position, double ratio);

// The AVX-512F form of eight address_sinc_read calls; call only where the
// processor has AVX-512F and every lane is inside the ranges above.
void address_sinc_batch8_avx512(const double* positions, const double* ratios, SincAddress* out);
// The same at AVX, for processors that have it.
void address_sinc_batch8_avx(const double* positions, const double* ratios, SincAddress* out);
// And at SSE2, which every x86-64 processor has.
void address_sinc_batch8_sse2(const double* positions, const double* ratios, SincAddress* out);

// Fills 64 frames of each channel from `start` with clamped or wrapped
// indices; the sample must hold at least one frame.
void read_edge_window(std::span<const float> left, std::span<const float> right,
                      std::int64_t start, bool periodic, float* left_out, float* right_out);

SincPair read_sinc_sample(const SincReader& reader, std::span<const float> left,
                          std::span<const float> right, bool periodic, double position,
                          double ratio);

// Pair i belongs to lane i; all lanes share the periodic flag.
std::array<SincPair, 2> read_sinc_batch2(const SincReader& reader,
                                         const std::array<SincLane, 2>& lanes, bool periodic);
std::array<SincPair, 3> read_sinc_batch3(const SincReader& reader,
                                         const std::array<SincLane, 3>& lanes, bool periodic);
std::array<SincPair, 4> read_sinc_batch4(const SincReader& reader,
                                         const std::array<SincLane, 4>& lanes, bool periodic);
std::array<SincPair, 8> read_sinc_batch8(const SincReader& reader,
                                         const std::array<SincLane, 8>& lanes, bool periodic);

}  // namespace velloran::dsp
