#include "reference.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velloran::filter::testing {

std::vector<double> run_reference(std::string_view mode, const std::string& input) {
  char path[] = "/tmp/velloran-filter-ref-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  ::close(fd);
  {
    std::ofstream out(path);
    out << input;
  }
  const std::string command = fmt::format("'{}' '{}' '{}' < '{}'", VELLORAN_SYSTEM_PYTHON,
                                          VELLORAN_FILTER_REFERENCE_SCRIPT, mode, path);
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << "reference script failed: " << command;
  } else {
    ADD_FAILURE() << "cannot start " << command;
  }
  std::remove(path);
  std::vector<double> values;
  std::istringstream in(text);
  std::string word;
  while (in >> word) values.push_back(std::strtod(word.c_str(), nullptr));
  return values;
}

}  // namespace velloran::filter::testing
