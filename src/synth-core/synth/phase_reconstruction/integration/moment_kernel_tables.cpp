#include "synth-core/synth/phase_reconstruction/integration/moment_kernel_tables.hpp"

#include <mutex>

namespace velloran::synth {

void fill_moment_kernel_tables(const MomentKernelTables& tables) {
  // The whole-span table reads nothing of the context that first asks for it.
  std::call_once(tables.projection.once,
                 [&] { init_reconstruction_table_once(tables.projection, SubIntervalContext{}); });
  gauss_rows_for_view(tables.gauss_rows);
}

}  // namespace velloran::synth
