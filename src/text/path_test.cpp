/*
 * Checks cleanPath against a table of paths and their cleaned forms, without touching the file
 * system.
 */
#include "text/path.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(CleanPath, CleansLexically) {
  struct Case {
    const char* path;
    const char* clean;
  };
  // In "a/../../b" the first ".." removes a, and the second has nothing left to remove and stays,
  // giving "../b"; under a root it would vanish. Names that merely contain dots, such as "..a",
  // are ordinary elements.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"/abc/", "/abc"},
      {"a//b///c", "a/b/c"},
      {"a/./b/.", "a/b"},
      {"./a", "a"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"a/../../b", "../b"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/a/b/../../..", "/"},
      {"/etc/systemd/system//nginx.service", "/etc/systemd/system/nginx.service"},
      {"/etc/systemd/system/./../system/x", "/etc/systemd/system/x"},
      {"..a/.b/c.", "..a/.b/c."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanPath(c.path), c.clean) << "path \"" << c.path << "\"";
  }
}

}  // namespace
}  // namespace text
