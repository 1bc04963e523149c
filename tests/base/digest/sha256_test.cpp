/*
 * Checks the SHA-256 code against the sha256sum program and against a known digest.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/digest/sha256.hpp"
#include "test-support/reference_program.hpp"

namespace velloran::base {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Sha256, MatchesTheSystemDigestProgram) {
  // Lengths around the 64-byte block and its 55-byte padding boundary.
  for (std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
    // Padding takes one marker byte and eight length bytes: 55 + 9 = 64 still fits one block,
    // while 56 needs a second.
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    std::string input(data.begin(), data.end());
    test::ProgramRun run = test::run_program("sha256sum", input);
    ASSERT_TRUE(run.succeeded()) << run.output;
    // The program prints a file name after the digest, so only the first 64 characters count.
    EXPECT_EQ(sha256_hex(data), run.output.substr(0, 64)) << length;
  }
}

TEST(Sha256, KnownVectorAndRawDigest) {
  EXPECT_EQ(sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256Digest digest = sha256(bytes_of("abc"));
  // The first and last bytes match the ends of the hex text, which fixes the byte order.
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[31], 0xAD);
  EXPECT_EQ(digest_hex(digest), sha256_hex(bytes_of("abc")));
}

}  // namespace
}  // namespace velloran::base
