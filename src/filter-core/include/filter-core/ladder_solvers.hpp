#pragma once

// The implicit per-sample equations of the four-stage ladder, solved by
// damped Newton iteration from the previous sample's stage outputs (closed
// form when the stages are linear). The tanh solver serves the
// single-precision step, the accurate solver (cancellation-free differences,
// fused residuals, relative convergence test) the double-precision step.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dsp-core/cpu/cpu_features.hpp"

namespace velloran::filter {

struct LadderSolveInput {
  std::array<double, 4> integrators{};
  double g = 0;
  double k = 0;
  double saturation = 0;
  double u = 0;
};

struct LadderSolveResult {
  std::array<double, 4> stages{};
  std::uint8_t iterations = 0;
  double residual = 0;
  // The solver's own verdict on `stages`, from the system it last evaluated.
  bool converged = false;
};

// One evaluation of the equations at a point: residuals, the Jacobian's
// diagonal, its sub-diagonal couplings c2..c4 and corner J14, and (accurate
// solver only) the residual scales.
struct LadderSystem {
  std::array<double, 4> residuals{};
  std::array<double, 4> diagonal{};
  std::array<double, 3> couplings{};
  double corner = 0;
  std::array<double, 4> scales{};
};

inline constexpr int kLadderMaxNewtonSteps = 16;
// 2^-46, the accurate solver's relative tolerance.
inline constexpr double kLadderRelativeTolerance = 1.4210854715202004e-14;

// tanh(a) - tanh(b) without cancellation when a and b share a sign.
double tanh_difference(double a, double b);

LadderSystem ladder_tanh_system(const LadderSolveInput& input, const std::array<double, 4>& y);
LadderSystem ladder_accurate_system(const LadderSolveInput& input,
                                    const std::array<double, 4>& y);
double ladder_relative_residual(const LadderSystem& system);
bool ladder_accurate_converged(const LadderSolveInput& input, const std::array<double, 4>& y);

// Which compiled body runs the ladders' lanes: lane_tanh_kernel_for's (0
// SSE2, 1 AVX2, 2 AVX-512F), or 3 where the processor has AVX but not AVX2
// (four ladders a vector in AVX's own operations).
inline constexpr std::uint8_t kLadderAvxKernel = 3;
std::uint8_t ladder_kernel_for(const dsp::CpuFeatures& features);

// At the kernel level in effect, or at the given body (ladder_kernel_for):
// every body gives the same result.
LadderSolveResult solve_ladder_tanh(const LadderSolveInput& input,
                                    const std::array<double, 4>& start);
LadderSolveResult solve_ladder_tanh(const LadderSolveInput& input, const std::array<double, 4>& start,
                                    std::uint8_t kernel);
// Each ladder of `inputs` from its start into `results` (the shortest length
// counts), with the bits, iterations, residual and verdict that
// solve_ladder_tanh gives it alone; the ladders share the lanes of vectors.
void solve_ladders_tanh(std::span<const LadderSolveInput> inputs, std::span<const std::array<double, 4>> starts,
                        std::span<LadderSolveResult> results);
void solve_ladders_tanh(std::span<const LadderSolveInput> inputs, std::span<const std::array<double, 4>> starts,
                        std::span<LadderSolveResult> results, std::uint8_t kernel);
// Up to kWidth ladders laid out term by term, each term's ladders side by
// side, so that a solve reads and leaves its lanes without packing. In: the
// integrators, coefficients, inputs and starting stages; out: each ladder's
// solved stages, steps, residual and verdict, as solve_ladder_tanh gives
// them for it alone. Ladders past the count are zeroed.
struct LadderLanes {
  static constexpr std::size_t kWidth = 16;
  alignas(64) double integrators[4][kWidth];
  alignas(64) double stages[4][kWidth];
  alignas(64) double g[kWidth];
  alignas(64) double k[kWidth];
  alignas(64) double saturation[kWidth];
  alignas(64) double u[kWidth];
  alignas(64) double residual[kWidth];
  // Each lane's `stage_tanh` is the tanh of its `tanh_of`. Read when
  // `tanh_known`: a start with the bits of `tanh_of` takes its tanh from
  // here. Left by every solve, a pair of the same kind: for a lane that
  // iterated, the tanh of its solved stages.
  alignas(64) double stage_tanh[4][kWidth];
  alignas(64) double tanh_of[4][kWidth];
  std::uint8_t iterations[kWidth];
  bool converged[kWidth];
  // No initialiser, so that lanes kept in thread storage are zeroed
  // without a guard: every solve's caller sets it.
  bool tanh_known;
};

void solve_ladder_lanes_tanh(LadderLanes& ladders, std::size_t count, std::uint8_t kernel);
// The same for lanes whose ladders past the count already hold zeros, as
// a solve leaves them.
void solve_zeroed_ladder_lanes_tanh(LadderLanes& ladders, std::size_t count, std::uint8_t kernel);
LadderSolveResult solve_ladder_accurate(const LadderSolveInput& input,
                                        const std::array<double, 4>& start);

}  // namespace velloran::filter
