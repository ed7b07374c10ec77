/*
 * Compares errnoText and lowerFirstLetter with tables of expected texts. The first table also
 * depends on glibc's wording, as errnoText lowers what strerror_r returns; the second passes its
 * texts in directly.
 */
#include "text/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace text {
namespace {

TEST(ErrnoText, LowersFirstLetterButKeepsAbbreviations) {
  struct Case {
    int err;
    const char* text;
  };
  // 4095 and -7 have no description, so glibc's "Unknown error" text is replaced by the number.
  const Case cases[] = {
      {ENOENT, "no such file or directory"},
      {EROFS, "read-only file system"},
      {EISDIR, "is a directory"},
      {ENOTDIR, "not a directory"},
      {EACCES, "permission denied"},
      {ENOSPC, "no space left on device"},
      {ENOEXEC, "exec format error"},
      {EIO, "input/output error"},
      {EDOTDOT, "RFS specific error"},
      {4095, "errno 4095"},
      {-7, "errno -7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errnoText(c.err), c.text) << "errno " << c.err;
  }
}

TEST(LowerFirstLetter, KeepsAbbreviations) {
  struct Case {
    std::string text;
    std::string lowered;
  };
  // "I/O" keeps its capital because of the O at index 2; "A" has no second capital and is lowered.
  const Case cases[] = {
      {"No such file or directory", "no such file or directory"},
      {"I/O possible", "I/O possible"},
      {"CPU time limit exceeded", "CPU time limit exceeded"},
      {"A", "a"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lowerFirstLetter(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace text
