/*
 * Pins the whole message fileError builds, so a change to its joining, its errno wording or its
 * path escaping fails here.
 */
#include "unit/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace unit {
namespace {

TEST(FileError, JoinsOperationPathAndReason) {
  struct Case {
    const char* op;
    std::string path;
    int err;
    // The reason starts in lower case, unlike strerror's, and a line feed in the path becomes the
    // four characters \x0a.
    std::string text;
  };
  const Case cases[] = {
      {.op = "remove",
       .path = "/etc/systemd/system/a.service",
       .err = ENOENT,
       .text = "remove /etc/systemd/system/a.service: no such file or directory"},
      {.op = "open",
       .path = "/etc/systemd/system/",
       .err = EROFS,
       .text = "open /etc/systemd/system/: read-only file system"},
      // The name as the list shows it.
      {.op = "remove",
       .path = "/etc/systemd/system/a\nX.service",
       .err = EACCES,
       .text = "remove /etc/systemd/system/a\\x0aX.service: permission denied"},
  };
  for (const Case& c : cases) {
    // The path is streamed raw, so a failure in the line feed case prints it over two lines.
    EXPECT_EQ(fileError(c.op, c.path, c.err).text, c.text) << c.path;
  }
}

}  // namespace
}  // namespace unit
