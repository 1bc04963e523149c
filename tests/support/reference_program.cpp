/*
 * Runs a shell command with its input taken from a temporary file, collects what it prints and
 * offers helpers to quote shell words and read numbers from the output.
 */
#include "test-support/reference_program.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velloran::test {

ProgramRun run_program(const std::string& command, std::string_view input) {
  ProgramRun run;
  char path[] = "/tmp/velloran-reference-XXXXXX";
  const int fd = ::mkstemp(path);
  // The run is returned with started still false, so succeeded() is false.
  if (fd < 0) return run;
  {
    // The inner scope closes the stream, which flushes the input to disk before the shell opens
    // the file.
    std::ofstream file(path, std::ios::binary);
    file.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  ::close(fd);
  const std::string line = command + " < " + shell_quote(path);
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    run.started = true;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    run.status = ::pclose(pipe);
  }
  std::remove(path);
  return run;
}

std::string shell_quote(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // A single quote cannot appear inside single quotes, so the quoting is closed, an escaped
      // quote added and the quoting reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::vector<double> parse_numbers(std::string_view text) {
  std::vector<double> values;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (end == word.c_str()) break;
    values.push_back(value);
  }
  return values;
}

}  // namespace velloran::test
