#include "filter-core/ladder_solvers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "dsp-core/cpu/cpu_features.hpp"
#include "filter-core/lane_tanh.hpp"
#include "lane_tanh_kernel.hpp"

namespace velloran::filter {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Largest magnitude; a NaN anywhere makes the result NaN, so that no
// measure can look converged.
double max_magnitude(const std::array<double, 4>& values) {
  double m = 0.0;
  for (double v : values) {
    const double a = std::fabs(v);
    if (a > m || std::isnan(a)) m = a;
    if (std::isnan(m)) break;
  }
  return m;
}

double max_magnitude_or_infinity(const std::array<double, 4>& values) {
  for (double v : values) {
    if (!std::isfinite(v)) return kInfinity;
  }
  return max_magnitude(values);
}

double blend(double saturation, double v) {
  return saturation * std::tanh(v) + (1.0 - saturation) * v;
}

double sech_squared(double v) {
  const double e = std::exp(-2.0 * std::fabs(v));
  return 4.0 * e / ((e + 1.0) * (e + 1.0));
}

// The accurate system's residuals and scales when the stages are linear.
// With saturation 0 every tanh term is multiplied by a zero, which can only
// change the sign of a zero residual, and |T(v)| is |v|: the measures equal
// those of the full evaluation without its exponentials.
LadderSystem linear_accurate_system(const LadderSolveInput& in, const std::array<double, 4>& y) {
  const double lin = 1.0 - in.saturation;
  const double g = in.g;
  const auto& s = in.integrators;
  const double x = in.u - in.k * y[3];
  const std::array<double, 4> below = {x, y[0], y[1], y[2]};
  LadderSystem sys;
  for (int i = 0; i < 4; ++i) sys.residuals[i] = std::fma(-g, (below[i] - y[i]) * lin, y[i] - s[i]);
  const double ag = std::fabs(g);
  const double tx = std::fabs(x);
  std::array<double, 4> ty{};
  for (int i = 0; i < 4; ++i) ty[i] = std::fabs(y[i]);
  sys.scales[0] = (ty[0] + tx) * ag + (std::fabs(s[0]) + std::fabs(y[0]));
  sys.scales[1] = (ty[1] + ty[0]) * ag + (std::fabs(s[1]) + std::fabs(y[1]));
  sys.scales[2] = (ty[2] + ty[1]) * ag + (std::fabs(s[2]) + std::fabs(y[2]));
  sys.scales[3] = std::fabs(s[3]) + std::fabs(y[3]) + (ty[3] + ty[2]) * ag;
  return sys;
}

LadderSolveResult closed_form(const LadderSolveInput& in, bool accurate) {
  const double g = in.g;
  const double d = g + 1.0;
  const double G = g / d;
  const auto& s = in.integrators;
  const double S = (((s[0] / d) * G + s[1] / d) * G + s[2] / d) * G + s[3] / d;
  const double x1 = (in.u - S * in.k) / ((G * G) * (G * G) * in.k + 1.0);
  LadderSolveResult result;
  auto& y = result.stages;
  y[0] = x1 * G + s[0] / d;
  y[1] = G * y[0] + s[1] / d;
  y[2] = G * y[1] + s[2] / d;
  y[3] = G * y[2] + s[3] / d;
  // One evaluation serves both the reported residual and the verdict.
  if (accurate) {
    const LadderSystem sys = linear_accurate_system(in, y);
    result.residual = max_magnitude_or_infinity(sys.residuals);
    result.converged = ladder_relative_residual(sys) <= kLadderRelativeTolerance;
  } else {
    result.residual = max_magnitude(ladder_tanh_system(in, y).residuals);
    result.converged = result.residual <= (max_magnitude(in.integrators) + 1.0) * 1e-10;
  }
  result.iterations = 0;
  return result;
}

// The Newton step of the four coupled stages: substitution down the chain,
// with the corner feedback folded into the last stage. Shared by the scalar
// and the lane solver, whose systems hold their terms in arrays or vectors.
template <class System>
[[gnu::always_inline]] inline std::array<double, 4> chain_direction(const System& sys) {
  const auto& r = sys.residuals;
  const auto& j = sys.diagonal;
  const double c2 = sys.couplings[0];
  const double c3 = sys.couplings[1];
  const double c4 = sys.couplings[2];
  const double corner = sys.corner / j[0];
  const double a1 = -r[0] / j[0];
  const double a2 = (c2 * a1 - r[1]) / j[1];
  const double a3 = (c3 * a2 - r[2]) / j[2];
  const double a4 = (c4 * a3 - r[3]) / j[3];
  const double e2 = c2 * corner / j[1];
  const double e3 = c3 * e2 / j[2];
  const double e4 = c4 * e3 / j[3];
  const double d4 = a4 / (1.0 + e4);
  return {a1 - corner * d4, a2 - e2 * d4, a3 - e3 * d4, d4};
}

std::array<double, 4> newton_direction(const LadderSystem& sys) { return chain_direction(sys); }

// The accurate solver's damped Newton loop; the tanh solver runs the same
// loop in lanes below, its measure serving as its reported residual.
template <class System, class Measure, class Report>
LadderSolveResult newton(const LadderSolveInput& in, const std::array<double, 4>& start,
                         double tolerance, System system, Measure measure, Report report) {
  std::array<double, 4> y = start;
  LadderSystem sys = system(in, y);
  int steps = 0;
  for (;;) {
    const double n = measure(sys);
    if (steps == kLadderMaxNewtonSteps || n <= tolerance) {
      return {y, static_cast<std::uint8_t>(steps), report(sys), n <= tolerance};
    }
    const std::array<double, 4> delta = newton_direction(sys);
    double lambda = 1.0;
    std::array<double, 4> trial{};
    LadderSystem trial_sys;
    for (int attempt = 0; attempt < 9; ++attempt, lambda *= 0.5) {
      for (int i = 0; i < 4; ++i) trial[i] = y[i] + lambda * delta[i];
      trial_sys = system(in, trial);
      if (measure(trial_sys) < n) break;
    }
    y = trial;
    sys = trial_sys;
    ++steps;
  }
}

// The tanh solver with the four stages in the lanes of one vector: one lane
// tanh for the stages and one for the feedback input per evaluation, the
// per-solve constants taken once. Each lane computes what the scalar
// statement for its stage computes, in the same order, so every level gives
// the same bits as the scalar system.
using lanes::D4;

struct TanhLanesSolve {
  D4 integrators;
  double g;
  double k;
  double kg;
  double saturation;
  double linear;
  double u;
};

struct TanhLanesSystem {
  D4 residuals;
  D4 diagonal;
  D4 couplings;
  double corner;
};

[[gnu::always_inline]] inline TanhLanesSolve tanh_lanes_solve(const LadderSolveInput& in) {
  const auto& s = in.integrators;
  return {D4{s[0], s[1], s[2], s[3]}, in.g, in.k, in.k * in.g, in.saturation, 1.0 - in.saturation, in.u};
}

// `y3` is y[3] as a scalar (the same value), so that the feedback input need
// not wait for a lane to be taken out of the vector.
[[gnu::always_inline]] inline TanhLanesSystem tanh_lanes_system(const TanhLanesSolve& c, D4 y, double y3) {
  const double sat = c.saturation;
  const double lin = c.linear;
  const D4 h = lanes::lane_tanh_body(y);
  const D4 t = sat * h + y * lin;
  const D4 slope = (1.0 - h * h) * sat + lin;
  const double x = c.u - c.k * y3;
  // In a vector too: the scalar body's bit moves between register files
  // would lengthen the chain.
  const double hx = lanes::lane_tanh_body(lanes::D2{x, x})[0];
  const double t0 = x * lin + sat * hx;
  const double d0 = (1.0 - hx * hx) * sat + lin;
  const D4 before = {t0, t[0], t[1], t[2]};
  TanhLanesSystem sys;
  sys.residuals = y - c.integrators - (before - t) * c.g;
  sys.couplings = slope * c.g;
  sys.diagonal = 1.0 + sys.couplings;
  sys.corner = c.kg * d0;
  return sys;
}

// max |r_i|, or the first NaN among them, as max_magnitude gives it.
[[gnu::always_inline]] inline double lanes_max_magnitude(D4 r) {
  const D4 a = lanes::from_bits<D4>(lanes::to_bits(r) & lanes::splat_bits<D4>(0x7fffffffffffffffull));
  const auto nan = a != a;
  if ((nan[0] | nan[1] | nan[2] | nan[3]) != 0) {
    for (int i = 0; i < 4; ++i) {
      if (std::isnan(a[i])) return a[i];
    }
  }
  const double m01 = a[1] > a[0] ? a[1] : a[0];
  const double m23 = a[3] > a[2] ? a[3] : a[2];
  return m23 > m01 ? m23 : m01;
}

struct TanhLanesDirection {
  D4 delta;
  double d4;
};

[[gnu::always_inline]] inline TanhLanesDirection tanh_lanes_direction(const TanhLanesSystem& sys) {
  const std::array<double, 4> d = chain_direction(sys);
  return {D4{d[0], d[1], d[2], d[3]}, d[3]};
}

[[gnu::always_inline]] inline LadderSolveResult solve_tanh_lanes(const LadderSolveInput& in,
                                                                 const std::array<double, 4>& start) {
  const double tolerance = (max_magnitude(in.integrators) + 1.0) * 1e-10;
  const TanhLanesSolve c = tanh_lanes_solve(in);
  D4 y = {start[0], start[1], start[2], start[3]};
  double y3 = start[3];
  TanhLanesSystem sys = tanh_lanes_system(c, y, y3);
  double n = lanes_max_magnitude(sys.residuals);
  int steps = 0;
  while (steps != kLadderMaxNewtonSteps && !(n <= tolerance)) {
    const TanhLanesDirection direction = tanh_lanes_direction(sys);
    double lambda = 1.0;
    D4 trial;
    double trial3 = 0.0;
    double measured = 0.0;
    for (int attempt = 0; attempt < 9; ++attempt, lambda *= 0.5) {
      trial = y + lambda * direction.delta;
      trial3 = y3 + lambda * direction.d4;
      sys = tanh_lanes_system(c, trial, trial3);
      measured = lanes_max_magnitude(sys.residuals);
      if (measured < n) break;
    }
    y = trial;
    y3 = trial3;
    n = measured;
    ++steps;
  }
  return {{y[0], y[1], y[2], y[3]}, static_cast<std::uint8_t>(steps), n, n <= tolerance};
}

LadderSolveResult solve_tanh_sse2(const LadderSolveInput& in, const std::array<double, 4>& start) {
  return solve_tanh_lanes(in, start);
}
[[gnu::target("avx2")]] LadderSolveResult solve_tanh_avx2(const LadderSolveInput& in,
                                                          const std::array<double, 4>& start) {
  return solve_tanh_lanes(in, start);
}
[[gnu::target("avx512f")]] LadderSolveResult solve_tanh_avx512(const LadderSolveInput& in,
                                                              const std::array<double, 4>& start) {
  return solve_tanh_lanes(in, start);
}

// Many ladders at once, one ladder per lane: every lane runs the statements
// of the loop above for its own ladder, so each takes its own iterations,
// damping and verdict, while the chain of divisions and tanh that bounds one
// solve by latency runs for all lanes together. A lane whose line search or
// solve has ended keeps its values; the round goes on while any lane works.
template <class V>
using LaneMask = decltype(V{} < V{});

template <class V>
struct AcrossSolve {
  V s[4];
  V g;
  V k;
  V kg;
  V saturation;
  V linear;
  V u;
  V tolerance;
};

// The residuals at a point and the tanh they were evaluated from; the
// Jacobian's terms follow from those tanh (across_slopes) only where a
// lane takes another step, so a solve's last evaluation skips them.
template <class V>
struct AcrossSystem {
  V residuals[4];
  V diagonal[4];
  V couplings[3];
  V corner;
  // tanh of the stages the system was evaluated at, and of its input.
  V tanh[4];
  V tanh_x;
};

// The feedback input at stages y.
template <class V>
[[gnu::always_inline]] inline V across_input(const AcrossSolve<V>& c, const V* y) {
  return c.u - c.k * y[3];
}

// The system's residuals at y, whose input is x, from the tanh of its
// stages, `h`, and of its input, `hx`. `kUnit`: every lane that counts has
// saturation 1 (the default), its linear share +0, so that sat * h is h
// itself (a NaN keeps its bits) and the product is left out.
template <class V, bool kUnit = false>
[[gnu::always_inline]] inline void across_system_at(const AcrossSolve<V>& c, const V (&y)[4], V x, const V (&h)[4],
                                                    V hx, AcrossSystem<V>& sys) {
  const V sat = c.saturation;
  const V lin = c.linear;
  V t[4];
  for (int i = 0; i < 4; ++i) {
    sys.tanh[i] = h[i];
    t[i] = (kUnit ? h[i] : sat * h[i]) + y[i] * lin;
  }
  sys.tanh_x = hx;
  const V t0 = x * lin + (kUnit ? hx : sat * hx);
  sys.residuals[0] = y[0] - c.s[0] - (t0 - t[0]) * c.g;
  for (int i = 1; i < 4; ++i) sys.residuals[i] = y[i] - c.s[i] - (t[i - 1] - t[i]) * c.g;
}

template <class V>
[[gnu::always_inline]] inline void across_system_with(const AcrossSolve<V>& c, const V (&y)[4], const V (&h)[4],
                                                      V hx, AcrossSystem<V>& sys) {
  across_system_at(c, y, across_input(c, y), h, hx, sys);
}

// The same, the input's tanh evaluated here.
template <class V, class Cells>
[[gnu::always_inline]] inline void across_system_from(const AcrossSolve<V>& c, const V (&y)[4], const V (&h)[4],
                                                      AcrossSystem<V>& sys) {
  const V x = across_input(c, y);
  across_system_at(c, y, x, h, lanes::lane_tanh_body<V, Cells>(x), sys);
}

// The Jacobian's diagonal, couplings and corner from the system's tanh.
// `kUnit` as for across_system_at: (1 - h^2) * 1 + 0 is 1 - h^2, which is
// never -0.
template <class V, bool kUnit = false>
[[gnu::always_inline]] inline void across_slopes(const AcrossSolve<V>& c, AcrossSystem<V>& sys) {
  const V sat = c.saturation;
  const V lin = c.linear;
  for (int i = 0; i < 4; ++i) {
    const V h = sys.tanh[i];
    const V q = (kUnit ? 1.0 - h * h : (1.0 - h * h) * sat + lin) * c.g;
    if (i < 3) sys.couplings[i] = q;
    sys.diagonal[i] = 1.0 + q;
  }
  const V hx = sys.tanh_x;
  const V d0 = kUnit ? 1.0 - hx * hx : (1.0 - hx * hx) * sat + lin;
  sys.corner = c.kg * d0;
}

template <class V, class Cells>
[[gnu::always_inline]] inline void across_system(const AcrossSolve<V>& c, const V (&y)[4], AcrossSystem<V>& sys) {
  V h[4];
  for (int i = 0; i < 4; ++i) h[i] = lanes::lane_tanh_body<V, Cells>(y[i]);
  across_system_from<V, Cells>(c, y, h, sys);
}

template <class V>
[[gnu::always_inline]] inline V across_max_magnitude(const V (&r)[4]) {
  V a[4];
  for (int i = 0; i < 4; ++i) a[i] = lanes::from_bits<V>(lanes::to_bits(r[i]) & lanes::splat_bits<V>(0x7fffffffffffffffull));
  const V m01 = lanes::pick(a[1] > a[0], a[1], a[0]);
  const V m23 = lanes::pick(a[3] > a[2], a[3], a[2]);
  V m = lanes::pick(m23 > m01, m23, m01);
  // The first NaN in stage order, as the scalar measure returns it.
  for (int i = 3; i >= 0; --i) m = lanes::pick(a[i] != a[i], a[i], m);
  return m;
}

// The measure where no |r_i| is NaN; where one is, a NaN if it is the
// first, else perhaps a number.
template <class V>
[[gnu::always_inline]] inline V across_max_magnitude_unless_nan(const V (&r)[4]) {
  V a[4];
  for (int i = 0; i < 4; ++i) a[i] = lanes::from_bits<V>(lanes::to_bits(r[i]) & lanes::splat_bits<V>(0x7fffffffffffffffull));
  const V m01 = lanes::pick(a[1] > a[0], a[1], a[0]);
  const V m23 = lanes::pick(a[3] > a[2], a[3], a[2]);
  return lanes::pick(m23 > m01, m23, m01);
}

// The same where a NaN is only compared, never kept: the measure, or a NaN
// where any |r_i| is NaN (not always the first). Each |r_i| is NaN or at
// least 0, so their sum is NaN just where one of them is.
template <class V>
[[gnu::always_inline]] inline V across_max_magnitude_compared(const V (&r)[4]) {
  V a[4];
  for (int i = 0; i < 4; ++i) a[i] = lanes::from_bits<V>(lanes::to_bits(r[i]) & lanes::splat_bits<V>(0x7fffffffffffffffull));
  const V m = across_max_magnitude_unless_nan(r);
  const V sum = (a[0] + a[1]) + (a[2] + a[3]);
  return lanes::pick(sum == sum, m, sum);
}

template <class V>
[[gnu::always_inline]] inline void across_direction(const AcrossSystem<V>& sys, V (&delta)[4]) {
  const auto& r = sys.residuals;
  const auto& j = sys.diagonal;
  const auto& q = sys.couplings;
  const V corner = sys.corner / j[0];
  const V a1 = -r[0] / j[0];
  const V a2 = (q[0] * a1 - r[1]) / j[1];
  const V a3 = (q[1] * a2 - r[2]) / j[2];
  const V a4 = (q[2] * a3 - r[3]) / j[3];
  const V e2 = q[0] * corner / j[1];
  const V e3 = q[1] * e2 / j[2];
  const V e4 = q[2] * e3 / j[3];
  const V d4 = a4 / (1.0 + e4);
  delta[0] = a1 - corner * d4;
  delta[1] = a2 - e2 * d4;
  delta[2] = a3 - e3 * d4;
  delta[3] = d4;
}

template <std::size_t Bytes>
struct PlainBits;
template <>
struct PlainBits<16> {
  using type = lanes::U2;
};
template <>
struct PlainBits<32> {
  using type = lanes::U4;
};
template <>
struct PlainBits<64> {
  using type = lanes::U8;
};

// Folded in halves on plain integers, the halves taken through memory
// (GCC splits shuffles of comparison results, and of halves, into lanes).
template <class B>
[[gnu::always_inline]] inline bool any_bits(B bits) {
  constexpr int n = sizeof(B) / sizeof(bits[0]);
  if constexpr (n == 2) {
    return (bits[0] | bits[1]) != 0;
  } else {
    using H = typename PlainBits<sizeof(B) / 2>::type;
    H low;
    H high;
    __builtin_memcpy(&low, &bits, sizeof low);
    __builtin_memcpy(&high, reinterpret_cast<const char*>(&bits) + sizeof low, sizeof high);
    return any_bits(low | high);
  }
}

template <class M>
[[gnu::always_inline]] inline bool any_lane(M mask) {
  return any_bits(std::bit_cast<typename PlainBits<sizeof(M)>::type>(mask));
}

using lanes::load_lanes;

// A select and a test on masks as the cells' level takes them (see
// lanes::AvxRowCells), the plain forms elsewhere.
template <class Cells, class M, class V>
[[gnu::always_inline]] inline V choose(M held, V a, V b) {
  if constexpr (std::is_same_v<Cells, lanes::AvxRowCells>) {
    V r;
    Cells::blend(r, held, a, b);
    return r;
  } else {
    return lanes::pick(held, a, b);
  }
}

template <class Cells, class B>
[[gnu::always_inline]] inline bool any_bits_of(B bits) {
  if constexpr (std::is_same_v<Cells, lanes::AvxRowCells>) {
    return Cells::any(bits);
  } else {
    return any_bits(bits);
  }
}

template <class Cells, class M>
[[gnu::always_inline]] inline bool any_lane_of(M mask) {
  return any_bits_of<Cells>(std::bit_cast<typename PlainBits<sizeof(M)>::type>(mask));
}


template <class V>
[[gnu::always_inline]] inline void store_lanes(double* to, V v) {
  __builtin_memcpy(to, &v, sizeof v);
}

// A mask made opaque, so that GCC does not fuse the comparison behind it
// with others, a fusion it lowers lane by lane at AVX2 and AVX-512F (scalar
// compares and inserts). An empty statement: the bits pass through. Not for
// clang, which refuses wide operands in bodies without the level's target.
template <class M>
[[gnu::always_inline]] inline M settled(M m) {
#if defined(__GNUC__) && !defined(__clang__)
  asm("" : "+v"(m));
#endif
  return m;
}

template <std::size_t Lanes>
struct Int32Lanes {
  typedef std::int32_t type __attribute__((vector_size(4 * Lanes)));
};
template <std::size_t Lanes>
struct ByteLanes {
  typedef std::uint8_t type __attribute__((vector_size(Lanes)));
};

// Each lane's whole number (0 to 255) as a byte, the lanes' bytes stored
// side by side. The int32 lanes' low bytes are picked by one shuffle: a
// narrowing conversion to bytes is lowered lane by lane.
template <class V>
[[gnu::always_inline]] inline void store_low_bytes(void* to, V v) {
  constexpr std::size_t width = lanes::LaneBits<V>::lanes;
  using Words = typename Int32Lanes<width>::type;
  using WordBytes = typename ByteLanes<4 * width>::type;
  const WordBytes bytes = std::bit_cast<WordBytes>(__builtin_convertvector(v, Words));
  typename ByteLanes<width>::type low;
  if constexpr (width == 2) {
    low = __builtin_shufflevector(bytes, bytes, 0, 4);
  } else if constexpr (width == 4) {
    low = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12);
  } else {
    low = __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28);
  }
  __builtin_memcpy(to, &low, sizeof low);
}

// The linear ladders among [first, last), by the closed form; kept out of
// the solve's body, which rarely meets one.
[[gnu::noinline, gnu::cold]] void closed_form_lanes(LadderLanes& ladders, std::size_t first, std::size_t last) {
  for (std::size_t at = first; at < last; ++at) {
    if (ladders.saturation[at] != 0.0) continue;
    LadderSolveInput in;
    for (int i = 0; i < 4; ++i) in.integrators[i] = ladders.integrators[i][at];
    in.g = ladders.g[at];
    in.k = ladders.k[at];
    in.saturation = ladders.saturation[at];
    in.u = ladders.u[at];
    const LadderSolveResult r = closed_form(in, false);
    for (int i = 0; i < 4; ++i) ladders.stages[i][at] = r.stages[i];
    ladders.residual[at] = r.residual;
    ladders.iterations[at] = r.iterations;
    ladders.converged[at] = r.converged;
  }
}

// The lanes of a group numbered `from` on (from + 0, from + 1, ...) that
// are below `count`. The numbers come from a constant vector, since lanes
// set one by one would be kept apart as scalars.
template <class V>
[[gnu::always_inline]] inline LaneMask<V> lanes_before(std::size_t from, std::size_t count) {
  static constexpr double kLaneIndex[LadderLanes::kWidth] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  using M = LaneMask<V>;
  return settled(load_lanes<V>(&kLaneIndex[from]) < static_cast<double>(count) ? ~M{} : M{});
}

// The solve of the group of ladders at `at`, and its start, the last
// sample's solved stages.
template <class V>
[[gnu::always_inline]] inline void load_across_solve(const LadderLanes& ladders, std::size_t at, AcrossSolve<V>& c,
                                                     V (&y)[4]) {
  for (int i = 0; i < 4; ++i) {
    c.s[i] = load_lanes<V>(&ladders.integrators[i][at]);
    y[i] = load_lanes<V>(&ladders.stages[i][at]);
  }
  c.g = load_lanes<V>(&ladders.g[at]);
  c.k = load_lanes<V>(&ladders.k[at]);
  c.kg = c.k * c.g;
  c.saturation = load_lanes<V>(&ladders.saturation[at]);
  c.linear = 1.0 - c.saturation;
  c.u = load_lanes<V>(&ladders.u[at]);
  // The largest integrator exactly, or a NaN where the scalar measure
  // gives one: only whether it is NaN matters to the comparisons.
  c.tolerance = (across_max_magnitude_compared(c.s) + 1.0) * 1e-10;
}

// The start's tanh, `h`, were evaluated by the last sample's solve: taken
// from there when every relevant lane's start has the bits they were
// evaluated at.
template <class V, class Cells>
[[gnu::always_inline]] inline bool start_tanh_known(const LadderLanes& ladders, std::size_t at, const V (&y)[4],
                                                    LaneMask<V> relevant, V (&h)[4]) {
  using Bits = lanes::Bits<V>;
  if (!ladders.tanh_known) return false;
  Bits differs{};
  for (int i = 0; i < 4; ++i) {
    h[i] = load_lanes<V>(&ladders.stage_tanh[i][at]);
    differs |= lanes::to_bits(y[i]) ^ lanes::to_bits(load_lanes<V>(&ladders.tanh_of[i][at]));
  }
  return !any_bits_of<Cells>(differs & std::bit_cast<Bits>(relevant));
}

// Solves the ladders [first, first + G * lanes of V) of `ladders`, G
// groups of a register's width whose rounds run interleaved (their chains
// of divisions and tanh overlap); lanes at or past `count` are only
// carried along. A group whose solve has ended idles through the other's
// rounds: its lanes are no longer working, so nothing of theirs moves. A
// ladder whose saturation is 0 takes the closed form, as the single solve
// does; its lane idles.
template <class V, class Cells, int G>
[[gnu::always_inline]] inline void solve_lanes_across(LadderLanes& ladders, std::size_t first, std::size_t count) {
  using M = LaneMask<V>;
  using Bits = lanes::Bits<V>;
  constexpr std::size_t width = lanes::LaneBits<V>::lanes;
  // Every mask below is one comparison of doubles, made opaque before it
  // meets another (see `settled`).
  const M all = ~M{};
  const M none{};
  AcrossSolve<V> c[G];
  V y[G][4];
  M valid[G];
  M saturating[G];
  M relevant[G];
  V h[G][4];
  bool known[G];
  AcrossSystem<V> sys[G];
  V n[G];
  M working[G];
  V delta[G][4];
  // Counts as whole doubles, so that each test of them is a comparison of
  // doubles too.
  V steps[G];
  V attempt[G];
  V lambda[G];
  // Whether every lane's lambda is 1, whose product with a step is the
  // step's own bits (times 1 is exact for every double).
  bool whole[G];
  for (int q = 0; q < G; ++q) {
    const std::size_t at = first + q * width;
    load_across_solve(ladders, at, c[q], y[q]);
    valid[q] = lanes_before<V>(q * width, count - first);
    saturating[q] = settled(c[q].saturation != 0.0 ? all : none);
    relevant[q] = valid[q] & saturating[q];
    known[q] = start_tanh_known<V, Cells>(ladders, at, y[q], relevant[q], h[q]);
  }
  for (int q = 0; q < G; ++q) {
    if (!known[q]) {
      for (int i = 0; i < 4; ++i) h[q][i] = lanes::lane_tanh_body<V, Cells>(y[q][i]);
    }
  }
  for (int q = 0; q < G; ++q) {
    across_system_from<V, Cells>(c[q], y[q], h[q], sys[q]);
    n[q] = across_max_magnitude(sys[q].residuals);
    working[q] = relevant[q] & settled(n[q] <= c[q].tolerance ? none : all);
    across_slopes(c[q], sys[q]);
    across_direction(sys[q], delta[q]);
    steps[q] = lanes::splat<V>(0.0);
    attempt[q] = lanes::splat<V>(0.0);
    lambda[q] = lanes::splat<V>(1.0);
    whole[q] = true;
  }
  for (;;) {
    M any = working[0];
    for (int q = 1; q < G; ++q) any |= working[q];
    if (!any_lane_of<Cells>(any)) break;
    for (int q = 0; q < G; ++q) {
      V trial[4];
      if (whole[q]) {
        for (int i = 0; i < 4; ++i) trial[i] = y[q][i] + delta[q][i];
      } else {
        for (int i = 0; i < 4; ++i) trial[i] = y[q][i] + lambda[q] * delta[q][i];
      }
      across_system<V, Cells>(c[q], trial, sys[q]);
      const V measured = across_max_magnitude(sys[q].residuals);
      const M lower = settled(measured < n[q] ? all : none);
      const M last_try = settled(attempt[q] == 8.0 ? all : none);
      const M accepted = working[q] & (lower | last_try);
      M retry = none;
      if (!any_lane_of<Cells>(~accepted)) {
        // Every lane took its trial, as each sample's steps mostly do: the
        // picks below would all take the same side.
        for (int i = 0; i < 4; ++i) {
          y[q][i] = trial[i];
          h[q][i] = sys[q].tanh[i];
        }
        n[q] = measured;
        steps[q] = steps[q] + 1.0;
        lambda[q] = lanes::splat<V>(1.0);
        attempt[q] = lanes::splat<V>(0.0);
        whole[q] = true;
      } else {
        for (int i = 0; i < 4; ++i) {
          y[q][i] = choose<Cells>(accepted, trial[i], y[q][i]);
          h[q][i] = choose<Cells>(accepted, sys[q].tanh[i], h[q][i]);
        }
        n[q] = choose<Cells>(accepted, measured, n[q]);
        steps[q] = choose<Cells>(accepted, steps[q] + 1.0, steps[q]);
        retry = working[q] & ~accepted;
        lambda[q] = choose<Cells>(retry, lambda[q] * 0.5, lanes::splat<V>(1.0));
        attempt[q] = choose<Cells>(retry, attempt[q] + 1.0, lanes::splat<V>(0.0));
        whole[q] = !any_lane_of<Cells>(retry);
      }
      const M more = settled(steps[q] != static_cast<double>(kLadderMaxNewtonSteps) ? all : none);
      const M open = settled(n[q] <= c[q].tolerance ? none : all);
      const M next = accepted & more & open;
      working[q] = retry | next;
      if (any_lane_of<Cells>(next)) {
        V fresh[4];
        across_slopes(c[q], sys[q]);
        across_direction(sys[q], fresh);
        if (any_lane_of<Cells>(~next)) {
          for (int i = 0; i < 4; ++i) delta[q][i] = choose<Cells>(next, fresh[i], delta[q][i]);
        } else {
          for (int i = 0; i < 4; ++i) delta[q][i] = fresh[i];
        }
      }
    }
  }
  for (int q = 0; q < G; ++q) {
    const std::size_t at = first + q * width;
    const M converged = settled(n[q] <= c[q].tolerance ? all : none);
    // Where a lane iterated, h is the tanh of its stages; elsewhere it is
    // still the tanh of the start, or of the pair it came with.
    for (int i = 0; i < 4; ++i) {
      const V start = load_lanes<V>(known[q] ? &ladders.tanh_of[i][at] : &ladders.stages[i][at]);
      store_lanes(&ladders.tanh_of[i][at], choose<Cells>(relevant[q], y[q][i], start));
      store_lanes(&ladders.stages[i][at], y[q][i]);
      store_lanes(&ladders.stage_tanh[i][at], h[q][i]);
    }
    store_lanes(&ladders.residual[at], n[q]);
    // Narrowed in the vector (small counts, and 0 or 1 for the verdict),
    // one store each rather than one per lane.
    const V verdicts = lanes::from_bits<V>(std::bit_cast<Bits>(converged) & lanes::to_bits(lanes::splat<V>(1.0)));
    store_low_bytes(&ladders.iterations[at], steps[q]);
    store_low_bytes(&ladders.converged[at], verdicts);
  }
  for (int q = 0; q < G; ++q) {
    const std::size_t at = first + q * width;
    if (any_lane_of<Cells>(valid[q] & ~saturating[q])) closed_form_lanes(ladders, at, std::min(at + width, count));
  }
}

// The tanh of `count` vectors, one body for them all: their chains are
// independent, so one pass of the loop overlaps the next.
template <class V, class Cells>
[[gnu::always_inline]] inline void tanh_rows(const V* in, V* out, int count) {
#pragma GCC unroll 1
  for (int i = 0; i < count; ++i) out[i] = lanes::lane_tanh_body<V, Cells>(in[i]);
}

// The solve that nearly every sample of a playing ladder takes, tried
// first: every lane that iterates takes two whole steps, each lowering its
// measure, and has converged after the second but not the first. The
// statements are those of solve_lanes_across on that path, so each lane
// gets the same bits; a lane that leaves the path (converged at its start
// or after one step, damped, or needing a third step) sends its group back
// to `full`, the full solve, which starts over from the group's lanes,
// untouched here. All the ladders' groups, both steps and every tanh of a
// round run through one body each, so that the code stays small and a
// round's independent chains overlap.
template <class V, class Cells, bool kUnit, class Full>
[[gnu::always_inline]] inline void solve_two_steps(LadderLanes& ladders, std::size_t count, Full full) {
  using M = LaneMask<V>;
  using Bits = lanes::Bits<V>;
  constexpr std::size_t width = lanes::LaneBits<V>::lanes;
  constexpr std::size_t kGroups = LadderLanes::kWidth / width;
  static_assert(kLadderMaxNewtonSteps > 2, "the second step is not the last allowed");
  const std::size_t groups = (count + width - 1) / width;
  const M all = ~M{};
  const M none{};
  AcrossSolve<V> c[kGroups];
  // The start, its tanh and measure, kept for the lanes that do not iterate.
  V y0[kGroups][4];
  V h0[kGroups][4];
  V n0[kGroups];
  M relevant[kGroups];
  bool known[kGroups];
  AcrossSystem<V> sys;
  // Each group's measure and step, and the tanh arguments and values of a
  // round: a group's stages, then its input. The arguments of a step's
  // round are the group's point itself.
  V n[kGroups];
  V delta[kGroups][4];
  V args[5 * kGroups];
  V values[5 * kGroups];
  int taken = 0;
  // Lanes where the path holds so far, outside the iterating lanes too,
  // and then the iterating lanes that left it.
  M on_path[kGroups];
  M off[kGroups];
  // The measures below are compared, and kept only where the path holds,
  // where they are not NaN: any NaN serves for the first one. Before a
  // step none is needed: a NaN residual makes every term of the step NaN
  // (each takes the last one), so every residual of the next point, the
  // first included, is NaN, and that point's measure is NaN.
#pragma GCC unroll 1
  for (std::size_t q = 0; q < groups; ++q) {
    const std::size_t at = q * width;
    load_across_solve(ladders, at, c[q], y0[q]);
    const M valid = lanes_before<V>(at, count);
    const M saturating = settled(c[q].saturation != 0.0 ? all : none);
    relevant[q] = valid & saturating;
    known[q] = start_tanh_known<V, Cells>(ladders, at, y0[q], relevant[q], h0[q]);
    if (!known[q]) {
      for (int i = 0; i < 4; ++i) args[taken++] = y0[q][i];
    }
    args[taken++] = across_input(c[q], y0[q]);
  }
  tanh_rows<V, Cells>(args, values, taken);
  taken = 0;
#pragma GCC unroll 1
  for (std::size_t q = 0; q < groups; ++q) {
    if (!known[q]) {
      for (int i = 0; i < 4; ++i) h0[q][i] = values[taken++];
    }
    const V x = args[taken];
    across_system_at<V, kUnit>(c[q], y0[q], x, h0[q], values[taken++], sys);
    n0[q] = across_max_magnitude_unless_nan(sys.residuals);
    on_path[q] = settled(n0[q] <= c[q].tolerance ? none : all);
    across_slopes<V, kUnit>(c[q], sys);
    across_direction(sys, delta[q]);
    n[q] = n0[q];
  }
#pragma GCC unroll 1
  for (int step = 0; step < 2; ++step) {
#pragma GCC unroll 1
    for (std::size_t q = 0; q < groups; ++q) {
      // The start's arguments were packed: the first step starts from y0.
      V* y = &args[5 * q];
      const V* from = step == 0 ? y0[q] : y;
      for (int i = 0; i < 4; ++i) y[i] = from[i] + delta[q][i];
      y[4] = across_input(c[q], y);
    }
    tanh_rows<V, Cells>(args, values, static_cast<int>(5 * groups));
#pragma GCC unroll 1
    for (std::size_t q = 0; q < groups; ++q) {
      V y[4];
      V h[4];
      for (int i = 0; i < 4; ++i) {
        y[i] = args[5 * q + i];
        h[i] = values[5 * q + i];
      }
      across_system_at<V, kUnit>(c[q], y, args[5 * q + 4], h, values[5 * q + 4], sys);
      if (step == 0) {
        const V measured = across_max_magnitude_unless_nan(sys.residuals);
        const M lower = settled(measured < n[q] ? all : none);
        const M open = settled(measured <= c[q].tolerance ? none : all);
        on_path[q] = on_path[q] & lower & open;
        n[q] = measured;
        across_slopes<V, kUnit>(c[q], sys);
        across_direction(sys, delta[q]);
      } else {
        // Within the tolerance the first step's measure was above, so
        // lower than it too.
        n[q] = across_max_magnitude_compared(sys.residuals);
        const M closed = settled(n[q] <= c[q].tolerance ? all : none);
        off[q] = relevant[q] & ~(on_path[q] & closed);
      }
    }
  }
#pragma GCC unroll 1
  for (std::size_t q = 0; q < groups; ++q) {
    const std::size_t at = q * width;
    if (any_lane_of<Cells>(off[q])) {
      full(ladders, at, count);
      continue;
    }
    const V* y = &args[5 * q];
    const M r = relevant[q];
    if (!any_lane_of<Cells>(~r)) {
      // Every lane iterated and converged, as in a group of playing
      // ladders: the picks below would all take the iterated side.
      for (int i = 0; i < 4; ++i) {
        store_lanes(&ladders.tanh_of[i][at], y[i]);
        store_lanes(&ladders.stages[i][at], y[i]);
        store_lanes(&ladders.stage_tanh[i][at], values[5 * q + i]);
      }
      store_lanes(&ladders.residual[at], n[q]);
      store_low_bytes(&ladders.iterations[at], lanes::splat<V>(2.0));
      store_low_bytes(&ladders.converged[at], lanes::splat<V>(1.0));
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      const V start = load_lanes<V>(known[q] ? &ladders.tanh_of[i][at] : &ladders.stages[i][at]);
      store_lanes(&ladders.tanh_of[i][at], choose<Cells>(r, y[i], start));
      store_lanes(&ladders.stages[i][at], choose<Cells>(r, y[i], y0[q][i]));
      store_lanes(&ladders.stage_tanh[i][at], choose<Cells>(r, values[5 * q + i], h0[q][i]));
    }
    const V residual = choose<Cells>(r, n[q], n0[q]);
    store_lanes(&ladders.residual[at], residual);
    const M converged = settled(residual <= c[q].tolerance ? all : none);
    const V verdicts = lanes::from_bits<V>(std::bit_cast<Bits>(converged) & lanes::to_bits(lanes::splat<V>(1.0)));
    store_low_bytes(&ladders.iterations[at], choose<Cells>(r, lanes::splat<V>(2.0), lanes::splat<V>(0.0)));
    store_low_bytes(&ladders.converged[at], verdicts);
    const M valid = lanes_before<V>(at, count);
    if (any_lane_of<Cells>(valid & ~r)) closed_form_lanes(ladders, at, std::min(at + width, count));
  }
}

// Whether every ladder that iterates has saturation 1: the lanes past the
// count, and the linear ladders, hold a saturation of 0.
template <class V, class Cells>
[[gnu::always_inline]] inline bool unit_saturation(const LadderLanes& ladders, std::size_t count) {
  using M = LaneMask<V>;
  constexpr std::size_t width = lanes::LaneBits<V>::lanes;
  const M all = ~M{};
  const M none{};
  M other = none;
#pragma GCC unroll 1
  for (std::size_t at = 0; at < count; at += width) {
    const V saturation = load_lanes<V>(&ladders.saturation[at]);
    other |= settled(saturation != 0.0 ? all : none) & settled(saturation != 1.0 ? all : none);
  }
  return !any_lane_of<Cells>(other);
}

template <class V, class Cells, class Full>
[[gnu::always_inline]] inline void solve_lanes_two_steps(LadderLanes& ladders, std::size_t count, Full full) {
  if (unit_saturation<V, Cells>(ladders, count)) {
    solve_two_steps<V, Cells, true>(ladders, count, full);
  } else {
    solve_two_steps<V, Cells, false>(ladders, count, full);
  }
}

// Unused lanes zeroed, so that every lane reads set values (they idle).
[[gnu::always_inline]] inline void clear_unused_lanes(LadderLanes& ladders, std::size_t count) {
  for (std::size_t l = count; l < LadderLanes::kWidth; ++l) {
    for (int i = 0; i < 4; ++i) {
      ladders.integrators[i][l] = 0.0;
      ladders.stages[i][l] = 0.0;
    }
    ladders.g[l] = 0.0;
    ladders.k[l] = 0.0;
    ladders.saturation[l] = 0.0;
    ladders.u[l] = 0.0;
    for (int i = 0; i < 4; ++i) {
      ladders.stage_tanh[i][l] = 0.0;
      ladders.tanh_of[i][l] = 0.0;
    }
  }
}

// One register's width at each level: GCC splits the masks of vectors
// wider than a register into lanes, which costs more than it saves.
// The full solve of a pair, out of line as at the wider levels.
[[gnu::noinline]] void solve_group_sse2(LadderLanes& ladders, std::size_t first, std::size_t count) {
  solve_lanes_across<lanes::D2, lanes::LaneCells, 1>(ladders, first, count);
}
// Every pair through the two-step path together, as the wider levels take
// their groups: pair after pair, each solve waited on its own chain of
// divisions and tanh.
void solve_lanes_sse2(LadderLanes& ladders, std::size_t count) {
  solve_lanes_two_steps<lanes::D2, lanes::LaneCells>(ladders, count, solve_group_sse2);
}
// Four ladders a vector where the processor has AVX but not AVX2: its
// 256-bit doubles take the lanes of two pairs, and the cells, clamps,
// selects and tests take AVX's own operations (lanes::AvxRowCells), so
// that no 64-bit integer step of the wider levels is split into halves.
// The same operations lane by lane, so the same bits.
[[gnu::target("avx"), gnu::flatten, gnu::noinline]] void solve_group_avx(LadderLanes& ladders, std::size_t first,
                                                                         std::size_t count) {
  solve_lanes_across<lanes::D4, lanes::AvxRowCells, 1>(ladders, first, count);
}
[[gnu::target("avx"), gnu::flatten]] void solve_lanes_avx(LadderLanes& ladders, std::size_t count) {
  solve_lanes_two_steps<lanes::D4, lanes::AvxRowCells>(ladders, count, solve_group_avx);
}
// Flattened, so that the cell reads compiled for the level come inline.
// The full solve of one group, out of line, so that the common path stays
// small.
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] void solve_group_avx2(LadderLanes& ladders, std::size_t first,
                                                                           std::size_t count) {
  solve_lanes_across<lanes::D4, lanes::RowCells256, 1>(ladders, first, count);
}
[[gnu::target("avx512f"), gnu::flatten, gnu::noinline]] void solve_group_avx512(LadderLanes& ladders,
                                                                                std::size_t first,
                                                                                std::size_t count) {
  solve_lanes_across<lanes::D8, lanes::RowCells512, 1>(ladders, first, count);
}

[[gnu::target("avx2"), gnu::flatten]] void solve_lanes_avx2(LadderLanes& ladders, std::size_t count) {
  solve_lanes_two_steps<lanes::D4, lanes::RowCells256>(ladders, count, solve_group_avx2);
}
// Four ladders or fewer in the AVX2 body: half the lanes of a wide
// vector would only idle, at the cost of the whole width (the lanes' bits
// are the same in either).
[[gnu::target("avx512f"), gnu::flatten]] void solve_lanes_avx512(LadderLanes& ladders, std::size_t count) {
  if (count <= 4) {
    solve_lanes_two_steps<lanes::D4, lanes::RowCells256>(ladders, count, solve_group_avx2);
  } else {
    solve_lanes_two_steps<lanes::D8, lanes::RowCells512>(ladders, count, solve_group_avx512);
  }
}
}  // namespace

double tanh_difference(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::numeric_limits<double>::quiet_NaN();
  if (std::signbit(a) != std::signbit(b)) return std::tanh(a) - std::tanh(b);
  const double p = std::fmax(std::fabs(a), std::fabs(b));
  const double q = std::fmin(std::fabs(a), std::fabs(b));
  const double m = std::exp(-2.0 * q);
  const double o = std::expm1(-2.0 * (p - q));
  const double d = -2.0 * m * o / ((std::exp(-2.0 * p) + 1.0) * (m + 1.0));
  double result = std::fabs(a) >= std::fabs(b) ? d : -d;
  if (std::signbit(a)) result = -result;
  return result;
}

LadderSystem ladder_tanh_system(const LadderSolveInput& in, const std::array<double, 4>& y) {
  LadderSystem sys;
  const auto& s = in.integrators;
  const double g = in.g;
  if (in.saturation == 0.0) {
    const double x = in.u - in.k * y[3];
    sys.residuals[0] = y[0] - s[0] - (x - y[0]) * g;
    sys.residuals[1] = y[1] - s[1] - (y[0] - y[1]) * g;
    sys.residuals[2] = y[2] - s[2] - (y[1] - y[2]) * g;
    sys.residuals[3] = y[3] - s[3] - (y[2] - y[3]) * g;
    for (int i = 0; i < 4; ++i) sys.diagonal[i] = 1.0 + g;
    for (int i = 0; i < 3; ++i) sys.couplings[i] = g;
    sys.corner = in.k * g * 1.0;
    return sys;
  }
  const TanhLanesSystem lanes = tanh_lanes_system(tanh_lanes_solve(in), D4{y[0], y[1], y[2], y[3]}, y[3]);
  for (int i = 0; i < 4; ++i) sys.residuals[i] = lanes.residuals[i];
  for (int i = 0; i < 4; ++i) sys.diagonal[i] = lanes.diagonal[i];
  for (int i = 0; i < 3; ++i) sys.couplings[i] = lanes.couplings[i];
  sys.corner = lanes.corner;
  return sys;
}

LadderSystem ladder_accurate_system(const LadderSolveInput& in,
                                    const std::array<double, 4>& y) {
  const double sat = in.saturation;
  const double lin = 1.0 - sat;
  const double g = in.g;
  const auto& s = in.integrators;
  const double x = in.u - in.k * y[3];
  const std::array<double, 4> below = {x, y[0], y[1], y[2]};
  LadderSystem sys;
  for (int i = 0; i < 4; ++i) {
    const double diff = tanh_difference(below[i], y[i]);
    sys.residuals[i] = std::fma(-g, diff * sat + (below[i] - y[i]) * lin, y[i] - s[i]);
  }
  std::array<double, 4> q{};
  for (int i = 0; i < 4; ++i) {
    q[i] = (sech_squared(y[i]) * sat + lin) * g;
    sys.diagonal[i] = q[i] + 1.0;
  }
  for (int i = 0; i < 3; ++i) sys.couplings[i] = q[i];
  sys.corner = in.k * g * (sech_squared(x) * sat + lin);
  const double ag = std::fabs(g);
  const double tx = std::fabs(blend(sat, x));
  std::array<double, 4> ty{};
  for (int i = 0; i < 4; ++i) ty[i] = std::fabs(blend(sat, y[i]));
  sys.scales[0] = (ty[0] + tx) * ag + (std::fabs(s[0]) + std::fabs(y[0]));
  sys.scales[1] = (ty[1] + ty[0]) * ag + (std::fabs(s[1]) + std::fabs(y[1]));
  sys.scales[2] = (ty[2] + ty[1]) * ag + (std::fabs(s[2]) + std::fabs(y[2]));
  sys.scales[3] = std::fabs(s[3]) + std::fabs(y[3]) + (ty[3] + ty[2]) * ag;
  return sys;
}

double ladder_relative_residual(const LadderSystem& sys) {
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(sys.residuals[i]) || !std::isfinite(sys.scales[i])) return kInfinity;
  }
  double worst = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double r = std::fabs(sys.residuals[i]);
    double ratio = 0.0;
    if (sys.scales[i] == 0.0) {
      ratio = r == 0.0 ? 0.0 : kInfinity;
    } else {
      ratio = r / sys.scales[i];
    }
    if (ratio > worst) worst = ratio;
  }
  return worst;
}

bool ladder_accurate_converged(const LadderSolveInput& input, const std::array<double, 4>& y) {
  return ladder_relative_residual(ladder_accurate_system(input, y)) <= kLadderRelativeTolerance;
}

std::uint8_t ladder_kernel_for(const dsp::CpuFeatures& features) {
  const std::uint8_t lanes = lane_tanh_kernel_for(features);
  return lanes == 0 && features.avx ? kLadderAvxKernel : lanes;
}

LadderSolveResult solve_ladder_tanh(const LadderSolveInput& input,
                                    const std::array<double, 4>& start) {
  return solve_ladder_tanh(input, start, ladder_kernel_for(dsp::effective_cpu_features()));
}

LadderSolveResult solve_ladder_tanh(const LadderSolveInput& input, const std::array<double, 4>& start,
                                    std::uint8_t kernel) {
  if (input.saturation == 0.0) return closed_form(input, false);
  switch (kernel) {
    case 2:
      return solve_tanh_avx512(input, start);
    case 1:
      return solve_tanh_avx2(input, start);
    default:
      return solve_tanh_sse2(input, start);
  }
}

void solve_ladders_tanh(std::span<const LadderSolveInput> inputs, std::span<const std::array<double, 4>> starts,
                        std::span<LadderSolveResult> results) {
  solve_ladders_tanh(inputs, starts, results, ladder_kernel_for(dsp::effective_cpu_features()));
}

void solve_ladders_tanh(std::span<const LadderSolveInput> inputs, std::span<const std::array<double, 4>> starts,
                        std::span<LadderSolveResult> results, std::uint8_t kernel) {
  const std::size_t count = std::min({inputs.size(), starts.size(), results.size()});
  LadderLanes ladders;
  ladders.tanh_known = false;
  for (std::size_t first = 0; first < count; first += LadderLanes::kWidth) {
    const std::size_t n = std::min(LadderLanes::kWidth, count - first);
    for (std::size_t l = 0; l < n; ++l) {
      const LadderSolveInput& in = inputs[first + l];
      for (int i = 0; i < 4; ++i) {
        ladders.integrators[i][l] = in.integrators[i];
        ladders.stages[i][l] = starts[first + l][i];
      }
      ladders.g[l] = in.g;
      ladders.k[l] = in.k;
      ladders.saturation[l] = in.saturation;
      ladders.u[l] = in.u;
    }
    solve_ladder_lanes_tanh(ladders, n, kernel);
    for (std::size_t l = 0; l < n; ++l) {
      LadderSolveResult& r = results[first + l];
      for (int i = 0; i < 4; ++i) r.stages[i] = ladders.stages[i][l];
      r.iterations = ladders.iterations[l];
      r.residual = ladders.residual[l];
      r.converged = ladders.converged[l];
    }
  }
}

void solve_ladder_lanes_tanh(LadderLanes& ladders, std::size_t count, std::uint8_t kernel) {
  count = std::min(count, LadderLanes::kWidth);
  clear_unused_lanes(ladders, count);
  solve_zeroed_ladder_lanes_tanh(ladders, count, kernel);
}

void solve_zeroed_ladder_lanes_tanh(LadderLanes& ladders, std::size_t count, std::uint8_t kernel) {
  count = std::min(count, LadderLanes::kWidth);
  switch (kernel) {
    case 2:
      solve_lanes_avx512(ladders, count);
      break;
    case 1:
      solve_lanes_avx2(ladders, count);
      break;
    case kLadderAvxKernel:
      solve_lanes_avx(ladders, count);
      break;
    default:
      solve_lanes_sse2(ladders, count);
      break;
  }
}

LadderSolveResult solve_ladder_accurate(const LadderSolveInput& input,
                                        const std::array<double, 4>& start) {
  if (input.saturation == 0.0) return closed_form(input, true);
  auto report = [](const LadderSystem& sys) { return max_magnitude_or_infinity(sys.residuals); };
  return newton(input, start, kLadderRelativeTolerance, ladder_accurate_system,
                ladder_relative_residual, report);
}

}  // namespace velloran::filter
