#pragma once

// Runs the scipy/mpmath reference script in one mode with the given input
// and returns the numbers it prints.

#include <string>
#include <string_view>
#include <vector>

namespace velloran::filter::testing {

std::vector<double> run_reference(std::string_view mode, const std::string& input);

}  // namespace velloran::filter::testing
