/*
 * Feeds the requests to the script as newline-ended input and splits its output into lines.
 */
#include "support/python_reference.hpp"

#include <cstdlib>
#include <sstream>

#include "test-support/reference_program.hpp"

namespace velloran::synth::test {

std::vector<std::string> run_python_reference(const std::string& script, const std::vector<std::string>& requests) {
  std::string input;
  for (const std::string& r : requests) input += r + '\n';
  const velloran::test::ProgramRun run = velloran::test::run_program(
      velloran::test::shell_quote(VELLORAN_SYSTEM_PYTHON) + " " + velloran::test::shell_quote(script), input);
  std::vector<std::string> lines;
  // A failed run gives the same empty list as a script that printed nothing, so callers need to
  // check the line count.
  if (!run.succeeded()) return lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// strtod reads hexadecimal floats directly: 0x1.8p+1 gives 3.
double parse_hex_double(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace velloran::synth::test
