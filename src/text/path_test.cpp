/*
 * Pins down the path helpers with tables of inputs and exact results. cleanPath has its own test;
 * folderOf and lastElement share one table, so each path shows how the two divide it, and joinPath
 * follows with a table of pairs. No file is touched, so the paths need not exist.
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
  // Once nothing is left to remove, ".." is kept in a relative path ("a/../.." gives "..") but
  // dropped at the root ("/a/b/../../.." gives "/"). In "../../a/../b" it removes "a" and never
  // the leading "..". Names that merely contain dots, as in "..a/.b/c.", are ordinary elements.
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

TEST(PathParts, FolderLastElementAndJoin) {
  struct Case {
    const char* path;
    const char* folder;
    const char* last;
  };
  // The two treat a trailing slash differently: for "/x/a.service/" folderOf cuts after the last
  // slash and so returns the whole path, while lastElement skips that slash first. The empty path
  // gives "." as its folder but an empty last element.
  const Case cases[] = {
      {.path = "/etc/systemd/system/a.service",
       .folder = "/etc/systemd/system/",
       .last = "a.service"},
      {.path = "/run", .folder = "/", .last = "run"},
      {.path = "/", .folder = "/", .last = "/"},
      {.path = "a.service", .folder = ".", .last = "a.service"},
      {.path = "", .folder = ".", .last = ""},
      {.path = "../lib/a.service", .folder = "../lib/", .last = "a.service"},
      {.path = "/x/a.service/", .folder = "/x/a.service/", .last = "a.service"},
      {.path = "//a", .folder = "//", .last = "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(folderOf(c.path), c.folder) << "path \"" << c.path << "\"";
    EXPECT_EQ(lastElement(c.path), c.last) << "path \"" << c.path << "\"";
  }
  struct Join {
    const char* folder;
    const char* name;
    const char* joined;
  };
  // An empty folder adds no slash, which would make the name absolute, while an empty name still
  // leaves "a/". The double slash of "a//" stays, since joining does not clean.
  const Join joins[] = {
      {.folder = "/etc/systemd/system",
       .name = "a.service",
       .joined = "/etc/systemd/system/a.service"},
      {.folder = "/etc/systemd/system/",
       .name = "a.service",
       .joined = "/etc/systemd/system/a.service"},
      {.folder = "/", .name = "run", .joined = "/run"},
      {.folder = "", .name = "a", .joined = "a"},
      {.folder = "a", .name = "", .joined = "a/"},
      {.folder = "a//", .name = "b/c", .joined = "a//b/c"},
  };
  for (const Join& j : joins) {
    EXPECT_EQ(joinPath(j.folder, j.name), j.joined) << j.folder << " + " << j.name;
  }
}

}  // namespace
}  // namespace text
