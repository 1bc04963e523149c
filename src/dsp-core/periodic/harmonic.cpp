/*
 * Certifies how far a periodic cell table can stray from a sum of its first harmonics. Samples
 * read back from the cells go through a floating-point FFT to get the coefficients, and an
 * interval inverse FFT then rebuilds the samples from them. Five error sources are bounded
 * separately: sample residual, cell coefficients, interpolation, evaluation rounding and phase
 * rounding. Their outward-rounded sum is the certificate's total, and a bound that is negative or
 * not finite voids the whole certificate.
 */
#include "dsp-core/periodic/harmonic.hpp"

#include <cmath>
#include <limits>

#include "base/result.hpp"
#include "dsp-core/enclosure/outward_products.hpp"
#include "dsp-core/spectral_proof/interval_fft.hpp"
#include "fft-core/prepared_fft.hpp"

namespace velloran::dsp {
namespace {

constexpr double kEta = 4.9406564584124654e-324;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr F64Interval kTwoPi{6.283185307179585, 6.283185307179588};
constexpr F64Interval kFourteenU{1.5543122344752192e-15, 1.5543122344752192e-15};
constexpr F64Interval kOneMinusFourteenU{0.9999999999999983, 0.9999999999999986};
constexpr F64Interval kFourteenEta{13 * kEta, 15 * kEta};
constexpr double kBinomial7[8] = {1, 7, 21, 35, 35, 21, 7, 1};

constexpr F64Interval kWhole{-kInf, kInf};

F64Interval point(double x) { return {x, x}; }

double binomial(unsigned n, unsigned k) {
  double r = 1.0;
  // Each step yields the integer C(n - k + i, i), so the division is exact. For C(5, 2), r goes 1,
  // 4, 10.
  for (unsigned i = 1; i <= k; ++i) r = r * static_cast<double>(n - k + i) / static_cast<double>(i);
  return r;
}

void keep_max(double& best, double candidate) {
  if (candidate > best) best = candidate;
}

bool bound_ok(double v) { return std::isfinite(v) && v >= 0.0; }

}  // namespace

std::vector<HarmonicPair> extract_harmonic_pairs(std::size_t first, std::size_t last,
                                                 std::span<const double> re,
                                                 std::span<const double> im, std::size_t n) {
  std::vector<HarmonicPair> pairs;
  if (first > last) return pairs;
  pairs.reserve(last - first + 1);
  // The halving averages bin k with its mirror n - k, which for real input are conjugates, and the
  // 1/n normalises the transform.
  const double scale = 0.5 / static_cast<double>(n);
  for (std::size_t k = first; k <= last; ++k) {
    if (k > n || n - k >= re.size() || n - k >= im.size() || k >= re.size() || k >= im.size()) {
      base::panic("harmonic index outside the transform");
    }
    pairs.push_back({(re[n - k] + re[k]) * scale, (im[k] - im[n - k]) * scale});
  }
  return pairs;
}

LagrangeMatrixEnclosure build_lagrange_matrix_enclosure() {
  LagrangeMatrixEnclosure matrix;
  for (std::size_t k = 0; k < 8; ++k) matrix[k] = enclose_lagrange_row(k);
  return matrix;
}

// The classic factor 14u / (1 - 14u) with u = 2^-53, for the 7 multiplications and 7 additions of
// a degree-7 Horner evaluation.
F64Interval horner_rounding_factor() { return divide_intervals(kFourteenU, kOneMinusFourteenU); }

std::optional<HarmonicCertificate> certify_harmonic_table(Frame frame, std::size_t count) {
  const std::size_t n = frame.size();
  // Staying below n / 2 keeps bins k and n - k distinct and leaves out the middle bin.
  if (count == 0 || count >= n / 2) return std::nullopt;

  std::vector<double> re(n);
  std::vector<double> im(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) re[i] = frame[i].c[0];
  // The transform overwrites re, and the samples are needed again for the residual and the cell
  // check.
  const std::vector<double> samples = re;
  const fft::PreparedFft<double> plan = fft::prepare_fft<double>(n);
  fft::forward_fft<double>(plan, re, im);

  HarmonicCertificate cert;
  cert.coefficients = extract_harmonic_pairs(1, count, re, im, n);
  for (const HarmonicPair& p : cert.coefficients) {
    if (!std::isfinite(p.a) || !std::isfinite(p.b)) return std::nullopt;
  }

  std::vector<ComplexInterval> spectrum(n, ComplexInterval{{0.0, 0.0}, {0.0, 0.0}});
  for (std::size_t k = 1; k <= count; ++k) {
    const HarmonicPair& p = cert.coefficients[k - 1];
    spectrum[k] = {point(p.a), point(p.b)};
    // The mirrored bin gets the conjugate, so that the inverse is real. Bin 0 stays zero, which
    // means a constant offset in the samples shows up in the residual.
    spectrum[n - k] = {point(p.a), point(-p.b)};
  }
  if (!interval_inverse_fft(spectrum)) return std::nullopt;

  double residual = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    keep_max(residual, interval_magnitude(subtract_intervals(spectrum[i].re, point(samples[i]))));
  }

  const LagrangeMatrixEnclosure lagrange = build_lagrange_matrix_enclosure();
  // Bernstein conversion factors C(j, m) / C(7, m).
  std::array<std::array<F64Interval, 8>, 8> to_bernstein{};
  // These factors turn power coefficients on [0, 1] into Bernstein ones; for j = 2, m = 1 the
  // factor is 2/7. A polynomial lies within the range of its Bernstein coefficients, so the
  // largest of them bounds it over the whole cell.
  for (unsigned j = 0; j < 8; ++j) {
    for (unsigned m = 0; m <= j; ++m) {
      to_bernstein[j][m] = divide_intervals(point(binomial(j, m)), point(kBinomial7[m]));
    }
  }
  const F64Interval gamma = horner_rounding_factor();
  const std::size_t mask = n - 1;
  double cell_deviation = 0.0;
  double evaluation_rounding = 0.0;
  for (std::size_t d = 0; d < n; ++d) {
    std::array<double, 8> v{};
    for (std::size_t k = 0; k < 8; ++k) v[k] = samples[(d + n - 3 + k) & mask];
    const PeriodicCell& cell = frame[d];
    std::array<F64Interval, 8> delta{};
    for (std::size_t m = 0; m < 8; ++m) {
      F64Interval p{0.0, 0.0};
      for (std::size_t k = 0; k < 8; ++k) p = add_intervals(p, times_point_outward(lagrange[k][m], v[k]));
      // Stored coefficient minus an enclosure of the one the samples define exactly: the error
      // made when the cell was filled.
      delta[m] = subtract_intervals(lift_point(cell.c[m]), p);
    }
    // The m = 0 factor is 1 for each j, so this first term is computed once and shared.
    const F64Interval s0 = add_intervals({0.0, 0.0}, multiply_intervals(delta[0], to_bernstein[0][0]));
    for (std::size_t j = 0; j < 8; ++j) {
      F64Interval beta = s0;
      for (std::size_t m = 1; m <= j; ++m) {
        beta = add_intervals(beta, multiply_intervals(delta[m], to_bernstein[j][m]));
      }
      keep_max(cell_deviation, interval_magnitude(beta));
    }
    F64Interval abs_sum{0.0, 0.0};
    for (std::size_t m = 0; m < 8; ++m) abs_sum = add_intervals(abs_sum, lift_point(std::fabs(cell.c[m])));
    // With t in [0, 1], Horner's relative error is at most gamma times the sum of |c[m]|. The
    // small extra term covers underflow, where a relative bound does not hold.
    keep_max(evaluation_rounding, add_intervals(multiply_intervals(abs_sum, gamma), kFourteenEta).hi);
  }

  F64Interval d8{0.0, 0.0};
  F64Interval g{0.0, 0.0};
  F64Interval amplitude{0.0, 0.0};
  const F64Interval frame_length = point(static_cast<double>(n));
  for (std::size_t k = 1; k <= count; ++k) {
    const HarmonicPair& p = cert.coefficients[k - 1];
    const F64Interval sum = add_intervals(point(std::fabs(p.a)), point(std::fabs(p.b)));
    const double lo2 = 2.0 * sum.lo;
    const double hi2 = 2.0 * sum.hi;
    // Harmonic k and its mirror together reach at most 2(|a| + |b|). If the ends do not compare as
    // ordered, the whole line is used, which later voids the certificate.
    const F64Interval a_k = (lo2 <= hi2) ? widen_outward(lo2, hi2) : kWhole;
    const double kd = static_cast<double>(k);
    const double wlo = kd * kTwoPi.lo;
    const double whi = kd * kTwoPi.hi;
    const F64Interval w_k = widen_outward(wlo, whi);
    // Radians per cell, because the cell parameter advances by 1 from sample to sample. Three
    // squarings then give the eighth power.
    const F64Interval omega = divide_intervals(w_k, frame_length);
    F64Interval omega8 = multiply_intervals(omega, omega);
    omega8 = multiply_intervals(omega8, omega8);
    omega8 = multiply_intervals(omega8, omega8);
    d8 = add_intervals(d8, multiply_intervals(a_k, omega8));
    // Bounds the slope per full period, whereas d8 bounds the eighth derivative per cell.
    g = add_intervals(g, multiply_intervals(a_k, w_k));
    amplitude = add_intervals(amplitude, a_k);
  }
  // Interpolation through eight nodes has an error proportional to the eighth derivative, which d8
  // bounds.
  const double interpolation_remainder = multiply_intervals(d8, INTERPOLATION_REMAINDER_FACTOR).hi;
  constexpr double kUnit = 0x1p-53;
  const double glo = g.lo * kUnit;
  const double ghi = g.hi * kUnit;
  // A phase error of 2^-53 moves the value by at most the slope bound times that amount.
  const double phase_rounding =
      (std::isnan(glo) || std::isnan(ghi)) ? kInf : next_up(std::max(glo, ghi));

  // Errors at the samples can be magnified between them by up to the Lebesgue constant of the
  // interpolation.
  F64Interval total = multiply_intervals(point(residual), LAGRANGE_LEBESGUE_BOUND);
  total = add_intervals(total, lift_point(cell_deviation));
  total = add_intervals(total, lift_point(interpolation_remainder));
  total = add_intervals(total, lift_point(evaluation_rounding));
  total = add_intervals(total, lift_point(phase_rounding));

  cert.residual = residual;
  cert.cell_deviation = cell_deviation;
  cert.interpolation_remainder = interpolation_remainder;
  cert.evaluation_rounding = evaluation_rounding;
  cert.phase_rounding = phase_rounding;
  cert.total = total.hi;
  cert.amplitude_bound = amplitude.hi;
  for (double bound : {cert.residual, cert.cell_deviation, cert.interpolation_remainder,
                       cert.evaluation_rounding, cert.phase_rounding, cert.total, cert.amplitude_bound}) {
    if (!bound_ok(bound)) return std::nullopt;
  }
  return cert;
}

}  // namespace velloran::dsp
