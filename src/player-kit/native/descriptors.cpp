/*
 * Builds the fixed identity records for the app and its product. The product record copies its
 * texts into strings of its own, so it can outlive the views passed in.
 */
#include "player-kit/native/descriptors.hpp"

namespace velloran::player_kit {

AppDescriptor velloran_app_descriptor() { return {"Velloran", "VL\u201301", 0xFDA2B1}; }

ProductDescriptor new_product_descriptor(std::string_view product_id, std::string_view display_name,
                                         std::string_view version, const std::vector<std::string_view>& capabilities) {
  ProductDescriptor d{std::string(product_id), std::string(display_name), std::string(version),
                      std::string(kEngineApiId), {}};
  // Capabilities keep the caller's order and any duplicates, and an empty list gives a product
  // with none.
  for (std::string_view c : capabilities) d.capabilities.emplace_back(c);
  return d;
}

ProductDescriptor velloran_product_descriptor() {
  return new_product_descriptor("velloran", "Velloran", "0.1.0",
                                {"chord-chart", "piano-voicing", "live-playback", "take-recall", "midi-export"});
}

}  // namespace velloran::player_kit
