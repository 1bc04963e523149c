/*
 * Sends patterned bytes through a buffering sink to a real file and compares what is read back,
 * then hands the sink a descriptor that cannot be written and expects the error to come out.
 */
#include "player-kit/render/byte_sink.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velloran::player_kit {
namespace {

struct SinkCase {
  const char* name;
  std::vector<std::size_t> writes;  // sizes, in order
};

class BufferedSink : public ::testing::TestWithParam<SinkCase> {};

// The file holds every byte in the order written, whatever the sizes of the
// writes against the buffer's 8192 bytes.
TEST_P(BufferedSink, KeepsEveryByteInOrder) {
  char path[] = "/tmp/velloran-sink-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    BufferedFdSink sink(fd);
    std::uint8_t next = 0;
    for (std::size_t size : GetParam().writes) {
      std::vector<std::uint8_t> bytes(size);
      // The counter runs on from one write to the next and wraps at 256: the 251st byte is 250,
      // the 252nd is 0, and the 257th starts again at 0.
      for (auto& b : bytes) b = next++ % 251;
      expected.append(bytes.begin(), bytes.end());
      ASSERT_TRUE(sink.write(bytes));
    }
    ASSERT_TRUE(sink.flush());
  }
  close(fd);
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  std::remove(path);
  EXPECT_EQ(written, expected);
}

// OneByteOver leaves one free byte after 8191, so its 2-byte write straddles the buffer's end.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BufferedSink,
    ::testing::Values(SinkCase{"SmallWrites", {3, 5, 7, 1}}, SinkCase{"FillsExactly", {8192, 8192, 1}},
                      SinkCase{"OneByteOver", {8191, 2, 8191}}, SinkCase{"LargerThanTheBuffer", {10, 20000, 5, 65536}},
                      SinkCase{"Nothing", {}}),
    [](const ::testing::TestParamInfo<SinkCase>& info) { return std::string(info.param.name); });

TEST(BufferedSink, AFailedDescriptorFailsTheWriteOrTheFlush) {
  // Opened for reading only, so a write to it fails.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  BufferedFdSink sink(fd);
  std::vector<std::uint8_t> bytes(100, 1);
  const bool taken = sink.write(bytes);
  const bool flushed = sink.flush();
  // 100 bytes fit in the buffer, so the error may show only at the flush; either call may report
  // it.
  EXPECT_FALSE(taken && flushed);
  close(fd);
}

}  // namespace
}  // namespace velloran::player_kit
