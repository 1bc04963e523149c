// The bus dynamics core's rate: what it is built at is also what a
// compressor switched on later is built at.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fx-core/dynamics/bus_dynamics.hpp"

namespace velloran::fx {
namespace {

struct RateCase {
  std::string name;
  float given, kept;
};
class BusDynamicsRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(BusDynamicsRate, IsMadeSafeOnceForEveryComputer) {
  BusDynamicsSettings settings;
  settings.compressor_enabled = false;
  BusDynamics bus = new_bus_dynamics(settings, GetParam().given);
  EXPECT_EQ(bus.sample_rate, GetParam().kept);
  settings.compressor_enabled = true;
  update_bus_dynamics(bus, settings);
  EXPECT_EQ(bus.law.rate, GetParam().kept);
  // 10 ms attack at the kept rate.
  EXPECT_NEAR(bus.law.attack_coefficient, -std::expm1(-1.0 / (0.01 * GetParam().kept)), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Rates, BusDynamicsRate,
                         ::testing::Values(RateCase{"NaNIs48k", std::numeric_limits<float>::quiet_NaN(), 48000},
                                           RateCase{"InfinityIs48k", std::numeric_limits<float>::infinity(), 48000},
                                           RateCase{"LowIs1k", 200, 1000}, RateCase{"HighIs768k", 2e6f, 768000},
                                           RateCase{"InsideKept", 96000, 96000}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velloran::fx
