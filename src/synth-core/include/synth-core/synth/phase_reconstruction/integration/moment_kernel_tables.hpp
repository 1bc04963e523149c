#pragma once

// The read-only kernel tables of the moment integration: the projection
// table of the whole sub-interval span and the Gauss rows of the affine
// moment cells. Neither depends on the sample being integrated, so an
// instrument builds them once for all its moment sources; an integration
// handed none builds its own on first use, with the same values.

#include "synth-core/synth/phase_reconstruction/integration/panel_records.hpp"

namespace velloran::synth {

struct MomentKernelTables {
  SharedProjectionTable projection;
  GaussRowsCell gauss_rows;
};

// Builds both cells (the projection table may keep its failure), so that
// later readers only read them.
void fill_moment_kernel_tables(const MomentKernelTables& tables);

}  // namespace velloran::synth
