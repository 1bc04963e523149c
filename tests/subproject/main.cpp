// Links the arranger from outside: the built-in styles must be there.
#include "arranger-core/style/assembly/style_registry.hpp"

int main() {
  const auto style = velloran::arranger::parse_style_id("pop-ballad");
  return style.has_value() ? 0 : 1;
}
