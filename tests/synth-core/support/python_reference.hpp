#pragma once

// Runs the system interpreter on a reference script with the given request
// lines and returns its output lines.

#include <string>
#include <vector>

namespace velloran::synth::test {

std::vector<std::string> run_python_reference(const std::string& script, const std::vector<std::string>& requests);

// The binary64 value of a Python float.hex() text.
double parse_hex_double(const std::string& text);

}  // namespace velloran::synth::test
