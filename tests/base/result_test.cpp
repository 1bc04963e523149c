/*
 * Sends values and errors through small functions that return early with VL_TRY, and checks that
 * taking the value of an error ends the process.
 */
#include "base/result.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace velloran::base {
namespace {

Result<int, std::string> half(int v) {
  if (v % 2) return unexpected(std::string("odd"));
  return v / 2;
}

Result<int, std::string> quarter(int v) {
  int h = VL_TRY(half(v));
  // 8 goes through 4 to 2, while 6 passes the first step as 3 and fails here.
  return VL_TRY(half(h));
}

Result<void, std::string> check(int v) {
  VL_TRY(half(v));
  return {};
}

Result<std::unique_ptr<int>, int> boxed(bool ok) {
  if (!ok) return unexpected(7);
  return std::make_unique<int>(5);
}

Result<int, int> unbox(bool ok) {
  // A unique_ptr cannot be copied, so this compiles only if the macro moves the value out.
  auto p = VL_TRY(boxed(ok));
  return *p;
}

TEST(Result, ValuesAndErrorsPropagate) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error(), "odd");
  EXPECT_TRUE(check(4).has_value());
  EXPECT_EQ(check(3).error(), "odd");
  EXPECT_EQ(unbox(true).value(), 5);
  EXPECT_EQ(unbox(false).error(), 7);
}

TEST(Result, MapsErrorsAtBoundaries) {
  auto wrap = [](std::string e) { return "stage: " + e; };
  auto f = [&](int v) -> Result<int, std::string> { return VL_TRY_MAP(wrap, half(v)); };
  EXPECT_EQ(f(3).error(), "stage: odd");
}

TEST(ResultDeathTest, ValueOfAnErrorStops) {
  // Death tests run the statement in a child process and match its error output.
  EXPECT_DEATH((void)half(1).value(), "called on an error");
  EXPECT_DEATH((void)half(1).expect("invariant held"), "invariant held");
}

}  // namespace
}  // namespace velloran::base
