/*
 * Checks how TMemoryStream moves its position: writes overwrite or extend from it, ReadBuffer
 * demands the full count where Read may return less, and seeks before the start throw.
 */
#include "base/stream.h"

#include <gtest/gtest.h>

namespace lh {
namespace {

TEST(MemoryStream, WriteAtPositionGrowsAndSeekPastEndLeavesZeroGap) {
    TMemoryStream s;
    s.WriteBuffer("abc", 3);
    // Two bytes past the end of "abc", so the next write must fill offsets 3 and 4 with zeros.
    s.SetPosition(5);
    s.WriteBuffer("z", 1);
    ASSERT_EQ(s.Size(), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Data()), 6), std::string("abc\0\0z", 6));
    s.SetPosition(1);
    s.WriteBuffer("XY", 2);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.Position(), 3);
}

TEST(MemoryStream, ReadBufferThrowsOnShortRead) {
    TMemoryStream s;
    s.WriteBuffer("ab", 2);
    s.SetPosition(0);
    char buf[3];
    EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
    s.SetPosition(0);
    s.ReadBuffer(buf, 2);
    EXPECT_EQ(s.Position(), 2);
    EXPECT_EQ(s.Read(buf, 1), 0u);
}

TEST(MemoryStream, NegativeSeekThrows) {
    TMemoryStream s;
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::Begin), EStreamError);
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::End), EStreamError);
}

}  // namespace
}  // namespace lh
