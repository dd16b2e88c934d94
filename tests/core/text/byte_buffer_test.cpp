// ByteBuffer: blocks, views, formatting into the rest of a block, copies.
#include "vevevadezi/vym/core/text/byte_buffer.h"

#include <gtest/gtest.h>
#include <string.h>

using namespace vym::text;

namespace {

TEST(ByteBuffer, AppendfCutsAtTheEndOfTheBlockAndCountsTheNul) {
  ByteBuffer b;
  ASSERT_EQ(b.reserve(16), 1);
  EXPECT_EQ(b.appendf("%s", "abcdefghijklmnopqrst"), 20);
  EXPECT_EQ(b.length, 16);
  EXPECT_STREQ(reinterpret_cast<char *>(b.data), "abcdefghijklmno");
  // The block is full: a further text adds nothing.
  EXPECT_EQ(b.appendf("x"), 1);
  EXPECT_EQ(b.length, 16);
}

TEST(ByteBuffer, AppendfBehindContentThatDoesNotStartAtTheBlock) {
  ByteBuffer b;
  ASSERT_EQ(b.reserve(8), 1);
  b.data += 4; // content starts inside the block
  EXPECT_EQ(b.appendf("%d", 123456), 6);
  // Only the 4 bytes to the end of the block are used; nothing beyond it.
  EXPECT_EQ(b.length, 4);
  EXPECT_EQ(memcmp(b.data, "123", 4), 0);
  b.rewind();
  EXPECT_EQ(b.data, b.base);
  EXPECT_EQ(b.length, 0);
}

TEST(ByteBuffer, AppendfWithoutBlockOnlyMeasures) {
  ByteBuffer b;
  EXPECT_EQ(b.appendf("%s", "abc"), 3);
  EXPECT_EQ(b.length, 0);
}

TEST(ByteBuffer, ReserveKeepsABigEnoughBlockAndReplacesASmallOne) {
  ByteBuffer b;
  ASSERT_EQ(b.reserve(100), 1);
  uint8_t *block = b.base;
  b.length = 10;
  ASSERT_EQ(b.reserve(50), 1);
  EXPECT_EQ(b.base, block); // kept and rewound
  EXPECT_EQ(b.capacity, 100);
  EXPECT_EQ(b.length, 0);
  ASSERT_EQ(b.reserve(200), 1);
  EXPECT_EQ(b.capacity, 200);
  EXPECT_EQ(b.owned, 1);
  EXPECT_EQ(b.reserve(-1), 0);
}

TEST(ByteBuffer, AViewIsNeverFreedAndGetsItsOwnBlock) {
  uint8_t foreign[32];
  memset(foreign, 'x', sizeof foreign);
  {
    ByteBuffer b;
    b.setView(foreign, sizeof foreign);
    EXPECT_EQ(b.owned, 0);
    EXPECT_EQ(b.length, 32);
    ASSERT_EQ(b.reserve(8), 1); // a view is not reused, however big
    EXPECT_NE(b.base, foreign);
    EXPECT_EQ(b.owned, 1);
  }
  EXPECT_EQ(foreign[0], 'x');
}

TEST(ByteBuffer, AssignCopiesAndSelfAssignmentKeepsTheContent) {
  ByteBuffer a;
  ASSERT_EQ(a.reserve(8), 1);
  a.appendf("hello");
  ByteBuffer b;
  ASSERT_EQ(b.assign(a), 1);
  EXPECT_NE(b.base, a.base);
  EXPECT_EQ(b.length, 5);
  EXPECT_EQ(memcmp(b.data, "hello", 5), 0);
  // Assigning a buffer to itself must not free the block it copies from.
  ASSERT_EQ(b.assign(b), 1);
  EXPECT_EQ(b.length, 5);
  EXPECT_EQ(memcmp(b.data, "hello", 5), 0);
}

TEST(ByteBuffer, DetachForgetsTheBlockWithoutFreeingIt) {
  ByteBuffer b;
  ASSERT_EQ(b.reserve(16), 1);
  uint8_t *block = b.base;
  b.detach();
  EXPECT_EQ(b.base, nullptr);
  EXPECT_EQ(b.capacity, 0);
  free(block); // still valid: detach did not free it
}

} // namespace
