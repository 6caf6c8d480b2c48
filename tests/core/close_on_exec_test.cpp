/*
 * Checks on real descriptors that the close-on-exec flag can be set on a single descriptor or on a
 * whole range from a given number up.
 */
#include "core/close_on_exec.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/unique_fd.hpp"

namespace mossling {
namespace {

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST(CloseOnExec, MarksOneDescriptorOrEveryOneFromTheFirstUp) {
  UniqueFd one(::open("/dev/null", O_RDONLY));
  UniqueFd first(::open("/dev/null", O_RDONLY));
  UniqueFd above(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(one && first && above);
  // open() returns the lowest free number, so the three normally ascend. The range check below
  // needs this order: first is the boundary and above lies beyond it.
  ASSERT_LT(one.get(), first.get());
  ASSERT_LT(first.get(), above.get());
  EXPECT_FALSE(close_on_exec(one.get()));

  ASSERT_TRUE(set_close_on_exec(one.get()).ok());
  EXPECT_TRUE(close_on_exec(one.get()));
  EXPECT_FALSE(close_on_exec(first.get()));

  ASSERT_TRUE(mark_descriptors_close_on_exec(first.get()).ok());
  EXPECT_TRUE(close_on_exec(first.get()));
  EXPECT_TRUE(close_on_exec(above.get()));
  EXPECT_FALSE(close_on_exec(STDERR_FILENO)) << "below the first: untouched";

  EXPECT_EQ(set_close_on_exec(-1).error(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace mossling
