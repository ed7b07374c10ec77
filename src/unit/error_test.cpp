#include "unit/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace unit {
namespace {

TEST(ErrnoText, LowersFirstLetterButKeepsAbbreviations) {
  struct Case {
    int err;
    const char* text;
  };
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

TEST(FileError, JoinsOperationPathAndReason) {
  EXPECT_EQ(fileError("remove", "/etc/systemd/system/a.service", ENOENT).text,
            "remove /etc/systemd/system/a.service: no such file or directory");
  EXPECT_EQ(fileError("open", "/etc/systemd/system/", EROFS).text,
            "open /etc/systemd/system/: read-only file system");
}

}  // namespace
}  // namespace unit
