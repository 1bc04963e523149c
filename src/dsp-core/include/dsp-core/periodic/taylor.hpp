#pragma once

// Taylor machinery of the phase reconstruction: approximate rotations with an
// error radius, the per-harmonic derivative scales, and the Cauchy estimates
// that bound the discarded tail of a truncated Taylor series.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dsp-core/enclosure/interval_groups.hpp"

namespace velloran::dsp {

// |C - cos| + |S - sin| <= error for the exact rotation (C, S); error <= 4.
struct ApproxRotation {
  double cos = 1.0;
  double sin = 0.0;
  double error = 0.0;
};

struct RotationInterval {
  F64Interval cos;
  F64Interval sin;
};

ApproxRotation compose_rotations_bounded(const ApproxRotation& r1, const ApproxRotation& r2);
// r is taken by value: GCC 12's mod/ref pass took a reference parameter read
// only to copy its members into by-value arguments for unread, and callers
// then dropped the stores that built the temporary they passed
// (cmake/probes/modref_by_value_member.cpp).
RotationInterval enclose_rotation_product(double c, double s, RotationInterval r);
ApproxRotation center_rotation_interval(const RotationInterval& r);
RotationInterval widen_rotation(const ApproxRotation& r);

// (x / 2^d)^24 for d = 0..30, for one key x; filled slot by slot, never twice.
struct TailPowerCache {
  bool keyed = false;
  double key = 0.0;
  std::array<std::optional<F64Interval>, 31> slots{};
};
using RatioPowerTable = TailPowerCache;

void clear_series_slots(TailPowerCache& cache);
F64Interval enclose_power24(F64Interval r);
F64Interval init_power24_slot(std::optional<F64Interval>& slot, F64Interval r);

// An upper bound of e^x for 0 <= x <= 1024, at least 1.
std::optional<double> exp_upper_bound(double x);

struct SeriesTailBound {
  std::uint64_t found = 0;
  double bound = 0.0;
  std::uint32_t evaluations = 0;
};

using Coefficients8 = std::array<F64Interval, 8>;
using Coefficients20 = std::array<F64Interval, 20>;

// Upper bound of the remainder beyond degree 23 of Q(P(z)) R1(z)..Rq(z) at
// radius x, by Cauchy estimates.
SeriesTailBound bound_series_tail(const Coefficients8& q, const Coefficients20& p,
                                  std::span<const Coefficients20> r, TailPowerCache* cache, double x);
struct RadiusBound {
  bool valid = false;
  double bound = 0.0;
};
RadiusBound bound_series_tail_at_radius(const std::array<double, 8>& q, const std::array<double, 20>& p,
                                        std::span<const std::array<double, 20>> r, TailPowerCache* cache,
                                        double x, double rho);
bool has_zero_factor(std::span<const Coefficients20> r);
// The first radius of the search: a power of two above x, none from 2^30 on.
std::optional<double> series_tail_start_radius(double x);

struct RadiusEntry {
  std::uint8_t state = 3;  // 3 empty, 2 enclosure known, 0 or 1 verdict false or true
  double exp_bound = 0.0;
  std::uint64_t count_key = 0;
  double radius = 0.0;
  F64Interval sum{0.0, 0.0};
};

struct PhasePlanCache {
  std::array<F64Interval, 20> coefficients{};
  std::size_t length = 0;
  std::optional<std::array<double, 20>> magnitudes;
  std::array<double, 31> derivative_memo{};
  std::uint32_t derivative_mask = 0;
  std::array<RadiusEntry, 5> radii{};
  std::size_t next_entry = 0;
};

PhasePlanCache new_phase_plan_cache(std::span<const F64Interval> coefficients);

struct CauchyBoundContext {
  PhasePlanCache* cache = nullptr;
  std::uint64_t count_key = 0;
  std::uint32_t order = 24;
  RatioPowerTable* powers = nullptr;
};

struct CauchyBound {
  bool certified = false;
  double bound = 0.0;
};

std::array<double, 20> coefficient_magnitudes(std::span<const F64Interval> coefficients);
// The first radius of the search: the smallest power of two above h and at
// least 1; none from 2^30 on.
std::optional<double> cauchy_start_radius(double h);
CauchyBound bound_cauchy_remainder(std::span<const F64Interval> phase,
                                   std::span<const std::span<const F64Interval>> components,
                                   std::uint64_t count, CauchyBoundContext& context, double scale,
                                   double radius);
CauchyBound certify_cauchy_radius(const std::array<double, 20>& phase_magnitudes,
                                  std::span<const std::array<double, 20>> component_magnitudes,
                                  CauchyBoundContext& context, double scale, double two_pi_b_lo,
                                  double two_pi_b_hi, double radius, double rho);

}  // namespace velloran::dsp
