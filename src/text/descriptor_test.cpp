/*
 * Follows descriptors of /dev/null through scope exit, release, move and close, asking the kernel
 * each time whether the number is still open.
 */
#include "text/descriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace text {
namespace {

// F_GETFD only reads the descriptor's flags: it fails for a closed number and changes nothing on
// an open one.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(Descriptor, ClosesAtScopeExitUnlessReleasedAndMovesItsOwnership) {
  int fd = -1;
  {
    const Descriptor guard(open("/dev/null", O_RDONLY | O_CLOEXEC));
    fd = guard.get();
    ASSERT_TRUE(isOpen(fd));
  }
  EXPECT_FALSE(isOpen(fd));

  Descriptor kept(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int released = kept.release();
  EXPECT_FALSE(kept.valid());
  EXPECT_TRUE(isOpen(released));
  // The guard holds -1 since the release, so the test has to close this one itself.
  close(released);

  Descriptor from(open("/dev/null", O_RDONLY | O_CLOEXEC));
  fd = from.get();
  {
    const Descriptor to(std::move(from));
    EXPECT_FALSE(from.valid());
    EXPECT_EQ(to.get(), fd);
  }
  EXPECT_FALSE(isOpen(fd));

  Descriptor closing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  fd = closing.get();
  EXPECT_EQ(closing.close(), 0);
  EXPECT_FALSE(closing.valid());
  EXPECT_FALSE(isOpen(fd));
}

}  // namespace
}  // namespace text
