#pragma once

// The application's identity (its window, its command line) and the
// product's self-description (the self-test report).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velloran::player_kit {

struct AppDescriptor {
  std::string display_name;
  std::string short_code;
  std::uint32_t accent = 0;  // 0xBBGGRR: the low byte is red
};

struct ProductDescriptor {
  std::string product_id;
  std::string display_name;
  std::string version;
  std::string engine_api_id;
  std::vector<std::string> capabilities;
};

inline constexpr std::string_view kEngineApiId = "tamsek.engine-api.v2";
// Reverse-domain id; its last label is the product id.
inline constexpr std::string_view kApplicationId = "org.velloran.velloran";

// "Velloran", "VL–01" (an en dash), 0xFDA2B1.
AppDescriptor velloran_app_descriptor();

ProductDescriptor new_product_descriptor(std::string_view product_id, std::string_view display_name,
                                         std::string_view version, const std::vector<std::string_view>& capabilities);
// The product as the self-test reports it.
ProductDescriptor velloran_product_descriptor();

}  // namespace velloran::player_kit
