#pragma once

// A small partition for the panel stages: a linear phase, a constant
// amplitude, frequency and morph position, and harmonic components whose
// magnitude bounds are computed from their amplitude pairs.

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp-core/enclosure/interval_helpers.hpp"
#include "dsp-core/periodic/derivative_table.hpp"
#include "synth-core/synth/phase_reconstruction/integration/panels/sub_interval_context.hpp"
#include "test-support/harmonic_mixture.hpp"
#include "test-support/mpfr_reference.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::synth::panel_test {

using OwnedComponent = test::OwnedHarmonicComponent;

struct PanelPartition {
  std::array<ChannelCoefficients20, 4> coefficients{};
  std::array<ChannelProductTable, 4> tables;
  SharedProjectionTable shared;
  GaussRowsCell gauss;
  PartitionContext partition;

  // Phase p0 + slope x in cycles, amplitude amp, frequency 1, position 0.
  PanelPartition(double p0, double slope, double amp, bool packed) {
    coefficients[0][0] = {p0, p0};
    coefficients[0][1] = {slope, slope};
    coefficients[1][0] = {amp, amp};
    coefficients[2][0] = {1.0, 1.0};
    const std::array<std::uint64_t, 4> degrees{slope == 0.0 ? 0u : 1u, 0, 0, 0};
    for (std::size_t t = 0; t < 4; ++t) {
      partition.head.channels[t] = full_channel_view(coefficients[t], tables[t], degrees[t]);
    }
    partition.shared_table = &shared;
    partition.gauss_rows = &gauss;
    partition.packed_kernels = packed;
  }
  PanelPartition(const PanelPartition&) = delete;
  PanelPartition& operator=(const PanelPartition&) = delete;

  SubIntervalContext context(std::uint64_t n, double begin, double end) const {
    MomentVector factors;
    factors.fill({0.125, 0.125});
    auto c = prepare_panel_context(partition, n, factors, begin, end);
    if (!std::holds_alternative<SubIntervalContext>(c)) std::abort();
    return std::get<SubIntervalContext>(c);
  }
};

// The panel-moment reference script's eight moments for each of `rows`
// request lines in `input`.
inline std::vector<std::array<dsp::testing::Mp, 8>> reference_panel_moments(const std::string& input,
                                                                            std::size_t rows) {
  const test::ProgramRun run = test::run_program(
      test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " + test::shell_quote(VELLORAN_PANEL_MOMENT_REFERENCE_SCRIPT),
      input);
  EXPECT_TRUE(run.succeeded()) << run.output;
  std::istringstream words(run.output);
  std::vector<std::array<dsp::testing::Mp, 8>> out(rows);
  for (auto& moments : out) {
    for (dsp::testing::Mp& m : moments) {
      std::string w;
      words >> w;
      m = dsp::testing::Mp(w);
    }
  }
  return out;
}

}  // namespace velloran::synth::panel_test
