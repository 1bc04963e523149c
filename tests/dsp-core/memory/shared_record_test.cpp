#include "dsp-core/memory/shared_record.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/counting_allocator.hpp"

namespace velloran::dsp {
namespace {

struct Small {
  int value = 0;
};

struct Large {
  std::array<double, 37> values{};
  std::vector<int> owned;  // its own blocks are not the record's
};

// The measured size is the one block a record takes on the heap.
template <class T>
void expect_record_is_its_block() {
  const StorageSize size = shared_record_size<T>();
  EXPECT_EQ(size.allocations, 1u);
  EXPECT_GE(size.bytes, sizeof(T));
  test::LiveAllocationScope live;
  auto record = make_shared_record<T>();
  EXPECT_EQ(live.allocations(), 1);
  EXPECT_EQ(live.bytes(), static_cast<std::int64_t>(size.bytes));
  record.reset();
  EXPECT_EQ(live.allocations(), 0);
}

TEST(SharedRecord, TheMeasuredSizeIsTheRecordsOneBlock) {
  expect_record_is_its_block<Small>();
  expect_record_is_its_block<Large>();
  EXPECT_LT(shared_record_size<Small>().bytes, shared_record_size<Large>().bytes);
}

}  // namespace
}  // namespace velloran::dsp
