/*
 * Follows pipe descriptors through moves, release and reset, and asks the kernel after each step
 * whether they are still open.
 */
#include "platform/sys/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kx {
namespace {

// F_GETFD fails on a closed number, but a number reused by a later open would look open again.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesOnceWhereverOwnershipEnds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int read_end = fds[0];
  const int write_end = fds[1];
  {
    UniqueFd a(read_end);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), read_end);
    UniqueFd c(write_end);
    c = std::move(b);  // closes write_end, takes read_end
    EXPECT_FALSE(IsOpen(write_end));
    EXPECT_TRUE(IsOpen(read_end));
  }
  EXPECT_FALSE(IsOpen(read_end));

  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd kept(fds[0]);
  const int raw = kept.release();
  EXPECT_FALSE(kept.valid());
  EXPECT_TRUE(IsOpen(raw));
  ::close(raw);
  UniqueFd other(fds[1]);
  other.reset();
  EXPECT_FALSE(IsOpen(fds[1]));
}

}  // namespace
}  // namespace kx
