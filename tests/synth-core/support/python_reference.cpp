#include "support/python_reference.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <unistd.h>

namespace velloran::synth::test {

std::vector<std::string> run_python_reference(const std::string& script, const std::vector<std::string>& requests) {
  char path[] = "/tmp/velloran-reference-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  {
    std::ofstream out(path);
    for (const std::string& r : requests) out << r << '\n';
  }
  ::close(fd);
  const std::string command = fmt::format("'{}' '{}' < '{}'", VELLORAN_SYSTEM_PYTHON, script, path);
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    if (::pclose(pipe) != 0) text.clear();
  }
  std::remove(path);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

double parse_hex_double(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

}  // namespace velloran::synth::test
