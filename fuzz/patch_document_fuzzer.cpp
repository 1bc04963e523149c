// Patch documents come from presets and files the user opens: any bytes
// must give a patch or an error text. A patch read must be written (or
// refused with a text) and read back as the same patch.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "synth-core/synth/instruments/patch_entry_points.hpp"
#include "synth-core/synth/modular/patch/patch.hpp"
#include "synth-core/synth/modular/storage/parameter_tally.hpp"
#include "require.hpp"

using velloran::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velloran::synth;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto patch = parse_patch_json(text);
  if (!patch) {
    require(!patch.error().display().empty());
    return 0;
  }
  StorageDemand tally;
  count_patch_parameters(*patch, tally);
  for (const NodeSpec& node : patch->nodes) count_node_parameters(node, tally);

  const auto written = write_patch_json(*patch);
  if (!written) {
    require(!written.error().display().empty());
    return 0;
  }
  const auto again = parse_patch_json(*written);
  require(again.has_value() && *again == *patch);
  return 0;
}
