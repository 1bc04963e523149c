#pragma once

// Runs a reference program nobody here wrote (the system Python with numpy,
// scipy or mpmath, jq) and hands back what it printed, so each test only
// says what it asks and how it reads the answer.

#include <string>
#include <string_view>
#include <vector>

namespace velloran::test {

struct ProgramRun {
  bool started = false;
  int status = -1;  // pclose's status: 0 when the program exited with 0
  std::string output;  // standard output (and standard error where the command redirects it)

  bool succeeded() const { return started && status == 0; }
};

// Runs `command` through the shell with `input` on its standard input (fed
// from a private temporary file). Quote paths with shell_quote.
ProgramRun run_program(const std::string& command, std::string_view input = {});

// One word for the shell: `word` in single quotes.
std::string shell_quote(std::string_view word);

// The whitespace-separated numbers of `text` (decimal or hexadecimal
// floating point), up to the first word that is not one.
std::vector<double> parse_numbers(std::string_view text);

}  // namespace velloran::test
