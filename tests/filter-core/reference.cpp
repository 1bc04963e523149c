/*
 * Runs an external Python script as a child process and hands back the numbers it prints.
 */
#include "reference.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test-support/reference_program.hpp"

namespace velloran::filter::testing {

std::vector<double> run_reference(std::string_view mode, const std::string& input) {
  const std::string command = fmt::format("{} {} {}", test::shell_quote(VELLORAN_SYSTEM_PYTHON),
                                          test::shell_quote(VELLORAN_FILTER_REFERENCE_SCRIPT), test::shell_quote(mode));
  const test::ProgramRun run = test::run_program(command, input);
  // Both checks only record a failure, so parsing still runs and the caller receives whatever
  // numbers the output holds.
  if (!run.started) ADD_FAILURE() << "cannot start " << command;
  EXPECT_EQ(run.status, 0) << "reference script failed: " << command;
  return test::parse_numbers(run.output);
}

}  // namespace velloran::filter::testing
